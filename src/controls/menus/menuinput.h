// Input of a menu's list and what choosing an item does.
//
// The list box of a menu window is subclassed with VMenuListProc: mouse moves highlight the item
// under the pointer (VMenuSelectItem, also used by the arrow keys), a sub-menu opens once the
// pointer rested 500 ms on its item (hover timer 40, every 50 ms) and stays open while the pointer
// heads for it, clicks within 2,000 ms of an activation are ignored, and Right/Return/clicks choose
// items. VMenuItemCommand decides what an input means; VMenuOpenItem opens a sub-menu (asking
// "ZELOnCallbackMenu" for a callback item the first time) or records the command, runs the item's
// script or sends its command, and closes the menus. A right-button press fires
// "ZELOnMenuContextMenu" instead.
//
// Times are the tick count (GetTickCount), so a test clock drives them.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "controls/menus/vmenu.h"

// Timer ids the list sees: the hover timer, the keep-open test, the open-at-once request.
inline constexpr UINT_PTR kVMenuHoverTimer = 40;
inline constexpr UINT kVMenuHoverPeriodMs = 50;
inline constexpr UINT_PTR kVMenuKeepOpenTimer = 1;
inline constexpr UINT_PTR kVMenuOpenNowTimer = 2;
inline constexpr DWORD kVMenuHoverDelayMs = 500;
inline constexpr DWORD kVMenuClickGuardMs = 2000;
// Horizontal travel that counts as heading for an open sub-menu.
inline constexpr LONG kVMenuHeadingSlack = 5;
// The key marker of the Right arrow and of Return in VMenuItemCommand.
inline constexpr LONG kVMenuKeyRight = 37;
inline constexpr LONG kVMenuKeyReturn = 13;
// Alignment and options of a sub-menu's tracking.
inline constexpr LONG kVMenuSubMenuAlignment = 0x8000009;

// Highlights the item at the index (key VK_DOWN or VK_UP skips unselectable items; 0 for the
// mouse). 1 when processed; 0 for an invalid menu, a step past the items, or an item below the
// visible area (highlighted without scrolling).
BOOL VMenuSelectItem(HWND list, LONG index, LONG key);
// The subclass procedure of a menu's list.
LRESULT CALLBACK VMenuListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam);

// What an input on the item at the index means (message, key marker 37/13 or 0, target of plain
// commands). 1 when the input was taken, 0 otherwise.
BOOL VMenuItemCommand(HWND list, UINT message, LONG index, LONG key, HWND target);
// Opens the item's sub-menu or chooses the item. 1; 0 when the list's window is no menu.
BOOL VMenuOpenItem(HWND list, LONG index, HWND target);
