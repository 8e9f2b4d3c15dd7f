// Window operations that the window functions and the window procedures share: positioning and
// showing that never wait on another UI thread's procedures longer than the window manager does,
// the screen size a window is placed against, and centring.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "base/windowext.h"

// SetWindowPos that never activates: SWP_NOACTIVATE always, SWP_ASYNCWINDOWPOS for a window of
// another thread. The result of SetWindowPos.
BOOL SetWindowPosExt(UINT flags, HWND window, HWND insertAfter, int x, int y, int cx, int cy);
// ShowWindow with the start state the window was created for: a minimised window is restored, and a
// plain show of a window carrying "SHOWWINDOW::MAXIMIZED" or "SHOWWINDOW::MINIMIZED" shows it
// maximised or minimised (both properties go with the first show). On the window's own thread the
// window is painted at once. 0 for a handle that is not a window.
BOOL ShowWindowExt(HWND window, int command);
// Hides the window unless it is an app bar ("ZELAPPBAR"); 0 for a handle that is not a window.
BOOL HideWindowExt(HWND window);
// The right and bottom edges of the work area of the monitor nearest to the window's first visible
// parent (child windows) or owner; the screen size and 0 without monitor information.
BOOL GetWindowScreenSize(SIZE* size, HWND window);

// ZELCenterWindow modes.
inline constexpr DWORD ZELCENTER_KEEPHIDDEN = 0x8;  // a hidden window is not shown
inline constexpr DWORD ZELCENTER_SHRINK = 0x80;     // a window larger than the area is made smaller first

// Centres the window on its screen size and shows it unless the mode keeps it hidden. 1.
BOOL ZELCenterWindow(HWND window, DWORD mode);
