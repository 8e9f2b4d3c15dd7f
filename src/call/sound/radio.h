// The ZELRadio script class: a media player page script makes with `new ZELRadio()`, which loads a
// file or stream location onto a Wave output device, plays, pauses, stops, seeks, sets the volume,
// tells its state and calls the page's ZELOnStateChange function on every change of state.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELRadioGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELRadioInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
// Delivers [state text, object] to the object's ZELOnStateChange function, when it has one.
void RadioStateChanged(CZELDispatchEx* object);
// Adds the class to the classes that ZELRegisterScriptClasses writes into pages. Once, at start-up.
void ZELRadioRegisterClass();
