#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/kernel_object.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

const char* kSweepChild = "ZELCC_TEST_SWEEP_CHILD";

bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A child run whose runtime folder holds what an ended process left (the paths in its environment,
// separated by ':'): it registers a message, which only reads the folder's shared files, then claims
// a name, and tells after each step whether the leftovers are still there ("kept" or "gone").
const bool kIsSweepChild = [] {
  const char* paths = std::getenv(kSweepChild);
  if (!paths) return false;
  auto state = [text = std::string(paths)] {
    for (size_t at = 0; at <= text.size();) {
      const size_t end = std::min(text.find(':', at), text.size());
      if (!FileExists(text.substr(at, end - at))) return "gone";
      at = end + 1;
    }
    return "kept";
  };
  if (RegisterWindowMessageA("ZELCC.TEST.SWEEP") == 0) _exit(2);
  std::printf("%s ", state());
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZELCC.TEST.SWEEP");
  if (!mutex) _exit(3);
  std::printf("%s\n", state());
  std::fflush(stdout);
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

// The runtime folder is swept of what ended processes left only when a process first puts something
// there: a process that only reads its shared files (every program registers its messages at start)
// leaves the folder as it found it and does not queue on the names' guard for a sweep.
TEST(RuntimeFolder, WhatEndedProcessesLeftGoesWithTheFirstNameAProcessClaims) {
  char pattern[] = "/tmp/zelcc-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string runtime = pattern;
  const std::string folder = runtime + "/zelcc";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The window list of a process that is gone, a name nobody holds with its owner file, and the data
  // of a named mapping nobody holds; beside them the data of a mapping this process still holds.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::vector<std::string> left = {folder + "/wm-" + std::to_string(ended) + ".win",
                                         folder + "/ZELCC.TEST.LEFT.obj", folder + "/ZELCC.TEST.LEFT.own",
                                         folder + "/ZELCC.TEST.LEFT.map"};
  std::string paths;
  for (const std::string& path : left) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fclose(file);
    paths += (paths.empty() ? "" : ":") + path;
  }
  const std::string held = folder + "/ZELCC.TEST.HELD.map";
  const int heldFd = open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(heldFd, 0);
  ASSERT_EQ(flock(heldFd, LOCK_SH), 0);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> variables = {std::string(kSweepChild) + "=" + paths, "XDG_RUNTIME_DIR=" + runtime};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.push_back(*e);
  for (std::string& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said;
  char buffer[64];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(said, "kept gone\n") << "after registering a message, then after claiming a name";
  for (const std::string& path : left) EXPECT_FALSE(FileExists(path)) << path;
  EXPECT_TRUE(FileExists(held)) << "a mapping still held stays";
  close(heldFd);
  unlink(held.c_str());
  EXPECT_TRUE(FileExists(folder + "/wm-messages"));
  for (const char* name : {"wm-messages", "names.lock", "ZELCC.TEST.SWEEP.obj", "ZELCC.TEST.SWEEP.own"})
    unlink((folder + "/" + name).c_str());
  EXPECT_EQ(rmdir(folder.c_str()), 0) << "the child left nothing else";
  rmdir(runtime.c_str());
}

}  // namespace
