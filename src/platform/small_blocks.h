// Small blocks with a per-thread cache of freed ones, for the process heap and texts (heap.cpp).
// A block comes from the C library and may also go back with free() (it is then not reused);
// SmallBlockFree must be given the size that SmallBlockAlloc was asked for. Freed blocks are kept
// by the thread that frees them, a few of each size class, and handed out again last in, first
// out, as the C library's own cache does; a thread gives back what it kept when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Under the address sanitizer blocks go straight back, so that a use after free is still found.
#include <platform/sanitizers.h>
#if defined(ZELCC_ASAN) || defined(ZELCC_MSAN)
#define ZELCC_SMALL_BLOCK_CACHE 0
#else
#define ZELCC_SMALL_BLOCK_CACHE 1
#endif

namespace platform {
namespace small_blocks {

constexpr size_t kClasses = 16;  // up to 264 bytes
constexpr uint32_t kKept = 8;    // blocks kept per class and thread

// A class's blocks hold 24 + 16 * class bytes, which is what the C library gives for any request
// of that class, so a block has the same size whether it was kept here or not.
constexpr size_t ClassOf(size_t bytes) {
  return bytes <= 24 ? 0 : (bytes - 9) >> 4;
}
constexpr size_t ClassBytes(size_t sizeClass) {
  return 24 + 16 * sizeClass;
}
static_assert(ClassOf(24) == 0 && ClassOf(25) == 1 && ClassOf(40) == 1 && ClassOf(41) == 2);

struct FreeBlock {
  FreeBlock* next;
};

enum : uint8_t { kUnused, kLive, kEnded };

// The freed blocks of each class, on a list threaded through the blocks themselves.
struct Cache {
  FreeBlock* head[kClasses];
  uint32_t count[kClasses];
  uint8_t state;
};

extern constinit thread_local Cache t_cache __attribute__((tls_model("initial-exec")));

// A block the thread's cache does not take at once: the thread's first, or a class not kept or full.
void FreeOther(void* block, size_t sizeClass);

}  // namespace small_blocks

inline void* SmallBlockAlloc(size_t bytes) {
#if ZELCC_SMALL_BLOCK_CACHE
  using namespace small_blocks;
  const size_t sizeClass = ClassOf(bytes);
  if (sizeClass >= kClasses) return std::malloc(bytes);
  Cache& cache = t_cache;
  if (FreeBlock* block = cache.head[sizeClass]) {
    cache.head[sizeClass] = block->next;
    --cache.count[sizeClass];
    return block;
  }
  return std::malloc(ClassBytes(sizeClass));
#else
  return std::malloc(bytes);
#endif
}

inline void SmallBlockFree(void* block, size_t bytes) {
#if ZELCC_SMALL_BLOCK_CACHE
  using namespace small_blocks;
  const size_t sizeClass = ClassOf(bytes);
  Cache& cache = t_cache;
  if (cache.state == kLive && sizeClass < kClasses && cache.count[sizeClass] < kKept && block) {
    auto* kept = static_cast<FreeBlock*>(block);
    kept->next = cache.head[sizeClass];
    cache.head[sizeClass] = kept;
    ++cache.count[sizeClass];
    return;
  }
  FreeOther(block, sizeClass);
#else
  (void)bytes;
  std::free(block);
#endif
}

// The bytes SmallBlockAlloc takes from the C library for a block of `bytes`: a block the C library
// resizes must be resized to this for SmallBlockFree to take it.
inline size_t SmallBlockBytes(size_t bytes) {
#if ZELCC_SMALL_BLOCK_CACHE
  const size_t sizeClass = small_blocks::ClassOf(bytes);
  return sizeClass < small_blocks::kClasses ? small_blocks::ClassBytes(sizeClass) : bytes;
#else
  return bytes;
#endif
}

}  // namespace platform
