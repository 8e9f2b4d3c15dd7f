// Operations the window procedures and script functions share around a window's skin and icons:
// switching a skin to a named state, the background brush and colours a skinned control gets from
// its parent, releasing a window's fonts and shape at destruction, the program's icons on a new
// program window and the icon of any file, the hand-cursor mark, and the child procedure of
// fitting a window to its skin. Window properties are read only on windows of this process.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "paint/skin.h"

// Switches the skin's state: "default", "focus" and "disabled" (exact case) hand the state back
// to the control's own flags, any other name loads that state set of the skin's description. The
// cached state pieces are dropped, the shape region is rebuilt at the next paint, and a window that
// is not a child is sent a WM_SIZE (posted) to lay itself out again. 1 when applied; 0 for a null
// skin or name and for the name already in force (so "maximized" twice gives 0 the second time,
// while "default" on a skin that follows its flags counts as a change).
BOOL ZELSkinSetState(ZELBASESKIN* skin, const char* name);

// Replaces the window's "BACKGROUNDBRUSH": the old brush is deleted (after the stock null brush is
// selected into `dc`); with state flags -1 nothing more. Otherwise the first layer the skin's
// current state lists (else layer 0) gives the colours for the state index in the flags' low word:
// the DC's text and background colours (colour 0 leaves them) and a new brush of the background
// colour, stored on the window. The brush, or null without a skin or with -1.
HBRUSH ZELWindowUpdateBackgroundBrush(HWND window, HDC dc, DWORD stateFlags);
inline constexpr DWORD ZELBRUSH_RELEASE = 0xFFFFFFFF;

// At a program window's destruction: its record's fonts are deleted and the window's shape region
// removed. Children share their program window's record and leave its fonts alone. 0 when the
// window does not exist, else 1.
BOOL ZELWindowReleaseSkinResources(HWND window);
// Gives a new program window the program file's icons (big and small, kept in its record and sent
// with WM_SETICON). 1.
BOOL ZELWindowSetModuleIcons(HWND window);

// The icon of a file: size 1 small, any other large. Program files, libraries and icon files
// (".exe", ".dll", ".ico" in any case) give their first icon; a folder gives null; anything else
// the shell's icon for its type, whether the file exists or not. Null for a name without a dot.
// The caller owns the icon.
HICON ZELLoadFileIcon(int size, const char* path);

// Marks a window of a program window for the hand cursor ("HANDCURSOR" = 1). 1 when the window
// has a window record, else 0.
BOOL ZELSetHandCursor(HWND window);

// EnumChildWindows procedure of fitting a window to its skin; lParam is a reusable marshal
// envelope of the skin (LockedPtr<ZELBASESKIN>) that its creator frees. FALSE at a dialog
// ("#32770"), which ends the walk; TRUE otherwise. Children of a program window with a browser
// host are left alone; the others keep their place and size (their frame is recomputed).
BOOL CALLBACK ZELSkinChildPlacementProc(HWND child, LPARAM envelope);
