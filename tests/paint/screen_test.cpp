// A skinned top-level window shaped by its skin's region, seen on an Xvfb screen through xwd.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/win32.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "paint/skinhelpers.h"
#include "paintutil.h"
#include "platform/xvfb.h"

// LeakSanitizer looks this function up by its plain C name, hence extern "C". The text tells it to
// ignore leaks reported from the D-Bus library.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace {

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Dispatches waiting messages until the time is up, since the window paints only while its
// messages are served. The loop runs at least once, even for 0 ms.
void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(5);
  } while (std::chrono::steady_clock::now() < end);
}

// One screen pixel as xwd sees it, 0xRRGGBB.
uint32_t ScreenPixel(int x, int y) {
  const std::string raw = testing_screen::ReadScreenArea(x, y, 1, 1);
  // A failed read gives a value with its top byte set, which no 0xRRGGBB colour can equal.
  if (raw.size() < 3) return 0xFFFFFFFF;
  // The casts to BYTE keep characters above 127 from being sign-extended into the other channels.
  return (static_cast<BYTE>(raw[0]) << 16) | (static_cast<BYTE>(raw[1]) << 8) | static_cast<BYTE>(raw[2]);
}

TEST(SkinRegion, AVectorLayerRoundsTheWindow) {
  for (const char* tool : {"Xvfb", "xwd", "convert"})
    if (!Have(tool)) GTEST_SKIP() << "needs Xvfb, xwd and convert (imagemagick); missing: " << tool;
  // (one server for the process: its windows' display stays connected to the first)
  static const pid_t server = testing_screen::StartXvfb();
  ASSERT_NE(0, server) << "Xvfb did not start";
  // Taken before the window exists, so it is the background that must still show through the
  // rounded corner later.
  const uint32_t root = ScreenPixel(301, 201);
  WNDCLASSA wc{};
  painttest::SolidWindowColor = RGB(0, 0, 255);
  wc.lpfnWndProc = painttest::SolidWindowProc;
  wc.lpszClassName = "SkinRegionWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "SkinRegionWindow", "skinned", WS_POPUP, 300, 200, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_TRUE(window);
  ASSERT_TRUE(platform::wm::DisplayOnScreen()) << "the screen is chosen at the first window";
  ZELSkinPtr skin;
  LockedSkinCreate(&skin);
  SkinLayer& layer = skin->layers[0];
  layer.defined = 1;
  layer.type = SKINLAYER_VECTOR;
  layer.vectorCorners = RECT{40, 40, 40, 40};  // the four corner sizes
  skin->layerCount = 1;
  ASSERT_TRUE(SKINBuildWindowRegion(window, skin));
  ASSERT_TRUE(skin->frame.windowRegion.IsSet() && skin->frame.windowRegion->handle);
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  // SetWindowRgn takes ownership of the region it is given, so the window gets a copy and the skin
  // keeps its own handle.
  CombineRgn(copy, static_cast<HRGN>(skin->frame.windowRegion->handle), nullptr, RGN_COPY);
  SetWindowRgn(window, copy, FALSE);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  uint32_t inside = 0;
  // The screen changes some time after the paint, so the pixel is polled, for 40 rounds of 100 ms
  // at most, and the loop ends as soon as the blue is seen.
  for (int i = 0; i < 40 && inside != 0x0000FF; ++i) {
    Pump(100);
    inside = ScreenPixel(400, 250);
  }
  EXPECT_EQ(0x0000FFu, inside) << "the window's colour at (100, 50)";
  EXPECT_EQ(root, ScreenPixel(301, 201)) << "the root background at the window's (1, 1)";
  DestroyWindow(window);
}

}  // namespace
