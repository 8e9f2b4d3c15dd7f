// Global functions of "ZELCC" about the machine and its user: the environment record, boot time,
// ticks and waits, name resolution and the resolver cache, idle time, simulated and read keyboard
// and mouse state, the screen, text and HTML extents, image resizing, the shell's icon cache and the
// proxy credentials of HTTP requests.
#pragma once

#include <platform/oleauto.h>

#include "browser/dispatchex.h"

HRESULT ZELGetEnvironmentData(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetSystemBootTime(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetTickCount(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELSleep(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELDNSToIP(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetDomainResolvers(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetLastInputTickCount(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELSimulateKeyboardEvent(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetKeyState(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetCursorPos(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetButtonsState(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetScreenInfo(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELGetSystemScrollInfo(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELTakeScreenshot(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELCalculateTextExtents(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELCalculateHTMLTextExtents(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELResizeImage(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELRestartSystemIconCache(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELSetHTTPProxyAuthenticationFunction(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
