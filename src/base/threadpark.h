// Cooperative suspension of a thread's message loop: a suspended thread finishes the message it is
// handling, then waits before taking the next one until it is resumed. Nothing is stopped in the
// middle of its work, and no lock a suspended thread holds is left held.
#pragma once

#include <platform/types.h>

// Raise or lower the thread's suspend count; each answers the count before the call (0xFFFFFFFF
// for a thread id of 0). Resuming a thread that is not suspended changes nothing.
DWORD ZELThreadParkSuspend(DWORD threadId);
DWORD ZELThreadParkResume(DWORD threadId);
// Called by message loops between two messages: waits while the calling thread is suspended.
void ZELThreadParkPoint();
