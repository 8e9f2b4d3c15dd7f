// The tree-view control of tree elements: item records, the hidden root and spacer, insertion,
// layout, hit testing, expanding with its events, and the mouse handling.
#pragma once

#include <platform/commctrl.h>
#include <platform/types.h>
#include <platform/windowing.h>

class CZELBehavior;

// The tree's subclassed procedure's mouse messages; previous: the tree's own procedure.
LRESULT TreeViewMouseMessage(UINT message, HWND tree, WNDPROC previous, WPARAM wParam, LPARAM lParam);
// Collapses, expands or toggles an item with its page events; 0 when the item has no record.
LRESULT TreeViewExpandItem(HWND tree, HTREEITEM item, UINT action);
// The tree kind's preparation once its control exists.
void TreeViewPrepare(HWND tree);
// The tree's notifications (a sender with a behavior); the result to answer.
LRESULT TreeViewNotify(CZELBehavior* behavior, NMHDR* notification, HWND window);
// "onbeforelabeledit" with [item, text]: 1 cancels the edit. Lists pass their item id as item.
LRESULT TreeViewBeginLabelEdit(HWND edit, HWND control, DWORD item, const char* text);
