// The ZELRadio script class: a media player page script makes with `new ZELRadio()`, which loads a
// file or stream location onto a Wave output device, plays, pauses, stops, seeks, sets the volume,
// tells its state and calls the page's ZELOnStateChange function on every change of state.
#pragma once

#include <platform/audio.h>
#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

HRESULT ZELRadioGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELRadioInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
// Delivers [state text, object] to the object's ZELOnStateChange function, when it has one.
void RadioStateChanged(CZELDispatchEx* object);
// For an audio scope whose source is a ZELRadio object: takes the oldest `length` bytes of decoded
// PCM from the player's one-second ring, with their format. 1 when that much was there.
BOOL RadioScopeRead(CZELDispatchEx* object, void* destination, DWORD length, WAVEFORMATEX* format);
// Adds the class to the classes that ZELRegisterScriptClasses writes into pages. Once, at start-up.
void ZELRadioRegisterClass();
