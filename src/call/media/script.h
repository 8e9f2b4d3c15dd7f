// What page script reaches of the call library: the container object's audio members ("ZELIBC"
// objects: the container's own voice engine, its microphone and speaker switches and volumes,
// automatic gain control) and, through start-up's one call, the recording functions of the global
// functions object.
#pragma once

#include <platform/types.h>

#include "browser/dispatchex.h"

inline constexpr DISPID kDispIdOpenAudioDevice = 301;
inline constexpr DISPID kDispIdMuteMicrophone = 302;
inline constexpr DISPID kDispIdMuteSpeaker = 303;
inline constexpr DISPID kDispIdMicrophoneVolume = 304;
inline constexpr DISPID kDispIdSpeakerVolume = 305;
inline constexpr DISPID kDispIdCloseAudioDevice = 310;
inline constexpr DISPID kDispIdMicrophoneAGC = 311;
inline constexpr DISPID kDispIdIsMicrophoneAccessGranted = 312;

// The audio members of a container object. DISP_E_EXCEPTION once the container is gone;
// DISP_E_TYPEMISMATCH for a method used as a property or a property called or written where it
// cannot be; DISP_E_BADPARAMCOUNT for a wrong count. Answers:
//   OpenAudioDevice(): the container's own engine (an earlier own one ended first) with a channel
//     and the preferred devices; true when every step succeeded;
//   CloseAudioDevice(): ends the container's own engine (the container goes back to the
//     process-wide one); true;
//   MuteMicrophone, MuteSpeaker: true while the switch is off; a write of true turns it off;
//   MicrophoneVolume, SpeakerVolume: percent of the engine's 0..255 volume, -1 without an engine or
//     when the engine cannot tell; a write without an engine does nothing;
//   MicrophoneAGC: the process-wide switch (read back from the engine when there is one); a write
//     also turns the engine's adaptive analog gain control on or off;
//   IsMicrophoneAccessGranted(n): 1 when the engine has a usable recording device; else 0, and with
//     an engine the hidden main window is told (CMSG_ZELCCMICACCESSDENIED).
HRESULT ZELIBCInvokeAudio(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// Start-up: joins the audio members to the container objects and the recording functions to the
// global functions objects.
void ZELCallRegisterScriptFunctions();
