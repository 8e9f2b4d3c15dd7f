/*
 * Allocates and frees through one replaceable hook table, whose release must accept whatever its
 * allocate returned.
 */
#include "g729/prim_alloc.h"

#include <cstdlib>
#include <cstring>

PrimAllocHooks PrimAllocatorHooks = {&std::malloc, &std::calloc, &std::realloc, &std::free};

void* PrimAlignedAlloc(int32_t size) {
  if (size <= 0) return nullptr;
  auto* raw = static_cast<unsigned char*>(PrimAllocatorHooks.allocate(static_cast<size_t>(size) + kPrimAllocOverhead));
  if (raw == nullptr) return nullptr;
  // With 8-byte pointers the gap is 8 to 39 bytes, leaving room for the slot: raw 0x1010 gives
  // 0x1020.
  const uintptr_t user = (reinterpret_cast<uintptr_t>(raw) + kPrimAllocOverhead - 1) & ~uintptr_t{31};
  unsigned char* block = raw + (user - reinterpret_cast<uintptr_t>(raw));
  std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
  return block;
}

void PrimAlignedFree(void* block) {
  if (block == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
  PrimAllocatorHooks.release(raw);
}
