// Counts every heap allocation of a benchmark program by interposing the C allocator, so that a
// benchmark can report the allocations of its hot path (AllocationCount before and after). Include
// it in one source file of the program. In the sanitizer builds, whose run time owns the
// allocator, nothing is interposed and kCountsAllocations is false.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELCC_BENCH_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELCC_BENCH_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef ZELCC_BENCH_COUNTS_ALLOCATIONS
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

}  // namespace bench

#if ZELCC_BENCH_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
  bench::AllocationCounter().fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  bench::AllocationCounter().fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  bench::AllocationCounter().fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void free(void* p) {
  __libc_free(p);
}
}
#endif
