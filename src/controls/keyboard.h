// Keyboard messages of the child controls and top windows: key events to the page and the
// element, the default button, the tab order and the menu edit box's mark.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// TRUE when the handler answered the message with *result (swallowed, or already passed to the
// previous procedure); FALSE: the caller passes it to the control's own procedure.
BOOL ZELControlKeyHandler(HWND control, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC previous,
                          LRESULT* result);
