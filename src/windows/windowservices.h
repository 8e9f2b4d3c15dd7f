// What the container window procedure needs of the floors above the windows (controls, menus,
// behaviors): one table that start-up fills. The procedure calls a slot outside its skin and list
// locks; an empty slot takes the default path (the window's previous procedure), so until the menus
// fill theirs edit controls show no context menu of ours.
#pragma once

#include <platform/com.h>
#include <platform/commctrl.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "paint/skin.h"

// One command of a popup menu built for a window: text and command id; a null text is a separator.
struct ZELPopupItem {
  const char* text;
  UINT command;
};

// What the container window procedure paints from a window's element behavior: its scroll-bar
// style (track and thumb as round rectangles) and its background colour.
struct ZELBehaviorLook {
  DWORD trackFill = 0, trackBorder = 0;
  DWORD thumbFill = 0, thumbBorder = 0;
  int cornerRadius = 0;
  BOOL hasBackground = FALSE;
  DWORD background = 0;  // 0xAARRGGBB
};

struct ZELWindowServices {
  // WM_NOTIFY of a control: TRUE with the result when the notification was handled.
  BOOL (*controlNotify)(HWND window, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // The controls' keyboard handling of a key message (and WM_PASTE) of a child control or a top
  // window: TRUE when it answered the message itself with the result (swallowed, or already passed
  // to the previous procedure), FALSE when the caller passes it on.
  BOOL (*controlKey)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC previous, LRESULT* result);
  // Hides the program's popup menus.
  void (*hidePopupMenus)();
  // Shows the menu of a menu bar's tab (CMSG_SHOWPOPUPMENU: the tab, the bar).
  BOOL (*showMenuBarMenu)(HWND bar, int tab);
  // Builds a popup menu of the class and title with the items, tracks it modally at the point for
  // the window after the display delay and answers the command chosen (0 for none).
  UINT(*trackPopupMenu)
  (HWND window, const char* className, const char* title, const ZELPopupItem* items, int count, POINT at,
   DWORD delayMs);
  // Mouse messages of list and tree views (previous: the control's own procedure): TRUE with the
  // result when handled.
  BOOL (*listTreeMouse)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC previous, LRESULT* result);
  // Expands or collapses a tree item (TVE_EXPAND, TVE_COLLAPSE).
  BOOL (*treeExpandItem)(HWND tree, HTREEITEM item, UINT code);
  // Whether a tree item is a header line ("header:yes"), which keyboard moves pass over. Empty: none is.
  BOOL (*treeItemIsHeader)(HWND tree, HTREEITEM item);
  // Detaches the element behavior that a window carries ("CZELBEHAVIOR").
  void (*behaviorDetach)(HWND window, IUnknown* behavior);
  // Applies the program's scroll-bar style to a window.
  void (*scrollBarStyle)(HWND window);
  // The dialog code of a control (WM_GETDLGCODE); empty: the control's own.
  LRESULT (*dialogCode)(HWND window, WPARAM wParam, LPARAM lParam, WNDPROC previous);
  // The no-activate logic of buttons on WM_TIMER.
  void (*buttonNoActivate)(HWND window, WPARAM timer);
  // Whether the page of the host window's container asked for "ZELOnContainerMouseMove" (its
  // container object's mouse-move switch); empty: it never does.
  BOOL (*mouseMoveEvents)(HWND host);
  // Whether an element behavior of the host window's container holds the mouse: page mouse moves
  // then neither raise events nor start drags. Empty: none does.
  BOOL (*behaviorHoldsMouse)(HWND host);
  // The look of the element behavior a window carries; FALSE when it carries none.
  BOOL (*behaviorLook)(HWND window, ZELBehaviorLook* look);
  // Raises the event with one argument on the element behavior a window carries.
  void (*behaviorEvent)(HWND window, const char* name, LONG argument);
  // The kind skin of the element behavior a window carries (a tree's marks strip is its
  // "imagelist" image): TRUE with the skin, FALSE when the window carries no behavior with a skin.
  BOOL (*behaviorSkin)(HWND window, ZELSkinPtr* skin);
};

// Start-up fills the table (null empties it); the table is copied.
void ZELSetWindowServices(const ZELWindowServices* services);
// A copy of the table, so that a slot read once stays callable while start-up changes it.
ZELWindowServices ZELGetWindowServices();
