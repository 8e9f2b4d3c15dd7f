/*
 * Creates and frees list holders, and disposes of the values that lists carry. Disposal runs from
 * the inside out: values, then items and lock, then the list record, and last the holder. Two
 * process-wide text-keyed lists are built on first use and never freed; their setters and removers
 * rely on the list's own lock.
 */
#include "base/listvalues.h"

#include <cstring>

#include "base/comptr.h"
#include "base/heap.h"

namespace {

LONG ClearVariantDeleter(void* object) {
  VariantClear(static_cast<VARIANT*>(object));
  return 1;
}

// LockedListDestroy releases the items and the lock but not the record itself, so the record is
// freed here afterwards.
void FreeListRecord(LockedList* list) {
  if (list == nullptr) return;
  LockedListDestroy(list);
  HeapFreeExt(list);
}

}  // namespace

void LLRefCreate(LLRef* holder) {
  LockedListCreate(holder);
}

void LLRefFree(LLRef* holder) {
  if (holder == nullptr) return;
  FreeListRecord(holder->list);
  holder->list = nullptr;
  HeapFreeExt(holder);
}

void LLDelete(LockedList* list) {
  FreeListRecord(list);
}

VariantArray::~VariantArray() {
  VariantArrayClear(this);
}

void VariantArrayClear(VariantArray* array) {
  if (array->items != nullptr) {
    for (LONG i = 0; i < array->count; ++i) VariantClear(&array->items[i]);
    HeapFreeExt(array->items);
    array->items = nullptr;
  }
}

void VariantArrayDelete(VariantArray* array) {
  HeapDelete(array);
}

ListPair::~ListPair() {
  ListPairDestroy(this);
}

// Stored values go first, because destroying the list would not look inside them. The pointers are
// nulled so that the destructor can run after an explicit call without freeing twice.
void ListPairDestroy(ListPair* pair) {
  LockedListClearVariants(pair->first);
  FreeListRecord(pair->first);
  FreeListRecord(pair->second);
  pair->first = nullptr;
  pair->second = nullptr;
}

void StoredVariantFree(StoredValue* stored) {
  if (stored == nullptr) return;
  if (stored->cookie != 0) {
    GITRevokeInterface(stored->cookie);
  } else {
    VariantClear(&stored->value);
  }
  HeapFreeExt(stored);
}

void SetStoredVariant(StoredValue* item, StoredValue** holder) {
  StoredValue* old = *holder;
  *holder = item;
  // Freeing the same record would leave the holder pointing at released memory.
  if (old != item) StoredVariantFree(old);
}

BOOL LockedListClearVariants(LockedList* list) {
  if (list == nullptr) return TRUE;
  LockedListLock(list);
  for (LONG i = 0; i < list->count; ++i) {
    LLITEM* item = list->index[i];
    // Only items with bit 0x8 in value 2 own a StoredValue: 0x9 qualifies, 0x1 does not. Zeroing
    // value 1 keeps the later clear from releasing it again.
    if (IsLLItem(item) && (item->value2 & LL_STORED_VALUE_BIT) && item->value1 != 0) {
      StoredVariantFree(reinterpret_cast<StoredValue*>(item->value1));
      item->value1 = 0;
    }
  }
  LockedListClear(list, FALSE);
  LockedListUnlock(list);
  return TRUE;
}

BOOL ListSetTextValue(LockedList* list, const char* key, const char* value) {
  if (list == nullptr) return FALSE;
  try {
    char* copy = StrDupExt(value);
    // LLF_VALUE1_HEAP hands the copy to the item; a null result, as for an empty key, leaves it to
    // be freed here.
    if (LockedListInsertSortedText(key, LLF_VALUE1_HEAP, list, reinterpret_cast<ULONG_PTR>(copy), 0, TRUE) == nullptr) {
      HeapFreeExt(copy);
      return FALSE;
    }
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

LockedList* GlobalValuesList() {
  // Kept to the end of the process: static destructors of other modules may still read it.
  static LLRef* holder = [] {
    auto* created = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
    LLRefCreate(created);
    return created;
  }();
  return holder->list;
}

BOOL GlobalValueSet(const char* key, const char* value) {
  if (key == nullptr || *key == 0) return FALSE;
  return ListSetTextValue(GlobalValuesList(), key, value);
}

LockedList* HandleNameList() {
  // Kept to the end of the process, like the global values.
  static LLRef* holder = [] {
    auto* created = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
    LLRefCreate(created);
    return created;
  }();
  return holder->list;
}

BOOL NameListRemove(const char* name) {
  if (name == nullptr) return FALSE;
  LockedList* list = HandleNameList();
  LockedListLock(list);
  // The length counts the terminator, so "ab" compares three bytes and does not match "abc". The
  // lock spans both calls to keep the position valid.
  const LONG position = LockedListFind(list, name, static_cast<DWORD>(std::strlen(name) + 1), FALSE);
  const BOOL removed = position >= 0 && LockedListRemoveAt(position, list);
  LockedListUnlock(list);
  return removed;
}

VARIANT* LockedPtrVariantInitNew(LockedPtr<VARIANT>* pointer) {
  VARIANT* value = pointer->InitNew();
  VariantInit(value);
  pointer->deleter = ClearVariantDeleter;
  return value;
}
