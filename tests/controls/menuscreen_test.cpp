// A menu on an Xvfb screen of 1024 x 768: the monitor's size comes from the screen, a menu near
// the bottom-right corner is placed inside it, and the screen (read back with xwd) shows the
// menu's skin and its selected row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "menufixture.h"
#include "platform/xvfb.h"

using namespace menutest;

namespace {

// The shell's "command -v" exits with 0 when it finds the program; its output is discarded, so
// only the status counts.
bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class MenuOnScreen : public Menus {
 protected:
  // GTEST_SKIP returns from SetUp at once, so the base fixture is set up only when the tools and
  // the server are there.
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwd", "convert"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (Xvfb, x11-apps, imagemagick)";
    // Before the first window: the screen is chosen then.
    static const pid_t server = testing_screen::StartXvfb("1024x768x24");
    if (!server) GTEST_SKIP() << "Xvfb did not start";
    Menus::SetUp();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped, when Menus::SetUp never ran.
    if (!IsSkipped()) Menus::TearDown();
  }
};

TEST_F(MenuOnScreen, ACornerMenuStaysOnTheScreenAndShowsItsSkin) {
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  const ZELSkinPtr skin = MakeSkin();
  VMENUWINDOW* menu = NewMenu(160, 0, Target());
  for (const char* text : {"Open", "Save", "Close"})
    ASSERT_TRUE(VMenuInsertItem(0, nullptr, menu, 1, text, nullptr, LL_APPEND, -1, nullptr, nullptr));
  // Only 24 pixels remain to the right and 68 below, too few for this menu, so it has to turn left
  // and upward.
  HWND window = Prepare(menu, POINT{1000, 700}, &skin);
  RECT r{};
  GetWindowRect(window, &r);
  EXPECT_EQ(r.right, kScreenWidth) << "at the right edge of Xvfb's screen";
  EXPECT_EQ(r.bottom, 700) << "opened upward from the point";
  EXPECT_EQ(menu->placement, VMPLACE_UP | VMPLACE_LEFT);

  SendMessageA(VMenuGetList(menu), LB_SETCURSEL, 1, 0);
  // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; the call raises
  // and shows the window without activating it.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  RECT row{};
  SendMessageA(VMenuGetList(menu), LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
  MapWindowPoints(VMenuGetList(menu), nullptr, reinterpret_cast<POINT*>(&row), 2);
  // One pixel in from the corner lies inside the margin, outside the list.
  const POINT margin{r.left + 1, r.top + 1}, selected{row.right - 20, (row.top + row.bottom) / 2};
  std::vector<uint32_t> screen;
  // Drawing reaches the screen with a delay, so it is polled for up to 50 rounds. The predicate is
  // never true, so each round pumps messages for its full wait.
  for (int i = 0; i < 50; ++i) {
    wintest::PumpUntil([] { return false; }, 50);
    screen = testing_screen::ReadScreen(kScreenWidth, kScreenHeight);
    if (!screen.empty() &&
        screen[static_cast<size_t>(selected.y) * kScreenWidth + selected.x] == (kHighlight[1] & 0xFFFFFF))
      break;
  }
  // An empty result means the last read failed, and indexing it below would be out of range.
  ASSERT_FALSE(screen.empty());
  // Pixels lie row by row, so x = 5, y = 2 is at 2 * 1024 + 5 = 2053. The mask drops the alpha
  // byte before comparing.
  EXPECT_EQ(screen[static_cast<size_t>(margin.y) * kScreenWidth + margin.x], kBackground & 0xFFFFFF)
      << "the menu skin's background in its margin";
  EXPECT_EQ(screen[static_cast<size_t>(selected.y) * kScreenWidth + selected.x], kHighlight[1] & 0xFFFFFF)
      << "the selected row in the highlight layer's state 1";
}

}  // namespace
