// The locked list: the one general container of the runtime base.
//
// An ordered sequence of tagged items, each with a key and two value words whose ownership is
// given by flags, kept both as a singly linked chain and as an index array (constant-time access
// by position), guarded by the list's own re-entrant critical section. A list may be kept sorted
// by key and is then searched by binary search; beside the index, each position keeps its key's
// first bytes (or its address), so a search reads an item only where they do not decide. A large
// sorted list searched for items by text also keeps a hash of its keys, which every change of the
// list keeps in step. Every operation holds the list's lock for its whole duration; callers that
// iterate by position take the lock around the loop.
#pragma once

#include <platform/clock.h>
#include <platform/oleauto.h>
#include <platform/sync.h>
#include <platform/types.h>

// Item flags.
#define LLF_VALUE1_HEAP 0x2u       // value 1 is freed with HeapFreeExt
#define LLF_VALUE1_BSTR 0x4u       // value 1 is freed with SysFreeString
#define LLF_VALUE2_HEAP 0x8u       // value 2 is freed with HeapFreeExt
#define LLF_VALUE2_BSTR 0x10u      // value 2 is freed with SysFreeString
#define LLF_TEXTKEY 0x10000000u    // key is a NUL-terminated text whose length counts the terminator
#define LLF_VALUEITEM 0x80000000u  // key is a bare pointer or number, ordered by its value
// List flags.
#define LL_SORTED 0x40000000u

#define LL_INDEX_STEP 512u
#define LL_VALUE_SLOTS 16
#define LL_NOT_PROBED 0x7FFFFFFF
#define LL_APPEND 0x7FFFFFFF

struct LLITEM;
// Replaces the freeing of an item's values when set; the result is ignored.
using LLDestroyCallback = LONG (*)(LLITEM* item, ULONG_PTR data);

struct LLITEM {
  char tag[65];  // "+LLITEM"
  DWORD header;
  DWORD owner;
  DWORD sequence;
  LLITEM* next;
  LLDestroyCallback destroy;
  ULONG_PTR callbackData;
  FILETIME time;  // never set by the list; kept by replacement and copy
  LONG position;  // position at insertion or replacement, -1 in a sorted list
  BYTE* key;
  DWORD keyLength;  // 0: key is a borrowed pointer compared as an address
  DWORD tick;
  DWORD flags;
  ULONG_PTR value1;
  ULONG_PTR value2;
  double ownerValue;
  DWORD lifetime;  // milliseconds for the expiring cache; 0xFFFFFFFF never expires
  DWORD owner2;
  DWORD owner3;
  VARIANT values[LL_VALUE_SLOTS];
  LONG valueCount;
};

// The first 8 key bytes as a big-endian number (zeros past the key), or the address of a key
// whose length is 0; and the key's length.
struct LLKEYHINT {
  ULONGLONG prefix;
  DWORD keyLength;
  DWORD reserved;
};

struct LockedList {
  LLITEM** index;
  DWORD capacity;
  LLITEM* head;
  LLITEM* tail;
  LONG count;
  LONG dataBytes;
  DWORD sequence;
  DWORD reservedA;
  DWORD refuseInsert;
  DWORD refuseRead;
  DWORD refuseReplace;
  DWORD reservedB;
  DWORD spare[2];
  CRITICAL_SECTION* lock;
  DWORD flags;
  LLKEYHINT* hints;  // beside the index, as many
  struct LLKEYHASH* keyHash;  // null until a search by text item asks for it (lockedlist.cpp)
};

// A record whose first field owns a locked list.
struct LLRef {
  LockedList* list;
};

// Key comparison of every search: empty (null or first byte 0) keys equal each other and sort
// first; exact compares n bytes unsigned (-1, 0, 1), otherwise without ASCII case.
int KeyCompare(DWORD length, const void* a, const void* b, BOOL exact);

// Creation and disposal.
LLRef* LockedListCreate(LLRef* holder);
LockedList* LockedListInitLocked(LockedList* list);
void LockedListReset(LockedList* list);
void LockedListClear(LockedList* list, BOOL destroying);
void LockedListDestroy(LockedList* list);
void LockedListFree(LLRef* holder);
void LockedListRefClear(LLRef* holder);

// Locking and counters.
inline void LockedListLock(LockedList* list) {
  EnterCriticalSection(list->lock);
}
inline void LockedListUnlock(LockedList* list) {
  LeaveCriticalSection(list->lock);
}
BOOL LockedListTryLock(LockedList* list);
CRITICAL_SECTION* LockedListGetLock(LockedList* list);
void LockedListRefLock(LLRef* holder);
void LockedListRefUnlock(LLRef* holder);
LONG LockedListGetCount(const LockedList* list);
DWORD LockedListGetSequence(const LockedList* list);

// Reading: the item (wantItem) or its key; null when refused or out of range.
void* LockedListGetItem(LockedList* list, LONG position, BOOL wantItem);
void* LockedListRefGetItem(LLRef* holder, LONG position, BOOL wantItem);
ULONG_PTR LockedListGetItemValue(LockedList* list, LONG position);
ULONG_PTR LockedListGetItemValue2(LockedList* list, LONG position);
ULONG_PTR LockedListRefGetItemValue(LLRef* holder, LONG position);
ULONG_PTR LockedListRefGetItemValue2(LLRef* holder, LONG position);

// Searching: a position or -1.
LONG LockedListFind(LockedList* list, const void* key, DWORD length, BOOL exact);
LONG LockedListFindText(const char* text, LockedList* list);
LONG LockedListFindWideText(const WCHAR* text, LockedList* list, BOOL exact);
LONG LockedListRefFind(LLRef* holder, const void* pointer);
// probe (optional) receives the last examined position, LL_NOT_PROBED when none was.
LONG LockedListFindSorted(LockedList* list, const void* key, DWORD length, BOOL exact, LONG* probe);
LONG LockedListFindSortedText(const char* text, LockedList* list, BOOL exact, LONG flags);
LONG LockedListFindSortedWideText(const WCHAR* text, LockedList* list, BOOL exact);
// The item LockedListFindSortedText finds (flags 0), or null; a list of many items answers from
// the hash of its keys where its order makes that answer the same.
LLITEM* LockedListFindSortedTextItem(LockedList* list, const char* text, BOOL exact);
// The same for a caller that holds the list's lock.
LLITEM* LockedListFindSortedTextItemHeld(LockedList* list, const char* text, BOOL exact);

// Inserting: the item, or null when refused. A position not above 0 prepends, one not below the
// count appends. A given item keeps the fields the insertion does not set.
LLITEM* LockedListInsert(DWORD length, LockedList* list, const void* key, LONG position, ULONG_PTR value1,
                         ULONG_PTR value2, DWORD flags, LLITEM* item);
LLITEM* LockedListAddText(DWORD flags, const char* text, LockedList* list, LONG position, ULONG_PTR value1,
                          ULONG_PTR value2);
LLITEM* LockedListAddWideText(DWORD flags, const WCHAR* text, LockedList* list, LONG position, ULONG_PTR value1,
                              ULONG_PTR value2);
LLITEM* LockedListRefInsertAt(DWORD flags, LLRef* holder, const void* key, LONG position, ULONG_PTR value1,
                              ULONG_PTR value2);
LLITEM* LockedListRefPushFront(LLRef* holder, ULONG_PTR value2, const void* key, ULONG_PTR value1);
// Sorted insertion; an existing equal key is replaced in place.
LLITEM* LockedListInsertSorted(const void* key, LockedList* list, DWORD length, ULONG_PTR value1, ULONG_PTR value2,
                               BOOL exact, DWORD flags, LLITEM* item);
// The same; `at` (optional) receives the position the item stands at, -1 when refused.
LLITEM* LockedListInsertSortedAt(const void* key, LockedList* list, DWORD length, ULONG_PTR value1, ULONG_PTR value2,
                                 BOOL exact, DWORD flags, LLITEM* item, LONG* at);
LLITEM* LockedListInsertSortedText(const char* text, DWORD flags, LockedList* list, ULONG_PTR value1, ULONG_PTR value2,
                                   BOOL exact);
LLITEM* LockedListInsertSortedWideText(const WCHAR* text, LockedList* list, ULONG_PTR value1, ULONG_PTR value2,
                                       BOOL exact, LLITEM* item);
LLITEM* LockedListInsertValue(LLRef* holder, ULONG_PTR value2, const void* key, ULONG_PTR value1);
// Many sorted insertions of texts with exact comparison at once. An entry is inserted as
// LockedListInsertSortedText(text, flags, list, value1, value2, TRUE) would insert it; one marked
// `keep` is inserted only when no item has its key yet (and leaves an item that has it as it is).
// The list ends as those insertions one after another would leave it (order, replacements, values
// and sequence numbers); a list in strictly ascending text order takes many of them in one pass
// instead of moving its index once per entry. Entries with an empty text are skipped.
struct LLSORTEDTEXT {
  const char* text;
  ULONG_PTR value1;
  ULONG_PTR value2;
  DWORD flags;
  BOOL keep;
};
void LockedListInsertSortedTexts(LockedList* list, const LLSORTEDTEXT* entries, LONG count);

// Replacing: the item, or null when refused or out of range.
LLITEM* LockedListReplaceAt(LockedList* list, const void* key, DWORD length, LONG position, ULONG_PTR value1,
                            ULONG_PTR value2, DWORD flags, LLITEM* item);
LLITEM* LockedListReplaceAtText(const char* text, LockedList* list, LONG position);
LLITEM* LockedListReplaceAtWideText(const WCHAR* text, LockedList* list, LONG position, LLITEM* item);
LLITEM* LockedListReplaceFirstKey(LockedList* list, const void* key, DWORD length);

// Removing.
BOOL LockedListRemoveAt(LONG position, LockedList* list);
BOOL LockedListRefRemoveAt(LLRef* holder, LONG position);
BOOL LockedListRemoveKey(const void* key, LLRef* holder);
BOOL LockedListRemoveSortedText(LockedList* list, const char* text);

// Whole-list operations.
// out receives a heap block (HeapFreeExt) with the keys joined; flags 1 releases each item's key
// and values after copying it.
BOOL LockedListJoin(LockedList* list, char** out, DWORD* outLength, const char* separator, DWORD flags);
void LockedListSortBySequence(LockedList* list);
BOOL LockedListCopy(LockedList* source, LockedList* destination);

// Items.
LLITEM* LLItemCreate();
void LLItemInit(LLITEM* item);
void LLItemFree(LLITEM* item);
void LLItemClearValues(LLITEM* item);
BOOL IsLLItem(const void* item);

// Removes every valid item of the cache whose lifetime (other than 0xFFFFFFFF) has passed since
// its tick stamp. Run from a 30-second window timer over the expiring cache.
void ExpiringCacheSweep(LockedList* cache);
