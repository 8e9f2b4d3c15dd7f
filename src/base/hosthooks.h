// What the base asks of the browser host and of start-up, which live above it: delivering events
// to page script, the browser's message pre-translation, opening the loader, the developer
// statistics window and the start-up error report. The host fills the table at start-up; until then deliveries answer 104
// (no container) and the rest does nothing.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/jsarray.h"

struct ZELHostHooks {
  // A call of page script in the container of `target` with the array's items as arguments
  // (delivery to page script with the given flags); `result` may be null. Answers the delivery's code.
  DWORD (*deliverEvent)(HWND target, const char* name, JSARRAY* arguments, VARIANT* result, DWORD flags);
  // The same without arguments.
  DWORD (*deliverCallback)(HWND target, const char* name, DWORD flags);
  // Offers a message to the browser of the window's container before it is dispatched; TRUE when consumed.
  BOOL (*preTranslate)(HWND window, MSG* message);
  // Opens the loader page in the first container (WM_COMMAND 1000 of the main window).
  void (*openLoader)(HWND focus);
  // Creates the developer statistics window owned by the main window; answers it.
  HWND (*createStatisticsWindow)(HWND owner);
  // The start-up error report (its box, and the end of the process when fatal); returns 1 when it returns.
  BOOL (*reportError)(const char* description, DWORD code, const char* secondText, BOOL fatal);
};

// Copies the table (null empties it).
void ZELSetHostHooks(const ZELHostHooks* hooks);
ZELHostHooks ZELGetHostHooks();

// Through the hooks: 104 without a delivery hook. The caller keeps its array.
DWORD ZELDeliverEvent(HWND target, const char* name, JSARRAY* arguments, VARIANT* result, DWORD flags);
DWORD ZELDeliverEventCallback(HWND target, const char* name, DWORD flags);
BOOL ZELPreTranslateMessage(HWND window, MSG* message);
// Without a hook the report is a log line and 1 is returned.
BOOL ZELReportError(const char* description, DWORD code, const char* secondText, BOOL fatal);

// The window of the first browser container: the target of the process-level events. Setting it
// also sets the main top window, its parent: the window whose end ends the program.
void ZELSetMainContainerWindow(HWND window);
HWND ZELGetMainContainerWindow();
HWND ZELGetMainTopWindow();
