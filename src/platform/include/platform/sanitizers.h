// Which sanitizers a build runs under, for code and tests that must act otherwise under them.
// gcc names the address and thread sanitizers with macros of its own, clang answers only through
// __has_feature; every guard reads the names below instead of either, so that it holds in both:
//   ZELCC_ASAN        the address sanitizer (with its leak checker)
//   ZELCC_TSAN        the thread sanitizer
//   ZELCC_MSAN        the memory sanitizer (clang only)
//   ZELCC_LEAK_CHECKED the leak checker, with the address sanitizer or on its own
//   ZELCC_SANITIZED   any of the address, thread or memory sanitizers: a build several times slower
//                     whose allocations the sanitizer makes for itself
// Each is defined as 1 where it applies and left undefined otherwise. Neither compiler names the
// undefined-behaviour sanitizer, which changes no allocation or timing a guard looks at.
// Sanitizers.OneDetection fails a file outside this one that asks the compilers itself.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZELCC_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZELCC_TSAN 1
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(ZELCC_ASAN)
#define ZELCC_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(ZELCC_TSAN)
#define ZELCC_TSAN 1
#endif
#if __has_feature(memory_sanitizer)
#define ZELCC_MSAN 1
#endif
#if __has_feature(leak_sanitizer)
#define ZELCC_LEAK_CHECKED 1
#endif
#endif

#if defined(ZELCC_ASAN) && !defined(ZELCC_LEAK_CHECKED)
#define ZELCC_LEAK_CHECKED 1
#endif

#if defined(ZELCC_ASAN) || defined(ZELCC_TSAN) || defined(ZELCC_MSAN)
#define ZELCC_SANITIZED 1
#endif
