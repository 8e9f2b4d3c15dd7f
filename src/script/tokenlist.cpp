/*
 * Keeps token items sorted by key in blocks of bounded size, so that a lookup is two binary
 * searches and an insertion moves few entries. Three vectors run in parallel: blocks_ holds the
 * entries, starts_ the list position of each block's first entry, and lasts_ a copy of its last
 * entry; a change to one has to be followed in the others. Locate finds the place of a token, and
 * Put either replaces the item there or has Insert add it. Item memory comes from a pool of 64 KB
 * pieces that are given back together in Clear. No lock is taken here.
 */
#include "script/tokenlist.h"

#include <platform/clock.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/heap.h"

#include <platform/sanitizers.h>
#if defined(ZELCC_ASAN)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer a block in a free list is marked unreadable, so a stale pointer to an
// item is reported although the memory was never given back to the heap.
#define ZEL_POOL_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define ZEL_POOL_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define ZEL_POOL_POISON(block, bytes) ((void)(block), (void)(bytes))
#define ZEL_POOL_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

namespace {

// Beyond this a block is cut in two: an insertion moves at most this many entries.
constexpr size_t kBlockLimit = 256;

// Changes the ASCII capitals only, "Q" (0x51) to "q" (0x71), whatever the locale.
BYTE Fold(BYTE c) {
  return c >= 'A' && c <= 'Z' ? static_cast<BYTE>(c + ('a' - 'A')) : c;
}

// Borrows the bytes: it is valid only while the item, token or buffer behind it lives and stays
// unchanged.
struct KeyView {
  const BYTE* data;
  size_t size;
};

// Bytes in memory order, unsigned; a key before every longer key it begins.
int Compare(KeyView a, KeyView b) {
  // Byte order is not character order: on a little-endian machine U+0100 (00 01) comes before "a"
  // (61 00).
  const int c = std::memcmp(a.data, b.data, std::min(a.size, b.size));
  if (c != 0) return c;
  return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
}

KeyView KeyOf(const TokenItem* item) {
  // The token's characters lie directly behind the item header and are measured by tokenChars, not
  // by a terminator.
  return {reinterpret_cast<const BYTE*>(item + 1), item->tokenChars * sizeof(char16_t)};
}

// The comparison of an item's key, folded first unless exact, with a searched key (folded alike).
int CompareItem(const TokenItem* item, KeyView key, bool exact) {
  const KeyView own = KeyOf(item);
  if (exact) return Compare(own, key);
  const size_t n = std::min(own.size, key.size);
  // Only the item's side is folded here; a searched key that was not folded before could never
  // match on a capital.
  for (size_t i = 0; i < n; ++i) {
    const BYTE a = Fold(own.data[i]);
    if (a != key.data[i]) return a < key.data[i] ? -1 : 1;
  }
  return own.size < key.size ? -1 : (own.size > key.size ? 1 : 0);
}

// The key bytes of a searched token: the token itself, or its folded copy in `buffer`.
KeyView SearchKey(std::u16string_view token, bool exact, std::basic_string<BYTE>* buffer) {
  const auto* bytes = reinterpret_cast<const BYTE*>(token.data());
  const size_t size = token.size() * sizeof(char16_t);
  if (exact) return {bytes, size};
  buffer->resize(size);
  for (size_t i = 0; i < size; ++i) (*buffer)[i] = Fold(bytes[i]);
  // The view points into the caller's buffer, which has to outlive it.
  return {buffer->data(), size};
}

// Blocks of the pool come in steps of this; larger blocks than the steps cover come from the heap.
constexpr size_t kStep = 16;
constexpr size_t kPiece = 64 * 1024;
constexpr size_t kSteps = 96;
// 95 steps of 16 bytes, 1520 in all, so the slot numbers of pooled blocks stay below kSteps.
constexpr size_t kLargestPooled = (kSteps - 1) * kStep;

// The first 16 bytes of a key (zeros past its end, folded unless exact) as two big-endian numbers.
void PrefixOf(KeyView key, bool exact, uint64_t* high, uint64_t* low) {
  BYTE bytes[16] = {};
  std::memcpy(bytes, key.data, std::min<size_t>(key.size, sizeof bytes));
  if (!exact)
    for (BYTE& b : bytes) b = Fold(b);
  uint64_t h = 0;
  uint64_t l = 0;
  // Putting the first byte highest makes comparing the two numbers give the same order as
  // comparing the bytes one by one.
  for (int i = 0; i < 8; ++i) {
    h = h << 8 | bytes[i];
    l = l << 8 | bytes[8 + i];
  }
  *high = h;
  *low = l;
}

}  // namespace

void* TokenList::Take(size_t bytes) {
  // Rounds up to whole steps: 40 bytes use slot 3, a block of 48.
  const size_t slot = (bytes + kStep - 1) / kStep;
  // Has to come before freed_ is indexed, because a large request has no slot there.
  if (bytes > kLargestPooled) return HeapAllocExt(bytes);
  std::vector<void*>& freed = freed_[slot];
  if (!freed.empty()) {
    void* block = freed.back();
    freed.pop_back();
    ZEL_POOL_UNPOISON(block, slot * kStep);  // a freed block is unreadable until it is taken again
    return block;
  }
  const size_t size = slot * kStep;
  // What is left of the old piece is not used any more; it goes back with the piece in Clear.
  if (roomLeft_ < size) {
    room_ = static_cast<BYTE*>(HeapAllocExt(kPiece));
    pieces_.push_back(room_);
    roomLeft_ = kPiece;
  }
  void* block = room_;
  room_ += size;
  roomLeft_ -= size;
  return block;
}

void ClearValues(TokenItem* item) {
  VARIANT* values = item->Values();
  for (UINT i = 0; i < item->valueCount; ++i) VariantClear(&values[i]);
}

TokenItem* TokenList::NewItem(std::u16string_view token, UINT valueCount) {
  const size_t tokenBytes = token.size() * sizeof(char16_t);
  // Rounded up to a multiple of 8 to align the VARIANTs behind the text: 45 becomes 52 / 8 * 8 =
  // 48.
  const size_t valuesOffset = (sizeof(TokenItem) + tokenBytes + 7) / 8 * 8;
  const size_t bytes = valuesOffset + valueCount * sizeof(VARIANT);
  auto* item = static_cast<TokenItem*>(Take(bytes));
  item->id = 0;
  item->tick = GetTickCount();
  item->tokenChars = static_cast<UINT>(token.size());
  item->valueCount = valueCount;
  item->valuesOffset = static_cast<UINT>(valuesOffset);
  // FreeItem and Clear decide by this size whether the item belongs to the pool or the heap, so it
  // must be the size that Take was given.
  item->bytes = static_cast<UINT>(bytes);
  std::memcpy(item + 1, token.data(), tokenBytes);
  VARIANT* values = item->Values();
  // ClearValues goes over all the values, so those that are never filled must be valid too.
  for (UINT i = 0; i < valueCount; ++i) VariantInit(&values[i]);
  return item;
}

void TokenList::FreeItem(TokenItem* item) {
  ClearValues(item);
  if (item->bytes > kLargestPooled) {
    HeapFreeExt(item);
  } else {
    // The slot is worked out while the item may still be read; the poisoning below ends that.
    const size_t slot = (item->bytes + kStep - 1) / kStep;
    freed_[slot].push_back(item);
    ZEL_POOL_POISON(item, slot * kStep);
  }
}

TokenList::~TokenList() {
  Clear();
}

TokenList::Entry TokenList::EntryOf(TokenItem* item) const {
  Entry entry{0, 0, item};
  // The entry caches the start of the key, so it must be built anew whenever its item changes.
  PrefixOf(KeyOf(item), exact_, &entry.high, &entry.low);
  return entry;
}

TokenList::Place TokenList::Locate(std::u16string_view token) const {
  std::basic_string<BYTE> folded;
  const KeyView key = SearchKey(token, exact_, &folded);
  if (blocks_.empty()) return {0, 0, false};
  uint64_t high = 0;
  uint64_t low = 0;
  PrefixOf(key, true, &high, &low);  // folded already
  // Keys that differ in their first 16 bytes are ordered by them; keys that share them (or one
  // shorter than 16 bytes that the other begins with, which then has a zero there: no text does)
  // are read whole.
  const auto compare = [&](const Entry& entry) {
    if (entry.high != high) return entry.high < high ? -1 : 1;
    if (entry.low != low) return entry.low < low ? -1 : 1;
    return CompareItem(entry.item, key, exact_);
  };
  // The first block whose last key is not below the key; past the last block, its end.
  size_t lo = 0;
  size_t hi = blocks_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (compare(lasts_[mid]) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The key is above all others: its place is the end of the last block, not a new block.
  if (lo == blocks_.size()) return {lo - 1, blocks_[lo - 1].size(), false};
  const std::vector<Entry>& entries = blocks_[lo];
  size_t first = 0;
  size_t last = entries.size();
  while (first < last) {
    const size_t mid = (first + last) / 2;
    if (compare(entries[mid]) < 0) {
      first = mid + 1;
    } else {
      last = mid;
    }
  }
  // first is a valid index here, because the block was chosen for having a last key not below the
  // searched one.
  return {lo, first, compare(entries[first]) == 0};
}

size_t TokenList::BlockOf(LONG position) const {
  // With starts 0, 200 and 300, position 250 finds 300 at index 2 and so belongs to block 1, as
  // does 200 itself.
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin()) - 1;
}

LONG TokenList::Find(std::u16string_view token) const {
  if (token.empty()) return -1;
  const Place place = Locate(token);
  return place.found ? starts_[place.block] + static_cast<LONG>(place.offset) : -1;
}

TokenItem* TokenList::At(LONG position) const {
  if (position < 0 || position >= Count()) return nullptr;
  const size_t block = BlockOf(position);
  return blocks_[block][static_cast<size_t>(position - starts_[block])].item;
}

void TokenList::Insert(const Place& place, TokenItem* item) {
  if (blocks_.empty()) {
    blocks_.emplace_back(1, EntryOf(item));
    starts_.push_back(0);
    lasts_.push_back(blocks_[0].back());
  } else {
    std::vector<Entry>& entries = blocks_[place.block];
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(place.offset), EntryOf(item));
    // The blocks behind now start one position later.
    for (size_t b = place.block + 1; b < starts_.size(); ++b) ++starts_[b];
    if (entries.size() > kBlockLimit) {
      // At 257 entries the lower block keeps 128 and the new one gets 129.
      const size_t half = entries.size() / 2;
      std::vector<Entry> upper(entries.begin() + static_cast<std::ptrdiff_t>(half), entries.end());
      entries.resize(half);
      const LONG start = starts_[place.block] + static_cast<LONG>(half);
      const auto after = static_cast<std::ptrdiff_t>(place.block) + 1;
      // This may move the vectors, so the entries reference is not used after it.
      blocks_.insert(blocks_.begin() + after, std::move(upper));
      starts_.insert(starts_.begin() + after, start);
      lasts_.insert(lasts_.begin() + after, blocks_[place.block + 1].back());
    }
    // An append or the cut may have given the block a new last entry, on which Locate relies.
    Touch(place.block);
  }
  count_.store(Count() + 1, std::memory_order_relaxed);
}

LONG TokenList::Put(TokenItem* item) {
  const Place place = Locate(item->Token());
  const LONG position = blocks_.empty() ? 0 : starts_[place.block] + static_cast<LONG>(place.offset);
  if (place.found) {
    Entry& slot = blocks_[place.block][place.offset];
    // A replacing item takes over the id of the old one, which must be read before that is freed.
    item->id = slot.item->id;
    FreeItem(slot.item);
    slot = EntryOf(item);
    Touch(place.block);
  } else {
    Insert(place, item);
    // Grows with new tokens only; replacing leaves it alone, and removing does not lower it.
    sequence_.store(Sequence() + 1, std::memory_order_relaxed);
  }
  return position;
}

// Checks neither the position nor the order: the position must exist, and the new item's token
// must sort at the same place.
void TokenList::ReplaceAt(LONG position, TokenItem* item) {
  const size_t block = BlockOf(position);
  Entry& slot = blocks_[block][static_cast<size_t>(position - starts_[block])];
  FreeItem(slot.item);
  slot = EntryOf(item);
  Touch(block);
}

bool TokenList::RemoveAt(LONG position) {
  if (position < 0 || position >= Count()) return false;
  const size_t block = BlockOf(position);
  std::vector<Entry>& entries = blocks_[block];
  const auto at = entries.begin() + (position - starts_[block]);
  FreeItem(at->item);
  entries.erase(at);
  for (size_t b = block + 1; b < starts_.size(); ++b) --starts_[b];
  if (entries.empty()) {
    // An empty block may not stay, since it has no last entry for the search.
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(block));
    lasts_.erase(lasts_.begin() + static_cast<std::ptrdiff_t>(block));
  } else {
    Touch(block);
  }
  count_.store(Count() - 1, std::memory_order_relaxed);
  return true;
}

void TokenList::Clear() {
  for (std::vector<Entry>& entries : blocks_) {
    for (Entry& entry : entries) {
      ClearValues(entry.item);
      // Pooled items are not freed one by one; their memory goes with the pieces below.
      if (entry.item->bytes > kLargestPooled) HeapFreeExt(entry.item);
    }
  }
  // The free lists point into the pieces and would otherwise hand out released memory.
  for (std::vector<void*>& freed : freed_) freed.clear();
  for (void* piece : pieces_) {
    // Blocks still marked unreadable must be readable again before the heap gets the piece back.
    ZEL_POOL_UNPOISON(piece, kPiece);
    HeapFreeExt(piece);
  }
  pieces_.clear();
  room_ = nullptr;
  roomLeft_ = 0;
  blocks_.clear();
  starts_.clear();
  lasts_.clear();
  count_.store(0, std::memory_order_relaxed);
  sequence_.store(0, std::memory_order_relaxed);
}
