// Counts every heap allocation of a benchmark or test program by interposing the C allocator, so
// that a program can report the allocations of its hot path (AllocationCount before and after) and
// the most heap it held at once (ResetHeapPeak, then HeapPeakBytes). Include it in one source file
// of the program. In the sanitizer builds, whose run time owns the allocator, nothing is interposed
// and kCountsAllocations is false.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>

#include <platform/sanitizers.h>
#if defined(ZELCC_SANITIZED)
#define ZELCC_BENCH_COUNTS_ALLOCATIONS 0
#else
#define ZELCC_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace bench {

constexpr bool kCountsAllocations = ZELCC_BENCH_COUNTS_ALLOCATIONS != 0;

inline std::atomic<long>& AllocationCounter() {
  static std::atomic<long> count{0};
  return count;
}

inline long AllocationCount() {
  return AllocationCounter().load();
}

// Heap bytes held now, and the most held since the last reset (usable sizes of the blocks).
inline std::atomic<long long>& HeapLive() {
  static std::atomic<long long> bytes{0};
  return bytes;
}

inline std::atomic<long long>& HeapPeak() {
  static std::atomic<long long> bytes{0};
  return bytes;
}

inline void HeapChanged(long long delta) {
  const long long now = HeapLive().fetch_add(delta, std::memory_order_relaxed) + delta;
  long long peak = HeapPeak().load(std::memory_order_relaxed);
  while (now > peak && !HeapPeak().compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// The peak starts again from what is held now; HeapPeakBytes is the growth above that.
inline long long ResetHeapPeak() {
  const long long now = HeapLive().load();
  HeapPeak().store(now);
  return now;
}

inline long long HeapPeakBytes(long long since) {
  return HeapPeak().load() - since;
}

}  // namespace bench

#if ZELCC_BENCH_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
  bench::AllocationCounter().fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_malloc(n);
  if (p) bench::HeapChanged(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* calloc(size_t n, size_t size) {
  bench::AllocationCounter().fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_calloc(n, size);
  if (p) bench::HeapChanged(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* realloc(void* old, size_t n) {
  bench::AllocationCounter().fetch_add(1, std::memory_order_relaxed);
  const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p) {
    bench::HeapChanged(static_cast<long long>(malloc_usable_size(p)) - before);
  } else if (!n) {
    bench::HeapChanged(-before);  // realloc to nothing frees the block
  }
  return p;
}
void* memalign(size_t alignment, size_t n) {
  bench::AllocationCounter().fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_memalign(alignment, n);
  if (p) bench::HeapChanged(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* aligned_alloc(size_t alignment, size_t n) {
  return memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) {
  if (p) bench::HeapChanged(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}
}
#endif
