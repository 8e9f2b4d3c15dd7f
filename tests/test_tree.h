// Where a test program finds, while it runs, the files of the checkout it was built from and the
// programs built beside it. No such path is compiled in: a compile command that held a clone's own
// folder would miss the compiler cache in every other clone. The build folder is the nearest folder
// above the running program (/proc/self/exe) that holds CMakeCache.txt, and the checkout is the one
// that cache names (CMAKE_HOME_DIRECTORY): a program started by ctest, by hand from its build folder
// or by another test program finds the same files. The build gives a built program's path relative
// to the build folder (say, -DTINY_PROGRAM="$<PATH:RELATIVE_PATH,...>"), the same in every clone.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "../src/platform/include/platform/sanitizers.h"

// Code that runs while a sanitizer starts, before it can check anything: left uninstrumented
// (clang's thread sanitizer marks even the entry of a function that only leaves out its checks).
#if defined(ZELCC_TSAN) && defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define TEST_TREE_UNCHECKED __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef TEST_TREE_UNCHECKED
#define TEST_TREE_UNCHECKED __attribute__((no_sanitize_address, no_sanitize_thread))
#endif

namespace test_tree {

// Writes the build folder into `build` and the checkout into `source` (`size` bytes each, ended by
// a NUL); false when either cannot be found. System calls alone, no allocation and no library call a
// sanitizer intercepts: the sanitizers ask for their options (the suppression files) before the
// program's own start.
TEST_TREE_UNCHECKED inline bool Find(char* build, char* source, size_t size) {
  constexpr char kCache[] = "/CMakeCache.txt";
  constexpr char kKey[] = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  constexpr size_t kKeyLength = sizeof kKey - 1;
  if (size < sizeof kCache + 2) return false;
  const long got = syscall(SYS_readlink, "/proc/self/exe", build, size - sizeof kCache);
  if (got <= 0) return false;
  size_t end = static_cast<size_t>(got);
  build[end] = '\0';
  int fd = -1;
  while (fd < 0) {
    while (end > 0 && build[end - 1] != '/') --end;  // up one folder
    if (end > 1) --end;
    if (end <= 1) return false;
    for (size_t i = 0; i < sizeof kCache; ++i) build[end + i] = kCache[i];
    fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, build, O_RDONLY | O_CLOEXEC));
    build[end] = '\0';
  }
  // The cache's lines, read a block at a time; a line longer than `source` is passed over.
  char block[4096];
  size_t line = 0;
  bool tooLong = false, found = false;
  for (long n; !found && (n = syscall(SYS_read, fd, block, sizeof block)) > 0;) {
    for (long i = 0; i < n && !found; ++i) {
      if (block[i] != '\n') {
        if (line + 1 < size) source[line++] = block[i];
        else tooLong = true;
        continue;
      }
      bool match = !tooLong && line > kKeyLength;
      for (size_t k = 0; match && k < kKeyLength; ++k) match = source[k] == kKey[k];
      if (match) {
        for (size_t k = kKeyLength; k < line; ++k) source[k - kKeyLength] = source[k];
        source[line - kKeyLength] = '\0';
        found = true;
      }
      line = 0;
      tooLong = false;
    }
  }
  syscall(SYS_close, fd);
  return found;
}

struct Folders {
  std::string build, source;
};

inline const Folders& Dirs() {
  static const Folders folders = [] {
    Folders f;
    char build[4096], source[4096];
    if (Find(build, source, sizeof build)) {
      f.build = build;
      f.source = source;
    } else {
      std::fprintf(stderr, "test_tree: no build folder (CMakeCache.txt) above this program\n");
    }
    return f;
  }();
  return folders;
}

// A file or folder of the checkout, by its path there ("tests/sip/fixtures").
inline std::string Source(const std::string& relative) { return Dirs().source + "/" + relative; }
// A file of the build folder, by its path there (a built program the build names).
inline std::string Built(const std::string& relative) { return Dirs().build + "/" + relative; }

}  // namespace test_tree
