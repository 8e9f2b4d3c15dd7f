// Linked into every test program: in a build with the leak checker, the program reads the
// suppressions kept in lsan.supp beside this file, and hands them on through LSAN_OPTIONS to the
// programs its tests start (zelcc, its second instances, the peers of our own), which read the same
// file. Options the caller set in LSAN_OPTIONS come after ours and win. A suite that checks our own
// use of a library named there is built with ZELCC_NO_LEAK_SUPPRESSIONS and reads none. A thread
// sanitizer build does the same with tsan.supp and TSAN_OPTIONS.
#include <cstdlib>
#include <string>

#include <platform/sanitizers.h>

#if defined(ZELCC_LEAK_CHECKED) && defined(ZELCC_LSAN_SUPPRESSIONS) && !defined(ZELCC_NO_LEAK_SUPPRESSIONS)

#define ZELCC_SUPPRESSIONS_OPTION "suppressions=\"" ZELCC_LSAN_SUPPRESSIONS "\""

extern "C" const char* __lsan_default_options() {
  return ZELCC_SUPPRESSIONS_OPTION;
}

namespace {

// Before main, while the program has no other thread that could read the environment.
const bool g_handedOn = [] {
  std::string options = ZELCC_SUPPRESSIONS_OPTION;
  const char* set = std::getenv("LSAN_OPTIONS");
  if (set && std::string(set).find(options) != std::string::npos) return true;  // a test program's child
  if (set && *set) options += std::string(":") + set;
  return setenv("LSAN_OPTIONS", options.c_str(), 1) == 0;
}();

}  // namespace

#endif

#if defined(ZELCC_TSAN) && defined(ZELCC_TSAN_SUPPRESSIONS)

#define ZELCC_TSAN_SUPPRESSIONS_OPTION "suppressions=\"" ZELCC_TSAN_SUPPRESSIONS "\""

extern "C" const char* __tsan_default_options() {
  return ZELCC_TSAN_SUPPRESSIONS_OPTION;
}

namespace {

// Before main, while the program has no other thread that could read the environment.
const bool g_threadOptionsHandedOn = [] {
  std::string options = ZELCC_TSAN_SUPPRESSIONS_OPTION;
  const char* set = std::getenv("TSAN_OPTIONS");
  if (set && std::string(set).find(options) != std::string::npos) return true;  // a test program's child
  if (set && *set) options += std::string(":") + set;
  return setenv("TSAN_OPTIONS", options.c_str(), 1) == 0;
}();

}  // namespace

#endif
