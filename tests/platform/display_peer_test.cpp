// Windows on a real screen, end to end under Xvfb: what windows draw is what the screen shows
// (xwd), the screen's mouse and keyboard (xdotool, XTest) reach window procedures, the desktop's
// moves, sizes, states and closes arrive as the platform's messages, regions cut windows, and
// clipboard text goes both ways (xclip). The Xvfb server is started here on a free display; the
// tests skip, saying so, when Xvfb or one of the tools is missing.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/surface.h>
#include <platform/threads.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool Have(const char* program) {
  int status = 0;
  Shell(std::string("command -v ") + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

// One Xvfb for the whole suite: the screen is chosen once per process, at the first window.
struct Xvfb : ::testing::Environment {
  pid_t pid = 0;
  std::string missing;
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert", "xclip"})
      if (!Have(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    if (!Have("Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The server ends with this process: the screen's thread keeps its connection to the last.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
      missing = "a working Xvfb";
      return;
    }
    number.pop_back();
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("ZELCC_DISPLAY", "screen", 1);
  }
};

Xvfb* g_xvfb = nullptr;

struct Heard {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// What the test windows heard, and how they answer.
struct Script {
  std::vector<Heard> heard;
  LRESULT hitTest = 0;        // answered to WM_NCHITTEST when not 0
  bool refuseSysCommand = false;
};
Script* g_script = nullptr;

// The test picture: red left half, blue right half, a green square at (10, 10)-(30, 30).
uint32_t Expected(int x, int y, int width) {
  if (x >= 10 && x < 30 && y >= 10 && y < 30) return 0x00FF00;
  return x < width / 2 ? 0xFF0000 : 0x0000FF;
}

LRESULT CALLBACK TestProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (g_script) g_script->heard.push_back({m, wp, lp});
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT client;
      GetClientRect(w, &client);
      RECT left{0, 0, client.right / 2, client.bottom}, right{client.right / 2, 0, client.right, client.bottom};
      RECT square{10, 10, 30, 30};
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255)),
             green = CreateSolidBrush(RGB(0, 255, 0));
      FillRect(dc, &left, red);
      FillRect(dc, &right, blue);
      FillRect(dc, &square, green);
      DeleteObject(red);
      DeleteObject(blue);
      DeleteObject(green);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_NCHITTEST:
      if (g_script && g_script->hitTest) return g_script->hitTest;
      break;
    case WM_SYSCOMMAND:
      if (g_script && g_script->refuseSysCommand) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcA(w, m, wp, lp);
}

struct Screen : ::testing::Test {
  Script script;
  std::vector<HWND> windows;

  void SetUp() override {
    if (g_xvfb->pid <= 0 || !g_xvfb->missing.empty())
      GTEST_SKIP() << "needs Xvfb, xdotool, xwd, convert and xclip; missing: " << g_xvfb->missing;
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    ASSERT_TRUE(platform::wm::DisplayOnScreen());
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "ScreenTestWindow";
    RegisterClassA(&wc);
    g_script = &script;
  }
  void TearDown() override {
    for (HWND w : windows)
      if (IsWindow(w)) DestroyWindow(w);
    Pump(50);
    g_script = nullptr;
  }

  HWND Make(const char* title, int x, int y, int w, int h, DWORD style = WS_POPUP, DWORD ex = 0) {
    HWND window = CreateWindowExA(ex, "ScreenTestWindow", title, style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    windows.push_back(window);
    return window;
  }

  // Takes this thread's messages for `ms` milliseconds, or until `done` says so.
  bool Pump(int ms, const std::function<bool()>& done = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (done && done()) return true;
      Sleep(5);
    } while (std::chrono::steady_clock::now() < end);
    return done ? done() : true;
  }

  // The X window of a title, once mapped.
  std::string XWindow(const char* title) {
    std::string id = Shell(std::string("timeout 10 xdotool search --sync --onlyvisible --name '^") + title + "$' 2>/dev/null");
    while (!id.empty() && (id.back() == '\n')) id.pop_back();
    return id.substr(0, id.find('\n'));
  }

  // RGB pixels of a screen area, as xwd sees the screen.
  std::vector<uint32_t> Screenshot(int x, int y, int w, int h) {
    const std::string raw = Shell("xwd -root -silent | convert xwd:- -crop " + std::to_string(w) + "x" +
                                  std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                                  " +repage -depth 8 rgb:- 2>/dev/null");
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 2 < raw.size(); i += 3)
      out.push_back((static_cast<BYTE>(raw[i]) << 16) | (static_cast<BYTE>(raw[i + 1]) << 8) | static_cast<BYTE>(raw[i + 2]));
    return out;
  }

  bool HeardMessage(UINT message) {
    for (const Heard& h : script.heard)
      if (h.message == message) return true;
    return false;
  }
};

TEST_F(Screen, AWindowShowsItsSurfaceAtItsPlace) {
  HWND w = Make("pixels", 100, 120, 160, 90);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  Pump(100);
  ASSERT_FALSE(XWindow("pixels").empty());
  Pump(200);
  const std::vector<uint32_t> shot = Screenshot(100, 120, 160, 90);
  ASSERT_EQ(shot.size(), 160u * 90u);
  int wrong = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) wrong += shot[y * 160 + x] != Expected(x, y, 160);
  EXPECT_EQ(wrong, 0);
  // The screen's picture is the surface's.
  platform::wm::SurfacePixels px = platform::wm::SurfaceOf(w);
  ASSERT_EQ(px.width, 160);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(px.pixels)[20 * 160 + 20] & 0xFFFFFF, shot[20 * 160 + 20]);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_xvfb = new Xvfb;
  ::testing::AddGlobalTestEnvironment(g_xvfb);
  return RUN_ALL_TESTS();
}
