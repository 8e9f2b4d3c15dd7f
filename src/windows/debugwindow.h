// The debug output window: a plain white tool window titled "Debug Output" in which the statistics
// dump (and page script, through ZELOutputDebugString) writes status lines. Only one exists at a
// time; the main window's hot key opens and closes it.
//
// A line is a posted WM_USER: wParam = MAKELONG(y, x), both halves signed 16-bit values, and
// lParam a zero-terminated ANSI text from HeapAllocExt that the window frees once drawn. A text
// beginning with "!" is drawn bold, without the "!". A negative y counts from the bottom of the
// client area, a negative x from its right. Lines are drawn straight onto the window and not kept:
// a repaint after covering erases them until they are written again. "+" and "-" typed in the
// window make its font one pixel larger or smaller.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// Creates the window with the given parent at x 50, 300 pixels above the bottom of the maximised
// area, 100 pixels narrower than it and 260 high, and shows it. Null when it could not be made.
HWND ZELCreateDebugWindow(HWND parent);
// The window's dialog procedure.
INT_PTR CALLBACK dlgDebugOutput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
