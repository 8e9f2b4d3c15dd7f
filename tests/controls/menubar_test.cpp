// The menu bar of a program window, used with the pointer: its tabs open their menus below them,
// another tab switches menus, the open tab closes its menu, and a chosen item reaches the window.
#include <platform/commctrl.h>
#include <platform/display.h>

#include <chrono>
#include <vector>

#include "controls/install.h"
#include "controls/menus/menubar.h"
#include "menutracking.h"

namespace menutest {
namespace {

using platform::wm::InjectMouse;
using platform::wm::MouseAction;

// Kept in a function-local static so the window procedure, a plain function with no captures, and
// the test share one list. It outlives a test run, so the test empties it before use.
std::vector<WPARAM>& Commands() {
  static std::vector<WPARAM> commands;
  return commands;
}
// The procedure that the test swaps out of the window; RecordCommands passes every message on to
// it, recorded or not.
WNDPROC g_previous = nullptr;
LRESULT CALLBACK RecordCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) Commands().push_back(wParam);
  return CallWindowProcA(g_previous, window, message, wParam, lParam);
}

void Click(POINT at) {
  InjectMouse(at, MouseAction::Move);
  InjectMouse(at, MouseAction::LeftDown);
  InjectMouse(at, MouseAction::LeftUp);
}

// A menu without a window yet counts as not shown, so steps can poll this before the menu has ever
// opened.
bool Shown(const VMenuPtr& menu) {
  return menu->menuWindow && IsWindowVisible(menu->menuWindow);
}

using MenuBar = Tracking;

TEST_F(MenuBar, TabsOpenTheirMenusBelowThemAndTheChosenItemReachesTheWindow) {
  ZELControlsInstall();
  Host();
  HWND top = target_;
  SetWindowPos(top, nullptr, 100, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  Commands().clear();
  g_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordCommands)));

  VMenuPtr file, edit;
  VMenuCreate(&file, "file", nullptr, Host(), 0, 0);
  VMenuInsertItem(0, nullptr, file.get(), 11, "Open", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
  VMenuInsertItem(0, nullptr, file.get(), 12, "Save", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
  VMenuCreate(&edit, "edit", nullptr, Host(), 0, 0);
  VMenuInsertItem(0, nullptr, edit.get(), 21, "Copy", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
  VMENUWINDOW* bar = NewMenu(0, 0, Host());
  VMenuInsertItem(VMIS_SUBMENU, nullptr, bar, 0, "File", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr, &file);
  VMenuInsertItem(VMIS_SUBMENU, nullptr, bar, 0, "Edit", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr, &edit);
  HWND tabs = VMenuCreateMenuBar(bar, top, RECT{0, 0, 200, 24});
  ASSERT_TRUE(tabs);
  EXPECT_EQ(2, SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
  EXPECT_EQ(kVMenuBarId, GetDlgCtrlID(tabs));
  EXPECT_EQ(tabs, bar->menuWindow);

  // Gives a tab's centre to click on, or its bottom left corner to compare with the menu's
  // position. A tab spanning 0,0 to 40,24 gives 20,12 or 0,24, then moved to screen coordinates as
  // GetWindowRect reports them.
  std::function<POINT(int, bool)> tab = [&](int index, bool centre) {
    RECT r{};
    SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p = centre ? POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2} : POINT{r.left, r.bottom};
    ClientToScreen(tabs, &p);
    return p;
  };
  // The steps run inside the menus' own loops, each once its condition holds.
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  RECT fileAt{};
  bool editOpened = false, closedByItsTab = false, done = false;
  // Restarted by the steps that click the second tab, so waited() measures from the latest of
  // those clicks.
  auto since = std::chrono::steady_clock::now();
  auto waited = [&](int ms) { return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(ms); };
  std::vector<Step> steps = {
      {[] { return true; }, [&] { Click(tab(0, true)); }},
      {[&] { return Shown(file); },
       [&] {
         // Taken while the menu is open, because the click that follows closes it; the position is
         // checked after the loop.
         GetWindowRect(file->menuWindow, &fileAt);
         Click(tab(1, true));
         since = std::chrono::steady_clock::now();
       }},
      {[&] { return Shown(edit) && waited(700); },  // (a click of its own, not a double click)
       [&] {
         // The step's condition already proved that the second menu shows, so only the first one's
         // closing is left to check.
         editOpened = !Shown(file);
         Click(tab(1, true));
         since = std::chrono::steady_clock::now();
       }},
      {[&] { return waited(400); },
       [&] {
         // The condition before this is time alone: a menu that stays open is recorded as a
         // failure here instead of stalling the steps.
         closedByItsTab = !Shown(edit) && !Shown(file);
         Click(tab(0, true));
       }},
      {[&] { return Shown(file); },
       [&] {
         HWND list = VMenuGetList(file.get());
         RedrawWindow(GetParent(list), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
         RECT r{};
         // Rows count from zero, so 1 is "Save", whose id 12 is the command expected at the end.
         SendMessageA(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
         POINT at{r.left + 48, (r.top + r.bottom) / 2};
         ClientToScreen(list, &at);
         Click(at);
         done = true;
       }},
  };
  size_t next = 0;
  const auto started = std::chrono::steady_clock::now();
  // A timer drives the steps: it comes after the input, as a user's next move does.
  static std::function<void()> tick;
  // Static so that the captureless timer callback can reach it. It captures locals by reference,
  // so it must be emptied before the test returns.
  tick = [&] {
    // (a loop that stays open past the time ends, and fails the test)
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(8)) {
      ZELHidePopupMenus(nullptr);
      return;
    }
    // The index moves on before the action runs, so a tick arriving inside a menu loop started by
    // that action polls the next step and does not repeat this one.
    if (next < steps.size() && steps[next].ready()) steps[next++].act();
  };
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { tick(); });
  // Both conditions are needed, as the command may arrive after the last click was sent.
  EXPECT_TRUE(wintest::PumpUntil([&] { return done && !Commands().empty(); }, 10000)) << "at step " << next;
  KillTimer(nullptr, timer);
  tick = nullptr;
  const POINT below = tab(0, false);
  EXPECT_NEAR(below.x, fileAt.left, 1) << "the menu opens at the tab's left";
  EXPECT_NEAR(below.y, fileAt.top, 1) << "right below the tab";
  EXPECT_TRUE(editOpened) << "another tab's click closes the open menu and opens its own";
  EXPECT_TRUE(closedByItsTab) << "a click on the open menu's tab closes it";
  // Compares the whole list, so a repeated command or one from another item fails too.
  EXPECT_EQ((std::vector<WPARAM>{12}), Commands());
  EXPECT_EQ(nullptr, GetPropA(tabs, kPropVMainMenuOpened));
  SetWindowLongPtrA(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
  DestroyWindow(tabs);
}

}  // namespace
}  // namespace menutest
