// Script methods of tree elements: the tree's script object's names and Invoke routine.
#pragma once

#include "browser/dispatchex.h"

HRESULT TreeViewGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT TreeViewInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
