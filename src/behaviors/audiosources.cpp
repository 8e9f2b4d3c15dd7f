// The sound sources of the audio kinds (see audiosources.h).
#include "behaviors/audiosources.h"

#include <mutex>

#include "base/lockedptr.h"
#include "base/ringbuffer.h"
#include "behaviors/audiometer.h"
#include "behaviors/audioscope.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/timers.h"
#include "browser/dispatchex.h"
#include "browser/handles.h"
#include "call/media/callmedia.h"
#include "call/sound/audio.h"
#include "call/sound/player.h"
#include "call/sound/radio.h"
#include "call/sound/recorder.h"
#include "call/zelsip/zelsip.h"

namespace {

std::mutex g_callLock;
ZELBehaviorCallAudio g_call{};

// The object behind a handle of the kind, or empty.
template <class T>
LockedPtr<T> HandleObject(const VARIANT* value, DWORD kind) {
  LockedPtr<T> object;
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(value);
  if (ZELHandleCheckType(record, kind) && record->envelope) object.Unmarshal(record->envelope);
  return object;
}

// The audio object of a player or recorder handle, or empty.
LockedPtr<ZELAUDIO> HandleAudio(const VARIANT* source) {
  if (!source || source->vt != VT_DISPATCH) return LockedPtr<ZELAUDIO>();
  if (LockedPtr<SoundPlayer> player = HandleObject<SoundPlayer>(source, ZELHANDLE_SOUNDPLAYER); player.IsSet())
    return player->audio;
  if (LockedPtr<WaveRecorder> recorder = HandleObject<WaveRecorder>(source, ZELHANDLE_WAVERECORDER); recorder.IsSet())
    return recorder->audio;
  return LockedPtr<ZELAUDIO>();
}

// ---- The program's calls ----

// The tap of the audio the call sends (input) or receives (output); the call's media record, and
// with it the taps, is made when missing, so that a scope started before the media keeps its size.
ZELCBUFFER* CallTap(const SIPTransactionPtr& call, BOOL output) {
  CallMedia* media = SIPCallMediaOf(call);
  if (!media) return nullptr;
  return output ? media->receivedTap : media->sentTap;
}

LONG CallLevel(const VARIANT* value, BOOL output) {
  SIPTransactionPtr call = ZELSIPTransactionFromVariant(value);
  if (!call.IsSet()) return -1;
  const ZELContainerPtr container = SIPCallContainer(call);
  return output ? SIPVoiceEngineGetSpeechOutputLevel(&call->Media.VoiceEngine, container)
                : SIPVoiceEngineGetSpeechInputLevel(&call->Media.VoiceEngine, container);
}

// A tap or ring is made to hold the widest scope reading it: a narrower scope leaves it as it is.
void GrowRing(ZELCBUFFER* ring, DWORD bytes) {
  LockRecord(&ring->lock);
  const bool small = ring->capacity < bytes;
  UnlockRecord(&ring->lock);
  if (small) ZELCBufferReset(ring, bytes);
}

void CallSizeBuffer(const VARIANT* value, BOOL output, DWORD bytes) {
  SIPTransactionPtr call = ZELSIPTransactionFromVariant(value);
  if (ZELCBUFFER* tap = CallTap(call, output)) GrowRing(tap, bytes);
}

// Each scope reads the newest audio of the tap for itself: two scopes on one direction of a call
// show the same sound instead of taking turns at it.
BOOL CallRead(const VARIANT* value, BOOL output, void* destination, DWORD bytes) {
  SIPTransactionPtr call = ZELSIPTransactionFromVariant(value);
  ZELCBUFFER* tap = CallTap(call, output);
  return tap && RingBufferPeekNewest(tap, destination, bytes);
}

// ---- The hooks of the kinds' timers ----

LONG MeterLevelHook(ZELBehavior* behavior) {
  ZELAudioMeterRecord* meter = behavior ? behavior->records.audioMeter : nullptr;
  if (!meter) return -1;
  Com<IHTMLElement> element;
  if (behavior->elementSite) behavior->elementSite->GetElement(element.Out());
  // Until the first paint has read the attributes, the source is read here.
  if (behavior->refreshPending) ReadAudioMeterSource(meter, element.get());
  return AudioMeterGetLevel(meter);
}

BOOL ScopeAttributesHook(ZELBehavior* behavior, IHTMLElement* element, const RECT* rect) {
  ZELAudioScopeRecord* scope = behavior ? behavior->records.audioScope : nullptr;
  if (!scope || !scope->scope.IsSet()) return FALSE;
  // The attributes are read again for a start (or a change), whatever the paints did before.
  behavior->refreshPending = 1;
  if (!ReadAudioScopeAttributes(scope, element, rect)) return FALSE;
  // Without a source there is nothing to follow: the scope does not start.
  const VARIANT* source = &scope->scope->source;
  return ZELAudioSourceIsCall(source) || HandleAudio(source).IsSet() || ZELIsObjectOfClass(source, u"ZELRadio");
}

}  // namespace

void ZELSetBehaviorCallAudio(const ZELBehaviorCallAudio* table) {
  std::lock_guard<std::mutex> guard(g_callLock);
  g_call = table ? *table : ZELBehaviorCallAudio{};
}

ZELBehaviorCallAudio ZELGetBehaviorCallAudio() {
  std::lock_guard<std::mutex> guard(g_callLock);
  return g_call;
}

BOOL ZELAudioSourceIsCall(const VARIANT* source) {
  return source && ZELIsObjectOfClass(source, u"ZELSIP");
}

LONG ZELAudioSourceHandleLevel(const VARIANT* source) {
  LockedPtr<ZELAUDIO> audio = HandleAudio(source);
  ZELAUDIO* a = audio.get();
  if (!a || !a->meter) return -1;
  AutoCriticalSection held(ZELAudioSection(a));
  // The meter keeps the last block's level once the sound stops or pauses: a source that neither
  // plays nor records is silent.
  if (!a->isPlaying && !a->isCapturing) return 0;
  return static_cast<LONG>(a->meter->level);
}

BOOL ZELAudioSourceSizeHandleBuffer(const VARIANT* source, DWORD bytes) {
  LockedPtr<ZELAUDIO> audio = HandleAudio(source);
  ZELAUDIO* a = audio.get();
  if (!a || !a->scopeRing) return FALSE;
  GrowRing(a->scopeRing, bytes);
  return TRUE;
}

BOOL ZELAudioSourceReadHandle(const VARIANT* source, void* destination, DWORD bytes) {
  if (source && ZELIsObjectOfClass(source, u"ZELRadio")) {
    WAVEFORMATEX format{};
    return RadioScopeRead(ZELVariantToDispatchEx(source), destination, bytes, &format);
  }
  LockedPtr<ZELAUDIO> audio = HandleAudio(source);
  ZELAUDIO* a = audio.get();
  if (!a || !a->scopeRing) return FALSE;
  {
    // A sound that stopped or paused shows no sound, not its last block.
    AutoCriticalSection held(ZELAudioSection(a));
    if (!a->isPlaying && !a->isCapturing) return FALSE;
  }
  return RingBufferPeekNewest(a->scopeRing, destination, bytes);
}

void ZELBehaviorAudioInstall() {
  const ZELBehaviorCallAudio call{CallLevel, CallSizeBuffer, CallRead};
  ZELSetBehaviorCallAudio(&call);
  const ZELBehaviorAudioHooks hooks{MeterLevelHook, ScopeAttributesHook, AudioScopeFetchSamples};
  ZELSetBehaviorAudioHooks(&hooks);
}
