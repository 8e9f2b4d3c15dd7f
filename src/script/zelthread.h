// ZELThread: a page running on a thread of its own. The object makes a hidden container on a UI
// thread of its own; `Start` loads the page into it, the page reaches its thread object through
// its container object's ThreadObject, and the creator waits for it and receives its exit argument.
//
// Ending is cooperative: `Exit` and `Terminate` ask the thread's window to close; a thread that does
// not end within 5 s after `Terminate` is given up (its waiters return) but never killed, since a
// killed thread would leave its locks held. `Suspend` and `Resume` park the thread's message loop
// between two messages.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELThreadGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELThreadInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);

// How long Terminate lets a thread end by itself before its waiters are released.
inline constexpr DWORD kZELThreadTerminateWaitMs = 5000;
