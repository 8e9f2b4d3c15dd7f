// Timers of the runtime base. ZELSetTimer timers are records in one process-wide list, scanned by
// the timer thread whenever one is due (it sleeps until then; arming or restarting a timer wakes
// it); a due timer runs on a new thread, on the timer thread, or on the thread of its target window
// (CMSG_ZELTIMER). The same scan drives blinking. Window timers (ZELSetW32Timer) wrap the
// platform's window timers and keep a data record per timer.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/heap.h"

#define ZELTIMER_TAG "+ZELTIMER"
#define ZELTIMER_NEWTHREAD 1    // run on a new thread
#define ZELTIMER_TIMERTHREAD 2  // run on the timer thread
#define ZELTIMER_ONESHOT 4      // run once
// A negative flags value runs the timer at the next scan.

struct ZELTIMER;
using ZELTimerCallback = void (*)(ZELTIMER* timer);

struct ZELTIMER {
  TaggedHeader header;
  LONG references;  // 1 when created; +1 for each run in flight
  HWND window;      // window of window-mode runs; null means the main window
  DWORD interval;   // milliseconds
  ZELTimerCallback callback;
  ZELTimerCallback destroyCallback;  // called once when re-armed or freed, then cleared
  LONG flags;
  DWORD ownerThread;
  LONG runCount;
  LONG runNow;
  LONG active;
  LONG fired;
  void* userData;
  LONG listed;   // 1 while the list's own reference is held
  LONG armings;  // counts ZELSetTimer and ZELTimerLookup: a run found due before an arming is dropped
};

// The window that runs window-mode timers armed with no window.
void SetZELMainWindow(HWND window);
HWND GetZELMainWindow();

ZELTIMER* ZELSetTimer(HWND window, ZELTIMER* existing, DWORD interval, ZELTimerCallback callback,
                      ZELTimerCallback destroyCallback, void* userData, LONG flags);
BOOL ZELKillTimer(ZELTIMER** timer);
// Restarts a timer with a new interval; the record, or null when it is not a live timer.
ZELTIMER* ZELTimerLookup(ZELTIMER* timer, DWORD interval);
BOOL ZELIsValidTimer(const ZELTIMER* timer);
// Releases one reference; the last one frees the record.
void ZELTimerRelease(ZELTIMER* timer);
// Removal from the list, destroy callback, release of the memory.
void ZELTimerFree(ZELTIMER* timer);
// What a window procedure does with CMSG_ZELTIMER: runs a still valid, fired timer, then releases
// the reference the message carried. 1 when it ran.
BOOL ZELTimerRunFromMessage(LPARAM record);

// One scan of the timer list and of the blink list: runs what is due. Returns the milliseconds
// until the next timer or blink is due (INFINITE when none), when the timer thread scans again.
DWORD ZELTimerScan();
// Starts the timer thread; its thread id, or 0.
DWORD StartTimerThread();
DWORD GetZELTimerThreadId();
// The orderly stop: CMSG_ZELDESTROYTIMER to the timer thread; waits up to `milliseconds` for it to end.
BOOL StopTimerThread(DWORD milliseconds);

// Blinking: objects toggled with CMSG_ZELBLINK (wParam the phase, lParam the object with one
// reference the receiver releases) at the first scan more than 400 ms after the last flip.
BOOL ZELBlinkAdd(IUnknown* object, HWND window);
BOOL ZELBlinkRemove(IUnknown* object);
BOOL PostBlink(IUnknown* object, HWND window, int phase);

// Window timers with a data record per window and id.
UINT_PTR ZELSetW32Timer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback, void* data);
BOOL KillW32Timer(UINT_PTR id, HWND window);
void* GetW32Timer(HWND window, UINT_PTR id);
