// The process functions of window.external: the process behind a window, the processes whose
// executable matches a pattern list, this process's id, waiting for a process to end and ending
// one. Processes of other users are listed but cannot be ended from a page.
#pragma once

#include <platform/types.h>

#include "browser/dispatchex.h"

// The chained table that answers ZELGetProcessInfo, ZELGetProcessIdByPath, ZELEnumRunningProcesses,
// ZELTerminateProcess, ZELGetCurrentProcessId and ZELWaitProcessToClose.
HRESULT ZELCCInvokeProcesses(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
