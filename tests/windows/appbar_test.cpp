// Program windows docked as app bars: the strip they reserve, the style and frame they take on and
// give back, their width rule, the event their page hears, and the counting of their record.
#include "windows/appbar.h"

#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/shell.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "browser/ibc.h"
#include "fixture.h"

using namespace wintest;

namespace {

RECT WorkArea() {
  RECT r{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

int BarEvents() {
  int n = 0;
  for (const std::string& r : Records()) n += r == "bar true";
  return n;
}

class AppBar : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZelccSetVirtualDesktop(1920, 1080);
    Entry("ab\\page.htm",
          "<html><head><title>bar</title><script>"
          "function ZELOnAfterAppBarPosChange() { external.record('bar ' + arguments[arguments.length - 1]); }"
          "</script></head><body>bar</body></html>");
    ZELIBCCreate("ab", "Bar", Url("ab\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window_, {},
                 {});
    ASSERT_TRUE(WaitReady(window_));
    SetWindowPos(window_, nullptr, 100, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window_, SW_SHOWNA);
    ClearRecords();
    bar_ = ZELAppBarCreate();
    bar_->window = window_;
  }
  void TearDown() override {
    if (window_ && IsWindow(window_)) {
      ZELAppBarWindowDestroyed(window_);  // (what the window's WM_NCDESTROY does)
      DestroyWindow(window_);
    }
    ZELAppBarRelease(bar_);
  }
  // Docks at an edge with a size and runs the placing that docking posted.
  void Dock(LONG edge, LONG size) {
    bar_->edge = edge;
    bar_->size = size;
    ZELAppBarSet(TRUE, bar_);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window_, CMSG_APPBARSETPOSITION, CMSG_APPBARSETPOSITION, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    ZELAppBarOnSetPosition(window_);
  }
  DWORD Flags() { return ZELGetWindowParam(window_)->flags; }

  HWND window_ = nullptr;
  ZELAPPBAR* bar_ = nullptr;
};

TEST_F(AppBar, DockingAtTheRightReservesTheStripAndUndockingGivesAllBack) {
  // (program windows without the application-window flag are tool windows: this one is not)
  SetWindowLongA(window_, GWL_EXSTYLE, GetWindowLongA(window_, GWL_EXSTYLE) & ~WS_EX_TOOLWINDOW);
  const LONG exBefore = GetWindowLongA(window_, GWL_EXSTYLE);
  Dock(ABE_RIGHT, 200);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "1720,0,1920,1080");
  EXPECT_EQ(WorkArea().right, 1720);
  EXPECT_TRUE(GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(Flags() & ZELWF_DONTMOVEFRAME);
  EXPECT_FALSE(ZelccHasTaskbarButton(window_));
  EXPECT_EQ(GetPropA(window_, "ZELAPPBAR"), bar_);
  ASSERT_TRUE(PumpUntil([] { return BarEvents() == 1; }, 5000));
  // A window maximised now stays outside the strip.
  HWND other = CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ShowWindow(other, SW_MAXIMIZE);
  EXPECT_EQ(WindowRectOf(other).right, 1720);
  DestroyWindow(other);

  ZELAppBarSet(FALSE, bar_);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "100,100,500,400");
  EXPECT_EQ(GetWindowLongA(window_, GWL_EXSTYLE), exBefore);
  EXPECT_FALSE(Flags() & ZELWF_DONTMOVEFRAME);
  EXPECT_TRUE(ZelccHasTaskbarButton(window_));
  EXPECT_EQ(GetPropA(window_, "ZELAPPBAR"), nullptr);
  EXPECT_EQ(WorkArea().right, 1920);
}

TEST_F(AppBar, SizeMinusOneKeepsTheWidthTheUserGaveTheBar) {
  Dock(ABE_LEFT, -1);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "0,0,400,1080");
  // The user drags the inner border; the shell's next ABN_POSCHANGED keeps that width.
  SetWindowPos(window_, nullptr, 0, 0, 250, 1080, SWP_NOZORDER | SWP_NOACTIVATE);
  ZELAppBarOnPosChanged(window_);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "0,0,250,1080");
  EXPECT_EQ(WorkArea().left, 250);
  // A fixed size puts the bar back to it at every placing.
  bar_->size = 120;
  ZELAppBarOnPosChanged(window_);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "0,0,120,1080");
  ZELAppBarSet(FALSE, bar_);
  EXPECT_EQ(WorkArea().left, 0);
}

TEST_F(AppBar, MovingToTheOtherEdgeThenUndockingRestoresTheFirstRectangleAndStyle) {
  SetWindowLongA(window_, GWL_EXSTYLE, GetWindowLongA(window_, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  Dock(ABE_LEFT, 150);
  // As the attach function does: out of the shell, then registered again at the other edge.
  AppBarRegister(window_, FALSE);
  Dock(ABE_RIGHT, 180);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "1740,0,1920,1080");
  ZELAppBarSet(FALSE, bar_);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "100,100,500,400");
  EXPECT_TRUE(GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);  // it had it before
}

TEST_F(AppBar, TopBottomAndUnknownEdgesAreRegisteredButNeverPlaced) {
  for (LONG edge : {LONG{ABE_TOP}, LONG{ABE_BOTTOM}, LONG{5}}) {
    Dock(edge, 100);
    EXPECT_EQ(ZELAppBarReposition(bar_), 0);
    EXPECT_EQ(RectText(WindowRectOf(window_)), "100,100,500,400") << edge;
    EXPECT_EQ(RectText(WorkArea()), "0,0,1920,1080");
    ZELAppBarSet(FALSE, bar_);
  }
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(BarEvents(), 0);
}

TEST_F(AppBar, AHiddenWindowShowsAtItsFirstPlacingWithoutActivation) {
  ShowWindow(window_, SW_HIDE);
  HWND active = GetActiveWindow();
  Dock(ABE_RIGHT, 200);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_EQ(GetActiveWindow(), active);
  ZELAppBarSet(FALSE, bar_);
}

TEST_F(AppBar, TheRecordIsHeldByThePropertyAndByPostedPlacingsUntilTheWindowGoes) {
  bar_->edge = ABE_RIGHT;
  bar_->size = 100;
  ZELAppBarSet(TRUE, bar_);
  ZELAppBarSet(TRUE, bar_);                 // docked again at the same edge: one property reference still
  EXPECT_EQ(bar_->refs.load(), 1 + 1 + 2);  // ours, the property's, two posted placings
  ZELAppBarOnSetPosition(window_);          // one placing handled
  EXPECT_EQ(bar_->refs.load(), 3);
  EXPECT_EQ(bar_->posted, 1);
  // The window goes with a placing still posted: the property's and the placing's references go.
  ZELAppBarWindowDestroyed(window_);
  EXPECT_EQ(bar_->refs.load(), 1);
  EXPECT_EQ(GetPropA(window_, "ZELAPPBAR"), nullptr);
  EXPECT_EQ(WorkArea().right, 1920);
  // Its message then finds no record.
  ZELAppBarOnSetPosition(window_);
  EXPECT_EQ(bar_->refs.load(), 1);
}

TEST_F(AppBar, TheWindowProcedurePlacesPostedPlacingsAndItsEndReleasesTheRecord) {
  bar_->edge = ABE_RIGHT;
  bar_->size = 100;
  ZELAppBarSet(TRUE, bar_);
  ZELAppBarSet(TRUE, bar_);
  EXPECT_EQ(bar_->refs.load(), 4);  // ours, the property's, two posted placings
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, window_, CMSG_APPBARSETPOSITION, CMSG_APPBARSETPOSITION, PM_REMOVE));
  DispatchMessageA(&msg);
  EXPECT_EQ(RectText(WindowRectOf(window_)), "1820,0,1920,1080");
  EXPECT_EQ(WorkArea().right, 1820);
  EXPECT_EQ(bar_->refs.load(), 3);
  // Destroyed with the other placing still posted: the strip and both references go with it.
  DestroyWindow(window_);
  EXPECT_EQ(bar_->refs.load(), 1);
  EXPECT_EQ(WorkArea().right, 1920);
}

}  // namespace
