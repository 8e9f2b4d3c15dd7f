// Activations the program asks for, bare and under a window manager, repeated at a user's pace: a
// window a press shows and activates, and a window a press activates while the press's own window
// is the manager's to focus. Each ends with the keyboard on the window asked for: the program's
// active window, the X server's focus and the next key. And the keyboard that a window manager
// hands on between the program's windows through a window of its own leaves the program active, and
// a press the manager holds a moment keeps the keyboard on the pressed window.
// ZELCC_ACTIVATION_ROUNDS sets how many rounds (20) each case makes.
#include <gtest/gtest.h>
#include <platform/display.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/hosthooks.h"
#include "browser/hostservices.h"
#include "browser/siteservices.h"
#include "desktopfixture.h"

using namespace desktoptest;
using namespace toptest;

namespace {

class Activation : public OnDesktop {
 protected:
  void SetUp() override {
    OnDesktop::SetUp();
    if (IsSkipped()) return;
    ZELInstallHostServices();
    ZelccSetInteractive(TRUE);
    // (the release heard too: a button's click acts on it)
    std::string page = kInputPage;
    page.insert(page.find("</script>"),
                "document.onmouseup = function () { external.record(document.title + ' up'); };"
                "function ZELOnZELCCDeactivate() { external.record('deactivated'); }");
    wintest::Entry("desk\\a.htm", std::string(page).insert(6, "<title>a</title>"));
    wintest::Entry("desk\\b.htm", std::string(page).insert(6, "<title>b</title>"));
  }
  void TearDown() override {
    if (!IsSkipped()) ZELSetMainContainerWindow(nullptr);  // the test ends its windows, not the program
    OnDesktop::TearDown();
  }
  static int Rounds() {
    const char* rounds = std::getenv("ZELCC_ACTIVATION_ROUNDS");
    return rounds ? std::atoi(rounds) : 20;
  }
  // Pages a and b in two windows, b 300 pixels right of a.
  void OpenSideBySide(HWND* first, HWND* second) {
    *first = Open(0, "desk\\a.htm");
    ASSERT_TRUE(*first);
    *second = Open(0, "desk\\b.htm");
    ASSERT_TRUE(*second);
    SetWindowPos(*second, nullptr, kWindowAt.x + 300, kWindowAt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A window of the page not shown yet, placed `right` pixels right of kWindowAt.
  HWND Hidden(const char* page, int right) {
    HWND window = nullptr;
    ZELIBCCreate("top", "Top", wintest::Url(page).c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {},
                 {});
    EXPECT_TRUE(window && wintest::WaitReady(window));
    if (!window) return nullptr;
    windows_.push_back(window);
    SetWindowPos(window, nullptr, kWindowAt.x + right, kWindowAt.y, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    return window;
  }
  // The user clicks the page of the window shown at kWindowAt; `then` runs as soon as the page heard
  // `what` ("a down": the press, as a mousedown handler does; "a up": the release, as a button's
  // click does).
  void ClickThen(const char* what, const std::function<void()>& then) {
    wintest::ClearRecords();
    ScreenCaughtUp();
    Xdo("xdotool mousemove " + std::to_string(kWindowAt.x + 60) + " " + std::to_string(kWindowAt.y + 80));
    Settle(100);
    Xdo("xdotool click 1");
    const bool heard = Until([&] { return Recorded(what); }, 10000);
    EXPECT_TRUE(heard) << "the page did not hear " << what;
    if (heard) then();
  }
  // Whether the window has the keyboard once the screen is at rest: the program's active window,
  // the X focus, and a key typed reaches its page (titled `title`) and no other.
  bool HasKeyboard(HWND window, const char* title, std::string* why) {
    Until([&] { return GetForegroundWindow() == window && XInputFocus() == XOf(window); }, 5000);
    // (a manager that takes the focus back does so within a moment)
    Settle(500);
    *why = "";
    if (GetForegroundWindow() != window) *why += " the program's active window is another;";
    if (XInputFocus() != XOf(window)) *why += " the X focus is on " + std::to_string(XInputFocus()) + ";";
    wintest::ClearRecords();
    Key("q");
    const std::string key = std::string(title) + " key 81";
    if (!Until([&] { return !wintest::Records().empty(); }, 5000) || !Recorded(key))
      *why += " the key reached " + ::testing::PrintToString(wintest::Records());
    return why->empty();
  }
};

// A click in a window's page shows another window with the activation (as a page's button opens a
// top window that focuses its field).
TEST_P(Activation, AWindowAClickShowsTakesTheKeyboard) {
  HWND first = Open(0, "desk\\a.htm");
  ASSERT_TRUE(first);
  SetForegroundWindow(first);
  ASSERT_TRUE(Mapped(first));
  int held = 0;
  for (int round = 0; round < Rounds(); ++round) {
    HWND second = Hidden("desk\\b.htm", 300);
    ASSERT_TRUE(second);
    ClickThen("a up", [&] { Script(first, u"ZELShowWindow", {Number(1), Window(second)}); });
    std::string why;
    if (HasKeyboard(second, "b", &why)) {
      ++held;
    } else {
      ADD_FAILURE() << "round " << round << ":" << why;
    }
    DestroyWindow(second);
    Settle(200);
  }
  std::printf("new windows with the keyboard: %d of %d (%s)\n", held, Rounds(), Managed() ? "openbox" : "bare");
}

// A press in a window's page activates another window of the program (ZELSetWindowForeground from
// a mousedown handler): the press's window, which a manager focuses for the click, does not keep
// the keyboard.
TEST_P(Activation, AWindowAPressActivatesTakesTheKeyboard) {
  HWND first = nullptr, second = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenSideBySide(&first, &second));
  SetForegroundWindow(second);
  ASSERT_TRUE(Mapped(first) && Mapped(second));
  int held = 0;
  for (int round = 0; round < Rounds(); ++round) {
    ClickThen("a down", [&] { Script(first, u"ZELSetWindowForeground", {Window(second)}); });
    std::string why;
    if (HasKeyboard(second, "b", &why)) {
      ++held;
    } else {
      ADD_FAILURE() << "round " << round << ":" << why;
    }
  }
  std::printf("activations from a press with the keyboard: %d of %d (%s)\n", held, Rounds(),
              Managed() ? "openbox" : "bare");
}

// A window manager hands the keyboard from a window of the program's to another (or back to the
// same) through a window of its own, which for a moment has it (openbox does so when a window of
// the program's that had the keyboard goes, a picker or box that closed): the program stays
// active all the while, and the window that gets the keyboard is its active window and takes the
// next key. Without a manager nothing hands the keyboard on so, and a loss to no window is one.
TEST_P(Activation, TheKeyboardHandedOnThroughTheManagersWindowKeepsTheProgramActive) {
  if (!Managed()) GTEST_SKIP() << "no window manager hands the keyboard on";
  HWND first = nullptr, second = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenSideBySide(&first, &second));
  ZELSetMainContainerWindow(wintest::ContainerOf(first)->window);  // it hears the program's (de)activation
  SetForegroundWindow(first);
  ASSERT_TRUE(Mapped(first) && Mapped(second));
  ASSERT_TRUE(Until([&] { return XInputFocus() == XOf(first) && ZELGetApplicationActive(); }, 5000));
  // (the program holds its own activation of the first window against a contrary focus for up to
  // 1.5 s, as a manager may answer a request and then focus the old window; the hand-overs here
  // come from the manager alone, after that)
  Settle(1700);
  const unsigned long manager = XManagerWindow();
  ASSERT_NE(0ul, manager);
  int kept = 0, slow = 0;
  for (int round = 0; round < Rounds(); ++round) {
    // (to the other window and back to the same in turn; the manager's window keeps the keyboard
    // from not at all to a few tens of milliseconds)
    const bool other = round % 2 == 0;
    HWND from = GetForegroundWindow(), to = other ? (from == first ? second : first) : from;
    wintest::ClearRecords();
    const unsigned long toX = XOf(to);
    const auto handing = std::chrono::steady_clock::now();
    XSetFocus(manager);
    if (round % 4 >= 2) usleep(round % 8 * 10000);
    XSetFocus(toX);
    // (a hand-over that this process, starved on a loaded machine, made slower than the program's
    // settling of a loss (200 ms) is a loss the program rightly tells: not counted)
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - handing);
    // (the program's news of its (de)activation comes a moment after the screen's)
    Until([&] { return GetForegroundWindow() == to && XInputFocus() == XOf(to); }, 5000);
    Settle(300);
    const bool active = ZELGetApplicationActive() && !Recorded("deactivated");
    std::string why, heard = ::testing::PrintToString(wintest::Records());
    const bool keyboard = HasKeyboard(to, to == first ? "a" : "b", &why);
    if (!active)
      why += " the program counted itself inactive (now " + std::to_string(ZELGetApplicationActive()) +
             "); the pages heard " + heard + "; the manager's window had the keyboard " +
             std::to_string(held.count()) + " ms";
    if (keyboard && active) {
      ++kept;
    } else if (held.count() >= 200 && keyboard) {
      ++slow;
    } else {
      ADD_FAILURE() << "round " << round << (other ? " (to the other window)" : " (back to the same)") << ":" << why;
    }
  }
  std::printf("handed on through the manager's window, still active: %d of %d (%d hand-overs slower than 200 ms)\n",
              kept, Rounds(), slow);
}

// A press that a window manager holds a moment (it focuses the pressed window before it hands the
// press on) is the user's choice of window: an activation the program asked of another window just
// before is not asked again meanwhile, which took the keyboard from the pressed window before its
// press arrived (the manager's hold is a millisecond or so; held longer here, as a busy manager does).
TEST_P(Activation, APressTheManagerHoldsKeepsTheKeyboardOnThePressedWindow) {
  if (!Managed()) GTEST_SKIP() << "no window manager focuses a pressed window";
  HWND first = nullptr, second = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenSideBySide(&first, &second));
  SetForegroundWindow(first);
  ASSERT_TRUE(Mapped(first) && Mapped(second));
  ASSERT_TRUE(Until([&] { return XInputFocus() == XOf(first); }, 5000));
  Xdo("xdotool mousemove " + std::to_string(kWindowAt.x + 60) + " " + std::to_string(kWindowAt.y + 80));
  int kept = 0;
  for (int round = 0; round < Rounds(); ++round) {
    // (the program's activation of the other window, which it holds against a contrary focus a while)
    SetForegroundWindow(second);
    EXPECT_TRUE(Until([&] { return XInputFocus() == XOf(second); }, 5000)) << "round " << round;
    ASSERT_TRUE(XHoldNextPress());
    Xdo("xdotool click 1");
    const bool held = XHeldPress(10000);
    // (the manager focuses the pressed window, and hands the press on only a while later)
    if (held) XSetFocus(XOf(first));
    unsigned long away = 0;
    Until(
        [&] {
          if (const unsigned long on = XInputFocus(); on != XOf(first)) away = on;
          return false;
        },
        500);
    XPassPressOn();
    ASSERT_TRUE(held) << "round " << round << ": the press was not held";
    std::string why;
    const bool keyboard = HasKeyboard(first, "a", &why);
    if (away) why += " while the press was held the X focus went to " + std::to_string(away) + ";";
    if (keyboard && !away) {
      ++kept;
    } else {
      ADD_FAILURE() << "round " << round << ":" << why;
    }
  }
  std::printf("presses held by the manager, the keyboard kept on the pressed window: %d of %d\n", kept, Rounds());
}

DESKTOP_CASES(Activation);

}  // namespace
