// Aligned allocation of the codec's blocks: 32-byte aligned, the raw address kept in the
// pointer-sized slot just below the user address.
#pragma once

#include <cstddef>
#include <cstdint>

// The heap routines behind the allocator; only allocate and release are called.
struct PrimAllocHooks {
  void* (*allocate)(size_t bytes);
  void* (*allocate_zeroed)(size_t count, size_t size);
  void* (*reallocate)(void* block, size_t bytes);
  void (*release)(void* block);
};
extern PrimAllocHooks PrimAllocatorHooks;

// Bytes the allocator asks of the heap beyond the caller's size.
constexpr size_t kPrimAllocOverhead = 32 + sizeof(void*);

// Null for a size of zero or less (the heap is not asked) or when the heap is exhausted.
void* PrimAlignedAlloc(int32_t size);
// Ignores null.
void PrimAlignedFree(void* block);
