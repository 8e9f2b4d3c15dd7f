// Multimedia timers: timeSetEvent/timeKillEvent with periodic and one-shot events that call a
// function, set an event or pulse it.
//
// One timer thread serves every timer of the process. Due times are kept on an absolute grid of
// the layer's clock source (platform/clock.h), so a periodic timer does not drift; with a
// ManualClock installed the timer thread moves the clock itself from one due time to the next.
// Kills are always synchronous: once timeKillEvent returns (outside the timer's own callback) the
// callback is neither running nor called again. The layer's events have no pulse, so
// TIME_CALLBACK_EVENT_PULSE sets the event: an auto-reset event then keeps one tick for a thread
// that was not waiting yet, instead of dropping it. timeGetTime and timeBeginPeriod are in clock.h.
#pragma once

#include <platform/clock.h>
#include <platform/types.h>

using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);

#define TIME_ONESHOT 0x0000
#define TIME_PERIODIC 0x0001
#define TIME_CALLBACK_FUNCTION 0x0000
#define TIME_CALLBACK_EVENT_SET 0x0010
#define TIME_CALLBACK_EVENT_PULSE 0x0020
#define TIME_KILL_SYNCHRONOUS 0x0100

#define MMSYSERR_NOERROR 0
#define MMSYSERR_INVALPARAM 11

// Limits of the delay, in milliseconds.
#define TIMECAPS_PERIOD_MIN 1
#define TIMECAPS_PERIOD_MAX 1000000

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

// With an event flag, `callback` is the event handle. Returns the timer id, or 0 for a delay
// outside 1..1000000 ms, a missing target or unknown flags.
MMRESULT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// MMSYSERR_INVALPARAM for an unknown id.
MMRESULT timeKillEvent(UINT timerId);
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size);
