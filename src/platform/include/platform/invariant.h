// ZELCC_ASSERT(condition): an invariant the code relies on, stated where it must hold.
//
// The default, debug and sanitizer builds check it: a broken invariant writes
// "zelcc: invariant broken: <condition> (<file>:<line>)" to standard error and aborts, so the
// fault shows where it happens rather than as damage later. A Release build compiles the check
// out; the condition is then not evaluated, so it must have no effects of its own.
//
//   ZELCC_ASSERT(list->count >= 0);
#pragma once

#include <cstdio>
#include <cstdlib>

namespace platform {

[[noreturn]] inline void InvariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "zelcc: invariant broken: %s (%s:%d)\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform

#if defined(ZELCC_NO_ASSERTS)
#define ZELCC_ASSERT(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#else
#define ZELCC_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::platform::InvariantBroken(#condition, __FILE__, __LINE__))
#endif
