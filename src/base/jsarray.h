// Script arrays: the carrier of lists between native code and page script. Elements are VARIANTs
// owned by the array, kept in a locked list; the array converts to a SAFEARRAY of VARIANTs.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/heap.h"
#include "base/lockedlist.h"

#define JSARRAY_TAG "+JSARRAY"

struct JSARRAY {
  TaggedHeader header;
  LLRef* holder;
};

// Construction (a new holder and list), destruction (clears and frees the holder) and the freeing
// of a heap record.
JSARRAY* JSArrayInit(JSARRAY* array);
void JSArrayDestroy(JSARRAY* array);
void JSArrayFree(JSARRAY* array);

// Appends; 0x7FFFFFFF (LL_APPEND) as position appends, another value inserts there. Each returns 1.
BOOL JSArrayPushInt(JSARRAY* array, LONG value, LONG position = LL_APPEND);
BOOL JSArrayPushUInt(JSARRAY* array, ULONG value, LONG position = LL_APPEND);
BOOL JSArrayPushDouble(JSARRAY* array, LONG position, double value);
BOOL JSArrayPushBool(JSARRAY* array, BOOL flag, LONG position = LL_APPEND);
BOOL JSArrayPushDispatch(JSARRAY* array, IDispatch* object, LONG position = LL_APPEND);
BOOL JSArrayPushNull(JSARRAY* array);
BOOL JSArrayPushString(JSARRAY* array, const char* text);
BOOL JSArrayPushVariant(JSARRAY* array, const VARIANT* value);
BOOL JSArrayPushVariantRef(JSARRAY* array, VARIANT* value);
BOOL JSArrayPushArray(JSARRAY* array, JSARRAY* other);
BOOL JSArrayPushStrings(JSARRAY* array, LockedList* texts);
// Appends the text, which the array takes over (large texts are not copied).
BOOL JSArrayPushBSTR(JSARRAY* array, BSTR text);

// Frees every element and empties the list (which stays usable); 1.
BOOL JSArrayClear(JSARRAY* array);
// A deep copy as VT_ARRAY|VT_VARIANT in `out`; with no elements `out` is left as given. Null for a
// null `out`.
VARIANT* JSArrayToSafeArray(JSARRAY* array, VARIANT* out);
// The same, the values moved rather than copied: the array keeps empty elements.
VARIANT* JSArrayMoveToSafeArray(JSARRAY* array, VARIANT* out);
LONG JSArrayToSafeArrayOut(VARIANT* out, JSARRAY* array);
VARIANT* JSArrayFirstItem(JSARRAY* array);
DWORD JSArrayGetListFlags(JSARRAY* array);
LONG JSArrayGetCount(JSARRAY* array);
