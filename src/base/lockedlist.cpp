#include "base/lockedlist.h"

#include <platform/invariant.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "base/locks.h"

namespace {

constexpr char kItemTag[] = "+LLITEM";

class ListLock {
 public:
  explicit ListLock(LockedList* list) : section_(list->lock) { EnterCriticalSection(section_); }
  ~ListLock() { LeaveCriticalSection(section_); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

bool KeyHashHoldsEveryItem(const LockedList* list);

// The list's shape after every change, made under the list's lock: the chain and the index agree
// at both ends, the index has room for every item, and the key bytes counted are never negative.
void CheckShape(const LockedList* list) {
  ZELCC_ASSERT(HeldByThisThread(list->lock));
  ZELCC_ASSERT(list->count >= 0 && static_cast<DWORD>(list->count) <= list->capacity);
  ZELCC_ASSERT((list->count == 0) == (list->head == nullptr));
  ZELCC_ASSERT((list->count == 0) == (list->tail == nullptr));
  ZELCC_ASSERT(list->count == 0 || (list->index[0] == list->head && list->index[list->count - 1] == list->tail &&
                                    list->tail->next == nullptr));
  ZELCC_ASSERT(list->dataBytes >= 0);
  ZELCC_ASSERT(KeyHashHoldsEveryItem(list));
}

bool IsValueItemFlags(DWORD flags) {
  return (flags & LLF_VALUEITEM) != 0;
}

BYTE Lower(BYTE c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<BYTE>(c + ('a' - 'A')) : c;
}

bool IsEmptyKey(const void* key) {
  return key == nullptr || *static_cast<const BYTE*>(key) == 0;
}

// ASCII letters folded to lower case, every other byte as it is.
constexpr auto kLower = [] {
  std::array<BYTE, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<BYTE>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return table;
}();

// The comparison of KeyCompare over n bytes; a side whose readable extent is known (an owned key
// holds its length plus three zero bytes) reads as zero past it, so a longer searched key never
// reads beyond an item's key block.
int CompareBytes(DWORD n, const BYTE* a, SIZE_T aLimit, const BYTE* b, SIZE_T bLimit, BOOL exact) {
  if (IsEmptyKey(a) && IsEmptyKey(b)) return 0;
  if (IsEmptyKey(a)) return -static_cast<int>(*b);
  if (IsEmptyKey(b)) return static_cast<int>(*a);
  // Where both sides are readable, bytes are compared as they are; beyond, as zeros.
  const DWORD common = static_cast<DWORD>(std::min<SIZE_T>(n, std::min(aLimit, bLimit)));
  if (exact) {
    const int c = std::memcmp(a, b, common);
    if (c != 0) return c < 0 ? -1 : 1;
  } else {
    for (DWORD i = 0; i < common; ++i) {
      const int d = static_cast<int>(kLower[a[i]]) - static_cast<int>(kLower[b[i]]);
      if (d != 0) return d;
    }
  }
  for (DWORD i = common; i < n; ++i) {
    BYTE x = i < aLimit ? a[i] : 0;
    BYTE y = i < bLimit ? b[i] : 0;
    if (exact) {
      if (x != y) return x < y ? -1 : 1;
    } else {
      int d = static_cast<int>(Lower(x)) - static_cast<int>(Lower(y));
      if (d != 0) return d;
    }
  }
  return 0;
}

SIZE_T ItemKeyLimit(const LLITEM* item) {
  return item->keyLength > 0 ? static_cast<SIZE_T>(item->keyLength) + 3 : static_cast<SIZE_T>(-1);
}

// Keys with a length of 0 are addresses (or numbers) and order by their value.
int CompareAddresses(const void* a, const void* b) {
  auto x = reinterpret_cast<ULONG_PTR>(a);
  auto y = reinterpret_cast<ULONG_PTR>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The hint of an item's key: its first 8 bytes as they order (big-endian), or its address.
LLKEYHINT HintOf(const LLITEM* item) {
  LLKEYHINT hint{0, item->keyLength, 0};
  if (item->keyLength == 0) {
    hint.prefix = reinterpret_cast<ULONG_PTR>(item->key);
    return hint;
  }
  const DWORD n = std::min<DWORD>(item->keyLength, 8);
  for (DWORD i = 0; i < 8; ++i) hint.prefix = hint.prefix << 8 | (i < n ? item->key[i] : 0);
  return hint;
}

void SetHint(LockedList* list, LONG position) {
  list->hints[position] = HintOf(list->index[position]);
}

// ASCII capitals of the eight bytes folded to lower case, as the comparison without case does.
ULONGLONG FoldBytes(ULONGLONG x) {
  constexpr ULONGLONG kOnes = 0x0101010101010101ull;
  constexpr ULONGLONG kHigh = 0x8080808080808080ull;
  const ULONGLONG seven = x & ~kHigh;
  const ULONGLONG atLeastA = seven + (0x80 - 'A') * kOnes;
  const ULONGLONG aboveZ = seven + (0x80 - 'Z' - 1) * kOnes;
  const ULONGLONG capital = atLeastA & ~aboveZ & ~x & kHigh;
  return x | (capital >> 2);
}

}  // namespace

// The hash a list keeps of its items' keys once a search by text item asks for one: slots of
// (hash, item and its key text), probed linearly, at most half full; a search compares the key
// from the slot while the item is fetched. A key counts as the text before its first
// zero byte (or its whole length), which is how a sorted search by text compares it; the hash
// folds ASCII case, so one table serves searches with and without it. A search answers from it
// only while the list stands in strictly ascending order under that search's comparison: then the
// binary search finds a key exactly when the hash does, and no second item matches. An item the
// hash cannot hold (an empty, address or number key), or an order neither comparison keeps, makes
// the list give the hash up until it is cleared.
struct LLKEYHASH {
  struct Slot {
    DWORD hash;
    DWORD length;  // of the key text
    LLITEM* item;  // null: free
    const BYTE* key;
  };
  Slot* slots;  // null once given up
  DWORD mask;
  DWORD used;
  bool exactOrder;
  bool foldedOrder;
};

namespace {

constexpr LONG kKeyHashFrom = 64;  // smaller lists are searched as fast without one
constexpr DWORD kKeyHashSlots = 64;

struct KeyText {
  const BYTE* bytes;
  SIZE_T length;
};

bool Hashable(const LLITEM* item) {
  return item->keyLength > 0 && item->key != nullptr && item->key[0] != 0;
}

KeyText TextOfKey(const LLITEM* item) {
  const void* end = std::memchr(item->key, 0, item->keyLength);
  return {item->key, end ? static_cast<SIZE_T>(static_cast<const BYTE*>(end) - item->key) : item->keyLength};
}

ULONGLONG Mix(ULONGLONG h) {
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

ULONGLONG Word(const BYTE* bytes) {
  ULONGLONG word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// Each byte with its 0x20 bit set: texts equal without ASCII case are the same so (as are a few
// others, such as "@" and "`", which the comparison then tells apart).
ULONGLONG CaseBlind(ULONGLONG word) {
  return word | 0x2020202020202020ull;
}

[[gnu::always_inline]] inline DWORD HashText(const BYTE* bytes, SIZE_T length) {
  ULONGLONG h = Mix(length + 1);
  const bool whole = length >= 8;
  for (; length >= 8; bytes += 8, length -= 8) h = Mix(h ^ CaseBlind(Word(bytes)));
  if (length > 0) {
    ULONGLONG word = 0;
    if (whole) {
      // The last eight bytes of the text, shifted so that only the rest past the whole words stays.
      word = Word(bytes + length - 8) >> ((8 - length) * 8);
    } else {
      std::memcpy(&word, bytes, length);
    }
    h = Mix(h ^ CaseBlind(word));
  }
  return static_cast<DWORD>(h >> 32);
}

// Whether two texts of one length have the same bytes.
bool SameBytes(const BYTE* a, const BYTE* b, SIZE_T length) {
  if (length < 8) return std::memcmp(a, b, length) == 0;
  for (SIZE_T i = 0; i + 8 <= length; i += 8)
    if (Word(a + i) != Word(b + i)) return false;
  return Word(a + length - 8) == Word(b + length - 8);
}

// Texts in byte order (folded without exact case); a text before every longer one it begins.
int CompareTexts(const KeyText& a, const KeyText& b, bool exact) {
  const SIZE_T n = std::min(a.length, b.length);
  if (exact) {
    const int c = n ? std::memcmp(a.bytes, b.bytes, n) : 0;
    if (c != 0) return c;
  } else {
    for (SIZE_T i = 0; i < n; ++i) {
      if (kLower[a.bytes[i]] != kLower[b.bytes[i]]) return kLower[a.bytes[i]] < kLower[b.bytes[i]] ? -1 : 1;
    }
  }
  return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
}

bool Ascending(const LLITEM* a, const LLITEM* b, bool exact) {
  return CompareTexts(TextOfKey(a), TextOfKey(b), exact) < 0;
}

void PlaceSlot(LLKEYHASH* h, const LLKEYHASH::Slot& slot) {
  DWORD i = slot.hash & h->mask;
  while (h->slots[i].item != nullptr) i = (i + 1) & h->mask;
  h->slots[i] = slot;
  ++h->used;
}

void ResizeSlots(LLKEYHASH* h, DWORD capacity) {
  LLKEYHASH::Slot* old = h->slots;
  const DWORD oldCapacity = h->mask + 1;
  h->slots = static_cast<LLKEYHASH::Slot*>(HeapAllocExt(capacity * sizeof(LLKEYHASH::Slot)));
  h->mask = capacity - 1;
  h->used = 0;
  for (DWORD i = 0; i < oldCapacity; ++i)
    if (old[i].item != nullptr) PlaceSlot(h, old[i]);
  HeapFreeExt(old);
}

void AddSlot(LLKEYHASH* h, LLITEM* item) {
  if ((h->used + 1) * 2 > h->mask + 1) ResizeSlots(h, (h->mask + 1) * 2);
  const KeyText text = TextOfKey(item);
  PlaceSlot(h, {HashText(text.bytes, text.length), static_cast<DWORD>(text.length), item, text.bytes});
}

// Takes the item's slot out, moving the slots after it back where their probe allows.
void RemoveSlot(LLKEYHASH* h, const LLITEM* item) {
  const KeyText text = TextOfKey(item);
  DWORD i = HashText(text.bytes, text.length) & h->mask;
  while (h->slots[i].item != item) {
    ZELCC_ASSERT(h->slots[i].item != nullptr);
    if (h->slots[i].item == nullptr) return;
    i = (i + 1) & h->mask;
  }
  for (DWORD j = (i + 1) & h->mask; h->slots[j].item != nullptr; j = (j + 1) & h->mask) {
    const DWORD home = h->slots[j].hash & h->mask;
    if (((j - home) & h->mask) >= ((j - i) & h->mask)) {
      h->slots[i] = h->slots[j];
      i = j;
    }
  }
  h->slots[i] = {0, 0, nullptr, nullptr};
  --h->used;
  if (h->mask + 1 > kKeyHashSlots && h->used * 8 < h->mask + 1) ResizeSlots(h, (h->mask + 1) / 2);
}

LLITEM* FindSlot(const LLKEYHASH* h, const char* text, SIZE_T length, bool exact) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text);
  const DWORD hash = HashText(bytes, length);
  for (DWORD i = hash & h->mask; h->slots[i].item != nullptr; i = (i + 1) & h->mask) {
    const LLKEYHASH::Slot& slot = h->slots[i];
    if (slot.hash != hash || slot.length != length) continue;
    if (exact ? SameBytes(slot.key, bytes, length)
              : CompareTexts(KeyText{slot.key, slot.length}, KeyText{bytes, length}, false) == 0)
      return slot.item;
  }
  return nullptr;
}

bool KeyHashActive(const LockedList* list) {
  return list->keyHash != nullptr && list->keyHash->slots != nullptr;
}

bool KeyHashHoldsEveryItem(const LockedList* list) {
  return !KeyHashActive(list) || list->keyHash->used == static_cast<DWORD>(list->count);
}

void FreeKeyHash(LockedList* list) {
  if (list->keyHash != nullptr) {
    HeapFreeExt(list->keyHash->slots);
    HeapFreeExt(list->keyHash);
  }
  list->keyHash = nullptr;
}

void GiveUpKeyHash(LockedList* list) {
  HeapFreeExt(list->keyHash->slots);
  list->keyHash->slots = nullptr;
}

// Builds the hash of every item's key, or leaves it given up when an item has no text key or the
// list's order serves neither kind of search.
void BuildKeyHash(LockedList* list) {
  auto* h = static_cast<LLKEYHASH*>(HeapAllocExt(sizeof(LLKEYHASH)));
  list->keyHash = h;
  h->exactOrder = h->foldedOrder = true;
  for (LONG i = 0; i < list->count; ++i) {
    const LLITEM* item = list->index[i];
    if (!Hashable(item)) return;
    if (i == 0) continue;
    if (h->exactOrder) h->exactOrder = Ascending(list->index[i - 1], item, true);
    if (h->foldedOrder) h->foldedOrder = Ascending(list->index[i - 1], item, false);
  }
  if (!h->exactOrder && !h->foldedOrder) return;
  DWORD capacity = kKeyHashSlots;
  while (capacity < static_cast<DWORD>(list->count) * 2) capacity *= 2;
  h->slots = static_cast<LLKEYHASH::Slot*>(HeapAllocExt(capacity * sizeof(LLKEYHASH::Slot)));
  h->mask = capacity - 1;
  for (LONG i = 0; i < list->count; ++i) AddSlot(h, list->index[i]);
}

// The item at the position came in or took a new key: it joins the hash, and its neighbours tell
// whether the list still stands in order.
void KeyHashAdded(LockedList* list, LONG position) {
  if (!KeyHashActive(list)) return;
  LLKEYHASH* h = list->keyHash;
  LLITEM* item = list->index[position];
  if (!Hashable(item)) {
    GiveUpKeyHash(list);
    return;
  }
  for (const bool exact : {true, false}) {
    bool& order = exact ? h->exactOrder : h->foldedOrder;
    if (order && position > 0) order = Ascending(list->index[position - 1], item, exact);
    if (order && position + 1 < list->count) order = Ascending(item, list->index[position + 1], exact);
  }
  if (!h->exactOrder && !h->foldedOrder) {
    GiveUpKeyHash(list);
    return;
  }
  AddSlot(h, item);
}

// The item is leaving, or its key is about to change (before the key is released).
void KeyHashRemoving(LockedList* list, const LLITEM* item) {
  if (KeyHashActive(list)) RemoveSlot(list->keyHash, item);
}

// A new list's first index: room for a few items (a call's result array holds one or two).
constexpr DWORD kFirstIndexSlots = 8;
static_assert(LL_INDEX_STEP % (kFirstIndexSlots * 8 * 8) == 0 && LL_INDEX_STEP / (kFirstIndexSlots * 8 * 8) == 1);

// Grows by half again (in whole steps), so filling a list item by item copies its index a
// logarithmic number of times rather than once per step.
// The index's next size once a list of `count` items has filled it.
DWORD GrownIndexCapacity(DWORD current, DWORD count) {
  DWORD capacity;
  if (current < LL_INDEX_STEP) {
    // A small list's index starts at a few slots and grows eightfold up to a whole step.
    capacity = current ? current * 8 : kFirstIndexSlots;
  } else {
    capacity = current + current / 2;
    capacity = (capacity + LL_INDEX_STEP - 1) / LL_INDEX_STEP * LL_INDEX_STEP;
  }
  while (capacity <= count) capacity += LL_INDEX_STEP;
  return capacity;
}

void GrowIndexIfFull(LockedList* list) {
  if (static_cast<DWORD>(list->count) < list->capacity) return;
  const DWORD capacity = GrownIndexCapacity(list->capacity, static_cast<DWORD>(list->count));
  list->index = static_cast<LLITEM**>(HeapReAllocExt(list->index, capacity * sizeof(LLITEM*)));
  std::memset(list->index + list->capacity, 0, (capacity - list->capacity) * sizeof(LLITEM*));
  list->hints = static_cast<LLKEYHINT*>(HeapReAllocExt(list->hints, capacity * sizeof(LLKEYHINT)));
  list->capacity = capacity;
}

// Gives back the index room a burst of items made it grow to, once three quarters of it stand
// empty (half of what is left stays free, so a list that swings around one size does not
// reallocate on every change); all of it once a list of a whole step or more is empty, as a new
// list has none.
void ShrinkIndexIfSparse(LockedList* list) {
  const DWORD count = static_cast<DWORD>(list->count);
  if (count == 0 && list->capacity >= LL_INDEX_STEP) {
    HeapFreeExt(list->index);
    list->index = nullptr;
    HeapFreeExt(list->hints);
    list->hints = nullptr;
    list->capacity = 0;
    return;
  }
  if (list->capacity <= LL_INDEX_STEP || count * 4 >= list->capacity) return;
  DWORD capacity = LL_INDEX_STEP;
  while (capacity < count * 2) capacity += LL_INDEX_STEP;
  if (capacity >= list->capacity) return;
  list->index = static_cast<LLITEM**>(HeapReAllocExt(list->index, capacity * sizeof(LLITEM*)));
  list->hints = static_cast<LLKEYHINT*>(HeapReAllocExt(list->hints, capacity * sizeof(LLKEYHINT)));
  list->capacity = capacity;
}

void FreeValue(ULONG_PTR* value, bool heap, bool bstr) {
  if (*value == 0) return;
  if (heap) {
    HeapFreeExt(reinterpret_cast<void*>(*value));
    *value = 0;
  } else if (bstr) {
    SysFreeString(reinterpret_cast<BSTR>(*value));
    *value = 0;
  }
}

void SetKey(LockedList* list, LLITEM* item, const void* key, DWORD length) {
  if (length > 0) {
    item->key = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(length) + 1));
    std::memcpy(item->key, key, length);
  } else {
    item->key = static_cast<BYTE*>(const_cast<void*>(key));
  }
  item->keyLength = length;
  list->dataBytes += static_cast<LONG>(length);
}

// Frees what the item owns: its values (or hands them to its destroy callback), optionally its
// VARIANT slots, and its key.
void ReleaseItem(LockedList* list, LLITEM* item, bool clearVariants) {
  if (item->destroy != nullptr) {
    item->destroy(item, item->callbackData);
  } else {
    FreeValue(&item->value1, item->flags & LLF_VALUE1_HEAP, item->flags & LLF_VALUE1_BSTR);
    FreeValue(&item->value2, item->flags & LLF_VALUE2_HEAP, item->flags & LLF_VALUE2_BSTR);
  }
  if (clearVariants) LLItemClearValues(item);
  if (item->keyLength > 0) {
    HeapFreeExt(item->key);
    list->dataBytes -= static_cast<LONG>(item->keyLength);
  }
  item->key = nullptr;
  item->keyLength = 0;
}

void* DuplicateHeapValue(ULONG_PTR value) {
  void* source = reinterpret_cast<void*>(value);
  if (source == nullptr || !IsValidMemoryBlock(source, 1)) return nullptr;
  SIZE_T size = HeapSizeExt(source);
  if (size == 0) return nullptr;
  void* copy = HeapAllocExt(size + 1);
  std::memcpy(copy, source, size);
  return copy;
}

ULONG_PTR DuplicateValue(ULONG_PTR value, DWORD* flags, DWORD heapFlag, DWORD bstrFlag) {
  if (value == 0) return 0;
  if (*flags & heapFlag) {
    void* copy = DuplicateHeapValue(value);
    if (copy == nullptr) *flags &= ~heapFlag;
    return reinterpret_cast<ULONG_PTR>(copy);
  }
  if (*flags & bstrFlag) {
    BSTR source = reinterpret_cast<BSTR>(value);
    return reinterpret_cast<ULONG_PTR>(SysAllocStringLen(source, SysStringLen(source)));
  }
  return value;
}

DWORD TextLength(const char* text) {
  return static_cast<DWORD>(std::strlen(text) + 1);
}

DWORD WideTextLength(const WCHAR* text) {
  SIZE_T n = 0;
  while (text[n] != 0) ++n;
  return static_cast<DWORD>((n + 1) * 2);
}

bool EmptyText(const char* text) {
  return text == nullptr || *text == 0;
}
bool EmptyWide(const WCHAR* text) {
  return text == nullptr || *text == 0;
}

}  // namespace

int KeyCompare(DWORD length, const void* a, const void* b, BOOL exact) {
  return CompareBytes(length, static_cast<const BYTE*>(a), static_cast<SIZE_T>(-1), static_cast<const BYTE*>(b),
                      static_cast<SIZE_T>(-1), exact);
}

// ---- Items ----

void LLItemInit(LLITEM* item) {
  TaggedHeaderInit(item, kItemTag);
}

LLITEM* LLItemCreate() {
  auto* item = static_cast<LLITEM*>(HeapAllocExt(sizeof(LLITEM)));
  LLItemInit(item);
  return item;
}

void LLItemClearValues(LLITEM* item) {
  LONG count = std::min<LONG>(item->valueCount, LL_VALUE_SLOTS);
  for (LONG i = 0; i < count; ++i) VariantClear(&item->values[i]);
  item->valueCount = 0;
}

void LLItemFree(LLITEM* item) {
  if (item == nullptr) return;
  LLItemClearValues(item);
  HeapFreeExt(item);
}

BOOL IsLLItem(const void* item) {
  return IsValidTaggedRecord(static_cast<const LLITEM*>(item), kItemTag);
}

// ---- Creation and disposal ----

LLRef* LockedListCreate(LLRef* holder) {
  auto* list = static_cast<LockedList*>(HeapAllocExt(sizeof(LockedList)));
  LockedListInitLocked(list);
  holder->list = list;
  return holder;
}

LockedList* LockedListInitLocked(LockedList* list) {
  list->lock = static_cast<CRITICAL_SECTION*>(HeapAllocExt(sizeof(CRITICAL_SECTION)));
  InitializeCriticalSection(list->lock);
  LockedListReset(list);
  return list;
}

void LockedListReset(LockedList* list) {
  ListLock guard(list);
  // The index is made with the first item (GrowIndexIfFull): many lists (a call's result array)
  // are made, filled with an item or two, and let go again.
  list->index = nullptr;
  list->hints = nullptr;
  list->capacity = 0;
  list->head = list->tail = nullptr;
  list->count = 0;
  list->dataBytes = 0;
  list->sequence = 0;
  list->reservedA = 0;
  list->refuseInsert = list->refuseRead = list->refuseReplace = 0;
  list->reservedB = 0;
  list->flags = 0;
  list->keyHash = nullptr;
}

void LockedListClear(LockedList* list, BOOL destroying) {
  ListLock guard(list);
  LLITEM* item = list->head;
  while (item != nullptr) {
    LLITEM* next = item->next;
    ReleaseItem(list, item, true);
    HeapFreeExt(item);
    item = next;
  }
  list->head = list->tail = nullptr;
  list->count = 0;
  HeapFreeExt(list->index);
  list->index = nullptr;
  HeapFreeExt(list->hints);
  list->hints = nullptr;
  list->capacity = 0;
  FreeKeyHash(list);
  if (!destroying) LockedListReset(list);
}

void LockedListDestroy(LockedList* list) {
  if (list == nullptr || list->lock == nullptr) return;
  LockedListClear(list, TRUE);
  DeleteCriticalSection(list->lock);
  HeapFreeExt(list->lock);
  list->lock = nullptr;
}

void LockedListFree(LLRef* holder) {
  if (holder == nullptr || holder->list == nullptr) return;
  LockedListDestroy(holder->list);
  HeapFreeExt(holder->list);
}

void LockedListRefClear(LLRef* holder) {
  LockedListClear(holder->list, FALSE);
}

// ---- Locking and counters ----

BOOL LockedListTryLock(LockedList* list) {
  return TryEnterCriticalSection(list->lock);
}
CRITICAL_SECTION* LockedListGetLock(LockedList* list) {
  return list->lock;
}
void LockedListRefLock(LLRef* holder) {
  LockedListLock(holder->list);
}
void LockedListRefUnlock(LLRef* holder) {
  LockedListUnlock(holder->list);
}
LONG LockedListGetCount(const LockedList* list) {
  return list->count;
}
DWORD LockedListGetSequence(const LockedList* list) {
  return list->sequence;
}

// ---- Reading ----

void* LockedListGetItem(LockedList* list, LONG position, BOOL wantItem) {
  ListLock guard(list);
  if (list->refuseRead || position < 0 || position >= list->count) return nullptr;
  LLITEM* item = list->index[position];
  return wantItem ? static_cast<void*>(item) : static_cast<void*>(item->key);
}

void* LockedListRefGetItem(LLRef* holder, LONG position, BOOL wantItem) {
  return LockedListGetItem(holder->list, position, wantItem);
}

ULONG_PTR LockedListGetItemValue(LockedList* list, LONG position) {
  ListLock guard(list);
  auto* item = static_cast<LLITEM*>(LockedListGetItem(list, position, TRUE));
  return IsLLItem(item) ? item->value1 : 0;
}

ULONG_PTR LockedListGetItemValue2(LockedList* list, LONG position) {
  ListLock guard(list);
  auto* item = static_cast<LLITEM*>(LockedListGetItem(list, position, TRUE));
  return IsLLItem(item) ? item->value2 : 0;
}

ULONG_PTR LockedListRefGetItemValue(LLRef* holder, LONG position) {
  return LockedListGetItemValue(holder->list, position);
}

ULONG_PTR LockedListRefGetItemValue2(LLRef* holder, LONG position) {
  return LockedListGetItemValue2(holder->list, position);
}

// ---- Searching ----

LONG LockedListFind(LockedList* list, const void* key, DWORD length, BOOL exact) {
  ListLock guard(list);
  LONG position = 0;
  for (LLITEM* item = list->head; item != nullptr; item = item->next, ++position) {
    if (length == 0) {
      if (item->key == key) return position;
    } else if (item->flags & LLF_VALUEITEM) {
      continue;  // a bare pointer or number, not bytes to compare
    } else if (CompareBytes(length, item->key, ItemKeyLimit(item), static_cast<const BYTE*>(key), length, exact) == 0) {
      return position;
    }
  }
  return -1;
}

LONG LockedListFindText(const char* text, LockedList* list) {
  if (EmptyText(text)) return -1;
  return LockedListFind(list, text, TextLength(text), TRUE);
}

LONG LockedListFindWideText(const WCHAR* text, LockedList* list, BOOL exact) {
  if (EmptyWide(text)) return -1;
  return LockedListFind(list, text, WideTextLength(text), exact);
}

LONG LockedListRefFind(LLRef* holder, const void* pointer) {
  return LockedListFind(holder->list, pointer, 0, TRUE);
}

namespace {

// The search key's first bytes as the hints hold them (folded without case), and how many of them
// are the key's: a difference there decides the comparison without reading the item.
struct SearchHint {
  ULONGLONG prefix;
  DWORD decisive;
};

SearchHint SearchHintOf(const void* key, DWORD length, BOOL exact) {
  SearchHint hint{0, std::min<DWORD>(length, 8)};
  const auto* bytes = static_cast<const BYTE*>(key);
  if (IsEmptyKey(key)) {
    hint.decisive = 0;  // empty keys compare by their own rule
    return hint;
  }
  for (DWORD i = 0; i < 8; ++i) hint.prefix = hint.prefix << 8 | (i < hint.decisive ? bytes[i] : 0);
  if (!exact) hint.prefix = FoldBytes(hint.prefix);
  return hint;
}

// The comparison of the searched key with the item at the position (as CompareBytes or
// CompareAddresses answers it, in sign).
int CompareAt(const LockedList* list, LONG position, const void* key, DWORD length, BOOL exact,
              const SearchHint& search) {
  const LLKEYHINT& hint = list->hints[position];
  if (hint.keyLength == 0) return CompareAddresses(key, reinterpret_cast<const void*>(hint.prefix));
  // An item key that begins with a zero byte is empty, which compares by its own rule.
  if (length != 0 && search.decisive != 0 && (hint.prefix >> 56) != 0) {
    const ULONGLONG other = exact ? hint.prefix : FoldBytes(hint.prefix);
    const ULONGLONG difference = search.prefix ^ other;
    if (difference != 0 && static_cast<DWORD>(__builtin_clzll(difference) / 8) < search.decisive)
      return search.prefix < other ? -1 : 1;
  }
  const LLITEM* item = list->index[position];
  return length == 0 ? CompareAddresses(key, item->key)
                     : CompareBytes(length, static_cast<const BYTE*>(key), length, item->key, ItemKeyLimit(item), exact);
}

}  // namespace

LONG LockedListFindSorted(LockedList* list, const void* key, DWORD length, BOOL exact, LONG* probe) {
  ListLock guard(list);
  if (probe != nullptr) *probe = LL_NOT_PROBED;
  const SearchHint search = length ? SearchHintOf(key, length, exact) : SearchHint{0, 0};
  LONG lo = 0;
  LONG hi = list->count;
  for (;;) {
    LONG mid = (lo + hi) / 2;
    if (mid > list->count - 1) break;
    if (probe != nullptr) *probe = mid;
    // A search without a length is an address search: its key may be a number, never read.
    const int c = CompareAt(list, mid, key, length, exact, search);
    if (c == 0) return mid;
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
    if (lo > hi) break;
  }
  return -1;
}

LONG LockedListFindSortedText(const char* text, LockedList* list, BOOL exact, LONG flags) {
  if (flags < 0) return LockedListFindSorted(list, text, 0, exact, nullptr);
  if (EmptyText(text)) return -1;
  return LockedListFindSorted(list, text, TextLength(text), exact, nullptr);
}

LONG LockedListFindSortedWideText(const WCHAR* text, LockedList* list, BOOL exact) {
  if (EmptyWide(text)) return -1;
  return LockedListFindSorted(list, text, WideTextLength(text), exact, nullptr);
}

LLITEM* LockedListFindSortedTextItem(LockedList* list, const char* text, BOOL exact) {
  if (EmptyText(text)) return nullptr;
  ListLock guard(list);
  return LockedListFindSortedTextItemHeld(list, text, exact);
}

LLITEM* LockedListFindSortedTextItemHeld(LockedList* list, const char* text, BOOL exact) {
  if (EmptyText(text)) return nullptr;
  if (list->keyHash == nullptr && list->count >= kKeyHashFrom) BuildKeyHash(list);
  const LLKEYHASH* hash = list->keyHash;
  if (hash != nullptr && hash->slots != nullptr && (exact ? hash->exactOrder : hash->foldedOrder))
    return FindSlot(hash, text, std::strlen(text), exact);
  const LONG position = LockedListFindSorted(list, text, TextLength(text), exact, nullptr);
  return position >= 0 ? list->index[position] : nullptr;
}

// ---- Inserting ----

LLITEM* LockedListInsert(DWORD length, LockedList* list, const void* key, LONG position, ULONG_PTR value1,
                         ULONG_PTR value2, DWORD flags, LLITEM* item) {
  ListLock guard(list);
  if (list->refuseInsert) return nullptr;
  if (position <= 0) {
    position = 0;
  } else if (position > list->count - 1) {
    position = list->count;
  }
  if (item == nullptr) item = LLItemCreate();
  item->position = position;
  SetKey(list, item, key, length);
  item->tick = GetTickCount();
  item->value1 = value1;
  item->value2 = value2;
  item->flags = flags;
  item->sequence = ++list->sequence;

  if (position == 0) {
    item->next = list->head;
    list->head = item;
    if (list->tail == nullptr) list->tail = item;
  } else if (position == list->count) {
    item->next = nullptr;
    list->tail->next = item;
    list->tail = item;
  } else {
    LLITEM* before = list->index[position - 1];
    item->next = before->next;
    before->next = item;
  }

  list->count += 1;
  GrowIndexIfFull(list);
  std::memmove(list->index + position + 1, list->index + position,
               static_cast<SIZE_T>(list->count - 1 - position) * sizeof(LLITEM*));
  std::memmove(list->hints + position + 1, list->hints + position,
               static_cast<SIZE_T>(list->count - 1 - position) * sizeof(LLKEYHINT));
  list->index[position] = item;
  SetHint(list, position);
  KeyHashAdded(list, position);
  if (list->flags & LL_SORTED) item->position = -1;
  CheckShape(list);
  return item;
}

LLITEM* LockedListAddText(DWORD flags, const char* text, LockedList* list, LONG position, ULONG_PTR value1,
                          ULONG_PTR value2) {
  DWORD length = 0;
  if (!IsValueItemFlags(flags)) {
    if (EmptyText(text)) return nullptr;
    length = TextLength(text);
  }
  return LockedListInsert(length, list, text, position, value1, value2, flags | LLF_TEXTKEY, nullptr);
}

LLITEM* LockedListAddWideText(DWORD flags, const WCHAR* text, LockedList* list, LONG position, ULONG_PTR value1,
                              ULONG_PTR value2) {
  DWORD length = 0;
  if (!IsValueItemFlags(flags)) {
    if (EmptyWide(text)) return nullptr;
    length = WideTextLength(text);
  }
  return LockedListInsert(length, list, text, position, value1, value2, flags | LLF_TEXTKEY, nullptr);
}

LLITEM* LockedListRefInsertAt(DWORD flags, LLRef* holder, const void* key, LONG position, ULONG_PTR value1,
                              ULONG_PTR value2) {
  return LockedListInsert(0, holder->list, key, position, value1, value2, flags | LLF_VALUEITEM, nullptr);
}

LLITEM* LockedListRefPushFront(LLRef* holder, ULONG_PTR value2, const void* key, ULONG_PTR value1) {
  return LockedListInsert(0, holder->list, key, 0, value1, value2, LLF_VALUEITEM, nullptr);
}

LLITEM* LockedListInsertSorted(const void* key, LockedList* list, DWORD length, ULONG_PTR value1, ULONG_PTR value2,
                               BOOL exact, DWORD flags, LLITEM* item) {
  return LockedListInsertSortedAt(key, list, length, value1, value2, exact, flags, item, nullptr);
}

LLITEM* LockedListInsertSortedAt(const void* key, LockedList* list, DWORD length, ULONG_PTR value1, ULONG_PTR value2,
                                 BOOL exact, DWORD flags, LLITEM* item, LONG* at) {
  ListLock guard(list);
  list->flags |= LL_SORTED;
  bool valueItem = IsValueItemFlags(flags);
  DWORD searchLength = valueItem ? 0 : length;
  LONG probe = LL_NOT_PROBED;
  LONG found = LockedListFindSorted(list, key, searchLength, exact, &probe);
  LONG position = found;
  LLITEM* stored = nullptr;
  if (found >= 0) {
    stored = LockedListReplaceAt(list, key, searchLength, found, value1, value2, flags, item);
  } else {
    position = probe;
    if (position < list->count) {
      const LLITEM* next = list->index[position];
      bool greater = (valueItem || next->keyLength == 0) ? CompareAddresses(next->key, key) < 0
                                                         : CompareBytes(length, static_cast<const BYTE*>(key), length,
                                                                        next->key, ItemKeyLimit(next), exact) > 0;
      if (greater) position += 1;
    }
    stored = LockedListInsert(searchLength, list, key, position, value1, value2, flags, item);
  }
  if (at) *at = stored ? std::min(position, list->count - 1) : -1;
  return stored;
}

LLITEM* LockedListInsertSortedText(const char* text, DWORD flags, LockedList* list, ULONG_PTR value1, ULONG_PTR value2,
                                   BOOL exact) {
  DWORD length = 0;
  if (!IsValueItemFlags(flags)) {
    if (EmptyText(text)) return nullptr;
    length = TextLength(text);
  }
  return LockedListInsertSorted(text, list, length, value1, value2, exact, flags | LLF_TEXTKEY, nullptr);
}

LLITEM* LockedListInsertSortedWideText(const WCHAR* text, LockedList* list, ULONG_PTR value1, ULONG_PTR value2,
                                       BOOL exact, LLITEM* item) {
  if (EmptyWide(text)) return nullptr;
  return LockedListInsertSorted(text, list, WideTextLength(text), value1, value2, exact, LLF_TEXTKEY, item);
}

LLITEM* LockedListInsertValue(LLRef* holder, ULONG_PTR value2, const void* key, ULONG_PTR value1) {
  return LockedListInsertSorted(key, holder->list, 0, value1, value2, FALSE, LLF_VALUEITEM | LLF_TEXTKEY, nullptr);
}

namespace {

constexpr LONG kSortedTextsInOnePass = 32;  // fewer are inserted one by one

// Whether every item has a text key the hash could hold and the keys stand in strictly ascending
// order (exact): then a text's lower bound is where a sorted insertion of it finds or places it.
bool TextKeysAscending(const LockedList* list) {
  if (KeyHashActive(list) && list->keyHash->exactOrder) return true;
  for (LONG i = 0; i < list->count; ++i) {
    if (!Hashable(list->index[i])) return false;
    if (i > 0 && !Ascending(list->index[i - 1], list->index[i], true)) return false;
  }
  return true;
}

// The first position whose key is not below the text, and whether its key is the text.
LONG LowerBoundText(const LockedList* list, const char* text, DWORD length, bool* found) {
  const SearchHint search = SearchHintOf(text, length, TRUE);
  LONG lo = 0;
  LONG hi = list->count;
  while (lo < hi) {
    const LONG mid = lo + (hi - lo) / 2;
    if (CompareAt(list, mid, text, length, TRUE, search) > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *found = lo < list->count && CompareAt(list, lo, text, length, TRUE, search) == 0;
  return lo;
}

// Gives an empty item an entry's key and values, as a sorted insertion makes them.
void FillItem(LockedList* list, LLITEM* item, const LLSORTEDTEXT& entry, DWORD length) {
  item->position = -1;
  SetKey(list, item, entry.text, length);
  item->tick = GetTickCount();
  item->value1 = entry.value1;
  item->value2 = entry.value2;
  item->flags = entry.flags | LLF_TEXTKEY;
}

// What a sorted insertion that finds the key does to its item: ReplaceAt without a given item
// (the hash and the hint are brought up to date by the caller).
void RestoreItem(LockedList* list, LLITEM* item, const LLSORTEDTEXT& entry, DWORD length) {
  ReleaseItem(list, item, true);
  FillItem(list, item, entry, length);
}

void InsertSortedTextsOneByOne(LockedList* list, const LLSORTEDTEXT* entries, LONG count) {
  for (LONG i = 0; i < count; ++i) {
    const LLSORTEDTEXT& e = entries[i];
    if (EmptyText(e.text)) continue;
    if (e.keep && LockedListFindSortedText(e.text, list, TRUE, 0) >= 0) continue;
    LockedListInsertSortedText(e.text, e.flags, list, e.value1, e.value2, TRUE);
  }
}

}  // namespace

void LockedListInsertSortedTexts(LockedList* list, const LLSORTEDTEXT* entries, LONG count) {
  ListLock guard(list);
  LONG texts = 0;
  bool plain = true;
  for (LONG i = 0; i < count; ++i) {
    if (EmptyText(entries[i].text)) continue;
    ++texts;
    if (IsValueItemFlags(entries[i].flags)) plain = false;
  }
  if (texts < kSortedTextsInOnePass || !plain || list->refuseInsert || list->refuseReplace ||
      !TextKeysAscending(list)) {
    InsertSortedTextsOneByOne(list, entries, count);
    return;
  }
  // The entries by text, those of one text in their order.
  std::vector<LONG> order;
  order.reserve(static_cast<size_t>(texts));
  for (LONG i = 0; i < count; ++i)
    if (!EmptyText(entries[i].text)) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [entries](LONG a, LONG b) { return std::strcmp(entries[a].text, entries[b].text) < 0; });
  struct Added {
    LLITEM* item;
    LONG before;   // the position in the list as it stands that it goes in front of
    size_t begin;  // its entries: order[begin, end)
    size_t end;
  };
  std::vector<Added> added;    // in key order
  std::vector<LONG> replaced;  // positions in the list as it stands
  bool inserted = false;
  for (size_t g = 0; g < order.size();) {
    const char* text = entries[order[g]].text;
    size_t end = g + 1;
    while (end < order.size() && std::strcmp(entries[order[end]].text, text) == 0) ++end;
    const DWORD length = TextLength(text);
    bool found = false;
    const LONG position = LowerBoundText(list, text, length, &found);
    if (!found) {
      // The first entry of a new key inserts it, whether or not it is marked keep.
      inserted = true;
      added.push_back({nullptr, position, g, end});
      g = end;
      continue;
    }
    LLITEM* item = list->index[position];
    for (size_t k = g; k < end; ++k) {
      const LLSORTEDTEXT& e = entries[order[k]];
      if (e.keep) continue;
      inserted = true;
      if (replaced.empty() || replaced.back() != position) {
        KeyHashRemoving(list, item);  // before its key goes
        replaced.push_back(position);
      }
      RestoreItem(list, item, e, length);
    }
    g = end;
  }
  if (inserted) list->flags |= LL_SORTED;
  if (added.empty() && replaced.empty()) return;
  // New items are made and numbered in the order their first entries came, as one at a time
  // would make them (a reading that looks its keys up in file order finds them in that order).
  {
    std::vector<Added*> byEntry;
    byEntry.reserve(added.size());
    for (Added& a : added) byEntry.push_back(&a);
    std::sort(byEntry.begin(), byEntry.end(),
              [&order](const Added* a, const Added* b) { return order[a->begin] < order[b->begin]; });
    for (Added* a : byEntry) {
      const LLSORTEDTEXT& first = entries[order[a->begin]];
      const DWORD length = TextLength(first.text);
      LLITEM* item = LLItemCreate();
      FillItem(list, item, first, length);
      item->sequence = ++list->sequence;
      for (size_t k = a->begin + 1; k < a->end; ++k)
        if (!entries[order[k]].keep) RestoreItem(list, item, entries[order[k]], length);
      a->item = item;
    }
  }
  // The index grows as it would item by item, then takes the new items in one pass from its end.
  const LONG before = list->count;
  const LONG total = before + static_cast<LONG>(added.size());
  if (static_cast<DWORD>(total) >= list->capacity) {
    // Item by item the index grows each time the count reaches its size.
    DWORD capacity = list->capacity;
    for (DWORD count = std::max<DWORD>(capacity, static_cast<DWORD>(before) + 1); capacity <= static_cast<DWORD>(total);
         count = capacity)
      capacity = GrownIndexCapacity(capacity, count);
    list->index = static_cast<LLITEM**>(HeapReAllocExt(list->index, capacity * sizeof(LLITEM*)));
    std::memset(list->index + list->capacity, 0, (capacity - list->capacity) * sizeof(LLITEM*));
    list->hints = static_cast<LLKEYHINT*>(HeapReAllocExt(list->hints, capacity * sizeof(LLKEYHINT)));
    list->capacity = capacity;
  }
  std::vector<LONG> placed(added.size());
  LONG from = before - 1;
  LONG to = total - 1;
  for (size_t j = added.size(); j-- > 0;) {
    for (; from >= added[j].before; --from, --to) {
      list->index[to] = list->index[from];
      list->hints[to] = list->hints[from];
    }
    list->index[to] = added[j].item;
    placed[j] = to--;
  }
  list->count = total;
  for (size_t j = 0; j < added.size(); ++j) {
    const LONG at = placed[j];
    LLITEM* item = list->index[at];
    item->next = at + 1 < total ? list->index[at + 1] : nullptr;
    if (at == 0) {
      list->head = item;
    } else {
      list->index[at - 1]->next = item;
    }
    SetHint(list, at);
  }
  list->tail = list->index[total - 1];
  for (const LONG old : replaced) {
    const auto shift = std::upper_bound(added.begin(), added.end(), old,
                                        [](LONG position, const Added& a) { return position < a.before; }) -
                       added.begin();
    const LONG at = old + static_cast<LONG>(shift);
    SetHint(list, at);
    KeyHashAdded(list, at);
  }
  for (const LONG at : placed) KeyHashAdded(list, at);
  CheckShape(list);
}

// ---- Replacing ----

LLITEM* LockedListReplaceAt(LockedList* list, const void* key, DWORD length, LONG position, ULONG_PTR value1,
                            ULONG_PTR value2, DWORD flags, LLITEM* item) {
  ListLock guard(list);
  if (list->refuseReplace || position < 0 || position >= list->count) return nullptr;
  LLITEM* old = list->index[position];
  KeyHashRemoving(list, old);
  if (item != nullptr && item != old) {
    item->owner = old->owner;
    item->sequence = old->sequence;
    item->next = old->next;
    item->destroy = old->destroy;
    item->callbackData = old->callbackData;
    item->time = old->time;
    item->lifetime = old->lifetime;
    item->owner2 = old->owner2;
    item->owner3 = old->owner3;
    if (position == 0) {
      list->head = item;
    } else {
      list->index[position - 1]->next = item;
    }
    if (list->tail == old) list->tail = item;
    list->index[position] = item;
    ReleaseItem(list, old, true);
    HeapFreeExt(old);
  } else {
    item = old;
    ReleaseItem(list, item, true);
  }
  item->position = (list->flags & LL_SORTED) ? -1 : position;
  SetKey(list, item, key, length);
  item->tick = GetTickCount();
  item->value1 = value1;
  item->value2 = value2;
  item->flags = flags;
  SetHint(list, position);
  KeyHashAdded(list, position);
  CheckShape(list);
  return item;
}

LLITEM* LockedListReplaceAtText(const char* text, LockedList* list, LONG position) {
  if (EmptyText(text)) return nullptr;
  return LockedListReplaceAt(list, text, TextLength(text), position, 0, 0, 0, nullptr);
}

LLITEM* LockedListReplaceAtWideText(const WCHAR* text, LockedList* list, LONG position, LLITEM* item) {
  if (EmptyWide(text)) return nullptr;
  return LockedListReplaceAt(list, text, WideTextLength(text), position, 0, 0, 0, item);
}

LLITEM* LockedListReplaceFirstKey(LockedList* list, const void* key, DWORD length) {
  return LockedListReplaceAt(list, key, length, 0, 0, 0, 0, nullptr);
}

// ---- Removing ----

BOOL LockedListRemoveAt(LONG position, LockedList* list) {
  ListLock guard(list);
  if (position < 0 || position >= list->count) return FALSE;
  LLITEM* item = list->index[position];
  LLITEM* before = position > 0 ? list->index[position - 1] : nullptr;
  if (before == nullptr) {
    list->head = item->next;
  } else {
    before->next = item->next;
  }
  if (list->tail == item) list->tail = before;
  KeyHashRemoving(list, item);
  ReleaseItem(list, item, true);
  HeapFreeExt(item);
  std::memmove(list->index + position, list->index + position + 1,
               static_cast<SIZE_T>(list->count - 1 - position) * sizeof(LLITEM*));
  std::memmove(list->hints + position, list->hints + position + 1,
               static_cast<SIZE_T>(list->count - 1 - position) * sizeof(LLKEYHINT));
  list->count -= 1;
  list->index[list->count] = nullptr;
  ShrinkIndexIfSparse(list);
  CheckShape(list);
  return TRUE;
}

BOOL LockedListRefRemoveAt(LLRef* holder, LONG position) {
  return LockedListRemoveAt(position, holder->list);
}

BOOL LockedListRemoveKey(const void* key, LLRef* holder) {
  LockedList* list = holder->list;
  ListLock guard(list);
  LONG position = (list->flags & LL_SORTED) ? LockedListFindSorted(list, key, 0, TRUE, nullptr)
                                            : LockedListFind(list, key, 0, TRUE);
  if (position < 0) return FALSE;
  return LockedListRemoveAt(position, list);
}

BOOL LockedListRemoveSortedText(LockedList* list, const char* text) {
  if (EmptyText(text)) return FALSE;
  ListLock guard(list);
  LONG position = LockedListFindSorted(list, text, TextLength(text), FALSE, nullptr);
  if (position < 0) return FALSE;
  return LockedListRemoveAt(position, list);
}

// ---- Whole-list operations ----

// A text key contributes its text without the terminator, any other key its bytes; a borrowed
// key (length 0) is only an address and contributes nothing.
static SIZE_T JoinPieceLength(const LLITEM* item) {
  if (item->key == nullptr || item->keyLength == 0) return 0;
  if (item->flags & LLF_TEXTKEY) return strnlen(reinterpret_cast<const char*>(item->key), item->keyLength);
  return item->keyLength;
}

BOOL LockedListJoin(LockedList* list, char** out, DWORD* outLength, const char* separator, DWORD flags) {
  ListLock guard(list);
  SIZE_T separatorLength = separator != nullptr ? std::strlen(separator) : 0;
  SIZE_T total = separatorLength * static_cast<SIZE_T>(list->count) + 1;
  for (LONG i = 0; i < list->count; ++i) total += JoinPieceLength(list->index[i]);
  char* buffer = static_cast<char*>(HeapAllocExt(total));
  if (flags == 1 && KeyHashActive(list)) GiveUpKeyHash(list);  // the keys go
  SIZE_T at = 0;
  DWORD pieces = 0;
  for (LONG i = 0; i < list->count; ++i) {
    LLITEM* item = list->index[i];
    SIZE_T n = JoinPieceLength(item);
    if (n > 0) std::memcpy(buffer + at, item->key, n);
    at += n;
    pieces += static_cast<DWORD>(n);
    if (separatorLength > 0 && i < list->count - 1) {
      std::memcpy(buffer + at, separator, separatorLength);
      at += separatorLength;
    }
    if (flags == 1) {
      ReleaseItem(list, item, false);
      SetHint(list, i);
    }
  }
  *out = buffer;
  if (outLength != nullptr) *outLength = pieces;
  return TRUE;
}

void LockedListSortBySequence(LockedList* list) {
  ListLock guard(list);
  if (list->count == 0) return;
  std::stable_sort(list->index, list->index + list->count,
                   [](const LLITEM* a, const LLITEM* b) { return a->sequence < b->sequence; });
  list->head = list->index[0];
  for (LONG i = 0; i + 1 < list->count; ++i) list->index[i]->next = list->index[i + 1];
  list->tail = list->index[list->count - 1];
  list->tail->next = nullptr;
  for (LONG i = 0; i < list->count; ++i) SetHint(list, i);
  if (KeyHashActive(list)) {
    LLKEYHASH* h = list->keyHash;
    h->exactOrder = h->foldedOrder = true;
    for (LONG i = 1; i < list->count && (h->exactOrder || h->foldedOrder); ++i) {
      if (h->exactOrder) h->exactOrder = Ascending(list->index[i - 1], list->index[i], true);
      if (h->foldedOrder) h->foldedOrder = Ascending(list->index[i - 1], list->index[i], false);
    }
    if (!h->exactOrder && !h->foldedOrder) GiveUpKeyHash(list);
  }
}

BOOL LockedListCopy(LockedList* source, LockedList* destination) {
  if (destination == nullptr) return FALSE;
  if (destination == source) return TRUE;  // clearing the destination would empty the source
  ListLock sourceGuard(source);
  LockedListClear(destination, FALSE);
  {
    ListLock guard(destination);
    destination->flags = source->flags;
  }
  for (LONG i = 0; i < source->count; ++i) {
    const LLITEM* from = source->index[i];
    DWORD flags = from->flags;
    ULONG_PTR value1 = DuplicateValue(from->value1, &flags, LLF_VALUE1_HEAP, LLF_VALUE1_BSTR);
    ULONG_PTR value2 = DuplicateValue(from->value2, &flags, LLF_VALUE2_HEAP, LLF_VALUE2_BSTR);
    LLITEM* to = LockedListInsert(from->keyLength, destination, from->key, i, value1, value2, flags, nullptr);
    if (to == nullptr) continue;
    to->ownerValue = from->ownerValue;
    to->owner = from->owner;
    to->sequence = from->sequence;
    to->tick = from->tick;
    to->destroy = from->destroy;
    to->callbackData = from->callbackData;
    to->time = from->time;
  }
  ListLock guard(destination);
  destination->reservedA = source->reservedA;
  destination->refuseInsert = source->refuseInsert;
  destination->refuseRead = source->refuseRead;
  destination->refuseReplace = source->refuseReplace;
  destination->reservedB = source->reservedB;
  return TRUE;
}

void ExpiringCacheSweep(LockedList* cache) {
  if (cache == nullptr) return;
  ListLock guard(cache);
  for (LONG i = 0; i <= cache->count - 1; ++i) {
    LLITEM* item = cache->index[i];
    if (!IsLLItem(item) || item->lifetime == 0xFFFFFFFFu) continue;
    if (TickCountSince(item->tick) >= item->lifetime) {
      LockedListRemoveAt(i, cache);
      --i;
    }
  }
}
