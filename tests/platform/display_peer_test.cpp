// Windows on a real screen, end to end under Xvfb: what windows draw is what the screen shows
// (xwd), the screen's mouse and keyboard (xdotool, XTest) reach window procedures, the desktop's
// moves, sizes, states and closes arrive as the platform's messages, regions cut windows, and
// clipboard text goes both ways (xclip). The Xvfb server is started here on a free display; the
// tests skip, saying so, when Xvfb or one of the tools is missing.
#include <SDL.h>
#include <gtest/gtest.h>
#include <platform/clipboard.h>
#include <platform/display.h>
#include <platform/shell.h>
#include <platform/surface.h>
#include <platform/threads.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/xvfb.h"

// Last: Xlib's macros (None, Bool, Status...) would reach into the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// The desktop's message bus library keeps a block for the life of the process (opened under SDL).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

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
    pid = testing_screen::StartXvfb();
    if (pid == 0) missing = "a working Xvfb";
  }
};

Xvfb* g_xvfb = nullptr;

struct Heard {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  HWND window;
};

// What the test windows heard, and how they answer.
struct Script {
  std::vector<Heard> heard;
  LRESULT hitTest = 0;        // answered to WM_NCHITTEST when not 0
  bool refuseSysCommand = false;
  std::function<void(HWND)> sized;  // runs on WM_SIZE
};
Script* g_script = nullptr;

// The test picture: red left half, blue right half, a green square at (10, 10)-(30, 30).
uint32_t Expected(int x, int y, int width) {
  if (x >= 10 && x < 30 && y >= 10 && y < 30) return 0x00FF00;
  return x < width / 2 ? 0xFF0000 : 0x0000FF;
}

LRESULT CALLBACK TestProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (g_script) g_script->heard.push_back({m, wp, lp, w});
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
    case WM_SIZE:
      if (g_script && g_script->sized) g_script->sized(w);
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

  // The X window of a title, once mapped (asked again while this thread handles its messages: what
  // maps the window may still wait in them on a loaded machine).
  std::string XWindow(const char* title) {
    std::string id;
    Pump(10000, [&] {
      id = Shell(std::string("timeout 10 xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
      return !id.empty();
    });
    while (!id.empty() && (id.back() == '\n')) id.pop_back();
    return id.substr(0, id.find('\n'));
  }

  // RGB pixels of a screen area, as xwd sees the screen.
  std::vector<uint32_t> Screenshot(int x, int y, int w, int h) {
    const std::string raw = testing_screen::ReadScreenArea(x, y, w, h);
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

  // Waits (bounded) until the window heard `message`.
  bool AwaitMessage(UINT message, int ms = 3000) {
    return Pump(ms, [&] { return HeardMessage(message); });
  }

  // Waits (bounded) for a typed Z to arrive; the windows that took it.
  std::vector<HWND> TookZ() {
    EXPECT_TRUE(Pump(3000, [&] {
      const Heard* key = Last(WM_KEYDOWN);
      return key && key->wParam == 'Z';
    })) << "the key was lost";
    std::vector<HWND> keyed;
    for (const Heard& h : script.heard)
      if (h.message == WM_KEYDOWN && h.wParam == 'Z') keyed.push_back(h.window);
    return keyed;
  }

  const Heard* Last(UINT message) {
    for (auto it = script.heard.rbegin(); it != script.heard.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }

  // x, y, width and height of an X window as xdotool reads them.
  std::vector<int> Geometry(const std::string& id) {
    const std::string out = Shell("xdotool getwindowgeometry --shell " + id);
    std::vector<int> g(4, -1);
    const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (int i = 0; i < 4; ++i) {
      const size_t at = out.find(std::string("\n") + keys[i]);
      if (at != std::string::npos) g[i] = std::atoi(out.c_str() + at + 1 + std::strlen(keys[i]));
    }
    return g;
  }

  // Shows a window painting the test picture and waits until the screen has it mapped.
  std::string Shown(HWND w, const char* title) {
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    Pump(50);
    const std::string id = XWindow(title);
    Pump(100);
    return id;
  }

  // Sets the X window's state as a window manager does: WM_STATE, _NET_WM_STATE (a manager keeps
  // the maximised states while it has the window iconified) and its mapping.
  void DesktopSets(const std::string& id, bool iconic, bool maximized) {
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const ::Window x = std::stoul(id);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    long icccm[2] = {iconic ? IconicState : NormalState, 0};
    XChangeProperty(display, x, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(icccm), 2);
    std::vector<Atom> states;
    if (maximized)
      for (const char* name : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})
        states.push_back(XInternAtom(display, name, False));
    if (iconic) states.push_back(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False));
    XChangeProperty(display, x, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
    if (iconic) {
      XUnmapWindow(display, x);
    } else {
      XMapWindow(display, x);
    }
    XSync(display, False);
    XCloseDisplay(display);
  }

  // Pushes a window event of the screen as the desktop would send it.
  void PushWindowEvent(HWND w, Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = ZelccScreenWindowId(w);
    e.window.event = event;
    ASSERT_NE(e.window.windowID, 0u);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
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

TEST_F(Screen, ClicksAndTypingReachTheWindowProcedure) {
  HWND w = Make("typing", 100, 120, 160, 90);
  const std::string id = Shown(w, "typing");
  ASSERT_FALSE(id.empty());
  Shell("xdotool mousemove 150 150 click 1");
  ASSERT_TRUE(AwaitMessage(WM_LBUTTONUP));
  const Heard* down = Last(WM_LBUTTONDOWN);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->lParam, MAKELPARAM(50, 30));
  // XTest typing after the window took the focus.
  auto charsHeard = [&] {
    int chars = 0;
    for (const Heard& h : script.heard) chars += h.message == WM_CHAR;
    return chars;
  };
  Shell("xdotool windowfocus --sync " + id + " && xdotool type --delay 20 'a'");
  bool typed = Pump(3000, [&] { return charsHeard() >= 1; });
  // A character the keymap lacks is typed on a spare key bound to it, and the binding stays until
  // the window heard the character: the program looks the key up when it reads the press, which on
  // a loaded desktop comes after a binding held only for the press (xdotool's) is undone.
  if (typed) {
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int first = 0, last = 0, width = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &width);
    KeyCode spare = 0;
    for (int code = last; code >= first && spare == 0; --code) {
      bool empty = true;
      for (int i = 0; i < width; ++i) empty = empty && map[(code - first) * width + i] == NoSymbol;
      if (empty) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    ASSERT_NE(spare, 0) << "no spare key";
    KeySym eacute = XK_eacute;
    XChangeKeyboardMapping(display, spare, 1, &eacute, 1);
    XTestFakeKeyEvent(display, spare, True, CurrentTime);
    XTestFakeKeyEvent(display, spare, False, CurrentTime);
    XSync(display, False);
    typed = Pump(10000, [&] { return charsHeard() >= 2; });
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, spare, 1, &none, 1);
    XSync(display, False);
    XCloseDisplay(display);
  }
  if (!typed) {
    for (const Heard& h : script.heard)
      if (h.message >= WM_KEYFIRST && h.message <= WM_KEYLAST) std::fprintf(stderr, "heard %#x %#zx\n", h.message, static_cast<size_t>(h.wParam));
    std::fprintf(stderr, "foreground %p focus %p window %p\n", static_cast<void*>(GetForegroundWindow()), static_cast<void*>(GetFocus()), static_cast<void*>(w));
  }
  ASSERT_TRUE(typed);
  const Heard* key = nullptr;
  std::vector<WPARAM> chars;
  for (const Heard& h : script.heard) {
    if (h.message == WM_KEYDOWN && h.wParam == 'A' && !key) key = &h;
    if (h.message == WM_CHAR) chars.push_back(h.wParam);
  }
  ASSERT_NE(key, nullptr);
  EXPECT_EQ((key->lParam >> 16) & 0xFF, 0x1E);  // the A key's scan code
  EXPECT_EQ(chars, (std::vector<WPARAM>{'a', 0xE9}));
}

TEST_F(Screen, DraggingAPaintedCaptionMovesTheWindow) {
  HWND w = Make("caption", 200, 200, 160, 90);
  script.hitTest = HTCAPTION;
  const std::string id = Shown(w, "caption");
  ASSERT_FALSE(id.empty());
  Shell("xdotool mousemove 220 210 mousedown 1 mousemove 260 230 sleep 0.2 mousemove 300 250 sleep 0.2 mouseup 1");
  ASSERT_TRUE(AwaitMessage(WM_EXITSIZEMOVE));
  Pump(200);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 280);
  EXPECT_EQ(r.top, 240);
  const std::vector<int> g = Geometry(id);
  EXPECT_EQ(g[0], 280);
  EXPECT_EQ(g[1], 240);
}

// A borderless window is a shaped one, which the screen puts off its place when its size changes
// until its shape is set again: it must still end where it was placed.
TEST_F(Screen, ABorderlessWindowMovedAndSizedAtOnceLandsAtItsNewPlace) {
  HWND w = Make("reshaped", 300, 200, 160, 90);
  const std::string id = Shown(w, "reshaped");
  ASSERT_FALSE(id.empty());
  const struct {
    const char* step;
    std::function<void()> act;
    std::vector<int> geometry;
  } steps[] = {
      {"moved and sized",
       [&] { SetWindowPos(w, nullptr, 40, 50, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE); },
       {40, 50, 300, 200}},
      {"maximised", [&] { ShowWindow(w, SW_MAXIMIZE); }, {0, 0, 1280, 1024}},
      {"restored", [&] { ShowWindow(w, SW_RESTORE); }, {40, 50, 300, 200}},
  };
  for (const auto& s : steps) {
    s.act();
    std::vector<int> g;
    EXPECT_TRUE(Pump(3000, [&] { return (g = Geometry(id)) == s.geometry; }))
        << s.step << ": " << g[0] << "," << g[1] << " " << g[2] << "x" << g[3];
  }
}

// A shaped window sets its shape for its new size while it is being sized: the screen must not
// show the new size with the old shape meanwhile, or clicks at the new places go to what lies below.
TEST_F(Screen, AWindowSizedAndReshapedTakesClicksAtItsNewPlaces) {
  HWND w = Make("reshaping", 100, 100, 200, 150);
  SetWindowRgn(w, CreateRectRgn(0, 0, 200, 150), FALSE);
  const std::string id = Shown(w, "reshaping");
  ASSERT_FALSE(id.empty());
  bool early = false;
  script.sized = [&](HWND sized) {
    // Something else about the window changes first, and the screen has time to show it.
    SetWindowLongA(sized, GWL_EXSTYLE, GetWindowLongA(sized, GWL_EXSTYLE));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!early && std::chrono::steady_clock::now() < until) early = Geometry(id)[2] == 400;
    SetWindowRgn(sized, CreateRectRgn(0, 0, 400, 300), FALSE);
  };
  SetWindowPos(w, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  script.sized = nullptr;
  EXPECT_FALSE(early) << "the screen had the new size before the new shape";
  ASSERT_TRUE(Pump(3000, [&] { return Geometry(id) == std::vector<int>{100, 100, 400, 300}; }));
  Shell("xdotool mousemove 450 350 click 1");
  EXPECT_TRUE(AwaitMessage(WM_LBUTTONDOWN));
}

TEST_F(Screen, TheDesktopsMovesAndSizesArriveAsMessages) {
  HWND w = Make("placed", 300, 100, 160, 90, WS_POPUP | WS_THICKFRAME);
  const std::string id = Shown(w, "placed");
  ASSERT_FALSE(id.empty());
  Shell("xdotool windowmove --sync " + id + " 340 160");
  ASSERT_TRUE(AwaitMessage(WM_MOVE));
  RECT r;
  ASSERT_TRUE(Pump(2000, [&] {
    GetWindowRect(w, &r);
    return r.left == 340 && r.top == 160;
  }));
  // (both tell the client area's place and size, inside the frame the window paints)
  POINT client{0, 0};
  ClientToScreen(w, &client);
  EXPECT_EQ(Last(WM_MOVE)->lParam, MAKELPARAM(client.x, client.y));
  Shell("xdotool windowsize --sync " + id + " 200 120");
  ASSERT_TRUE(Pump(2000, [&] {
    GetWindowRect(w, &r);
    return r.right - r.left == 200 && r.bottom - r.top == 120;
  }));
  RECT inside;
  GetClientRect(w, &inside);
  ASSERT_NE(Last(WM_SIZE), nullptr);
  EXPECT_EQ(Last(WM_SIZE)->lParam, MAKELPARAM(inside.right, inside.bottom));
}

TEST_F(Screen, DesktopStatesAndClosesArriveAsSystemCommands) {
  HWND w = Make("states", 500, 100, 160, 90, WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU);
  const std::string id = Shown(w, "states");
  ASSERT_FALSE(id.empty());
  // Refused: the window stays as it is and the screen is put back.
  script.refuseSysCommand = true;
  DesktopSets(id, true, false);
  PushWindowEvent(w, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_TRUE(AwaitMessage(WM_SYSCOMMAND));
  Pump(200);
  EXPECT_FALSE(IsIconic(w));
  script.heard.clear();
  PushWindowEvent(w, SDL_WINDOWEVENT_CLOSE);
  ASSERT_TRUE(AwaitMessage(WM_SYSCOMMAND));
  Pump(100);
  EXPECT_TRUE(IsWindow(w));
  // Taken: the platform's sequences.
  script.refuseSysCommand = false;
  script.heard.clear();
  DesktopSets(id, true, false);
  PushWindowEvent(w, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_TRUE(Pump(2000, [&] { return IsIconic(w) != FALSE; }));
  const Heard* command = Last(WM_SYSCOMMAND);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->wParam & 0xFFF0, static_cast<WPARAM>(SC_MINIMIZE));
  const Heard* size = Last(WM_SIZE);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  ShowWindow(w, SW_RESTORE);
  Pump(100);
  script.heard.clear();
  PushWindowEvent(w, SDL_WINDOWEVENT_CLOSE);
  ASSERT_TRUE(Pump(2000, [&] { return !IsWindow(w); }));
  std::vector<UINT> order;
  for (const Heard& h : script.heard)
    if (h.message == WM_SYSCOMMAND || h.message == WM_CLOSE || h.message == WM_DESTROY) order.push_back(h.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
}

// A window manager iconifies a maximised window: what the server has is what the program has. SDL's
// news of it, read late on a busy machine, came as minimised, restored, maximised and restored
// again while the server had the window iconified throughout (pushed here as they came, the
// server's state set as the manager sets it); the program restored the window and un-maximised it
// while the screen kept it off the screen, then maximised. Shown again by the desktop, the window
// comes back maximised; un-maximised by the desktop (SDL, its flags astray, said nothing of it),
// it is no longer maximised.
TEST_F(Screen, NewsTheServerBeliesLeavesAnIconifiedMaximisedWindowAsItIs) {
  HWND w = Make("belied", 300, 200, 160, 90, WS_POPUP | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU);
  const std::string id = Shown(w, "belied");
  ASSERT_FALSE(id.empty());
  ShowWindow(w, SW_MAXIMIZE);
  Pump(200);
  ASSERT_TRUE(IsZoomed(w));
  DesktopSets(id, true, true);
  script.heard.clear();
  for (Uint8 news :
       {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED, SDL_WINDOWEVENT_MAXIMIZED, SDL_WINDOWEVENT_RESTORED})
    PushWindowEvent(w, news);
  Pump(3000, [&] { return IsIconic(w) != FALSE; });
  Pump(500);
  std::vector<WPARAM> commands;
  for (const Heard& h : script.heard)
    if (h.message == WM_SYSCOMMAND) commands.push_back(h.wParam & 0xFFF0);
  EXPECT_EQ(commands, std::vector<WPARAM>{SC_MINIMIZE}) << "the commands the window heard";
  EXPECT_TRUE(IsIconic(w)) << "the server has the window iconified";
  DesktopSets(id, false, true);
  PushWindowEvent(w, SDL_WINDOWEVENT_RESTORED);
  EXPECT_TRUE(Pump(3000, [&] { return !IsIconic(w) && IsZoomed(w); }))
      << "iconic " << IsIconic(w) << ", maximised " << IsZoomed(w);
  // Un-maximised by the desktop, of which SDL's flags then told nothing.
  Pump(300);
  DesktopSets(id, false, false);
  EXPECT_TRUE(Pump(3000, [&] { return !IsZoomed(w); })) << "the program kept the window maximised";
}

TEST_F(Screen, ARegionHoleShowsWhatLiesBelowAndTakesNoClicks) {
  const std::vector<uint32_t> before = Screenshot(640, 300, 100, 100);
  HWND w = Make("holed", 600, 260, 180, 180);
  HRGN ring = CreateRectRgn(0, 0, 180, 180);
  HRGN hole = CreateRectRgn(40, 40, 140, 140);
  CombineRgn(ring, ring, hole, RGN_DIFF);
  DeleteObject(hole);
  SetWindowRgn(w, ring, FALSE);
  ASSERT_FALSE(Shown(w, "holed").empty());
  Pump(200);
  EXPECT_EQ(Screenshot(640, 300, 100, 100), before);
  // The frame around the hole shows the window's pixels.
  EXPECT_EQ(Screenshot(605, 265, 1, 1), std::vector<uint32_t>{Expected(5, 5, 180)});
  Shell("xdotool mousemove 690 350 click 1");
  Pump(300);
  EXPECT_FALSE(HeardMessage(WM_LBUTTONDOWN));
  Shell("xdotool mousemove 610 350 click 1");
  EXPECT_TRUE(AwaitMessage(WM_LBUTTONDOWN));
}

TEST_F(Screen, AnAppBarIsADockWithItsStrut) {
  if (!Have("xprop")) GTEST_SKIP() << "needs xprop";
  HWND w = Make("dockbar", 600, 200, 100, 300);
  const std::string id = Shown(w, "dockbar");
  ASSERT_FALSE(id.empty());
  APPBARDATA d{sizeof d, w, WM_APP, ABE_RIGHT, {1180, 0, 1280, 1024}, 0};
  ASSERT_EQ(SHAppBarMessage(ABM_NEW, &d), TRUE);
  ASSERT_EQ(SHAppBarMessage(ABM_SETPOS, &d), TRUE);
  SetWindowPos(w, nullptr, d.rc.left, d.rc.top, 100, 1024, SWP_NOZORDER | SWP_NOACTIVATE);
  // (the screen's window is made again as a dock)
  std::string props;
  ASSERT_TRUE(Pump(5000, [&] {
    const std::string now = XWindow("dockbar");
    if (now.empty()) return false;
    props = Shell("xprop -id " + now + " _NET_WM_WINDOW_TYPE _NET_WM_STRUT_PARTIAL");
    return props.find("STRUT_PARTIAL(CARDINAL)") != std::string::npos;
  })) << props;
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DOCK"), std::string::npos) << props;
  // right = 100 from the screen's right edge, from y 0 to 1023
  EXPECT_NE(props.find("_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 100, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0"), std::string::npos)
      << props;
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(work.right, 1180);
  SHAppBarMessage(ABM_REMOVE, &d);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(work.right, 1280);
}

// A window that floats without activation (a popup menu) may get the keyboard focus from the
// screen (without a window manager the pointer's window has it); the window it serves stays active
// and hears no deactivation, whereas an ordinary window given the focus is activated.
TEST_F(Screen, TheFocusGivenToAFloatingPopupActivatesNothing) {
  HWND main = Make("served", 100, 120, 160, 90);
  ASSERT_FALSE(Shown(main, "served").empty());
  SetActiveWindow(main);
  HWND popup = Make("floating", 300, 120, 80, 60, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  Pump(50);
  ASSERT_FALSE(XWindow("floating").empty());
  script.heard.clear();
  PushWindowEvent(popup, SDL_WINDOWEVENT_FOCUS_GAINED);
  Pump(200);
  PushWindowEvent(popup, SDL_WINDOWEVENT_FOCUS_LOST);
  Pump(200);
  EXPECT_EQ(GetActiveWindow(), main);
  std::string heard;
  for (const Heard& h : script.heard)
    heard += " " + std::to_string(h.message) + "(" + std::to_string(static_cast<long long>(h.wParam)) + ")";
  EXPECT_FALSE(HeardMessage(WM_NCACTIVATE)) << heard;
  EXPECT_FALSE(HeardMessage(WM_ACTIVATEAPP)) << heard;

  HWND other = Make("ordinary", 300, 300, 80, 60);
  const std::string otherId = Shown(other, "ordinary");
  ASSERT_FALSE(otherId.empty());
  SetActiveWindow(main);
  // (without a window manager the screen gives the activated window the keyboard: its own focus
  // events come first)
  Pump(300);
  // The keyboard moved to an ordinary window by another client, as a desktop would, activates it.
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetInputFocus(display, std::stoul(otherId), RevertToParent, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  EXPECT_TRUE(Pump(2000, [&] { return GetActiveWindow() == other; }));
}

// Whether a client holds a passive grab of the buttons on the root window (the program's, while a
// popup shows): another's, asked through `display`, is refused then.
::Display* g_probe = nullptr;
int g_probeRefused = 0;
XErrorHandler g_handlerBefore = nullptr;
int NoteProbeRefused(::Display* display, XErrorEvent* error) {
  if (display != g_probe) return g_handlerBefore ? g_handlerBefore(display, error) : 0;
  g_probeRefused = error->error_code;
  return 0;
}
bool RootButtonsTaken(::Display* display) {
  const ::Window root = DefaultRootWindow(display);
  XSync(display, False);
  g_probe = display;
  g_probeRefused = 0;
  g_handlerBefore = XSetErrorHandler(NoteProbeRefused);
  XGrabButton(display, AnyButton, AnyModifier, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0);
  XSync(display, False);
  XSetErrorHandler(g_handlerBefore);
  if (g_probeRefused == 0) {
    XUngrabButton(display, AnyButton, AnyModifier, root);
    XSync(display, False);
  }
  return g_probeRefused == BadAccess;
}

// The window with the X keyboard focus.
::Window XFocus(::Display* display) {
  ::Window on = 0;
  int revert = 0;
  XGetInputFocus(display, &on, &revert);
  return on;
}

// Holds the screen's thread inside SDL's reading of the X events, at a client message of the
// test's own, until let go (and lets go when it goes).
struct ScreenHold {
  Atom atom;
  std::atomic<int> state{0};  // 1 held, 2 let go
  explicit ScreenHold(::Display* display) : atom(XInternAtom(display, "ZELCC_TEST_HOLD", False)) {
    SDL_AddEventWatch(At, this);
  }
  ~ScreenHold() {
    state = 2;
    SDL_DelEventWatch(At, this);
  }
  static int At(void* data, SDL_Event* e) {
    auto* hold = static_cast<ScreenHold*>(data);
    if (e->type != SDL_SYSWMEVENT || !e->syswm.msg || e->syswm.msg->subsystem != SDL_SYSWM_X11) return 1;
    const XEvent& x = e->syswm.msg->msg.x11.event;
    if (x.type != ClientMessage || x.xclient.message_type != hold->atom) return 1;
    int free = 0;
    if (hold->state.compare_exchange_strong(free, 1))
      while (hold->state.load() == 1) usleep(1000);
    return 1;
  }
};

// Without a window manager every press while a popup shows is held on the root window until the
// program lets it go on to the window under it. A change of the keyboard focus the program hears
// together with the press (a popup's end hands the focus back to the window it served, and the
// screen's library lets go of its pointer grabs at each change of the focus) must not drop it: the
// screen's thread is held from before the press until after the focus moved, so that it hears both
// at once.
TEST_F(Screen, APressHeldWhileAPopupShowsReachesItsWindowThroughAFocusChange) {
  HWND target = Make("pressed", 100, 120, 160, 90);
  const std::string targetId = Shown(target, "pressed");
  ASSERT_FALSE(targetId.empty());
  HWND popup = Make("popup", 400, 120, 80, 60, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  Pump(50);
  const std::string popupId = XWindow("popup");
  ASSERT_FALSE(popupId.empty());
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(Pump(5000, [&] { return RootButtonsTaken(display); })) << "presses are not caught while a popup shows";
  script.heard.clear();
  {
    ScreenHold hold(display);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = std::stoul(targetId);
    message.xclient.message_type = hold.atom;
    message.xclient.format = 32;
    XSendEvent(display, message.xclient.window, False, 0, &message);
    XFlush(display);
    ASSERT_TRUE(Pump(5000, [&] { return hold.state.load() == 1; })) << "the screen's thread was not held";
    Shell("xdotool mousemove 150 150 mousedown 1");
    XSetInputFocus(display, std::stoul(popupId), RevertToParent, CurrentTime);
    XSetInputFocus(display, std::stoul(targetId), RevertToParent, CurrentTime);
    XSync(display, False);
  }
  Pump(300);
  Shell("xdotool mouseup 1");
  EXPECT_TRUE(AwaitMessage(WM_LBUTTONUP));
  EXPECT_TRUE(HeardMessage(WM_LBUTTONDOWN)) << "the press was lost";
  DestroyWindow(popup);
  EXPECT_TRUE(Pump(3000, [&] { return !RootButtonsTaken(display); })) << "presses are still caught";
  XCloseDisplay(display);
}

// Runs `act` on the screen's thread the first time SDL makes its window event `event` of the screen
// window `id`: for a hide, where the screen's thread takes the window off the screen (SDL makes the
// news at once); for a move of the keyboard, once SDL has read it from the server.
struct AtScreenEvent {
  Uint32 id;
  Uint8 event;
  std::function<void()> act;
  std::atomic<bool> done{false};
  AtScreenEvent(Uint32 window, Uint8 kind, std::function<void()> then = [] {})
      : id(window), event(kind), act(std::move(then)) {
    SDL_AddEventWatch(At, this);
  }
  ~AtScreenEvent() { SDL_DelEventWatch(At, this); }
  static int At(void* data, SDL_Event* e) {
    auto* at = static_cast<AtScreenEvent*>(data);
    if (e->type == SDL_WINDOWEVENT && e->window.event == at->event && e->window.windowID == at->id &&
        !at->done.exchange(true))
      at->act();
    return 1;
  }
};

// A window that leaves the screen while the X server has the keyboard on it hands the keyboard to
// the program's foreground window in the same step, whatever the screen's news of the focus said
// last: a window manager that moved the focus from a box to its owner and back (a late answer to
// an activation) had the box end with the news of the return unread, the box went with the focus
// and a key typed at once after the key that ended it reached no window. The server is held while
// the focus moves away and the program hides two windows (the screen's thread reads the move, then
// takes both off in one round); the focus comes back the moment the first is off the screen, and a
// key is typed the moment the second is.
TEST_F(Screen, AKeyTypedAsTheWindowWithTheKeyboardGoesReachesTheNext) {
  HWND next = Make("next", 100, 120, 160, 90);
  const std::string nextId = Shown(next, "next");
  HWND before = Make("before", 100, 300, 80, 60);
  ASSERT_FALSE(Shown(before, "before").empty());
  HWND going = Make("going", 400, 120, 160, 90);
  const std::string goingId = Shown(going, "going");
  ASSERT_FALSE(nextId.empty());
  ASSERT_FALSE(goingId.empty());
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto focus = [&] { return XFocus(display); };
  SetActiveWindow(going);
  ASSERT_TRUE(Pump(3000, [&] { return focus() == std::stoul(goingId); })) << "the window did not get the keyboard";
  // (the screen's thread at rest: no window of its waits for a paint or a time)
  Pump(1500);
  const KeyCode z = XKeysymToKeycode(display, XK_z);
  int order = 0, beforeWent = 0, goingWent = 0;
  AtScreenEvent beforeGone(ZelccScreenWindowId(before), SDL_WINDOWEVENT_HIDDEN, [&] {
    beforeWent = ++order;
    XSetInputFocus(display, std::stoul(goingId), RevertToNone, CurrentTime);
    XSync(display, False);
  });
  AtScreenEvent goingGone(ZelccScreenWindowId(going), SDL_WINDOWEVENT_HIDDEN, [&] {
    goingWent = ++order;
    XTestFakeKeyEvent(display, z, True, CurrentTime);
    XTestFakeKeyEvent(display, z, False, CurrentTime);
    XSync(display, False);
  });
  ASSERT_NE(beforeGone.id, 0u);
  ASSERT_NE(goingGone.id, 0u);
  script.heard.clear();
  XGrabServer(display);
  XSetInputFocus(display, std::stoul(nextId), RevertToNone, CurrentTime);
  XSync(display, False);
  ShowWindow(before, SW_HIDE);
  ShowWindow(going, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), next);
  XUngrabServer(display);
  XSync(display, False);
  ASSERT_TRUE(Pump(5000, [&] { return goingGone.done.load(); })) << "the window did not go";
  EXPECT_TRUE(Pump(3000, [&] {
    const Heard* key = Last(WM_KEYDOWN);
    return key && key->wParam == 'Z';
  })) << "the key was lost";
  EXPECT_EQ(beforeWent, 1) << "the windows went in another order";
  EXPECT_EQ(goingWent, 2);
  XCloseDisplay(display);
}

// A key the X server gave the window with the keyboard just before the keyboard went elsewhere
// reaches that window, however late its thread takes both: the screen's news of the move waits
// behind the input the screen had sent before it. (It was handled first, as a sent notification
// overtakes input: gone to another program, no window of the thread had the keyboard and the key
// waited for a window activated next, which none was; gone to another window of the program, that
// window took the key.) The key and the move are made while this thread, the windows', takes no
// messages.
TEST_F(Screen, AKeyReadWithTheKeyboardsMoveReachesTheWindowThatHadIt) {
  HWND w = Make("losing", 100, 120, 160, 90);
  const std::string id = Shown(w, "losing");
  ASSERT_FALSE(id.empty());
  HWND ours = Make("taking", 400, 120, 160, 90);
  const std::string oursId = Shown(ours, "taking");
  ASSERT_FALSE(oursId.empty());
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 700, 500, 80, 60, 0, 0, 0);
  XMapWindow(display, other);
  XSync(display, False);
  const auto focus = [&] { return XFocus(display); };
  const auto viewable = [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, other, &a) && a.map_state == IsViewable;
  };
  ASSERT_TRUE(Pump(3000, viewable)) << "the other program's window did not show";
  const KeyCode z = XKeysymToKeycode(display, XK_z);
  const struct {
    const char* to;
    ::Window x;
    HWND active;  // after the move
  } kCases[] = {{"another program's window", other, nullptr},
                {"another window of the program", std::stoul(oursId), ours}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("the keyboard went to ") + c.to);
    SetActiveWindow(w);
    ASSERT_TRUE(Pump(3000, [&] { return focus() == std::stoul(id); })) << "the window did not get the keyboard";
    Pump(300);
    script.heard.clear();
    // SDL's news of the move: the window of ours that gets the keyboard, else the one that loses it.
    AtScreenEvent moved(ZelccScreenWindowId(c.active ? c.active : w),
                        c.active ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
    XTestFakeKeyEvent(display, z, True, CurrentTime);
    XTestFakeKeyEvent(display, z, False, CurrentTime);
    XSetInputFocus(display, c.x, RevertToNone, CurrentTime);
    XSync(display, False);
    // (the screen's thread has handed on the key and then the move: SDL made its news of the move,
    // and the screen's thread has taken all that came before a question asked after it)
    for (int i = 0; i < 1000 && !(GetQueueStatus(QS_KEY) & QS_KEY); ++i) Sleep(10);
    ASSERT_TRUE(GetQueueStatus(QS_KEY) & QS_KEY) << "the key did not come";
    for (int i = 0; i < 1000 && !moved.done; ++i) Sleep(10);
    ASSERT_TRUE(moved.done) << "the screen did not tell of the keyboard's move";
    ZelccScreenX11Window(nullptr);
    ZelccScreenX11Window(nullptr);
    EXPECT_EQ(TookZ(), std::vector<HWND>{w}) << "the windows that took the key";
    EXPECT_TRUE(Pump(3000, [&] { return GetActiveWindow() == c.active; })) << "the move of the keyboard was not taken";
  }
  XDestroyWindow(display, other);
  XCloseDisplay(display);
}

// The screen's news of a window's gain of the keyboard, read once the server has the keyboard on
// another window already, is old and activates nothing: a window shown without the activation
// (a notice sliding in), which SDL gives the keyboard that the program gives back at once, or a
// window that left the screen since. Read late on a busy machine (after the time within which
// the program takes news as older than its own request), it activated that window until the next
// news, and a key typed meanwhile reached that window's page while the keyboard was on the active
// window. The news is pushed as SDL makes it, later than any request of the program's.
TEST_F(Screen, OldNewsOfAGainedKeyboardActivatesNoWindowTheKeyboardLeft) {
  HWND main = Make("active", 100, 120, 160, 90);
  const std::string mainId = Shown(main, "active");
  ASSERT_FALSE(mainId.empty());
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode z = XKeysymToKeycode(display, XK_z);
  const struct {
    const char* what;
    bool hidden;
  } kCases[] = {{"a window shown without the activation", false}, {"a window hidden since", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SetActiveWindow(main);
    HWND other = Make(c.hidden ? "hidden" : "quiet", 400, 300, 160, 90);
    SetWindowPos(other, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ASSERT_FALSE(XWindow(c.hidden ? "hidden" : "quiet").empty());
    if (c.hidden) ShowWindow(other, SW_HIDE);
    ASSERT_TRUE(Pump(3000, [&] { return XFocus(display) == std::stoul(mainId); })) << "the keyboard left the window";
    // (longer than the program takes news as older than its own request)
    Pump(2000);
    ASSERT_EQ(GetActiveWindow(), main);
    script.heard.clear();
    PushWindowEvent(other, SDL_WINDOWEVENT_FOCUS_GAINED);
    Pump(300);
    XTestFakeKeyEvent(display, z, True, CurrentTime);
    XTestFakeKeyEvent(display, z, False, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(TookZ(), std::vector<HWND>{main}) << "the windows that took the key";
    EXPECT_EQ(GetActiveWindow(), main);
    DestroyWindow(other);
  }
  XCloseDisplay(display);
}

TEST_F(Screen, AMinimisedWindowIsIconifiedAndComesBack) {
  if (!Have("xprop") || !Have("xwininfo")) GTEST_SKIP() << "needs xprop and xwininfo";
  HWND w = Make("iconic", 400, 500, 120, 80, WS_POPUP | WS_MINIMIZEBOX);
  const std::string id = Shown(w, "iconic");
  ASSERT_FALSE(id.empty());
  ShowWindow(w, SW_MINIMIZE);
  std::string state;
  ASSERT_TRUE(Pump(3000, [&] {
    state = Shell("xprop -id " + id + " _NET_WM_STATE WM_STATE");
    return state.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  })) << state;
  EXPECT_NE(state.find("window state: Iconic"), std::string::npos) << state;
  EXPECT_NE(Shell("xwininfo -id " + id).find("IsUnMapped"), std::string::npos);
  EXPECT_TRUE(IsIconic(w));  // the screen's own events did not undo it
  ShowWindow(w, SW_RESTORE);
  ASSERT_TRUE(Pump(3000, [&] { return Shell("xwininfo -id " + id).find("IsViewable") != std::string::npos; }));
  EXPECT_EQ(Shell("xprop -id " + id + " _NET_WM_STATE").find("HIDDEN"), std::string::npos);
  EXPECT_FALSE(IsIconic(w));
  // and shows its pixels again
  EXPECT_TRUE(Pump(2000, [&] { return Screenshot(405, 505, 1, 1) == std::vector<uint32_t>{Expected(5, 5, 120)}; }));
}

// The X server answers a request for a window destroyed a moment before with an error, long after the
// call: the program reports it and runs on (Xlib's own handler ends the process). A question about a
// window that went (where a window manager's frame is, asked by SDL) is no fault and is not reported.
// The handler is the process's, so a connection of the test's own shows it.
TEST_F(Screen, AnErrorOfTheXServerDoesNotEndTheProgram) {
  HWND w = Make("errors", 100, 100, 60, 40);
  ASSERT_FALSE(Shown(w, "errors").empty());
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const ::Window gone = 0x1FFFFF;  // no such window
  const struct {
    const char* request;
    std::function<void()> send;
    bool reported;
  } kCases[] = {
      {"SendEvent",
       [&] {
         XEvent event{};
         event.xclient.type = ClientMessage;
         event.xclient.format = 32;
         XSendEvent(display, gone, False, 0, &event);
       },
       true},
      {"QueryTree",
       [&] {
         ::Window root = 0, parent = 0, *children = nullptr;
         unsigned int count = 0;
         if (XQueryTree(display, gone, &root, &parent, &children, &count) && children) XFree(children);
       },
       false},
      {"TranslateCoordinates",
       [&] {
         int x = 0, y = 0;
         ::Window child = 0;
         XTranslateCoordinates(display, gone, DefaultRootWindow(display), 0, 0, &x, &y, &child);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    testing::internal::CaptureStderr();
    c.send();
    XSync(display, False);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("refused request") != std::string::npos, c.reported) << said;
  }
  XCloseDisplay(display);
  EXPECT_TRUE(IsWindow(w));
}

TEST_F(Screen, ClipboardTextGoesBothWays) {
  HWND w = Make("clipboard", 100, 400, 60, 40);
  ASSERT_FALSE(Shown(w, "clipboard").empty());
  ASSERT_TRUE(OpenClipboard(w));
  EmptyClipboard();
  const char ours[] = "caf\xe9 au lait";  // Windows-1252
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof ours);
  std::memcpy(GlobalLock(block), ours, sizeof ours);
  GlobalUnlock(block);
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
  EXPECT_EQ(Shell("timeout 5 xclip -selection clipboard -o"), "caf\xc3\xa9 au lait");
  // Another program's text replaces ours.
  // (xclip stays behind to serve its text: its output must not hold our pipe open)
  Shell("printf 'na\\303\\257ve' | xclip -selection clipboard -i >/dev/null 2>&1");
  ASSERT_TRUE(Pump(3000, [&] { return Shell("timeout 5 xclip -selection clipboard -o") == "na\xc3\xafve"; }));
  ASSERT_TRUE(OpenClipboard(w));
  HANDLE text = GetClipboardData(CF_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(text)), "na\xefve");
  GlobalUnlock(text);
  CloseClipboard();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_xvfb = new Xvfb;
  ::testing::AddGlobalTestEnvironment(g_xvfb);
  return RUN_ALL_TESTS();
}
