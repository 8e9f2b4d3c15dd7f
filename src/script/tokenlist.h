// The items of a binary list in the order of their tokens.
//
// Tokens compare as the locked list compares text keys: their UTF-16 bytes in memory order,
// unsigned, a text before every longer text it begins; without the exact flag ASCII letters (as
// bytes) compare without case. Equal tokens are one item: storing a token again replaces the item.
//
// Items are single blocks (header, token, values) of the size their values need, taken from the
// list's own pool (64 KiB pieces, freed blocks kept by size for the next item). The order is
// kept in blocks of at most a few hundred entries, each a pointer with the first 16 key bytes
// beside it, and with each block's first position and last entry in arrays of their own: an
// insertion moves at most one block's entries, a search reads an item only when the 16 bytes do
// not decide, and a position is found from the block starts. Not locked: the list's owner holds
// its lock around every call except Count and Sequence, which may be read at any time.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

struct TokenItem {
  DWORD id;
  DWORD tick;  // GetTickCount when the item was made
  UINT tokenChars;
  UINT valueCount;
  UINT valuesOffset;
  UINT bytes;  // the block's size

  std::u16string_view Token() const { return {reinterpret_cast<const char16_t*>(this + 1), tokenChars}; }
  VARIANT* Values() { return reinterpret_cast<VARIANT*>(reinterpret_cast<BYTE*>(this) + valuesOffset); }
  const VARIANT* Values() const {
    return reinterpret_cast<const VARIANT*>(reinterpret_cast<const BYTE*>(this) + valuesOffset);
  }
};

class TokenList {
 public:
  explicit TokenList(bool exact) : exact_(exact) {}
  ~TokenList();
  TokenList(const TokenList&) = delete;
  TokenList& operator=(const TokenList&) = delete;

  bool Exact() const { return exact_; }
  // A new item of the token with valueCount VT_EMPTY values, for Put or ReplaceAt.
  TokenItem* NewItem(std::u16string_view token, UINT valueCount);
  LONG Count() const { return count_.load(std::memory_order_relaxed); }
  // Counts the items stored as new ones; back to 0 when the list is cleared.
  DWORD Sequence() const { return sequence_.load(std::memory_order_relaxed); }

  // The position of the token's item, or -1.
  LONG Find(std::u16string_view token) const;
  // The item at a position, or null.
  TokenItem* At(LONG position) const;
  // Places the item by its token and answers its position. An item with an equal token gives the
  // new one its place and its id, and is freed; otherwise the sequence counts the new item.
  LONG Put(TokenItem* item);
  // Puts the item in place of the one at the position (same token), which is freed.
  void ReplaceAt(LONG position, TokenItem* item);
  bool RemoveAt(LONG position);
  void Clear();

 private:
  // An item with its first key bytes as two numbers that order as the bytes do.
  struct Entry {
    uint64_t high;
    uint64_t low;
    TokenItem* item;
  };
  struct Place {
    size_t block;
    size_t offset;
    bool found;
  };
  Entry EntryOf(TokenItem* item) const;
  void FreeItem(TokenItem* item);
  void* Take(size_t bytes);
  void Touch(size_t block) { lasts_[block] = blocks_[block].back(); }
  Place Locate(std::u16string_view token) const;
  size_t BlockOf(LONG position) const;
  void Insert(const Place& place, TokenItem* item);

  const bool exact_;
  std::vector<std::vector<Entry>> blocks_;  // none empty
  std::vector<LONG> starts_;                // each block's first position
  std::vector<Entry> lasts_;                // each block's last entry
  // The pool: pieces, the rest of the newest, and freed blocks by size (in steps of 16 bytes).
  std::vector<void*> pieces_;
  BYTE* room_ = nullptr;
  size_t roomLeft_ = 0;
  std::vector<void*> freed_[96];
  std::atomic<LONG> count_{0};
  std::atomic<DWORD> sequence_{0};
};
