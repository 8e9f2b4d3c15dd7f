// Programs and documents started by page script (ZELShellExecute) and the watcher thread that
// tells the page when a started program has begun and how it ended ("ZELOnShellExecuteInitialize",
// "ZELOnShellExecuteFinalize" with its exit code).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "browser/dispatchex.h"

inline constexpr size_t kShellTextSize = 513;

// What the watcher thread receives and owns from its start (it frees the record, closes the
// process handle and frees the extra value).
struct ZELShellWatch {
  char tag[65];  // "+ZELTHUNKDATA"
  HWND target;   // the container window the events go to
  HANDLE process;
  DWORD show;
  DWORD flags;
  char operation[kShellTextSize];
  char file[kShellTextSize];
  char parameters[kShellTextSize];
  char directory[kShellTextSize];
  VARIANT* extra;
};

// The watcher: the initialise event, a wait for the process without a time limit (given up once
// the application closes), the finalize event with [0, texts ..., exit code] or [2, texts ...].
// Returns 0.
unsigned __stdcall thShellExecuteWatch(void* record);

// The chained table that answers ZELShellExecute.
HRESULT ZELCCInvokeShellExecute(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
