// Start-up wiring of the popup menus.
#include "controls/menus/menuinstall.h"

#include <platform/controls.h>
#include <platform/win32.h>

#include "base/startup.h"
#include "base/windowext.h"
#include "controls/menus/menubar.h"
#include "controls/menus/menuinput.h"
#include "controls/menus/menuobject.h"
#include "controls/menus/menutrack.h"
#include "controls/menus/menuwindow.h"
#include "windows/windowservices.h"

namespace {

// Connects the popup menu code to the rest of the program at start-up. ZELMenusInstall hands over
// the window and list procedures and the hiding callbacks, replaces the menu entries of the window
// services and then registers the menu class. Through those services other windows reach HideMenus
// and TrackBuiltMenu, which builds a menu from a plain item array, tracks it and returns the
// choice.
void HideMenus() {
  ZELHidePopupMenus(nullptr);
}

// A menu of the items (a null text is a separator) tracked for the window; the chosen command,
// 0 for none. The caller carries the command out.
UINT TrackBuiltMenu(HWND window, const char* className, const char* title, const ZELPopupItem* items, int count,
                    POINT at, DWORD /*delayMs*/) {
  VMenuPtr menu;
  VMENUWINDOW* record = VMenuCreate(&menu, title, className, window, 0, 0);
  record->ownerWindow = window;
  for (int i = 0; i < count; ++i) {
    if (items[i].text)
      VMenuInsertItem(0, nullptr, record, static_cast<LONG>(items[i].command), items[i].text, nullptr, 0x7FFFFFFF, -1,
                      nullptr, nullptr);
    else
      VMenuInsertItem(VMIS_SEPARATOR, nullptr, record, 0, "", nullptr, 0x7FFFFFFF, -1, nullptr, nullptr);
  }
  // With a target of -1, ChooseItem sends no WM_COMMAND, so a command is not carried out twice. A
  // result of -1 becomes 0.
  const LONG command = VMenuTrack(record, at.x, at.y, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE, nullptr, nullptr);
  return command == -1 ? 0 : static_cast<UINT>(command);
}

}  // namespace

void ZELMenusInstall(ZELStartupServices* services) {
  services->menuWindowProc = VMenuWindowProc;
  VMenuWindowCallbacks callbacks{};
  callbacks.onHide = VMenuOnHide;
  callbacks.hidePopupMenus = ZELHidePopupMenus;
  callbacks.listProc = VMenuListProc;
  VMenuSetWindowCallbacks(&callbacks);
  SetMenuOwnerResolver(VMenuResolveOwnerWindow);
  // Starts from the current services, so entries other than the three set here keep their values.
  ZELWindowServices window = ZELGetWindowServices();
  window.hidePopupMenus = HideMenus;
  window.showMenuBarMenu = VMenuBarShowMenu;
  window.trackPopupMenu = TrackBuiltMenu;
  ZELSetWindowServices(&window);
  ZELMenuRegisterClass();
}
