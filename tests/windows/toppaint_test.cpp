// Repainting skinned top-level windows: a repaint of part of the window gives back the skin's own
// pixels there and changes nothing outside it; the background erase still reaches child windows
// that do not paint their own background.
#include <gtest/gtest.h>
#include <platform/files.h>

#include <cstdint>
#include <string>
#include <vector>

#include "paint/skinreader.h"
#include "test_tree.h"
#include "topfixture.h"
#include "windows/subclass.h"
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

class TopPaint : public SkinnedWindows {
 protected:
  // A program window of the page whose skin frames it: no system frame, the client area is the
  // whole window.
  HWND OpenFrameless() {
    HWND window = Open(0);
    if (!window) return nullptr;
    const LONG frame = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    SetWindowLongA(window, GWL_STYLE, GetWindowLongA(window, GWL_STYLE) & ~frame);
    SetWindowPos(window, nullptr, kWindowAt.x, kWindowAt.y, kWidth, kHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return window;
  }
};

// Marks the window, repaints each part and compares with the whole paint: the part shows the
// skin exactly, everything else keeps the mark (child windows aside).
void ExpectPartialRepaints(HWND window, const std::vector<RECT>& parts) {
  UpdateWindow(window);
  const std::vector<uint32_t> whole = Pixels(window);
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

TEST_F(TopPaint, APartialRepaintGivesBackTheSkinThereAndNothingElse) {
  Write(Host("frame.png"), painttest::Png(PatternedFrame()));
  HWND window = OpenFrameless();
  ASSERT_TRUE(window);
  Skin(window);
  UpdateWindow(window);
  ASSERT_NE(SurfacePixel(window, 0, 0), SurfacePixel(window, 1, 1)) << "the corner piece shows its pattern";
  // Across the top-left corner, the caption band and the close button's left edge; then a part
  // wholly inside the frame's bottom edge.
  ExpectPartialRepaints(window, {{2, 1, 175, 30}, {60, kHeight - 3, 90, kHeight}});
}

TEST_F(TopPaint, APartialRepaintOfTheDemoSkinMatchesItsWholePaint) {
  // Anti-aliased rounded frame, the nine-slice picture, the title and the markup label.
  std::string loader;
  ASSERT_TRUE(
      ZELPreprocessScript(nullptr, platform::SystemPath(test_tree::Source("demo/Loader.hdc")).c_str(), 0, &loader));
  const ZELSkinPtr described = SKINFindSkin("#DemoWindow");
  ASSERT_TRUE(described.IsSet());
  HWND window = OpenFrameless();
  ASSERT_TRUE(window);
  SetWindowTextA(window, "Demo title");
  ZELWindowPtr record = ZELGetWindowParam(window);
  record->skin = ZELSkinCloneForWindow(window, described);
  record->skin->layers[1].image.file = platform::SystemPath(test_tree::Source("demo/skins/frame.png"));
  SKINLoadAllImages(record->skin.get());
  ZELWindowSkinRefresh(window);
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  // (between the title, which ends 88 from the right edge, and the caption buttons)
  ASSERT_EQ(0x2B5797u, SurfacePixel(window, kWidth - 80, 14)) << "the caption's colour";
  ExpectPartialRepaints(window, {{0, 0, 37, 23}, {13, 5, 150, 17}, {150, 90, kWidth, kHeight}});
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
