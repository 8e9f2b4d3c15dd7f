// The window a popup menu shows in while it is tracked ("ZELCC Menu Window"): an owner-drawn list
// of the items between two scroll buttons, its set-up on every tracking, the filling and measuring
// of the list, the menu's size and place on the monitor, and the window procedure.
//
// Everything runs on the UI thread that tracks the menu. The record of a menu window is its
// "VMENUWINDOW" property; every use checks it with IsVMenuWindow.
#pragma once

#include <platform/controls.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "browser/basecontainer.h"
#include "controls/menus/vmenu.h"

inline constexpr char kVMenuWindowClass[] = "ZELCC Menu Window";
// Child control ids of the menu window.
inline constexpr int kVMenuUpButtonId = 4001;
inline constexpr int kVMenuListId = 3001;
inline constexpr int kVMenuDownButtonId = 4002;
// Window parameters of a menu window: the default skin class and the window kind.
inline constexpr char kVMenuDefaultClass[] = "PopupMenu";
inline constexpr DWORD kVMenuWindowKind = 0x48;
// Height of each scroll button, and the fixed steps of the layout.
inline constexpr int kVMenuButtonHeight = 16;
inline constexpr int kVMenuScrollStep = 30;

// What the window needs of tracking and list input, which fill it when they are installed. An
// empty slot: a hidden window only goes away (no events), the list keeps its own procedure.
struct VMenuWindowCallbacks {
  // The window of the record was hidden.
  BOOL (*onHide)(VMENUWINDOW* record);
  // Hides the program's popup menus (WM_ACTIVATEAPP).
  BOOL (*hidePopupMenus)(HWND window);
  // The menu list's procedure (subclass).
  WNDPROC listProc;
};
void VMenuSetWindowCallbacks(const VMenuWindowCallbacks* callbacks);

// The menu window for the record (WS_POPUP, WS_EX_TOOLWINDOW, no owner, size 0), stored in the
// record; the item state is reset and, with the record's shadow flag, the class gains
// CS_DROPSHADOW. Null when the window could not be made (the class is not registered).
HWND VMenuCreateWindow(VMENUWINDOW* record);
// The window's parameters (asking the page "ZELOnQueryMenuClass" first) and its missing children.
// 1; 0 when the record has no window.
BOOL VMenuSetupWindow(VMENUWINDOW* record);
// The list of the menu window, or null.
HWND VMenuGetList(const VMENUWINDOW* record);
// Empties the list, drops repeated separators from the record and adds every item. 1; 0 without
// window or list.
BOOL VMenuFillList(VMENUWINDOW* record);
// Appends the item to the list with its measured height. 1; 0 without a list or when the list
// refused it.
BOOL VMenuAddItemToList(VMENUWINDOW* record, VMENUITEM* item);
// Answers a list's WM_MEASUREITEM (list-box requests only) with the item's height. 1.
BOOL VMenuMeasureItem(HWND list, MEASUREITEMSTRUCT* request);
// Sizes and places the window on the monitor under the cursor and places its children. 1; 0
// without window or list.
BOOL VMenuLayout(VMENUWINDOW* record);
// The index of the item under the list point, or -1. A list without scroll buttons scrolls up one
// item when the point hits its top item.
LONG VMenuItemFromPoint(HWND list, int x, int y);
// Repaints one row without erasing.
void VMenuInvalidateItem(LONG index, HWND list);

// The container that receives the menu's events: the base container of the target window's
// container window. *owner receives the parent menu's record (or null), *name the container's
// name (or the record's container name when set). Empty when there is none.
ZELContainerPtr VMenuGetContainer(const VMENUWINDOW* record, VMENUWINDOW** owner, std::string* name);

// Paints one row of a menu list (WM_DRAWITEM). 1 when painted.
BOOL VMenuDrawItem(HWND menuWindow, HWND list, const DRAWITEMSTRUCT* request);

LRESULT CALLBACK VMenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
