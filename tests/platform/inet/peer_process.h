// Helpers of the tests and benchmarks that start a peer program: reading the port a started
// server prints on its first line, and a fresh $ZELCC_HOME for the process.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace inet_test {

// The number on the first line the pipe delivers within thirty seconds (a loaded machine starts
// python slowly), or 0. Closes the pipe.
inline int ReadPortLine(int fd) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    const int ready = poll(&p, 1, 30000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return std::atoi(line.c_str());
}

// A fresh $ZELCC_HOME for the process's jar and cache, removed when the process ends. Call it
// before the jar or the cache is first used (a static initializer of the test file does).
inline bool UseFreshHome() {
  static std::string home;
  if (!home.empty()) return true;  // one folder for every test file of the process
  char folder[] = "/tmp/zelcc-home-XXXXXX";
  if (!mkdtemp(folder)) return false;
  home = folder;
  setenv("ZELCC_HOME", folder, 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  });
  return true;
}

}  // namespace inet_test
