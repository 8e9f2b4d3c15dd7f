// Splash screens over a skinned window's page: a strip of four frames in four known colours, read
// back from the window's surface at the splash's place while the frames advance; placement,
// refusals, a second show, and the removal that ends the splash thread.
#include "windows/splash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "paint/motion.h"
#include "windows/containerfunctions.h"
#include "topfixture.h"

namespace {

using namespace toptest;

constexpr uint32_t kFrames[4] = {0xFFE02020, 0xFF20C020, 0xFF2020E0, 0xFFE0E020};
constexpr int kSize = 16;

int FrameOf(uint32_t pixel) {
  for (int i = 0; i < 4; ++i)
    if (SameColor(pixel, kFrames[i])) return i;
  return -1;
}

class Splash : public SkinnedWindows {
 protected:
  void SetUp() override {
    SkinnedWindows::SetUp();
    painttest::Picture strip(kSize, 4 * kSize);
    for (int f = 0; f < 4; ++f) strip.Fill(0, f * kSize, kSize, kSize, kFrames[f]);
    Write(Host("splash.png"), painttest::Png(strip));
    ZELInstallSplash();
  }
  void TearDown() override {
    for (HWND window : windows_) {
      if (HWND host = GetDlgItem(window, kBrowserHostId)) ZELSplashRemove(host);
    }
    wintest::PumpUntil([&] {
      for (HWND window : windows_)
        if (GetDlgItem(GetDlgItem(window, kBrowserHostId), kSplashWindowId)) return false;
      return true;
    });
    SkinnedWindows::TearDown();
  }

  // A window whose container wears a skin with a splash of the strip.
  HWND OpenWithSplashSkin(POINT position, double framesPerSecond = 4, LONG frameHeight = kSize,
                          const char* image = "splash.png") {
    HWND window = Open(0, "top\\bare.htm");
    if (!window) return nullptr;
    ZELSkinPtr skin = Skin(window);
    skin->splashImage.file = Sys(image);
    skin->splashPosition = position;
    skin->splashSize = POINT{kSize, frameHeight};
    skin->splashFramesPerSecond = framesPerSecond;
    skin->splashVertical = 1;  // frames stacked, as the skin reader gives it unless "horizontal"
    wintest::ContainerOf(window)->skin = skin;
    return window;
  }
  static HWND HostOf(HWND window) { return GetDlgItem(window, kBrowserHostId); }
  static HWND Inner(HWND window) { return GetDlgItem(GetDlgItem(HostOf(window), kSplashWindowId), kSplashImageId); }
  static ZELMOTION* Record(HWND window) { return static_cast<ZELMOTION*>(GetPropA(Inner(window), "ZELSPLASH")); }
  static HWND Browser(HWND window) { return FindChildWindow(HostOf(window), "Shell Embedding", nullptr); }

  // The inner window's rectangle relative to the host, once the splash thread attached it, fitted
  // it (or left it unplaced where there is no room) and started its frames: the record is there
  // before the fit, which a loaded machine may leave for long.
  RECT Placed(HWND window) {
    EXPECT_TRUE(wintest::PumpUntil([&] {
      ZELMOTION* record = Record(window);
      return ZELIsValidMotion(record) && ZELMotionTimer(record).load() != 0;
    })) << "no splash started";
    wintest::PumpUntil([] { return false; }, 50);
    RECT inner{}, host{};
    GetWindowRect(Inner(window), &inner);
    GetWindowRect(HostOf(window), &host);
    OffsetRect(&inner, -host.left, -host.top);
    return inner;
  }
  // The colour at the middle of the inner window, in the window's surface.
  uint32_t Middle(HWND window) {
    RECT inner{}, frame{};
    GetWindowRect(Inner(window), &inner);
    GetWindowRect(window, &frame);
    const POINT at = Center(inner);
    return SurfacePixel(window, at.x - frame.left, at.y - frame.top);
  }
};

TEST_F(Splash, TheFramesOfTheStripCycleInTheInnerWindow) {
  HWND window = OpenWithSplashSkin(POINT{-1, -1});
  ASSERT_TRUE(window);
  HWND host = HostOf(window);
  ASSERT_TRUE(ZELSplashShow(host));
  EXPECT_TRUE(GetPropA(host, "ZELSPLASH"));
  EXPECT_FALSE(IsWindowVisible(Browser(window)));
  const RECT placed = Placed(window);
  ZELMOTION* record = Record(window);
  EXPECT_EQ(250, record->period);
  EXPECT_EQ(4, record->frameCount);
  EXPECT_EQ(2, record->references);

  // Every colour seen in the order of the strip, wrapping after the last.
  std::vector<int> seen;
  wintest::PumpUntil(
      [&] {
        const int frame = FrameOf(Middle(window));
        if (frame >= 0 && (seen.empty() || seen.back() != frame)) seen.push_back(frame);
        return seen.size() >= 6;
      },
      5000);
  ASSERT_GE(seen.size(), 6u) << "frames seen: " << seen.size();
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ((seen[i - 1] + 1) % 4, seen[i]) << "step " << i;
  // The outer window covers the host, the frame sits in its middle.
  RECT area{};
  GetClientRect(host, &area);
  const POINT middle{area.right / 2, area.bottom / 2};
  EXPECT_EQ(wintest::RectText(RECT{middle.x - 8, middle.y - 8, middle.x + 8, middle.y + 8}), wintest::RectText(placed));

  // A second show finds the splash there and starts nothing.
  const DWORD thread = GetWindowThreadProcessId(Inner(window), nullptr);
  EXPECT_FALSE(ZELSplashShow(host));
  EXPECT_EQ(record, Record(window));

  // Removal: frame 0 and one reference left (the creator's, released later), the browser shown
  // again, the windows gone and with them the splash thread.
  HWND inner = Inner(window);
  EXPECT_TRUE(ZELSplashRemove(host));
  EXPECT_FALSE(GetPropA(host, "ZELSPLASH"));
  EXPECT_FALSE(GetPropA(inner, "ZELSPLASH"));
  EXPECT_EQ(0, record->currentFrame);
  EXPECT_EQ(1, record->references);
  EXPECT_EQ(0u, record->timer);
  EXPECT_TRUE(IsWindowVisible(Browser(window)));
  EXPECT_TRUE(wintest::PumpUntil([&] { return !GetDlgItem(host, kSplashWindowId); }));
  EXPECT_TRUE(wintest::PumpUntil([&] { return !PostThreadMessageA(thread, WM_NULL, 0, 0); }));
}

TEST_F(Splash, PageScriptShowsAndRemovesTheSplash) {
  HWND window = OpenWithSplashSkin(POINT{-1, -1});
  ASSERT_TRUE(window);
  EXPECT_EQ(0, Script(window, u"ZELShowSplash", {Window(window), Number(1)}, ZELCCInvokeContainers));
  Placed(window);
  EXPECT_TRUE(ZELIsValidMotion(Record(window))) << "no splash after ZELShowSplash(container, true)";
  EXPECT_FALSE(IsWindowVisible(Browser(window)));
  EXPECT_EQ(0, Script(window, u"ZELShowSplash", {Window(window), Number(0)}, ZELCCInvokeContainers));
  EXPECT_TRUE(wintest::PumpUntil([&] { return !GetDlgItem(HostOf(window), kSplashWindowId); }));
  EXPECT_TRUE(IsWindowVisible(Browser(window)));
}

TEST_F(Splash, AWindowClosedUnderItsSplashTakesTheSplashAlong) {
  HWND window = OpenWithSplashSkin(POINT{-1, -1});
  ASSERT_TRUE(window);
  ASSERT_TRUE(ZELSplashShow(HostOf(window)));
  Placed(window);
  ZELMOTION* record = Record(window);
  const DWORD thread = GetWindowThreadProcessId(Inner(window), nullptr);
  DestroyWindow(window);
  // Both references went with the windows: the record is freed and the splash thread ends.
  EXPECT_FALSE(ZELIsValidMotion(record));
  EXPECT_TRUE(wintest::PumpUntil([&] { return !PostThreadMessageA(thread, WM_NULL, 0, 0); }));
}

// The window's thread removes a splash while its frames are stepped (100 a second) and painted on
// other threads: the splash's own, and one more that paints the frame as it does, without pause.
// The record's frame and timer are taken whole by each thread, and the removal leaves frame 0 and
// no timer however the threads meet.
TEST_F(Splash, ASplashRemovedWhileOtherThreadsStepAndPaintItsFramesStopsAtItsFirstFrame) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HWND window = OpenWithSplashSkin(POINT{-1, -1}, 100);
    ASSERT_TRUE(window);
    HWND host = HostOf(window);
    ASSERT_TRUE(ZELSplashShow(host));
    Placed(window);
    ZELMOTION* record = Record(window);
    ASSERT_TRUE(record);
    HWND inner = Inner(window);
    std::atomic<bool> done{false};
    std::atomic<int> paints{0};
    std::thread painter([&] {
      HDC dc = CreateCompatibleDC(nullptr);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, kSize, kSize);
      HGDIOBJ old = SelectObject(dc, bitmap);
      while (!done.load()) {
        ZELSplashPaintFrame(inner, dc);
        paints.fetch_add(1);
      }
      SelectObject(dc, old);
      DeleteObject(bitmap);
      DeleteDC(dc);
    });
    int steps = 0, last = -1;
    wintest::PumpUntil(
        [&] {
          const int frame = FrameOf(Middle(window));
          if (frame >= 0 && frame != last) ++steps, last = frame;
          return steps >= 3 && paints.load() > 0;
        },
        5000);
    EXPECT_GE(steps, 3) << "the frames did not play";
    EXPECT_TRUE(ZELSplashRemove(host));
    done = true;
    painter.join();
    EXPECT_EQ(0, record->currentFrame);
    EXPECT_EQ(0u, record->timer);
    EXPECT_EQ(1, record->references);
    EXPECT_TRUE(wintest::PumpUntil([&] { return !GetDlgItem(host, kSplashWindowId); }));
  }
}

TEST_F(Splash, PlacementFollowsThePositionAndNeedsRoomForAFrame) {
  struct Case {
    POINT position;
    SIZE host;  // 0: as the window gives it
    bool placed;
  };
  const Case cases[] = {
      {{10, 20}, {0, 0}, true}, {{10, -1}, {0, 0}, true},  {{-1, 5}, {0, 0}, true},
      {{0, 0}, {16, 16}, true}, {{0, 0}, {15, 16}, false}, {{0, 0}, {16, 15}, false},
  };
  for (const Case& c : cases) {
    HWND window = OpenWithSplashSkin(c.position, 3);
    ASSERT_TRUE(window);
    HWND host = HostOf(window);
    if (c.host.cx) SetWindowPos(host, nullptr, 0, 0, c.host.cx, c.host.cy, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    GetClientRect(host, &client);
    ASSERT_TRUE(ZELSplashShow(host));
    const RECT placed = Placed(window);
    EXPECT_EQ(333, Record(window)->period);
    const LONG x = c.position.x < 0 ? client.right / 2 - 8 : c.position.x;
    const LONG y = c.position.y < 0 ? client.bottom / 2 - 8 : c.position.y;
    const RECT expected = c.placed ? RECT{x, y, x + kSize, y + kSize} : RECT{0, 0, 0, 0};
    EXPECT_EQ(wintest::RectText(expected), wintest::RectText(placed))
        << c.position.x << "," << c.position.y << " in " << client.right << "x" << client.bottom;
    RECT outer{};
    GetClientRect(GetDlgItem(host, kSplashWindowId), &outer);
    EXPECT_EQ(c.placed ? client.right : 0, outer.right);
    ZELSplashRemove(host);
  }
  // A host that grows refits the splash.
  HWND window = OpenWithSplashSkin(POINT{-1, -1});
  HWND host = HostOf(window);
  SetWindowPos(host, nullptr, 0, 0, 15, 15, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(ZELSplashShow(host));
  EXPECT_EQ(wintest::RectText(RECT{0, 0, 0, 0}), wintest::RectText(Placed(window)));
  SetWindowPos(host, nullptr, 0, 0, 40, 30, SWP_NOMOVE | SWP_NOZORDER);
  wintest::PumpUntil([] { return false; }, 50);
  EXPECT_EQ(wintest::RectText(RECT{12, 7, 28, 23}), wintest::RectText(Placed(window)));
}

TEST_F(Splash, NothingIsShownWithoutASkinAFrameOrAPicture) {
  struct Case {
    const char* what;
    double framesPerSecond;
    LONG frameHeight;
    const char* image;
    bool marked;  // the host is marked and its browser hidden all the same
  };
  const Case cases[] = {
      {"no frame rate", 0, kSize, "splash.png", false},
      {"a negative frame rate", -2, kSize, "splash.png", false},
      {"no frame height", 4, 0, "splash.png", false},
      {"no picture", 4, kSize, "missing.png", true},
  };
  for (const Case& c : cases) {
    HWND window = OpenWithSplashSkin(POINT{-1, -1}, c.framesPerSecond, c.frameHeight, c.image);
    ASSERT_TRUE(window);
    HWND host = HostOf(window);
    EXPECT_FALSE(ZELSplashShow(host)) << c.what;
    EXPECT_EQ(c.marked, GetPropA(host, "ZELSPLASH") != nullptr) << c.what;
    EXPECT_EQ(!c.marked, IsWindowVisible(Browser(window)) != FALSE) << c.what;
    wintest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(nullptr, GetDlgItem(host, kSplashWindowId)) << c.what;
  }
  // A container without a skin.
  HWND window = Open(0, "top\\bare.htm");
  ASSERT_TRUE(window);
  EXPECT_FALSE(ZELFindSkinnedContainer(window).IsSet());
  EXPECT_FALSE(ZELSplashShow(HostOf(window)));
  EXPECT_FALSE(ZELSplashFit(HostOf(window)));
  EXPECT_FALSE(GetPropA(HostOf(window), "ZELSPLASH"));
}

}  // namespace
