// Menus for tests: the menu window class registered with its procedure on a 1024 x 768 desktop, a
// program window with a bare page as the menus' target, and a menu skin made in code: a background
// layer with 3-pixel margins, a highlight layer whose three frames are one colour each (normal,
// selected, edit box) and an image list whose 16-pixel cells are one colour each.
#pragma once

#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/surface.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browser/ibc.h"
#include "controls/menus/menuwindow.h"
#include "controls/menus/vmenu.h"
#include "paint/paintutil.h"
#include "paint/skinhelpers.h"
#include "windows/fixture.h"
#include "windows/windowpaint.h"

namespace menutest {

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr uint32_t kBackground = 0xFFE8E8E8;
constexpr uint32_t kHighlight[3] = {0xFF20A020, 0xFF2050C0, 0xFFC0A020};
constexpr uint32_t kTextColor[2] = {0xFF000080, 0xFFFFFFFF};  // layer 2's fore colour, states 0 and 1
constexpr uint32_t kSeparator = 0xFF404040;
constexpr uint32_t kDisabled = 0xFF909090;
constexpr RECT kMargins{3, 3, 3, 3};
constexpr int kCells = 12;
// The colour of image-list cell n.
inline uint32_t CellColor(int n) {
  return 0xFF000000 | static_cast<uint32_t>(0x101010 * (n + 1)) | 0x800000;
}

inline const char kBarePage[] = "<html><body></body></html>";

// The colour of a top-level window's surface at a point (0xAARRGGBB as stored, BGRA in memory).
inline uint32_t SurfacePixel(HWND window, int x, int y) {
  platform::wm::SurfacePixels s = platform::wm::SurfaceOf(window);
  if (!s.pixels || x < 0 || y < 0 || x >= s.width || y >= s.height) return 0xDEADBEEF;
  return reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x];
}

inline bool Near(uint32_t a, uint32_t b, int tolerance = 2) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

class Menus : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    wintest::SetUpProcess();
    ZELInstallPaintServices();
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.style = CS_DBLCLKS | CS_PARENTDC;
      wc.lpfnWndProc = VMenuWindowProc;
      wc.lpszClassName = kVMenuWindowClass;
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    // On a screen its own size holds.
    if (!platform::wm::DisplayOnScreen()) ZelccSetVirtualDesktop(kScreenWidth, kScreenHeight);
    SetCursorPos(10, 10);
  }
  void TearDown() override {
    for (VMenuPtr& menu : menus_)
      if (IsVMenuWindow(menu.get()) && menu->menuWindow) DestroyWindow(menu->menuWindow);
    menus_.clear();
    // Hidden menus destroy their windows through a posted message.
    wintest::PumpUntil([] { return false; }, 50);
    for (HWND window : windows_)
      if (IsWindow(window)) DestroyWindow(window);
    Folder::TearDown();
  }

  // The browser host of a program window with a bare page, the target of the menus.
  HWND Target() {
    if (target_) return wintest::ContainerOf(target_)->window;
    wintest::Entry("menus\\bare.htm", kBarePage);
    ZELIBCCreate("menus", "Menus", wintest::Url("menus\\bare.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
                 &target_, {}, {});
    EXPECT_TRUE(target_ && wintest::WaitReady(target_));
    windows_.push_back(target_);
    return wintest::ContainerOf(target_)->window;
  }

  VMENUWINDOW* NewMenu(LONG width = 0, LONG height = 0, HWND target = nullptr) {
    menus_.emplace_back();
    return VMenuCreate(&menus_.back(), "test", nullptr, target, width, height);
  }

  // What tracking does before it shows a menu at a point: the window, its children, the skin, the
  // list's content and the layout.
  HWND Prepare(VMENUWINDOW* menu, POINT at, const ZELSkinPtr* skin = nullptr) {
    menu->position = at;
    if (!menu->menuWindow) VMenuCreateWindow(menu);
    EXPECT_TRUE(VMenuSetupWindow(menu));
    if (skin) {
      menu->skin = *skin;
      ZELGetWindowParam(menu->menuWindow)->skin = *skin;
    }
    EXPECT_TRUE(VMenuFillList(menu));
    EXPECT_TRUE(VMenuLayout(menu));
    return menu->menuWindow;
  }

  ZELSkinPtr MakeSkin() {
    painttest::Picture back(12, 12);
    back.Fill(0, 0, 12, 12, kBackground);
    Write(Host("back.png"), painttest::Png(back));
    painttest::Picture highlight(36, 12);
    for (int f = 0; f < 3; ++f) highlight.Fill(f * 12, 0, 12, 12, kHighlight[f]);
    Write(Host("highlight.png"), painttest::Png(highlight));
    painttest::Picture cells(16 * kCells, 16);
    for (int n = 0; n < kCells; ++n) cells.Fill(n * 16, 0, 16, 16, CellColor(n));
    Write(Host("cells.png"), painttest::Png(cells));

    ZELSkinPtr skin;
    ZELBASESKIN* s = LockedSkinCreate(&skin);
    const LONG bands[4] = {0, 4, 8, 12};
    for (int i = 0; i < 2; ++i) {
      SkinLayer& layer = s->layers[i];
      layer.defined = 1;
      layer.type = SKINLAYER_MESH;
      layer.image.file = Sys(i == 0 ? "back.png" : "highlight.png");
      for (int b = 0; b < 4; ++b) layer.mesh.horizontal[b] = layer.mesh.vertical[b] = bands[b];
    }
    s->layers[0].client.rect = kMargins;
    s->layers[1].frameCount = 3;
    for (int state = 0; state < 3; ++state) {
      // A mesh's centre takes its vertex colour of the state.
      s->layers[0].mesh.styles[state].fore = kBackground;
      s->layers[1].mesh.styles[state].fore = kHighlight[state];
      s->textStyles[1 * 3 + state].fore = kTextColor[state == 1 ? 1 : 0];
    }
    s->textStyles[3].separator = kSeparator;
    s->textStyles[3].disabled = kDisabled;
    s->layerCount = 2;
    s->imageList.file = Sys("cells.png");
    SkinState& state = s->stateDefault;
    state.defined = 1;
    state.listedCount = 1;
    state.listed[0] = 0;
    state.layerFlags[0] = SKINSTATE_SHOWN;
    state.layerFlags[1] = SKINSTATE_HIDDEN;
    SKINLoadAllImages(s);
    return skin;
  }

  std::vector<VMenuPtr> menus_;
  std::vector<HWND> windows_;
  HWND target_ = nullptr;
};

}  // namespace menutest
