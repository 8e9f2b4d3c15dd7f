// Turning the child controls of program windows into program controls: their styles changed so
// that the program paints them, a parameter block, and the container window procedure in front of
// their own; and giving windows their skins, found by skin class name and copied for the window.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "paint/skin.h"

// Subclasses one child control (usable with EnumChildWindows; lParam unused): a plain STATIC
// becomes owner-drawn with SS_NOTIFY (icon, bitmap and frame statics keep their type), a BUTTON of
// any kind owner-drawn, an EDIT is marked "TRANSPARENT" (and, inside a COMBOBOX, named by the
// combo box's "EMBEDEDIT"), the tab control with id 2001 loses TCS_MULTILINE; every taken control
// clips its siblings and children. A control is subclassed once. FALSE for a window without
// WS_CHILD and for a tab control with another id (both end an enumeration); TRUE otherwise.
BOOL CALLBACK ZELEnumChildControlsProc(HWND window, LPARAM unused);
BOOL ZELSubclassChildControl(HWND window);

// Makes the skin the window's: subclasses the window, stores the skin in its parameter block, its
// window record and the container it hosts, loads the skin's pictures, and removes the
// "PAINTING::NO" and "PAINTING::DEFAULT" marks, so the program paints the window from now on. 1.
BOOL ZELSetWindowSkin(HWND window, const ZELSkinPtr& skin);

// A private copy, bound to the window, of the skin of a class: "#messagebox.button" (a public
// class), or "file#name" whose part before "#" is a class file read for the window first. Empty
// for an empty name or a class that does not exist.
ZELSkinPtr ZELSkinCreateForWindow(const char* name, HWND window);
// A new skin holding a copy of the skin, bound to the window; empty for an empty skin.
ZELSkinPtr ZELSkinCloneForWindow(HWND window, const ZELSkinPtr& skin);
// Copies the source's content and where it was read from into the target (caches excepted). 1.
BOOL ZELSkinCopyInto(ZELBASESKIN* target, ZELBASESKIN* source);
