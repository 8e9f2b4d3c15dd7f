// VARIANT and BSTR helpers: builders, type tests, the coercions that decide what script arguments
// mean, argument arrays (also across threads through the global interface table), byte arrays and
// stored VARIANTs.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/listvalues.h"

// Prefix of an object reference text; a decimal interface-table cookie follows it.
#define ZEL_OBJECT_REFERENCE_PREFIX u"{F302A387-E089-4A4F-8588-BBC781C73E7B}.ZELCCGIT."
inline constexpr int kObjectReferencePrefixLength = 48;

// Builders: 0 for a null destination, else VariantInit, type and value, and 1.
BOOL VariantFromInt(VARIANT* out, LONG value);
BOOL VariantFromUInt(VARIANT* out, ULONG value);
BOOL VariantFromDouble(VARIANT* out, double value);
BOOL VariantFromBool(VARIANT* out, BOOL flag);
BOOL VariantFromBoolValue(VARIANT* out, VARIANT_BOOL value);
BOOL VariantSetNull(VARIANT* out);
BOOL VariantFromDispatch(VARIANT* out, IDispatch* object);
BOOL VariantFromUnknown(VARIANT* out, IUnknown* object);
BOOL VariantFromWide(VARIANT* out, const WCHAR* text);
BOOL VariantFromAnsi(VARIANT* out, const char* text);
BOOL VariantFromUtf8(VARIANT* out, const char* text);
BOOL VariantFromVariantRef(VARIANT* out, VARIANT* source);
BOOL VariantFromUInt64(VARIANT* out, DWORD low, DWORD high);
BOOL VariantFromByteArray(VARIANT* out, SAFEARRAY* array);
BOOL VariantFromVariantArray(VARIANT* out, SAFEARRAY* array);
BOOL VariantFromBytes(VARIANT* out, const char* bytes);
// A new VARIANT array holding copies of the items in reverse order (an argument block's order turned
// into the script's); 0 without an out VARIANT or when an item cannot be copied.
BOOL ZELVariantsToSafeArray(ULONG count, const VARIANT* items, VARIANT* out);
SAFEARRAY* BytesToVariantArray(const char* bytes);
BOOL VariantFromValueRecord(VARIANT* out, const StoredValue* stored);
BOOL VariantInitCopy(VARIANT* out, const VARIANT* source);

// Type tests on the type word.
BOOL IsNumericVarType(VARTYPE type);
BOOL IsVariantArrayType(VARTYPE type);
BOOL IsEmptyVarType(VARTYPE type);
BOOL IsDispatchVarType(VARTYPE type);
BOOL IsBoolVarType(VARTYPE type);
BOOL IsBstrVarType(VARTYPE type);

// Access: an AddRef'd object or null; the SAFEARRAY of an array type or null.
IDispatch* VariantGetDispatch(const VARIANT* value);
SAFEARRAY* VariantGetArray(const VARIANT* value);
BOOL VariantClearCallback(VARIANT* value);

// Coercions; they never fail: unknown types give 0.
LONG VariantToInt(VARIANT value);
double VariantToDouble(VARIANT value);
BOOL VariantToBool(VARIANT value);
COLORREF VariantToColor(VARIANT value);
// New heap texts with `extra` spare bytes, or null for types that are not texts.
char* VariantToAnsiAlloc(VARIANT value, int extra);
char* VariantToUtf8Alloc(VARIANT value, int extra);
char* VariantToExpandedText(int extra, VARIANT value);

// Argument arrays. A heap DISPPARAMS made here is freed with VariantArrayFree.
VariantArray* DispParamsCopyArgs(const DISPPARAMS* params);
DISPPARAMS* DispParamsCopy(const DISPPARAMS* params);
DISPPARAMS* DispParamsFromSafeArray(IDispatch* self, SAFEARRAY* array, IDispatch* extra);
BOOL VariantArrayFree(DISPPARAMS* params);
StoredValue* VariantCreateMarshalable(const VARIANT* value);

// Byte arrays: a new heap block (count + 3 bytes) or null.
BYTE* VariantArrayToBytes(LONG* count, const VARIANT* value);
BYTE* SafeArrayToBytes(SAFEARRAY* array, LONG* count = nullptr);

// Registration lists of script objects: items keyed "event:id.number" (the id is the function's
// entry in the id table), value 1 a stored VARIANT of the script function, value 2 a caller's word.
StoredValue* ZELRegisterEventSink(LLRef* holder, LONG number, ULONG_PTR word, const WCHAR* eventName,
                                  const VARIANT* function);
// 0 when removed; 104 when the object has no list or no such item.
LONG ZELUnregisterEventSink(LLRef* holder, StoredValue* stored);
// Destroy callback of registration items: frees the stored VARIANT and the function's id.
LONG EventSinkItemDestroy(LLITEM* item, ULONG_PTR data);
// Removes the item with exactly this key; 1 when it owned a stored VARIANT (freed first).
BOOL MemberListRemoveStored(const WCHAR* name, LockedList* list);
BOOL MemberListRemoveWide(const WCHAR* name, LLRef* holder);
BOOL MemberListClear(LLRef* holder);
