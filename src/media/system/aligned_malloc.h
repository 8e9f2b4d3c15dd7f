// Allocation aligned to a power of two; the word before the block holds the allocator's own pointer.
#pragma once

#include <cstddef>

namespace dederi {

// Null for size 0, alignment 0, an alignment that is not a power of two, or exhaustion.
void* AlignedMalloc(size_t size, size_t alignment);
// Null is ignored.
void AlignedFree(void* block);

}  // namespace dederi
