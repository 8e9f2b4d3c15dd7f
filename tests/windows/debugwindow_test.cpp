// The debug output window: where it opens, and the lines the statistics dump writes into it, read
// back from the window's pixels.
#include "windows/debugwindow.h"

#include <gtest/gtest.h>
#include <platform/gdi.h>
#include <platform/surface.h>

#include <climits>
#include <cstdlib>

#include "base/msgloop.h"
#include "browser/basecontainer.h"
#include "fixture.h"

namespace {

constexpr RECT kNone{0, 0, 0, 0};

class DebugWindow : public testing::Test {
 protected:
  void SetUp() override {
    wintest::SetUpProcess();
    window_ = ZELCreateDebugWindow(nullptr);
    ASSERT_NE(nullptr, window_);
    wintest::PumpUntil([] { return false; }, 50);
  }
  void TearDown() override {
    if (IsWindow(window_)) DestroyWindow(window_);
  }

  RECT Client() const {
    RECT r{};
    GetClientRect(window_, &r);
    return r;
  }

  // Writes a line as the statistics dump does and lets the window draw it.
  void Line(int x, int y, const char* text) {
    ASSERT_TRUE(PostThrottledUserMessage(x, nullptr, window_, y, "%s", text));
    wintest::PumpUntil([] { return false; }, 50);
  }

  // The box of the non-white pixels inside an area of the client (client coordinates); empty when
  // the area is all white. `count` receives their summed darkness.
  RECT Ink(const RECT& area, int* count = nullptr) const {
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    RECT frame{};
    GetWindowRect(window_, &frame);
    const int dx = origin.x - frame.left, dy = origin.y - frame.top;
    platform::wm::SurfacePixels s = platform::wm::SurfaceOf(window_);
    RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (LONG y = area.top; y < area.bottom; ++y) {
      for (LONG x = area.left; x < area.right; ++x) {
        const int sx = x + dx, sy = y + dy;
        if (!s.pixels || sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
        const uint32_t pixel = reinterpret_cast<const uint32_t*>(s.pixels + sy * s.stride)[sx] & 0xFFFFFF;
        if (pixel == 0xFFFFFF) continue;
        // Darkness summed: heavier strokes weigh more than a few more grey edge pixels.
        if (count) *count += 765 - static_cast<int>((pixel & 0xFF) + (pixel >> 8 & 0xFF) + (pixel >> 16));
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
    }
    return box.left == INT_MAX ? kNone : box;
  }
  RECT Band(LONG top, LONG bottom) const { return RECT{0, top, Client().right, bottom}; }

  LONG FontHeight() const {
    LOGFONTA face{};
    const ZELWindowPtr record = ZELGetWindowParam(window_);
    if (!record.IsSet() || !GetObjectA(record->font, sizeof face, &face)) return 0;
    return face.lfHeight;
  }

  HWND window_ = nullptr;
};

TEST_F(DebugWindow, OpensWhiteAndTitledAboveTheBottomOfTheScreen) {
  char title[64] = "";
  GetWindowTextA(window_, title, sizeof title);
  EXPECT_STREQ("Debug Output", title);
  EXPECT_TRUE(IsWindowVisible(window_));
  const RECT r = wintest::WindowRectOf(window_);
  const int width = GetSystemMetrics(SM_CXMAXIMIZED), height = GetSystemMetrics(SM_CYMAXIMIZED);
  EXPECT_EQ(wintest::RectText(RECT{50, height - 300, width - 50, height - 40}), wintest::RectText(r));
  const ZELWindowPtr record = ZELGetWindowParam(window_);
  ASSERT_TRUE(record.IsSet());
  EXPECT_STREQ("ZELCCDebug", record->name);
  EXPECT_EQ(0x80030u, record->flags);
  EXPECT_EQ(-12, FontHeight());
  EXPECT_NE(nullptr, record->secondFont);
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
  EXPECT_EQ(wintest::RectText(kNone), wintest::RectText(Ink(Client())));
}

TEST_F(DebugWindow, LinesLandWhereTheirPositionSaysAndABangDrawsBold) {
  const LONG bottom = Client().bottom;
  Line(0, 10, "word");
  Line(0, 40, "!word");
  Line(100, -60, "word");
  int plainInk = 0, boldInk = 0;
  const RECT plain = Ink(Band(10, 30), &plainInk), bold = Ink(Band(40, 60), &boldInk);
  const RECT low = Ink(Band(bottom - 60, bottom));
  ASSERT_NE(wintest::RectText(kNone), wintest::RectText(plain));
  ASSERT_NE(wintest::RectText(kNone), wintest::RectText(bold));
  // Five pixels in from x, inside the 20-pixel band of the line.
  EXPECT_GE(plain.left, 5);
  EXPECT_LE(plain.left, 8);
  // Bold strokes are heavier (in this fixed-pitch face the word keeps its width); the "!" itself
  // is not drawn (it would add a whole character).
  EXPECT_GT(boldInk, plainInk * 5 / 4);
  EXPECT_GE(bold.right - bold.left, plain.right - plain.left);
  EXPECT_LT(bold.right - plain.right, 4);
  EXPECT_LE(std::abs(bold.left - plain.left), 1);
  // y = -60: the line's band starts 60 pixels above the bottom of the client area.
  ASSERT_NE(wintest::RectText(kNone), wintest::RectText(low));
  EXPECT_GE(low.top, bottom - 60);
  EXPECT_LE(low.bottom, bottom - 40);
  EXPECT_EQ(plain.right - plain.left, low.right - low.left);
  EXPECT_EQ(plain.left + 100, low.left);
  // A negative x counts from the right edge, so the line stays inside the window.
  Line(-60, 100, "word");
  const RECT right = Ink(Band(100, 120));
  EXPECT_EQ(Client().right - 60 + plain.left, right.left);
}

TEST_F(DebugWindow, PlusAndMinusChangeTheFontSize) {
  Line(0, 10, "Word");
  const RECT before = Ink(Band(10, 30));
  for (int i = 0; i < 3; ++i) SendMessageA(window_, WM_CHAR, '+', 0);
  EXPECT_EQ(-15, FontHeight());
  wintest::PumpUntil([] { return false; }, 50);
  // The whole window was erased: the old line is gone.
  EXPECT_EQ(wintest::RectText(kNone), wintest::RectText(Ink(Client())));
  Line(0, 10, "Word");
  const RECT after = Ink(Band(10, 30));
  EXPECT_GT(after.right - after.left, before.right - before.left);
  EXPECT_GT(after.bottom - after.top, before.bottom - before.top);
  SendMessageA(window_, WM_CHAR, '-', 0);
  EXPECT_EQ(-14, FontHeight());
  // A stray DM_GETDEFID (WM_USER without a text) draws nothing and does not crash.
  SendMessageA(window_, WM_USER, 0, 0);
}

}  // namespace
