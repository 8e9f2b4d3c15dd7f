// Placing program windows: the window size for a container size, position and visibility
// followers, the length and steps of slides, slides of real windows (direct, through the snapshot
// dialog, in from the screen's corner) and the snapshot painter's hints.
#include "windows/placement.h"

#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/gdi.h>
#include <platform/shell.h>
#include <platform/threads.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "windows/windowops.h"

using namespace wintest;

namespace {

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int ThreadWindowCount() {
  int count = 0;
  EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

TEST(SlideLength, ByWidthChangeFlagsAndDuration) {
  const struct {
    DWORD duration, flags;
    LONG from, to;
    DWORD length;
  } cases[] = {
      {1000, 0, 200, 200, 175},                // a move only: the shortest slide
      {1000, ZELSLIDE_LONGER, 200, 200, 262},  // lengthened by half, truncated
      {1000, 0, 100, 400, 300},                // the width change in ms
      {1000, 0, 400, 100, 300},                // shrinking counts the same
      {1000, 0, 0, 900, 400},                  // at most 400
      {1000, ZELSLIDE_LONGER, 0, 900, 600},    // ... lengthened after the clamp
      {100, 0, 100, 400, 100},                 // never more than the duration
      {0, 0, 100, 400, 300},                   // 0 stands for 1000
      {0, ZELSLIDE_EXACT, 200, 200, 1000},
      {250, ZELSLIDE_EXACT, 0, 900, 250},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.length, ZELSlideLength(c.duration, c.flags, c.from, c.to))
        << c.duration << " " << c.flags << " " << c.from << "->" << c.to;
  }
}

TEST(SlideSteps, MoveMonotonicallyAndEndOnTheTarget) {
  const struct {
    RECT start, target;
  } cases[] = {
      {{100, 100, 300, 200}, {700, 50, 1000, 450}},  // right, up, wider, taller
      {{900, 600, 1200, 700}, {10, 620, 110, 650}},  // left, down, narrower, lower
      {{0, 0, 50, 50}, {0, 0, 50, 50}},              // nowhere
  };
  for (const auto& c : cases) {
    const DWORD length = ZELSlideLength(1000, 0, c.start.right - c.start.left, c.target.right - c.target.left);
    RECT previous = ZELSlideStep(c.start, c.target, 0, length);
    EXPECT_EQ(RectText(c.start), RectText(previous));
    for (DWORD t = 10; t <= length + 10; t += 10) {
      const RECT step = ZELSlideStep(c.start, c.target, t, length);
      // Every edge only ever moves towards its target.
      const LONG now[4] = {step.left, step.top, step.right, step.bottom};
      const LONG before[4] = {previous.left, previous.top, previous.right, previous.bottom};
      const LONG goal[4] = {c.target.left, c.target.top, c.target.right, c.target.bottom};
      for (int i = 0; i < 4; ++i) {
        EXPECT_LE(std::abs(goal[i] - now[i]), std::abs(goal[i] - before[i])) << RectText(step) << " at " << t;
      }
      previous = step;
    }
    EXPECT_EQ(RectText(c.target), RectText(ZELSlideStep(c.start, c.target, length, length)));
  }
}

// The snapshot keeps its right part in view while the left edge moves, its bottom part while the
// top edge moves, and its top-left corner otherwise.
TEST(SlideSnapshot, HintsChooseThePartOfTheSnapshotInView) {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 100, 100);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
  const struct {
    RECT r;
    COLORREF c;
  } quadrants[] = {{{0, 0, 50, 50}, RGB(255, 0, 0)},
                   {{50, 0, 100, 50}, RGB(0, 255, 0)},
                   {{0, 50, 50, 100}, RGB(0, 0, 255)},
                   {{50, 50, 100, 100}, RGB(255, 255, 255)}};
  for (const auto& q : quadrants) {
    HBRUSH brush = CreateSolidBrush(q.c);
    FillRect(dc, &q.r, brush);
    DeleteObject(brush);
  }
  SelectObject(dc, old);
  DeleteDC(dc);

  HWND dialog = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, dialog);
  SetPropA(dialog, "BACKGROUNDBITMAP", bitmap);
  const struct {
    const char* hint;
    COLORREF expected;
  } cases[] = {{nullptr, RGB(255, 0, 0)},
               {"SSW_OPTIMIZEFORRIGHTLEFT", RGB(0, 255, 0)},
               {"SSW_OPTIMIZEFORBOTTOMTOP", RGB(0, 0, 255)}};
  for (const auto& c : cases) {
    RemovePropA(dialog, "SSW_OPTIMIZEFORRIGHTLEFT");
    RemovePropA(dialog, "SSW_OPTIMIZEFORBOTTOMTOP");
    if (c.hint) SetPropA(dialog, c.hint, bitmap);
    HBITMAP target = CreateCompatibleBitmap(screen, 50, 50);
    HDC paint = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(paint, target);
    PaintSlideSnapshot(dialog, paint);
    EXPECT_EQ(c.expected, GetPixel(paint, 25, 25) & 0xFFFFFF) << (c.hint ? c.hint : "none");
    SelectObject(paint, previous);
    DeleteDC(paint);
    DeleteObject(target);
  }
  RemovePropA(dialog, "BACKGROUNDBITMAP");
  DestroyWindow(dialog);
  DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
}

class WindowPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    Entry("place\\page.htm", "<html><body>page</body></html>");
  }
  void TearDown() override {
    for (HWND w : windows_) {
      if (IsWindow(w)) DestroyWindow(w);
    }
  }
  // A program window (with its record) at the rectangle, shown or hidden.
  HWND Open(const RECT& r, bool visible = true) {
    HWND window = nullptr;
    ZELIBCCreate("place", "Place", Url("place\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window,
                 {}, {});
    EXPECT_NE(nullptr, window);
    windows_.push_back(window);
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    return window;
  }
  // Binds the follower's container to one of the leader's follower lists (as script does it).
  void Follow(HWND leader, LLRef ZELBASEWINDOW::*list, HWND follower) {
    const ZELWindowPtr record = ZELGetWindowParam(leader);
    const ZELContainerPtr container = ContainerOf(follower);
    ZELContainerPtr copy = container;
    LLITEM* item = LockedListInsert(0, (record.get()->*list).list, container.get(), LL_APPEND,
                                    reinterpret_cast<ULONG_PTR>(copy.Marshal(0)), 0, LLF_VALUEITEM, nullptr);
    item->destroy = ZELContainerEnvelopeItemFree;
  }

  std::vector<HWND> windows_;
};

TEST_F(WindowPlacement, ContainerSizeGrowsByTheSkinFrame) {
  HWND window = Open({0, 0, 300, 200});
  LONG x = 7, y = 9, w = 400, h = 300;
  // Without a skin nothing changes (records are made with an empty skin: taken away).
  const ZELWindowPtr record = ZELGetWindowParam(window);
  record->skin.Release();
  EXPECT_FALSE(ZELWindowSizeFromContainerSize(ContainerOf(window)->window, &x, &y, &w, &h));
  EXPECT_EQ(400, w);
  LockedSkinCreate(&record->skin);
  record->skin->frame.work.rect = RECT{5, 30, 5, 5};
  EXPECT_TRUE(ZELWindowSizeFromContainerSize(ContainerOf(window)->window, &x, &y, &w, &h));
  EXPECT_EQ(410, w);
  EXPECT_EQ(335, h);
  EXPECT_EQ(7, x);
  EXPECT_EQ(9, y);
}

// A strip reserved at the left edge moves the work area off 0: centring and the slide-in corner
// stay inside it.
TEST_F(WindowPlacement, CentringAndSlideInKeepToAWorkAreaThatDoesNotStartAtZero) {
  HWND bar = Open({0, 0, 100, 100});
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.hWnd = bar;
  data.uEdge = ABE_LEFT;
  data.rc = RECT{0, 0, 100, GetSystemMetrics(SM_CYSCREEN)};
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &data));
  SHAppBarMessage(ABM_SETPOS, &data);
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  ASSERT_EQ(100, work.left);

  HWND window = Open({0, 0, 301, 201}, false);
  ZELCenterWindow(window, 0);
  EXPECT_EQ(100 + (work.right - 100) / 2 - 301 / 2, WindowRectOf(window).left);
  EXPECT_EQ(work.bottom / 2 - 201 / 2, WindowRectOf(window).top);
  EXPECT_TRUE(IsWindowVisible(window));
  // Larger than the area with the shrinking mode: exactly the area; hidden stays hidden.
  ShowWindow(window, SW_HIDE);
  SetWindowPos(window, nullptr, 0, 0, 5000, 5000, SWP_NOZORDER | SWP_NOACTIVATE);
  ZELCenterWindow(window, ZELCENTER_SHRINK | ZELCENTER_KEEPHIDDEN);
  EXPECT_EQ(RectText(work), RectText(WindowRectOf(window)));
  EXPECT_FALSE(IsWindowVisible(window));
  SHAppBarMessage(ABM_REMOVE, &data);
}

TEST_F(WindowPlacement, PositionFollowersKeepTheirOffsetOrSitUnderTheLeader) {
  const RECT leaderAt{100, 100, 500, 400};
  HWND leader = Open(leaderAt);
  HWND follower = Open({150, 450, 350, 550});
  Follow(leader, &ZELBASEWINDOW::positionFollowers, follower);
  const ZELWindowPtr record = ZELGetWindowParam(leader);
  const LONG parked = 2 * GetSystemMetrics(SM_CXVIRTUALSCREEN) + 50;
  const struct {
    const char* anchor;
    RECT from;
    RECT expected;
  } cases[] = {
      // The leader goes to (300, 200): the follower keeps its offset of (50, 350).
      {nullptr, {150, 450, 350, 550}, {350, 550, 550, 650}},
      // Under the leader's new rectangle, at the new offset's x.
      {"bottom", {150, 450, 350, 550}, {350, 500, 550, 600}},
      // Centred under it: 300 + (400 - 200) / 2.
      {"BOTTOM-center", {150, 450, 350, 550}, {400, 500, 600, 600}},
      // Parked off-screen by a slide: left there.
      {nullptr, {parked, 450, parked + 200, 550}, {parked, 450, parked + 200, 550}},
  };
  for (const auto& c : cases) {
    SetWindowPos(leader, nullptr, leaderAt.left, leaderAt.top, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(follower, nullptr, c.from.left, c.from.top, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    HeapFreeExt(record->anchorText);
    record->anchorText = c.anchor ? StrDupExt(c.anchor) : nullptr;
    const WINDOWPOS position{leader, nullptr, 300, 200, 400, 300, SWP_NOZORDER};
    ZELWindowMoveFollowers(&position, nullptr, ZELFOLLOW_MOVE, record);
    EXPECT_EQ(RectText(c.expected), RectText(WindowRectOf(follower))) << (c.anchor ? c.anchor : "offset");
  }
  // A move that keeps the place moves nobody; without a position the leader's own place counts.
  SetWindowPos(follower, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE);
  const WINDOWPOS still{leader, nullptr, 0, 0, 10, 10, SWP_NOMOVE};
  ZELWindowMoveFollowers(&still, nullptr, ZELFOLLOW_MOVE, record);
  EXPECT_EQ(0, WindowRectOf(follower).left);
  HeapFreeExt(record->anchorText);
  record->anchorText = StrDupExt("bottom");
  ZELWindowMoveFollowers(nullptr, nullptr, ZELFOLLOW_MOVE, record);
  EXPECT_EQ(400, WindowRectOf(follower).top);
}

TEST_F(WindowPlacement, VisibilityFollowersShowAndHideWithTheLeader) {
  HWND leader = Open({0, 0, 200, 100});
  HWND follower = Open({0, 200, 200, 300}, false);
  HWND gone = Open({0, 300, 200, 400}, false);
  Follow(leader, &ZELBASEWINDOW::visibilityFollowers, follower);
  Follow(leader, &ZELBASEWINDOW::visibilityFollowers, gone);
  DestroyWindow(gone);  // passed over from now on
  const ZELWindowPtr record = ZELGetWindowParam(leader);
  const struct {
    bool leaderVisible;
    const WINDOWPOS* position;
    DWORD operation;
    bool expected;
  } cases[] = {
      {true, nullptr, ZELFOLLOW_VISIBILITY, true},  // the leader's own visibility
      {false, nullptr, ZELFOLLOW_VISIBILITY, false},
      {true, nullptr, ZELFOLLOW_VISIBILITY | ZELFOLLOW_HIDEALL, false},
      {false, nullptr, ZELFOLLOW_VISIBILITY | ZELFOLLOW_SHOWALL, true},
  };
  for (const auto& c : cases) {
    ShowWindow(leader, c.leaderVisible ? SW_SHOWNA : SW_HIDE);
    ZELWindowMoveFollowers(c.position, nullptr, c.operation | ZELFOLLOW_ASYNC, record);
    EXPECT_TRUE(PumpUntil([&] { return (IsWindowVisible(follower) != FALSE) == c.expected; }, 2000))
        << c.operation << " " << c.leaderVisible;
  }
  // A position that shows the leader shows them only when asked to; one that hides it likewise.
  const WINDOWPOS show{leader, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW};
  const WINDOWPOS hide{leader, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW};
  ZELWindowMoveFollowers(&show, nullptr, ZELFOLLOW_VISIBILITY, record);
  EXPECT_TRUE(IsWindowVisible(follower));
  ZELWindowMoveFollowers(&hide, nullptr, ZELFOLLOW_VISIBILITY, record);
  EXPECT_TRUE(IsWindowVisible(follower));
  ZELWindowMoveFollowers(&hide, nullptr, ZELFOLLOW_VISIBILITY | ZELFOLLOW_HIDEWITHPOSITION, record);
  EXPECT_FALSE(IsWindowVisible(follower));
  ZELWindowMoveFollowers(&show, nullptr, ZELFOLLOW_VISIBILITY | ZELFOLLOW_SHOWWITHPOSITION, record);
  EXPECT_TRUE(IsWindowVisible(follower));
}

TEST_F(WindowPlacement, SlidesEndOnTheTarget) {
  HWND window = Open({100, 100, 300, 200});
  const int before = ThreadWindowCount();
  // To where it is, through the snapshot: the dialog comes and goes, the window stays as it was.
  RECT same = WindowRectOf(window);
  ZELSlideWindowRect(window, nullptr, &same, 1000, 0);
  EXPECT_EQ("100,100,300,200", RectText(WindowRectOf(window)));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(before, ThreadWindowCount());

  const struct {
    DWORD flags;
    RECT target;
  } cases[] = {
      {0, {400, 150, 700, 250}},              // snapshot, wider
      {ZELSLIDE_DIRECT, {50, 60, 250, 160}},  // the window itself
      {ZELSLIDE_DIRECT | ZELSLIDE_EXACT, {60, 70, 260, 170}},
  };
  for (const auto& c : cases) {
    RECT target = c.target;
    ZELSlideWindowRect(window, nullptr, &target, 200, c.flags);
    EXPECT_EQ(RectText(c.target), RectText(WindowRectOf(window))) << c.flags;
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(before, ThreadWindowCount()) << c.flags;
  }
  // A container area grows by the skin frame: right and bottom are width and height.
  const ZELWindowPtr record = ZELGetWindowParam(window);
  LockedSkinCreate(&record->skin);
  record->skin->frame.work.rect = RECT{5, 30, 5, 5};
  RECT area{10, 20, 200, 100};
  ZELSlideWindowRect(window, nullptr, &area, 100, ZELSLIDE_DIRECT | ZELSLIDE_CONTAINERAREA);
  EXPECT_EQ("10,20,210,135", RectText(WindowRectOf(window)));
}

TEST_F(WindowPlacement, SlideInStopsAtTheWorkAreaCornerAndSlideOutLeavesTheScreen) {
  HWND window = Open({0, 0, 200, 100}, false);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info));
  const RECT& work = info.rcWork;
  ZELSlideInBottomTop(window, ZELSLIDE_DIRECT);
  EXPECT_EQ(RectText(RECT{work.right - 201, work.bottom - 101, work.right - 1, work.bottom - 1}), RectText(WindowRectOf(window)));
  EXPECT_TRUE(IsWindowVisible(window));
  ZELSlideOutRightLeft(window, ZELSLIDE_DIRECT);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), WindowRectOf(window).left);
  ZELSlideInRightLeft(window, ZELSLIDE_DIRECT);
  EXPECT_EQ(work.right - 201, WindowRectOf(window).left);
  // A hidden window is not slid out.
  ShowWindow(window, SW_HIDE);
  const RECT hidden = WindowRectOf(window);
  ZELSlideOutBottomTop(window, ZELSLIDE_DIRECT);
  EXPECT_EQ(RectText(hidden), RectText(WindowRectOf(window)));
}

}  // namespace
