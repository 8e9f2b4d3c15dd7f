/*
 * Runs the voice engine's life cycle and carries audio between the device and the mixers. Init
 * starts the process thread, installs the device module and the processing module and marks the
 * engine initialised last; TerminateInternal takes all this down, channels first. The device then
 * drives the audio through two callbacks: RecordedDataIsAvailable pushes captured samples into the
 * transmit mixer, and NeedMorePlayData pulls mixed samples from the output mixer. Channel calls go
 * through WithChannel, and the overloads without a channel argument start or stop the device for
 * all channels together. Control calls that change the engine hold the shared critical section,
 * while callback_lock_ guards the observer.
 */
#include "media/voice/voe_base_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/audio_device/audio_device_impl.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/process_thread.h"
#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/channel.h"
#include "media/voice/output_mixer.h"
#include "media/voice/shared_data.h"
#include "media/voice/transmit_mixer.h"
#include "media/voice/utility.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::Channel;
using voe::ChannelScope;

// The cast is unchecked, so the pointer must really be a VoiceEngineImpl. The reference is added
// before the pointer is handed out, and the caller balances it with one Release.
VoEBase* VoEBase::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// Nothing is started here; that waits for Init. The trace already reads the instance id through
// `shared`, so the pointer must be valid from the start.
VoEBaseImpl::VoEBaseImpl(voe::SharedData* shared)
    : callback_lock_(CriticalSectionWrapper::CreateCriticalSection()), shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEBaseImpl() - ctor");
}

// Terminates the engine for a caller who dropped the last reference without calling Terminate.
// After an earlier Terminate, the pass finds no channels, device or processing module and has
// little left to do. The shared data must outlive this body, since the lock is released at its
// end.
VoEBaseImpl::~VoEBaseImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~VoEBaseImpl() - dtor");
  CriticalSectionScoped lock(shared_->crit_sec());
  TerminateInternal();
}

// The -1 stands in the channel's place: these traces belong to the engine as a whole. Traces about
// one channel build their id with the channel number instead.
int32_t VoEBaseImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// The observer is called with callback_lock_ held, so another thread can't finish removing it in
// the middle of a call. A slow observer therefore delays registration and removal, and every other
// user of that lock. Without an enabled observer the event is dropped, with no trace and no last
// error.
void VoEBaseImpl::OnErrorIsReported(ErrorCode error) {
  CriticalSectionScoped lock(*callback_lock_);
  if (!voice_engine_observer_enabled_ || voice_engine_observer_ == nullptr) return;
  int errCode = 0;
  if (error == AudioDeviceObserver::kRecordingError) {
    errCode = kVeRuntimeRecError;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_REC_ERROR");
  } else if (error == AudioDeviceObserver::kPlayoutError) {
    errCode = kVeRuntimePlayError;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_PLAY_ERROR");
  }
  voice_engine_observer_->CallbackOnError(-1, errCode);
}

// The warning counterpart of OnErrorIsReported, under the same lock. Both arrive at the same
// CallbackOnError with channel -1, so the observer tells a warning from an error by the code
// alone.
void VoEBaseImpl::OnWarningIsReported(WarningCode warning) {
  CriticalSectionScoped lock(*callback_lock_);
  if (!voice_engine_observer_enabled_ || voice_engine_observer_ == nullptr) return;
  int warningCode = 0;
  if (warning == AudioDeviceObserver::kRecordingWarning) {
    warningCode = kVeRuntimeRecWarning;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_REC_WARNING");
  } else if (warning == AudioDeviceObserver::kPlayoutWarning) {
    warningCode = kVeRuntimePlayWarning;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_PLAY_WARNING");
  }
  voice_engine_observer_->CallbackOnError(-1, warningCode);
}

// Handles one block of captured audio on the device's calling thread, without taking the shared
// critical section. The microphone level is scaled to the engine's range, the block goes through
// the transmit mixer, and the level the mixer ends with is scaled back for the device. Only
// adaptive analog gain control uses the level; in other modes the mixer gets 0 and newMicLevel is
// left as the caller set it.
int32_t VoEBaseImpl::RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples, uint8_t nBytesPerSample,
                                             uint8_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                             int32_t clockDrift, uint32_t currentMicLevel, uint32_t& newMicLevel) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "VoEBaseImpl::RecordedDataIsAvailable(nSamples=%u, nBytesPerSample=%u, nChannels=%u, samplesPerSec=%u, "
             "totalDelayMS=%u, clockDrift=%d, currentMicLevel=%u)",
             nSamples, nBytesPerSample, nChannels, samplesPerSec, totalDelayMS, clockDrift, currentMicLevel);
  // Read once for the whole block. It can be null, and then the block still goes through the
  // mixer, but without any microphone level handling.
  AudioProcessing* apm = shared_->audio_processing();
  AudioDeviceModule* adm = shared_->audio_device();
  const bool analogAgc =
      apm != nullptr && apm->gain_control()->mode() == AudioProcessing::GainControl::kAdaptiveAnalog;

  // The device's microphone level on the engine's 0..255 scale.
  uint16_t voeMicLevel = 0;
  // Stays 0 when the maximum can't be used, which also settles the way back: the scaling below
  // then gives (level * 0 + 127) / 255 = 0, the value that also stands for an unchanged level.
  uint32_t maxVolume = 0;
  if (analogAgc && adm != nullptr && adm->MaxMicrophoneVolume(&maxVolume) == 0 && maxVolume != 0) {
    // Adding half the divisor rounds to the nearest step: level 50 of 100 gives (50 * 255 + 50) /
    // 100 = 128. The 64-bit product can't overflow for a 32-bit level.
    const uint64_t level = (static_cast<uint64_t>(currentMicLevel) * 255 + maxVolume / 2) / maxVolume;
    voeMicLevel = static_cast<uint16_t>(std::min<uint64_t>(level, 0xFFFF));
    // A device may report a level above its own maximum. With 120 of 100 the scaled level is 306,
    // which is cut to 255, and 120 becomes the maximum for this block. Scaling back then turns 255
    // into 120 again, so the device isn't pulled down to 100 just because of the cut.
    if (level > 255) {
      voeMicLevel = 255;
      maxVolume = currentMicLevel;
    }
  }
  // An unchanged device level keeps the engine level, so that rounding does not creep.
  if (currentMicLevel == old_mic_level_) voeMicLevel = old_voe_mic_level_;

  // The three steps depend on their order: the block is handed over first, then processed and
  // spread to the channels, then encoded and sent. The capture level is read only after them, so
  // that it reflects this block.
  voe::TransmitMixer* mixer = shared_->transmit_mixer();
  mixer->PrepareDemux(audioSamples, nSamples, nChannels, samplesPerSec, static_cast<uint16_t>(totalDelayMS),
                      clockDrift, voeMicLevel);
  mixer->DemuxAndMix();
  mixer->EncodeAndSend();

  if (analogAgc) {
    const uint32_t newVoeMicLevel = mixer->CaptureLevel();
    // The level is compared on the engine's scale, before rounding can hide a change. An unchanged
    // level yields 0, so 0 must not be read as a request to mute. Otherwise 128 with a maximum of
    // 100 gives (12800 + 127) / 255 = 50, the inverse of the scaling above.
    newMicLevel = newVoeMicLevel != voeMicLevel
                      ? static_cast<uint32_t>((static_cast<uint64_t>(newVoeMicLevel) * maxVolume + 127) / 255)
                      : 0;
    // The pair links the level the device reported with the level the mixer asked for, not the one
    // it was given. The check against old_mic_level_ in the next block relies on exactly this
    // pairing.
    old_mic_level_ = currentMicLevel;
    old_voe_mic_level_ = static_cast<uint16_t>(newVoeMicLevel);
  }
  return 0;
}

// Fills one playout buffer on the device's calling thread. The channels are mixed first, the
// combined signal is then worked on, and only the finished mix is fetched in the device's rate and
// channel count. nBytesPerSample is only traced; the copy counts in 16-bit samples.
int32_t VoEBaseImpl::NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                      uint32_t samplesPerSec, void* audioSamples, uint32_t& nSamplesOut) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "VoEBaseImpl::NeedMorePlayData(nSamples=%u, nBytesPerSample=%d, nChannels=%d, samplesPerSec=%u)",
             nSamples, nBytesPerSample, nChannels, samplesPerSec);
  voe::OutputMixer* mixer = shared_->output_mixer();
  mixer->MixActiveChannels();
  mixer->DoOperationsOnCombinedSignal();
  mixer->GetMixedAudio(static_cast<int>(samplesPerSec), nChannels, audio_frame_);
  // Never more than the device asked for: a frame that could not be converted may be longer.
  const size_t wanted = static_cast<size_t>(nSamples) * nChannels;
  // Both sizes count samples over all channels, so 480 stereo samples are 960 values or 1920
  // bytes. When the frame is shorter than the request, the rest of the device's buffer isn't
  // written, and the smaller nSamplesOut tells the device so. nSamplesOut itself counts samples
  // per channel.
  const size_t have = static_cast<size_t>(audio_frame_.samples_per_channel_) * audio_frame_.num_channels_;
  std::memcpy(audioSamples, audio_frame_.data_, std::min(wanted, have) * sizeof(int16_t));
  nSamplesOut = std::min<uint32_t>(nSamples, static_cast<uint32_t>(audio_frame_.samples_per_channel_));
  return 0;
}

// Gives the observer to every present channel and to the transmit mixer, all under callback_lock_.
// Channels made later receive it from CreateChannel, which passes voice_engine_observer_ on. No
// initialised engine is needed, so an observer can be in place before Init and hear about device
// trouble during it.
int VoEBaseImpl::RegisterVoiceEngineObserver(VoiceEngineObserver& observer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterVoiceEngineObserver(observer=0x%d)",
             static_cast<int>(reinterpret_cast<uintptr_t>(&observer)));
  CriticalSectionScoped lock(*callback_lock_);
  if (voice_engine_observer_ != nullptr) {
    shared_->SetLastError(kVeInvalidOperation, kTraceError, "RegisterVoiceEngineObserver() observer already enabled");
    return -1;
  }
  {
    // The inner block ends the walk over the channels before the mixer is called, so no channel is
    // held longer than needed.
    ChannelScope scope(shared_->channel_manager());
    int it = 0;
    for (Channel* channel = scope.GetFirstChannel(it); channel != nullptr; channel = scope.GetNextChannel(it)) {
      channel->RegisterVoiceEngineObserver(observer);
    }
  }
  shared_->transmit_mixer()->RegisterVoiceEngineObserver(observer);
  voice_engine_observer_ = &observer;
  voice_engine_observer_enabled_ = true;
  return 0;
}

// Once this has returned on another thread, neither device callback is still inside the observer,
// because they call it under the same lock. The channels and the mixer are told as well, since
// they hold their own registration.
int VoEBaseImpl::DeRegisterVoiceEngineObserver() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterVoiceEngineObserver()");
  CriticalSectionScoped lock(*callback_lock_);
  if (voice_engine_observer_ == nullptr) {
    shared_->SetLastError(kVeInvalidOperation, kTraceError, "DeRegisterVoiceEngineObserver() observer already disabled");
    return 0;
  }
  // Both fields are cleared, as the device callbacks test the flag and the pointer. A cleared
  // pointer is also what lets the next RegisterVoiceEngineObserver succeed.
  voice_engine_observer_enabled_ = false;
  voice_engine_observer_ = nullptr;
  {
    ChannelScope scope(shared_->channel_manager());
    int it = 0;
    for (Channel* channel = scope.GetFirstChannel(it); channel != nullptr; channel = scope.GetNextChannel(it)) {
      channel->DeRegisterVoiceEngineObserver();
    }
  }
  shared_->transmit_mixer()->DeRegisterVoiceEngineObserver();
  return 0;
}

// Builds the engine in a fixed order under the shared critical section: thread, device module,
// device settings, processing module, initialised mark. Some failures end the call through
// UndoInit, while others are only recorded. LastError can therefore be non-zero after an Init that
// returned 0, for instance on a machine without a microphone.
int VoEBaseImpl::Init(AudioDeviceModule* external_adm) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "Init(external_adm=0x%p)", static_cast<void*>(external_adm));
  CriticalSectionScoped lock(shared_->crit_sec());
  // libspeexdsp needs no process-wide initialisation.
  if (shared_->statistics().Initialized()) return 0;

  // No UndoInit here: the thread comes first, so there is nothing else to take back when it fails.
  if (shared_->process_thread()->Start() != 0) {
    shared_->SetLastError(kVeProcessThreadError, kTraceError, "Init() failed to start module process thread");
    return -1;
  }

  if (external_adm != nullptr) {
    shared_->set_audio_device(external_adm);
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "An external ADM implementation will be used in VoiceEngine");
  } else {
    AudioDeviceModule* adm = AudioDeviceModuleImpl::Create(TraceId(), shared_->audio_device_layer());
    if (adm == nullptr) {
      shared_->SetLastError(kVeModuleCreationFailed, kTraceCritical, "Init() failed to create the ADM");
      UndoInit();
      return -1;
    }
    shared_->set_audio_device(adm);
  }
  AudioDeviceModule* adm = shared_->audio_device();

  // The steps that follow rely on UndoInit removing this module again, which is why the device is
  // already stored in the shared data at this point.
  if (shared_->process_thread()->AddModule(adm) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "Init() failed to register the ADM");
    UndoInit();
    return -1;
  }
  // The two callbacks are registered before the device is initialised, so an event raised during
  // adm->Init can already be delivered. A failed registration is noted as a warning and doesn't
  // stop Init.
  if (adm->RegisterEventObserver(this) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceWarning,
                          "Init() failed to register event observer for the ADM");
  }
  if (adm->RegisterAudioCallback(this) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceWarning,
                          "Init() failed to register audio callback for the ADM");
  }
  if (adm->Init() != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "Init() failed to initialize the ADM");
    UndoInit();
    return -1;
  }

  // From here to the microphone, failures are recorded at info level only. A machine with no
  // speaker or no microphone can thus still bring up the engine, and trouble surfaces when playout
  // or recording is started.
  if (adm->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceInfo, "Init() failed to set the default output device");
  }
  bool available = false;
  if (adm->SpeakerIsAvailable(&available) != 0) {
    shared_->SetLastError(kVeSpeakerError, kTraceInfo,
                          "Init() failed to check speaker availability, trying to initialize speaker anyway");
  } else if (!available) {
    shared_->SetLastError(kVeSpeakerError, kTraceInfo,
                          "Init() speaker not available, trying to initialize speaker anyway");
  }
  // Tried even when the speaker was reported as missing or couldn't be queried: the availability
  // answer only decides what is recorded, not whether the step runs.
  if (adm->InitSpeaker() != 0) {
    shared_->SetLastError(kVeSpeakerError, kTraceInfo, "Init() failed to initialize the speaker");
  }
  if (adm->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice) != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceInfo, "Init() failed to set the default input device");
  }
  available = false;
  if (adm->MicrophoneIsAvailable(&available) != 0) {
    shared_->SetLastError(kVeMicrophoneError, kTraceInfo,
                          "Init() failed to check microphone availability, trying to initialize microphone anyway");
  } else if (!available) {
    shared_->SetLastError(kVeMicrophoneError, kTraceInfo,
                          "Init() microphone not available, trying to initialize microphone anyway");
  }
  if (adm->InitMicrophone() != 0) {
    shared_->SetLastError(kVeMicrophoneError, kTraceInfo, "Init() failed to initialize the microphone");
  }

  // Reset before each query, so that the answer for one device isn't carried over to the next and
  // a query that fails without writing a value selects mono.
  available = false;
  if (adm->StereoPlayoutIsAvailable(&available) != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning, "Init() failed to query stereo playout mode");
  }
  if (adm->SetStereoPlayout(available) != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning, "Init() failed to set mono/stereo playout mode");
  }
  available = false;
  // The result isn't looked at; whatever `available` holds afterwards, false unless the query
  // changed it, picks mono or stereo recording.
  adm->StereoRecordingIsAvailable(&available);
  if (adm->SetStereoRecording(available) != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning, "Init() failed to set mono/stereo recording mode");
  }

  // The defaults below are applied only to a module created here. Both mixers get the same object,
  // since the capture side and the far end have to meet in one module.
  if (shared_->audio_processing() == nullptr) {
    AudioProcessing* apm = AudioProcessing::Create(TraceId());
    if (apm == nullptr) {
      shared_->SetLastError(kVeModuleCreationFailed, kTraceCritical, "Init() failed to create the AP module");
      UndoInit();
      return -1;
    }
    shared_->set_audio_processing(apm);
    shared_->transmit_mixer()->SetAudioProcessingModule(apm);
    shared_->output_mixer()->SetAudioProcessingModule(apm);

    // Each failing setting is fatal.
    const auto fail = [&](int code, const char* text) {
      shared_->SetLastError(code, kTraceError, text);
      UndoInit();
      return -1;
    };
    AudioProcessing::GainControl* gc = apm->gain_control();
    AudioProcessing::EchoCancellation* ec = apm->echo_cancellation();
    AudioProcessing::NoiseSuppression* ns = apm->noise_suppression();
    if (ec->set_device_sample_rate_hz(48000) != 0) {
      return fail(kVeApmError, "Init() failed to set the device sample rate to 48K for AP  module");
    }
    // The starting format is 8 kHz with one channel in each direction. High-pass filtering and
    // gain control start switched on; echo cancellation, noise suppression and voice detection
    // start switched off.
    if (apm->set_sample_rate_hz(8000) != 0) return fail(kVeApmError, "Init() failed to set the sample rate to 8K for AP module");
    if (apm->set_num_channels(1, 1) != 0 || apm->set_num_reverse_channels(1) != 0) {
      return fail(kVeDeviceSettingFailed, "Init() failed to set channels for the primary audio stream");
    }
    if (apm->high_pass_filter()->Enable(true) != 0) {
      return fail(kVeApmError, "Init() failed to set the high-pass filter for AP module");
    }
    if (ec->enable_drift_compensation(false) != 0) {
      return fail(kVeApmError, "Init() failed to set drift compensation for AP module");
    }
    if (ec->Enable(false) != 0) return fail(kVeApmError, "Init() failed to set echo cancellation state for AP module");
    // The level is set although suppression is turned off just below, so that enabling it later
    // starts from moderate.
    if (ns->set_level(AudioProcessing::NoiseSuppression::kModerate) != 0) {
      return fail(kVeApmError, "Init() failed to set noise reduction level for AP module");
    }
    if (ns->Enable(false) != 0) return fail(kVeApmError, "Init() failed to set noise reduction state for AP module");
    // The same 0..255 range that RecordedDataIsAvailable scales device levels to. The two must
    // stay equal, or the levels passed in and read back would mean different things.
    if (gc->set_analog_level_limits(0, 255) != 0) {
      return fail(kVeApmError, "Init() failed to set AGC analog level for AP module");
    }
    // This mode is what RecordedDataIsAvailable tests for, so microphone level handling is active
    // by default.
    if (gc->set_mode(AudioProcessing::GainControl::kAdaptiveAnalog) != 0) {
      return fail(kVeApmError, "Init() failed to set AGC mode for AP module");
    }
    if (gc->Enable(true) != 0) return fail(kVeApmError, "Init() failed to set AGC state for AP module");
    if (apm->voice_detection()->Enable(false) != 0) {
      return fail(kVeApmError, "Init() failed to set VAD state for AP module");
    }
  }

  // Lies outside the creation block, so the device learns the gain control state from whichever
  // module is in place. With the defaults above it gets SetAGC(true). Fixed digital gain doesn't
  // steer the microphone, so the device setting is then left untouched.
  AudioProcessing::GainControl* gc = shared_->audio_processing()->gain_control();
  if (gc->mode() != AudioProcessing::GainControl::kFixedDigital && adm->SetAGC(gc->is_enabled()) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "Init() failed to set default AGC mode in ADM 0");
    UndoInit();
    return -1;
  }

  // Marked last, because several calls test the flag without holding the critical section; they
  // must not see a ready engine before the device and processing modules are installed.
  return shared_->statistics().SetInitialized();
}

// Takes back what a failed Init started, without touching the last error, so that Init can be
// called again.
void VoEBaseImpl::UndoInit() {
  // Null when creating the device module failed; then only the thread has to be stopped. Otherwise
  // the device is detached from the thread and from both callbacks before it is terminated, so it
  // has no way to call into a half-built engine.
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm != nullptr) {
    shared_->process_thread()->RemoveModule(adm);
    adm->RegisterEventObserver(nullptr);
    adm->RegisterAudioCallback(nullptr);
    adm->Terminate();
    shared_->set_audio_device(nullptr);
  }
  shared_->process_thread()->Stop();
  // The mixers let go of the module before the shared data does, so neither keeps a pointer that
  // the shared data has given up.
  if (shared_->audio_processing() != nullptr) {
    shared_->transmit_mixer()->SetAudioProcessingModule(nullptr);
    shared_->output_mixer()->SetAudioProcessingModule(nullptr);
    shared_->set_audio_processing(nullptr);
  }
}

int VoEBaseImpl::Terminate() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "Terminate()");
  CriticalSectionScoped lock(shared_->crit_sec());
  return TerminateInternal();
}

// Expects the shared critical section to be held; Terminate and the destructor both see to that.
// Every step is tried even if an earlier one failed: failures only set the last error, and the
// return value comes from SetUnInitialized alone.
int32_t VoEBaseImpl::TerminateInternal() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::TerminateInternal()");
  const int32_t numOfChannels = shared_->channel_manager().NumOfChannels();
  if (numOfChannels > 0) {
    // The ids are copied out first because deleting channels changes the set being walked. `count`
    // goes in as the array's capacity and afterwards bounds the loop.
    int32_t ids[voe::ChannelManager::kMaxChannels];
    int32_t count = voe::ChannelManager::kMaxChannels;
    shared_->channel_manager().GetChannelIds(ids, count);
    // Channels must go while the engine is still marked initialised and the device is still set:
    // DeleteChannel fails with 8026 otherwise, and it uses the device to stop recording and
    // playout. It also enters the critical section again on this thread, so that lock has to be
    // re-entrant.
    for (int32_t i = 0; i < count; ++i) DeleteChannel(ids[i]);
  }

  AudioDeviceModule* adm = shared_->audio_device();
  if (shared_->process_thread() != nullptr) {
    // Removed before the thread is stopped and long before the device is terminated, so the thread
    // doesn't go on running a module that has been shut down.
    if (adm != nullptr && shared_->process_thread()->RemoveModule(adm) != 0) {
      shared_->SetLastError(kVeProcessThreadError, kTraceError, "TerminateInternal() failed to deregister ADM");
    }
    if (shared_->process_thread()->Stop() != 0) {
      shared_->SetLastError(kVeProcessThreadError, kTraceError,
                            "TerminateInternal() failed to stop module process thread");
    }
  }
  if (adm != nullptr) {
    // Asked for regardless of the channels and of external playout or recording. The streams are
    // stopped before the callbacks are taken off, and both come before the device's own Terminate.
    if (adm->StopPlayout() != 0) {
      shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning, "TerminateInternal() failed to stop playout");
    }
    if (adm->StopRecording() != 0) {
      shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning, "TerminateInternal() failed to stop recording");
    }
    if (adm->RegisterEventObserver(nullptr) != 0) {
      shared_->SetLastError(kVeAudioDeviceModuleError, kTraceWarning,
                            "TerminateInternal() failed to de-register event observer for the ADM");
    }
    if (adm->RegisterAudioCallback(nullptr) != 0) {
      shared_->SetLastError(kVeAudioDeviceModuleError, kTraceWarning,
                            "TerminateInternal() failed to de-register audio callback for the ADM");
    }
    if (adm->Terminate() != 0) {
      shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "TerminateInternal() failed to terminate the ADM");
    }
    // Cleared once the device is shut down. Code that uses the device without a null test relies
    // on the initialised check, or on a channel that could only exist while the engine was up.
    shared_->set_audio_device(nullptr);
  }
  // Comes after the device has been told to stop, since the capture callback reads this module
  // without the critical section.
  if (shared_->audio_processing() != nullptr) {
    // Both mixers hold it: the output mixer feeds it the far end.
    shared_->transmit_mixer()->SetAudioProcessingModule(nullptr);
    shared_->output_mixer()->SetAudioProcessingModule(nullptr);
    shared_->set_audio_processing(nullptr);
  }
  return shared_->statistics().SetUnInitialized();
}

// Needs neither the critical section nor an initialised engine, so a caller can size its tables
// before Init.
int VoEBaseImpl::MaxNumOfChannels() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "MaxNumOfChannels()");
  const int32_t max = shared_->channel_manager().MaxNumOfChannels();
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "MaxNumOfChannels() => %d", max);
  return max;
}

// Works in steps: reserve an id, connect the new channel to the engine's parts, then initialise
// it. If connecting or initialising fails, the channel is destroyed again, so a caller never holds
// the id of a half-made one.
int VoEBaseImpl::CreateChannel() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "CreateChannel()");
  CriticalSectionScoped lock(shared_->crit_sec());
  if (!shared_->statistics().Initialized()) {
    shared_->SetLastError(kVeNotInitialized, kTraceError);
    return -1;
  }
  int32_t channelId = -1;
  if (!shared_->channel_manager().CreateChannel(channelId)) {
    shared_->SetLastError(kVeChannelNotCreated, kTraceError, "CreateChannel() failed to allocate memory for channel");
    return -1;
  }
  // Destruction waits for open lookups to end, so doing it inside the block below would wait for
  // this function's own lookup. The flag carries the decision past the end of the scope.
  bool destroy = false;
  {
    ChannelScope scope(shared_->channel_manager(), channelId);
    Channel* channel = scope.ChannelPtr();
    if (channel == nullptr) {
      shared_->SetLastError(kVeChannelNotCreated, kTraceError, "CreateChannel() failed to allocate memory for channel");
      return -1;
    }
    // Must precede channel->Init, which needs the parts passed here. The device is dereferenced
    // without a test, which the initialised check above allows. Passing the observer brings the
    // channel level with those present when it was registered, and callback_lock_ lets it use the
    // same lock as the engine.
    if (channel->SetEngineInformation(shared_->statistics(), *shared_->output_mixer(), *shared_->transmit_mixer(),
                                      *shared_->process_thread(), *shared_->audio_device(), voice_engine_observer_,
                                      callback_lock_.get()) != 0) {
      destroy = true;
      shared_->SetLastError(kVeChannelNotCreated, kTraceError,
                            "CreateChannel() failed to associate engine and channel. Destroying channel.");
    } else if (channel->Init() != 0) {
      destroy = true;
      shared_->SetLastError(kVeChannelNotCreated, kTraceError,
                            "CreateChannel() failed to initialize channel. Destroying channel.");
    }
  }
  if (destroy) {
    shared_->channel_manager().DestroyChannel(channelId);
    return -1;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "CreateChannel() => %d", channelId);
  return channelId;
}

namespace {

// The common frame of a channel operation: the initialised check (8026), then a scoped lookup of
// the channel (8002 with `lookupFailure`, or without a text when it is null), then `f` on it.
template <typename F>
int WithChannel(voe::SharedData* shared, int channel, const char* lookupFailure, F f) {
  // Checked before the lookup, so an engine that isn't initialised reports 8026 even for a channel
  // number that could never exist. No critical section is taken here; callers that start, stop or
  // change shared state take it themselves.
  if (!shared->statistics().Initialized()) {
    shared->SetLastError(kVeNotInitialized, kTraceError);
    return -1;
  }
  // The scope stays open until `f` has returned, which keeps the channel from being destroyed
  // under it. For the same reason `f` must not destroy the channel, as that would wait for this
  // very lookup.
  ChannelScope scope(shared->channel_manager(), channel);
  Channel* c = scope.ChannelPtr();
  if (c == nullptr) {
    if (lookupFailure != nullptr) {
      shared->SetLastError(kVeChannelNotFound, kTraceError, lookupFailure);
    } else {
      shared->SetLastError(kVeChannelNotFound, kTraceError);
    }
    return -1;
  }
  // Whatever `f` returns goes to the caller unchanged, so `f` has to set the last error itself
  // when it fails.
  return f(*c);
}

// The conversion folds both limits into one comparison: -1 becomes 4294967295 and fails, as does
// 65536. Port 0 passes.
bool ValidPort(int port) {
  return static_cast<unsigned>(port) <= 65535;
}

// Accepts -1 as the mark for a default; other negative values such as -2 still fail.
bool ValidOptionalPort(int port) {
  return port == -1 || ValidPort(port);
}

}  // namespace

// Destroys the channel first and only then looks at the device, so that the channel no longer
// counts among those that need it. A -1 can therefore also mean that the channel is gone but the
// device failed to stop.
int VoEBaseImpl::DeleteChannel(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeleteChannel(channel=%d)", channel);
  CriticalSectionScoped lock(shared_->crit_sec());
  // The lookup ends before the channel is destroyed (which waits for every lookup).
  if (WithChannel(shared_, channel, "DeleteChannel() failed to locate channel", [](Channel&) { return 0; }) != 0) {
    return -1;
  }
  if (shared_->channel_manager().DestroyChannel(channel) != 0) {
    shared_->SetLastError(kVeChannelNotFound, kTraceError, "DeleteChannel() failed to destroy channel");
    return -1;
  }
  // The overloads without an argument act on the device. Each returns 0 without stopping anything
  // while another channel still needs it. If stopping the recording fails, playout isn't looked
  // at.
  if (StopSend() != 0) return -1;
  if (StopPlayout() != 0) return -1;
  return 0;
}

int VoEBaseImpl::SetLocalReceiver(int channel, int port, int RTCPport, const char ipAddr[64],
                                  const char multiCastAddr[64]) {
  // The four branches differ only in the trace: a null address must not reach a %s, so each
  // combination has its own format.
  if (ipAddr == nullptr && multiCastAddr == nullptr) {
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetLocalReceiver(channel=%d, port=%d, RTCPport=%d)", channel,
               port, RTCPport);
  } else if (ipAddr != nullptr && multiCastAddr == nullptr) {
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetLocalReceiver(channel=%d, port=%d, RTCPport=%d, ipAddr=%s)",
               channel, port, RTCPport, ipAddr);
  } else if (ipAddr == nullptr) {
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
               "SetLocalReceiver(channel=%d, port=%d, RTCPport=%d, multiCastAddr=%s)", channel, port, RTCPport,
               multiCastAddr);
  } else {
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
               "SetLocalReceiver(channel=%d, port=%d, RTCPport=%d, ipAddr=%s, multiCastAddr=%s)", channel, port,
               RTCPport, ipAddr, multiCastAddr);
  }
  CriticalSectionScoped lock(shared_->crit_sec());
  // WithChannel makes this check too, but it has to come ahead of the port checks here, so that an
  // uninitialised engine reports 8026 and not a bad port. A bad port in turn is reported ahead of
  // an unknown channel.
  if (!shared_->statistics().Initialized()) {
    shared_->SetLastError(kVeNotInitialized, kTraceError);
    return -1;
  }
  if (!ValidPort(port)) {
    shared_->SetLastError(kVeInvalidPort, kTraceError, "SetLocalReceiver() invalid RTP port");
    return -1;
  }
  if (!ValidOptionalPort(RTCPport)) {
    shared_->SetLastError(kVeInvalidPort, kTraceError, "SetLocalReceiver() invalid RTCP port");
    return -1;
  }
  return WithChannel(shared_, channel, "SetLocalReceiver() failed to locate channel", [&](Channel& c) {
    // The default -1 is handed on as 0, so the channel sees 0 as "not given". With port 5000 and
    // RTCPport -1 it receives 5000 and 0; an explicit RTCPport of 0 looks the same to it.
    return c.SetLocalReceiver(static_cast<uint16_t>(port), RTCPport == -1 ? 0 : static_cast<uint16_t>(RTCPport),
                              ipAddr, multiCastAddr);
  });
}

// Reads without the critical section; the open lookup is what keeps the channel alive. The result
// is held back until the values are traced, and a null ipAddr selects the trace that has no %s.
int VoEBaseImpl::GetLocalReceiver(int channel, int& port, int& RTCPport, char ipAddr[64]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLocalReceiver(channel=%d, ipAddr[]=?)", channel);
  return WithChannel(shared_, channel, nullptr, [&](Channel& c) {
    const int result = c.GetLocalReceiver(port, RTCPport, ipAddr);
    if (ipAddr != nullptr) {
      Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetLocalReceiver() => port=%d, RTCPport=%d, ipAddr=%s", port,
                 RTCPport, ipAddr);
    } else {
      Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetLocalReceiver() => port=%d, RTCPport=%d", port,
                 RTCPport);
    }
    return result;
  });
}

int VoEBaseImpl::SetSendDestination(int channel, int port, const char* ipaddr, int sourcePort, int RTCPport) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "SetSendDestination(channel=%d, port=%d, ipaddr=%s,sourcePort=%d, RTCPport=%d)", channel, port,
             ipaddr != nullptr ? ipaddr : "", sourcePort, RTCPport);
  CriticalSectionScoped lock(shared_->crit_sec());
  // The ports are checked inside the lookup here, so an unknown channel is reported ahead of a bad
  // port, the reverse of SetLocalReceiver.
  return WithChannel(shared_, channel, "SetSendDestination() failed to locate channel", [&](Channel& c) {
    if (!ValidPort(port)) {
      shared_->SetLastError(kVeInvalidPort, kTraceError, "SetSendDestination() invalid RTP port");
      return -1;
    }
    if (!ValidOptionalPort(RTCPport)) {
      shared_->SetLastError(kVeInvalidPort, kTraceError, "SetSendDestination() invalid RTCP port");
      return -1;
    }
    if (!ValidOptionalPort(sourcePort)) {
      shared_->SetLastError(kVeInvalidPort, kTraceError, "SetSendDestination() invalid source port");
      return -1;
    }
    if (RTCPport != -1) {
      Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(shared_->instance_id()), channel),
                 "SetSendDestination() non default RTCP port %u will be utilized", static_cast<unsigned>(RTCPport));
    }
    // The two defaults travel differently: sourcePort keeps its -1 because it is passed as an int,
    // while RTCPport is narrowed to 16 bits and so needs 0 as its mark.
    return c.SetSendDestination(static_cast<uint16_t>(port), ipaddr, sourcePort,
                                RTCPport == -1 ? 0 : static_cast<uint16_t>(RTCPport));
  });
}

int VoEBaseImpl::GetSendDestination(int channel, int& port, char ipAddr[64], int& sourcePort, int& RTCPport) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSendDestination(channel=%d, ipAddr[]=?, sourcePort=?,RTCPport=?)",
             channel);
  return WithChannel(shared_, channel, "GetSendDestination() failed to locate channel", [&](Channel& c) {
    const int result = c.GetSendDestination(port, ipAddr, sourcePort, RTCPport);
    if (ipAddr != nullptr) {
      Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
                 "GetSendDestination() => port=%d, RTCPport=%d, ipAddr=%s, sourcePort=%d, RTCPport=%d", port,
                 RTCPport, ipAddr, sourcePort, RTCPport);
    } else {
      Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
                 "GetSendDestination() => port=%d, RTCPport=%d, sourcePort=%d, RTCPport=%d", port, RTCPport,
                 sourcePort, RTCPport);
    }
    return result;
  });
}

// Touches only the channel. Receiving packets needs neither playout nor recording, so the device
// isn't started or stopped here or in StopListen.
int VoEBaseImpl::StartReceive(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartReceive(channel=%d)", channel);
  CriticalSectionScoped lock(shared_->crit_sec());
  return WithChannel(shared_, channel, "StartReceive() failed to locate channel",
                     [](Channel& c) { return c.StartReceiving(); });
}

int VoEBaseImpl::StopListen(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopListen(channel=%d)", channel);
  CriticalSectionScoped lock(shared_->crit_sec());
  return WithChannel(shared_, channel, nullptr, [](Channel& c) { return c.StopReceiving(); });
}

int VoEBaseImpl::StartPlayout(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartPlayout(channel=%d)", channel);
  CriticalSectionScoped lock(shared_->crit_sec());
  return WithChannel(shared_, channel, "StartPlayout() failed to locate channel", [&](Channel& c) {
    // A channel that is already playing returns success before the device is touched, so repeated
    // calls do no harm.
    if (c.Playing()) return 0;
    // The device overload runs before the channel starts. It only traces its failures, so the last
    // error is set here. With external playout it returns 0 at once, and the channel starts
    // without the device.
    if (StartPlayout() != 0) {
      shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "StartPlayout() failed to start playout");
      return -1;
    }
    return c.StartPlayout();
  });
}

// A channel that fails to stop is traced as a warning and doesn't make the call fail. The return
// value tells whether the channel was found and whether the device step worked.
int VoEBaseImpl::StopPlayout(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopPlayout(channel=%d)", channel);
  CriticalSectionScoped lock(shared_->crit_sec());
  // The lookup ends before the device stop, which looks at every channel.
  const int found = WithChannel(shared_, channel, "StopPlayout() failed to locate channel", [&](Channel& c) {
    if (c.StopPlayout() != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, VoEId(static_cast<int32_t>(shared_->instance_id()), channel),
                 "StopPlayout() failed to stop playout for channel %d", channel);
    }
    return 0;
  });
  return found != 0 ? -1 : StopPlayout();
}

int VoEBaseImpl::StartSend(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartSend(channel=%d)", channel);
  CriticalSectionScoped lock(shared_->crit_sec());
  return WithChannel(shared_, channel, "StartSend() failed to locate channel", [&](Channel& c) {
    if (c.Sending()) return 0;
    // Sockets matter only when the channel sends through its own; with an external transport there
    // is no destination to wait for. The test comes before the device is started, so a refused
    // call doesn't leave the microphone running.
    if (!c.ExternalTransport() && !c.SendSocketsInitialized()) {
      shared_->SetLastError(kVeSendDestinationNotSet, kTraceError, "StartSend() must set send destination first");
      return -1;
    }
    // As with playout, the device comes first and its overload leaves the last error to this
    // caller. If recording can't start, the channel stays stopped.
    if (StartSend() != 0) {
      shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "StartSend() failed to start recording");
      return -1;
    }
    return c.StartSend();
  });
}

// Mirrors StopPlayout: the channel's own failure is only a warning, and the device step then
// decides whether recording is still needed by another channel or by the mixer.
int VoEBaseImpl::StopSend(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopSend(channel=%d)", channel);
  CriticalSectionScoped lock(shared_->crit_sec());
  // The lookup ends before the device stop, which looks at every channel.
  const int found = WithChannel(shared_, channel, "StopSend() failed to locate channel", [&](Channel& c) {
    if (c.StopSend() != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, VoEId(static_cast<int32_t>(shared_->instance_id()), channel),
                 "StopSend() failed to stop sending for channel %d", channel);
    }
    return 0;
  });
  return found != 0 ? -1 : StopSend();
}

int VoEBaseImpl::GetVersion(char version[1024]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetVersion(version=?)");
  if (version == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError);
    return -1;
  }
  // snprintf returns the length the whole text would need, so a value of 1024 or more means it was
  // cut to fit.
  const int written = std::snprintf(version, 1024, "VoiceEngine 4.1.0\nBuild: svn:%s %s\n%s",
                                    "Unavailable(issue687)", "Sep 15 2021 10:48:54 r",
                                    "External recording and playout build\n");
  if (written < 0 || written >= 1024) return -1;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetVersion() =>");
  // Traces the text one line at a time without changing the buffer; the precision in %.*s stops at
  // the line's end. The first line is 17 characters long, so the pointer moves on by 18 to skip
  // the newline. A last line without a newline moves by its length only and lands on the
  // terminator.
  const char* line = version;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    const int length = end != nullptr ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "%.*s", length, line);
    line += length + (end != nullptr ? 1 : 0);
  }
  return 0;
}

// Needs no initialised engine, so the reason for a failed Init can still be read.
int VoEBaseImpl::LastError() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "LastError()");
  const int error = shared_->statistics().LastError();
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "LastError() => %d", error);
  return error;
}


// Like the other hold and NetEQ calls below, it takes no critical section and relies on the open
// lookup to keep the channel in place. The mode goes to the channel as given.
int VoEBaseImpl::SetOnHoldStatus(int channel, bool enable, OnHoldModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetOnHoldStatus(channel=%d, enable=%d, mode=%d)", channel, enable,
             mode);
  return WithChannel(shared_, channel, "SetOnHoldStatus() failed to locate channel",
                     [&](Channel& c) { return c.SetOnHoldStatus(enable, mode); });
}

int VoEBaseImpl::GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetOnHoldStatus(channel=%d, enabled=?, mode=?)", channel);
  return WithChannel(shared_, channel, "GetOnHoldStatus() failed to locate channel",
                     [&](Channel& c) { return c.GetOnHoldStatus(enabled, mode); });
}

// Applies to this one channel, so channels of the same engine can run in different modes. The mode
// isn't checked here; the channel's result is returned as it is.
int VoEBaseImpl::SetNetEQPlayoutMode(int channel, NetEqModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNetEQPlayoutMode(channel=%i, mode=%i)", channel, mode);
  return WithChannel(shared_, channel, "SetNetEQPlayoutMode() failed to locate channel",
                     [&](Channel& c) { return c.SetNetEQPlayoutMode(mode); });
}

int VoEBaseImpl::GetNetEQPlayoutMode(int channel, NetEqModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNetEQPlayoutMode(channel=%i, mode=?)", channel);
  return WithChannel(shared_, channel, "GetNetEQPlayoutMode() failed to locate channel",
                     [&](Channel& c) { return c.GetNetEQPlayoutMode(mode); });
}

int VoEBaseImpl::SetNetEQBGNMode(int channel, NetEqBgnModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNetEQBGNMode(channel=%i, mode=%i)", channel, mode);
  return WithChannel(shared_, channel, "SetNetEQBGNMode() failed to locate channel",
                     [&](Channel& c) { return c.SetNetEQBGNMode(mode); });
}

int VoEBaseImpl::GetNetEQBGNMode(int channel, NetEqBgnModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNetEQBGNMode(channel=%i, mode=?)", channel);
  return WithChannel(shared_, channel, "GetNetEQBGNMode() failed to locate channel",
                     [&](Channel& c) { return c.GetNetEQBGNMode(mode); });
}

// Device playout and recording, started when the first channel needs them and stopped when the
// last one is done (never while the application runs them itself).

int32_t VoEBaseImpl::StartPlayout() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::StartPlayout()");
  AudioDeviceModule* adm = shared_->audio_device();
  // Success without any action when the device already plays for another channel or when the
  // application runs playout itself. The device pointer isn't tested, so callers must have passed
  // the initialised check.
  if (adm->Playing() || shared_->ext_playout()) return 0;
  if (adm->InitPlayout() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartPlayout() failed to initialize playout");
    return -1;
  }
  if (adm->StartPlayout() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartPlayout() failed to start playout");
    return -1;
  }
  return 0;
}

int32_t VoEBaseImpl::StopPlayout() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::StopPlayout()");
  if (shared_->ext_playout()) return 0;
  {
    // One playing channel is enough to keep the device running. The block closes the lookup before
    // the device is stopped, so no channel is held while the device winds down.
    ChannelScope scope(shared_->channel_manager());
    int it = 0;
    for (Channel* c = scope.GetFirstChannel(it); c != nullptr; c = scope.GetNextChannel(it)) {
      if (c->Playing()) return 0;
    }
  }
  if (shared_->audio_device()->StopPlayout() != 0) {
    shared_->SetLastError(kVeStopPlayoutFailed, kTraceError, "StopPlayout() failed to stop playout");
    return -1;
  }
  return 0;
}

int32_t VoEBaseImpl::StartSend() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::StartSend()");
  AudioDeviceModule* adm = shared_->audio_device();
  // The recording side of the same rule: one running device serves all sending channels, so only
  // the first of them initialises and starts it.
  if (adm->Recording() || shared_->ext_recording()) return 0;
  if (adm->InitRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartSend() failed to initialize recording");
    return -1;
  }
  if (adm->StartRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartSend() failed to start recording");
    return -1;
  }
  return 0;
}

int32_t VoEBaseImpl::StopSend() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VoEBaseImpl::StopSend()");
  if (shared_->ext_recording()) return 0;
  // The microphone may be recorded by the transmit mixer with no channel sending, so a sending
  // count of 0 alone isn't enough to stop the device.
  if (shared_->NumOfSendingChannels() > 0 || shared_->transmit_mixer()->IsRecordingMic()) return 0;
  if (shared_->audio_device()->StopRecording() != 0) {
    shared_->SetLastError(kVeDeviceStopRecordingFailed, kTraceError, "StopSend() failed to stop recording");
    return -1;
  }
  // Reached only when the device has really stopped recording; on the early returns above the
  // mixer carries on, as captured blocks may still be arriving.
  shared_->transmit_mixer()->StopSend();
  return 0;
}

}  // namespace dederi
