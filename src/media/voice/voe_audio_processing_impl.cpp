/*
 * Carries the voice engine's audio processing calls to three places reached through the shared
 * data: the audio processing module for the capture side, a single channel for the receive side,
 * and the transmit mixer for typing times and stereo swapping. API methods trace the call first.
 * Capture-side methods then check that the engine is initialised, or, for the delay offset and the
 * high-pass filter, only that the module exists; receive-side methods leave finding the channel to
 * CallChannel. Settings made in several steps are not rolled back when a later step fails.
 * SetEcStatus and GetEcStatus share ec_choice_full_, which remembers which of the two echo
 * controllers was chosen last.
 */
#include "media/voice/voe_audio_processing_impl.h"

#include "media/audio_device/audio_device.h"
#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/transmit_mixer.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::EngineInitialized;
using voe::VoiceChannel;
using Ec = AudioProcessing::EchoCancellation;
using Ecm = AudioProcessing::EchoControlMobile;
using Gc = AudioProcessing::GainControl;
using Ns = AudioProcessing::NoiseSuppression;

VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  // The engine object itself implements the interface, so the result is the same object seen
  // through another base and no separate object is made. Each successful call adds a reference
  // that needs its own Release.
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// The pointer is set in the initialiser list because TraceId() in the body already reads the
// instance id through it.
VoEAudioProcessingImpl::VoEAudioProcessingImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEAudioProcessingImpl::VoEAudioProcessingImpl() - ctor");
}

VoEAudioProcessingImpl::~VoEAudioProcessingImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEAudioProcessingImpl::~VoEAudioProcessingImpl() - dtor");
}

int32_t VoEAudioProcessingImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// Serves the methods that need the module but not an initialised engine. On null it has already
// recorded the error, so callers just return their failure value.
AudioProcessing* VoEAudioProcessingImpl::Module() {
  AudioProcessing* apm = shared_->audio_processing();
  if (apm == nullptr) shared_->SetLastError(kVeNotInitialized, kTraceError);
  return apm;
}

// Always returns -1, so a caller can record a module error and leave in one statement. The level
// lets an unsupported or disabled feature be reported as a warning while the call still fails.
int VoEAudioProcessingImpl::ApmError(TraceLevel level, const char* text) {
  shared_->SetLastError(kVeApmError, level, text);
  return -1;
}

int VoEAudioProcessingImpl::SetNsStatus(bool enable, NsModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNsStatus(enable=%d, mode=%d)", enable,
             static_cast<int>(mode));
  if (!EngineInitialized(shared_)) return -1;
  Ns* ns = shared_->audio_processing()->noise_suppression();
  // Moderate is the starting value because kNsDefault, kNsModerateSuppression and any number
  // outside the enum reach the default branch, which leaves it alone.
  Ns::Level level = Ns::kModerate;
  switch (mode) {
    case kNsUnchanged:
      // Reads the current level so that the set_level below writes the same value back and only
      // the on/off state changes.
      level = ns->level();
      break;
    case kNsConference:
    case kNsHighSuppression:
      level = Ns::kHigh;
      break;
    case kNsLowSuppression:
      level = Ns::kLow;
      break;
    case kNsVeryHighSuppression:
      level = Ns::kVeryHigh;
      break;
    default:
      break;
  }
  // The level is set before the state, so suppression is switched on with the requested level
  // already in place. If Enable then fails, the new level stays.
  if (ns->set_level(level) != 0) return ApmError(kTraceError, "SetNsStatus() failed to set Ns mode");
  if (ns->Enable(enable) != 0) return ApmError(kTraceError, "SetNsStatus() failed to set Ns state");
  return 0;
}

int VoEAudioProcessingImpl::GetNsStatus(bool& enabled, NsModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNsStatus(enabled=?, mode=?)");
  if (!EngineInitialized(shared_)) return -1;
  const Ns* ns = shared_->audio_processing()->noise_suppression();
  enabled = ns->is_enabled();
  // Relies on the module numbering its levels from 0 in the order low, moderate, high, very high:
  // level 2 gives 3 + 2 = 5, kNsHighSuppression. Default and conference are not kept as such, so a
  // conference setting reads back as high.
  mode = static_cast<NsModes>(kNsLowSuppression + static_cast<int>(ns->level()));
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetNsStatus() => enabled=% d, mode=%d", enabled,
             static_cast<int>(mode));
  return 0;
}

int VoEAudioProcessingImpl::SetAgcStatus(bool enable, AgcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAgcStatus(enable=%d, mode=%d)", enable,
             static_cast<int>(mode));
  if (!EngineInitialized(shared_)) return -1;
  Gc* gc = shared_->audio_processing()->gain_control();
  // Adaptive analog serves kAgcDefault, kAgcAdaptiveAnalog and any number outside the enum; the
  // branches below only pick out the other cases.
  Gc::Mode agcMode = Gc::kAdaptiveAnalog;
  if (mode == kAgcUnchanged) {
    agcMode = gc->mode();
  } else if (mode == kAgcAdaptiveDigital) {
    agcMode = Gc::kAdaptiveDigital;
  } else if (mode == kAgcFixedDigital) {
    agcMode = Gc::kFixedDigital;
  }
  if (gc->set_mode(agcMode) != 0) return ApmError(kTraceError, "SetAgcStatus() failed to set Agc mode");
  if (gc->Enable(enable) != 0) return ApmError(kTraceError, "SetAgcStatus() failed to set Agc state");
  AudioDeviceModule* adm = shared_->audio_device();
  // The audio device's own gain control follows the same on/off state, except in fixed digital
  // mode. The test uses the resolved agcMode, so kAgcUnchanged on top of fixed digital also leaves
  // the device alone. A device failure is only a warning: the module is already set and the method
  // still returns 0.
  if (agcMode != Gc::kFixedDigital && adm != nullptr && adm->SetAGC(enable) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceWarning, "SetAgcStatus() failed to set Agc mode");
  }
  return 0;
}

int VoEAudioProcessingImpl::GetAgcStatus(bool& enabled, AgcModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAgcStatus(enabled=?, mode=?)");
  if (!EngineInitialized(shared_)) return -1;
  const Gc* gc = shared_->audio_processing()->gain_control();
  enabled = gc->is_enabled();
  // Relies on the module's modes counting from 0 in the order adaptive analog, adaptive digital,
  // fixed digital: mode 1 gives 2 + 1 = 3, kAgcAdaptiveDigital. kAgcDefault therefore reads back
  // as adaptive analog.
  mode = static_cast<AgcModes>(kAgcAdaptiveAnalog + static_cast<int>(gc->mode()));
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetAgcStatus() => enabled=%d, mode=%d", enabled,
             static_cast<int>(mode));
  return 0;
}

int VoEAudioProcessingImpl::SetAgcConfig(AgcConfig config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAgcConfig()");
  if (!EngineInitialized(shared_)) return -1;
  Gc* gc = shared_->audio_processing()->gain_control();
  // The three values are applied one by one and the first refusal ends the call. A rejected
  // compression gain, for example, leaves the new target level in force and the limiter as it was.
  if (gc->set_target_level_dbfs(config.targetLeveldBOv) != 0) {
    return ApmError(kTraceError, "SetAgcConfig() failed to set target peak |level| (or envelope) of the Agc");
  }
  if (gc->set_compression_gain_db(config.digitalCompressionGaindB) != 0) {
    return ApmError(kTraceError,
                    "SetAgcConfig() failed to set the range in |gain| the digital compression stage may apply");
  }
  if (gc->enable_limiter(config.limiterEnable) != 0) {
    return ApmError(kTraceError, "SetAgcConfig() failed to set hard limiter to the signal");
  }
  return 0;
}

int VoEAudioProcessingImpl::GetAgcConfig(AgcConfig& config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAgcConfig(config=?)");
  if (!EngineInitialized(shared_)) return -1;
  const Gc* gc = shared_->audio_processing()->gain_control();
  config.targetLeveldBOv = static_cast<unsigned short>(gc->target_level_dbfs());
  config.digitalCompressionGaindB = static_cast<unsigned short>(gc->compression_gain_db());
  config.limiterEnable = gc->is_limiter_enabled();
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
             "GetAgcConfig() => targetLeveldBOv=%u, digitalCompressionGaindB=%u, limiterEnable=%d",
             config.targetLeveldBOv, config.digitalCompressionGaindB, config.limiterEnable);
  return 0;
}

int VoEAudioProcessingImpl::SetEcStatus(bool enable, EcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcStatus(enable=%d, mode=%d)", enable,
             static_cast<int>(mode));
  if (!EngineInitialized(shared_)) return -1;
  bool full = false;
  switch (mode) {
    case kEcUnchanged:
      // Resolves to the controller of the last SetEcStatus that succeeded, so a caller can switch
      // echo control off and on again without naming the mode.
      full = ec_choice_full_ == 1;
      break;
    case kEcDefault:
    case kEcConference:
    case kEcAec:
      full = true;
      break;
    case kEcAecm:
      full = false;
      break;
    default:
      // Unlike the noise suppression and gain control modes, an unknown number is refused here,
      // before either controller is touched.
      shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetEcStatus() invalid EC mode");
      return -1;
  }
  AudioProcessing* apm = shared_->audio_processing();
  Ec* ec = apm->echo_cancellation();
  Ecm* ecm = apm->echo_control_mobile();
  if (full) {
    // The two echo controllers must not run together, so the mobile one is stopped before the full
    // one starts. Switching off needs no such step. The notice goes through SetLastError, so a
    // switch that works can still leave kVeApmError as the last error.
    if (enable && ecm->is_enabled()) {
      shared_->SetLastError(kVeApmError, kTraceWarning, "SetEcStatus() disable AECM before enabling AEC");
      if (ecm->Enable(false) != 0) return ApmError(kTraceError, "SetEcStatus() failed to disable AECM");
    }
    if (ec->Enable(enable) != 0) return ApmError(kTraceError, "SetEcStatus() failed to set AEC state");
    // Conference mode differs from the other full canceller modes only in this suppression level;
    // all of them share the same path.
    const bool high = mode == kEcConference;
    if (ec->set_suppression_level(high ? Ec::kHighSuppression : Ec::kModerateSuppression) != 0) {
      return ApmError(kTraceError, high ? "SetEcStatus() failed to set aggressiveness to high"
                                        : "SetEcStatus() failed to set aggressiveness to moderate");
    }
    // Recorded only when every step has worked, so after a failure GetEcStatus goes on describing
    // the previous choice.
    ec_choice_full_ = 1;
    return 0;
  }
  // The mirror image of the branch above: the full canceller is stopped first, and only when the
  // mobile control is being switched on.
  if (enable && ec->is_enabled()) {
    shared_->SetLastError(kVeApmError, kTraceWarning, "SetEcStatus() disable AEC before enabling AECM");
    if (ec->Enable(false) != 0) return ApmError(kTraceError, "SetEcStatus() failed to disable AEC");
  }
  if (ecm->Enable(enable) != 0) return ApmError(kTraceError, "SetEcStatus() failed to set AECM state");
  ec_choice_full_ = 0;
  return 0;
}

int VoEAudioProcessingImpl::GetEcStatus(bool& enabled, EcModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcStatus()");
  if (!EngineInitialized(shared_)) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  // The mode tells which controller was chosen last, even when it is switched off, and enabled is
  // asked of that controller alone. Default and conference both read back as kEcAec.
  if (ec_choice_full_ == 1) {
    mode = kEcAec;
    enabled = apm->echo_cancellation()->is_enabled();
  } else {
    mode = kEcAecm;
    enabled = apm->echo_control_mobile()->is_enabled();
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEcStatus() => enabled=%i, mode=%i", enabled,
             static_cast<int>(mode));
  return 0;
}

int VoEAudioProcessingImpl::EnableDriftCompensation(bool) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "dederi::VoEAudioProcessingImpl::EnableDriftCompensation");
  if (!EngineInitialized(shared_)) return -1;
  // Fails whatever the argument, which is why the parameter has no name; the module's setting is
  // not touched.
  return ApmError(kTraceWarning, "Drift compensation is not supported on this platform.");
}

bool VoEAudioProcessingImpl::DriftCompensationEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "dederi::VoEAudioProcessingImpl::DriftCompensationEnabled");
  // False also stands for an engine that is not initialised, so it does not by itself prove that
  // the module has compensation off.
  if (!EngineInitialized(shared_)) return false;
  return shared_->audio_processing()->echo_cancellation()->is_drift_compensation_enabled();
}

void VoEAudioProcessingImpl::SetDelayOffsetMs(int offset) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDelayOffsetMs(offset = %d)", offset);
  // There is no return value, so a missing module shows only in the last error that Module() sets.
  if (AudioProcessing* apm = Module()) apm->set_delay_offset_ms(offset);
}

int VoEAudioProcessingImpl::DelayOffsetMs() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DelayOffsetMs()");
  AudioProcessing* apm = Module();
  return apm != nullptr ? apm->delay_offset_ms() : -1;
}

int VoEAudioProcessingImpl::SetAECMMode(AecmModes mode, bool enableCNG) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAECMMode(mode = %d)", static_cast<int>(mode));
  if (!EngineInitialized(shared_)) return -1;
  Ecm* ecm = shared_->audio_processing()->echo_control_mobile();
  // The cast relies on both enums using the same numbers for the routings: kAecmSpeakerphone, 3,
  // goes through as 3. Zero and numbers out of range, such as 9, become the quiet earpiece or
  // headset routing instead of reaching the module.
  const Ecm::RoutingMode routing =
      mode >= kAecmEarpiece && mode <= kAecmLoudSpeakerphone ? static_cast<Ecm::RoutingMode>(mode)
                                                             : Ecm::kQuietEarpieceOrHeadset;
  if (ecm->set_routing_mode(routing) != 0) return ApmError(kTraceError, "SetAECMMode() failed to set AECM routing mode");
  // Routing has already changed at this point, so a failure here leaves the new routing with the
  // old comfort noise state.
  if (ecm->enable_comfort_noise(enableCNG) != 0) {
    return ApmError(kTraceError, "SetAECMMode() failed to set comfort noise state for AECM");
  }
  return 0;
}

int VoEAudioProcessingImpl::GetAECMMode(AecmModes& mode, bool& enabledCNG) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAECMMode(mode=?)");
  if (!EngineInitialized(shared_)) return -1;
  const Ecm* ecm = shared_->audio_processing()->echo_control_mobile();
  mode = static_cast<AecmModes>(ecm->routing_mode());
  enabledCNG = ecm->is_comfort_noise_enabled();
  return 0;
}

int VoEAudioProcessingImpl::EnableHighPassFilter(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableHighPassFilter(%d)", enable);
  AudioProcessing* apm = Module();
  // Module() has already set kVeNotInitialized, so no further error is recorded; ApmError is kept
  // for a filter that exists but refuses the change.
  if (apm == nullptr) return -1;
  if (apm->high_pass_filter()->Enable(enable) != 0) return ApmError(kTraceError, "HighPassFilter::Enable() failed.");
  return 0;
}

bool VoEAudioProcessingImpl::IsHighPassFilterEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IsHighPassFilterEnabled()");
  AudioProcessing* apm = Module();
  // The null test must come first, as it guards the call on the module. Without a module the
  // answer is false and the last error is set.
  return apm != nullptr && apm->high_pass_filter()->is_enabled();
}

int VoEAudioProcessingImpl::SetRxNsStatus(int channel, bool enable, NsModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRxNsStatus(channel=%d, enable=%d, mode=%d)", channel, enable,
             static_cast<int>(mode));
  // The channel's work is passed as a lambda and the text is for a channel that cannot be found.
  // The other receive-side methods follow this pattern; the mode goes on unchecked, so its meaning
  // is decided in the channel.
  return CallChannel(shared_, channel, "SetRxNsStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetRxNsStatus(enable, mode); });
}

int VoEAudioProcessingImpl::GetRxNsStatus(int channel, bool& enabled, NsModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRxNsStatus(channel=%d, enable=?, mode=?)", channel);
  return CallChannel(shared_, channel, "GetRxNsStatus() failed to locate channel", [&](VoiceChannel& c) {
    // The channel fills an int, which an NsModes reference cannot stand in for, so the value goes
    // through a local. Starting at 0 means mode becomes kNsUnchanged if the channel call leaves it
    // unset.
    int m = 0;
    const int result = c.GetRxNsStatus(enabled, m);
    mode = static_cast<NsModes>(m);
    return result;
  });
}

int VoEAudioProcessingImpl::SetRxAgcStatus(int channel, bool enable, AgcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRxAgcStatus(channel=%d, enable=%d, mode=%d)", channel,
             enable, static_cast<int>(mode));
  return CallChannel(shared_, channel, "SetRxAgcStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetRxAgcStatus(enable, mode); });
}

int VoEAudioProcessingImpl::GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRxAgcStatus(channel=%d, enable=?, mode=?)", channel);
  return CallChannel(shared_, channel, "GetRxAgcStatus() failed to locate channel", [&](VoiceChannel& c) {
    int m = 0;
    const int result = c.GetRxAgcStatus(enabled, m);
    // Here the caller's mode keeps its old value when the channel reports a failure, whereas
    // GetRxNsStatus assigns it in either case. The enabled flag goes straight to the channel and
    // has no such guard.
    if (result == 0) mode = static_cast<AgcModes>(m);
    return result;
  });
}

int VoEAudioProcessingImpl::SetRxAgcConfig(int channel, AgcConfig config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRxAgcConfig(channel=%d)", channel);
  return CallChannel(shared_, channel, "SetRxAgcConfig() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetRxAgcConfig(config); });
}

int VoEAudioProcessingImpl::GetRxAgcConfig(int channel, AgcConfig& config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRxAgcConfig(channel=%d)", channel);
  return CallChannel(shared_, channel, "GetRxAgcConfig() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRxAgcConfig(config); });
}

int VoEAudioProcessingImpl::RegisterRxVadObserver(int channel, VoERxVadCallback& observer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterRxVadObserver()");
  // The observer is handed on by reference and nothing here copies or owns it;
  // DeRegisterRxVadObserver is the matching call for the same channel.
  return CallChannel(shared_, channel, "RegisterRxVadObserver() failed to locate channel",
                     [&](VoiceChannel& c) { return c.RegisterRxVadObserver(observer); });
}

int VoEAudioProcessingImpl::DeRegisterRxVadObserver(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterRxVadObserver()");
  return CallChannel(shared_, channel, "DeRegisterRxVadObserver() failed to locate channel",
                     [](VoiceChannel& c) { return c.DeRegisterRxVadObserver(); });
}

int VoEAudioProcessingImpl::VoiceActivityIndicator(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "VoiceActivityIndicator(channel=%d)", channel);
  return CallChannel(shared_, channel, nullptr, [](VoiceChannel& c) {
    // The channel's own result is not looked at. Starting from -1 makes a call that leaves the
    // value unset come out as a failure, since real answers are 0 and 1.
    int activity = -1;
    c.VoiceActivityIndicator(activity);
    return activity;
  });
}

int VoEAudioProcessingImpl::SetEcMetricsStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcMetricsStatus(enable=%d)", enable);
  if (!EngineInitialized(shared_)) return -1;
  Ec* ec = shared_->audio_processing()->echo_cancellation();
  // Echo metrics and delay logging are switched as a pair, because GetEcMetricsStatus accepts only
  // equal states. If the first call fails, the second is not made.
  if (ec->enable_metrics(enable) != 0 || ec->enable_delay_logging(enable) != 0) {
    return ApmError(kTraceError, "SetEcMetricsStatus() unable to set EC metrics mode");
  }
  return 0;
}

int VoEAudioProcessingImpl::GetEcMetricsStatus(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcMetricsStatus(enabled=?)");
  if (!EngineInitialized(shared_)) return -1;
  const Ec* ec = shared_->audio_processing()->echo_cancellation();
  const bool metrics = ec->are_metrics_enabled();
  // One flag can describe both states only when they agree; otherwise the call fails and the
  // caller's enabled is left unchanged.
  if (metrics != ec->is_delay_logging_enabled()) {
    return ApmError(kTraceError, "GetEcMetricsStatus() delay logging and echo mode are not the same");
  }
  enabled = metrics;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEcMetricsStatus() => enabled=%d", enabled);
  return 0;
}

int VoEAudioProcessingImpl::GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEchoMetrics(ERL=?, ERLE=?, RERL=?, A_NLP=?)");
  if (!EngineInitialized(shared_)) return -1;
  Ec* ec = shared_->audio_processing()->echo_cancellation();
  // Metrics are asked for only while the full canceller runs. With echo control off, or the mobile
  // control in use, the call ends here as a warning and the four outputs keep their values.
  if (!ec->is_enabled()) return ApmError(kTraceWarning, "GetEchoMetrics() AudioProcessingModule AEC is not enabled");
  Ec::Metrics metrics;
  if (ec->GetMetrics(&metrics) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetEchoMetrics(), AudioProcessingModule metrics error");
    return -1;
  }
  // Only the instant value of each statistic is handed out. The outputs are written after
  // GetMetrics has succeeded, so a failure does not leave them half filled.
  ERL = metrics.echo_return_loss.instant;
  ERLE = metrics.echo_return_loss_enhancement.instant;
  RERL = metrics.residual_echo_return_loss.instant;
  A_NLP = metrics.a_nlp.instant;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEchoMetrics() => ERL=%d, ERLE=%d, RERL=%d, A_NLP=%d", ERL,
             ERLE, RERL, A_NLP);
  return 0;
}

int VoEAudioProcessingImpl::GetEcDelayMetrics(int& delay_median, int& delay_std) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcDelayMetrics(median=?, std=?)");
  if (!EngineInitialized(shared_)) return -1;
  Ec* ec = shared_->audio_processing()->echo_cancellation();
  if (!ec->is_enabled()) return ApmError(kTraceWarning, "GetEcDelayMetrics() AudioProcessingModule AEC is not enabled");
  // Locals take the module's answer so that the caller's two values change together, and only on
  // success.
  int median = 0, deviation = 0;
  if (ec->GetDelayMetrics(&median, &deviation) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetEcDelayMetrics(), AudioProcessingModule delay-logging error");
    return -1;
  }
  delay_median = median;
  delay_std = deviation;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEcDelayMetrics() => delay_median=%d, delay_std=%d",
             delay_median, delay_std);
  return 0;
}

int VoEAudioProcessingImpl::StartDebugRecording(const char* fileNameUTF8) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartDebugRecording()");
  if (!EngineInitialized(shared_)) return -1;
  // The module's result goes back to the caller as it is, without passing through ApmError.
  return shared_->audio_processing()->StartDebugRecording(fileNameUTF8);
}

int VoEAudioProcessingImpl::StopDebugRecording() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopDebugRecording()");
  if (!EngineInitialized(shared_)) return -1;
  return shared_->audio_processing()->StopDebugRecording();
}

int VoEAudioProcessingImpl::SetTypingDetectionStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetTypingDetectionStatus()");
  if (!EngineInitialized(shared_)) return -1;
  AudioProcessing::VoiceDetection* vd = shared_->audio_processing()->voice_detection();
  // Typing detection is switched through the module's voice detection, the same flag that
  // GetTypingDetectionStatus and TimeSinceLastTyping read. A failure here is recorded as a warning
  // and does not stop the call, which still returns 0.
  if (vd->Enable(enable) != 0) {
    shared_->SetLastError(kVeApmError, kTraceWarning, "SetTypingDetectionStatus() failed to set VAD state");
  }
  // The likelihood is set whether detection is being switched on or off, and even after Enable has
  // failed.
  if (vd->set_likelihood(AudioProcessing::VoiceDetection::kVeryLowLikelihood) != 0) {
    shared_->SetLastError(kVeApmError, kTraceWarning, "SetTypingDetectionStatus() failed to set VAD likelihood to low");
  }
  return 0;
}

int VoEAudioProcessingImpl::GetTypingDetectionStatus(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetTypingDetectionStatus()");
  if (!EngineInitialized(shared_)) return -1;
  enabled = shared_->audio_processing()->voice_detection()->is_enabled();
  return 0;
}

int VoEAudioProcessingImpl::TimeSinceLastTyping(int& seconds) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "TimeSinceLastTyping()");
  if (!EngineInitialized(shared_)) return -1;
  // The time is given out only while voice detection is on; otherwise seconds is left untouched
  // and the call fails with kVeFunctionNotSupported.
  if (!shared_->audio_processing()->voice_detection()->is_enabled()) {
    shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "SetTypingDetectionStatus is not enabled");
    return -1;
  }
  shared_->transmit_mixer()->TimeSinceLastTyping(seconds);
  return 0;
}

int VoEAudioProcessingImpl::SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold,
                                                         int penaltyDecay, int typeEventDelay) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetTypingDetectionParameters()");
  if (!EngineInitialized(shared_)) return -1;
  // The mixer skips arguments of 0, and typeEventDelay defaults to 0, so a call with four
  // arguments keeps the current event delay. Passing 0, 0, 500, 0 changes the reporting threshold
  // alone.
  return shared_->transmit_mixer()->SetTypingDetectionParameters(timeWindow, costPerTyping, reportingThreshold,
                                                                  penaltyDecay, typeEventDelay);
}

void VoEAudioProcessingImpl::EnableStereoChannelSwapping(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableStereoChannelSwapping(enable=%d)", enable);
  // Goes to the mixer without asking whether the engine is initialised, so it only needs the
  // shared data to hold a mixer; the getter below works the same way.
  shared_->transmit_mixer()->EnableStereoChannelSwapping(enable);
}

bool VoEAudioProcessingImpl::IsStereoChannelSwappingEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "dederi::VoEAudioProcessingImpl::IsStereoChannelSwappingEnabled");
  return shared_->transmit_mixer()->IsStereoChannelSwappingEnabled();
}

}  // namespace dederi
