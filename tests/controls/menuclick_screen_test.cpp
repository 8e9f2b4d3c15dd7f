// A menu item clicked on an Xvfb screen by another X client (xdotool) is chosen as Return chooses
// it, on a bare server and under a window manager (openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "menutracking.h"
#include "platform/xvfb.h"

using namespace menutest;

namespace {

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class MenuClickOnScreen : public Tracking {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwd", "convert", "xdotool", "openbox"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (Xvfb, x11-apps, imagemagick, xdotool, openbox)";
    static const pid_t server = testing_screen::StartXvfb("1024x768x24");
    if (!server) GTEST_SKIP() << "Xvfb did not start";
    Tracking::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) Tracking::TearDown();
  }

  // The menu being tracked; the click lands on its second row once it shows.
  static VMENUWINDOW*& Clicked() {
    static VMENUWINDOW* menu = nullptr;
    return menu;
  }
  static void CALLBACK ClickWhenShown(HWND, UINT, UINT_PTR id, DWORD) {
    HWND list = VMenuGetList(Clicked());
    if (!list || !IsWindowVisible(GetParent(list))) return;
    KillTimer(nullptr, id);
    const POINT at = RowCentre(list, 1, true);
    const std::string command = "(xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                                " sleep 0.3 click 1) >/dev/null 2>&1 &";
    EXPECT_EQ(0, std::system(command.c_str()));
  }
  // A second track's menu is still open a second after it began: the user then clicks its first row.
  static bool& StillOpen() {
    static bool open = false;
    return open;
  }
  static void CALLBACK ChooseFirstLater(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND list = VMenuGetList(Clicked());
    StillOpen() = list && IsWindowVisible(GetParent(list));
    if (!StillOpen()) return;
    const POINT at = RowCentre(list, 0, true);
    const std::string command = "(xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                                " sleep 0.3 click 1) >/dev/null 2>&1 &";
    EXPECT_EQ(0, std::system(command.c_str()));
  }
  // A click that never arrives would leave the loop running: the menus close after 10 s.
  static void CALLBACK GiveUp(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    ZELHidePopupMenus(nullptr);
  }
};

TEST_F(MenuClickOnScreen, AClickOnAnItemChoosesItBareAndUnderAWindowManager) {
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    pid_t manager = 0;
    if (managed) {
      manager = fork();
      if (manager == 0) {
        execlp("sh", "sh", "-c", "exec openbox >/dev/null 2>&1", static_cast<char*>(nullptr));
        _exit(127);
      }
      wintest::PumpUntil([] { return false; }, 1000);
    }
    wintest::ClearRecords();
    Clicked() = PlainMenu(3);
    const UINT_PTR click = SetTimer(nullptr, 0, 200, ClickWhenShown);
    const UINT_PTR guard = SetTimer(nullptr, 0, 10000, GiveUp);
    EXPECT_EQ(2, VMenuTrack(Clicked(), 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr));
    KillTimer(nullptr, click);
    KillTimer(nullptr, guard);
    EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:2:4"}));
    if (manager > 0) {
      kill(manager, SIGTERM);
      waitpid(manager, nullptr, 0);
    }
    // The pointer leaves the menu's place for the next round.
    std::system("xdotool mousemove 5 5 >/dev/null 2>&1");
  }
}

// The same menu tracked again straight after a track returned stays open until the user acts.
TEST_F(MenuClickOnScreen, ASecondTrackStraightAfterOneReturnedStaysOpen) {
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    pid_t manager = 0;
    if (managed) {
      manager = fork();
      if (manager == 0) {
        execlp("sh", "sh", "-c", "exec openbox >/dev/null 2>&1", static_cast<char*>(nullptr));
        _exit(127);
      }
      wintest::PumpUntil([] { return false; }, 1000);
    }
    wintest::ClearRecords();
    Clicked() = PlainMenu(3);
    UINT_PTR click = SetTimer(nullptr, 0, 200, ClickWhenShown);
    UINT_PTR guard = SetTimer(nullptr, 0, 10000, GiveUp);
    EXPECT_EQ(2, VMenuTrack(Clicked(), 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr));
    KillTimer(nullptr, click);
    KillTimer(nullptr, guard);
    // At once again, from where the pointer is (over the menu's old place).
    StillOpen() = false;
    const UINT_PTR later = SetTimer(nullptr, 0, 1000, ChooseFirstLater);
    guard = SetTimer(nullptr, 0, 10000, GiveUp);
    const DWORD start = GetTickCount();
    EXPECT_EQ(1, VMenuTrack(Clicked(), 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr));
    const DWORD took = GetTickCount() - start;
    KillTimer(nullptr, later);
    KillTimer(nullptr, guard);
    EXPECT_TRUE(StillOpen()) << "the second menu closed after " << took << " ms";
    EXPECT_GE(took, 900u);
    EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:2:4", "after:1:4"}));
    if (manager > 0) {
      kill(manager, SIGTERM);
      waitpid(manager, nullptr, 0);
    }
    std::system("xdotool mousemove 5 5 >/dev/null 2>&1");
  }
}

}  // namespace
