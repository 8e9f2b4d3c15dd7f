// The process functions as pages call them: this process listed with its executable, the process
// behind a window, waiting for a program to end, and ending one of ours but never one of another
// user.
#include <gtest/gtest.h>
#include <platform/process.h>
#include <platform/windowing.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/startup.h"
#include "ownpage.h"

extern char** environ;

using scripttest::Page;

namespace {

pid_t Spawn(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// True once the child has ended (reaped here) within the time, as the clock counts it.
bool EndsWithin(pid_t pid, int limitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  do {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(20000);
  } while (std::chrono::steady_clock::now() < until);
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

// Whether the process ignores the signal (its SigIgn mask in /proc).
bool Ignores(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// The process's real user id (the first field of its Uid line in /proc), or -1 once it is gone.
long RealUserOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

std::string Self() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

// A pattern that names this executable by file name, whatever its folder.
std::string SelfPattern() {
  const std::string path = Self();
  return "*\\\\" + path.substr(path.find_last_of('\\') + 1);
}

TEST(ProcessFunctions, ThisProcessIsListedWithItsExecutable) {
  Page page;
  const std::string pid = std::to_string(getpid());
  std::string quoted;
  for (char c : Self()) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(pid, page.Eval("window.external.ZELGetCurrentProcessId()"));
  const std::string listed = page.Call("ZELEnumRunningProcesses('" + SelfPattern() + "')");
  EXPECT_EQ(0u, listed.find("[0,")) << listed;
  // JSON of the text "\"<path>\", <pid>".
  EXPECT_NE(std::string::npos, listed.find("\"\\\"" + quoted + "\\\", " + pid + "\"")) << listed;
  const std::string ids = page.Call("ZELGetProcessIdByPath('" + SelfPattern() + "')");
  EXPECT_EQ(0u, ids.find("[0,")) << ids;
  EXPECT_NE(std::string::npos, ids.find("," + pid)) << ids;
  const struct {
    std::string call, expected;
  } cases[] = {
      {"ZELGetProcessIdByPath('')", "[2]"},
      {"ZELEnumRunningProcesses('*\\\\no-such-program-here')", "[2]"},
      // The exclusion comes first and decides.
      {"ZELGetProcessIdByPath('-" + SelfPattern() + "," + SelfPattern() + "').indexOf(" + pid + ")", "-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, page.Call(c.call)) << c.call;
}

TEST(ProcessFunctions, TheProcessBehindAWindow) {
  Page page;
  HWND top = CreateWindowExA(0, "STATIC", "zelcc-process-info", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                             nullptr);
  HWND child = CreateWindowExA(0, "BUTTON", "Kid", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && child);
  HWND kept = ZELApp().mainWindow;
  ZELApp().mainWindow = top;  // stands for the hidden main window
  const std::string pid = std::to_string(getpid());
  const struct {
    std::string call, expected;
  } cases[] = {
      {"ZELGetProcessInfo(null, '')", "[0," + pid + "]"},
      {"ZELGetProcessInfo('STATIC', 'zelcc-process-info')", "[0," + pid + "]"},
      {"ZELGetProcessInfo(null, 'zelcc-process-info', 'button', 'kid')", "[0," + pid + "]"},
      {"ZELGetProcessInfo(null, 'zelcc-process-info', null, 'Kid')", "[0," + pid + "]"},
      {"ZELGetProcessInfo(null, 'zelcc-process-info', 'edit')", "[2]"},
      {"ZELGetProcessInfo('static', null)", "[2]"},
      {"ZELGetProcessInfo('static')", "[2]"},
      {"ZELGetProcessInfo(null, 'zelcc-no-such-window')", "[2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, page.Call(c.call)) << c.call;
  ZELApp().mainWindow = kept;
  DestroyWindow(top);
}

TEST(ProcessFunctions, WaitingForAProgramToEnd) {
  Page page;
  // A program that runs until the test ends it: still there however slowly the page comes to it.
  const pid_t sleeper = Spawn({"sleep", "60"});
  ASSERT_GT(sleeper, 0);
  const std::string id = std::to_string(sleeper);
  // A running process with no time to wait, the message flag set: 2 at once.
  EXPECT_EQ("2", page.Eval("window.external.ZELWaitProcessToClose(" + id + ", 0, 1)"));
  // Ended while the page waits: 0 (2 would be the time-out), and not before it ended.
  constexpr auto kEndsAfter = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  std::thread ender([&] {
    std::this_thread::sleep_for(kEndsAfter);
    kill(sleeper, SIGTERM);
  });
  EXPECT_EQ("0", page.Eval("window.external.ZELWaitProcessToClose(" + id + ", 60000, 0)"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ender.join();
  EXPECT_GE(waited, kEndsAfter);
  EXPECT_TRUE(EndsWithin(sleeper, 10000));
  // Gone: nothing to open.
  EXPECT_EQ("2", page.Eval("window.external.ZELWaitProcessToClose(" + id + ", 100, 0)"));
}

TEST(ProcessFunctions, EndingAProgramOfOursButNotOfAnotherUser) {
  Page page;
  // sleep ends on SIGTERM; a shell that ignores it is killed two seconds later.
  const pid_t sleeper = Spawn({"sleep", "30"});
  const pid_t stubborn = Spawn({"sh", "-c", "trap '' TERM; while :; do sleep 0.1; done"});
  ASSERT_TRUE(sleeper > 0 && stubborn > 0);
  // The shell sets its trap (late on a loaded machine).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Ignores(stubborn, SIGTERM) && std::chrono::steady_clock::now() < until) usleep(10000);
  if (!Ignores(stubborn, SIGTERM)) {
    kill(stubborn, SIGKILL);
    kill(sleeper, SIGKILL);
    EndsWithin(stubborn, 2000);
    EndsWithin(sleeper, 2000);
    FAIL() << "the shell set no trap";
  }
  EXPECT_EQ("0", page.Eval("window.external.ZELTerminateProcess(" + std::to_string(sleeper) + ", 0)"));
  EXPECT_TRUE(EndsWithin(sleeper, 1000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("0", page.Eval("window.external.ZELTerminateProcess(" + std::to_string(stubborn) + ", 0)"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));  // answers at once
  EXPECT_FALSE(EndsWithin(stubborn, 1500));
  EXPECT_TRUE(EndsWithin(stubborn, 2500));
  EXPECT_EQ("2", page.Eval("window.external.ZELTerminateProcess(" + std::to_string(stubborn) + ", 0)"));

  // Another user's process: made here as root, so that nothing else is at stake.
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const pid_t foreign = Spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30"});
  ASSERT_GT(foreign, 0);
  // setpriv takes the other user's id before it runs sleep (late on a loaded machine).
  const auto changed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RealUserOf(foreign) != 65534 && std::chrono::steady_clock::now() < changed) usleep(10000);
  if (RealUserOf(foreign) != 65534) {
    kill(foreign, SIGKILL);
    EndsWithin(foreign, 2000);
    FAIL() << "setpriv took no other user's id";
  }
  EXPECT_EQ("2", page.Eval("window.external.ZELTerminateProcess(" + std::to_string(foreign) + ", 0)"));
  EXPECT_FALSE(EndsWithin(foreign, 300));
  kill(foreign, SIGKILL);
  EXPECT_TRUE(EndsWithin(foreign, 2000));
}

}  // namespace
