// Setting program windows up (styles from their window flags, the skin's tool tip, the system frame
// of unskinned windows, the fit to the skin) and the tracking tips' window procedure.
#include "windows/tooltip.h"

#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/display.h>

#include <string>

#include "browser/handles.h"
#include "browser/ibc.h"
#include "fixture.h"
#include "windows/containerproc.h"

using namespace wintest;

namespace {

// Runs the window set-up functions on real windows and reads the result back through the window
// API. The first fixture makes plain popups with a window record and calls set-up directly, so
// styles, geometry and the skin's tip can be compared with known starting values. The second opens
// a page in a container and puts a tracking tip on it whose messages pass through
// ZELToolTipWndProc; the page's click handler leaves a record that the tests count. Both share
// process set-up, and both destroy their windows in TearDown.
class WindowSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    // A class name can be registered only once per process, so the static keeps the first result
    // for every later test of the fixture.
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "SetUpTestWindow";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
  }
  void TearDown() override {
    for (HWND w : windows_)
      if (IsWindow(w)) DestroyWindow(w);
  }
  // A top-level window with a window record of the flags.
  HWND Make(DWORD flags, const ZELSkinPtr& skin = {}) {
    // WS_POPUP alone has no frame, so the client area starts out equal to the 400 x 300 window at
    // 200, 150. The fit and frame tests rely on these numbers.
    HWND w =
        CreateWindowExA(0, "SetUpTestWindow", "", WS_POPUP, 200, 150, 400, 300, nullptr, nullptr, nullptr, nullptr);
    windows_.push_back(w);
    ZELWindowPtr record = ZELCreateWindowParam(w, nullptr, "setup", flags);
    record->skin = skin;
    return w;
  }
  std::vector<HWND> windows_;
};

TEST_F(WindowSetUp, WindowFlagsBecomeStyles) {
  // A mask of 0 checks nothing: the 0x80000 row tests only the extended styles.
  const struct {
    DWORD flags;
    DWORD style;    // expected on
    DWORD noStyle;  // expected off
    DWORD ex;
    DWORD noEx;
  } cases[] = {
      {0, WS_SYSMENU, WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW},
      {0x10, WS_MINIMIZEBOX, WS_THICKFRAME | WS_MAXIMIZEBOX, 0, 0},
      {0x20, WS_THICKFRAME | WS_MAXIMIZEBOX, WS_MINIMIZEBOX, 0, 0},
      {0x400000, WS_THICKFRAME, WS_MAXIMIZEBOX, 0, 0},
      {0x80000, 0, 0, WS_EX_APPWINDOW, WS_EX_TOOLWINDOW},
      {0x40, WS_CAPTION, WS_SYSMENU, 0, 0},  // closing denied: the system frame has no menu
  };
  for (const auto& c : cases) {
    HWND w = Make(c.flags);
    EXPECT_TRUE(ZELCreateWindowTooltip(w, "Titled", nullptr));
    const auto style = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
    const auto ex = static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE));
    // Comparing with the whole mask matters for WS_CAPTION, which is two bits (WS_BORDER and
    // WS_DLGFRAME); a nonzero test would pass with just one of them.
    EXPECT_EQ(style & c.style, c.style) << std::hex << c.flags;
    EXPECT_EQ(style & c.noStyle, 0u) << std::hex << c.flags;
    EXPECT_EQ(ex & c.ex, c.ex) << std::hex << c.flags;
    EXPECT_EQ(ex & c.noEx, 0u) << std::hex << c.flags;
    char title[32] = {};
    GetWindowTextA(w, title, sizeof title);
    EXPECT_STREQ(title, "Titled");
  }
  // This window gets no window record, and set-up answers false for it.
  HWND bare = CreateWindowExA(0, "SetUpTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  windows_.push_back(bare);
  EXPECT_FALSE(ZELCreateWindowTooltip(bare, nullptr, nullptr));
}

TEST_F(WindowSetUp, AnUnskinnedWindowGetsTheSystemFrameAroundTheSameClientArea) {
  HWND w = Make(0x30);
  // The client origin is compared in screen coordinates: the frame has to grow outwards, leaving
  // the content at the same place and size.
  POINT before{0, 0};
  ClientToScreen(w, &before);
  RECT client{};
  GetClientRect(w, &client);
  ZELCreateWindowTooltip(w, nullptr, nullptr);
  EXPECT_EQ(GetWindowLongA(w, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  POINT after{0, 0};
  ClientToScreen(w, &after);
  RECT now{};
  GetClientRect(w, &now);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(now.right, client.right);
  EXPECT_EQ(now.bottom, client.bottom);
  EXPECT_EQ(ZELWindowSetSystemFrame(0x400, w), 0);  // the frame left as it is
  EXPECT_EQ(ZELWindowSetSystemFrame(0, nullptr), 0);
}

TEST_F(WindowSetUp, ASkinWithTipTextsGivesTheWindowOneToolTipAndItsFit) {
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  // These are margins in the order left, top, right, bottom, not a rectangle. The fit below takes
  // 4 + 4 from the width (400 to 392) and 28 + 4 from the height (300 to 268).
  skin->frame.work.rect = RECT{4, 28, 4, 4};
  HWND plain = Make(0, holder);
  ZELCreateWindowTooltip(plain, nullptr, skin);
  // No layer has a tip text yet, so no tool tip is made.
  EXPECT_EQ(ZELGetWindowParam(plain)->toolTip, nullptr);
  // The fit: shrunk by the content margins, in place.
  HWND fitted = Make(0, holder);
  ZELSkinFitWindow(fitted, 1, skin);
  RECT r{};
  GetWindowRect(fitted, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 150);
  EXPECT_EQ(r.right - r.left, 392);
  EXPECT_EQ(r.bottom - r.top, 268);

  skin->layers[2].defined = 1;
  skin->layers[2].tip = "Close";
  HWND tipped = Make(0, holder);
  ZELCreateWindowTooltip(tipped, nullptr, skin);
  HWND tip = ZELGetWindowParam(tipped)->toolTip;
  ASSERT_NE(tip, nullptr);
  char name[32] = {};
  GetClassNameA(tip, name, sizeof name);
  EXPECT_STREQ(name, "tooltips_class32");
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 600);
  EXPECT_TRUE(GetWindowLongA(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // The tip is not in windows_, so TearDown would not destroy it itself.
  DestroyWindow(tip);
}

// Script tips: a tracking tip on the container's window with the tip procedure in front.
class ScriptTips : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    Entry("tt\\page.htm",
          "<html><head><title>tips</title><script>"
          "function ZELOnToolTipClick() { external.record('tip click'); }"
          "</script></head><body>tips</body></html>");
    ZELIBCCreate("tt", "Tips", Url("tt\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window_, {},
                 {});
    // The page has to be loaded before a click, or its handler would not exist yet. Records made
    // while loading are then dropped so that only the test's own count.
    ASSERT_TRUE(WaitReady(window_));
    ClearRecords();
  }
  void TearDown() override {
    // The tip goes first, while the handle and the window named in its tool info still exist.
    if (tip_) DestroyWindow(tip_);
    if (handle_) handle_->Release();
    if (window_) DestroyWindow(window_);
  }
  void MakeTip(DWORD flags) {
    tip_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, nullptr,
                           nullptr, nullptr, nullptr);
    info_.cbSize = sizeof info_;
    info_.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    info_.hwnd = window_;
    info_.lpszText = const_cast<LPSTR>("a tip to click");
    SendMessageA(tip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info_));
    // The tip's handle is given the address of info_, which is why the tool info is a member and
    // not a local of this method.
    handle_ = ZELHandleCreateTip(tip_, &info_, flags, ContainerOf(window_));
    // The property holds the id of the handle just made, taken as the last in the list, so no
    // other tip handle may be created between these two lines.
    SetPropA(tip_, "ZELHANDLE::TOOLTIP", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(ZELHandleTipIds().back())));
    // SetWindowLongPtrA installs the tip procedure and returns the one it replaces, which is kept
    // in the property.
    SetPropA(
        tip_, "OLDWNDPROC",
        reinterpret_cast<HANDLE>(SetWindowLongPtrA(tip_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ZELToolTipWndProc))));
    // Positioned before activation, so that the tip first appears at 300, 300.
    SendMessageA(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 300));
    SendMessageA(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&info_));
    ASSERT_TRUE(IsWindowVisible(tip_));
  }
  void Click() {
    RECT r{};
    GetWindowRect(tip_, &r);
    SetCursorPos(r.left + 10, r.top + 8);
    // The press is answered with "do not activate, and discard the click", so the release is sent
    // separately below.
    EXPECT_EQ(SendMessageA(tip_, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(window_), 0), MA_NOACTIVATEANDEAT);
    SendMessageA(tip_, WM_LBUTTONUP, 0, MAKELPARAM(10, 8));
  }
  int Clicks() {
    int n = 0;
    for (const std::string& r : Records()) n += r == "tip click";
    return n;
  }
  HWND window_ = nullptr;
  HWND tip_ = nullptr;
  TTTOOLINFOA info_{};
  CZELDispatchEx* handle_ = nullptr;
};

TEST_F(ScriptTips, ATipThatHidesOnClickHidesAndTellsNobody) {
  MakeTip(ZELTIP_HIDEONCLICK);
  Click();
  EXPECT_FALSE(IsWindowVisible(tip_));
  // The condition is never true, so this pumps for the full 300 ms: a click report on its way to
  // the page would arrive before the count.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(Clicks(), 0);
}

TEST_F(ScriptTips, TipsHideOnTheOccasionsTheirFlagsName) {
  MakeTip(0x80);
  // TRUE comes back although no tip hides: 0x4 shares no bit with the tip's 0x80. The result here
  // does not tell whether something was hidden.
  EXPECT_TRUE(ZELHideTrackingTooltips(ContainerOf(window_)->window, 0x4));
  EXPECT_TRUE(IsWindowVisible(tip_));  // a move does not hide a tip made to hide on a press
  HWND stranger = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(ZELHideTrackingTooltips(stranger, 0x80));  // no container: nothing is hidden
  EXPECT_TRUE(IsWindowVisible(tip_));
  DestroyWindow(stranger);
  EXPECT_TRUE(ZELHideTrackingTooltips(ContainerOf(window_)->window, 0x80));
  EXPECT_FALSE(IsWindowVisible(tip_));
}

// Minimising the window takes its own tool tip and the tips made to hide off the screen.
TEST_F(ScriptTips, MinimisingTheWindowHidesItsTips) {
  MakeTip(0x80);
  HWND own = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 60, 20, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, own);
  ZELWindowPtr record = ZELGetWindowParam(window_);
  ASSERT_TRUE(record.IsSet());
  record->toolTip = own;
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  ShowWindow(own, SW_SHOWNOACTIVATE);
  ASSERT_TRUE(IsWindowVisible(own) && IsWindowVisible(tip_));
  ShowWindow(window_, SW_SHOWMINIMIZED);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(own) && !IsWindowVisible(tip_); }, 2000))
      << "own tip " << IsWindowVisible(own) << ", script tip " << IsWindowVisible(tip_);
  // The record must let go of the handle before the tip is destroyed, since the window and its
  // record live on until TearDown.
  record->toolTip = nullptr;
  DestroyWindow(own);
}

TEST_F(ScriptTips, AnyOtherTipStaysAndThePageHearsTheClick) {
  MakeTip(0);
  Click();
  EXPECT_TRUE(IsWindowVisible(tip_));
  // The page hears of the click only once messages are pumped, so the test waits up to 5 seconds
  // for exactly one record.
  ASSERT_TRUE(PumpUntil([&] { return Clicks() == 1; }, 5000));
  // A window that is no tip's goes straight to its own procedure.
  RemovePropA(tip_, "ZELHANDLE::TOOLTIP");
  EXPECT_NE(SendMessageA(tip_, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(window_), 0), MA_NOACTIVATEANDEAT);
}

}  // namespace
