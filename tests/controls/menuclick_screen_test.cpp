// A menu item clicked on an Xvfb screen by another X client (xdotool) is chosen as Return chooses
// it, on a bare server and under a window manager (openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <platform/commctrl.h>
#include <platform/display.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "controls/install.h"
#include "windows/windowservices.h"
#include "controls/menus/menubar.h"
#include "menutracking.h"
#include "platform/xvfb.h"
#include "windows/desktopx11.h"
#include "windows/walkx11.h"
#include "windows/screensync.h"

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

  // Starts openbox and answers its pid once it frames new windows (0 when it did not within 10 s).
  static pid_t StartManager() {
    desktoptest::XForgetManager();
    const pid_t manager = fork();
    if (manager == 0) {
      execlp("sh", "sh", "-c", "exec openbox --sm-disable >/dev/null 2>&1", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (manager < 0) return 0;
    bool takes = false;
    if (wintest::PumpUntil([] { return desktoptest::XManagerRuns(); }, 10000)) {
      // (mapped again now and then: a window mapped while the manager starts may never be framed)
      const unsigned long probe = desktoptest::XMapProbe();
      int polls = 0;
      takes = wintest::PumpUntil(
          [&] {
            if (desktoptest::XFramed(probe)) return true;
            if (++polls % 40 == 0) desktoptest::XMapProbe(probe);
            return false;
          },
          10000);
      desktoptest::XDropProbe(probe);
    }
    if (takes) return manager;
    StopManager(manager);
    return 0;
  }
  static void StopManager(pid_t manager) {
    if (manager <= 0) return;
    testing_screen::StopManager(manager);
    desktoptest::XForgetManager();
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
    // Shown for the program: the click goes once the screen has the menu mapped too.
    wintest::ScreenCaughtUp();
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
    wintest::ScreenCaughtUp();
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
    const pid_t manager = managed ? StartManager() : 0;
    if (managed) {
      ASSERT_GT(manager, 0) << "openbox did not start";
    }
    wintest::ClearRecords();
    Clicked() = PlainMenu(3);
    const UINT_PTR click = SetTimer(nullptr, 0, 200, ClickWhenShown);
    const UINT_PTR guard = SetTimer(nullptr, 0, 10000, GiveUp);
    EXPECT_EQ(2, VMenuTrack(Clicked(), 300, 200, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr));
    KillTimer(nullptr, click);
    KillTimer(nullptr, guard);
    EXPECT_EQ(wintest::Records(), (std::vector<std::string>{"after:2:4"}));
    StopManager(manager);
    // The pointer leaves the menu's place for the next round.
    std::system("xdotool mousemove 5 5 >/dev/null 2>&1");
  }
}

// The same menu tracked again straight after a track returned stays open until the user acts.
TEST_F(MenuClickOnScreen, ASecondTrackStraightAfterOneReturnedStaysOpen) {
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    const pid_t manager = managed ? StartManager() : 0;
    if (managed) {
      ASSERT_GT(manager, 0) << "openbox did not start";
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
    StopManager(manager);
    std::system("xdotool mousemove 5 5 >/dev/null 2>&1");
  }
}


// A page's menu tracked with "takefocus visible" right after the page asked its area has the keys
// typed on the screen from the moment it shows, whoever had the keyboard before (another X client
// here). The keys move the highlight from where it is: from none, or from the item the pointer
// moved onto as the menu showed; Return on the item that opens a sub-menu opens it (a tracking of
// its own inside the menu's) and the keys that follow are the sub-menu's. A pointer that has not
// moved since the menu last saw it highlights nothing: the same menu tracked again under it takes
// the keys from none.
TEST_F(MenuClickOnScreen, AMenuThatTakesTheFocusTakesTheKeysFromWhereTheHighlightIs) {
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  Eval("function ZELOnBeforeTrackMenu() { external.record('before'); }");
  enum Pointer { kAway, kOntoFirst, kResting };
  const struct {
    const char* what;
    Pointer pointer;
    std::vector<const char*> keys;     // typed once the menu shows
    std::vector<const char*> subKeys;  // typed once its sub-menu shows
    const char* answer;
    // (the area's tracking says "before" only)
    std::vector<std::string> records;
  } kCases[] = {
      {"the pointer away", kAway, {"Down", "Down", "Return"}, {}, "102", {"before", "before", "after:102:4"}},
      {"the pointer onto the first item",
       kOntoFirst,
       {"Down", "Down", "Return"},
       {"Down", "Return"},
       "201",
       {"before", "before", "before", "after:201:4", "after:201:4"}},
      {"the pointer resting there since",
       kResting,
       {"Down", "Down", "Return"},
       {},
       "102",
       {"before", "before", "after:102:4"}},
  };
  int round = 0;
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    const pid_t manager = managed ? StartManager() : 0;
    if (managed) {
      ASSERT_GT(manager, 0) << "openbox did not start";
    }
    // (a menu of the round's own: a menu keeps where it last saw the pointer)
    const std::string menu = "keyed" + std::to_string(++round);
    Eval("var sub = new ZELMenu('keys-sub'); sub.AppendString('Sub one', 201); sub.AppendString('Sub two', 202);"
         "var " + menu + " = new ZELMenu('" + menu + "'); " + menu + ".AppendString('First', 101); " + menu +
         ".AppendString('Second', 102); " + menu + ".AppendString('More', sub, null, -1, '', 'sub-menu'); " + menu +
         ".AppendString('Last', 103);");
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.what);
      if (c.pointer == kAway) desktoptest::XPointerTo(5, 5);
      // The keyboard is another client's before the menu tracks.
      const unsigned long other = desktoptest::XMapProbe();
      desktoptest::XBox box;
      ASSERT_TRUE(wintest::PumpUntil([&] { return desktoptest::XGeometry(other, &box) && box.mapped; }, 30000));
      std::system(("xdotool windowfocus " + std::to_string(other) + " >/dev/null 2>&1").c_str());
      EXPECT_TRUE(wintest::PumpUntil([&] { return desktoptest::XInputFocus() == other; }, 30000));
      wintest::ClearRecords();
      // Each part typed once its menu shows on the screen (the sub-menu: one with a parent menu),
      // through XTest: a key's press and release reach the server together, as a hand's do.
      static std::vector<std::vector<const char*>> parts;
      static bool ontoFirst = false;
      static size_t typed = 0;
      typed = 0;
      parts = {c.keys};
      if (!c.subKeys.empty()) parts.push_back(c.subKeys);
      ontoFirst = c.pointer == kOntoFirst;
      const UINT_PTR keys = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
        const bool sub = typed > 0;
        std::vector<VMENUWINDOW*> menus;
        EnumWindows(
            [](HWND window, LPARAM out) -> BOOL {
              VMENUWINDOW* record = VMenuFromWindow(window);
              if (record && IsWindowVisible(window)) reinterpret_cast<std::vector<VMENUWINDOW*>*>(out)->push_back(record);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&menus));
        const auto found =
            std::find_if(menus.begin(), menus.end(), [&](VMENUWINDOW* m) { return (m->parentMenu != nullptr) == sub; });
        if (found == menus.end()) return;
        VMENUWINDOW* shown = *found;
        wintest::ScreenCaughtUp();
        if (ontoFirst && !sub) {
          const POINT first = RowCentre(VMenuGetList(shown), 0, true);
          desktoptest::XPointerTo(first.x, first.y);
        }
        for (const char* key : parts[typed]) EXPECT_TRUE(desktoptest::XKeys(key)) << key;
        if (++typed == parts.size()) KillTimer(nullptr, id);
      });
      const UINT_PTR guard = SetTimer(nullptr, 0, 30000, GiveUp);
      EXPECT_EQ(c.answer, Eval(menu + ".Track(100, 100, null, 0, 'calculatearea'); " + menu +
                               ".Track(200, 150, null, 0, 'takefocus visible')[1]"));
      KillTimer(nullptr, keys);
      KillTimer(nullptr, guard);
      EXPECT_EQ(c.records, wintest::Records());
      desktoptest::XDropProbe(other);
    }
    StopManager(manager);
  }
}

// A page's menu tracked from its hidden window a moment after a window of the program closed (the
// program's last one on the screen, or one beside a window that stays) waits for the user: open a
// second later, Escape ends it with no choice; so too under a window manager that hands the
// keyboard on late after the window went. ZELCC_MENU_ROUNDS sets the rounds (10) of each.
TEST_F(MenuClickOnScreen, AMenuTrackedStraightAfterAWindowClosedWaitsForItsKey) {
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  const int rounds = std::getenv("ZELCC_MENU_ROUNDS") ? std::atoi(std::getenv("ZELCC_MENU_ROUNDS")) : 10;
  Eval("var waits = new ZELMenu('waits'); waits.AppendString('First', 1); waits.AppendString('Second', 2);");
  const auto shownWindow = [](const char* title, int x) {
    HWND window = CreateWindowExA(0, kPlainClass, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 300, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    SetForegroundWindow(window);
    wintest::ScreenCaughtUp();
    const unsigned long x11 = ZelccScreenX11Window(window);
    EXPECT_TRUE(wintest::PumpUntil([&] { return x11 && desktoptest::XInputFocus() == x11; }, 10000))
        << title << " did not take the keyboard";
    return window;
  };
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    const pid_t manager = managed ? StartManager() : 0;
    if (managed) {
      ASSERT_GT(manager, 0) << "openbox did not start";
    }
    for (const bool beside : {false, true}) {
      SCOPED_TRACE(beside ? "beside a window that stays" : "the last window closed");
      HWND stays = beside ? shownWindow("stays", 500) : nullptr;
      int waited = 0;
      for (int round = 0; round < rounds; ++round) {
        HWND closing = shownWindow("closing", 100);
        static bool open = false;
        open = false;
        const UINT_PTR escape = SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR id, DWORD) {
          KillTimer(nullptr, id);
          std::vector<HWND> menus;
          EnumWindows(
              [](HWND window, LPARAM out) -> BOOL {
                if (VMenuFromWindow(window) && IsWindowVisible(window))
                  reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&menus));
          open = !menus.empty();
          wintest::ScreenCaughtUp();
          EXPECT_TRUE(desktoptest::XKeys("Escape"));
        });
        const UINT_PTR guard = SetTimer(nullptr, 0, 10000, GiveUp);
        // (every other round under openbox the manager reads the window's going only 400 ms into the
        // menu, as a busy one does: its hand-over of the keyboard comes long after the menu took it)
        static pid_t stopped = 0;
        stopped = managed && round % 2 == 1 ? manager : 0;
        UINT_PTR wakes = 0;
        if (stopped) {
          wakes = SetTimer(nullptr, 0, 400, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            kill(stopped, SIGCONT);
          });
        }
        wintest::ClearRecords();
        if (stopped) kill(stopped, SIGSTOP);
        DestroyWindow(closing);
        Sleep(3);
        const DWORD start = GetTickCount();
        const std::string answer = Eval("waits.Track(200, 150, null, 0, 'takefocus visible')[1]");
        const DWORD took = GetTickCount() - start;
        KillTimer(nullptr, escape);
        KillTimer(nullptr, guard);
        if (stopped) {
          KillTimer(nullptr, wakes);
          kill(stopped, SIGCONT);
        }
        EXPECT_EQ("-1", answer) << "round " << round;
        EXPECT_TRUE(open) << "round " << round << (stopped ? " (the manager late)" : "") << ": the menu returned after "
                          << took << " ms; the page heard "
                          << ::testing::PrintToString(wintest::Records());
        waited += open && answer == "-1";
        // (the escape's timer, if the menu returned before it, runs now and types to nobody)
        wintest::PumpUntil([] { return false; }, 1100 - std::min<DWORD>(took, 1000));
      }
      std::printf("menus that waited for Escape, %s, %s: %d of %d\n", managed ? "openbox" : "bare",
                  beside ? "beside a window" : "after the last window", waited, rounds);
      if (stays) DestroyWindow(stays);
    }
    StopManager(manager);
  }
}

std::vector<WPARAM>& BarCommands() {
  static std::vector<WPARAM> commands;
  return commands;
}
// A window holding a bar as program windows do: its notifications go to the controls, the bar's
// request shows the menu, and its commands are recorded.
LRESULT CALLBACK BarWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const ZELWindowServices services = ZELGetWindowServices();
  if (message == WM_COMMAND) BarCommands().push_back(wParam);
  if (message == WM_NOTIFY && services.controlNotify) {
    LRESULT result = 0;
    if (services.controlNotify(window, wParam, lParam, &result)) return result;
  }
  if (message != 0 && message == CMSG_SHOWPOPUPMENU && services.showMenuBarMenu) {
    services.showMenuBarMenu(reinterpret_cast<HWND>(lParam), static_cast<int>(wParam));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
// (after the screen has what the program asked: a tab's menu shown or hidden, a window placed)
void XClick(POINT at) {
  wintest::ScreenCaughtUp();
  const std::string command =
      "(xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " sleep 0.2 click 1) >/dev/null 2>&1 &";
  EXPECT_EQ(0, std::system(command.c_str()));
}

// A menu bar on the screen, clicked by another X client: a tab opens its menu, another tab switches,
// the open tab closes its menu, and a clicked item reaches the window.
TEST_F(MenuClickOnScreen, AMenuBarOpensSwitchesAndClosesItsMenusBareAndUnderAWindowManager) {
  ASSERT_TRUE(platform::wm::DisplayOnScreen());
  ZELControlsInstall();
  Host();
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    const pid_t manager = managed ? StartManager() : 0;
    if (managed) {
      ASSERT_GT(manager, 0) << "openbox did not start";
    }
    BarCommands().clear();
    // The window, the menus and the bar of the round, made on the desktop of the round.
    HWND top = CreateWindowExA(0, kPlainClass, "Bar", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_TRUE(top);
    SetWindowLongPtrA(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarWindow));
    ShowWindow(top, SW_SHOW);
    // The clicks go where the program has the window: wait until the screen shows it there (a
    // window manager frames and places it some time after it is shown).
    const auto placed = [top] {
      desktoptest::XBox box;
      if (!desktoptest::XGeometry(ZelccScreenX11Window(top), &box) || !box.mapped) return false;
      RECT outer{};
      GetWindowRect(top, &outer);
      POINT origin{0, 0};
      ClientToScreen(top, &origin);
      if (box.width == outer.right - outer.left) origin = {outer.left, outer.top};
      return box.x == origin.x && box.y == origin.y;
    };
    if (!wintest::PumpUntil(placed, 10000)) {
      ADD_FAILURE() << "the window is not on the screen where the program has it";
      DestroyWindow(top);
      StopManager(manager);
      continue;
    }
    wintest::PumpUntil([] { return false; }, 300);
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
    auto tab = [&](int index) {
      RECT r{};
      SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
      POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      ClientToScreen(tabs, &p);
      return p;
    };
    auto shown = [](const VMenuPtr& m) { return m->menuWindow && IsWindowVisible(m->menuWindow); };
    struct Step {
      std::function<bool()> ready;
      std::function<void()> act;
    };
    bool switched = false, closed = false, done = false;
    auto since = std::chrono::steady_clock::now();
    auto waited = [&](int ms) { return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(ms); };
    auto mark = [&] { since = std::chrono::steady_clock::now(); };
    std::optional<std::chrono::steady_clock::time_point> shutSince;
    std::vector<Step> steps = {
        {[] { return true; }, [&] { XClick(tab(0)); mark(); }},
        {[&] { return shown(file) && waited(800); }, [&] { XClick(tab(1)); mark(); }},
        {[&] { return shown(edit) && waited(800); },
         [&] {
           switched = !shown(file);
           XClick(tab(1));
           mark();
         }},
        // The click lands some time after xdotool starts: wait until both menus have stayed shut
        // for a while (a menu that the click reopened shows again at once), or give up.
        {[&] {
           if (shown(edit) || shown(file)) {
             shutSince.reset();
             return waited(6000);
           }
           if (!shutSince) shutSince = std::chrono::steady_clock::now();
           return waited(1200) && std::chrono::steady_clock::now() - *shutSince > std::chrono::milliseconds(600);
         },
         [&] {
           closed = !shown(edit) && !shown(file);
           XClick(tab(0));
           mark();
         }},
        // The first click after the close counts (the screen once lost the closing click's release,
        // and with it this press).
        {[&] { return shown(file) && waited(800); },
         [&] {
           XClick(RowCentre(VMenuGetList(file.get()), 1, true));
           done = true;
         }},
    };
    size_t next = 0;
    const auto started = std::chrono::steady_clock::now();
    static std::function<void()> tick;
    tick = [&] {
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(15)) {
        ZELHidePopupMenus(nullptr);
        return;
      }
      if (next < steps.size() && steps[next].ready()) steps[next++].act();
    };
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { tick(); });
    EXPECT_TRUE(wintest::PumpUntil([&] { return done && !BarCommands().empty(); }, 20000)) << "at step " << next;
    KillTimer(nullptr, timer);
    tick = nullptr;
    EXPECT_TRUE(switched) << "another tab opens its own menu";
    EXPECT_TRUE(closed) << "the open menu's tab closes it";
    EXPECT_EQ((std::vector<WPARAM>{12}), BarCommands());
    StopManager(manager);
    DestroyWindow(tabs);
    for (VMenuPtr* menu : {&file, &edit})
      if ((*menu)->menuWindow) DestroyWindow((*menu)->menuWindow);
    DestroyWindow(top);
    std::system("xdotool mousemove 5 5 >/dev/null 2>&1");
  }
}

}  // namespace
