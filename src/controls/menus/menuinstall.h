// Puts the popup menus into the program at start-up: the menu window's procedure, the menu
// window's callbacks into tracking and list input, the container core's menu services (hiding the
// menus, menus built for a window) and the "ZELMenu" script class.
#pragma once

struct ZELStartupServices;

// Fills the menu entries of the start-up table (the caller sets the table afterwards) and installs
// the rest at once.
void ZELMenusInstall(ZELStartupServices* services);
