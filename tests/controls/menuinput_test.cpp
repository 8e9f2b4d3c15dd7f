// Menu input with messages and a test clock: keys, hover opening, the keep-open path into a
// sub-menu, the click guard, Escape/Left/outside clicks and their close reasons, the context and
// callback events, and commands that name no menu.
#include <platform/display.h>
#include <platform/manualclock.h>

#include "menutracking.h"

namespace menutest {
namespace {

constexpr ULONGLONG kStart = 1000000ull * 1000000;  // a tick count far from 0

using Input = Tracking;

TEST_F(Input, ArrowKeysSkipWhatCannotBeSelectedAndStopAtTheEnd) {
  VMENUWINDOW* menu = PlainMenu(3);
  VMenuInsertItem(0, nullptr, menu, 9, "off", nullptr, 1, -1, nullptr, nullptr);
  VMenuGetItem(menu, 1)->style = VMIS_DISABLED | VMIS_UNSELECTABLE;
  VMenuInsertItem(VMIS_TITLESEPARATOR, nullptr, menu, 0, "end", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
  HWND list = Open(menu, {100, 100});
  ASSERT_TRUE(list);
  const struct {
    UINT key;
    LONG selected;  // after the key
  } steps[] = {
      {VK_DOWN, 0},                             // from nothing to the first item
      {VK_DOWN, 2},                             // past the disabled one
      {VK_DOWN, 3}, {VK_DOWN, 3},               // only the title separator follows: the selection stays
      {VK_UP, 2},   {VK_UP, 0},   {VK_UP, -1},  // up from the first item: nothing is highlighted
  };
  for (const auto& step : steps) {
    Key(list, step.key);
    EXPECT_EQ(menu->selectedIndex, step.selected) << step.key;
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), step.selected);
  }
  // Keys other than the menu's own go on to the loop.
  EXPECT_EQ(SendMessageA(list, WM_KEYDOWN, VK_ESCAPE, 0), 1);
  EXPECT_EQ(SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0), 0);
}

TEST_F(Input, HoverOpensASubMenuAfterHalfASecondAndEscapeClosesOnlyIt) {
  VMenuPtr sub;
  VMENUWINDOW* menu = WithSubMenu(&sub);
  HWND list = Open(menu, {100, 100});
  ASSERT_TRUE(list);
  ManualClock testClock(kStart);
  ScopedClockSource use(&testClock);
  PointAt(list, 1);
  testClock.AdvanceMilliseconds(kVMenuHoverDelayMs - 1);
  SendMessageA(list, WM_TIMER, kVMenuHoverTimer, 0);
  EXPECT_FALSE(sub->menuWindow);
  EXPECT_TRUE(wintest::Records().empty());

  // At 500 ms it opens (a loop of its own): while it shows, the top menu is its parent; Escape then
  // closes the sub-menu alone.
  bool shown = false;
  Queue([&] { shown = sub->menuWindow && IsWindowVisible(sub->menuWindow) && sub->parentMenu == menu; });
  QueueKey(VK_ESCAPE);
  testClock.AdvanceMilliseconds(1);
  SendMessageA(list, WM_TIMER, kVMenuHoverTimer, 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:2"}));
  EXPECT_FALSE(IsVMenuWindow(menu->openSubMenu));
  EXPECT_TRUE(IsWindowVisible(menu->menuWindow));
  EXPECT_EQ(menu->selectedIndex, 1);
}

TEST_F(Input, LeftClosesASubMenuButNotATopMenu) {
  VMenuPtr sub;
  VMENUWINDOW* menu = WithSubMenu(&sub);
  // The top menu runs its loop: Down Down selects the sub-menu item, Right opens it, Left closes
  // it (16), Left in the top menu does nothing, Escape closes the top menu (2).
  for (UINT key : {VK_DOWN, VK_DOWN, VK_RIGHT, VK_LEFT, VK_LEFT, VK_ESCAPE}) QueueKey(key);
  EXPECT_EQ(VMenuTrack(menu, 100, 100, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), -1);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:16", "after:-1:2"}));
  EXPECT_FALSE(menu->menuWindow);
}

// A menu tracked again from inside its own loop (a page's handler that the loop ran) is not tracked
// a second time: the call returns at once, and the tracking that goes on ends on the first Escape.
TEST_F(Input, AMenuTrackedAgainFromItsOwnLoopReturnsAtOnce) {
  VMENUWINDOW* menu = PlainMenu(2);
  LONG nested = 0;
  Queue([&] {
    QueueKey(VK_ESCAPE);
    nested = VMenuTrack(menu, 100, 100, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr);
    QueueKey(VK_ESCAPE);
  });
  EXPECT_EQ(VMenuTrack(menu, 100, 100, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), -1);
  EXPECT_EQ(nested, -1);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:2"}));
  EXPECT_FALSE(menu->menuWindow);
}

TEST_F(Input, ReturnChoosesTheSelectedItemAndTheLoopReportsIt) {
  VMENUWINDOW* menu = PlainMenu(3);
  for (UINT key : {VK_DOWN, VK_DOWN, VK_RETURN}) QueueKey(key);
  EXPECT_EQ(VMenuTrack(menu, 100, 100, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), 2);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:2:4"}));
  EXPECT_EQ(VMenuCurrentTopWindow(), nullptr);
}

// The pointer's own input, as the screen gives it: a press and a release on an item choose it as
// Return does, in a tracked menu and in one shown without a loop.
TEST_F(Input, AMouseClickOnAnItemChoosesItAsReturnDoes) {
  using platform::wm::InjectMouse;
  using platform::wm::MouseAction;
  // On the item's text: only a link in it takes the click for itself.
  const auto click = [](VMENUWINDOW* menu, int row) {
    HWND list = VMenuGetList(menu);
    // Drawn first, as on a screen: the rows' text layouts exist when the pointer comes.
    RedrawWindow(GetParent(list), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT r{};
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT at{r.left + 48, (r.top + r.bottom) / 2};
    ClientToScreen(list, &at);
    InjectMouse(at, MouseAction::Move);
    InjectMouse(at, MouseAction::LeftDown);
    InjectMouse(at, MouseAction::LeftUp);
  };
  VMENUWINDOW* menu = PlainMenu(3);
  Queue([&] { click(menu, 1); });
  EXPECT_EQ(VMenuTrack(menu, 100, 100, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), 2);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:2:4"}));
  EXPECT_EQ(VMenuCurrentTopWindow(), nullptr);

  // The same menu tracked again, chosen by a click on its last row.
  wintest::ClearRecords();
  Queue([&] { click(menu, 2); });
  EXPECT_EQ(VMenuTrack(menu, 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), 3);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:3:4"}));
}

// A press the screen saw outside every window of the program (a desktop without a window manager
// tells of it only through the program's own grab) ends a tracked menu as a press outside it
// (reason 1), with or without the keyboard; the click leaves no button down.
TEST_F(Input, APressOutsideEveryWindowEndsTheMenu) {
  using platform::wm::MouseAction;
  for (const LONG options : {VMTRACK_VISIBLE, VMTRACK_VISIBLE | VMTRACK_TAKEFOCUS}) {
    for (const MouseAction press : {MouseAction::LeftDown, MouseAction::RightDown}) {
      SCOPED_TRACE(std::to_string(options) + (press == MouseAction::LeftDown ? " left" : " right"));
      wintest::ClearRecords();
      VMENUWINDOW* menu = PlainMenu(2);
      Queue([&] { platform::wm::InjectPressOutside({1900, 1070}, press, menu->menuWindow); });
      EXPECT_EQ(VMenuTrack(menu, 100, 100, Host(), 0, options, nullptr, nullptr), -1);
      EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:1"}));
      EXPECT_EQ(VMenuCurrentTopWindow(), nullptr);
      EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
      EXPECT_FALSE(GetAsyncKeyState(VK_RBUTTON) & 0x8000);
    }
  }
}

// A press the screen saw outside a menu that has gone since (the program closed it, and showed the
// next menu at its place, before the press came) is nobody's: the menu shown since neither closes
// nor takes it as a click on the item now under it.
TEST_F(Input, APressOutsideAMenuThatHasGoneReachesNoMenuShownSince) {
  VMENUWINDOW* menu = PlainMenu(3);
  HWND gone = nullptr;
  Queue([&] { gone = menu->menuWindow; });
  QueueKey(VK_ESCAPE);
  EXPECT_EQ(VMenuTrack(menu, 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), -1);
  ASSERT_TRUE(gone);
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "the old window destroyed" : "the old window hidden");
    if (destroyed) wintest::PumpUntil([&] { return !IsWindow(gone); }, 2000);
    EXPECT_EQ(IsWindow(gone) == FALSE, destroyed);
    wintest::ClearRecords();
    static bool open = false;
    open = false;
    UINT_PTR timer = 0;
    Queue([&] {
      const POINT row = RowCentre(VMenuGetList(menu), 1, true);
      platform::wm::InjectPressOutside(row, platform::wm::MouseAction::LeftDown, gone);
      // (a timer comes once the input queued before it is taken)
      timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        open = VMenuCurrentTopWindow() != nullptr;
        ZELHidePopupMenus(nullptr);
      });
    });
    EXPECT_EQ(VMenuTrack(menu, 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), -1);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(open);
    EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:4"}));
    EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  }
}

// A release whose press came before the menu was tracked (taken by the menu shown before at the same
// place, closed while the button was down) chooses nothing: only a press of its own tracking does.
TEST_F(Input, AReleaseWhosePressCameBeforeTheTrackChoosesNothing) {
  using platform::wm::InjectMouse;
  using platform::wm::MouseAction;
  VMENUWINDOW* menu = PlainMenu(3);
  static bool open = false;
  UINT_PTR timer = 0;
  // (a timer comes once the input queued before it is taken)
  const TIMERPROC closeLater = [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    open = VMenuCurrentTopWindow() != nullptr;
    ZELHidePopupMenus(nullptr);
  };
  POINT at{};
  for (const MouseAction action : {MouseAction::LeftDown, MouseAction::LeftUp}) {
    SCOPED_TRACE(action == MouseAction::LeftDown ? "the press" : "the release");
    open = false;
    Queue([&] {
      // (the pointer moves on along the row while the button is down)
      at = RowCentre(VMenuGetList(menu), 1, true);
      if (action == MouseAction::LeftUp) at.x += 4;
      InjectMouse(at, MouseAction::Move);
      InjectMouse(at, action);
      timer = SetTimer(nullptr, 0, 50, closeLater);
    });
    EXPECT_EQ(VMenuTrack(menu, 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), -1);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(open);
  }
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:4", "after:-1:4"}));
  EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
}

// What runs from a menu (a script link of an item, its edit box's keys) runs in the page that
// owns the menu: the menu's list and what lies in it answer for that page's container.
TEST_F(Input, AMenusListStandsForTheContainerThatOwnsTheMenu) {
  VMENUWINDOW* menu = NewMenu(0, 0, Host());
  VMenuInsertItem(VMIS_EDITBOX, nullptr, menu, 1, "Find:", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
  HWND list = Open(menu, {100, 100});
  ASSERT_TRUE(list);
  EXPECT_EQ(Host(), GetBaseContainerWindow(list));
  RedrawWindow(GetParent(list), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  VMENUITEM* item = VMenuGetItem(menu, 0);
  ASSERT_TRUE(item && item->editWindow) << "made at the first paint";
  EXPECT_EQ(Host(), GetBaseContainerWindow(item->editWindow)) << "the item's edit box";
  const ZELContainerRef owner = ZELGetBaseContainer(Host()), fromList = ZELGetBaseContainer(list);
  ASSERT_TRUE(owner && fromList);
  EXPECT_EQ(owner->Window(), fromList->Window());
  // Other windows keep their own answer.
  EXPECT_EQ(nullptr, GetBaseContainerWindow(GetParent(list)));
}

// A menu that takes the focus while no window of the program has it answers the keyboard's
// Escape (typed input, routed as the screen's) and its loop returns; a second one after it too.
TEST_F(Input, ATakeFocusMenuReturnsOnEscapeWithNoWindowFocused) {
  struct Watchdog {
    static void CALLBACK Fire(HWND, UINT, UINT_PTR, DWORD) {
      Fired() = true;
      ZELHidePopupMenus(nullptr);
    }
    static bool& Fired() {
      static bool fired = false;
      return fired;
    }
  };
  Watchdog::Fired() = false;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SetActiveWindow(nullptr);
    SetFocus(nullptr);
    ASSERT_EQ(GetFocus(), nullptr);
    wintest::ClearRecords();
    VMENUWINDOW* menu = PlainMenu(2);
    // (typed once the menu shows with the focus, as a user would)
    std::function<void()> type = [&] {
      if (!menu->menuWindow || GetForegroundWindow() != menu->menuWindow) {
        Queue(type);
        return;
      }
      platform::wm::InjectKey(VK_ESCAPE, 0x01, false, true);
      platform::wm::InjectKey(VK_ESCAPE, 0x01, false, false);
    };
    Queue(type);
    // (a loop that never returns is ended after 5 s, and fails the test)
    const UINT_PTR timer = SetTimer(nullptr, 0, 5000, &Watchdog::Fire);
    EXPECT_EQ(VMenuTrack(menu, 100, 100, Host(), 0, VMTRACK_VISIBLE | VMTRACK_TAKEFOCUS, nullptr, nullptr), -1);
    KillTimer(nullptr, timer);
    EXPECT_FALSE(Watchdog::Fired()) << "the menu's loop did not answer Escape";
    EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:2"}));
  }
}

TEST_F(Input, MovingAcrossANeighbourIntoTheOpenSubMenuKeepsItOpen) {
  VMENUWINDOW* menu = NewMenu(0, 0, Host());
  VMenuPtr subs[2];
  for (int i = 0; i < 2; ++i) {
    VMenuCreate(&subs[i], "sub", nullptr, Host(), 0, 0);
    for (int k = 0; k < 3; ++k)
      VMenuInsertItem(0, nullptr, subs[i].get(), 10 * (i + 1) + k, "inner item", nullptr, 0x7FFFFFFF, -1, nullptr,
                      nullptr);
    VMenuInsertItem(VMIS_SUBMENU, nullptr, menu, 0, "more", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr, &subs[i]);
  }
  HWND list = Open(menu, {100, 100});
  ASSERT_TRUE(list);
  auto moveTo = [&](POINT screen) {
    SetCursorPos(screen.x, screen.y);
    ScreenToClient(list, &screen);
    SendMessageA(list, WM_MOUSEMOVE, 0, MAKELPARAM(screen.x, screen.y));
  };
  // Opened from row 0, the pointer travels right and down across row 1 (itself a sub-menu item,
  // so the keep-open test runs) and into the sub-menu, where a tick of the parent changes nothing.
  bool keptOverNeighbour = false, keptInside = false;
  Queue([&] {
    POINT across = RowCentre(list, 1, true);
    across.x = menu->openingPoint.x + 8;
    moveTo(across);
    keptOverNeighbour = menu->openSubMenu == subs[0].get() && IsWindowVisible(subs[0]->menuWindow);
    PointAt(VMenuGetList(subs[0].get()), 0);
    SendMessageA(list, WM_TIMER, kVMenuHoverTimer, 0);
    keptInside = menu->openSubMenu == subs[0].get() && IsWindowVisible(subs[0]->menuWindow) &&
                 menu->selectedIndex == 0 && subs[0]->selectedIndex == 0;
  });
  QueueKey(VK_ESCAPE);
  PointAt(list, 0);
  Key(list, VK_RIGHT);
  EXPECT_TRUE(keptOverNeighbour);
  EXPECT_TRUE(keptInside);

  // Straight down onto row 1 the sub-menu closes and row 1's opens at once.
  bool secondOpened = false;
  Queue([&] { moveTo(POINT{menu->openingPoint.x, RowCentre(list, 1, true).y}); });
  Queue([&] { secondOpened = menu->openSubMenu == subs[1].get() && !subs[0]->menuWindow; });
  QueueKey(VK_ESCAPE);
  PointAt(list, 0);
  Key(list, VK_RIGHT);
  EXPECT_TRUE(secondOpened);
}

TEST_F(Input, AClickWithinTwoSecondsOfAnActivationDoesNothing) {
  VMENUWINDOW* menu = PlainMenu(2);
  struct Target {
    static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
      if (m == WM_COMMAND) Commands().push_back(static_cast<int>(wp));
      return DefWindowProcA(w, m, wp, lp);
    }
    static std::vector<int>& Commands() {
      static std::vector<int> commands;
      return commands;
    }
  };
  Target::Commands().clear();
  HWND target = CreateWindowExA(0, kPlainClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrA(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Target::Proc));
  HWND list = Open(menu, {100, 100}, target);
  ASSERT_TRUE(list);
  ManualClock testClock(kStart);
  ScopedClockSource use(&testClock);
  auto click = [&](int row) {
    const POINT p = RowCentre(list, row);
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    SendMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  };
  click(1);
  EXPECT_EQ(Target::Commands(), (std::vector<int>{2}));
  testClock.AdvanceMilliseconds(kVMenuClickGuardMs - 1);
  click(0);
  EXPECT_EQ(Target::Commands(), (std::vector<int>{2}));
  testClock.AdvanceMilliseconds(1);
  click(0);
  EXPECT_EQ(Target::Commands(), (std::vector<int>{2, 1}));
  // A menu without a loop reports each click with the row as its command.
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:1:0", "after:0:0", "after:0:0"}));
  DestroyWindow(target);
}

TEST_F(Input, AClickOutsideClosesTheMenuAndReachesTheWindowUnderIt) {
  struct Under {
    static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
      if (m == WM_LBUTTONDOWN) ++Presses();
      return DefWindowProcA(w, m, wp, lp);
    }
    static int& Presses() {
      static int presses = 0;
      return presses;
    }
  };
  Under::Presses() = 0;
  HWND under =
      CreateWindowExA(0, kPlainClass, "", WS_POPUP | WS_VISIBLE, 600, 500, 100, 100, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrA(under, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Under::Proc));
  VMENUWINDOW* menu = PlainMenu(2);
  Queue([&] {
    SetCursorPos(650, 550);
    PostMessageA(under, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
  });
  EXPECT_EQ(VMenuTrack(menu, 100, 100, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr), -1);
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:-1:1"}));
  EXPECT_EQ(Under::Presses(), 0);
  wintest::PumpUntil([] { return Under::Presses() > 0; }, 2000);
  EXPECT_EQ(Under::Presses(), 1);
  DestroyWindow(under);
}

TEST_F(Input, ARightButtonPressAsksForTheContextMenuAndChoosesNothing) {
  VMENUWINDOW* menu = NewMenu(0, 0, Host());
  VMenuInsertItem(0, nullptr, menu, 5, "first", nullptr, 0x7FFFFFFF, -1, "one", nullptr);
  VMenuInsertItem(0, nullptr, menu, 0, "no command", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
  HWND list = Open(menu, {100, 100});
  ASSERT_TRUE(list);
  for (int row : {0, 1}) {
    PointAt(list, row);
    const POINT p = RowCentre(list, row);
    SendMessageA(list, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(p.x, p.y));
  }
  // Only the item with a command asks; the menu stays open and nothing was chosen.
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"context:5:one:function"}));
  EXPECT_TRUE(IsWindowVisible(menu->menuWindow));
  EXPECT_EQ(menu->command, -1);
  EXPECT_FALSE(GetPropA(list, kPropVMenuCommand));
}

TEST_F(Input, ACallbackItemAsksOnceAndOpensTheMenuThePageGave) {
  Eval(
      "var asked = 0;"
      "function ZELOnCallbackMenu() { var a = Last(arguments); asked++;"
      "  external.record('callback:' + a[1] + ':' + a[2]);"
      "  var m = new ZELMenu('given'); m.AppendString('from the page', 77); return m; }");
  VMENUWINDOW* menu = NewMenu(0, 0, Host());
  VMenuInsertItem(VMIS_CALLBACK, nullptr, menu, 7, "ask", nullptr, 0x7FFFFFFF, -1, "data", nullptr);
  HWND list = Open(menu, {100, 100});
  ASSERT_TRUE(list);
  Key(list, VK_DOWN);
  std::string opened[2];
  for (std::string& shown : opened) {
    Queue([&] {
      VMENUWINDOW* sub = menu->openSubMenu;
      shown = IsVMenuWindow(sub) && sub->createdByCallback && VMenuGetItem(sub, 0)
                  ? std::to_string(VMenuGetItem(sub, 0)->command)
                  : "none";
    });
    QueueKey(VK_ESCAPE);
    Key(list, VK_RIGHT);
  }
  EXPECT_EQ(opened[0], "77");
  EXPECT_EQ(opened[1], "77");
  EXPECT_EQ(Eval("asked"), "1");
  EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"callback:7:data", "after:-1:2", "after:-1:2"}));
}

TEST_F(Input, ACommandThatNamesAMenuOpensNothing) {
  VMENUWINDOW* menu = NewMenu(0, 0, Host());
  VMENUWINDOW* other = PlainMenu(2);
  // A sub-menu item whose command is another menu's id, given as a number: no menu is behind it.
  VMenuInsertItem(VMIS_SUBMENU, nullptr, menu, static_cast<LONG>(other->id), "forged", nullptr, 0x7FFFFFFF, -1, nullptr,
                  nullptr);
  HWND list = Open(menu, {100, 100});
  ASSERT_TRUE(list);
  Key(list, VK_DOWN);
  Key(list, VK_RIGHT);
  Key(list, VK_RETURN);
  EXPECT_FALSE(IsVMenuWindow(menu->openSubMenu));
  EXPECT_FALSE(other->menuWindow);
  EXPECT_TRUE(wintest::Records().empty());
}

}  // namespace
}  // namespace menutest
