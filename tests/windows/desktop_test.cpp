// Program windows as a user meets them on a desktop, bare and under a window manager: pointer
// grabs, sizes and states, stacking and window kinds, modality and keyboard focus.
#include <SDL.h>
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/msgbox.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/hosthooks.h"
#include "browser/hostservices.h"
#include "browser/siteservices.h"
#include "desktopfixture.h"
#include "windows/messagebox.h"
#include "windows/modal.h"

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
  EXPECT_TRUE(Until([] { return XPointerGrabbable(); })) << "the pointer is still grabbed after the click";
  // And a second time, now that the window is active.
  Click(Middle(window));
  EXPECT_TRUE(Until([] { return XPointerGrabbable(); }));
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
    EXPECT_TRUE(Until([] { return XPointerGrabbable(); })) << "the pointer is still grabbed";
    Xdo("xdotool mouseup 1");
    Settle(100);
    EXPECT_EQ(nullptr, GetCapture());
    // The release went to no window of the program; the next click on a window reaches its page.
    wintest::Entry("desk\\a.htm", std::string(kInputPage).insert(6, "<title>a</title>"));
    HWND next = Open(0, "desk\\a.htm");
    ASSERT_TRUE(next);
    Skin(next);
    ASSERT_TRUE(Mapped(next));
    wintest::ClearRecords();
    Click(Middle(next));
    EXPECT_TRUE(Until([] { return Recorded("a down"); })) << "the press after the lost release";
    EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000) << "the button stays down";
    DestroyWindow(next);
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
  HWND Maximizable(DWORD flags = WB_ALLOWSMAXIMIZE) {
    HWND window = Open(flags);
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

// A skinned window is a shaped one on the screen. Sized by the program (the skin's maximise and
// restore, a new size of the page's), it never leaves the screen, not even for a moment, as the X
// server tells each place it gives the window; and it ends where the program put it.
TEST_P(Sizes, ASkinnedWindowSizedByTheProgramNeverLeavesTheScreen) {
  HWND window = Maximizable();
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  XWatchPlaces(XOf(window));
  const auto clickMaximize = [&] {
    const RECT at = wintest::WindowRectOf(window);
    Click({at.left + (kMaximize.left + kMaximize.right) / 2, at.top + (kMaximize.top + kMaximize.bottom) / 2});
  };
  const auto sizeIs = [&](int width, int height) {
    return Until([&] {
      const RECT r = XRect(window);
      return Width(r) == width && Height(r) == height;
    });
  };
  clickMaximize();
  EXPECT_TRUE(sizeIs(1280, 1024));
  clickMaximize();
  EXPECT_TRUE(sizeIs(kWidth, kHeight));
  const RECT wanted{300, 200, 300 + kWidth + 100, 200 + kHeight + 60};
  SetWindowPos(window, nullptr, wanted.left, wanted.top, Width(wanted), Height(wanted), SWP_NOZORDER | SWP_NOACTIVATE);
  RECT now{};
  EXPECT_TRUE(Until([&] {
    now = XRect(window);
    return EqualRect(&wanted, &now) != FALSE;
  })) << wintest::RectText(now);
  Settle(300);
  const std::vector<XBox> places = XPlacesSince();
  EXPECT_GE(places.size(), 3u);
  // (a window manager keeps a corner of a window moved away on the screen: a user can do nothing
  // with that corner)
  for (const XBox& at : places) {
    const int shownWidth = std::min(at.x + at.width, 1280) - std::max(at.x, 0);
    const int shownHeight = std::min(at.y + at.height, 1024) - std::max(at.y, 0);
    EXPECT_TRUE(shownWidth >= std::min(at.width, 100) && shownHeight >= std::min(at.height, 40))
        << "off the screen at " << at.x << "," << at.y << " " << at.width << "x" << at.height;
  }
  EXPECT_EQ(wintest::RectText(wanted), wintest::RectText(XRect(window)));
}

// The place and size the program gives a window outlast the news of a change the desktop made
// before it (a window manager that pulled the window back on the screen, a user's drag or size):
// read by the screen's thread before the program's change but handed to the window's thread after
// it, that news took the window back where the program had since moved it from, for the program
// and on the screen (a notice that slid in from off the screen stayed, on a busy machine, where
// openbox first pulled it, not at its corner).
TEST_P(Sizes, TheProgramsOwnLaterPlaceAndSizeOutlastTheDesktopsEarlierChange) {
  HWND window = Maximizable();
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  const unsigned long x = XOf(window);
  const RECT start = wintest::WindowRectOf(window);
  const LONG w = Width(start), h = Height(start);
  const struct {
    const char* desktop;
    RECT program;
  } changes[] = {
      {"windowmove %lu 620 480", {400, 300, 400 + w, 300 + h}},
      {"windowsize %lu 330 270", {400, 300, 400 + w + 60, 300 + h + 40}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.desktop);
    Settle(300);
    ASSERT_FALSE(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE);
    char command[64];
    std::snprintf(command, sizeof command, c.desktop, x);
    ASSERT_TRUE(Xdo(std::string("xdotool ") + command));
    // This thread handles no message until the screen's thread has handed it the news.
    bool handed = false;
    for (int i = 0; i < 1200 && !handed; ++i) {  // 30 s
      handed = (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0;
      if (!handed) usleep(25000);
    }
    ASSERT_TRUE(handed) << "no news of the desktop's change";
    SetWindowPos(window, nullptr, c.program.left, c.program.top, Width(c.program), Height(c.program),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT now{};
    EXPECT_TRUE(Until([&] {
      now = XRect(window);
      return EqualRect(&now, &c.program) != FALSE;
    })) << wintest::RectText(now);
    Settle(500);
    EXPECT_EQ(wintest::RectText(c.program), wintest::RectText(XRect(window))) << "on the screen";
    EXPECT_EQ(wintest::RectText(c.program), wintest::RectText(wintest::WindowRectOf(window))) << "for the program";
  }
}

// A maximised window dragged by its skin's frame stays where it is, for the program as on the
// screen (under a window manager, which moves no maximised window, the program took it to be where
// the drag would have put it, and hit-tested every later click there).
TEST_P(Sizes, AMaximisedWindowDraggedByItsFrameStaysWhereItIs) {
  HWND window = Maximizable();
  ASSERT_TRUE(window);
  // (its frame moves the window, as the demo's skins do)
  {
    ZELBASESKIN* s = ZELGetWindowParam(window)->skin.get();
    s->layers[0].hitAction = 0xB0000000;
    s->stateDefault.layerFlags[0] = SKINSTATE_SHOWN | SKINSTATE_HIT;
  }
  ASSERT_TRUE(Mapped(window));
  // A drag on the frame's top band, away from the caption's buttons, by (150, 100), as a hand makes
  // it. (xdotool runs beside this thread, which handles messages meanwhile: the move loop is a
  // loop of its own.)
  const auto drag = [&] {
    const RECT r = XRect(window);
    const POINT from{r.left + 60, r.top + 12};
    std::string command =
        "xdotool mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) + " mousedown 1 sleep 0.15";
    for (int i = 1; i <= 5; ++i)
      command +=
          " mousemove " + std::to_string(from.x + 30 * i) + " " + std::to_string(from.y + 20 * i) + " sleep 0.04";
    command += " mouseup 1";
    ScreenCaughtUp();
    std::atomic<bool> done{false};
    std::thread hand([&] {
      Xdo(command);
      done = true;
    });
    Until([&] { return done.load(); });
    hand.join();
    Settle(500);
  };
  // (the drag moves the window while it is not maximised)
  const RECT before = XRect(window);
  drag();
  RECT moved = before;
  OffsetRect(&moved, 150, 100);
  EXPECT_TRUE(Until([&] { return wintest::RectText(XRect(window)) == wintest::RectText(moved); }, 5000))
      << wintest::RectText(XRect(window));
  // (what the skin's maximise button does: the frame's layer, first, takes the presses on it)
  ZELWindowMaximizeOrRestore(window, TRUE);
  ASSERT_TRUE(Until([&] {
    const RECT r = XRect(window);
    return Width(r) == 1280 && Height(r) == 1024;
  }));
  Settle(300);
  drag();
  EXPECT_TRUE(IsZoomed(window));
  EXPECT_EQ(wintest::RectText(RECT{0, 0, 1280, 1024}), wintest::RectText(XRect(window)));
  EXPECT_EQ(wintest::RectText(RECT{0, 0, 1280, 1024}), wintest::RectText(wintest::WindowRectOf(window)));
}

// The window manager maximises a skinned window itself (as from its window menu): the window fills
// the screen, cut to its new size (its bottom frame shows at the foot of the screen), and stays there.
TEST_P(Sizes, MaximisedByTheWindowManagerTheWindowFillsTheScreen) {
  if (!Managed()) GTEST_SKIP() << "no window manager maximises it";
  HWND window = Maximizable();
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  ASSERT_NE(kFrame & 0xFFFFFFu, XPixel(600, 1021));
  XAskMaximised(XOf(window));
  RECT big{};
  EXPECT_TRUE(Until([&] {
    big = XRect(window);
    return Width(big) == 1280 && Height(big) == 1024;
  })) << wintest::RectText(big);
  EXPECT_TRUE(Until([&] { return IsZoomed(window) != FALSE; }));
  Settle(1000);
  big = XRect(window);
  EXPECT_EQ(0, big.left) << wintest::RectText(big);
  EXPECT_EQ(0, big.top) << wintest::RectText(big);
  EXPECT_EQ(1280, Width(big)) << wintest::RectText(big);
  EXPECT_TRUE(IsZoomed(window));
  EXPECT_EQ(0, wintest::WindowRectOf(window).left);
  EXPECT_TRUE(Until([&] { return XPixel(600, 1021) == (kFrame & 0xFFFFFFu); }, 5000))
      << std::hex << XPixel(600, 1021);
}

// The skin's caption buttons answer every click, whatever the screen did just before: the skin's
// minimise clicked 0-3 s after the window came back through the window manager (_NET_ACTIVE_WINDOW,
// asked at once after the minimise or a moment later; bare, the program's own restore) minimises
// it for good, and the skin's restore clicked on the maximised window restores it (a lost click
// made the next click, on another button, act as the one before: one click late, on the wrong
// button).
// ZELCC_CAPTION_ROUNDS sets how many rounds (6) a run makes.
TEST_P(Sizes, EveryClickOnTheSkinsCaptionButtonsActsAtOnce) {
  const int rounds = std::getenv("ZELCC_CAPTION_ROUNDS") ? std::atoi(std::getenv("ZELCC_CAPTION_ROUNDS")) : 6;
  HWND window = Maximizable(WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE | WB_SYSTEMAPPWINDOW);
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  SetForegroundWindow(window);
  Settle(300);
  const auto mapped = [&] {
    XBox box;
    return XGeometry(XOf(window), &box) && box.mapped;
  };
  const auto clickAt = [&](const RECT& button) {
    const RECT at = wintest::WindowRectOf(window);
    Click({at.left + (button.left + button.right) / 2, at.top + (button.top + button.bottom) / 2});
  };
  // The program answers (the limit only ends a wait that failed on a busy machine), and the answer
  // holds: the lost clicks were a minimise undone at once by the window's own activation.
  const auto answered = [&](const std::function<bool()>& done) {
    if (!Until(done, 10000)) return false;
    Settle(500);
    return done();
  };
  // Restored as a task bar does it (bare: as the program's own restore does).
  const auto restore = [&] {
    if (Managed()) {
      XAskActive(XOf(window));
    } else {
      ShowWindow(window, SW_RESTORE);
      SetForegroundWindow(window);
    }
    return Until([&] { return !IsIconic(window) && mapped(); });
  };
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Minimised by the skin, brought back at once or after a moment.
    clickAt(kMinimize);
    ASSERT_TRUE(answered([&] { return IsIconic(window) && !mapped(); })) << "the skin's minimise did not act";
    if (round % 2) Settle(300 + (200 * round) % 1000);
    ASSERT_TRUE(restore()) << "not restored";
    Settle(std::min(3000, 100 + 700 * (round % 5)));
    clickAt(kMinimize);
    EXPECT_TRUE(answered([&] { return IsIconic(window) && !mapped(); }))
        << "the skin's minimise after the restore did not act";
    ASSERT_TRUE(restore()) << "not restored";
    Settle(200);
    // Maximised and restored by the skin: the restore acts on its own click (and the next round's
    // minimise on its own).
    clickAt(kMaximize);
    ASSERT_TRUE(answered([&] { return IsZoomed(window) && XRect(window).right - XRect(window).left == 1280; }))
        << "the skin's maximise did not act";
    Settle(100 * (round % 4));
    clickAt(kMaximize);
    EXPECT_TRUE(answered([&] { return !IsZoomed(window) && XRect(window).right - XRect(window).left == kWidth; }))
        << "the skin's restore did not act";
    if (IsZoomed(window)) {
      ShowWindow(window, SW_RESTORE);
      Until([&] { return XRect(window).right - XRect(window).left == kWidth; });
    }
    Settle(200);
  }
}

// A window the desktop iconifies again at once after it showed it for the program's restore is
// minimised anew, though a busy program reads the news of that map only with the window iconic
// again, as every read before the restore found it; restored once more, it comes back. (The test
// takes a window manager's part for the map: bare only, where no manager holds the maps.)
TEST_P(Sizes, AWindowTheDesktopIconifiesAgainAtOnceAfterItsRestoreIsMinimisedAnew) {
  if (Managed()) GTEST_SKIP() << "the window manager takes the maps itself";
  HWND window = Maximizable(WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE | WB_SYSTEMAPPWINDOW);
  ASSERT_TRUE(window);
  ASSERT_TRUE(Mapped(window));
  const unsigned long x = XOf(window);
  const auto mapped = [&] {
    XBox box;
    return XGeometry(x, &box) && box.mapped;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    XSetManagerState(x, 3 /* IconicState */, true);
    ASSERT_TRUE(Until([&] { return IsIconic(window) != FALSE; }, 10000)) << "the desktop's minimise was not taken";
    Settle(300);
    ASSERT_TRUE(XTakeMaps());
    ShowWindow(window, SW_RESTORE);
    ScreenCaughtUp();
    ASSERT_TRUE(XMapIconifiedAtOnce(x, 10000)) << "the restore asked for no map";
    EXPECT_TRUE(Until([&] { return IsIconic(window) != FALSE; }, 5000))
        << "the desktop's minimise after the restore was lost: the program has the window shown, the screen iconic";
    ShowWindow(window, SW_RESTORE);
    EXPECT_TRUE(Until([&] { return !IsIconic(window) && mapped(); }, 10000)) << "the window did not come back";
    Settle(300);
  }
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
  EXPECT_TRUE(Until([&] { return StackPlace(main) > StackPlace(tool); }))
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

// The icon a page gives its window (ZELSetWindowIcon) is the one the desktop shows
// (_NET_WM_ICON: width, height, then ARGB pixels, for each size given).
TEST_P(Kinds, TheWindowsIconReachesTheDesktop) {
  HWND main = Open(0);
  ASSERT_TRUE(main);
  Skin(main);
  ASSERT_TRUE(Mapped(main));
  constexpr uint32_t kInk = 0xFFC02030, kRim = 0xFF2040C0;
  painttest::Picture icon(32, 32);
  icon.Fill(0, 0, 32, 32, kRim);
  icon.Fill(4, 4, 24, 24, kInk);
  Write(Host("app.png"), painttest::Png(icon));
  EXPECT_EQ(0, Script(main, u"ZELSetWindowIcon", {Window(main), Text(Sys("app.png"))}));
  // The centre and a corner pixel of every size the property holds.
  std::vector<long> data;
  bool ours = false;
  Until(
      [&] {
        data = XCardinals(XOf(main), "_NET_WM_ICON");
        ours = false;
        for (size_t at = 0; at + 2 <= data.size();) {
          const long w = data[at], h = data[at + 1];
          if (w <= 0 || h <= 0 || at + 2 + w * h > data.size()) break;
          const auto pixel = [&](long x, long y) { return static_cast<uint32_t>(data[at + 2 + y * w + x]); };
          if (pixel(w / 2, h / 2) == kInk && pixel(0, 0) == kRim) ours = true;
          at += 2 + w * h;
        }
        return ours;
      });
  EXPECT_TRUE(ours) << data.size() << " values in _NET_WM_ICON";
}

DESKTOP_CASES(Kinds);

class Focus : public OnDesktop {
 protected:
  void SetUp() override {
    OnDesktop::SetUp();
    if (IsSkipped()) return;
    ZELInstallHostServices();  // the box's modal loop takes keys
    ZELInstallMessageBoxes();
    ZelccSetInteractive(TRUE);
    wintest::Entry("desk\\a.htm", std::string(kInputPage).insert(6, "<title>a</title>"));
    wintest::Entry("desk\\b.htm", std::string(kInputPage).insert(6, "<title>b</title>"));
  }
  // The skinned windows of pages a and b, b owned by a.
  void OpenOwned(HWND* owner, HWND* owned) {
    *owner = Open(0, "desk\\a.htm");
    ASSERT_TRUE(*owner);
    Skin(*owner);
    *owned = Open(0, "desk\\b.htm");
    ASSERT_TRUE(*owned);
    Skin(*owned);
    SetWindowLongPtrA(*owned, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(*owner));
  }
};

// While a modal window is open its owner answers no click and no key; a click on the owner
// activates the modal window, which stays above it.
TEST_P(Focus, AModalWindowsOwnerRefusesInputAndStaysBelow) {
  HWND owner = nullptr, modal = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOwned(&owner, &modal));
  SetWindowPos(modal, HWND_TOP, kWindowAt.x + 100, kWindowAt.y + 200, kWidth, kHeight, SWP_SHOWWINDOW);
  EnableWindow(owner, FALSE);
  ASSERT_TRUE(Mapped(owner) && Mapped(modal));
  EXPECT_EQ(XOf(owner), XTransientFor(XOf(modal)));
  wintest::ClearRecords();

  Click({kWindowAt.x + 60, kWindowAt.y + 80});
  Key("x");
  Settle(300);
  EXPECT_FALSE(Recorded("a down")) << "the disabled owner took the click";
  EXPECT_FALSE(Recorded("a key 88")) << "the disabled owner took the key";
  EXPECT_TRUE(Until([&] { return GetActiveWindow() == modal; }));
  const std::vector<unsigned long> order = XStacking();
  const auto place = [&](HWND w) { return std::find(order.begin(), order.end(), XOf(w)) - order.begin(); };
  EXPECT_GT(place(modal), place(owner)) << "the modal window stays above its owner";
  // The modal window has the keys.
  Key("y");
  EXPECT_TRUE(Until([&] { return Recorded("b key 89"); }));

  EnableWindow(owner, TRUE);
  DestroyWindow(modal);
  Settle(300);
  wintest::ClearRecords();
  Click({kWindowAt.x + 60, kWindowAt.y + 80});
  EXPECT_TRUE(Until([&] { return Recorded("a down"); })) << "the owner answers again";
}

// A window shown and activated by page script has the focus; when a box it opened closes, the
// focus and the keys come back to it.
TEST_P(Focus, TheFocusFollowsTheShownWindowAndReturnsAfterABox) {
  HWND first = Open(0, "desk\\a.htm");
  ASSERT_TRUE(first);
  Skin(first);
  HWND second = Open(0, "desk\\b.htm");
  ASSERT_TRUE(second);
  Skin(second);
  ShowWindow(second, SW_HIDE);
  ASSERT_TRUE(Mapped(first));
  SetWindowPos(second, nullptr, kWindowAt.x + 300, kWindowAt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The user clicks in the first window's page, whose script calls ZELShowWindow(true, second):
  // shown and activated.
  Click({kWindowAt.x + 60, kWindowAt.y + 80});
  EXPECT_EQ(0, Script(first, u"ZELShowWindow", {Number(1), Window(second)}));
  EXPECT_TRUE(Mapped(second));
  EXPECT_EQ(0, Script(second, u"ZELGetFocus", {})) << "no window has the focus";
  HWND focus = GetFocus();
  EXPECT_TRUE(focus == second || IsChild(second, focus));
  if (Managed()) {
    EXPECT_TRUE(Until([&] { return XInputFocus() == XOf(second); })) << "the screen's focus";
  }
  wintest::ClearRecords();
  Key("q");
  EXPECT_TRUE(Until([&] { return Recorded("b key 81"); }));

  // A box of the second window closes with Return; the keys go to the second window again. The
  // user presses Return while the box is up, 1.5 s after it saw it and again every 1.5 s while it
  // stays (on a busy machine a key pressed before the box had the keyboard goes elsewhere).
  std::atomic<bool> answered{false};
  std::thread user([&] {
    auto ownBox = [] {
      for (HWND box = FindWindowExA(nullptr, nullptr, "ZELCC MessageBox Window", nullptr); box;
           box = FindWindowExA(nullptr, box, "ZELCC MessageBox Window", nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(box, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(box)) return true;
      }
      return false;
    };
    for (int round = 0; round < 40 && !answered; ++round) {
      usleep(1500 * 1000);
      if (!answered && ownBox()) Xdo("xdotool key Return");
    }
  });
  const INT_PTR answer = ZELMessageBoxCreate(second, "Close me", nullptr, "Box", 0, 0, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  answered = true;
  user.join();
  EXPECT_EQ(1, answer);
  Settle(300);
  EXPECT_TRUE(Until([&] { return GetActiveWindow() == second; }));
  wintest::ClearRecords();
  Key("w");
  EXPECT_TRUE(Until([&] { return Recorded("b key 87"); })) << "the keys after the box";
}

// A minimised window takes the window it owns off the screen, also the one that was active; the
// activation and the screen's focus go to the program's window that was active before them (the
// owned window, taking the activation, restored its owner at once). Restored, the owner brings it
// back above itself, and it answers clicks again.
TEST_P(Focus, AMinimisedOwnerTakesItsOwnedWindowOffTheScreenAndBringsItBack) {
  wintest::Entry("desk\\c.htm", std::string(kInputPage).insert(6, "<title>c</title>"));
  HWND other = Open(0, "desk\\c.htm");
  ASSERT_TRUE(other);
  Skin(other);
  SetWindowPos(other, nullptr, kWindowAt.x + 500, kWindowAt.y + 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  HWND owner = nullptr, owned = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOwned(&owner, &owned));
  SetWindowPos(owned, HWND_TOP, kWindowAt.x + 100, kWindowAt.y + 60, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(Mapped(other) && Mapped(owner) && Mapped(owned));
  // The user worked in the other window, then in the owner and its owned window.
  for (HWND w : {other, owner, owned}) {
    SetForegroundWindow(w);
    ASSERT_TRUE(Until([&] { return XInputFocus() == XOf(w); }))
        << "the screen's focus is on " << XInputFocus() << ", not on " << XOf(w);
    // (the screen's word of the focus given reaches the program before the next window takes it)
    Settle(300);
  }
  ASSERT_TRUE(Until([&] { return GetActiveWindow() == owned && XInputFocus() == XOf(owned); }, 5000))
      << "active " << GetActiveWindow() << " (other " << other << ", owner " << owner << ", owned " << owned
      << "), the screen's focus on " << XInputFocus() << " (" << XOf(other) << ", " << XOf(owner) << ", " << XOf(owned)
      << ")";
  EXPECT_EQ(XOf(owner), XTransientFor(XOf(owned)));
  const auto mapped = [&](HWND w) {
    XBox box;
    return XGeometry(XOf(w), &box) && box.mapped;
  };

  // Minimised as its skin's button does it.
  ShowWindow(owner, SW_SHOWMINIMIZED);
  ScreenCaughtUp();
  EXPECT_TRUE(Until([&] { return !mapped(owner) && !mapped(owned); })) << "off the screen";
  Settle(1000);
  EXPECT_TRUE(IsIconic(owner)) << "the owner came back by itself";
  EXPECT_FALSE(IsWindowVisible(owned));
  EXPECT_FALSE(mapped(owned));
  EXPECT_EQ(other, GetActiveWindow());
  EXPECT_TRUE(Until([&] { return XInputFocus() == XOf(other); })) << "the screen's focus";
  wintest::ClearRecords();
  Key("x");
  EXPECT_TRUE(Until([&] { return Recorded("c key 88"); })) << "the keys go to the window active now";
  EXPECT_FALSE(Recorded("b key 88"));

  ShowWindow(owner, SW_RESTORE);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Mapped(owner) && Mapped(owned));
  EXPECT_TRUE(IsWindowVisible(owned));
  EXPECT_EQ(XOf(owner), XTransientFor(XOf(owned)));
  const auto place = [&](HWND w) {
    const std::vector<unsigned long> order = XStacking();
    return std::find(order.begin(), order.end(), XOf(w)) - order.begin();
  };
  EXPECT_TRUE(Until([&] { return place(owned) > place(owner); })) << "the owned window is below its owner";
  wintest::ClearRecords();
  Click({kWindowAt.x + 160, kWindowAt.y + 100});
  EXPECT_TRUE(Until([&] { return Recorded("b down"); })) << "the owned window answers again";
  EXPECT_TRUE(Until([&] { return XInputFocus() == XOf(owned); })) << "the screen's focus";

  // The owner activated again from another window brings its owned window up with it.
  SetForegroundWindow(other);
  ASSERT_TRUE(Until([&] { return XInputFocus() == XOf(other); }));
  Settle(300);
  SetForegroundWindow(owner);
  ASSERT_TRUE(Until([&] { return XInputFocus() == XOf(owner); }));
  Settle(300);
  EXPECT_GT(place(owned), place(owner)) << "the owned window is below its owner after the owner's activation";
}

// A window follows its owner off the screen when the owner is minimised; a window manager that
// read the owner's iconify before the follower's withdrawal iconified the follower too, and its
// news of the follower came while the program was taking it off the screen: before the screen had
// carried out the hide, or after (the server's state set here as the manager left it). Restored
// and activated, the owner keeps the keyboard when the follower comes back with it quietly: the
// follower is shown, not restored from an icon by an activation.
TEST_P(Focus, AFollowerTheDesktopIconifiedWhileItWasHiddenComesBackWithoutTheKeyboard) {
  HWND owner = nullptr, follower = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOwned(&owner, &follower));
  SetWindowPos(follower, HWND_TOP, kWindowAt.x + 100, kWindowAt.y + 260, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(Mapped(owner) && Mapped(follower));
  const unsigned long x = XOf(follower);
  const auto mapped = [&](HWND w) {
    XBox box;
    return XGeometry(XOf(w), &box) && box.mapped;
  };
  for (const bool newsFirst : {true, false}) {
    SCOPED_TRACE(newsFirst ? "the news before the hide" : "the news after the hide");
    SetForegroundWindow(owner);
    ASSERT_TRUE(Until([&] { return XInputFocus() == XOf(owner); })) << "the screen's focus";
    if (newsFirst) {
      // (the screen's thread reads the news while the program hides the window; the window's
      // thread hears of it after the hide)
      XAskMinimised(x);
      // (a manager has iconified it once the window's state says so; no thread of the program
      // takes messages meanwhile)
      if (Managed()) {
        const auto iconic = [&] {
          const std::vector<long> state = XCardinals(x, "WM_STATE");
          return !state.empty() && state[0] == 3 /* IconicState */;
        };
        for (int i = 0; i < 3000 && !iconic(); ++i) usleep(10 * 1000);
        ASSERT_TRUE(iconic()) << "the window manager did not iconify the follower";
        ScreenCaughtUp();
      }
      ShowWindow(follower, SW_HIDE);
    } else {
      ShowWindow(follower, SW_HIDE);
      ScreenCaughtUp();
      ASSERT_TRUE(Until([&] { return !mapped(follower); }));
      Settle(300);
      // (SDL's news of the withdrawal, read once the manager had set the state)
      XSetManagerState(x, 3 /* IconicState */, true);
      SDL_Event news{};
      news.type = SDL_WINDOWEVENT;
      news.window.windowID = ZelccScreenWindowId(follower);
      news.window.event = SDL_WINDOWEVENT_MINIMIZED;
      ASSERT_EQ(1, SDL_PushEvent(&news));
    }
    Settle(500);
    ASSERT_FALSE(IsWindowVisible(follower));
    XSetManagerState(x, 0 /* WithdrawnState */, false);
    Settle(300);
    // (a manager iconifies a window's owner with it)
    if (IsIconic(owner)) ShowWindow(owner, SW_RESTORE);
    SetForegroundWindow(owner);
    ASSERT_TRUE(Until([&] { return XInputFocus() == XOf(owner); })) << "the screen's focus";
    Settle(300);

    ShowWindow(follower, SW_SHOWNA);
    ASSERT_TRUE(Mapped(follower));
    Settle(1000);
    EXPECT_FALSE(IsIconic(follower));
    EXPECT_EQ(owner, GetActiveWindow()) << "the follower " << follower << " took the activation";
    EXPECT_EQ(XOf(owner), XInputFocus()) << "the screen's focus is on " << XInputFocus() << ", the follower is " << x;
    wintest::ClearRecords();
    Key("x");
    EXPECT_TRUE(Until([&] { return Recorded("a key 88"); })) << "the keys go to the owner";
    EXPECT_FALSE(Recorded("b key 88"));
  }
}

DESKTOP_CASES(Focus);

class FirstFrame : public Focus {};

// The screen shows a window first with its painted page, never black: read the moment the window
// is mapped, before this thread paints anything more.
TEST_P(FirstFrame, AWindowsFirstFrameOnTheScreenIsItsPage) {
  HWND window = Open(0, "desk\\a.htm");
  ASSERT_TRUE(window);
  // Whether it is mapped is asked before each round of messages: the screen is read before this
  // thread paints again.
  bool mapped = false;
  for (int round = 0; round < 1000 && !mapped; ++round) {
    XBox box;
    mapped = XGeometry(ZelccScreenX11Window(window), &box) && box.mapped;
    if (!mapped) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      usleep(5000);
    }
  }
  ASSERT_TRUE(mapped);
  const std::vector<uint32_t> screen = testing_screen::ReadScreen(1280, 1024);
  ASSERT_FALSE(screen.empty());
  // Where the page lies on the screen: the X window shows the whole window, or its client area
  // where a window manager frames it.
  RECT page{}, outer{};
  GetWindowRect(wintest::ContainerOf(window)->window, &page);
  GetWindowRect(window, &outer);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const RECT shown = XRect(window);
  if (shown.right - shown.left == outer.right - outer.left) origin = {outer.left, outer.top};
  OffsetRect(&page, shown.left - origin.x, shown.top - origin.y);
  int black = 0, green = 0;
  for (LONG y = page.top; y < page.bottom; ++y)
    for (LONG x = page.left; x < page.right; ++x) {
      const uint32_t p = screen[static_cast<size_t>(y) * 1280 + x];
      black += p == 0;
      green += p == 0x00A000;
    }
  const int all = (page.right - page.left) * (page.bottom - page.top);
  EXPECT_EQ(0, black) << "of " << all << " page pixels at " << wintest::RectText(page);
  EXPECT_EQ(all, green);
}

DESKTOP_CASES(FirstFrame);

class FocusInSight : public OnDesktop {
 protected:
  void SetUp() override {
    OnDesktop::SetUp();
    if (IsSkipped()) return;
    const std::string field = "style='display:block;width:100px;height:20px;margin:0;border:0;padding:0;background:#";
    const std::string records = "' onfocus=\"external.record('focus ' + this.id)\" "
                                "onkeydown=\"external.record(this.id + ' key ' + event.keyCode)\">";
    wintest::Entry("desk\\tall.htm", "<html><body style='margin:0;background:#00A000'><input id=a " + field +
                                         "0000C0" + records + "<div style='height:600px'></div><input id=b " + field +
                                         "C00000" + records + "<div style='height:600px'></div></body></html>");
    // A page whose box, scrolled by itself, holds a frame whose fields stand below and beside its
    // visible part; every field has a colour of its own.
    auto fields = [&](const char* frame, std::initializer_list<Field> list) {
      std::string out;
      for (const Field& f : list) {
        if (f.before) out += "<div style='height:" + std::to_string(f.before) + "px'></div>";
        out += std::string("<input id=") + f.id + " style='display:block;width:100px;height:20px;margin:0 0 0 " +
               std::to_string(f.left) + "px;border:0;padding:0;background:#" + f.colour + "' onfocus=\"" + frame +
               "external.record('focus ' + this.id)\" onkeydown=\"" + frame +
               "external.record(this.id + ' key ' + event.keyCode)\">";
      }
      return out;
    };
    wintest::Entry("desk\\inner.htm", "<html><body style='margin:0;background:#F0F0F0'>" +
                                          fields("top.", {{"f1", "800000", 0, 0},
                                                          {"f2", "008000", 40, 0},
                                                          {"f3", "000080", 40, 220},
                                                          {"f4", "808000", 40, 0}}) +
                                          "</body></html>");
    wintest::Entry("desk\\framed.htm", "<html><body style='margin:0;background:#00A000'>" +
                                           fields("", {{"a", "0000C0", 0, 0}}) +
                                           "<div id=box style='overflow:auto;width:300px;height:150px;margin-top:10px;"
                                           "background:#E0E0E0'>" +
                                           fields("", {{"b", "C00000", 200, 0}}) +
                                           "<div style='height:200px'></div><iframe id=frame src='inner.htm' "
                                           "style='display:block;width:260px;height:100px;border:0'></iframe>" +
                                           fields("", {{"c", "C0C000", 200, 0}}) + "</div>" +
                                           fields("", {{"d", "00C0C0", 500, 0}}) + "</body></html>");
  }
  struct Field {
    const char* id;
    const char* colour;
    int before;  // the room above it
    int left;
  };
  // How long a key or a focus() may take to be answered on a busy machine.
  static constexpr int kAnswer = 15000;
  void TearDown() override {
    if (!IsSkipped()) ZELSetMainContainerWindow(nullptr);  // the test ends its main window, not the program
    OnDesktop::TearDown();
  }
  // Where the page's element is in the page's client area: one of the page's, or else one of its
  // frame's (left, top, right, bottom).
  static bool PlaceOf(const ZELContainerPtr& page, const std::string& id, RECT* out) {
    const std::string at = wintest::Eval(
        page, "var e=document.getElementById('" + id +
                  "'), x=0, y=0; if (!e) { var f=document.getElementById('frame'),"
                  " r=f.getBoundingClientRect(); x=r.left; y=r.top; e=f.contentWindow.document.getElementById('" +
                  id + "'); } var q=e.getBoundingClientRect(); [q.left+x,q.top+y,q.right+x,q.bottom+y].join()");
    int l = 0, t = 0, r = 0, b = 0;
    if (std::sscanf(at.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) != 4) return false;
    *out = RECT{l, t, r, b};
    return true;
  }
  // What the screen shows at the middle of the page's element (PlaceOf).
  unsigned long ShownAt(HWND window, const ZELContainerPtr& page, const std::string& id) {
    RECT place{};
    if (!PlaceOf(page, id, &place)) return 0xFFFFFFFF;
    const LONG left = place.left, top = place.top, right = place.right, bottom = place.bottom;
    // The X window shows the whole window, or its client area where a window manager frames it.
    RECT outer{};
    GetWindowRect(window, &outer);
    POINT origin{0, 0}, inPage{(left + right) / 2, (top + bottom) / 2};
    ClientToScreen(window, &origin);
    ClientToScreen(page->window, &inPage);
    const RECT shown = XRect(window);
    if (shown.right - shown.left == outer.right - outer.left) origin = {outer.left, outer.top};
    return XPixel(inPage.x - origin.x + shown.left, inPage.y - origin.y + shown.top);
  }
};

// Page script moves the focus once the screen activated the application, and no more after another
// program took the screen's focus. Tab to a field below the visible part of the page scrolls the page
// just so far that the field shows at the bottom, and Shift+Tab back to the top; the screen shows
// each field where it took the focus, and the keys reach it.
TEST_P(FocusInSight, ScriptAndTabMoveTheFocusIntoSight) {
  HWND window = Open(0, "desk\\tall.htm");
  ASSERT_TRUE(window);
  const ZELContainerPtr page = wintest::ContainerOf(window);
  ZELSetMainContainerWindow(page->window);
  ASSERT_TRUE(Mapped(window));
  auto active = [&] { return wintest::Eval(page, "(document.activeElement || {}).id || ''"); };
  auto focus = [&](const char* id) {
    return wintest::Eval(page, std::string("document.getElementById('") + id + "').focus()");
  };
  RECT client{};
  GetClientRect(page->window, &client);
  Click(Middle(window));
  ASSERT_TRUE(Until([] { return ZELGetApplicationActive() != FALSE; })) << "the activation did not reach the flag";
  focus("a");
  EXPECT_EQ("a", active());
  EXPECT_TRUE(Until([] { return Recorded("focus a"); }));

  Key("Tab");
  EXPECT_TRUE(Until([&] { return active() == "b"; }));
  // The field's bottom at the page's (20 + 600 + 20 less the room).
  EXPECT_EQ(std::to_string(640 - client.bottom), wintest::Eval(page, "document.body.scrollTop"));
  EXPECT_TRUE(Until([&] { return ShownAt(window, page, "b") == 0xC00000; })) << std::hex << ShownAt(window, page, "b");
  Key("x");
  EXPECT_TRUE(Until([] { return Recorded("b key 88"); }));
  Key("shift+Tab");
  EXPECT_TRUE(Until([&] { return active() == "a"; }));
  EXPECT_EQ("0", wintest::Eval(page, "document.body.scrollTop"));
  EXPECT_TRUE(Until([&] { return ShownAt(window, page, "a") == 0x0000C0; })) << std::hex << ShownAt(window, page, "a");

  // Another program's window takes the screen's focus, once: it keeps it (the program hears of the
  // loss, and takes nothing back), and script moves the focus no more.
  const unsigned long other = XMapTitled("Other", 100, 100);
  ASSERT_TRUE(Until([&] {
    XBox box;
    return XGeometry(other, &box) && box.mapped;
  })) << "the other window did not show";
  Xdo("xdotool windowfocus " + std::to_string(other));
  EXPECT_TRUE(Until([] { return ZELGetApplicationActive() == FALSE; }))
      << "the deactivation did not reach the flag; the screen's focus is on " << XInputFocus() << ", the other window is "
      << other;
  Settle(300);
  EXPECT_EQ(other, XInputFocus()) << "the other window lost the screen's focus";
  wintest::ClearRecords();
  focus("b");
  EXPECT_EQ("a", active());
  Settle(100);
  EXPECT_FALSE(Recorded("focus b"));
  // A window the program shows without the activation meanwhile leaves the keyboard where it is.
  HWND quiet = Open(0, "desk\\tall.htm");
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(Mapped(quiet));
  Settle(300);
  EXPECT_EQ(other, XInputFocus()) << "the window shown took the screen's focus from the other window";
  EXPECT_FALSE(ZELGetApplicationActive());
  XDropProbe(other);
}

// The framed page in a window large enough to show part of it, the application active (script may
// move the focus) and its field a focused.
class FocusInFrames : public FocusInSight {
 protected:
  void SetUp() override {
    FocusInSight::SetUp();
    if (IsSkipped()) return;
    window_ = Open(0, "desk\\framed.htm");
    ASSERT_TRUE(window_);
    SetWindowPos(window_, nullptr, 0, 0, 420, 320, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    page_ = wintest::ContainerOf(window_);
    ZELSetMainContainerWindow(page_->window);
    ASSERT_TRUE(Mapped(window_));
    ASSERT_TRUE(Until([&] {
      return wintest::Eval(page_,
                           "document.getElementById('frame').contentWindow.document."
                           "getElementById('f4') ? 1 : 0") == "1";
    })) << "the frame's page did not load";
    // (the middle of the window is the box's, where no field is yet)
    Click(Middle(window_));
    ASSERT_TRUE(Until([] { return ZELGetApplicationActive() != FALSE; })) << "the activation did not reach the flag";
    wintest::Eval(page_, "document.getElementById('a').focus()");
    ASSERT_TRUE(Until([] { return Recorded("focus a"); }));
  }
  // The page's active element, and the frame's where the page's is the frame ("frame/f2", "a").
  std::string Active() {
    return wintest::Eval(page_,
                         "var e=document.activeElement; !e ? '' : e.id != 'frame' ? e.id : 'frame/' + "
                         "(e.contentWindow.document.activeElement || {}).id");
  }
  // The field has the focus, shows whole in the page's client area in its colour on the screen,
  // and takes a typed key.
  void HasTheFocusInSight(const std::string& id, unsigned long colour) {
    SCOPED_TRACE(id);
    const std::string want = id[0] == 'f' ? "frame/" + id : id;
    ASSERT_TRUE(Until([&] { return Active() == want; }, kAnswer)) << Active();
    RECT client{}, place{};
    GetClientRect(page_->window, &client);
    ASSERT_TRUE(PlaceOf(page_, id, &place));
    EXPECT_TRUE(place.left >= 0 && place.top >= 0 && place.right <= client.right && place.bottom <= client.bottom)
        << place.left << "," << place.top << "," << place.right << "," << place.bottom << " in " << client.right << "x"
        << client.bottom;
    EXPECT_TRUE(Until([&] { return ShownAt(window_, page_, id) == colour; }, kAnswer))
        << std::hex << ShownAt(window_, page_, id);
    wintest::ClearRecords();
    Key("x");
    EXPECT_TRUE(Until([&] { return Recorded(id + " key 88"); }, kAnswer)) << "the key did not reach it";
    EXPECT_EQ(std::vector<std::string>{id + " key 88"}, wintest::Records());
  }
  // The screen point at the middle of a field.
  POINT OnScreen(const std::string& id) {
    RECT place{};
    EXPECT_TRUE(PlaceOf(page_, id, &place));
    POINT at{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    ClientToScreen(page_->window, &at);
    return at;
  }
  HWND window_ = nullptr;
  ZELContainerPtr page_;
};

// Tab walks the frame's fields where the frame stands in the page, into the frame and out again,
// and Shift+Tab back: the box, the frame and the page scroll so that each field shows whole.
TEST_P(FocusInFrames, TabAndShiftTabWalkThroughTheFrame) {
  struct Step {
    const char* id;
    unsigned long colour;
  };
  const Step forward[] = {{"b", 0xC00000},  {"f1", 0x800000}, {"f2", 0x008000}, {"f3", 0x000080},
                          {"f4", 0x808000}, {"c", 0xC0C000},  {"d", 0x00C0C0}};
  for (const Step& step : forward) {
    Key("Tab");
    ASSERT_NO_FATAL_FAILURE(HasTheFocusInSight(step.id, step.colour));
  }
  const Step back[] = {{"c", 0xC0C000},  {"f4", 0x808000}, {"f3", 0x000080}, {"f2", 0x008000},
                       {"f1", 0x800000}, {"b", 0xC00000},  {"a", 0x0000C0}};
  for (const Step& step : back) {
    Key("shift+Tab");
    ASSERT_NO_FATAL_FAILURE(HasTheFocusInSight(step.id, step.colour));
  }
}

// focus() of a field in the frame from the page's field moves the keyboard there (the frame the
// page's active element), and it comes into sight; a field clicked in the frame hands Tab on to the
// next field of the frame.
TEST_P(FocusInFrames, FocusAndAClickInTheFrameTakeTheKeys) {
  wintest::ClearRecords();
  wintest::Eval(page_, "document.getElementById('frame').contentWindow.document.getElementById('f2').focus()");
  EXPECT_TRUE(Until([] { return Recorded("focus f2"); }, kAnswer));
  HasTheFocusInSight("f2", 0x008000);
  Click(OnScreen("f1"));
  HasTheFocusInSight("f1", 0x800000);
  Key("Tab");
  HasTheFocusInSight("f2", 0x008000);
}

DESKTOP_CASES(FocusInFrames);

// What is not rendered, not visible or disabled never takes the focus: Tab passes over it, and
// focus() leaves the focus where it was, the typed key going there. An element made visible inside
// a hidden one takes it.
TEST_P(FocusInSight, HiddenAndDisabledElementsNeverTakeTheFocus) {
  struct Row {
    const char* what;
    std::string markup;  // holding the element x<row>
    bool takes;
  };
  const Row rows[] = {
      {"display:none", "<input id=x style='display:none'>", false},
      {"inside display:none", "<span style='display:none'><input id=x></span>", false},
      {"a link inside display:none", "<span style='display:none'><a id=x href='#'>x</a></span>", false},
      {"visibility:hidden", "<input id=x style='visibility:hidden'>", false},
      {"inside visibility:hidden", "<span style='visibility:hidden'><input id=x></span>", false},
      {"a disabled field", "<input id=x disabled>", false},
      {"a disabled button", "<button id=x disabled>x</button>", false},
      {"a disabled list", "<select id=x disabled><option>x</option></select>", false},
      {"a disabled text area", "<textarea id=x disabled></textarea>", false},
      {"in a frame not rendered", "<iframe id=xf style='display:none' srcdoc=\"<input id=x>\"></iframe>", false},
      {"in a frame not visible",
       "<iframe id=xf style='visibility:hidden;width:60px;height:30px' srcdoc=\"<input id=x>\"></iframe>", false},
      {"visible inside visibility:hidden",
       "<span style='visibility:hidden'><input id=x style='visibility:visible'></span>", true},
  };
  std::string markup =
      "<html><body style='margin:0;background:#00A000' onkeydown=\""
      "external.record(event.srcElement.id + ' key ' + event.keyCode)\">";
  // Each row's element between its fields p<row> and q<row>, its ids numbered by its row.
  auto numbered = [](std::string markup, size_t row) {
    for (size_t at = 0; (at = markup.find("id=x", at)) != std::string::npos; at += 4)
      markup.insert(at + 4, std::to_string(row));
    return markup;
  };
  for (size_t i = 0; i < std::size(rows); ++i)
    markup += "<div><input id=p" + std::to_string(i) + ">" + numbered(rows[i].markup, i) + "<input id=q" +
              std::to_string(i) + "></div>";
  wintest::Entry("desk\\hidden.htm", markup + "</body></html>");
  HWND window = Open(0, "desk\\hidden.htm");
  ASSERT_TRUE(window);
  SetWindowPos(window, nullptr, 0, 0, 420, 320, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const ZELContainerPtr page = wintest::ContainerOf(window);
  ZELSetMainContainerWindow(page->window);
  ASSERT_TRUE(Mapped(window));
  Click(Middle(window));
  ASSERT_TRUE(Until([] { return ZELGetApplicationActive() != FALSE; })) << "the activation did not reach the flag";
  auto active = [&] { return wintest::Eval(page, "(document.activeElement || {}).id || ''"); };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    const std::string n = std::to_string(i), p = "p" + n, x = "x" + n;
    // The element, in the page or in its frame.
    const std::string element = "(document.getElementById('" + x + "') || document.getElementById('" + x +
                                "f').contentWindow.document.getElementById('" + x + "'))";
    wintest::Eval(page, "document.getElementById('" + p + "').focus()");
    ASSERT_EQ(p, active());
    Key("Tab");
    EXPECT_TRUE(Until([&] { return active() == (rows[i].takes ? x : "q" + n); }, kAnswer)) << active();
    Key("shift+Tab");
    EXPECT_TRUE(Until([&] { return active() == p; }, kAnswer)) << active();
    wintest::ClearRecords();
    wintest::Eval(page, element + ".focus()");
    EXPECT_EQ(rows[i].takes ? x : p, active());
    EXPECT_EQ(rows[i].takes ? "true" : "false",
              wintest::Eval(page, "var e=" + element + "; String(e.ownerDocument.activeElement === e)"));
    Key("x");
    EXPECT_TRUE(Until([&] { return Recorded((rows[i].takes ? x : p) + " key 88"); }, kAnswer));
  }
}

DESKTOP_CASES(FocusInSight);

}  // namespace
