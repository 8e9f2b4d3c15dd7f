/*
 * Registers audio hooks and lets the application stand in for the audio device. A hook goes to a
 * channel, the output mixer or the transmit mixer, depending on its type. For external audio the
 * matching status must be switched on first; then inserted capture runs through the transmit mixer
 * block by block, and playout is mixed and copied out on request. The two directions share
 * playout_delay_ms_: the playout call stores the delay, and the recording call adds it to its own
 * when external playout is on.
 */
#include "media/voice/voe_external_media_impl.h"

#include <algorithm>

#include "media/audio_device/audio_device.h"
#include "media/coding/audio_frame.h"
#include "media/system/trace.h"
#include "media/voice/output_mixer.h"
#include "media/voice/transmit_mixer.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::EngineInitialized;
using voe::OutputMixer;
using voe::TransmitMixer;
using voe::VoiceChannel;
using voe::WithVoiceChannel;

namespace {

// 44,100 Hz is taken besides the 44,000 Hz of older callers: it is what 44.1 kHz devices deliver.
bool ExternalRate(int rate) {
  // Each accepted rate divides evenly by 100, so 10 ms is a whole number of samples: 441 at 44100
  // and 440 at 44000.
  return rate == 16000 || rate == 32000 || rate == 44000 || rate == 44100 || rate == 48000;
}

}  // namespace

VoEExternalMedia* VoEExternalMedia::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  // The extra reference is the one the caller gives back with Release.
  s->AddRef();
  return s;
}

VoEExternalMediaImpl::VoEExternalMediaImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEExternalMediaImpl() - ctor");
}

// shared_ is read for the trace, so the shared data has to be alive until this has run.
VoEExternalMediaImpl::~VoEExternalMediaImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~VoEExternalMediaImpl() - dtor");
}

int32_t VoEExternalMediaImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// The channel id counts for the two per-channel types alone; for the mixer types it is traced and
// otherwise ignored.
int VoEExternalMediaImpl::RegisterExternalMediaProcessing(int channel, ProcessingTypes type,
                                                          VoEMediaProcess& processObject) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "RegisterExternalMediaProcessing(channel=%d, type=%d, processObject=0x%x)", channel,
             static_cast<int>(type), static_cast<unsigned>(reinterpret_cast<uintptr_t>(&processObject)));
  if (!EngineInitialized(shared_)) return -1;
  switch (type) {
    case kPlaybackPerChannel:
    case kRecordingPerChannel:
      return WithVoiceChannel(shared_, channel, "RegisterExternalMediaProcessing() failed to locate channel",
                              [&](VoiceChannel& c) { return c.RegisterExternalMediaProcessing(type, processObject); });
    case kPlaybackAllChannelsMixed:
      return shared_->output_mixer()->RegisterExternalMediaProcessing(processObject);
    case kRecordingAllChannelsMixed:
    case kRecordingPreprocessing:
      // The transmit mixer is given the type too, because two types lead to it and it has to tell
      // them apart. The output mixer serves one type and needs no such argument.
      return shared_->transmit_mixer()->RegisterExternalMediaProcessing(&processObject, type);
  }
  // Reached for a value that matches none of the enumerators above, such as an integer cast to the
  // type. With no default label, a compiler can warn when a new enumerator is left out.
  return -1;
}

int VoEExternalMediaImpl::DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterExternalMediaProcessing(channel=%d)", channel);
  if (!EngineInitialized(shared_)) return -1;
  switch (type) {
    case kPlaybackPerChannel:
    case kRecordingPerChannel:
      // A null text is passed for a channel that is not found, where registration passes a
      // message.
      return WithVoiceChannel(shared_, channel, nullptr,
                              [&](VoiceChannel& c) { return c.DeRegisterExternalMediaProcessing(type); });
    case kPlaybackAllChannelsMixed:
      return shared_->output_mixer()->DeRegisterExternalMediaProcessing();
    case kRecordingAllChannelsMixed:
    case kRecordingPreprocessing:
      return shared_->transmit_mixer()->DeRegisterExternalMediaProcessing(type);
  }
  return -1;
}

int VoEExternalMediaImpl::SetExternalRecordingStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetExternalRecordingStatus(enable=%d)", enable);
  AudioDeviceModule* adm = shared_->audio_device();
  // A null device counts as not recording, so the mode can be chosen before there is a device.
  if (adm != nullptr && adm->Recording()) {
    shared_->SetLastError(kVeAlreadySending, kTraceError, "SetExternalRecordingStatus() cannot set state while sending");
    return -1;
  }
  // Read by ExternalRecordingInsertData, and by VoEFileImpl::StartRecordingMicrophone, which then
  // leaves the device alone.
  shared_->set_ext_recording(enable);
  return 0;
}

int VoEExternalMediaImpl::SetExternalPlayoutStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetExternalPlayoutStatus(enable=%d)", enable);
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm != nullptr && adm->Playing()) {
    shared_->SetLastError(kVeAlreadySending, kTraceError, "SetExternalPlayoutStatus() cannot set state while playing");
    return -1;
  }
  // This flag does more than admit ExternalPlayoutGetData calls: it also selects where
  // ExternalRecordingInsertData takes the playout delay from.
  shared_->set_ext_playout(enable);
  return 0;
}

// Checks everything before touching the mixer, so a refused call sends nothing. The accepted
// buffer is then cut into 10 ms blocks, each taken through the transmit mixer as if it had just
// been captured.
int VoEExternalMediaImpl::ExternalRecordingInsertData(const int16_t speechData10ms[], int lengthSamples,
                                                      int samplingFreqHz, int current_delay_ms) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "ExternalRecordingInsertData(speechData10ms=0x%x, lengthSamples=%u, samplingFreqHz=%d, "
             "current_delay_ms=%d)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(speechData10ms)), static_cast<unsigned>(lengthSamples),
             samplingFreqHz, current_delay_ms);
  if (!EngineInitialized(shared_)) return -1;
  if (!shared_->ext_recording()) {
    shared_->SetLastError(kVeInvalidOperation, kTraceError,
                          "ExternalRecordingInsertData() external recording is not enabled");
    return -1;
  }
  if (shared_->NumOfSendingChannels() == 0) {
    shared_->SetLastError(kVeAlreadySending, kTraceError, "SetExternalRecordingStatus() no channel is sending");
    return -1;
  }
  if (!ExternalRate(samplingFreqHz)) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetExternalRecordingStatus() invalid sample rate");
    return -1;
  }
  // At 48000 Hz a block is 480 samples: a length of 960 gives two rounds of the loop below, while
  // 500 leaves a remainder of 20 and is refused.
  const int block = samplingFreqHz / 100;
  if (speechData10ms == nullptr || lengthSamples <= 0 || lengthSamples % block != 0) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetExternalRecordingStatus() invalid buffer size");
    return -1;
  }
  if (current_delay_ms < 0) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetExternalRecordingStatus() invalid delay)");
    return -1;
  }
  TransmitMixer* mixer = shared_->transmit_mixer();
  for (int i = 0; i * block < lengthSamples; ++i) {
    uint16_t totalDelayMs = 0;
    if (shared_->ext_playout()) {
      // Each later block has 10 ms less delay, as it lies further on in the buffer. With a stored
      // playout delay of 40 and a current delay of 25, three blocks get 65, 55 and 45.
      const int16_t total = static_cast<int16_t>(playout_delay_ms_ + current_delay_ms - 10 * i);
      // The mixer takes an unsigned delay, so a negative sum is held at 0: 5 + 0 - 10 for the
      // second block would otherwise wrap to a huge value.
      totalDelayMs = static_cast<uint16_t>(total < 0 ? 0 : total);
    } else {
      uint16_t playoutDelayMs = 0;
      AudioDeviceModule* adm = shared_->audio_device();
      if (adm == nullptr || adm->PlayoutDelay(&playoutDelayMs) != 0) {
        // A delay that cannot be read does not stop the block. The last error is set, yet the
        // method goes on and can still return 0.
        shared_->SetLastError(kVeAudioDeviceModuleError, kTraceWarning,
                              "PlayoutDelay() unable to get the playout delay");
      }
      totalDelayMs = static_cast<uint16_t>(playoutDelayMs + current_delay_ms);
    }
    mixer->PrepareDemux(speechData10ms + i * block, static_cast<uint32_t>(block), 1,
                        static_cast<uint32_t>(samplingFreqHz), totalDelayMs, 0, 0);
    // These steps work on the block that PrepareDemux has just stored, so all three must finish in
    // this order before the next block goes in.
    mixer->DemuxAndMix();
    mixer->EncodeAndSend();
  }
  return 0;
}

int VoEExternalMediaImpl::ExternalPlayoutGetData(int16_t speechData10ms[], int samplingFreqHz, int current_delay_ms,
                                                 int& lengthSamples) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "ExternalPlayoutGetData(speechData10ms=0x%x, samplingFreqHz=%d,  current_delay_ms=%d)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(speechData10ms)), samplingFreqHz, current_delay_ms);
  if (!EngineInitialized(shared_)) return -1;
  if (!shared_->ext_playout()) {
    shared_->SetLastError(kVeInvalidOperation, kTraceError, "ExternalPlayoutGetData() external playout is not enabled");
    return -1;
  }
  // A null buffer is reported with the same code and text as a bad rate.
  if (!ExternalRate(samplingFreqHz) || speechData10ms == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "ExternalPlayoutGetData() invalid sample rate");
    return -1;
  }
  if (current_delay_ms < 0) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "ExternalPlayoutGetData() invalid delay)");
    return -1;
  }
  OutputMixer* mixer = shared_->output_mixer();
  AudioFrame frame;
  // The order matters: the channels are mixed first, the combined signal is processed next, and
  // the result is then fetched as mono at the requested rate.
  mixer->MixActiveChannels();
  mixer->DoOperationsOnCombinedSignal();
  mixer->GetMixedAudio(samplingFreqHz, 1, frame);
  // The caller's buffer must have room for 10 ms at the requested rate, for example 480 samples at
  // 48000 Hz.
  std::copy_n(frame.data_, frame.samples_per_channel_, speechData10ms);
  lengthSamples = frame.samples_per_channel_;
  // Stored at the very end, so a refused call leaves the earlier delay in force for the recording
  // side.
  playout_delay_ms_ = current_delay_ms;
  return 0;
}

}  // namespace dederi
