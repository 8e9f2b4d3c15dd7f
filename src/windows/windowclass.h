// "ZELCC Window": the class of every program window that shows an application page (the loader
// window, the application's top-level windows and the hidden windows of script threads). Its
// creation makes the window record, the browser host window (control id 2000) and the container
// in it, and enters the window in the top-window list. It closes only through its closing protocol:
// the owner hears "ZELOnClosingChildWindow", the page is asked "ZELOnClosingWindow" (ZELACTION_CANCEL
// keeps the window), close waiters receive the container's return value, then the window is
// destroyed on its own thread. Destroying the window around the main container while the
// application runs ends the program (with the exit code that was set).
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <vector>

#include "base/lockedlist.h"
#include "browser/basecontainer.h"

// Registers the class (a class that already exists is fine) and installs the container window
// procedure and the splash screens for host windows. 1 when registered.
BOOL ZELRegisterContainerWindowClass();
// Gives the hidden main window ("ZELCC Main Window") its window record "ZELCCMain" and frame set-up
// at creation, and the top-level window procedure for the messages it leaves; its hot key opens the
// debug output window. Before the main window is made.
void ZELInstallMainWindowHooks();
LRESULT CALLBACK ZELCCWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The top-level window procedure for the messages the class does not handle itself.
LRESULT ZELTopWindowDispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The closing protocol (CMSG_CLOSEWINDOW with the force flag in lParam): 1 when the window is being
// destroyed, 0 when the close was refused (WB_DENYCLOSE, no record) or the page cancelled it.
BOOL ZELWindowCloseEvents(HWND window, BOOL force);
// Posts CMSG_CLOSEWINDOW: 0 for a null window, a protected window while the application runs, or a
// force request to a window that refuses those.
BOOL ZELWindowRequestClose(BOOL force, HWND window, WPARAM wParam);
// The hidden main window and the loader's window are protected.
BOOL ZELWindowIsProtected(HWND window);
// Destroys the window on its own thread (posting CMSG_DESTROYWND from any other), after asking a
// modal child to close. 0 for a null window or one that denies closing.
BOOL ZELWindowDestroy(HWND window);

// The process-wide list of program windows (keys: window handles; values: envelopes of their
// records).
LockedList* ZELTopWindowList();
// The records of the program windows, in the list's order, read under its lock.
std::vector<ZELWindowPtr> ZELTopWindowRecords();
