// The input layer without a screen: where mouse input goes (hit tests, capture, disabled and hidden
// windows, HTTRANSPARENT, region holes), mouse activation, double clicks at their limits, keys and
// the characters TranslateMessage makes of them, and the move and size loop on a scripted path.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/display.h>
#include <platform/threads.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::wm::InjectKey;
using platform::wm::InjectMouse;
using platform::wm::MouseAction;

struct InputHeard {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// What each test window answers, and what all of them heard.
struct Answers {
  LRESULT hitTest = 0;  // 0: DefWindowProc's
  LRESULT mouseActivate = 0;
  bool clampLeft = false;  // WM_MOVING keeps the left edge at or right of 100
  bool peekOnPress = false;  // a press looks for keys first (as a page's script may)
  bool hitInsideOnly = false;  // hitTest only within the window, HTNOWHERE outside
};
std::map<HWND, Answers> g_answers;
std::vector<InputHeard>* g_inputHeard = nullptr;

LRESULT CALLBACK InputProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (g_inputHeard) g_inputHeard->push_back({w, m, wp, lp});
  const Answers& a = g_answers[w];
  switch (m) {
    case WM_NCHITTEST:
      if (a.hitInsideOnly) {
        RECT r;
        GetWindowRect(w, &r);
        const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        if (!PtInRect(&r, p)) return HTNOWHERE;
      }
      if (a.hitTest) return a.hitTest;
      return HTCLIENT;
    case WM_MOUSEACTIVATE:
      if (a.mouseActivate) return a.mouseActivate;
      break;
    case WM_NCLBUTTONDOWN:
      if (a.peekOnPress) {
        MSG waiting;
        PeekMessageA(&waiting, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE);
      }
      break;
    case WM_MOVING:
      if (a.clampLeft) {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r->left < 100) OffsetRect(r, 100 - r->left, 0);
      }
      return TRUE;
    default:
      break;
  }
  return IsWindowUnicode(w) ? DefWindowProcW(w, m, wp, lp) : DefWindowProcA(w, m, wp, lp);
}

void PumpInput() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

struct InputTest : ::testing::Test {
  std::vector<InputHeard> heard;
  std::vector<HWND> windows;

  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = InputProc;
    wc.lpszClassName = "InputTest";
    RegisterClassA(&wc);
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = "InputTestDbl";
    RegisterClassA(&wc);
    WNDCLASSW wide{};
    wide.lpfnWndProc = InputProc;
    wide.lpszClassName = u"InputTestWide";
    RegisterClassW(&wide);
  }
  void SetUp() override {
    g_inputHeard = &heard;
    ReleaseCapture();
  }
  void TearDown() override {
    PumpInput();
    g_inputHeard = nullptr;
    for (HWND w : windows)
      if (IsWindow(w)) DestroyWindow(w);
    g_answers.clear();
  }
  // Windows live far from the corner where other suites put theirs.
  HWND Top(int x, int y, int w, int h, const char* cls = "InputTest") {
    HWND window =
        CreateWindowExA(0, cls, "", WS_POPUP | WS_VISIBLE, 1000 + x, 600 + y, w, h, nullptr, nullptr, nullptr, nullptr);
    windows.push_back(window);
    return window;
  }
  HWND Child(HWND parent, int x, int y, int w, int h, DWORD style = 0) {
    HWND window = CreateWindowExA(0, "InputTest", "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, nullptr,
                                  nullptr, nullptr);
    windows.push_back(window);
    return window;
  }
  static POINT At(int x, int y) { return {1000 + x, 600 + y}; }
  // Injects, then takes the messages; what was heard since.
  std::vector<InputHeard> Take() {
    heard.clear();
    PumpInput();
    return heard;
  }
  // The messages heard (names as numbers) other than painting and frame chatter.
  static std::vector<std::pair<HWND, UINT>> Messages(const std::vector<InputHeard>& all) {
    std::vector<std::pair<HWND, UINT>> out;
    for (const InputHeard& h : all) {
      switch (h.message) {
        case WM_PAINT:
        case WM_ERASEBKGND:
        case WM_NCPAINT:
        case WM_GETMINMAXINFO:
        case WM_NCACTIVATE:
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_WINDOWPOSCHANGING:
        case WM_WINDOWPOSCHANGED:
          break;
        default:
          out.push_back({h.window, h.message});
      }
    }
    return out;
  }
  // Presses at the first point and moves along the rest, each step once the window followed the one
  // before (moves waiting together are one move), then lets go; what was heard meanwhile.
  std::vector<InputHeard> DragAlong(HWND w, const std::vector<POINT>& path) {
    heard.clear();
    InjectMouse(path.front(), MouseAction::LeftDown);
    std::thread mover([&] {
      RECT last;
      GetWindowRect(w, &last);
      for (size_t i = 1; i < path.size(); ++i) {
        InjectMouse(path[i]);
        RECT now = last;
        for (const DWORD until = GetTickCount() + 2000; EqualRect(&now, &last) && GetTickCount() < until; Sleep(1))
          GetWindowRect(w, &now);
        last = now;
      }
      InjectMouse(path.back(), MouseAction::LeftUp);
    });
    PumpInput();  // the press starts the loop, which returns with the release
    mover.join();
    PumpInput();
    return heard;
  }
  void Click(POINT p, DWORD time) {
    InjectMouse(p, MouseAction::LeftDown, 0, time);
    InjectMouse(p, MouseAction::LeftUp, 0, time);
  }
};

using Sequence = std::vector<std::pair<HWND, UINT>>;

TEST_F(InputTest, MouseGoesToTheWindowUnderThePointOrToTheCapture) {
  HWND below = Top(0, 0, 200, 200);
  HWND top = Top(0, 0, 200, 200);
  HWND child = Child(top, 20, 20, 50, 50);
  Child(top, 100, 20, 50, 50, WS_DISABLED);
  HWND hidden = Child(top, 20, 100, 50, 50);
  ShowWindow(hidden, SW_HIDE);
  HWND seeThrough = Child(top, 100, 100, 50, 50);
  g_answers[seeThrough].hitTest = HTTRANSPARENT;
  g_answers[top].hitTest = HTCAPTION;
  SetForegroundWindow(top);
  Take();

  struct Case {
    const char* what;
    POINT point;
    HWND window;
    UINT message;
  } cases[] = {
      {"a child's client area", At(30, 40), child, WM_MOUSEMOVE},
      {"a disabled child: its parent", At(110, 30), top, WM_NCMOUSEMOVE},
      {"a hidden child: its parent", At(30, 110), top, WM_NCMOUSEMOVE},
      {"HTTRANSPARENT: what lies below", At(110, 110), top, WM_NCMOUSEMOVE},
  };
  for (const Case& c : cases) {
    InjectMouse(c.point);
    const auto all = Take();
    ASSERT_FALSE(all.empty()) << c.what;
    EXPECT_EQ(all.back().window, c.window) << c.what;
    EXPECT_EQ(all.back().message, c.message) << c.what;
  }
  // Client messages carry client coordinates, non-client ones the hit code and screen coordinates.
  InjectMouse(At(30, 40), MouseAction::LeftDown);
  auto all = Take();
  ASSERT_EQ(all.back().message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(all.back().lParam, MAKELPARAM(10, 20));
  EXPECT_EQ(all.back().wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
  // The child's default cursor handling asks its parent first.
  EXPECT_EQ(Messages(all),
            (Sequence{{child, WM_NCHITTEST}, {child, WM_SETCURSOR}, {top, WM_SETCURSOR}, {child, WM_LBUTTONDOWN}}));
  InjectMouse(At(30, 40), MouseAction::LeftUp);
  // (the default procedure runs the move loop for HTCAPTION; the release ends it)
  InjectMouse(At(150, 5), MouseAction::LeftDown);
  InjectMouse(At(150, 5), MouseAction::LeftUp);
  all = Take();
  const auto press = std::find_if(all.begin(), all.end(), [](const InputHeard& h) { return h.message == WM_NCLBUTTONDOWN; });
  ASSERT_NE(press, all.end());
  EXPECT_EQ(press->window, top);
  EXPECT_EQ(press->wParam, static_cast<WPARAM>(HTCAPTION));
  EXPECT_EQ(press->lParam, MAKELPARAM(1150, 605));

  // The capture gets everything as client input, wherever the pointer is.
  SetCapture(child);
  InjectMouse(At(500, 500));
  all = Take();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(Messages(all), (Sequence{{child, WM_MOUSEMOVE}}));
  EXPECT_EQ(all.back().lParam, MAKELPARAM(480, 480));
  ReleaseCapture();
  (void)below;
}

TEST_F(InputTest, ARegionHoleShowsTheWindowBelow) {
  HWND below = Top(0, 0, 100, 100);
  HWND shaped = Top(0, 0, 100, 100);
  HRGN ring = CreateRectRgn(0, 0, 100, 100);
  HRGN hole = CreateRectRgn(40, 40, 60, 60);
  CombineRgn(ring, ring, hole, RGN_DIFF);
  DeleteObject(hole);
  ASSERT_TRUE(SetWindowRgn(shaped, ring, TRUE));
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(shaped, copy), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(copy, 50, 50));
  DeleteObject(copy);
  Take();
  EXPECT_EQ(WindowFromPoint(At(10, 10)), shaped);
  EXPECT_EQ(WindowFromPoint(At(50, 50)), below);
  InjectMouse(At(50, 50));
  EXPECT_EQ(Messages(Take()).back(), std::make_pair(below, static_cast<UINT>(WM_MOUSEMOVE)));
  // Without the window below, a click there misses.
  DestroyWindow(below);
  InjectMouse(At(50, 50), MouseAction::LeftDown);
  InjectMouse(At(50, 50), MouseAction::LeftUp);
  EXPECT_TRUE(Messages(Take()).empty());
  EXPECT_EQ(WindowFromPoint(At(50, 50)), nullptr);
}

TEST_F(InputTest, MouseActivationFollowsTheAnswer) {
  struct Case {
    LRESULT answer;
    bool activated;
    bool delivered;
  } cases[] = {
      {MA_ACTIVATE, true, true},
      {MA_ACTIVATEANDEAT, true, false},
      {MA_NOACTIVATE, false, true},
      {MA_NOACTIVATEANDEAT, false, false},
  };
  for (const Case& c : cases) {
    HWND other = Top(300, 0, 50, 50);
    HWND w = Top(0, 0, 100, 100);
    SetForegroundWindow(other);
    g_answers[w].mouseActivate = c.answer;
    Take();
    InjectMouse(At(10, 10), MouseAction::LeftDown);
    const auto all = Take();
    InjectMouse(At(10, 10), MouseAction::LeftUp);
    Take();
    bool asked = false, delivered = false;
    for (const InputHeard& h : all) {
      asked |= h.window == w && h.message == WM_MOUSEACTIVATE;
      delivered |= h.window == w && h.message == WM_LBUTTONDOWN;
    }
    EXPECT_TRUE(asked) << c.answer;
    EXPECT_EQ(GetActiveWindow() == w, c.activated) << c.answer;
    EXPECT_EQ(delivered, c.delivered) << c.answer;
    // An active window is not asked again.
    SetForegroundWindow(w);
    InjectMouse(At(10, 10), MouseAction::LeftDown);
    InjectMouse(At(10, 10), MouseAction::LeftUp);
    for (const InputHeard& h : Take()) EXPECT_NE(h.message, static_cast<UINT>(WM_MOUSEACTIVATE)) << c.answer;
    DestroyWindow(w);
    DestroyWindow(other);
  }
}

TEST_F(InputTest, DoubleClicksNeedTheClassStyleAndStayWithinTheLimits) {
  HWND plain = Top(0, 0, 100, 100);
  HWND dbl = Top(200, 0, 100, 100, "InputTestDbl");
  SetForegroundWindow(dbl);
  Take();
  // Times are the events' own: the limits are exact. A key typed between the presses parts them (a
  // menu the first click opened, chosen with Down and Return, and its button clicked again at once);
  // a modifier pressed between does not.
  struct Case {
    const char* what;
    HWND window;
    int dx, dy;
    DWORD gap;
    std::vector<UINT> keys;  // typed between the two clicks
    UINT second;
  } cases[] = {
      {"at the time limit", dbl, 0, 0, 500, {}, WM_LBUTTONDBLCLK},
      {"past the time limit", dbl, 0, 0, 501, {}, WM_LBUTTONDOWN},
      {"at the distance limit", dbl, 2, -2, 100, {}, WM_LBUTTONDBLCLK},
      {"past the distance limit", dbl, 3, 0, 100, {}, WM_LBUTTONDOWN},
      {"without CS_DBLCLKS", plain, 0, 0, 100, {}, WM_LBUTTONDOWN},
      {"Down and Return typed between", dbl, 0, 0, 100, {VK_DOWN, VK_RETURN}, WM_LBUTTONDOWN},
      {"a letter typed between", dbl, 0, 0, 100, {'A'}, WM_LBUTTONDOWN},
      {"Shift, Control and Alt pressed between", dbl, 0, 0, 100, {VK_SHIFT, VK_CONTROL, VK_MENU}, WM_LBUTTONDBLCLK},
  };
  DWORD time = 100000;
  for (const Case& c : cases) {
    const POINT first = c.window == dbl ? At(250, 50) : At(50, 50);
    SetForegroundWindow(c.window);
    time += 5000;
    Click(first, time);
    for (UINT key : c.keys) {
      InjectKey(key, 0, false, true);
      InjectKey(key, 0, false, false);
    }
    Click({first.x + c.dx, first.y + c.dy}, time + c.gap);
    std::vector<UINT> downs;
    for (const InputHeard& h : Take())
      if (h.message == WM_LBUTTONDOWN || h.message == WM_LBUTTONDBLCLK) downs.push_back(h.message);
    EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, c.second})) << c.what;
  }
  // A third click starts over; the caption takes double clicks without the class style.
  time += 5000;
  Click(At(250, 50), time);
  Click(At(250, 50), time + 10);
  Click(At(250, 50), time + 20);
  std::vector<UINT> downs;
  for (const InputHeard& h : Take())
    if (h.message == WM_LBUTTONDOWN || h.message == WM_LBUTTONDBLCLK) downs.push_back(h.message);
  EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
  g_answers[plain].hitTest = HTCAPTION;
  SetForegroundWindow(plain);
  time += 5000;
  Click(At(50, 50), time);
  Click(At(50, 50), time + 10);
  downs.clear();
  for (const InputHeard& h : Take())
    if (h.message == WM_NCLBUTTONDOWN || h.message == WM_NCLBUTTONDBLCLK) downs.push_back(h.message);
  EXPECT_EQ(downs, (std::vector<UINT>{WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK}));
}

// A release taken where none of the thread's windows lies any more (the pressed window shrank away
// from the pointer before it was taken) reaches no window, yet the button is up for the thread from
// the next mouse message on: else a move would still find it held and start a drag.
TEST_F(InputTest, AReleaseOverNoWindowStillLetsTheButtonGo) {
  HWND w = Top(0, 0, 200, 200);
  SetForegroundWindow(w);
  Take();
  InjectMouse(At(150, 150), MouseAction::LeftDown);
  Take();
  ASSERT_TRUE(GetKeyState(VK_LBUTTON) & 0x8000);
  InjectMouse(At(150, 150), MouseAction::LeftUp);
  SetWindowPos(w, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InjectMouse(At(50, 50));
  const auto all = Take();
  const auto move = std::find_if(all.begin(), all.end(), [](const InputHeard& h) { return h.message == WM_MOUSEMOVE; });
  ASSERT_NE(move, all.end());
  EXPECT_EQ(move->wParam & MK_LBUTTON, 0u);
  EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const InputHeard& h) { return h.message == WM_LBUTTONUP; }), 0);
}

// A capture ends with the activation of the window it was taken in: once another window is active,
// or none, a press goes to the window under it; a popup that the window made active owns keeps it.
TEST_F(InputTest, ACaptureEndsWithTheActivationItWasTakenIn) {
  HWND a = Top(0, 0, 100, 100);
  HWND b = Top(200, 0, 100, 100);
  HWND child = Child(a, 10, 10, 50, 50);
  HWND list = CreateWindowExA(WS_EX_NOACTIVATE, "InputTest", "", WS_POPUP | WS_VISIBLE, At(200, 150).x, At(200, 150).y,
                              80, 80, b, nullptr, nullptr, nullptr);
  windows.push_back(list);
  struct Case {
    const char* what;
    HWND from, holder, to;
    bool kept;
  } cases[] = {
      {"a child of the window left", a, child, b, false},
      {"the window left for none", a, a, nullptr, false},
      {"a popup the window made active owns", a, list, b, true},
      {"the window made active itself", a, b, b, true},
  };
  for (const Case& c : cases) {
    SetActiveWindow(c.from);
    SetCapture(c.holder);
    Take();
    heard.clear();
    SetActiveWindow(c.to);
    PumpInput();
    const auto all = heard;
    EXPECT_EQ(GetCapture(), c.kept ? c.holder : nullptr) << c.what;
    const bool told = std::any_of(all.begin(), all.end(), [&](const InputHeard& h) {
      return h.window == c.holder && h.message == WM_CAPTURECHANGED;
    });
    EXPECT_EQ(told, !c.kept) << c.what;
    if (!c.kept) {
      // (b's client area, away from the popup)
      InjectMouse(At(250, 50), MouseAction::LeftDown);
      InjectMouse(At(250, 50), MouseAction::LeftUp);
      const auto clicked = Take();
      EXPECT_TRUE(std::any_of(clicked.begin(), clicked.end(), [&](const InputHeard& h) {
        return h.window == b && h.message == WM_LBUTTONDOWN;
      })) << c.what;
    }
    ReleaseCapture();
  }
}

TEST_F(InputTest, KeysBecomeKeyMessagesAndCharacters) {
  HWND ansi = Top(0, 0, 50, 50);
  HWND wide = CreateWindowExW(0, u"InputTestWide", u"", WS_POPUP | WS_VISIBLE, 1100, 600, 50, 50, nullptr, nullptr,
                              nullptr, nullptr);
  windows.push_back(wide);
  struct Key {
    UINT vk, scan;
    bool extended;
  };
  const Key shift{VK_LSHIFT, 0x2A, false}, control{VK_LCONTROL, 0x1D, false}, alt{VK_LMENU, 0x38, false};
  struct Case {
    const char* what;
    HWND window;
    std::vector<Key> held;
    Key key;
    const char16_t* text;  // null: the US keyboard's
    UINT keyMessage;
    std::vector<WPARAM> chars;
    UINT charMessage;
  } cases[] = {
      {"a letter", ansi, {}, {'A', 0x1E, false}, nullptr, WM_KEYDOWN, {'a'}, WM_CHAR},
      {"Shift and a letter", ansi, {shift}, {'A', 0x1E, false}, nullptr, WM_KEYDOWN, {'A'}, WM_CHAR},
      {"Shift and a digit", ansi, {shift}, {'2', 0x03, false}, nullptr, WM_KEYDOWN, {'@'}, WM_CHAR},
      {"Ctrl and a letter", ansi, {control}, {'C', 0x2E, false}, nullptr, WM_KEYDOWN, {3}, WM_CHAR},
      {"Alt and a letter", ansi, {alt}, {'F', 0x21, false}, nullptr, WM_SYSKEYDOWN, {'f'}, WM_SYSCHAR},
      {"the keypad", ansi, {}, {VK_NUMPAD0 + 7, 0x47, false}, nullptr, WM_KEYDOWN, {'7'}, WM_CHAR},
      {"Enter", ansi, {}, {VK_RETURN, 0x1C, false}, nullptr, WM_KEYDOWN, {13}, WM_CHAR},
      {"Backspace", ansi, {}, {VK_BACK, 0x0E, false}, nullptr, WM_KEYDOWN, {8}, WM_CHAR},
      {"Tab", ansi, {}, {VK_TAB, 0x0F, false}, nullptr, WM_KEYDOWN, {9}, WM_CHAR},
      {"Escape", ansi, {}, {VK_ESCAPE, 0x01, false}, nullptr, WM_KEYDOWN, {27}, WM_CHAR},
      {"an arrow", ansi, {}, {VK_LEFT, 0x4B, true}, nullptr, WM_KEYDOWN, {}, WM_CHAR},
      {"a Latin-1 letter, A window", ansi, {}, {VK_PACKET, 0, false}, u"\u00e9", WM_KEYDOWN, {0xE9}, WM_CHAR},
      {"the euro, A window", ansi, {}, {'E', 0x12, false}, u"\u20ac", WM_KEYDOWN, {0x80}, WM_CHAR},
      {"outside Windows-1252, A window", ansi, {}, {'C', 0x2E, false}, u"\u0109", WM_KEYDOWN, {'?'}, WM_CHAR},
      {"outside Windows-1252, W window", wide, {}, {'C', 0x2E, false}, u"\u0109", WM_KEYDOWN, {0x109}, WM_CHAR},
      {"beyond 16 bits, W window", wide, {}, {'G', 0x22, false}, u"\U0001F600", WM_KEYDOWN, {0xD83D, 0xDE00}, WM_CHAR},
  };
  for (const Case& c : cases) {
    SetForegroundWindow(c.window);
    SetFocus(c.window);
    Take();
    for (const Key& k : c.held) InjectKey(k.vk, k.scan, k.extended, true);
    const std::u16string text = c.text ? c.text : u"";
    InjectKey(c.key.vk, c.key.scan, c.key.extended, true, c.text ? &text : nullptr);
    InjectKey(c.key.vk, c.key.scan, c.key.extended, false, c.text ? &text : nullptr);
    for (const Key& k : c.held) InjectKey(k.vk, k.scan, k.extended, false);
    const auto all = Take();
    const InputHeard* down = nullptr;
    std::vector<WPARAM> chars;
    for (const InputHeard& h : all) {
      if (h.window != c.window) continue;
      if ((h.message == WM_KEYDOWN || h.message == WM_SYSKEYDOWN) &&
          h.wParam == (c.key.vk == VK_PACKET ? VK_PACKET : c.key.vk))
        down = &h;
      if (h.message == WM_CHAR || h.message == WM_SYSCHAR) {
        EXPECT_EQ(h.message, c.charMessage) << c.what;
        chars.push_back(h.wParam);
      }
    }
    ASSERT_NE(down, nullptr) << c.what;
    EXPECT_EQ(down->message, c.keyMessage) << c.what;
    EXPECT_EQ((down->lParam >> 16) & 0xFF, static_cast<LPARAM>(c.key.scan)) << c.what;
    EXPECT_EQ((down->lParam >> 24) & 1, c.key.extended ? 1 : 0) << c.what;
    EXPECT_EQ(chars, c.chars) << c.what;
  }
  // Keys held: the generic key follows its side, as of the last message taken.
  SetForegroundWindow(ansi);
  SetFocus(ansi);
  InjectKey(VK_RSHIFT, 0x36, false, true);
  EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
  EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, ansi, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(VK_SHIFT));
  EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
  EXPECT_TRUE(GetKeyState(VK_RSHIFT) & 0x8000);
  EXPECT_FALSE(GetKeyState(VK_LSHIFT) & 0x8000);
  InjectKey(VK_RSHIFT, 0x36, false, false);
  Take();
  EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
  LASTINPUTINFO last{sizeof last, 0};
  ASSERT_TRUE(GetLastInputInfo(&last));
  EXPECT_LE(GetTickCount() - last.dwTime, 5000u);
}

// A key is routed when it is taken: to the window that has the keyboard then. A box that a click
// ends closes by a posted message, which comes before the key typed at once after the click; a
// look for a message no input makes (a registered one) before that routes no key.
TEST_F(InputTest, AKeyGoesWhereTheKeyboardIsWhenItIsTaken) {
  HWND box = Top(0, 0, 50, 50), page = Top(100, 0, 50, 50);
  const UINT kEnd = RegisterWindowMessageA("InputTest end"), kLook = RegisterWindowMessageA("InputTest look");
  for (const bool looked : {false, true}) {
    SCOPED_TRACE(looked ? "a look for a registered message first" : "a posted message first");
    SetForegroundWindow(box);
    SetFocus(box);
    Take();
    Click(At(20, 20), GetTickCount());
    InjectKey('K', 0x25, false, true);
    InjectKey('K', 0x25, false, false);
    heard.clear();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_LBUTTONUP && msg.hwnd == box) {
        PostMessageA(box, kEnd, 0, 0);
        if (looked) PeekMessageA(&msg, box, kLook, kLook, PM_NOREMOVE);
        continue;
      }
      if (msg.message == kEnd) SetFocus(page);
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    const auto keyTo = [&](HWND w) {
      return std::any_of(heard.begin(), heard.end(), [&](const InputHeard& h) {
        return h.window == w && h.message == WM_KEYDOWN && h.wParam == 'K';
      });
    };
    EXPECT_TRUE(keyTo(page));
    EXPECT_FALSE(keyTo(box));
  }
}

// Keys waiting for a thread whose window had the keyboard follow the keyboard when that window goes:
// a key typed at once after the click that ended a dialog of another thread (a file picker's
// Cancel) reaches the window the keyboard went back to, whether the dialog's thread ends at once
// or lives on without taking its messages.
TEST_F(InputTest, KeysTypedAheadFollowTheKeyboardToAnotherThread) {
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "the dialog's thread ends" : "the dialog's thread lives on");
    HWND page = Top(0, 0, 50, 50);
    SetForegroundWindow(page);
    SetFocus(page);
    Take();
    HANDLE shown = CreateEventA(nullptr, TRUE, FALSE, nullptr), clicked = CreateEventA(nullptr, TRUE, FALSE, nullptr),
           done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread dialog([&] {
      static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "InputTestDialog";
        return RegisterClassA(&wc) != 0;
      }();
      EXPECT_TRUE(registered);
      HWND own = CreateWindowExA(0, "InputTestDialog", "", WS_POPUP | WS_VISIBLE, 1100, 600, 50, 50, page, nullptr,
                                 nullptr, nullptr);
      SetForegroundWindow(own);
      SetFocus(own);
      SetEvent(shown);
      // The click ends the dialog; what comes after it is left waiting.
      WaitForSingleObject(clicked, 5000);
      MSG msg;
      while (IsWindow(own) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_LBUTTONUP && msg.hwnd == own) {
          DestroyWindow(own);
          break;
        }
        DispatchMessageA(&msg);
      }
      if (!ends) WaitForSingleObject(done, 5000);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(shown, 5000));
    InjectMouse({1120, 620}, MouseAction::LeftDown, 0, GetTickCount(), nullptr);
    InjectMouse({1120, 620}, MouseAction::LeftUp, 0, GetTickCount(), nullptr);
    InjectKey('K', 0x25, false, true);
    InjectKey('K', 0x25, false, false);
    SetEvent(clicked);
    if (ends) dialog.join();
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
      for (const InputHeard& h : Take()) reached |= h.window == page && h.message == WM_KEYDOWN && h.wParam == 'K';
      if (!reached) Sleep(10);
    }
    EXPECT_TRUE(reached);
    SetEvent(done);
    if (!ends) dialog.join();
    for (HANDLE h : {shown, clicked, done}) CloseHandle(h);
  }
}

// Keys typed while no window of the program has the keyboard, between the window that had it
// going and the next one activated, reach that one (a key typed at once after the key that ended a
// box was lost when the box had gone and its owner was not yet active); keys typed long before
// into no window do not.
TEST_F(InputTest, KeysTypedBetweenTwoActiveWindowsReachTheNext) {
  HWND page = Top(0, 0, 50, 50);
  SetForegroundWindow(page);
  SetFocus(page);
  Take();
  SetActiveWindow(nullptr);
  ASSERT_EQ(nullptr, GetForegroundWindow());
  const DWORD long_ago = GetTickCount() - 3000;
  InjectKey('J', 0x24, false, true, nullptr, long_ago);
  InjectKey('J', 0x24, false, false, nullptr, long_ago);
  InjectKey('K', 0x25, false, true);
  InjectKey('K', 0x25, false, false);
  SetForegroundWindow(page);
  SetFocus(page);
  std::vector<WPARAM> keys;
  for (const InputHeard& h : Take())
    if (h.window == page && h.message == WM_KEYDOWN) keys.push_back(h.wParam);
  EXPECT_EQ(keys, std::vector<WPARAM>{'K'});
}

TEST_F(InputTest, TheMoveLoopFollowsAScriptedPathAndEscapePutsTheWindowBack) {
  HWND w = Top(0, 0, 200, 100);
  g_answers[w].hitTest = HTCAPTION;
  SetForegroundWindow(w);
  Take();
  const POINT grab = At(50, 10);
  auto all = DragAlong(w, {grab, {grab.x + 30, grab.y + 5}, {grab.x + 60, grab.y + 10}});
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 1060);
  EXPECT_EQ(r.top, 610);
  // The order: the command, entering, then per step moving and the position messages, leaving.
  std::vector<UINT> order;
  for (const InputHeard& h : all) {
    switch (h.message) {
      case WM_NCLBUTTONDOWN:
      case WM_SYSCOMMAND:
      case WM_ENTERSIZEMOVE:
      case WM_MOVING:
      case WM_WINDOWPOSCHANGING:
      case WM_WINDOWPOSCHANGED:
      case WM_EXITSIZEMOVE:
        order.push_back(h.message);
        break;
      default:
        break;
    }
  }
  // Activation by the click restacks the window first; the loop's steps follow.
  while (!order.empty() && order.front() != WM_NCLBUTTONDOWN) order.erase(order.begin());
  EXPECT_EQ(order, (std::vector<UINT>{WM_NCLBUTTONDOWN, WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_MOVING,
                                      WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVING, WM_WINDOWPOSCHANGING,
                                      WM_WINDOWPOSCHANGED, WM_EXITSIZEMOVE}));
  for (const InputHeard& h : all) {
    if (h.message == WM_SYSCOMMAND) {
      EXPECT_EQ(h.wParam, static_cast<WPARAM>(SC_MOVE | HTCAPTION));
    }
  }

  // What WM_MOVING changes is kept.
  g_answers[w].clampLeft = true;
  const POINT grab2 = At(80, 20);
  InjectMouse(grab2, MouseAction::LeftDown);
  InjectMouse({grab2.x - 1500, grab2.y});
  InjectMouse({grab2.x - 1500, grab2.y}, MouseAction::LeftUp);
  Take();
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 100);

  // A release away from the press with the moves between taken together (a busy thread) ends the
  // move where the button went up.
  g_answers[w].clampLeft = false;
  GetWindowRect(w, &r);
  const POINT grab4{r.left + 20, r.top + 5};
  InjectMouse(grab4, MouseAction::LeftDown);
  InjectMouse({grab4.x + 25, grab4.y + 15}, MouseAction::LeftUp);
  Take();
  RECT after;
  GetWindowRect(w, &after);
  EXPECT_EQ(after.left, r.left + 25);
  EXPECT_EQ(after.top, r.top + 15);

  // Escape ends it where it began.
  RECT before;
  GetWindowRect(w, &before);
  const POINT grab3{before.left + 20, before.top + 5};
  InjectMouse(grab3, MouseAction::LeftDown);
  InjectMouse({grab3.x + 40, grab3.y + 40});
  InjectKey(VK_ESCAPE, 0x01, false, true);
  InjectKey(VK_ESCAPE, 0x01, false, false);
  InjectMouse({grab3.x + 40, grab3.y + 40}, MouseAction::LeftUp);
  Take();
  GetWindowRect(w, &r);
  EXPECT_TRUE(EqualRect(&r, &before));
}

TEST_F(InputTest, TheSizeLoopKeepsTheOppositeEdgeAndTheMinimumSize) {
  HWND w = Top(0, 0, 200, 150);
  g_answers[w].hitTest = HTBOTTOMRIGHT;
  SetForegroundWindow(w);
  Take();
  InjectMouse(At(199, 149), MouseAction::LeftDown);
  InjectMouse(At(249, 179));
  InjectMouse(At(249, 179), MouseAction::LeftUp);
  Take();
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 250);
  EXPECT_EQ(r.bottom - r.top, 180);
  EXPECT_EQ(r.left, 1000);
  g_answers[w].hitTest = HTLEFT;
  InjectMouse(At(0, 50), MouseAction::LeftDown);
  InjectMouse(At(400, 50));
  InjectMouse(At(400, 50), MouseAction::LeftUp);
  Take();
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right, 1250);  // the right edge stays
  EXPECT_EQ(r.right - r.left, std::max(GetSystemMetrics(SM_CXMINTRACK), 0));
}

// The release of a press on a caption button or the caption, taken from the input already (a look
// for other messages in the press's handler made it, without the capture the press's loop takes
// next), ends the loop there: the button acts, the window stays where it was let go. A release
// outside every window of the thread (the pointer went past the window's edge before the window
// could follow it) still goes to the window of the press, whose move ends where the button went up.
TEST_F(InputTest, AReleaseTakenBeforeTheButtonLoopBeganEndsIt) {
  const struct {
    LRESULT hit;
    POINT release;  // from the press
  } kCases[] = {{HTCLOSE, {0, 0}}, {HTCAPTION, {0, 0}}, {HTCAPTION, {150, 100}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.hit) + " released at +" + std::to_string(c.release.x) + ",+" +
                 std::to_string(c.release.y));
    HWND w = Top(0, 0, 200, 100);
    g_answers[w].hitTest = c.hit;
    g_answers[w].peekOnPress = true;
    g_answers[w].hitInsideOnly = true;
    SetForegroundWindow(w);
    Take();
    RECT before;
    GetWindowRect(w, &before);
    const POINT at = At(150, 10);
    InjectMouse(at, MouseAction::LeftDown);
    InjectMouse({at.x + c.release.x, at.y + c.release.y}, MouseAction::LeftUp);
    // (a loop still waiting for its release is ended by a later click away from the window, after
    // the pointer went there: a close button does not act on it, and a moved window follows)
    std::thread later([] {
      Sleep(300);
      InjectMouse(At(-400, 300));
      Sleep(200);
      InjectMouse(At(-400, 300), MouseAction::LeftDown);
      InjectMouse(At(-400, 300), MouseAction::LeftUp);
    });
    Take();
    later.join();
    Take();
    if (c.hit == HTCLOSE) {
      EXPECT_FALSE(IsWindow(w)) << "the close button did not close";
    } else {
      RECT after, expected = before;
      GetWindowRect(w, &after);
      OffsetRect(&expected, c.release.x, c.release.y);
      EXPECT_TRUE(EqualRect(&expected, &after)) << "the window followed the pointer after its release to "
                                                << after.left << "," << after.top;
      DestroyWindow(w);
    }
  }
}

TEST_F(InputTest, MouseLeaveAndHoverAreReportedOncePerRequest) {
  HWND a = Top(0, 0, 100, 100);
  HWND b = Top(150, 0, 100, 100);
  SetForegroundWindow(a);
  InjectMouse(At(10, 10));
  Take();
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_HOVER, a, 10};
  ASSERT_TRUE(TrackMouseEvent(&track));
  // Resting there: hover once.
  const auto until = GetTickCount() + 2000;
  bool hovered = false;
  while (!hovered && GetTickCount() < until) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      hovered = msg.hwnd == a && msg.message == WM_MOUSEHOVER;
      DispatchMessageA(&msg);
    } else {
      Sleep(5);
    }
  }
  EXPECT_TRUE(hovered);
  // Leaving for another window: leave once.
  InjectMouse(At(160, 10));
  InjectMouse(At(170, 10));
  int leaves = 0;
  for (const InputHeard& h : Take()) leaves += h.window == a && h.message == WM_MOUSELEAVE;
  EXPECT_EQ(leaves, 1);
  // Asked for while the pointer is elsewhere, the leave comes at once.
  ASSERT_TRUE(TrackMouseEvent(&track));
  leaves = 0;
  for (const InputHeard& h : Take()) leaves += h.window == a && h.message == WM_MOUSELEAVE;
  EXPECT_EQ(leaves, 1);
  (void)b;
}

TEST_F(InputTest, SynthesizedInputGoesThroughTheLayer) {
  HWND w = Top(0, 0, 100, 100, "InputTestDbl");
  SetForegroundWindow(w);
  SetFocus(w);
  Take();
  INPUT inputs[3] = {};
  inputs[0].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  inputs[0].mi.dx = (1020 * 65536 + width - 1) / width;
  inputs[0].mi.dy = (630 * 65536 + height - 1) / height;
  inputs[1].type = INPUT_KEYBOARD;
  inputs[1].ki.wScan = 0x00E9;
  inputs[1].ki.dwFlags = KEYEVENTF_UNICODE;
  inputs[2] = inputs[1];
  inputs[2].ki.dwFlags |= KEYEVENTF_KEYUP;
  EXPECT_EQ(SendInput(3, inputs, sizeof(INPUT)), 3u);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 1020);
  EXPECT_EQ(p.y, 630);
  bool moved = false;
  std::vector<WPARAM> chars;
  for (const InputHeard& h : Take()) {
    moved |= h.window == w && h.message == WM_MOUSEMOVE && h.lParam == MAKELPARAM(20, 30);
    if (h.message == WM_CHAR) chars.push_back(h.wParam);
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(chars, (std::vector<WPARAM>{0xE9}));
  // SetCursorPos moves the pointer and asks the window under it for a cursor again.
  ASSERT_TRUE(SetCursorPos(1040, 640));
  bool asked = false;
  for (const InputHeard& h : Take()) asked |= h.window == w && h.message == WM_SETCURSOR;
  EXPECT_TRUE(asked);
}

}  // namespace

namespace {

// Answers WM_USER with the focus window its thread sees.
LRESULT CALLBACK FocusReporter(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) return reinterpret_cast<LRESULT>(GetFocus());
  return DefWindowProcA(w, m, wp, lp);
}

// A thread that owns one popup window and handles its messages until told to quit.
class WindowThread {
 public:
  WindowThread() {
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = FocusReporter;
      wc.lpszClassName = "FocusReporter";
      return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] {
      id_ = GetCurrentThreadId();
      window_ = CreateWindowExA(0, "FocusReporter", "other", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
      SetEvent(ready);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      DestroyWindow(window_);
    });
    WaitForSingleObject(ready, 5000);
    CloseHandle(ready);
  }
  ~WindowThread() {
    PostThreadMessageA(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  DWORD id() const { return id_; }
  // The focus window as the thread sees it.
  HWND Focus() const { return reinterpret_cast<HWND>(SendMessageA(window_, WM_USER, 0, 0)); }

 private:
  std::thread thread_;
  DWORD id_ = 0;
  HWND window_ = nullptr;
};

}  // namespace

TEST(AttachedInput, AttachedThreadsShareFocusAndActiveWindowUntilDetached) {
  WindowThread other;
  ASSERT_TRUE(other.window());
  HWND own =
      CreateWindowExA(0, "STATIC", "own", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const DWORD self = GetCurrentThreadId();
  // Apart, another thread's window takes neither focus nor activation from here.
  EXPECT_EQ(nullptr, SetFocus(other.window()));
  EXPECT_NE(other.window(), GetFocus());
  EXPECT_FALSE(AttachThreadInput(self, other.id(), FALSE));  // nothing to detach
  EXPECT_FALSE(AttachThreadInput(self, self, TRUE));

  ASSERT_TRUE(AttachThreadInput(self, other.id(), TRUE));
  SetFocus(other.window());
  EXPECT_EQ(other.window(), GetFocus());
  EXPECT_EQ(other.window(), other.Focus());
  SetActiveWindow(other.window());
  EXPECT_EQ(other.window(), GetActiveWindow());
  // The other way round they share already: nothing changes, and no cycle is made.
  EXPECT_TRUE(AttachThreadInput(other.id(), self, TRUE));
  EXPECT_EQ(other.window(), other.Focus());

  // Detached, this thread starts over; the other keeps its focus.
  ASSERT_TRUE(AttachThreadInput(self, other.id(), FALSE));
  EXPECT_EQ(nullptr, GetFocus());
  EXPECT_EQ(other.window(), other.Focus());
  EXPECT_EQ(nullptr, SetFocus(other.window()));
  SetFocus(own);
  EXPECT_EQ(own, GetFocus());
  EXPECT_EQ(other.window(), other.Focus());
  DestroyWindow(own);
}
