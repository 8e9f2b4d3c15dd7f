// Named profilers and event objects of window.external. Both are found by a name private to the
// process ("ZELCC.<kind>.<pid>.<name>"), so pages of every container and thread share one record
// per name while two instances of the program never do; the record goes with its last handle.
#pragma once

#include <platform/types.h>

#include "browser/dispatchex.h"

// The chained table that answers ZELCreateProfiler, ZELResetProfiler, ZELGetProfilerInfo and the
// event-object functions ZELCreateEventObject ... ZELDestroyEventObject.
HRESULT ZELCCInvokeNamedObjects(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
