// Two processes of the user: registered message numbers agree, top-level windows are found by
// class and title, and broadcasts and notifications reach the other process's window procedure.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

UINT g_broadcast = 0;
UINT g_notify = 0;
UINT g_echo = 0;
int g_echoes = 0;
HWND g_parentWindow = nullptr;
// The parent's process id, carried by every message of one run: another run of this test by the
// same user, at the same time, broadcasts to these windows too, and its echoes are not counted.
LPARAM g_token = 0;

// In the child: every message of ours is echoed to the parent's window with its number.
LRESULT CALLBACK PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_broadcast || message == g_notify) {
    PostMessageA(g_parentWindow, g_echo, message, lParam);
    if (message == g_notify && lParam == g_token) PostQuitMessage(0);
    return 0;
  }
  if (message == g_echo) {
    if (lParam == g_token) ++g_echoes;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterNames() {
  g_broadcast = RegisterWindowMessageA("WindowProcessTest Broadcast");
  g_notify = RegisterWindowMessageA("WindowProcessTest Notify");
  g_echo = RegisterWindowMessageA("WindowProcessTest Echo");
  WNDCLASSA wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = "WindowProcessPeer";
  RegisterClassA(&wc);
}

// Pumps until `done` or the time runs out.
template <typename F>
bool PumpUntil(F done, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (!done()) {
    if (GetTickCount() - start > milliseconds) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  return true;
}

TEST(WindowProcess, ChildPeer) {
  const char* parentTitle = std::getenv("ZELCC_WINDOW_PEER_OF");
  if (!parentTitle) GTEST_SKIP() << "runs as the peer process of WindowProcess.TwoProcessesShareMessages";
  RegisterNames();
  g_token = static_cast<LPARAM>(getppid());
  g_parentWindow = FindWindowA("WindowProcessPeer", parentTitle);
  ASSERT_NE(g_parentWindow, nullptr);
  const std::string title = "peer of " + std::string(parentTitle);
  HWND mine = CreateWindowExA(0, "WindowProcessPeer", title.c_str(), 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  // Tell the parent our numbers: they must equal its own.
  PostMessageA(g_parentWindow, g_echo, g_echo, g_token);
  MSG msg;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 10000) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) == WAIT_TIMEOUT) continue;
    bool quit = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quit = true;
      DispatchMessageA(&msg);
    }
    if (quit) break;
  }
  DestroyWindow(mine);
}

TEST(WindowProcess, TwoProcessesShareMessages) {
  if (std::getenv("ZELCC_WINDOW_PEER_OF")) GTEST_SKIP();
  RegisterNames();
  ASSERT_GE(g_broadcast, 0xC000u);
  ASSERT_NE(g_broadcast, g_notify);
  EXPECT_EQ(RegisterWindowMessageA("windowprocesstest broadcast"), g_broadcast);
  const std::string title = "window process test " + std::to_string(GetCurrentProcessId());
  g_parentWindow =
      CreateWindowExA(0, "WindowProcessPeer", title.c_str(), 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(g_parentWindow, nullptr);
  g_echoes = 0;
  g_token = static_cast<LPARAM>(GetCurrentProcessId());

  std::string peerEnv = "ZELCC_WINDOW_PEER_OF=" + title;
  std::string self = "/proc/self/exe";
  char filter[] = "--gtest_filter=WindowProcess.ChildPeer";
  char* argv[] = {self.data(), filter, nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(peerEnv.data());
  env.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

  // The child reports in with the numbers it registered.
  ASSERT_TRUE(PumpUntil([] { return g_echoes >= 1; }, 10000));
  const std::string peerTitle = "peer of " + title;
  HWND peer = FindWindowExA(nullptr, nullptr, "WindowProcessPeer", peerTitle.c_str());
  ASSERT_NE(peer, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(peer, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child));
  char text[128];
  EXPECT_GT(GetWindowTextA(peer, text, sizeof text), 0);
  EXPECT_EQ(peerTitle, text);

  // A broadcast reaches it (and this process's own window, which counts it as well).
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, g_broadcast, 0, g_token));
  ASSERT_TRUE(PumpUntil([] { return g_echoes >= 2; }, 10000));
  ASSERT_TRUE(SendNotifyMessageA(peer, g_notify, 0, g_token));
  ASSERT_TRUE(PumpUntil([] { return g_echoes >= 3; }, 10000));

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  DestroyWindow(g_parentWindow);
}

}  // namespace
