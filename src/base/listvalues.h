// List holders and the values kept in lists: VARIANT arrays of script calls, the pair of lists
// behind script objects, and the stored value that holds a VARIANT or an interface registered in
// the Global Interface Table.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/lockedlist.h"
#include "base/lockedptr.h"

// Gives a holder a new list; frees a holder's list and then the (heap) holder; frees a list record.
void LLRefCreate(LLRef* holder);
void LLRefFree(LLRef* holder);
void LLDelete(LockedList* list);

struct VariantArray {
  VARIANT* items = nullptr;  // heap array
  LONG count = 0;
  ~VariantArray();
};
// Clears the items and frees the array; the count is left as it was.
void VariantArrayClear(VariantArray* array);
// VariantArrayClear, then frees the (heap) record.
void VariantArrayDelete(VariantArray* array);

// Two lists owned by the pair; the VARIANT values of the first list's items belong to it too.
struct ListPair {
  LockedList* first = nullptr;
  LockedList* second = nullptr;
  ~ListPair();
};
void ListPairDestroy(ListPair* pair);

// A VARIANT, or an interface kept as a Global Interface Table cookie (cookie not 0).
struct StoredValue {
  VARIANT value;
  DWORD cookie;
};
#define LL_STORED_VALUE_BIT 0x8u  // in an item's value 2: value 1 holds a StoredValue the item owns

// Revokes the cookie, or clears the VARIANT when there is none; frees the (heap) record.
void StoredVariantFree(StoredValue* stored);
// Keeps `item` in the holder and frees the value it held before (unless it is the same record).
void SetStoredVariant(StoredValue* item, StoredValue** holder);

// Under the list's lock frees the stored values of the items that own one, then clears the list
// (keeping it usable). A null list is fine.
BOOL LockedListClearVariants(LockedList* list);

// Inserts (or replaces) an item keyed by the text whose value 1 is a heap copy of the value text.
BOOL ListSetTextValue(LockedList* list, const char* key, const char* value);

// The process-wide list of global values, sorted by text key; values are heap texts.
LockedList* GlobalValuesList();
BOOL GlobalValueSet(const char* key, const char* value);

// The process-wide list of handle names (text keys, found without regard to case); the script
// object library enters the names of the handles it creates.
LockedList* HandleNameList();
// Removes the entry of that name (compared without case) under the list's lock; 1 when one went.
BOOL NameListRemove(const char* name);

// Destroy callback of list items whose value 1 is a marshal envelope of a T pointer (the
// delivery lists hold ZELInterface envelopes this way): frees the envelope.
template <class T>
LONG EnvelopeItemDestroy(LLITEM* item, ULONG_PTR) {
  if (!IsLLItem(item)) return 0;
  ZELCCMarshalFree<T>(reinterpret_cast<ZELCCMARSHAL*>(item->value1));
  item->value1 = 0;
  return 1;
}

// The VARIANT holder: a new zeroed VARIANT whose last release clears it.
VARIANT* LockedPtrVariantInitNew(LockedPtr<VARIANT>* pointer);
