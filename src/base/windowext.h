// Window helpers that painters and window code share: property reads that never take another
// process's values, the parent below the desktop, the top-level window of a child, a screen
// rectangle relative to a window, and the primary mouse button.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// GetPropA, but null for a dead window or one of another process.
HANDLE GetPropExt(HWND window, const char* key);
// The parent (GA_PARENT), or null for a top-level window (never the desktop) or a dead handle.
HWND GetParentWindowExt(HWND window);
// Climbs the parents while the window is a child; null for a null or dead handle.
HWND GetTopLevelWindowExt(HWND window);
// A screen rectangle as {x, y, width, height} relative to the window's rectangle; a part left of
// (above) the window is cut off. 0 for a dead window.
BOOL MapRectToWindow(RECT* rect, HWND window);
// Whether the primary mouse button (the right one when the buttons are swapped) is down.
BOOL IsPrimaryButtonDown();
