/*
 * Gives a page's container object its audio members and carries their calls to the container's
 * voice engine. When the object is created, a table of names and ids is added to it; a later call
 * is looked up in that table, checked for call form and argument count, then run as a method, a
 * read or a write. Opening and closing swap the engine pointer under the container engine lock,
 * and the replaced engine is ended after that lock is released. The mute switches live in the
 * container, the volumes in the engine, and gain control in a process-wide switch.
 */
#include "call/media/script.h"

#include <platform/win32.h>

#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/ibcobject.h"
#include "call/media/callmedia.h"
#include "call/media/voiceengine.h"
#include "call/recording/script.h"
#include "media/voice/voe_audio_processing.h"
#include "media/voice/voe_base.h"
#include "media/voice/voe_hardware.h"

namespace {

enum class Access { kMethod, kProperty };

struct AudioMember {
  const char16_t* name;
  DISPID id;
  Access access;
};

// Walked at object creation and again by MemberOf for each call. MicrophoneAGC is handled by the
// default branch of Get and Put, and IsMicrophoneAccessGranted by that of the method switch, so a
// new entry here needs its own case there or it acts as one of these.
constexpr AudioMember kAudioMembers[] = {
    {u"OpenAudioDevice", kDispIdOpenAudioDevice, Access::kMethod},
    {u"CloseAudioDevice", kDispIdCloseAudioDevice, Access::kMethod},
    {u"MuteMicrophone", kDispIdMuteMicrophone, Access::kProperty},
    {u"MuteSpeaker", kDispIdMuteSpeaker, Access::kProperty},
    {u"MicrophoneVolume", kDispIdMicrophoneVolume, Access::kProperty},
    {u"SpeakerVolume", kDispIdSpeakerVolume, Access::kProperty},
    {u"MicrophoneAGC", kDispIdMicrophoneAGC, Access::kProperty},
    {u"IsMicrophoneAccessGranted", kDispIdIsMicrophoneAccessGranted, Access::kMethod},
};

const AudioMember* MemberOf(DISPID id) {
  for (const AudioMember& m : kAudioMembers) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// May be null, and may be the process-wide engine rather than the container's own, so callers test
// for null and do not end what they get.
VOICEENGINE* EngineOf(const ZELContainerPtr& container) {
  return static_cast<VOICEENGINE*>(container->voiceEngine);
}

// Takes void* so that it fits the container's voiceEngineEnd, which is stored beside the engine it
// has to end.
void EndOwnEngine(void* engine) {
  ZELVoiceEngineFree(static_cast<VOICEENGINE*>(engine));
}

// Puts `engine` in the container's place and hands back its own engine, if it had one. No call's
// playback hook reads the old one once this returns, so it may be ended.
void* SwapEngine(ZELBASECONTAINER* container, void* engine, void (*end)(void*)) {
  // The exclusive hold waits until the shared holders are done, and it covers both fields, so an
  // engine is not seen with another engine's end function.
  std::unique_lock<std::shared_mutex> swapping(ZELContainerEngineLock());
  void* old = container->voiceEngine;
  container->voiceEngine = engine;
  container->voiceEngineEnd = end;
  // The process-wide engine is filtered out here, so whatever comes back is the caller's to end.
  return old != ZELGetSharedVoiceEngine() ? old : nullptr;
}

// Ends the container's own engine; the container is on the process-wide one afterwards.
void CloseOwnEngine(ZELBASECONTAINER* container) {
  if (container->voiceEngine == nullptr || container->voiceEngine == ZELGetSharedVoiceEngine()) return;
  // SwapEngine has released the lock by the time it returns, so the slow ending of an engine does
  // not hold up the playback hooks.
  if (void* own = SwapEngine(container, ZELGetSharedVoiceEngine(), nullptr)) EndOwnEngine(own);
}

// The new engine is placed in the container before its channel and devices are tried. When one of
// those steps fails the answer is false, but the container owns the engine all the same, and
// CloseAudioDevice or the next open ends it.
bool OpenAudioDevice(ZELBASECONTAINER* container) {
  CloseOwnEngine(container);
  VOICEENGINE* engine = ZELVoiceEngineNew();
  engine->Initialize();
  // After CloseOwnEngine the container holds no own engine, so this hands one back just when
  // another was put in meanwhile.
  if (void* own = SwapEngine(container, engine, EndOwnEngine)) EndOwnEngine(own);
  if (engine->_veBasePtr == nullptr) return false;
  engine->_channel = engine->_veBasePtr->CreateChannel();
  if (engine->_channel == -1) return false;
  // Initialize leaves both device numbers at -1, so a preferred index of -1 counts as unchanged
  // and succeeds without touching the hardware. A failed microphone step skips the speaker step.
  return engine->SetRecordingDevice(container->micDevice.load()) == 0 &&
         engine->SetPlayoutDevice(container->speakerDevice.load()) == 0;
}

// Volumes as script sees them: percent of the engine's 0..255.
LONG VolumePercent(int volume) {
  // Division truncates: 128 gives 12800 / 255 = 50. A negative volume is the engine's failure
  // answer and stays -1.
  return volume < 0 ? -1 : static_cast<LONG>(volume * 100 / 255);
}

// Truncates too: 50 gives 12750 / 100 = 127, which reads back as 49. Nothing is clamped: 200 gives
// 510, which the speaker curve turns into full device volume plus extra gain.
int VolumeFromPercent(LONG percent) {
  return static_cast<int>(255 * percent / 100);
}

// The engine's state, when it can be read, is first copied into the process-wide switch, so the
// answer comes from the switch in either case. The mode is fetched because the call demands it,
// and is not used.
BOOL ReadAgc(VOICEENGINE* engine) {
  if (engine != nullptr && engine->_veAudioProcessingPtr != nullptr) {
    bool enabled = false;
    dederi::AgcModes mode = dederi::kAgcUnchanged;
    if (engine->_veAudioProcessingPtr->GetAgcStatus(enabled, mode) == 0) SIPSetMicrophoneAGC(enabled ? 1 : 0);
  }
  return SIPMicrophoneAGC();
}

// The switch is stored even without an engine; SetConferenceAudioProcessing applies it later to
// the engine it is given.
void WriteAgc(VOICEENGINE* engine, BOOL enable) {
  SIPSetMicrophoneAGC(enable);
  if (engine != nullptr && engine->_veAudioProcessingPtr != nullptr) {
    engine->_veAudioProcessingPtr->SetAgcStatus(enable != 0, dederi::kAgcAdaptiveAnalog);
  }
}

LONG MicrophoneAccess(VOICEENGINE* engine) {
  if (engine == nullptr) return 0;
  bool available = false;
  if (engine->_veHardwarePtr != nullptr && engine->_veHardwarePtr->GetRecordingDeviceStatus(available) == 0 &&
      available) {
    return 1;
  }
  // The system's last error travels in the message, while the volume methods of VOICEENGINE send
  // the engine's own error.
  ZELPostMicrophoneAccessDenied(static_cast<int>(GetLastError()));
  return 0;
}

HRESULT Get(const ZELContainerPtr& container, DISPID id, VARIANT* result) {
  VOICEENGINE* engine = EngineOf(container);
  switch (id) {
    case kDispIdMuteMicrophone:
      VariantFromBool(result, container->micEnabled.load() == 0);
      break;
    case kDispIdMuteSpeaker:
      VariantFromBool(result, container->speakerEnabled.load() == 0);
      break;
    case kDispIdMicrophoneVolume:
      // A failed microphone read also posts the access-denied message, from within
      // GetMicrophoneVolume.
      VariantFromInt(result, engine != nullptr ? VolumePercent(engine->GetMicrophoneVolume()) : -1);
      break;
    case kDispIdSpeakerVolume:
      VariantFromInt(result, engine != nullptr ? VolumePercent(engine->GetSpeakerVolume()) : -1);
      break;
    default:
      VariantFromBool(result, ReadAgc(engine));
      break;
  }
  return S_OK;
}

// The engine's own results are not passed on: script gets S_OK whether or not the engine took the
// value.
HRESULT Put(const ZELContainerPtr& container, DISPID id, const VARIANT& value) {
  VOICEENGINE* engine = EngineOf(container);
  switch (id) {
    case kDispIdMuteMicrophone:
      container->micEnabled.store(VariantToBool(value) ? 0 : 1);
      break;
    case kDispIdMuteSpeaker:
      container->speakerEnabled.store(VariantToBool(value) ? 0 : 1);
      break;
    case kDispIdMicrophoneVolume:
      if (engine != nullptr) engine->SetMicrophoneVolume(VolumeFromPercent(VariantToInt(value)));
      break;
    case kDispIdSpeakerVolume:
      if (engine != nullptr) engine->SetSpeakerVolume(VolumeFromPercent(VariantToInt(value)));
      break;
    default:
      WriteAgc(engine, VariantToBool(value));
      break;
  }
  return S_OK;
}

}  // namespace

HRESULT ZELIBCInvokeAudio(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, IServiceProvider*) {
  // The create and destroy passes concern the object as a whole, so they are answered before the
  // id is looked at.
  if (object->callState & ZELCALL_CREATE) {
    for (const AudioMember& m : kAudioMembers) {
      ZELDispatchAddMember(m.name, object, m.id,
                           m.access == Access::kMethod ? ZELMEMBER_METHOD : ZELMEMBER_PROPERTY);
    }
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  const AudioMember* member = MemberOf(id);
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  // Cleared ahead of the remaining checks, so a call refused further down leaves an empty result.
  if (result) VariantClear(result);
  const ZELContainerPtr container = ZELIBCObjectContainer(object);
  if (!container.IsSet()) return DISP_E_EXCEPTION;
  const UINT count = ZELArgumentCount(params);
  VARIANT ignored;
  VariantInit(&ignored);
  // Stands in when the caller wants no result, so the code below can write its answer without
  // testing for null.
  VARIANT* out = result != nullptr ? result : &ignored;

  if (member->access == Access::kMethod) {
    // Flags are tested as bits: a call marked both as method and property read passes here for a
    // method and counts as a read for a property.
    if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
    // IsMicrophoneAccessGranted takes one number that changes nothing; it may be left out.
    if (count > (id == kDispIdIsMicrophoneAccessGranted ? 1u : 0u)) return DISP_E_BADPARAMCOUNT;
    switch (id) {
      case kDispIdOpenAudioDevice:
        VariantFromBool(out, OpenAudioDevice(container.get()) ? 1 : 0);
        break;
      case kDispIdCloseAudioDevice:
        CloseOwnEngine(container.get());
        VariantFromBool(out, 1);
        break;
      default:
        VariantFromInt(out, MicrophoneAccess(EngineOf(container)));
        break;
    }
  } else if (flags & DISPATCH_PROPERTYGET) {
    if (count != 0) return DISP_E_BADPARAMCOUNT;
    Get(container, id, out);
  } else if (flags & DISPATCH_PROPERTYPUT) {
    // The value comes as the one argument, named DISPID_PROPERTYPUT or not.
    if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
    Put(container, id, params->rgvarg[0]);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  VariantClear(&ignored);
  return S_OK;
}

void ZELCallRegisterScriptFunctions() {
  ZELAddIBCInvokeTable(ZELIBCInvokeAudio);
  ZELRecordingRegisterScriptFunctions();
}
