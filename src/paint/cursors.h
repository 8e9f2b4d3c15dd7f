// The mouse cursor of the program's windows, and a few window-level routines the menus and painters
// share. A window carries one of three cursor kinds as properties holding 1 ("HANDCURSOR",
// "WAITCURSOR", "ARROWCURSOR"); over them a counted override cursor, kept in the window's skin (or,
// for windows without one such as menu windows, in the menu record), wins while any setter still
// holds it. The top and container window procedures ask ZELApplyWindowCursor on WM_SETCURSOR.
// Everything here runs on the UI thread that owns the window; override counts are plain fields.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "base/lockedlist.h"

// Sets the cursor the window asks for: an override of the window's skin or of a parent's, the
// override of the menu under the cursor, then the window's cursor kind (the skin's cursor of that
// kind, else the system one). 1 when it set a cursor, 0 when the default cursor should apply (also
// for a window without window parameters).
BOOL ZELApplyWindowCursor(HWND window);
// Sets (cursor) or clears (null) an override for the window. Each setter adds one to the count and
// each clear takes one away; the override goes only when the count is back at 0, while a new
// cursor replaces the one in force at once. Setting the cursor already in force changes nothing.
// A clear also removes the three cursor kinds from the window. The result of applying the cursor
// again; 0 when nothing changed or there is no top-level window.
BOOL ZELOverrideWindowCursor(HCURSOR cursor, HWND window);
// The override in force for the window (its skin's, else its top-level window's skin's, else its
// menu record's); null when none.
HCURSOR GetWindowOverrideCursor(HWND window);

// The visible, enabled child of the window under the cursor (the window itself when no child is
// there, null outside it); null for a handle that is not a window.
HWND ChildWindowUnderCursor(HWND window);
// SetForegroundWindow for a window; 0 for a handle that is not one.
BOOL SetForegroundWindowExt(HWND window);
// Every popup window procedure offers its messages here first. WM_CREATE and WM_INITDIALOG enter
// the window in the program's window list (answer 0), WM_NCDESTROY takes it out again (answer 0), a
// combo box's WM_MEASUREITEM gets item height 15 (answer 1). 1 when the message was answered.
BOOL TrackWindowMessage(LPARAM param, HWND window, UINT message);
// The process-wide list of the program's popup windows (keys are the window handles).
LLRef* ZELProgramWindowList();
// Kills the window timer whose id the variable holds and clears the variable; 0 when it held 0,
// else the kill's result.
BOOL ZELKillW32TimerRef(UINT_PTR* timer, HWND window);
// 1 unless the handle is null or -1.
BOOL IsValidHandle(HANDLE handle);
