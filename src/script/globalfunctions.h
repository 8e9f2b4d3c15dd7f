// The global functions object "ZELCC": the object page script reaches as window.external.
//
// Its name lookup answers "ZELGetVersion" and "ZELGetEnvironmentData" in every container and the
// other names only in containers of the program's own mode (WB_ALLOWSZEL). Its Invoke routine is
// the call frame of every global function: it registers the names of the object and of its chained
// tables on the create call, answers its own ids, and hands every other id down the chain of
// function tables (application functions, web browser functions, window functions), whose first answer other
// than DISP_E_MEMBERNOTFOUND is the call's answer. Tables of higher libraries (sound ...) join
// through the renderer's ZELAddGlobalFunctionTable.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"
#include "browser/zelapp.h"

inline constexpr DISPID DISPID_ZELGETVERSION = 1000;
inline constexpr DISPID DISPID_ZELGETENVIRONMENTDATA = 10000;

HRESULT ZELCCGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
// DISP_E_UNKNOWNINTERFACE for `new`; DISP_E_MEMBERNOTFOUND without a container behind the object
// or when no table knows the id; DISP_E_BADPARAMCOUNT for a wrong argument count; otherwise S_OK,
// the function's outcome being in its result.
HRESULT ZELCCInvokeCore(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// Makes the object's lookup and Invoke those above, and has pages of the program's own mode that
// load the core script (its "ZELBase" behavior) receive the script classes and the window option
// constants (WB_*) (start-up, before pages load).
void ZELRegisterGlobalFunctions();
