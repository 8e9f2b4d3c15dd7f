/*
 * Commits a resource update with a few retries, then discards it if none succeeds. The caller must
 * not use the handle again after either outcome.
 */
#include "base/resourceext.h"

#include <platform/clock.h>
#include <platform/resources.h>
#include <platform/threads.h>

#include "base/fileext.h"
#include "base/log.h"

BOOL EndUpdateResourceExt(HANDLE update) {
  bool failedBefore = false;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (attempt > 1) Sleep(kFileRetryPauseMs);
    if (EndUpdateResourceA(update, FALSE)) {
      if (failedBefore) ZELTrace("EndUpdateResourceExt: Result: OK!");
      return TRUE;
    }
    const DWORD error = GetLastError();
    ZELTrace("EndUpdateResourceExt: Failed (%d)", static_cast<int>(error));
    failedBefore = true;
    if (error == ERROR_OPEN_FAILED || error == ERROR_INVALID_HANDLE) break;
  }
  ZELTrace("EndUpdateResourceExt: Result: FAILED!");
  const DWORD error = GetLastError();
  EndUpdateResourceA(update, TRUE);
  // The discard may change the thread's last error, so the value read before it is put back.
  SetLastError(error);
  return FALSE;
}
