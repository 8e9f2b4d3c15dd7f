// The sound functions of the global functions object ("ZELPlaySound", "ZELRecordSound" ... the 21
// names of the sound table): registration of the names, the checks of each call (container, call
// kind, argument count), the conversion of the script arguments, and the handles (kinds 9 player,
// 17 mixer, 22 recorder, 23 raw sound, 25 ring-tone player) through which page script holds the
// objects. Functions run on the calling page's thread; players and recorders that outlive the call
// run on their own threads and report their ends to the page of the owner window.
#pragma once

#include <platform/types.h>

#include <memory>

#include "browser/dispatchex.h"

struct SoundCallSource;
// The sound source of the call a ZELSIP object stands for (null: none); filled by whoever knows the
// calls' script objects.
using SoundCallSourceLookup = std::shared_ptr<SoundCallSource> (*)(CZELDispatchEx* call);
void ZELSetSoundCallSourceLookup(SoundCallSourceLookup lookup);
// Sets a voice-engine wrapper's recording (class 0) or playout (class 1) device; the wrapper's
// answer. Filled by the call media at start-up.
using SoundDeviceSetter = INT32 (*)(void* wrapper, LONG deviceClass, LONG index);
void ZELSetSoundDeviceSetter(SoundDeviceSetter setter);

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
