// Program windows docked as app bars at the left or right edge of their monitor (the record and its
// counting: base/appbar.h). Docking registers the window with the shell, makes it a tool window
// without a taskbar button whose frame does not move, and posts its placing to its own thread; the
// placing asks the shell for the strip, moves the window onto it, shows it without activating it and
// tells the page "ZELOnAfterAppBarPosChange". The top-level window procedure passes the messages of
// a docked window here.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "base/appbar.h"

// Docks (registerBar 1) or undocks (0) the record's window; any thread. Always 1. Docking makes the
// window's "ZELAPPBAR" hold the record; undocking removes it, puts the window back on the rectangle
// and style it had before its first docking and gives it its taskbar button again.
LONG ZELAppBarSet(BOOL registerBar, ZELAPPBAR* record);
// Places the bar on its strip (the window's thread): 1 when placed, 0 for the top, bottom and any
// edge but left and right (the window stays where it is and no event is sent).
LONG ZELAppBarReposition(ZELAPPBAR* record);

// What the top-level window procedure calls for a window (each does nothing for a window that
// carries no "ZELAPPBAR"):
// CMSG_APPBARSETPOSITION: the posted placing; answers 0.
LRESULT ZELAppBarOnSetPosition(HWND window);
// CMSG_APPBAR with ABN_POSCHANGED: the placing again.
void ZELAppBarOnPosChanged(HWND window);
// WM_NCDESTROY: the bar leaves the shell and its record is released.
void ZELAppBarWindowDestroyed(HWND window);
