/*
 * Keeps a growable array of script values as a locked list whose items each own one heap-allocated
 * VARIANT. The push functions build an element and hand it to Insert, which owns it from then on.
 * The finished array is turned into a SAFEARRAY of variants, by copying the values or by moving
 * them out. JSArrayInit must come first and JSArrayDestroy last; after that the array has no list
 * and reads as empty.
 */
#include "base/jsarray.h"

#include "base/listvalues.h"
#include "base/scriptargs.h"
#include "base/variants.h"

namespace {

// Null for a null array and after JSArrayDestroy alike, which is why the functions below test only
// the list.
LockedList* ListOf(JSARRAY* array) {
  return array && array->holder ? array->holder->list : nullptr;
}

// Frees every element's value (the list's lock held); the items stay.
void FreeValues(LockedList* list) {
  const LONG count = LockedListGetCount(list);
  for (LONG i = 0; i < count; ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
    if (!item || !item->key) continue;
    auto* value = reinterpret_cast<VARIANT*>(item->key);
    VariantClear(value);
    HeapFreeExt(value);
    // Cleared so that a later pass over the same item skips it instead of freeing the value twice.
    item->key = nullptr;
  }
}

// A new zeroed, initialised element.
VARIANT* NewElement() {
  auto* value = static_cast<VARIANT*>(HeapAllocExt(sizeof(VARIANT)));
  VariantInit(value);
  return value;
}

// Takes over the value in each case: when there is no list or the insertion fails, it is cleared
// and freed here, so callers must not touch it afterwards. The answer is TRUE either way.
BOOL Insert(JSARRAY* array, VARIANT* value, LONG position) {
  LockedList* list = ListOf(array);
  if (!list || !LockedListInsert(0, list, value, position, 0, 0, LLF_VALUEITEM, nullptr)) {
    VariantClear(value);
    HeapFreeExt(value);
    return TRUE;
  }
  return TRUE;
}

}  // namespace

// Sets a new holder without looking at the old one, so an array in use must go through
// JSArrayDestroy first.
JSARRAY* JSArrayInit(JSARRAY* array) {
  if (!array) return nullptr;
  TaggedHeaderInit(array, JSARRAY_TAG);
  array->holder = HeapNew<LLRef>();
  LLRefCreate(array->holder);
  return array;
}

void JSArrayDestroy(JSARRAY* array) {
  if (!array || !array->holder) return;
  // The list goes whole with its items: emptied for reuse first, it would be set up anew (its
  // index allocated again) only to be freed.
  if (LockedList* list = ListOf(array)) {
    LockedListLock(list);
    FreeValues(list);
    LockedListUnlock(list);
  }
  LLRefFree(array->holder);
  array->holder = nullptr;
}

void JSArrayFree(JSARRAY* array) {
  if (!array) return;
  JSArrayDestroy(array);
  HeapFreeExt(array);
}

BOOL JSArrayPushInt(JSARRAY* array, LONG value, LONG position) {
  VARIANT* v = NewElement();
  VariantFromInt(v, value);
  return Insert(array, v, position);
}

BOOL JSArrayPushUInt(JSARRAY* array, ULONG value, LONG position) {
  VARIANT* v = NewElement();
  VariantFromUInt(v, value);
  return Insert(array, v, position);
}

// The position comes before the value here, unlike in the other pushes; swapped arguments would
// still compile, as both numbers convert silently.
BOOL JSArrayPushDouble(JSARRAY* array, LONG position, double value) {
  VARIANT* v = NewElement();
  VariantFromDouble(v, value);
  return Insert(array, v, position);
}

BOOL JSArrayPushBool(JSARRAY* array, BOOL flag, LONG position) {
  VARIANT* v = NewElement();
  VariantFromBool(v, flag);
  return Insert(array, v, position);
}

BOOL JSArrayPushDispatch(JSARRAY* array, IDispatch* object, LONG position) {
  if (!object) return JSArrayPushNull(array);
  VARIANT* v = NewElement();
  VariantFromDispatch(v, object);
  return Insert(array, v, position);
}

BOOL JSArrayPushNull(JSARRAY* array) {
  VARIANT* v = NewElement();
  VariantSetNull(v);
  return Insert(array, v, LL_APPEND);
}

BOOL JSArrayPushString(JSARRAY* array, const char* text) {
  VARIANT* v = NewElement();
  VariantFromAnsi(v, text);
  return Insert(array, v, LL_APPEND);
}

// VariantCopy duplicates strings and arrays and adds a reference to objects, so the caller keeps
// and clears its own value.
BOOL JSArrayPushVariant(JSARRAY* array, const VARIANT* value) {
  if (!value) return JSArrayPushNull(array);
  VARIANT* v = NewElement();
  VariantCopy(v, value);
  return Insert(array, v, LL_APPEND);
}

// Takes ownership of the string without copying it: clearing the element frees it, so the caller
// must not.
BOOL JSArrayPushBSTR(JSARRAY* array, BSTR text) {
  VARIANT* v = NewElement();
  v->vt = VT_BSTR;
  v->bstrVal = text;
  return Insert(array, v, LL_APPEND);
}

BOOL JSArrayPushVariantRef(JSARRAY* array, VARIANT* value) {
  VARIANT* v = NewElement();
  VariantFromVariantRef(v, value);
  return Insert(array, v, LL_APPEND);
}

BOOL JSArrayPushWideString(JSARRAY* array, const WCHAR* text, LONG position) {
  VARIANT* v = NewElement();
  VariantFromWide(v, text);
  return Insert(array, v, position);
}

// The other array is copied and stays the caller's. When it is empty or null, the element is still
// added but stays VT_EMPTY.
BOOL JSArrayPushArray(JSARRAY* array, JSARRAY* other) {
  VARIANT* v = NewElement();
  JSArrayToSafeArray(other, v);
  return Insert(array, v, LL_APPEND);
}

BOOL JSArrayPushStrings(JSARRAY* array, LockedList* texts) {
  if (!texts) return TRUE;
  LockedListLock(texts);
  const LONG count = LockedListGetCount(texts);
  for (LONG i = 0; i < count; ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(texts, i, TRUE));
    // A missing item is pushed too, so the new elements keep the positions of the texts.
    JSArrayPushString(array, item ? reinterpret_cast<const char*>(item->key) : nullptr);
  }
  LockedListUnlock(texts);
  return TRUE;
}

// Frees the values before the items, as the items hold the only pointers to them. The list itself
// stays, so the array can be filled again.
BOOL JSArrayClear(JSARRAY* array) {
  LockedList* list = ListOf(array);
  if (!list) return TRUE;
  LockedListLock(list);
  FreeValues(list);
  LockedListClear(list, FALSE);
  LockedListUnlock(list);
  return TRUE;
}

namespace {

// Writes `out` only when an array was made; for an empty list it stays as it came, so the caller
// must initialise it. An old value in it is overwritten without being cleared.
VARIANT* ToSafeArray(JSARRAY* array, VARIANT* out, bool move) {
  if (!out) return nullptr;
  LockedList* list = ListOf(array);
  if (!list) return out;
  LockedListLock(list);
  const LONG count = LockedListGetCount(list);
  if (count > 0) {
    SAFEARRAY* copy = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
    VARIANT* data = nullptr;
    if (copy && SUCCEEDED(SafeArrayAccessData(copy, reinterpret_cast<void**>(&data)))) {
      for (LONG i = 0; i < count; ++i) {
        auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
        // VariantCopy clears its target first, so the slot must be valid before that. An item
        // without a value leaves VT_EMPTY at its index.
        VariantInit(&data[i]);
        if (!item || !item->key) continue;
        auto* value = reinterpret_cast<VARIANT*>(item->key);
        if (move) {
          data[i] = *value;
          // The bitwise copy now owns the string or object; emptying the source keeps it from
          // being freed twice. The list keeps its count, with empty values.
          VariantInit(value);
        } else {
          VariantCopy(&data[i], value);
        }
      }
      SafeArrayUnaccessData(copy);
      VariantInit(out);
      out->vt = VT_ARRAY | VT_VARIANT;
      out->parray = copy;
    } else if (copy) {
      SafeArrayDestroy(copy);
    }
  }
  LockedListUnlock(list);
  return out;
}

}  // namespace

VARIANT* JSArrayToSafeArray(JSARRAY* array, VARIANT* out) {
  return ToSafeArray(array, out, false);
}

VARIANT* JSArrayMoveToSafeArray(JSARRAY* array, VARIANT* out) {
  return ToSafeArray(array, out, true);
}

LONG JSArrayToSafeArrayOut(VARIANT* out, JSARRAY* array) {
  if (out && array) JSArrayToSafeArray(array, out);
  return 0;
}

// The value still belongs to the array, so the pointer is good only until the array is cleared or
// destroyed.
VARIANT* JSArrayFirstItem(JSARRAY* array) {
  LockedList* list = ListOf(array);
  if (!list) return nullptr;
  return static_cast<VARIANT*>(LockedListGetItem(list, 0, FALSE));
}

DWORD JSArrayGetListFlags(JSARRAY* array) {
  LockedList* list = ListOf(array);
  return list ? list->flags : 0;
}

LONG JSArrayGetCount(JSARRAY* array) {
  LockedList* list = ListOf(array);
  return list ? LockedListGetCount(list) : 0;
}
