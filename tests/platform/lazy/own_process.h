// Cases that look at what a process has loaded since it started run in a process of their own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lazytest {

// Starts this program again with only the current case, so that the case sees the libraries as a
// process starts with them whatever cases ran here before it. True in that new process, where the
// case goes on; false in the first one, once the new process's result is taken (its output is the
// new process's own, printed in between).
inline bool InAProcessOfItsOwn() {
  constexpr const char* kMark = "ZELCC_CASE_IN_OWN_PROCESS";
  if (std::getenv(kMark)) return true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    setenv(kMark, "1", 1);
    execl("/proc/self/exe", "own-process", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  EXPECT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in its own process";
  return false;
}

}  // namespace lazytest
