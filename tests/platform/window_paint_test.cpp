// Window surfaces and painting: update regions, BeginPaint's clip and erase, clipping between
// windows, the screen DC, resizing, the change listener and window images.
#include <platform/surface.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/gdi_support.h"

namespace {

using gdi_test::Describe;
using gdi_test::Pump;
using gdi_test::SameRect;

struct PaintLog {
  COLORREF fill = RGB(255, 0, 0);
  bool paintNothing = false;
  RECT lastPaint{};
  BOOL lastErase = TRUE;
  int paints = 0;
};
PaintLog* g_paint = nullptr;

LRESULT CALLBACK PaintProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && g_paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    g_paint->lastPaint = ps.rcPaint;
    g_paint->lastErase = ps.fErase;
    ++g_paint->paints;
    if (!g_paint->paintNothing) {
      RECT all;
      GetClientRect(window, &all);
      HBRUSH brush = CreateSolidBrush(g_paint->fill);
      FillRect(dc, &all, brush);  // the DC keeps this inside the update region
      DeleteObject(brush);
    }
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

uint32_t SurfacePixel(HWND top, int x, int y) {
  platform::wm::SurfacePixels s = platform::wm::SurfaceOf(top);
  if (!s.pixels || x >= s.width || y >= s.height) return 0xDEADBEEF;
  return reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x] & 0xFFFFFF;
}

struct PaintTest : ::testing::Test {
  PaintLog log;
  std::vector<HWND> windows;
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PaintProc;
    wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 255));
    wc.lpszClassName = "PaintTestWindow";
    RegisterClassA(&wc);
  }
  void SetUp() override { g_paint = &log; }
  void TearDown() override {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (IsWindow(*it)) DestroyWindow(*it);
    Pump();
    g_paint = nullptr;
  }
  HWND Make(int x, int y, int w, int h, DWORD style = WS_VISIBLE, HWND parent = nullptr) {
    HWND hwnd = CreateWindowExA(0, "PaintTestWindow", "", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    windows.push_back(hwnd);
    return hwnd;
  }
};

TEST_F(PaintTest, InvalidRectanglesCollectAndBeginPaintClipsToThemAndErases) {
  HWND w = Make(0, 0, 100, 80);
  Pump();
  ASSERT_EQ(SurfacePixel(w, 50, 50), 0xFF0000u);

  RECT a{10, 10, 20, 20}, b{40, 30, 50, 40};
  InvalidateRect(w, &a, TRUE);
  InvalidateRect(w, &b, TRUE);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_TRUE(SameRect(update, {10, 10, 50, 40})) << Describe(update);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetUpdateRgn(w, region, FALSE), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(region, 15, 15));
  EXPECT_FALSE(PtInRegion(region, 30, 20));
  DeleteObject(region);

  // Only the erase (the class brush) shows: the procedure draws nothing this time.
  log.paintNothing = true;
  Pump();
  EXPECT_TRUE(SameRect(log.lastPaint, {10, 10, 50, 40})) << Describe(log.lastPaint);
  EXPECT_FALSE(log.lastErase);  // DefWindowProc erased
  EXPECT_EQ(SurfacePixel(w, 15, 15), 0x0000FFu);
  EXPECT_EQ(SurfacePixel(w, 45, 35), 0x0000FFu);
  EXPECT_EQ(SurfacePixel(w, 30, 20), 0xFF0000u);  // inside the box, outside the region
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));

  // A fill of the whole client area stays inside the update region.
  log.paintNothing = false;
  log.fill = RGB(0, 255, 0);
  InvalidateRect(w, &a, FALSE);
  Pump();
  EXPECT_TRUE(log.lastErase == FALSE);
  EXPECT_EQ(SurfacePixel(w, 12, 12), 0x00FF00u);
  EXPECT_EQ(SurfacePixel(w, 25, 25), 0xFF0000u);
}

TEST_F(PaintTest, ValidatingAndRedrawWindowChangeTheUpdateRegion) {
  HWND w = Make(0, 0, 60, 60);
  Pump();
  InvalidateRect(w, nullptr, FALSE);
  RECT top{0, 0, 60, 30};
  ValidateRect(w, &top);
  RECT update;
  GetUpdateRect(w, &update, FALSE);
  EXPECT_TRUE(SameRect(update, {0, 30, 60, 60})) << Describe(update);
  const int before = log.paints;
  RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW);
  EXPECT_EQ(log.paints, before + 1);  // painted at once, without taking messages
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

TEST_F(PaintTest, ChildrenClipToTheirParentAndByTheClipStyles) {
  HWND parent = Make(0, 0, 100, 100, WS_VISIBLE | WS_CLIPCHILDREN);
  HWND lower = Make(10, 10, 40, 40, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, parent);
  HWND upper = Make(30, 30, 100, 40, WS_CHILD | WS_VISIBLE, parent);
  // Siblings are listed top first: make `upper` the topmost child.
  SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  log.paintNothing = true;
  Pump();
  auto fill = [](HWND w, COLORREF c) {
    HDC dc = GetDC(w);
    RECT all{0, 0, 1000, 1000};
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &all, b);
    DeleteObject(b);
    ReleaseDC(w, dc);
  };
  fill(parent, RGB(255, 0, 0));
  EXPECT_EQ(SurfacePixel(parent, 5, 5), 0xFF0000u);
  EXPECT_EQ(SurfacePixel(parent, 20, 20), 0x0000FFu);  // the child's, not the parent's
  fill(lower, RGB(0, 255, 0));
  EXPECT_EQ(SurfacePixel(parent, 20, 20), 0x00FF00u);
  EXPECT_EQ(SurfacePixel(parent, 40, 40), 0x0000FFu);  // under the sibling above
  fill(upper, RGB(255, 255, 0));
  EXPECT_EQ(SurfacePixel(parent, 40, 40), 0xFFFF00u);
  EXPECT_EQ(SurfacePixel(parent, 99, 50), 0xFFFF00u);
  // The child ends at its parent's edge: the surface is only 100 wide; nothing else moved.
  EXPECT_EQ(SurfacePixel(parent, 5, 90), 0xFF0000u);
}

TEST_F(PaintTest, TheScreenShowsTopLevelWindowsByZOrder) {
  HWND below = Make(100, 100, 50, 50);
  log.fill = RGB(255, 0, 0);
  Pump();
  HWND above = Make(120, 120, 50, 50);
  log.fill = RGB(0, 255, 0);
  Pump();
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, 110, 110), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(screen, 130, 130), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(screen, 10, 10), RGB(0, 0, 0));  // the desktop
  SetWindowPos(below, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetPixel(screen, 130, 130), RGB(255, 0, 0));
  // Drawing on the screen lands in the window under each pixel.
  RECT cross{125, 125, 160, 160};
  FillRect(screen, &cross, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(SurfacePixel(below, 30, 30), 0u);
  EXPECT_EQ(SurfacePixel(above, 35, 35), 0u);         // (155, 155) is only in `above`
  EXPECT_EQ(SurfacePixel(above, 10, 10), 0x00FF00u);  // (130, 130) belongs to `below` now
  ReleaseDC(nullptr, screen);
}

TEST_F(PaintTest, ResizingKeepsPixelsTopLeftAndPaintsTheRest) {
  HWND w = Make(0, 0, 50, 40);
  Pump();
  log.paintNothing = true;
  SetWindowPos(w, nullptr, 0, 0, 80, 60, SWP_NOMOVE | SWP_NOZORDER);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(GetUpdateRgn(w, region, FALSE), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(region, 10, 10));
  EXPECT_TRUE(PtInRegion(region, 60, 10));
  EXPECT_TRUE(PtInRegion(region, 10, 50));
  DeleteObject(region);
  Pump();
  EXPECT_EQ(SurfacePixel(w, 10, 10), 0xFF0000u);
  EXPECT_EQ(SurfacePixel(w, 70, 50), 0x0000FFu);
}

// A window set up hidden is sized several times before it shows (a DC taken meanwhile to measure
// text draws nothing); it shows, reads and draws at its last size.
TEST_F(PaintTest, AWindowSizedWhileHiddenShowsAtItsLastSize) {
  HWND w = Make(400, 0, 200, 200, 0);
  HDC measure = GetDC(w);
  ReleaseDC(w, measure);
  SetWindowPos(w, nullptr, 0, 0, 206, 222, SWP_NOMOVE | SWP_NOZORDER);
  SetWindowPos(w, nullptr, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER);
  log.paintNothing = true;
  ShowWindow(w, SW_SHOWNA);
  Pump();
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, 400 + 119, 89), RGB(0, 0, 255));  // erased by its class brush
  EXPECT_EQ(GetPixel(screen, 400 + 121, 89), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(screen, 400 + 119, 91), RGB(0, 0, 0));
  ReleaseDC(nullptr, screen);
  HDC dc = GetDC(w);
  const RECT mark{110, 80, 120, 90};
  FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetPixel(dc, 115, 85), RGB(255, 255, 255));
  ReleaseDC(w, dc);
  platform::wm::SurfacePixels s = platform::wm::SurfaceOf(w);
  EXPECT_EQ(s.width, 120);
  EXPECT_EQ(s.height, 90);
}

// A window DC as the source of a blit reads its own client area of the surface, at its offset
// in the top-level window and whatever covers it; pixels past its client edge are not drawn.
TEST_F(PaintTest, BlitsReadAWindowsClientAreaOfTheSurface) {
  HWND top = Make(0, 0, 40, 30);
  HWND child = Make(7, 5, 20, 12, WS_CHILD | WS_VISIBLE, top);
  log.paintNothing = true;
  Pump();
  // Every surface pixel unique, written through the top-level window's DC (over the child).
  auto value = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y); };
  std::vector<uint32_t> pixels(40 * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) pixels[static_cast<size_t>(y) * 40 + x] = value(x, y);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 40, -30, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC topDc = GetDC(top);
  ASSERT_EQ(SetDIBitsToDevice(topDc, 0, 0, 40, 30, 0, 0, 0, 30, pixels.data(), &info, DIB_RGB_COLORS), 30);
  ReleaseDC(top, topDc);

  struct Case {
    const char* name;
    int srcX, srcY, width, height;  // in the child's client area; may reach past it
    bool alpha;
  } cases[] = {{"whole client area", 0, 0, 20, 12, false},
               {"inner part", 3, 2, 9, 6, false},
               {"past the right and bottom edges", 14, 8, 10, 7, false},
               {"from left of the client area", -2, 1, 6, 4, false},
               {"AlphaBlend at constant alpha", 2, 3, 8, 5, true}};
  HDC dc = GetDC(child);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gdi_test::Canvas dest(24, 16, 0x11111111);
    ASSERT_TRUE(c.alpha ? AlphaBlend(dest.dc, 1, 1, c.width, c.height, dc, c.srcX, c.srcY, c.width, c.height,
                                     {AC_SRC_OVER, 0, 255, 0})
                        : BitBlt(dest.dc, 1, 1, c.width, c.height, dc, c.srcX, c.srcY, SRCCOPY));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        const int cx = x - 1 + c.srcX, cy = y - 1 + c.srcY;  // the child's client coordinates
        const bool drawn = x >= 1 && x < 1 + c.width && y >= 1 && y < 1 + c.height && cx >= 0 && cx < 20 && cy >= 0 &&
                           cy < 12;
        ASSERT_EQ(dest.At(x, y), drawn ? value(cx + 7, cy + 5) : 0x11111111u) << x << "," << y;
      }
  }
  // Its pixels carry no alpha of their own to blend by.
  gdi_test::Canvas dest(4, 4);
  EXPECT_FALSE(AlphaBlend(dest.dc, 0, 0, 4, 4, dc, 0, 0, 4, 4, {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  // Onto its own surface (overlapping): the pixels move by one.
  ASSERT_TRUE(BitBlt(dc, 1, 0, 19, 1, dc, 0, 0, SRCCOPY));
  ReleaseDC(child, dc);
  for (int x = 1; x < 20; ++x) EXPECT_EQ(SurfacePixel(top, 7 + x, 5), value(7 + x - 1, 5) & 0xFFFFFF) << x;
}

TEST_F(PaintTest, ListenersHearCoalescedChangesWhenTheThreadTakesMessages) {
  HWND w = Make(0, 0, 64, 64);
  Pump();
  std::vector<std::pair<HWND, RECT>> heard;
  const int id = platform::wm::AddSurfaceListener([&](HWND top, const RECT& r) { heard.push_back({top, r}); });
  HDC dc = GetDC(w);
  RECT a{1, 2, 5, 6}, b{20, 30, 25, 35};
  FillRect(dc, &a, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  FillRect(dc, &b, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(w, dc);
  EXPECT_TRUE(heard.empty());
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  platform::wm::RemoveSurfaceListener(id);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, w);
  EXPECT_TRUE(SameRect(heard[0].second, {1, 2, 25, 35})) << Describe(heard[0].second);
}

TEST_F(PaintTest, SavesWhatAWindowShowsAsPng) {
  HWND w = Make(0, 0, 20, 10);
  Pump();
  char path[] = "/tmp/zelcc-window-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(ZelccSaveWindowImage(w, path));
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  ASSERT_GT(data.size(), 8u);
  EXPECT_EQ(data.substr(1, 3), "PNG");
  EXPECT_FALSE(ZelccSaveWindowImage(reinterpret_cast<HWND>(0x7777), path));
}

}  // namespace
