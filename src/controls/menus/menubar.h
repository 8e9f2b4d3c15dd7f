// The menu bar: a tab control (control id 2001, property "VMAINMENU" naming its menu by id) whose
// tabs are the items of a menu. A click on a tab has the window that holds the bar show that tab's
// menu (CMSG_SHOWPOPUPMENU, wParam the tab, lParam the bar): the item's sub-menu opens below the
// tab (above it where the screen ends), tracked until it closes, and its commands go to the bar's
// window as WM_COMMAND. A click on the tab whose menu shows closes it; on another tab, that tab's
// menu opens.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "controls/menus/vmenu.h"

inline constexpr int kVMenuBarId = 2001;

// Makes the bar for the menu in the window at the place (client coordinates): one tab per item,
// with the item's text. The record stands for the bar from then on (its menu window is the bar).
// The bar, or null for an invalid record or window.
HWND VMenuCreateMenuBar(VMENUWINDOW* record, HWND window, const RECT& place);
// Shows and tracks the menu of the bar's tab (what CMSG_SHOWPOPUPMENU asks). TRUE when a menu was
// tracked; FALSE for no bar, a tab without a sub-menu, or a click that closed that tab's menu.
BOOL VMenuBarShowMenu(HWND bar, int tab);
