// The window helpers: cross-thread operations that never wait on the window's thread, the start
// state a window is shown in once, activation, app bars, walks below the desktop, rectangles
// relative to a window, child searches, buttons of windows that must not activate and the mouse
// capture holder.
#include "base/windowext.h"

#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/messages.h"

namespace {

// Flags of the latest position change that TestProc saw. Atomic because windows on a UIThread use
// the same procedure and write it from their own thread.
std::atomic<UINT> g_lastPosFlags{0};

std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Window procedure for the test class. It performs the posted destroy request itself, as a window
// can be destroyed only by the thread that made it.
LRESULT CALLBACK TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WINDOWPOSCHANGING) g_lastPosFlags = reinterpret_cast<WINDOWPOS*>(lParam)->flags;
  // The message number is not usable until it is registered; without the test for 0, an
  // unregistered one would match WM_NULL and destroy the window.
  if (message != 0 && message == CMSG_DESTROYWND) {
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the messages and the window class once for the whole suite, while made_ belongs to a
// single test and is emptied of windows after it.
class WindowExt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterZELMessages();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "WindowExtTest";
    RegisterClassA(&wc);
  }
  void TearDown() override {
    // Destroying a parent takes its children along, and tests destroy windows themselves, so a
    // handle here may already be dead.
    for (HWND w : made_)
      if (IsWindow(w)) DestroyWindow(w);
  }
  HWND Make(DWORD style, HWND parent = nullptr, int x = 100, int y = 100, int cx = 300, int cy = 200,
            const char* title = "") {
    HWND w = CreateWindowExA(0, "WindowExtTest", title, style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
    made_.push_back(w);
    return w;
  }
  static void Pump() {
    // Dispatches until the queue is empty and never waits, so a test sees just the messages that
    // are already there.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  std::vector<HWND> made_;
};

// A UI thread that makes a window and then pumps only when told, so a caller that waited for it
// would hang. Its windows go when the thread ends.
class UIThread {
 public:
  explicit UIThread(DWORD style = WS_OVERLAPPEDWINDOW) {
    thread_ = std::thread([this, style] {
      window_ = CreateWindowExA(0, "WindowExtTest", "", style, 10, 10, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
      // window_ is written before the event is set, and the constructor waits for the event, so
      // window() is valid as soon as the object exists.
      SetEvent(made_);
      // The thread takes no messages while it waits here. Posted requests stay in the queue, and a
      // message sent from the test's thread would block.
      WaitForSingleObject(pump_, INFINITE);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      SetEvent(pumped_);
      WaitForSingleObject(end_, INFINITE);
    });
    WaitForSingleObject(made_, INFINITE);
  }
  ~UIThread() {
    // Both events are set so that the thread gets through its two waits even when a test never
    // called Pump. The handles are closed after the join, when nothing waits on them any more.
    SetEvent(pump_);
    SetEvent(end_);
    thread_.join();
    for (HANDLE h : {made_, pump_, pumped_, end_}) CloseHandle(h);
  }
  // Lets the thread take its messages once and waits until it has.
  void Pump() {
    // The events are manual-reset and stay set, so this works once per object; a second call would
    // return without any messages being taken.
    SetEvent(pump_);
    WaitForSingleObject(pumped_, INFINITE);
  }
  HWND window() const { return window_; }

 private:
  HANDLE made_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE pump_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE pumped_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE end_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND window_ = nullptr;
  std::thread thread_;
};

TEST_F(WindowExt, OtherThreadsWindowsChangeWhenTheirThreadPumps) {
  {
    UIThread ui;
    // TRUE means that the request was posted, not that the window is gone.
    EXPECT_EQ(TRUE, DestroyWindowExt(ui.window(), FALSE));
    EXPECT_TRUE(IsWindow(ui.window()));  // the posted request waits for the window's thread
    ui.Pump();
    EXPECT_FALSE(IsWindow(ui.window()));
  }
  {
    UIThread ui;
    // Position and size become visible after the pump: 40,50 with 60 by 70 gives the rectangle
    // 40,50,100,120. Until then the window keeps its 10,10,110,110.
    EXPECT_TRUE(SetWindowPosExt(ui.window(), nullptr, 40, 50, 60, 70, SWP_NOZORDER));
    EXPECT_TRUE(ShowWindowExt(ui.window(), SW_SHOW));
    RECT r{};
    GetWindowRect(ui.window(), &r);
    EXPECT_EQ("10,10,110,110", Text(r));
    EXPECT_FALSE(IsWindowVisible(ui.window()));
    ui.Pump();
    GetWindowRect(ui.window(), &r);
    EXPECT_EQ("40,50,100,120", Text(r));
    EXPECT_TRUE(IsWindowVisible(ui.window()));
  }
  {
    UIThread ui(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    EXPECT_TRUE(HideWindowExt(ui.window()));
    EXPECT_TRUE(IsWindowVisible(ui.window()));
    ui.Pump();
    EXPECT_FALSE(IsWindowVisible(ui.window()));
  }
  // Posting is the only way for another thread, but the own thread may insist on it too.
  HWND own = Make(WS_OVERLAPPEDWINDOW);
  // With TRUE the request is posted even on the window's own thread, so the window survives until
  // Pump.
  EXPECT_EQ(TRUE, DestroyWindowExt(own, TRUE));
  EXPECT_TRUE(IsWindow(own));
  Pump();
  EXPECT_FALSE(IsWindow(own));
  EXPECT_EQ(TRUE, DestroyWindowExt(Make(WS_OVERLAPPEDWINDOW), FALSE));
  // A null handle and one that is already destroyed are both refused.
  EXPECT_EQ(FALSE, DestroyWindowExt(nullptr, FALSE));
  EXPECT_EQ(FALSE, DestroyWindowExt(own, FALSE));
}

TEST_F(WindowExt, StartStateIsUsedByTheFirstShowOnly) {
  struct Case {
    const char* property;
    int command;
    bool zoomed, iconic, visible;
  } cases[] = {
      {"SHOWWINDOW::MAXIMIZED", SW_SHOW, true, false, true},
      {"SHOWWINDOW::MAXIMIZED", SW_SHOWNA, true, false, true},
      {"SHOWWINDOW::MINIMIZED", SW_SHOWNOACTIVATE, false, true, true},
      {"SHOWWINDOW::MINIMIZED", SW_HIDE, false, false, false},       // not a show: the mark just goes
      {"SHOWWINDOW::MAXIMIZED", SW_SHOWNORMAL, false, false, true},  // not a plain show
  };
  for (const Case& c : cases) {
    HWND w = Make(WS_OVERLAPPEDWINDOW);
    // The value 1 is just a mark; a property has to be non-null to be told from a missing one.
    SetPropA(w, c.property, reinterpret_cast<HANDLE>(1));
    ShowWindowExt(w, c.command);
    EXPECT_EQ(c.zoomed, IsZoomed(w) != 0) << c.property << " " << c.command;
    EXPECT_EQ(c.iconic, IsIconic(w) != 0) << c.property << " " << c.command;
    EXPECT_EQ(c.visible, IsWindowVisible(w) != 0) << c.property << " " << c.command;
    // Whatever the command was, the mark has to be gone after the first call, or a later show
    // would apply the start state again.
    EXPECT_EQ(nullptr, GetPropA(w, "SHOWWINDOW::MAXIMIZED"));
    EXPECT_EQ(nullptr, GetPropA(w, "SHOWWINDOW::MINIMIZED"));
  }
  // One-shot: after the maximised first show, the window shows normally once restored.
  HWND w = Make(WS_OVERLAPPEDWINDOW);
  SetPropA(w, "SHOWWINDOW::MAXIMIZED", reinterpret_cast<HANDLE>(1));
  ShowWindowExt(w, SW_SHOW);
  ASSERT_TRUE(IsZoomed(w));
  ShowWindowExt(w, SW_HIDE);
  // Plain ShowWindow takes the window out of the maximised state. Otherwise SW_SHOW would bring it
  // back maximised without any mark, and the check below would prove nothing.
  ShowWindow(w, SW_SHOWNORMAL);
  ShowWindowExt(w, SW_HIDE);
  ShowWindowExt(w, SW_SHOW);
  EXPECT_FALSE(IsZoomed(w));
  EXPECT_TRUE(IsWindowVisible(w));
  // An iconic window is restored whatever the command.
  ShowWindow(w, SW_MINIMIZE);
  // Even a command that asks for a minimised window restores one that is already iconic.
  ShowWindowExt(w, SW_SHOWMINIMIZED);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(FALSE, ShowWindowExt(nullptr, SW_SHOW));
}

TEST_F(WindowExt, PositioningNeverActivatesAndTransparentWindowsKeepNoBits) {
  HWND active = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  SetActiveWindow(active);
  ASSERT_EQ(active, GetActiveWindow());
  HWND other = Make(WS_OVERLAPPEDWINDOW);
  // The caller passes no SWP_NOACTIVATE; the helper has to add it, or showing the window at the
  // top would take activation from the active one.
  EXPECT_TRUE(SetWindowPosExt(other, HWND_TOP, 5, 5, 50, 50, SWP_SHOWWINDOW));
  EXPECT_TRUE(IsWindowVisible(other));
  EXPECT_EQ(active, GetActiveWindow());
  EXPECT_TRUE(g_lastPosFlags & SWP_NOACTIVATE);
  EXPECT_FALSE(g_lastPosFlags & SWP_NOCOPYBITS);
  // The property makes the helper add SWP_NOCOPYBITS, so the old client area is not copied to the
  // new position.
  SetPropA(other, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SetWindowPosExt(other, nullptr, 6, 6, 50, 50, 0);
  EXPECT_TRUE(g_lastPosFlags & SWP_NOCOPYBITS);
  EXPECT_FALSE(SetWindowPosExt(nullptr, nullptr, 0, 0, 1, 1, 0));
}

TEST_F(WindowExt, AppBarsStayVisible) {
  HWND bar = Make(WS_POPUP | WS_VISIBLE);
  SetPropA(bar, "ZELAPPBAR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(FALSE, HideWindowExt(bar));
  EXPECT_TRUE(IsWindowVisible(bar));
  // Same style without the property, which shows that the property alone keeps the bar visible.
  HWND plain = Make(WS_POPUP | WS_VISIBLE);
  EXPECT_TRUE(HideWindowExt(plain));
  EXPECT_FALSE(IsWindowVisible(plain));
}

TEST_F(WindowExt, WalksStopBelowTheDesktop) {
  HWND top = Make(WS_OVERLAPPEDWINDOW);
  // A popup's parent argument makes top its owner, not its parent, so the parent walk has to end
  // at owned itself.
  HWND owned = Make(WS_POPUP, top);
  HWND child = Make(WS_CHILD, top, 0, 0, 50, 50);
  HWND grandchild = Make(WS_CHILD, child, 0, 0, 10, 10);
  EXPECT_EQ(nullptr, GetParentWindowExt(top));
  EXPECT_EQ(nullptr, GetOwnerWindowExt(top));
  EXPECT_EQ(top, GetOwnerWindowExt(owned));
  EXPECT_EQ(child, GetParentWindowExt(grandchild));
  EXPECT_EQ(top, GetTopLevelWindowExt(grandchild));
  EXPECT_EQ(top, GetTopLevelWindowExt(top));
  EXPECT_EQ(owned, GetTopLevelWindowExt(owned));  // the owner is no parent
  EXPECT_EQ(nullptr, GetBaseContainerWindow(grandchild));
  SetPropA(top, "ZELBASECONTAINER", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(top, GetBaseContainerWindow(grandchild));
  SetPropA(child, "ZELBASECONTAINER", reinterpret_cast<HANDLE>(1));
  // With both marked, the walk up from grandchild meets child first: the nearest container wins.
  EXPECT_EQ(child, GetBaseContainerWindow(grandchild));
  // This destroys the children too. Their stale handles have to give null from the walks and from
  // the property lookup.
  DestroyWindow(top);
  for (HWND dead : {top, child, grandchild}) {
    EXPECT_EQ(nullptr, GetTopLevelWindowExt(dead));
    EXPECT_EQ(nullptr, GetParentWindowExt(dead));
    EXPECT_EQ(nullptr, GetPropExt(dead, "ZELBASECONTAINER"));
  }
}

TEST_F(WindowExt, ScreenRectanglesRelativeToAWindow) {
  HWND w = Make(WS_POPUP, nullptr, 100, 100, 300, 200);
  struct Case {
    RECT screen;
    RECT expected;  // x, y, width, height
  } cases[] = {
      {{150, 130, 200, 170}, {50, 30, 50, 40}},
      {{50, 120, 150, 170}, {0, 20, 50, 50}},   // starts left of the window: width from its left edge
      {{120, 80, 160, 150}, {20, 0, 40, 50}},   // starts above: the height shrinks by the part above
  };
  // The rectangle is converted in place to x, y, width and height. For the window at 100,100, the
  // second row's left edge 50 is cut to 100, giving x = 0 and width 150 - 100 = 50. In the third
  // row the top 80 is cut likewise, so the height is 150 - 100 = 50.
  for (const Case& c : cases) {
    RECT r = c.screen;
    ASSERT_TRUE(MapRectToWindow(&r, w));
    EXPECT_EQ(Text(c.expected), Text(r)) << Text(c.screen);
  }
  DestroyWindow(w);
  RECT r{};
  EXPECT_FALSE(MapRectToWindow(&r, w));
}

TEST_F(WindowExt, ChildSearchesAndClasses) {
  HWND top = Make(WS_OVERLAPPEDWINDOW);
  HWND a = Make(WS_CHILD, top, 0, 0, 10, 10, "First");
  HWND deep = Make(WS_CHILD, a, 0, 0, 5, 5, "Deep");
  HWND button = CreateWindowExA(0, "Button", "Go", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  // Class names compare without regard to case, and a null title matches any, so the first child
  // found is a.
  EXPECT_EQ(a, FindChildWindow(top, "windowexttest", nullptr));
  // The search goes below direct children, and titles ignore case as well.
  EXPECT_EQ(deep, FindChildWindow(top, "WindowExtTest", "DEEP"));
  EXPECT_EQ(button, FindChildWindow(top, "", "go"));
  // Class and title have to match on the same window; "Go" belongs to the button, which has
  // another class.
  EXPECT_EQ(nullptr, FindChildWindow(top, "WindowExtTest", "Go"));
  EXPECT_EQ(0x2004u, ControlPaintFlags(button));
  SetPropA(button, "BUTTON::RADIOBUTTON", reinterpret_cast<HANDLE>(1));
  // The property adds the bit 0x40 to the button's 0x2004.
  EXPECT_EQ(0x2044u, ControlPaintFlags(button));
  EXPECT_EQ(4u, ControlPaintFlags(a));
  EXPECT_EQ(ZELCONTROL_BROWSER, GetControlKind(a));
  EXPECT_FALSE(IsDialogWindow(a));
}

TEST_F(WindowExt, ButtonsOfWindowsThatMustNotActivate) {
  HWND top = Make(WS_POPUP);
  // For a child window the menu argument is its control id, which comes back as 42 in WM_COMMAND.
  HWND button =
      CreateWindowExA(0, "Button", "OK", WS_CHILD, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(42), nullptr, nullptr);
  // Without the mark on the top-level window the helper declines, and the button keeps its state.
  EXPECT_EQ(FALSE, PressButtonWithoutActivation(1, button));
  EXPECT_FALSE(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED);
  SetPropA(top, "NOACTIVATE", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(TRUE, PressButtonWithoutActivation(1, button));
  EXPECT_TRUE(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // Empties the queue, so the WM_COMMAND found below can come only from the release that follows.
  Pump();
  EXPECT_EQ(TRUE, PressButtonWithoutActivation(3, button));
  EXPECT_FALSE(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED);
  MSG msg{};
  // The click arrives as a posted message in the parent's queue, with the control id in the low
  // word and the button's handle in lParam.
  ASSERT_TRUE(PeekMessageA(&msg, top, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(42, LOWORD(msg.wParam));
  EXPECT_EQ(button, reinterpret_cast<HWND>(msg.lParam));
}

TEST_F(WindowExt, MouseCaptureHolderAndPaintSuspension) {
  HWND w = Make(WS_POPUP);
  HWND holder = Make(WS_POPUP);
  EXPECT_EQ(nullptr, ReleaseMouseCaptureExt(w));
  // The property holds the handle plus one, and the helper takes the one off again. Code that sets
  // this property has to keep to that offset.
  SetPropA(w, "HWNDCAPTUREMOUSE", reinterpret_cast<HANDLE>(reinterpret_cast<UINT_PTR>(holder) + 1));
  EXPECT_EQ(holder, ReleaseMouseCaptureExt(w));
  // Reading the holder also removes it, so a second call would find none.
  EXPECT_EQ(nullptr, GetPropA(w, "HWNDCAPTUREMOUSE"));

  EXPECT_TRUE(SetPaintDisabled(w, TRUE));
  // The suspended state is kept as a property on the window, and turning painting on again removes
  // it.
  EXPECT_NE(nullptr, GetPropExt(w, "PAINT:DISABLED"));
  EXPECT_TRUE(SetPaintDisabled(w, FALSE));
  EXPECT_EQ(nullptr, GetPropExt(w, "PAINT:DISABLED"));
  DestroyWindow(w);
  // On a destroyed window both helpers report failure.
  EXPECT_FALSE(SetPaintDisabled(w, TRUE));
  EXPECT_FALSE(InvalidateWindowExt(w));
}

}  // namespace
