#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* kChildName = "ZELCC_TEST_NAMED_CHILD";

// A child run of this test program holds the named mutex given in its environment until its
// standard input closes, then ends without releasing or closing it: the end of the process must
// free the name. It runs before the test framework starts.
const bool kIsChild = [] {
  const char* name = std::getenv(kChildName);
  if (!name) return false;
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
  if (!mutex || GetLastError() != ERROR_SUCCESS) _exit(2);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char buffer[16];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  _exit(0);
}();

struct Child {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
};

Child StartChild(const std::string& name) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string variable = std::string(kChildName) + "=" + name;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, self, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  child.toChild = in[1];
  child.fromChild = out[0];
  return child;
}

// Reads the child's output until it says "ready".
bool WaitReady(const Child& child) {
  std::string seen;
  char c;
  while (read(child.fromChild, &c, 1) == 1) {
    seen += c;
    if (seen.find("ready\n") != std::string::npos) return true;
  }
  return false;
}

int EndChild(Child& child) {
  close(child.toChild);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.fromChild);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UniqueName(const char* base) {
  return std::string(base) + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount64());
}

TEST(NamedMutex, HeldByAnotherProcessAndReleasedWhenItEnds) {
  const std::string name = UniqueName("ZELCC.EXCLUSIVESECTION.test");
  Child child = StartChild(name);
  ASSERT_TRUE(WaitReady(child));

  HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr) << "the other process's name is visible";
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(mutex, 50), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child owns it";

  EXPECT_EQ(EndChild(child), 0);
  EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0) << "the child's end released it";
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(opened);
  CloseHandle(mutex);

  HANDLE fresh = CreateMutexA(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "nobody holds the name any more";
  CloseHandle(fresh);
}

TEST(NamedEvent, SharedInsideTheProcessAndFoundByName) {
  const std::string name = UniqueName("Local\\ZELCC.ZELEVENT.test");
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the existing event's state holds";
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, std::u16string(name.begin(), name.end()).c_str());
  ASSERT_NE(opened, nullptr);
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr) << "one namespace for all kinds";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name.c_str()), nullptr) << "the name went with its last handle";
}

}  // namespace
