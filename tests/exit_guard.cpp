// Linked into every test program: a test that ends the process while it runs (exit() from the code
// under test or from a fixture's TearDown, or the platform's ExitProcess, which quick-exits) would
// otherwise leave ctest a zero exit code and a "Passed" for whatever the test body found. Such an
// exit now fails the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<const testing::TestInfo*> g_running{nullptr};
pid_t g_pid = 0;

// A death test's child ends the process by design. Read with plain read(2): every test process
// runs this before main, and a file stream costs it more than the rest of this file together.
bool IsDeathTestChild() {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string cmdline;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    cmdline.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return cmdline.find("--gtest_internal_run_death_test") != std::string::npos;
}

void CheckExit() {
  if (getpid() != g_pid) return;  // a forked child of a test
  const testing::TestInfo* test = g_running.load();
  if (!test) return;
  std::fprintf(stderr, "\nThe process was ended while %s.%s ran; the test fails.\n", test->test_suite_name(),
               test->name());
  std::fflush(stderr);
  std::_Exit(1);
}

class ExitGuard : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override { g_running = &info; }
  void OnTestEnd(const testing::TestInfo&) override { g_running = nullptr; }
};

const bool g_installed = [] {
  if (IsDeathTestChild()) return false;
  g_pid = getpid();
  std::atexit(CheckExit);
  std::at_quick_exit(CheckExit);
  testing::UnitTest::GetInstance()->listeners().Append(new ExitGuard);
  return true;
}();

}  // namespace
