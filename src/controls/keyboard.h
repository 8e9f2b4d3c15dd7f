// Keyboard messages of the child controls of the program's windows (buttons, edit boxes, combo
// boxes, the edit boxes in menu items) and of top-level windows: keys are reported to the page
// ("ZELOnKeyDown", "ZELOnKeyUp", "ZELOnCharCode") and to the element behind the control ("onkeydown",
// "onkeyup"); Return presses the default button, Tab and Shift+Tab follow "NEXTTAB"/"PREVTAB" or
// the tab stops, and a menu edit box keeps its "MENUEDITBOXHASDATA" mark. With input disabled a key
// only beeps.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// TRUE when the handler answered the message (*result is the answer: the message was swallowed,
// or the control's previous procedure already ran); FALSE when the caller passes it on.
BOOL ZELControlKeyHandler(HWND control, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC previous,
                          LRESULT* result);
