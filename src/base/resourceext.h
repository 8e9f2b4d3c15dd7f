// The retrying end of an executable-resource update.
#pragma once

#include <platform/types.h>

// Ends an update and keeps its changes: up to 5 attempts 500 ms apart, stopped at once by
// ERROR_OPEN_FAILED and ERROR_INVALID_HANDLE. Logs every failure, the success of an attempt that
// follows a failure, and giving up; an update that is given up is discarded (its lock let go).
// Returns 1 when the changes were written.
BOOL EndUpdateResourceExt(HANDLE update);
