// Notifications of the child controls of the program's windows: list views, tree views and
// headers that belong to an element behavior turn them into element events, answer custom draw
// with the program's item painting and free their item records; the menu bar opens its menus; every
// behavior control reports focus, blur and context menus.
#pragma once

#include <platform/commctrl.h>
#include <platform/types.h>
#include <platform/windowing.h>

// The notification result; *handled becomes 1 when the common part (focus, blur, context menu of a
// behavior control) ran.
LRESULT ZELControlNotify(NMHDR* notification, BOOL* handled, HWND window);
// The same; *answered becomes 1 when the result is the answer to give (a control with a behavior,
// the menu bar), 0 when the window's own handling should answer.
LRESULT ZELControlNotifyEx(NMHDR* notification, BOOL* handled, HWND window, BOOL* answered);

// The tip text of the skin layer under the cursor in the window, or null; *layer is -1 unless a
// layer was found.
const char* SKINHitTestWindow(HWND window, int* layer);
