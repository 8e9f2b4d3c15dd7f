// The global functions object "ZELCC": the object page script reaches as window.external.
//
// Its name lookup answers "ZELGetVersion" and "ZELGetEnvironmentData" in every container and the
// other names only in containers of the program's own mode (WB_ALLOWSZEL). Its Invoke routine is
// the call frame of every global function: on the create call it registers the names of its
// chained tables, then its own 107 names; it runs its own functions and hands every other id (and
// the ids of functions whose bodies live in other tables) down the chain of function tables
// (application, objects, web browser, windows, then the tables of higher libraries added through
// the renderer's ZELAddGlobalFunctionTable: sound, mail, call recording ...), whose first answer
// other than DISP_E_MEMBERNOTFOUND is the call's answer.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"
#include "browser/zelapp.h"

inline constexpr DISPID DISPID_ZELGETVERSION = 1000;
inline constexpr DISPID DISPID_ZELGETENVIRONMENTDATA = 10000;

// The body of one of the object's own functions, called once the argument count has passed: the
// object (its owner is the calling page's container window), the call's arguments and its result.
using ZELCoreFunctionBody = HRESULT (*)(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result);

HRESULT ZELCCGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
// DISP_E_UNKNOWNINTERFACE for `new`; DISP_E_MEMBERNOTFOUND without a container behind the object
// or when no table knows the id; DISP_E_BADPARAMCOUNT for a wrong argument count; otherwise S_OK,
// the function's outcome being in its result.
HRESULT ZELCCInvokeCore(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller);

// Makes the object's lookup and Invoke those above and adds the script library's classes
// (start-up, before pages load).
void ZELRegisterGlobalFunctions();
