/*
 * Implements volume, mute, speech level and pan control by routing each request to the object that
 * owns the setting. Device volumes and system mutes go to the audio device, with volumes converted
 * between the 0..255 scale and the device's own. Other requests go to the transmit mixer, the
 * output mixer or a single channel found through a ChannelScope. Every public call starts with
 * Initialized(), and arguments are tested before a setting is changed. Failures detected here
 * record an error in the SharedData and return -1, while results from a mixer or channel setter
 * are returned as they come.
 */
#include "media/voice/voe_volume_control_impl.h"

#include "media/system/trace.h"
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

namespace {

// Engine level (0..255) to the device's scale and back, rounded.
uint32_t ToDevice(unsigned int volume, uint32_t maxVolume) {
  // Adding 127, just under half of 255, rounds to the nearest step: with a device maximum of 100,
  // level 129 gives (12900 + 127) / 255 = 51. Level 255 always maps exactly to the maximum, and a
  // maximum of 0 gives 0. The 64-bit product is needed because 255 times a maximum above
  // 16,843,009 no longer fits in 32 bits.
  return static_cast<uint32_t>((static_cast<uint64_t>(volume) * maxVolume + 127) / 255);
}

unsigned int FromDevice(uint32_t current, uint32_t maxVolume) {
  // Catches volumes boosted above the maximum, which would otherwise give more than 255. It also
  // covers a maximum of 0, as any unsigned value is at least 0, so the division below never
  // divides by zero.
  if (current >= maxVolume) return 255;
  // Half the divisor is added to round to nearest: 51 of 100 gives (13005 + 50) / 100 = 130. Since
  // level 129 is stored as 51 on such a device, a level that is set and read back can differ
  // slightly.
  return static_cast<unsigned int>((static_cast<uint64_t>(current) * 255 + maxVolume / 2) / maxVolume);
}

}  // namespace

VoEVolumeControl* VoEVolumeControl::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  // No run-time check is made, so the engine has to be a VoiceEngineImpl.
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// The trace in the body reads through shared_, so it must be set in the initializer list.
VoEVolumeControlImpl::VoEVolumeControlImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEVolumeControlImpl::VoEVolumeControlImpl() - ctor");
}

VoEVolumeControlImpl::~VoEVolumeControlImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEVolumeControlImpl::~VoEVolumeControlImpl() - dtor");
}

int32_t VoEVolumeControlImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// Records kVeNotInitialized itself, so callers just return -1 and shouldn't set a second error
// over it.
bool VoEVolumeControlImpl::Initialized() const {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(kVeNotInitialized, kTraceError);
  return false;
}

bool VoEVolumeControlImpl::StereoPlayoutAvailable() const {
  bool available = false;
  // A failed query and a device without stereo both give false, so callers report them alike. The
  // && makes sure that available is read only after the device call has succeeded.
  return shared_->audio_device()->StereoPlayoutIsAvailable(&available) == 0 && available;
}

int VoEVolumeControlImpl::SetSpeakerVolume(unsigned int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSpeakerVolume(volume=%u)", volume);
  if (!Initialized()) return -1;
  // The parameter is unsigned, so one upper bound is enough: a negative int passed by a caller
  // turns into a huge value and is rejected here.
  if (volume > 255) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSpeakerVolume() invalid argument");
    return -1;
  }
  uint32_t maxVolume = 0;
  // The maximum is asked for on each call and isn't cached, so the scaling follows the device in
  // use at that moment.
  if (shared_->audio_device()->MaxSpeakerVolume(&maxVolume) != 0) {
    shared_->SetLastError(kVeVolumeSetFailed, kTraceError, "SetSpeakerVolume() failed to get max volume");
    return -1;
  }
  if (shared_->audio_device()->SetSpeakerVolume(ToDevice(volume, maxVolume)) != 0) {
    shared_->SetLastError(kVeVolumeSetFailed, kTraceError, "SetSpeakerVolume() failed to set speaker volume");
    return -1;
  }
  return 0;
}

// Both device reads have to succeed before volume is written, so on -1 the caller's variable is
// unchanged.
int VoEVolumeControlImpl::GetSpeakerVolume(unsigned int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeakerVolume()");
  if (!Initialized()) return -1;
  uint32_t current = 0, maxVolume = 0;
  if (shared_->audio_device()->SpeakerVolume(&current) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "GetSpeakerVolume() unable to get speaker volume");
    return -1;
  }
  if (shared_->audio_device()->MaxSpeakerVolume(&maxVolume) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "GetSpeakerVolume() unable to get max speaker volume");
    return -1;
  }
  volume = FromDevice(current, maxVolume);
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeakerVolume() => volume=%d", volume);
  return 0;
}

// Acts on the device's own speaker mute and leaves the output mixer alone.
int VoEVolumeControlImpl::SetSystemOutputMute(bool enable) {
  if (!Initialized()) return -1;
  if (shared_->audio_device()->SetSpeakerMute(enable) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "SpeakerMute() unable to Set speaker mute");
    return -1;
  }
  return 0;
}

int VoEVolumeControlImpl::GetSystemOutputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSystemOutputMute(enabled=?)");
  if (!Initialized()) return -1;
  // The device writes into the caller's variable directly, so rely on enabled only when the call
  // returns 0.
  if (shared_->audio_device()->SpeakerMute(&enabled) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "SpeakerMute() unable to get speaker mute state");
    return -1;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSystemOutputMute() => %d", enabled);
  return 0;
}

// Follows the same steps as SetSpeakerVolume, with an extra case for full volume so that a boosted
// microphone isn't turned down.
int VoEVolumeControlImpl::SetMicVolume(unsigned int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetMicVolume(volume=%u)", volume);
  if (!Initialized()) return -1;
  if (volume > 255) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetMicVolume() invalid argument");
    return -1;
  }
  AudioDeviceModule* adm = shared_->audio_device();
  uint32_t maxVolume = 0;
  if (adm->MaxMicrophoneVolume(&maxVolume) != 0) {
    shared_->SetLastError(kVeVolumeSetFailed, kTraceError, "SetMicVolume() failed to get max volume");
    return -1;
  }
  // Only 255 gets this treatment. With a maximum of 100 and a current volume of 120, level 255
  // returns with 120 kept, whereas level 254 converts to 100 and lowers the device to it.
  if (volume == 255) {
    // A volume boosted above the maximum is kept.
    uint32_t current = 0;
    if (adm->MicrophoneVolume(&current) != 0) {
      shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "SetMicVolume() unable to get microphone volume");
      return -1;
    }
    // Also true when the volume is exactly at the maximum, where writing it again would change
    // nothing.
    if (current >= maxVolume) return 0;
  }
  if (adm->SetMicrophoneVolume(ToDevice(volume, maxVolume)) != 0) {
    shared_->SetLastError(kVeVolumeSetFailed, kTraceError, "SetMicVolume() failed to set mic volume");
    return -1;
  }
  return 0;
}

int VoEVolumeControlImpl::GetMicVolume(unsigned int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetMicVolume()");
  if (!Initialized()) return -1;
  uint32_t current = 0, maxVolume = 0;
  if (shared_->audio_device()->MicrophoneVolume(&current) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "GetMicVolume() unable to get microphone volume");
    return -1;
  }
  if (shared_->audio_device()->MaxMicrophoneVolume(&maxVolume) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "GetMicVolume() unable to get max microphone volume");
    return -1;
  }
  // A boosted volume reads as 255, and setting 255 again leaves the boost in place, so reading and
  // restoring the level doesn't lower it.
  volume = FromDevice(current, maxVolume);
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetMicVolume() => volume=%d", volume);
  return 0;
}

int VoEVolumeControlImpl::SetInputMute(int channel, bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetInputMute(channel=%d, enable=%d)", channel, enable);
  if (!Initialized()) return -1;
  // Channel -1 has to be handled before the lookup, since it names the transmit mixer and not an
  // entry in the channel manager.
  if (channel == -1) return shared_->transmit_mixer()->SetMute(enable);
  // The channel pointer comes from the scope object, so keep the scope alive for as long as c is
  // used.
  ChannelScope scope(shared_->channel_manager(), channel);
  Channel* c = scope.ChannelPtr();
  if (c == nullptr) {
    shared_->SetLastError(kVeChannelNotFound, kTraceError, "SetInputMute() failed to locate channel");
    return -1;
  }
  return c->SetMute(enable);
}

// Both branches only fill enabled, so the trace of the result is shared. An unknown channel
// returns early and leaves enabled as it was.
int VoEVolumeControlImpl::GetInputMute(int channel, bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetInputMute(channel=%d)", channel);
  if (!Initialized()) return -1;
  if (channel == -1) {
    enabled = shared_->transmit_mixer()->Mute();
  } else {
    ChannelScope scope(shared_->channel_manager(), channel);
    Channel* c = scope.ChannelPtr();
    if (c == nullptr) {
      shared_->SetLastError(kVeChannelNotFound, kTraceError, "GetInputMute() failed to locate channel");
      return -1;
    }
    enabled = c->Mute();
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetInputMute() => enabled = %d", enabled);
  return 0;
}

// Mutes at the device, separately from SetInputMute, which works on the transmit mixer or a
// channel. Neither call changes the other's setting here.
int VoEVolumeControlImpl::SetSystemInputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSystemInputMute(enabled=%d)", enable);
  if (!Initialized()) return -1;
  if (shared_->audio_device()->SetMicrophoneMute(enable) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "MicrophoneMute() unable to set microphone mute state");
    return -1;
  }
  return 0;
}

int VoEVolumeControlImpl::GetSystemInputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSystemInputMute(enabled=?)");
  if (!Initialized()) return -1;
  if (shared_->audio_device()->MicrophoneMute(&enabled) != 0) {
    shared_->SetLastError(kVeVolumeAccessFailed, kTraceError, "MicrophoneMute() unable to get microphone mute state");
    return -1;
  }
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSystemInputMute() => %d", enabled);
  return 0;
}

// Takes no channel because the level comes from the transmit mixer, which serves the engine's
// input as a whole.
int VoEVolumeControlImpl::GetSpeechInputLevel(unsigned int& level) {
  if (!Initialized()) return -1;
  level = static_cast<unsigned int>(shared_->transmit_mixer()->SpeechInputLevel());
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechInputLevel() => %d", level);
  return 0;
}

int VoEVolumeControlImpl::GetSpeechOutputLevel(int channel, unsigned int& level) {
  if (!Initialized()) return -1;
  // The level is collected in a local and copied out at the end, so a failed channel lookup
  // doesn't disturb the caller's variable.
  uint32_t value = 0;
  if (channel == -1) {
    shared_->output_mixer()->GetSpeechOutputLevel(value);
  } else {
    ChannelScope scope(shared_->channel_manager(), channel);
    Channel* c = scope.ChannelPtr();
    if (c == nullptr) {
      shared_->SetLastError(kVeChannelNotFound, kTraceError, "GetSpeechOutputLevel() failed to locate channel");
      return -1;
    }
    c->GetSpeechOutputLevel(value);
  }
  level = value;
  return 0;
}

// Same source as GetSpeechInputLevel, but read on the mixer's full-range scale instead of the
// coarse one.
int VoEVolumeControlImpl::GetSpeechInputLevelFullRange(unsigned int& level) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechInputLevelFullRange(level=?)");
  if (!Initialized()) return -1;
  level = static_cast<unsigned int>(shared_->transmit_mixer()->SpeechInputLevelFullRange());
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechInputLevelFullRange() => %d", level);
  return 0;
}

int VoEVolumeControlImpl::GetSpeechOutputLevelFullRange(int channel, unsigned int& level) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechOutputLevelFullRange(channel=%d, level=?)", channel);
  if (!Initialized()) return -1;
  uint32_t value = 0;
  // As for the coarse level, -1 selects the mixed output and other numbers a single channel.
  if (channel == -1) {
    shared_->output_mixer()->GetSpeechOutputLevelFullRange(value);
  } else {
    ChannelScope scope(shared_->channel_manager(), channel);
    Channel* c = scope.ChannelPtr();
    if (c == nullptr) {
      shared_->SetLastError(kVeChannelNotFound, kTraceError,
                            "GetSpeechOutputLevelFullRange() failed to locate channel");
      return -1;
    }
    c->GetSpeechOutputLevelFullRange(value);
  }
  level = value;
  return 0;
}

int VoEVolumeControlImpl::SetChannelOutputVolumeScaling(int channel, float scaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetChannelOutputVolumeScaling(channel=%d, scaling=%3.2f)",
             channel, scaling);
  if (!Initialized()) return -1;
  // Written as a negated range test so that NaN is rejected too: comparisons with NaN are false,
  // and a plain test for below 0 or above 10 would let it through.
  if (!(scaling >= 0.0f && scaling <= 10.0f)) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetChannelOutputVolumeScaling() invalid parameter");
    return -1;
  }
  // There is no mixer branch here, so -1 is looked up like any other channel number.
  ChannelScope scope(shared_->channel_manager(), channel);
  Channel* c = scope.ChannelPtr();
  if (c == nullptr) {
    shared_->SetLastError(kVeChannelNotFound, kTraceError, "SetChannelOutputVolumeScaling() failed to locate channel");
    return -1;
  }
  return c->SetChannelOutputVolumeScaling(scaling);
}

int VoEVolumeControlImpl::GetChannelOutputVolumeScaling(int channel, float& scaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetChannelOutputVolumeScaling(channel=%d, scaling=?)", channel);
  if (!Initialized()) return -1;
  ChannelScope scope(shared_->channel_manager(), channel);
  Channel* c = scope.ChannelPtr();
  if (c == nullptr) {
    shared_->SetLastError(kVeChannelNotFound, kTraceError, "GetChannelOutputVolumeScaling() failed to locate channel");
    return -1;
  }
  return c->GetChannelOutputVolumeScaling(scaling);
}

// The stereo test comes before the range test, so on a mono device even bad pan values are
// reported as kVeStereoPlayoutUnavailable.
int VoEVolumeControlImpl::SetOutputVolumePan(int channel, float left, float right) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetOutputVolumePan(channel=%d, left=%2.1f, right=%2.1f)", channel,
             left, right);
  if (!Initialized()) return -1;
  if (!StereoPlayoutAvailable()) {
    shared_->SetLastError(kVeStereoPlayoutUnavailable, kTraceError, "SetOutputVolumePan() stereo playout not supported");
    return -1;
  }
  // Each side is tested on its own and NaN fails as well. The two needn't add up to 1, so 1.0 and
  // 1.0 is accepted.
  if (!(left >= 0.0f && left <= 1.0f) || !(right >= 0.0f && right <= 1.0f)) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetOutputVolumePan() invalid parameter");
    return -1;
  }
  if (channel == -1) return shared_->output_mixer()->SetOutputVolumePan(left, right);
  ChannelScope scope(shared_->channel_manager(), channel);
  Channel* c = scope.ChannelPtr();
  if (c == nullptr) {
    shared_->SetLastError(kVeChannelNotFound, kTraceError, "SetOutputVolumePan() failed to locate channel");
    return -1;
  }
  return c->SetOutputVolumePan(left, right);
}

int VoEVolumeControlImpl::GetOutputVolumePan(int channel, float& left, float& right) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetOutputVolumePan(channel=%d, left=?, right=?)", channel);
  if (!Initialized()) return -1;
  // Reading the pan needs stereo playout just as setting it does; without it left and right aren't
  // written.
  if (!StereoPlayoutAvailable()) {
    shared_->SetLastError(kVeStereoPlayoutUnavailable, kTraceError, "GetOutputVolumePan() stereo playout not supported");
    return -1;
  }
  if (channel == -1) return shared_->output_mixer()->GetOutputVolumePan(left, right);
  ChannelScope scope(shared_->channel_manager(), channel);
  Channel* c = scope.ChannelPtr();
  if (c == nullptr) {
    shared_->SetLastError(kVeChannelNotFound, kTraceError, "GetOutputVolumePan() failed to locate channel");
    return -1;
  }
  // The channel writes left and right itself, and its result is returned without an error being
  // added here.
  return c->GetOutputVolumePan(left, right);
}

}  // namespace dederi
