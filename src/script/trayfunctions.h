// Global functions of "ZELCC" for notification-area icons (ZELNACreate, ZELNAModify, ZELNADestroy)
// and tracking tips (ZELCreateTip, ZELShowTip, ZELHideTip, ZELDestroyTip). Icons are held by page
// script as handles of kind 18, tips as handles of kind 21; an icon's clicks reach the page of the
// container that created it.
#pragma once

#include <platform/oleauto.h>

#include "browser/dispatchex.h"

HRESULT ZELNACreate(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELNAModify(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELNADestroy(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELCreateTip(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELShowTip(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELHideTip(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);
HRESULT ZELDestroyTip(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);

// The icon routing and the icons' handle close action (start-up).
void ZELRegisterTrayFunctions();
