// Repainting skinned top-level windows: a repaint of part of the window gives back the skin's own
// pixels there and changes nothing outside it; the background erase still reaches child windows
// that do not paint their own background.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "topfixture.h"
#include "windows/windowclass.h"

using namespace toptest;

namespace {

constexpr uint32_t kMark = 0xFF00FF;

// Every pixel of the frame picture differs, so a piece drawn from the wrong place shows.
painttest::Picture PatternedFrame() {
  painttest::Picture frame(12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      frame.Set(x, y,
                0xFF000080u | static_cast<uint32_t>(0x10 + x * 16) << 16 | static_cast<uint32_t>(0x10 + y * 16) << 8);
  return frame;
}

std::vector<uint32_t> Pixels(HWND window) {
  std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) out[static_cast<size_t>(y) * kWidth + x] = SurfacePixel(window, x, y);
  return out;
}

// Paints the whole window (frame included) in the mark colour, past any clipping of children.
void Mark(HWND window) {
  HDC dc = GetDCEx(window, nullptr, DCX_WINDOW | DCX_CACHE);
  HBRUSH brush = CreateSolidBrush(RGB(0xFF, 0x00, 0xFF));
  const RECT all{0, 0, kWidth, kHeight};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  ReleaseDC(window, dc);
}

// Whether (x, y) of the window lies on one of its visible child windows.
bool OnChild(HWND window, int x, int y) {
  RECT outer{};
  GetWindowRect(window, &outer);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(child, &r);
    const POINT at{outer.left + x, outer.top + y};
    if (IsWindowVisible(child) && PtInRect(&r, at)) return true;
  }
  return false;
}

using TopPaint = SkinnedWindows;

TEST_F(TopPaint, APartialRepaintGivesBackTheSkinThereAndNothingElse) {
  Write(Host("frame.png"), painttest::Png(PatternedFrame()));
  HWND window = Open(0);
  ASSERT_TRUE(window);
  Skin(window);
  UpdateWindow(window);
  const std::vector<uint32_t> whole = Pixels(window);
  ASSERT_NE(whole[0], whole[kWidth + 1]) << "the corner piece shows its pattern";
  // Across the top-left corner, the caption band and the close button's left edge and beyond the
  // right edge; then a part wholly inside the frame's bottom edge.
  const RECT parts[] = {{2, 1, 175, 30}, {60, kHeight - 3, 90, kHeight}};
  for (const RECT& part : parts) {
    SCOPED_TRACE(testing::Message() << part.left << "," << part.top << "," << part.right << "," << part.bottom);
    Mark(window);
    InvalidateRect(window, &part, TRUE);
    UpdateWindow(window);
    const std::vector<uint32_t> now = Pixels(window);
    int repainted = 0, wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (OnChild(window, x, y)) continue;
        const POINT at{x, y};
        const uint32_t want = PtInRect(&part, at) ? whole[static_cast<size_t>(y) * kWidth + x] : kMark;
        const uint32_t got = now[static_cast<size_t>(y) * kWidth + x];
        repainted += got != kMark;
        if (got != want && ++wrong <= 5)
          ADD_FAILURE() << "at " << x << "," << y << std::hex << ": " << got << " not " << want;
      }
    EXPECT_GT(repainted, 0);
  }
}

// A child window that paints nothing of its own: what shows there is what its parent erased.
LRESULT CALLBACK HollowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK SkinnedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ZELTopWindowDispatch(window, message, wParam, lParam);
}

TEST_F(TopPaint, TheEraseStillPaintsTheSkinUnderChildWindows) {
  static const bool registered = [] {
    WNDCLASSA skinned{};
    skinned.lpfnWndProc = SkinnedProc;
    skinned.lpszClassName = "TopPaintSkinned";
    WNDCLASSA hollow{};
    hollow.lpfnWndProc = HollowProc;
    hollow.lpszClassName = "TopPaintHollow";
    return RegisterClassA(&skinned) && RegisterClassA(&hollow);
  }();
  ASSERT_TRUE(registered);
  // No WS_CLIPCHILDREN: the parent's paint DC covers its children.
  HWND top = CreateWindowExA(0, "TopPaintSkinned", "", WS_POPUP | WS_VISIBLE, kWindowAt.x, kWindowAt.y, kWidth, kHeight,
                             nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top);
  windows_.push_back(top);
  HWND child =
      CreateWindowExA(0, "TopPaintHollow", "", WS_CHILD | WS_VISIBLE, 40, 50, 30, 20, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(child);
  ZELWindowPtr record = ZELCreateWindowParam(top, nullptr, "toppaint", 0);
  record->skin = MakeSkin(top);
  ZELWindowParamBlockGet(top)->skin = record->skin;
  Mark(top);
  InvalidateRect(top, nullptr, TRUE);
  UpdateWindow(top);
  UpdateWindow(child);
  EXPECT_TRUE(SameColor(SurfacePixel(top, 50, 60), kFrame)) << std::hex << SurfacePixel(top, 50, 60);
  EXPECT_TRUE(SameColor(SurfacePixel(top, 100, 90), kFrame)) << std::hex << SurfacePixel(top, 100, 90);
  EXPECT_TRUE(SameColor(SurfacePixel(top, Center(kClose).x, Center(kClose).y), kButton[0]));
}

}  // namespace
