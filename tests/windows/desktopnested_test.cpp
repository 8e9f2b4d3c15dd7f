// A page nested in an element of a program window's page (a "ZELContainer" element) stays over
// its element on the screen when the window is maximised and restored by its skin's button, bare
// and under a window manager.
#include <gtest/gtest.h>
#include <platform/display.h>

#include <string>

#include "behaviors/behavior.h"
#include "desktopfixture.h"
#include "windows/containerobject.h"

using namespace desktoptest;
using namespace toptest;

namespace {

constexpr RECT kMaximizeButton{126, 4, 142, 20};
constexpr unsigned long kInner = 0x20C040;

class Nested : public OnDesktop {
 protected:
  void SetUp() override {
    OnDesktop::SetUp();
    if (IsSkipped()) return;
    static const bool registered = [] {
      ZELRegisterBehaviors();
      ZELInstallContainerAttach();  // as the program does at start-up
      return true;
    }();
    (void)registered;
    wintest::Entry("desk\\inner.htm", "<html><body style='margin:0;background:#20C040'></body></html>");
    // 16 px from the right edge of the page, 10 px from its top.
    wintest::Entry("desk\\outer.htm", "<html><body style='margin:0;background:#FFFFFF'><div Loader='" +
                                          wintest::Url("desk\\inner.htm") +
                                          "' Method='zel' style='behavior:url(#default#ZELContainer);"
                                          "position:absolute;right:16px;top:10px;width:100px;height:60px'>"
                                          "</div></body></html>");
  }
  // The window with the fixture's skin and a maximise button.
  HWND Maximizable() {
    HWND window = Open(WB_ALLOWSMAXIMIZE, "desk\\outer.htm");
    if (!window) return nullptr;
    ZELSkinPtr skin = MakeSkin(window);
    ZELBASESKIN* s = skin.get();
    SkinLayer& layer = s->layers[3] = s->layers[2];
    layer.staticPosition = POINT{kMaximizeButton.left, kMaximizeButton.top};
    layer.clickScript = "$system.maximize()";
    s->layerCount = 4;
    s->stateDefault.listedCount = 4;
    s->stateDefault.listed[3] = 3;
    s->stateDefault.layerFlags[3] = SKINSTATE_HIT;
    SKINLoadAllImages(s);
    Adopt(window, skin);
    ZELWindowSkinRefresh(window);
    InvalidateRect(window, nullptr, TRUE);
    return window;
  }
  // The nested page's window: a page server inside the outer page's server.
  static HWND NestedOf(HWND window) {
    HWND outer = FindWindowExA(window, nullptr, nullptr, nullptr);
    for (HWND w = outer; w; w = GetWindow(w, GW_CHILD)) {
      char name[64] = {};
      GetClassNameA(w, name, sizeof name);
      if (std::string(name) == "Internet Explorer_Server") return GetWindow(w, GW_CHILD);
    }
    return nullptr;
  }
  void PressMaximize(HWND window) {
    const RECT at = wintest::WindowRectOf(window);
    Click({at.left + (kMaximizeButton.left + kMaximizeButton.right) / 2,
           at.top + (kMaximizeButton.top + kMaximizeButton.bottom) / 2});
  }
};

// Where the nested window is in the outer page, and where its element is (16 px from the right).
std::string Place(HWND nested, HWND host) {
  RECT r = wintest::WindowRectOf(nested);
  MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&r), 2);
  return wintest::RectText(r);
}
std::string ElementPlace(HWND host) {
  RECT client{};
  GetClientRect(host, &client);
  return wintest::RectText(RECT{client.right - 116, 10, client.right - 16, 70});
}

TEST_P(Nested, TheNestedPageKeepsItsPlaceThroughMaximiseAndRestore) {
  HWND window = Maximizable();
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  HWND host = wintest::ContainerOf(window)->window;
  HWND nested = nullptr;
  ASSERT_TRUE(Until([&] { return (nested = NestedOf(window)) != nullptr; }));
  ASSERT_TRUE(Until([&] { return Place(nested, host) == ElementPlace(host); }))
      << Place(nested, host) << " not " << ElementPlace(host);
  const std::string first = Place(nested, host);
  // The screen shows the nested page over the element: its middle on the root window.
  auto shownInPlace = [&] {
    const RECT top = wintest::WindowRectOf(window), inner = wintest::WindowRectOf(nested), x = XRect(window);
    return XPixel(x.left + (inner.left + inner.right) / 2 - top.left, x.top + (inner.top + inner.bottom) / 2 - top.top) ==
           kInner;
  };
  EXPECT_TRUE(Until(shownInPlace)) << "the nested page is not on the screen where its element is";

  PressMaximize(window);
  ASSERT_TRUE(Until([&] { return IsZoomed(window) && wintest::WindowRectOf(window).right > 1000; }));
  EXPECT_TRUE(Until([&] { return Place(nested, host) == ElementPlace(host); }))
      << "maximised: " << Place(nested, host) << " not " << ElementPlace(host);
  EXPECT_NE(first, Place(nested, host)) << "the element moved with the right edge";
  EXPECT_TRUE(Until(shownInPlace)) << "maximised";

  PressMaximize(window);
  ASSERT_TRUE(Until([&] { return !IsZoomed(window); }));
  EXPECT_TRUE(Until([&] { return Place(nested, host) == first; })) << "restored: " << Place(nested, host) << " not "
                                                                     << first;
  EXPECT_TRUE(Until(shownInPlace)) << "restored";
}

DESKTOP_CASES(Nested);

}  // namespace
