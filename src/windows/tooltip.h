// Finishing a program window after its record exists (styles from its window flags, fonts, title,
// subclassed children, the fit to its skin, the system frame of an unskinned window and the window's
// tool tip when its skin has tip texts), and the window procedure of the tracking tips that page
// script makes.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "paint/skin.h"

// Sets the window up from its window record. `title` null leaves the window text alone; `skin` may
// be null. FALSE (and nothing done) for a window without a window record.
BOOL ZELCreateWindowTooltip(HWND window, const char* title, ZELBASESKIN* skin);
// Gives the window the system caption frame by its window flags (0x10 minimise box, 0x20 maximise
// box, 0x40 no system menu), keeping its client area where it was. 0 for a window without a record
// or with flag 0x400 (its frame is left alone), else 1.
LONG ZELWindowSetSystemFrame(DWORD flags, HWND window);
// Mode 1: a skinned top-level window shrinks by the skin's content margins, keeping its place, and
// its children are offered the skin (ZELSkinChildPlacementProc).
void ZELSkinFitWindow(HWND window, int mode, ZELBASESKIN* skin);

// Tracking tips: the tip window's previous procedure is in "OLDWNDPROC" and its handle record's weak
// id in "ZELHANDLE::TOOLTIP". A click never activates the tip; a release hides a tip made with 0x20
// (and goes no further), otherwise the page of the tip's container hears "ZELOnToolTipClick" with a
// handle of the tip. With 0x40 the tip draws a close mark "x" at its right.
inline constexpr DWORD ZELTIP_HIDEONCLICK = 0x20;
inline constexpr DWORD ZELTIP_CLOSEMARK = 0x40;
LRESULT CALLBACK ZELToolTipWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
