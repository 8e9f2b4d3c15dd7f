#include "controls/menus/menubar.h"

#include <platform/commctrl.h>
#include <platform/controls.h>

#include "controls/menus/menutrack.h"
#include "controls/menus/menuwindow.h"

namespace {

// The tab a click closed the menu of: its press comes back to the bar once the menu is gone, and
// must not open the same menu again.
struct ClosedBy {
  HWND bar = nullptr;
  int tab = -1;
  DWORD tick = 0;
};
thread_local ClosedBy t_closedBy;
constexpr DWORD kClosingPressMs = 1000;

VMENUWINDOW* BarMenu(HWND bar) {
  if (!bar || !IsWindow(bar)) return nullptr;
  const auto id = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(GetPropA(bar, kPropVMainMenu)));
  VMENUWINDOW* record = id ? VMenuFromId(id) : nullptr;
  return IsVMenuWindow(record) && record->menuWindow == bar ? record : nullptr;
}

int TabUnderCursor(HWND bar) {
  TCHITTESTINFO hit{};
  GetCursorPos(&hit.pt);
  ScreenToClient(bar, &hit.pt);
  return static_cast<int>(SendMessageA(bar, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
}

}  // namespace

HWND VMenuCreateMenuBar(VMENUWINDOW* record, HWND window, const RECT& place) {
  if (!IsVMenuWindow(record) || !window || !IsWindow(window)) return nullptr;
  HWND bar = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TCS_FOCUSNEVER,
                             place.left, place.top, place.right - place.left, place.bottom - place.top, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kVMenuBarId)), nullptr, nullptr);
  if (!bar) return nullptr;
  // Above the window's other children (the page's host among them).
  SetWindowPos(bar, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  for (LONG i = 0, n = VMenuItemCount(record); i < n; ++i) {
    const VMENUITEM* item = VMenuGetItem(record, i);
    TCITEMA tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<char*>(item && item->text ? item->text : "");
    SendMessageA(bar, TCM_INSERTITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
  }
  SendMessageA(bar, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SetPropA(bar, kPropVMainMenu, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(record->id)));
  record->menuWindow = bar;
  return bar;
}

BOOL VMenuBarShowMenu(HWND bar, int tab) {
  VMENUWINDOW* record = BarMenu(bar);
  if (!record) return FALSE;
  const ClosedBy closed = t_closedBy;
  t_closedBy = {};
  if (closed.bar == bar && closed.tab == tab && GetTickCount() - closed.tick < kClosingPressMs) {
    SendMessageA(bar, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0);  // the press selected the tab
    return FALSE;
  }
  VMENUITEM* item = VMenuGetItem(record, tab);
  if (!item || !(item->style & VMIS_SUBMENU) || !IsVMenuWindow(item->subMenu.get()) || item->subMenu.get() == record)
    return FALSE;
  VMenuPtr held = item->subMenu;  // the menu stays while it is tracked, whatever the item does
  VMENUWINDOW* sub = held.get();
  ZELHidePopupMenus(nullptr);
  SendMessageA(bar, TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
  // Below the tab, reporting to the window that holds the bar.
  RECT r{};
  SendMessageA(bar, TCM_GETITEMRECT, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(&r));
  POINT corner{r.left, r.bottom};
  ClientToScreen(bar, &corner);
  HWND target = GetParent(bar);
  if (sub->menuWindow) VMenuHideWindow(sub->menuWindow);
  record->openSubMenu = sub;
  sub->parentMenu = record;
  sub->indexInParent = tab;
  sub->parentWindow = nullptr;
  // Its page is the bar menu's (the window holding the bar may be a top window, no page's own).
  sub->targetWindow = record->targetWindow ? record->targetWindow : target;
  SetPropA(bar, kPropVMainMenuOpened, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(sub->id)));
  VMenuTrack(sub, corner.x, corner.y, target, 0, VMTRACK_VISIBLE, nullptr, nullptr);
  const bool closedOutside = IsVMenuWindow(sub) && sub->closeReason == VMCLOSE_CLICKOUTSIDE;
  if (IsVMenuWindow(record) && record->openSubMenu == sub) record->openSubMenu = nullptr;
  if (IsWindow(bar)) {
    RemovePropA(bar, kPropVMainMenuOpened);
    // A press on this very tab closed the menu: it comes back to the bar and leaves the menu shut.
    if (closedOutside && TabUnderCursor(bar) == tab) t_closedBy = {bar, tab, GetTickCount()};
    SendMessageA(bar, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
  return TRUE;
}
