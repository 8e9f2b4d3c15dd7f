/*
 * Creates, counts and deletes engine objects and sets the trace options shared by the whole
 * process. Create hands out one reference, and Release ends in the same counter whichever
 * sub-interface it is called through. Delete gives back only Create's reference, so an engine may
 * outlive it. The static operations have no engine at hand and trace under an id built from the
 * number of engines made so far.
 */
#include "media/voice/voice_engine_impl.h"

#include <atomic>

#include "media/system/trace.h"
#include "media/voice/utility.h"

namespace dederi {
namespace {

// Engines made so far in this process: the instance part of the static operations' trace ids.
std::atomic<int32_t> g_engines_created{0};

int32_t StaticTraceId() {
  return VoEId(g_engines_created.load(), -1);
}

}  // namespace

// SharedData is the first base class, so it is built before the sub-interfaces that are handed
// `this`.
VoiceEngineImpl::VoiceEngineImpl()
    : VoEAudioProcessingImpl(this),
      VoECallReportImpl(this),
      VoECodecImpl(this),
      VoEDtmfImpl(this),
      VoEEncryptionImpl(this),
      VoEExternalMediaImpl(this),
      VoEFileImpl(this),
      VoEHardwareImpl(this),
      VoENetEqStatsImpl(this),
      VoENetworkImpl(this),
      VoERTP_RTCPImpl(this),
      VoEVideoSyncImpl(this),
      VoEVolumeControlImpl(this),
      VoEBaseImpl(this) {}

VoiceEngineImpl::~VoiceEngineImpl() = default;

int VoiceEngineImpl::Release() {
  // The result of the atomic decrement decides, so when two threads release at once only one sees
  // zero and deletes. No member may be used after that.
  const int remaining = --ref_count_;
  if (remaining != 0) return remaining;
  Trace::Add(kTraceApiCall, kTraceVoice, -1, "VoiceEngineImpl self deleting (voiceEngine=0x%p)",
             static_cast<void*>(this));
  delete this;
  return 0;
}

VoiceEngine* VoiceEngine::Create() {
  // No testing library is looked for on the search path: a planted one would replace the engine.
  VoiceEngineImpl* engine = new VoiceEngineImpl();
  // The count starts at 0; this is the reference that Delete drops.
  engine->AddRef();
  ++g_engines_created;
  return engine;
}

bool VoiceEngine::Delete(VoiceEngine*& voiceEngine) {
  if (voiceEngine == nullptr) return false;
  VoiceEngineImpl* engine = static_cast<VoiceEngineImpl*>(voiceEngine);
  VoEBase* base = engine;
  const int remaining = base->Release();
  voiceEngine = nullptr;
  if (remaining != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, StaticTraceId(),
               "VoiceEngine::Delete did not release the very last reference.  %d references remain.", remaining);
  }
  return true;
}

int VoiceEngine::SetTraceFilter(unsigned int filter) {
  Trace::Add(kTraceApiCall, kTraceVoice, StaticTraceId(), "SetTraceFilter(filter=0x%x)", filter);
  uint32_t previous = 0;
  Trace::LevelFilter(previous);
  const int result = Trace::SetLevelFilter(filter);
  // With tracing off before, the change itself would not show.
  if (previous == kTraceNone) Trace::Add(kTraceApiCall, kTraceVoice, -1, "SetTraceFilter(filter=0x%x)", filter);
  return result;
}

int VoiceEngine::SetTraceCallback(TraceCallback* callback) {
  Trace::Add(kTraceApiCall, kTraceVoice, StaticTraceId(), "SetTraceCallback(callback=0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)));
  return Trace::SetTraceCallback(callback);
}

}  // namespace dederi
