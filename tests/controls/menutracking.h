// Menus tracked for tests: the menu code installed as start-up installs it, a page whose menu
// events are recorded ("ZELOnAfterTrackMenu" as "after:<command>:<reason>", the context and
// callback events too), and input given as messages. Steps queued with Queue run, in order, inside
// whatever message loop runs next (a sub-menu's modal loop included), so a test can act while a
// nested loop holds the thread.
#pragma once

#include <platform/clock.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/startup.h"
#include "browser/scriptclasses.h"
#include "controls/menus/menuinput.h"
#include "controls/menus/menuinstall.h"
#include "controls/menus/menuobject.h"
#include "controls/menus/menutrack.h"
#include "menufixture.h"

namespace menutest {

inline const char kRecordingHandlers[] =
    "function Last(a) { return a[a.length - 1]; }"
    "function ZELOnAfterTrackMenu() { var a = Last(arguments); external.record('after:' + a[0] + ':' + a[2]); }"
    "function ZELOnMenuContextMenu() { var a = Last(arguments);"
    "  external.record('context:' + a[1] + ':' + a[2] + ':' + (typeof a[0].AppendString)); }";

// A class of plain windows (no state of their own) whose procedure the tests replace.
inline constexpr char kPlainClass[] = "MenuTestPlain";

class Tracking : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    static const bool installed = [] {
      ZELStartupServices services{};
      ZELMenusInstall(&services);  // "ZELMenu" joins the script classes
      return services.menuWindowProc == VMenuWindowProc;
    }();
    ASSERT_TRUE(installed);
    static const bool plain = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = kPlainClass;
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(plain);
    ZELHidePopupMenus(nullptr);
    wintest::ClearRecords();
    ASSERT_TRUE(ZELGetBaseContainerPtr(Host()).IsSet());
    // What the page's start does: the script classes, "ZELMenu" among them, are written into it.
    ASSERT_TRUE(ZELRegisterScriptClasses(ZELGetBaseContainer(Host())));
    Eval(kRecordingHandlers);
    steps_ = CreateWindowExA(0, kPlainClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrA(steps_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StepProc));
    Pending() = {};
  }
  void TearDown() override {
    DestroyWindow(steps_);
    // Menu windows sent to be destroyed go now; those still kept are destroyed here.
    wintest::PumpUntil([] { return false; }, 50);
    std::vector<HWND> left;
    EnumWindows(
        [](HWND window, LPARAM out) -> BOOL {
          char name[64] = "";
          GetClassNameA(window, name, sizeof name);
          if (std::string(name) == kVMenuWindowClass) reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&left));
    for (HWND window : left) DestroyWindow(window);
    Menus::TearDown();
  }

  // The window that hears the page's menus: the browser host of the target.
  HWND Host() {
    HWND target = Target();
    HWND host = GetDlgItem(target, kBrowserHostId);
    return host ? host : target;
  }
  std::string Eval(const std::string& code) { return wintest::Eval(ZELGetBaseContainerPtr(Host()), code); }

  // A menu of the page's container with plain items commands 1, 2, ... unless given items.
  VMENUWINDOW* PlainMenu(int count) {
    VMENUWINDOW* menu = NewMenu(0, 0, Host());
    for (int i = 1; i <= count; ++i)
      VMenuInsertItem(0, nullptr, menu, i, ("item " + std::to_string(i)).c_str(), nullptr, 0x7FFFFFFF, -1, nullptr,
                      nullptr);
    return menu;
  }
  // A plain item (command 1), then an item opening *sub, a menu of one item (command 21).
  VMENUWINDOW* WithSubMenu(VMenuPtr* sub) {
    VMENUWINDOW* menu = PlainMenu(1);
    VMenuCreate(sub, "sub", nullptr, Host(), 0, 0);
    VMenuInsertItem(0, nullptr, sub->get(), 21, "inner", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
    VMenuInsertItem(VMIS_SUBMENU, nullptr, menu, 0, "more", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr, sub);
    return menu;
  }
  // Shown without a loop at the point; its list.
  HWND Open(VMENUWINDOW* menu, POINT at, HWND target = reinterpret_cast<HWND>(-1)) {
    VMenuTrack(menu, at.x, at.y, target, 0, VMTRACK_VISIBLE | VMTRACK_NOMODAL, nullptr, nullptr);
    return VMenuGetList(menu);
  }
  // The centre of row `index` of the list, in list and in screen coordinates.
  static POINT RowCentre(HWND list, int index, bool screen = false) {
    RECT r{};
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    if (screen) ClientToScreen(list, &p);
    return p;
  }
  // The pointer moves onto row `index`: the cursor and the list's mouse move.
  static void PointAt(HWND list, int index) {
    POINT screen = RowCentre(list, index, true);
    SetCursorPos(screen.x, screen.y);
    const POINT p = RowCentre(list, index);
    SendMessageA(list, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
  }
  static void Key(HWND list, UINT key) { SendMessageA(list, WM_KEYDOWN, key, 0); }
  void Queue(std::function<void()> step) {
    Pending().push_back(std::move(step));
    PostMessageA(steps_, WM_APP, 0, 0);
  }
  // A key that reaches the running loop as typed input.
  void QueueKey(UINT key) { PostMessageA(steps_, WM_KEYDOWN, key, 0); }

  HWND steps_ = nullptr;

 private:
  static std::deque<std::function<void()>>& Pending() {
    static std::deque<std::function<void()>> pending;
    return pending;
  }
  static LRESULT CALLBACK StepProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP && !Pending().empty()) {
      auto step = std::move(Pending().front());
      Pending().pop_front();
      step();
      return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }
};

}  // namespace menutest
