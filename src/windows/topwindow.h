// The common processing of every top-level window the program creates (program windows, message
// boxes, popup menus and the debug output window): window messages become events for the page of
// the window's container, skinned windows get their frame behaviour (hit tests from the skin's
// layers and sizing edges, size limits, the whole window painted from the skin with its title,
// the "maximized" skin state while the window covers its monitor's work area), and the window's
// state is torn down when it goes. Each class procedure handles its own messages first and hands
// the rest here (through ZELTopWindowDispatch).
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "paint/skin.h"

LRESULT ZELTopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The area the window's browser host fills, in window coordinates: the whole window without a
// skin, the window less the skin's frame margins with one. FALSE when the window's size cannot be
// read.
BOOL ZELWindowContentRect(HWND window, RECT* rect);
// The title rectangle of a skinned window: the skin's title position, each negative value taken
// from the content rectangle (the bottom from the title font's size). 1.
BOOL ZELWindowTitleRect(ZELBASESKIN* skin, HWND window, RECT* rect);
// Draws the window's title (its record's title) in the skin's title font and colours, for the
// active or the inactive window, into the DC (the window's DC when null). 1 when drawn; 0 for a
// child or minimised window, a window without title, or a skin without a title font.
BOOL ZELPaintWindowTitle(HWND window, HDC dc, BOOL active, ZELBASESKIN* skin);
// The hidden main window and windows whose container was opened with WB_ALWAYSHIDDEN are never
// shown.
BOOL ZELWindowIsAlwaysHidden(HWND window);
// After a size or skin change: the skin's prepared pieces are dropped and the window lays out its
// children and menu again. 0.
LRESULT ZELWindowSkinRefresh(HWND window);
