#include "media/system/aligned_malloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dederi {

// The word before the aligned block is pointer-sized, so the block needs alignment + sizeof(void*) - 1
// spare bytes to fit it at any alignment.
void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  constexpr size_t kWord = sizeof(void*);
  if (size > SIZE_MAX - alignment - kWord) return nullptr;
  void* raw = std::malloc(size + alignment + kWord - 1);
  if (raw == nullptr) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kWord - 1 + alignment) & ~(alignment - 1);
  // memcpy: with alignments below the word size the stored word itself may be unaligned.
  std::memcpy(reinterpret_cast<void*>(aligned - kWord), &raw, kWord);
  return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* block) {
  if (block == nullptr) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

}  // namespace dederi
