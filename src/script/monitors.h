// The script classes "ZELNetworkMonitor" and "ZELHostMonitor": threads of their own that watch the
// host's IPv4 addresses and the reachability of hosts, and tell page script through events on the
// monitor object ("OnInitialize", "OnChange", "OnError", "OnConnectionAvaliable",
// "OnConnectionUnavaliable", "OnConnectionQualityReport", "OnFinalize"). Each thread waits on its
// source together with the monitor's stop event, so Finalize and the application's close end it
// within a second; the thread holds a reference to its object while it runs.
#pragma once

#include <platform/oleauto.h>

#include "browser/dispatchex.h"

HRESULT ZELNetworkMonitorInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
HRESULT ZELHostMonitorInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// The quality of an average round trip against the reference time: 5 (up to 100 %) down to 0
// (above 300 %), in steps of 50 %; -1 without a reference.
int ZELHostMonitorQuality(DWORD averageMs, LONG referenceMs);

// Adds both classes (start-up).
void ZELRegisterMonitorClasses();
