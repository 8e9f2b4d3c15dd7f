// Program windows as a user meets them on a desktop, bare and under a window manager: pointer
// grabs, sizes and states, stacking and window kinds, modality and keyboard focus.
#include <gtest/gtest.h>
#include <platform/display.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktopfixture.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

using namespace desktoptest;
using namespace toptest;

namespace {

POINT Middle(HWND window) {
  const RECT r = wintest::WindowRectOf(window);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class Grab : public OnDesktop {};

// A click on a window that was shown without activation leaves no grab behind: another client
// (the desktop, another program) can take the pointer at once.
TEST_P(Grab, EndsWithTheButton) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  Skin(window);
  ASSERT_TRUE(Mapped(window));
  ASSERT_TRUE(XPointerGrabbable());
  Click(Middle(window));
  EXPECT_TRUE(Until([] { return XPointerGrabbable(); }, 2000)) << "the pointer is still grabbed after the click";
  // And a second time, now that the window is active.
  Click(Middle(window));
  EXPECT_TRUE(Until([] { return XPointerGrabbable(); }, 2000));
}

// A capture taken while the button is down ends with the window: hidden or destroyed.
TEST_P(Grab, EndsWithTheWindow) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "hidden");
    HWND window = Open(0);
    ASSERT_TRUE(window);
    Skin(window);
    ASSERT_TRUE(Mapped(window));
    const POINT at = Middle(window);
    Xdo("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " mousedown 1");
    Settle(200);
    SetCapture(window);
    Settle(200);
    if (destroy) {
      DestroyWindow(window);
    } else {
      ShowWindow(window, SW_HIDE);
    }
    EXPECT_TRUE(Until([] { return XPointerGrabbable(); }, 2000)) << "the pointer is still grabbed";
    Xdo("xdotool mouseup 1");
    Settle(100);
    EXPECT_EQ(nullptr, GetCapture());
  }
}

DESKTOP_CASES(Grab);

constexpr RECT kMaximize{126, 4, 142, 20};

// The fixture's skin with a third caption button, "$system.maximize()" (maximise, or restore a
// maximised window).
void SkinWithMaximize(SkinnedWindows* fixture, HWND window, ZELSkinPtr skin) {
  (void)fixture;
  ZELBASESKIN* s = skin.get();
  SkinLayer& layer = s->layers[3] = s->layers[2];
  layer.staticPosition = POINT{kMaximize.left, kMaximize.top};
  layer.clickScript = "$system.maximize()";
  s->layerCount = 4;
  s->stateDefault.listedCount = 4;
  s->stateDefault.listed[3] = 3;
  s->stateDefault.layerFlags[3] = SKINSTATE_HIT;
  SKINLoadAllImages(s);
  (void)window;
}

class Sizes : public OnDesktop {
 protected:
  HWND Maximizable() {
    HWND window = Open(WB_ALLOWSMAXIMIZE);
    if (!window) return nullptr;
    ZELSkinPtr skin = MakeSkin(window);
    SkinWithMaximize(this, window, skin);
    Adopt(window, skin);
    ZELWindowSkinRefresh(window);
    InvalidateRect(window, nullptr, TRUE);
    return window;
  }
};

int Width(const RECT& r) {
  return r.right - r.left;
}
int Height(const RECT& r) {
  return r.bottom - r.top;
}

// The size hints say the window's limits, not its size; the skin's maximise button fills the
// work area on the screen and a second press brings the window back.
TEST_P(Sizes, MaximiseAndRestoreByTheSkinsButtonChangeTheWindowOnTheScreen) {
  HWND window = Maximizable();
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  const RECT normal = XRect(window);
  EXPECT_EQ(kWidth, Width(normal));
  EXPECT_EQ(kHeight, Height(normal));
  // WM_NORMAL_HINTS: flags, x, y, width, height, min width, min height, max width, max height...
  const std::vector<long> hints = XCardinals(XOf(window), "WM_NORMAL_HINTS");
  ASSERT_GE(hints.size(), 9u);
  const bool fixed = (hints[0] & 16) && (hints[0] & 32) && hints[5] == hints[7] && hints[6] == hints[8];
  EXPECT_FALSE(fixed) << "min = max = " << hints[5] << "x" << hints[6];
  if (hints[0] & 32) {
    EXPECT_GE(hints[7], 1280);
    EXPECT_GE(hints[8], 1024);
  }

  const RECT at = wintest::WindowRectOf(window);
  Click({at.left + (kMaximize.left + kMaximize.right) / 2, at.top + (kMaximize.top + kMaximize.bottom) / 2});
  RECT big{};
  EXPECT_TRUE(Until([&] {
    big = XRect(window);
    return Width(big) == 1280 && Height(big) == 1024;
  })) << wintest::RectText(big);
  EXPECT_TRUE(IsZoomed(window));
  Settle(300);
  EXPECT_EQ(1280, Width(XRect(window))) << "the window stays maximised";

  const RECT there = wintest::WindowRectOf(window);
  Click({there.left + (kMaximize.left + kMaximize.right) / 2, there.top + (kMaximize.top + kMaximize.bottom) / 2});
  RECT back{};
  EXPECT_TRUE(Until([&] {
    back = XRect(window);
    return Width(back) == kWidth && Height(back) == kHeight;
  })) << wintest::RectText(back);
  EXPECT_FALSE(IsZoomed(window));
}

DESKTOP_CASES(Sizes);

class Kinds : public OnDesktop {
 protected:
  // Where window `window` stands in the stacking order (bottom 0), -1 when it is not listed.
  int StackPlace(HWND window) {
    const unsigned long x = XOf(window);
    const std::vector<unsigned long> order = XStacking();
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == x) return static_cast<int>(i);
    // Bare: the root's children are the windows themselves; managed: their frames' clients.
    return -1;
  }
};

bool Has(const std::vector<std::string>& atoms, const char* name) {
  return std::find(atoms.begin(), atoms.end(), name) != atoms.end();
}

// Top-level windows are normal windows, tool windows utility windows that skip the taskbar, owned
// windows transient for their owner; none is in a window group, and a click raises the main window
// above the others.
TEST_P(Kinds, WindowKindsAndAClickRaisesTheMainWindow) {
  // (program windows are tool windows unless they are the application's own windows)
  const auto appWindow = [](HWND w) {
    SetWindowLongA(w, GWL_EXSTYLE, (GetWindowLongA(w, GWL_EXSTYLE) & ~WS_EX_TOOLWINDOW) | WS_EX_APPWINDOW);
  };
  HWND main = Open(0);
  ASSERT_TRUE(main);
  appWindow(main);
  Skin(main);
  ASSERT_TRUE(Mapped(main));
  HWND tool = Open(0);
  ASSERT_TRUE(tool);
  SetWindowLongA(tool, GWL_EXSTYLE, GetWindowLongA(tool, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  Skin(tool);
  SetWindowPos(tool, HWND_TOP, kWindowAt.x + 100, kWindowAt.y + 40, kWidth, kHeight, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ASSERT_TRUE(Mapped(main) && Mapped(tool));

  // The tool window lies over part of the main window; a click on the rest raises the main window.
  ASSERT_GT(StackPlace(tool), StackPlace(main));
  Click({kWindowAt.x + 50, kWindowAt.y + 80});
  EXPECT_TRUE(Until([&] { return StackPlace(main) > StackPlace(tool); }, 3000))
      << "main " << StackPlace(main) << ", tool " << StackPlace(tool);
  EXPECT_EQ(main, GetActiveWindow());

  HWND owned = Open(0);
  ASSERT_TRUE(owned);
  SetWindowLongPtrA(owned, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(main));
  appWindow(owned);
  Skin(owned);
  SetWindowPos(owned, HWND_TOP, kWindowAt.x + 150, kWindowAt.y + 300, kWidth, kHeight, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ASSERT_TRUE(Mapped(owned));

  const struct {
    HWND window;
    const char* type;
    bool skipTaskbar;
  } kinds[] = {{main, "_NET_WM_WINDOW_TYPE_NORMAL", false},
               {tool, "_NET_WM_WINDOW_TYPE_UTILITY", true},
               {owned, "_NET_WM_WINDOW_TYPE_NORMAL", false}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type);
    const unsigned long x = XOf(k.window);
    EXPECT_TRUE(Has(XAtoms(x, "_NET_WM_WINDOW_TYPE"), k.type));
    EXPECT_EQ(k.skipTaskbar, Has(XAtoms(x, "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"));
    const std::vector<long> hints = XCardinals(x, "WM_HINTS");
    ASSERT_FALSE(hints.empty());
    EXPECT_EQ(0, hints[0] & 64) << "in a window group";
  }
  EXPECT_EQ(XOf(main), XTransientFor(XOf(owned)));
  EXPECT_EQ(0u, XTransientFor(XOf(tool)));
}

DESKTOP_CASES(Kinds);

}  // namespace
