// The sound functions of the global functions object ("ZELPlaySound", "ZELRecordSound" ... the 21
// names of the sound table): registration of the names, the checks of each call (container, call
// kind, argument count), the conversion of the script arguments, and the handles (kinds 9 player,
// 17 mixer, 22 recorder, 23 raw sound, 25 ring-tone player) through which page script holds the
// objects. Functions run on the calling page's thread; players and recorders that outlive the call
// run on their own threads and report their ends to the page of the owner window.
#pragma once

#include <platform/types.h>

#include "browser/dispatchex.h"

// The table's Invoke in the chain of the global functions object: the create call adds the names;
// an id of another table answers DISP_E_MEMBERNOTFOUND.
HRESULT ZELCCInvokeSound(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, IServiceProvider* caller);
// Start-up: joins the table to the global functions object and delivers the sound objects' end
// events to their pages.
void ZELSoundRegisterFunctions();

// Names and ids of the table, in the order they are registered.
struct SoundFunctionRow {
  const WCHAR* name;
  DISPID id;
  UINT arguments;
};
extern const SoundFunctionRow kSoundFunctions[21];
