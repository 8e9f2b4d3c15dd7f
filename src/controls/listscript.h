// Script methods of list and header elements. The list's script object ("ZELListView", made by the
// behavior kind with the list control's window as its user data) answers the list methods; the
// header behavior hands its numbered members to HeaderInvoke. Methods answer 0 for success and 2 for
// failure; item information arrays start with 0, or are [104] when no item is found.
#pragma once

#include "browser/behavior.h"
#include "browser/dispatchex.h"

// The list object's name lookup and Invoke routine.
HRESULT ListViewGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ListViewInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
// The header behavior's members 602000 to 602007; DISP_E_MEMBERNOTFOUND for any other.
HRESULT HeaderInvoke(DISPPARAMS* params, VARIANT* result, CZELBehavior* behavior, DISPID id, WORD flags);
