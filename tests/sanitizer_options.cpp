// Linked into every test program: in a build with the leak checker, the program reads the
// suppressions kept in lsan.supp beside this file, and hands them on through LSAN_OPTIONS to the
// programs its tests start (zelcc, its second instances, the peers of our own), which read the same
// file. Options the caller set in LSAN_OPTIONS come after ours and win. A suite that checks our own
// use of a library named there is built with ZELCC_NO_LEAK_SUPPRESSIONS and reads none. A thread
// sanitizer build does the same with tsan.supp and TSAN_OPTIONS, and lets a child made by fork of
// a threaded test program start threads (which the sanitizer otherwise ends). The file is found in
// the checkout the program was built from (test_tree.h), while the sanitizer starts.
#include <cstddef>
#include <cstdlib>
#include <string>

#include <platform/sanitizers.h>

#include "test_tree.h"

namespace {

// Writes `first` (options of the build's own, or nothing) and suppressions="<checkout>/tests/<file>"
// into `option` (`first` alone when the checkout is not found) and returns it. Loops of its own: a
// sanitizer asks before its library calls work.
[[maybe_unused]] TEST_TREE_UNCHECKED const char* SuppressionsOption(char* option, size_t size, const char* first,
                                                                    const char* file) {
  if (option[0]) return option;
  char build[4096], source[4096];
  const bool found = test_tree::Find(build, source, sizeof build);
  const char* parts[] = {first, found && *first ? ":" : "", found ? "suppressions=\"" : "", found ? source : "",
                         found ? "/tests/" : "", found ? file : "", found ? "\"" : ""};
  size_t at = 0;
  for (const char* part : parts) {
    for (; *part && at + 1 < size; ++part) option[at++] = *part;
  }
  option[at] = '\0';
  return option;
}

}  // namespace

#if defined(ZELCC_LEAK_CHECKED) && !defined(ZELCC_NO_LEAK_SUPPRESSIONS)

namespace {
char g_leakOption[4200];
}  // namespace

extern "C" TEST_TREE_UNCHECKED const char* __lsan_default_options() {
  return SuppressionsOption(g_leakOption, sizeof g_leakOption, "", "lsan.supp");
}

namespace {

// Before main, while the program has no other thread that could read the environment.
const bool g_handedOn = [] {
  std::string options = __lsan_default_options();
  const char* set = std::getenv("LSAN_OPTIONS");
  if (set && std::string(set).find(options) != std::string::npos) return true;  // a test program's child
  if (set && *set) options += std::string(":") + set;
  return setenv("LSAN_OPTIONS", options.c_str(), 1) == 0;
}();

}  // namespace

#endif

#if defined(ZELCC_TSAN)

namespace {
char g_threadOption[4200];
}  // namespace

extern "C" TEST_TREE_UNCHECKED const char* __tsan_default_options() {
  // A child made by fork of a process with threads may start threads of its own (the URL cache's
  // cases that check what two processes do to one cache fork such children).
  return SuppressionsOption(g_threadOption, sizeof g_threadOption, "die_after_fork=0", "tsan.supp");
}

namespace {

// Before main, while the program has no other thread that could read the environment.
const bool g_threadOptionsHandedOn = [] {
  std::string options = __tsan_default_options();
  const char* set = std::getenv("TSAN_OPTIONS");
  if (set && std::string(set).find(options) != std::string::npos) return true;  // a test program's child
  if (set && *set) options += std::string(":") + set;
  return setenv("TSAN_OPTIONS", options.c_str(), 1) == 0;
}();

}  // namespace

#endif
