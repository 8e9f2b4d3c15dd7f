// Message loops and waits that keep a thread's messages flowing.
//
// Every message that these loops take is offered to the browser's pre-translation first (the host
// hook, base/hosthooks.h) with the loop's window, and translated and dispatched when it was not
// consumed. A WM_QUIT that a nested loop or wait meets is posted again, so the enclosing loop ends too.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "base/lockedlist.h"

// WaitPumping flags.
inline constexpr DWORD ZELWAIT_ALLINPUT = 0x1;      // wake for any input and handle it
inline constexpr DWORD ZELWAIT_WHILESTOPPING = 0x4; // keep waiting while the application stops
inline constexpr DWORD ZELWAIT_COM = 0x8;           // wait with CoWaitForMultipleHandles

// The thread's loop until WM_QUIT. Without a window list the window gets "POSTQUITONDESTROY", so
// that its destruction ends the loop; with one, the loop ends (PostQuitMessage(0)) the first time
// the list is seen empty, and the pre-translation window is the window of the list's first item.
// Returns 1.
BOOL ZELRunMessageLoop(HWND window, LockedList* windowList);
// The loop of helper threads: ends with 1 as soon as the window is no longer a window.
BOOL RunMessageLoop(HWND window);
// Logs a GetMessageA result of -1; returns its argument.
BOOL GetMessageExt(BOOL result);
// Handles every waiting message of the thread: 0 when it met WM_QUIT (posted again), 1 when the
// queue is empty.
BOOL PumpPendingMessages(HWND window);
// PeekMessage for all windows of the thread; a removed WM_QUIT sets *quit, is posted again and gives 0.
BOOL PeekMessageKeepQuit(MSG* message, UINT first, UINT last, UINT remove, BOOL* quit);
// The same for one window's messages: a quit comes whatever the filter, so a search of the queue for
// a window's own messages would otherwise take the quit meant for the thread's loop.
BOOL PeekWindowMessageKeepQuit(MSG* message, HWND window, UINT first, UINT last, UINT remove);

// Waits for the handle kept in *handle (read again whenever the wait wakes, so a handle closed
// meanwhile with CloseHandleExt ends the wait) while handling messages. The wait blocks until the
// handle, a message, the time-out, that close or the application stopping: it never wakes by
// itself. 1 when it was signalled; otherwise 0 with the last error WAIT_TIMEOUT (258) on time-out,
// the wait's own result for a failed wait, and 128 for the rest (handle gone, abandoned, WM_QUIT,
// the application stopping). `timeout` -1: none.
DWORD WaitPumping(HANDLE* handle, DWORD timeout, HWND window, DWORD flags);
// The same after checking the handle first (invalid: 0 with 128); keeps the wait's last error.
DWORD WaitForSingleObjectExt(HANDLE* handle, DWORD timeout, HWND window, DWORD flags);

// Posts WM_USER to the window with wParam = column << 16 ^ (WORD)row and lParam a heap text (the
// receiver frees it with HeapFreeExt). Nothing for an invalid window, nor within 100 ms of *stamp
// when a stamp is given (the stamp then becomes now). 1 when posted.
BOOL PostThrottledUserMessage(int column, DWORD* stamp, HWND window, int row, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Wakes the waits of WaitPumping and WaitForSingleObjectExt that watch `variable` (all of them
// for null), so they read their variables and the application's state again. CloseHandleExt and
// ZELSetApplicationState call it.
void WakeHandleVariableWaiters(HANDLE* variable);

// Posts CMSG_ZELDESTROYTIMER to the thread. 1.
BOOL PostDestroyTimerMessage(DWORD threadId);
