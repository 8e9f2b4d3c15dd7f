/*
 * Sends telephone events on a channel and plays DTMF tones locally through the output mixer.
 * Sending goes through the channel lookup, while the local tone methods work on the engine as a
 * whole and need no channel. The two feedback flags link both sides: SetDtmfFeedbackStatus stores
 * them, and SendTelephoneEvent reads them to choose between playing the tone itself at once and
 * asking the channel to do it. The detection methods just report 8003.
 */
#include "media/voice/voe_dtmf_impl.h"

#include "media/audio_device/audio_device.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"
#include "media/voice/output_mixer.h"
#include "media/voice/transmit_mixer.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::VoiceChannel;

// Returns the engine object itself, seen as its DTMF interface, so the reference added here has to
// be given back with one Release.
VoEDtmf* VoEDtmf::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

VoEDtmfImpl::VoEDtmfImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEDtmfImpl::VoEDtmfImpl() - ctor");
}

// The trace id is read through shared_, which therefore has to outlive this object.
VoEDtmfImpl::~VoEDtmfImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEDtmfImpl::~VoEDtmfImpl() - dtor");
}

int32_t VoEDtmfImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// The order of checks decides the error reported: engine state, channel, sending, then parameters.
// An invalid event on a channel that is not sending gives kVeNotSending.
int VoEDtmfImpl::SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "SendTelephoneEvent(channel=%d, eventCode=%d, outOfBand=%d, length=%d, attenuationDb=%d)", channel,
             eventCode, outOfBand, lengthMs, attenuationDb);
  return CallChannel(shared_, channel, "SendTelephoneEvent() failed to locate channel", [&](VoiceChannel& c) {
    if (!c.Sending()) {
      shared_->SetLastError(kVeNotSending, kTraceError, "SendTelephoneEvent() sending is not active");
      return -1;
    }
    // In band the event is sent as a tone, so it is limited to the 16 DTMF signals 0..15; out of
    // band it is a number in a packet and may go up to 255.
    const int maxEvent = outOfBand ? 255 : 15;
    if (eventCode < 0 || eventCode > maxEvent || lengthMs < 100 || lengthMs > 60000 || attenuationDb < 0 ||
        attenuationDb > 36) {
      shared_->SetLastError(kVeInvalidArgument, kTraceError, "SendTelephoneEvent() invalid parameter(s)");
      return -1;
    }
    const bool isDtmf = eventCode <= 15;
    // Both decisions below use these copies. Direct play needs `direct` and channel feedback needs
    // its opposite, so one call cannot request the tone both ways.
    const bool feedback = dtmf_feedback_, direct = dtmf_direct_feedback_;
    // Direct feedback plays the tone now and tells the transmit mixer to mute the microphone for
    // the full event length. The local tone is 80 ms shorter than the event: the default 160 ms
    // plays for 80, and the shortest allowed event of 100 ms plays for 20, so the 100 ms minimum
    // keeps the length positive.
    if (isDtmf && feedback && direct) {
      shared_->transmit_mixer()->UpdateMuteMicrophoneTime(static_cast<uint32_t>(lengthMs));
      shared_->output_mixer()->PlayDtmfTone(static_cast<uint8_t>(eventCode), lengthMs - 80, attenuationDb);
    }
    // The last argument asks the channel for feedback and is false in direct mode, where the tone
    // was started above. Out of band it does not depend on the event number, so events above 15
    // carry it as well.
    if (outOfBand) {
      return c.SendTelephoneEventOutband(static_cast<unsigned char>(eventCode), lengthMs, attenuationDb,
                                         feedback && !direct);
    }
    return c.SendTelephoneEventInband(static_cast<unsigned char>(eventCode), lengthMs, attenuationDb,
                                      isDtmf && feedback && !direct);
  });
}

int VoEDtmfImpl::SetSendTelephoneEventPayloadType(int channel, unsigned char type) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSendTelephoneEventPayloadType(channel=%d, type=%u)", channel,
             type);
  return CallChannel(shared_, channel, "SetSendTelephoneEventPayloadType() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetSendTelephoneEventPayloadType(type); });
}

int VoEDtmfImpl::GetSendTelephoneEventPayloadType(int channel, unsigned char& type) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSendTelephoneEventPayloadType(channel=%d)", channel);
  return CallChannel(shared_, channel, "GetSendTelephoneEventPayloadType() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetSendTelephoneEventPayloadType(type); });
}

int VoEDtmfImpl::SetDtmfPlayoutStatus(int channel, bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDtmfPlayoutStatus(channel=%d, enable=%d)", channel, enable);
  return CallChannel(shared_, channel, "SetDtmfPlayoutStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetDtmfPlayoutStatus(enable); });
}

int VoEDtmfImpl::GetDtmfPlayoutStatus(int channel, bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetDtmfPlayoutStatus(channel=%d, enabled=?)", channel);
  // Once the channel is found this cannot fail; the lambda returns 0 to fit the common frame.
  return CallChannel(shared_, channel, "GetDtmfPlayoutStatus() failed to locate channel", [&](VoiceChannel& c) {
    enabled = c.DtmfPlayoutStatus();
    return 0;
  });
}

// Has no initialised check, so feedback can be configured before the engine is initialised. With
// `enable` false the direct flag is stored but has no effect on sending.
int VoEDtmfImpl::SetDtmfFeedbackStatus(bool enable, bool directFeedback) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDtmfFeedbackStatus(enable=%d, directFeeback=%d)", enable,
             directFeedback);
  // One lock covers both writes, so GetDtmfFeedbackStatus, which takes the same lock, sees the two
  // flags as a pair.
  CriticalSectionScoped lock(shared_->crit_sec());
  dtmf_feedback_ = enable;
  dtmf_direct_feedback_ = directFeedback;
  return 0;
}

int VoEDtmfImpl::GetDtmfFeedbackStatus(bool& enabled, bool& directFeedback) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetDtmfFeedbackStatus()");
  CriticalSectionScoped lock(shared_->crit_sec());
  enabled = dtmf_feedback_;
  directFeedback = dtmf_direct_feedback_;
  return 0;
}

// Takes events 0..15 whatever the feedback flags say, and plays the full length without the 80 ms
// cut made for direct feedback.
int VoEDtmfImpl::PlayDtmfTone(int eventCode, int lengthMs, int attenuationDb) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "PlayDtmfTone(eventCode=%d, lengthMs=%d, attenuationDb=%d)",
             eventCode, lengthMs, attenuationDb);
  if (!voe::EngineInitialized(shared_)) return -1;
  // The tone is mixed into the playout, so the audio device must already be playing. This is
  // checked before the parameters.
  if (!shared_->audio_device()->Playing()) {
    shared_->SetLastError(kVeNotPlaying, kTraceError, "PlayDtmfTone() no channel is playing out");
    return -1;
  }
  if (eventCode < 0 || eventCode > 15 || lengthMs < 100 || lengthMs > 60000 || attenuationDb < 0 ||
      attenuationDb > 36) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "PlayDtmfTone() invalid tone parameter(s)");
    return -1;
  }
  return shared_->output_mixer()->PlayDtmfTone(static_cast<uint8_t>(eventCode), lengthMs, attenuationDb);
}

// Takes no length: the tone is meant to be ended with StopPlayingDtmfTone. The other limits match
// PlayDtmfTone.
int VoEDtmfImpl::StartPlayingDtmfTone(int eventCode, int attenuationDb) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartPlayingDtmfTone(eventCode=%d, attenuationDb=%d)",
             eventCode, attenuationDb);
  if (!voe::EngineInitialized(shared_)) return -1;
  if (!shared_->audio_device()->Playing()) {
    shared_->SetLastError(kVeNotPlaying, kTraceError, "StartPlayingDtmfTone() no channel is playing out");
    return -1;
  }
  if (eventCode < 0 || eventCode > 15 || attenuationDb < 0 || attenuationDb > 36) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "StartPlayingDtmfTone() invalid tone parameter(s)");
    return -1;
  }
  return shared_->output_mixer()->StartPlayingDtmfTone(static_cast<uint8_t>(eventCode), attenuationDb);
}

// Does not require the device to be playing, unlike the start, so a tone can still be stopped
// after playout has ended. Past the initialised check it returns 0.
int VoEDtmfImpl::StopPlayingDtmfTone() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopPlayingDtmfTone()");
  if (!voe::EngineInitialized(shared_)) return -1;
  shared_->output_mixer()->StopPlayingDtmfTone();
  return 0;
}

// Fails without a message text, unlike the two methods below, and ignores the observer.
int VoEDtmfImpl::RegisterTelephoneEventDetection(int channel, int detectionMethod, void*) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterTelephoneEventDetection(channel=%d, detectionMethod=%d)",
             channel, detectionMethod);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError);
  return -1;
}

int VoEDtmfImpl::DeRegisterTelephoneEventDetection(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterTelephoneEventDetection(channel=%d)", channel);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError,
                        "DeRegisterTelephoneEventDetection() Dtmf detection is not supported");
  return -1;
}

// The output references are left unnamed and untouched, so the caller's variables keep their old
// values.
int VoEDtmfImpl::GetTelephoneEventDetectionStatus(int channel, bool&, int&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetTelephoneEventDetectionStatus(channel=%d)", channel);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError,
                        "GetTelephoneEventDetectionStatus() Dtmf detection is not supported");
  return -1;
}

}  // namespace dederi
