// Program windows on an Xvfb screen of the test's own, each case run twice: on a bare X server
// (the program places, raises and iconifies its windows itself) and under a window manager
// (openbox, started by the test and ended after it). The mouse and keyboard are the X server's
// (xdotool, through XTest), so grabs, focus and stacking are what a user meets. ctest runs each
// case in a process of its own (the screen is chosen once per process), on an Xvfb of its own.
//
//   class Grab : public desktoptest::OnDesktop {};
//   TEST_P(Grab, EndsWithTheButton) { HWND w = Open(0); ... Click(...); ... }
//   DESKTOP_CASES(Grab);
#pragma once

#include <gtest/gtest.h>
#include <platform/display.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "desktopx11.h"
#include "platform/xvfb.h"
#include "screensync.h"
#include "topfixture.h"

namespace desktoptest {

enum class Desktop { Bare, Openbox };

// Pages that record the presses and keys they get ("a down", "a key 81" for a page titled a).
inline constexpr char kInputPage[] =
    "<html><body style='margin:0;background:#00A000'><script>"
    "document.onmousedown = function () { external.record(document.title + ' down'); };"
    "document.onkeydown = function (e) { external.record(document.title + ' key ' + (e || window.event).keyCode); };"
    "</script><div style='height:400px'></div></body></html>";

inline bool Recorded(const std::string& what) {
  const std::vector<std::string> r = wintest::Records();
  return std::find(r.begin(), r.end(), what) != r.end();
}

// Whether an atom list (XAtoms) names the atom.
inline bool Has(const std::vector<std::string>& atoms, const char* name) {
  return std::find(atoms.begin(), atoms.end(), name) != atoms.end();
}

inline std::string DesktopName(const ::testing::TestParamInfo<Desktop>& info) {
  return info.param == Desktop::Bare ? "Bare" : "Openbox";
}

inline bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line of xdotool (or another X tool); true when it ended with 0.
inline bool Xdo(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class OnDesktop : public toptest::SkinnedWindows, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, xdotool)";
    if (Managed() && !Have("openbox")) GTEST_SKIP() << "openbox is not installed";
    // Before the first window: the screen is chosen then. One server for the process.
    static const pid_t server = testing_screen::StartXvfb();
    if (!server) GTEST_SKIP() << "Xvfb did not start";
    if (Managed()) {
      XForgetManager();
      manager_ = fork();
      if (manager_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!std::getenv("ZELCC_TEST_VERBOSE")) {
          std::freopen("/dev/null", "w", stderr);
          std::freopen("/dev/null", "w", stdout);
        }
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
      }
      ASSERT_GT(manager_, 0);
      bool runs = false;
      for (int i = 0; i < 1200 && !runs; ++i) {  // 30 s: a busy machine starts it slowly
        runs = XManagerRuns();
        if (!runs) usleep(25000);
      }
      ASSERT_TRUE(runs) << "openbox did not start";
      // Announced is not yet taking windows: a window mapped while openbox starts may never be
      // framed. A probe of the test's own is mapped (and mapped again now and then) until openbox
      // frames it.
      const unsigned long probe = XMapProbe();
      bool takes = false;
      for (int i = 1; i <= 1200 && !takes; ++i) {  // 30 s
        takes = XFramed(probe);
        if (!takes) {
          usleep(25000);
          if (i % 40 == 0) XMapProbe(probe);
        }
      }
      XDropProbe(probe);
      ASSERT_TRUE(takes) << "openbox did not frame a window";
    }
    // The pointer starts off every window the cases make.
    Xdo("xdotool mousemove 5 5");
    SkinnedWindows::SetUp();
  }
  void TearDown() override {
    if (IsSkipped() && !manager_) return;
    if (!IsSkipped()) SkinnedWindows::TearDown();
    if (manager_ > 0) {
      testing_screen::StopManager(manager_);
      manager_ = 0;
      XForgetManager();
    }
  }

  bool Managed() const { return GetParam() == Desktop::Openbox; }

  // Handles this thread's messages until `done` answers true or `limitMs` passed. The limits are
  // generous: they only end a wait that failed, and a busy machine (Xvfb, the window manager and
  // this program beside a build) may take seconds over what takes milliseconds alone.
  bool Until(const std::function<bool()>& done, int limitMs = 30000) { return wintest::PumpUntil(done, limitMs); }
  // Handles messages for a while (what the screen does meanwhile comes in).
  void Settle(int ms = 300) {
    wintest::PumpUntil([] { return false; }, ms);
  }

  // The X window that shows a top-level window (0 until it is on the screen).
  unsigned long XOf(HWND window) {
    unsigned long id = 0;
    Until([&] { return (id = ZelccScreenX11Window(window)) != 0; });
    return id;
  }
  // Where the X server has the window, as a rectangle of the root window.
  RECT XRect(HWND window) {
    XBox box;
    if (!XGeometry(XOf(window), &box)) return RECT{0, 0, 0, 0};
    return RECT{box.x, box.y, box.x + box.width, box.y + box.height};
  }
  void ScreenCaughtUp() { wintest::ScreenCaughtUp(); }
  // Handles messages until the window is mapped on the screen (and the manager had a moment).
  bool Mapped(HWND window) {
    ScreenCaughtUp();
    const bool mapped = Until([&] {
      XBox box;
      return XGeometry(ZelccScreenX11Window(window), &box) && box.mapped;
    });
    Settle(150);
    return mapped;
  }
  // The pointer moves there and clicks the button (1 left, 3 right) as a user does, handling
  // messages on the way. The user acts on what the program asked the screen to show.
  void Click(POINT at, int button = 1) {
    ScreenCaughtUp();
    Xdo("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
    Settle(100);
    Xdo("xdotool click " + std::to_string(button));
    Settle(200);
  }
  // Keys as xdotool names them ("Escape", "Return", "a", "ctrl+w").
  void Key(const std::string& keys) {
    ScreenCaughtUp();
    Xdo("xdotool key " + keys);
    Settle(200);
  }
  void Type(const std::string& text) {
    ScreenCaughtUp();
    Xdo("xdotool type --delay 20 '" + text + "'");
    Settle(200);
  }

  pid_t manager_ = 0;
};

}  // namespace desktoptest

// Runs the cases of a suite on the bare server and under openbox.
#define DESKTOP_CASES(suite)                                                                                   \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(desktoptest::Desktop::Bare, desktoptest::Desktop::Openbox), \
                           desktoptest::DesktopName)
