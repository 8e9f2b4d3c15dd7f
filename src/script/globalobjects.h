// Objects through which pages share values and scopes: "ZELCCGlobal" (one set of values for the
// whole process), "ZELGlobal" (one set per top-level window, shared by every page inside it) and
// "ZELCCObjectScope" (a scope that passes the names it does not hold to a parent scope). Their
// values are the objects' expando members; the member list is what is shared.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELCCGlobalInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excep, IServiceProvider* caller);
HRESULT ZELGlobalInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);
HRESULT ZELCCObjectScopeInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// A new "ZELGlobal" object (one reference) over the values of the top-level container above the
// window, or null when there is none.
IDispatch* ZELGlobalCreateFor(HWND window);

// Adds the three classes to those written into own-mode pages (start-up).
void ZELRegisterGlobalObjectClasses();
