// Object functions of the global functions object: ZELInclude (a script file put into the page in
// front of an element), ZELGetIdInfo (what a handle stands for) and ZELGetObjectType (a page
// element, one of the program's own objects, or something else).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

// A chained table of the global functions object: DISP_E_MEMBERNOTFOUND for ids it does not own,
// for calls that are not method calls and without a container behind the object.
HRESULT ZELCCInvokeObjects(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// 1 for a page element, 2 for one of the program's script objects, 0 for anything else.
int ZELGetObjectKind(const VARIANT* value);
