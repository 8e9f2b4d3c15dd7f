/*
 * Implements two small interfaces over the same engine: jitter-buffer statistics, and the playout
 * timing needed to keep sound in step with video. Calls that name a channel trace their arguments
 * and pass a lambda to CallChannel, which runs it on that VoiceChannel. The playout buffer size
 * belongs to the device, not to a channel, so that call checks the engine state and asks the audio
 * device itself. Both classes keep nothing but a borrowed pointer to the engine's SharedData.
 */
#include "media/voice/voe_sync_stats_impl.h"

#include "media/audio_device/audio_device.h"
#include "media/system/trace.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::VoiceChannel;

VoENetEqStats* VoENetEqStats::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  // The unchecked cast relies on the engine being a VoiceEngineImpl, whose conversion to this
  // interface gives the returned pointer.
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// shared_ is set before the body because the trace already needs the instance id from it.
VoENetEqStatsImpl::VoENetEqStatsImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoENetEqStatsImpl::VoENetEqStatsImpl() - ctor");
}

VoENetEqStatsImpl::~VoENetEqStatsImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoENetEqStatsImpl::~VoENetEqStatsImpl() - dtor");
}

int32_t VoENetEqStatsImpl::TraceId() const {
  // Tagged with the engine instance and -1 for the channel, so the message text carries the
  // channel number.
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

int VoENetEqStatsImpl::GetNetworkStatistics(int channel, NetworkStatistics& stats) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNetworkStatistics(channel=%d, stats=?)", channel);
  // stats is captured by reference and filled by the channel in place.
  return CallChannel(shared_, channel, "GetNetworkStatistics() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetNetworkStatistics(stats); });
}

VoEVideoSync* VoEVideoSync::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  // This reference is separate from any taken through the statistics interface, so each interface
  // obtained needs its own Release.
  s->AddRef();
  return s;
}

VoEVideoSyncImpl::VoEVideoSyncImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEVideoSyncImpl::VoEVideoSyncImpl() - ctor");
}

// Needs the SharedData to be alive still, for the instance id in the trace.
VoEVideoSyncImpl::~VoEVideoSyncImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEVideoSyncImpl::~VoEVideoSyncImpl() - dtor");
}

int32_t VoEVideoSyncImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// Has no channel to look up, so it makes the engine check that guards the device access itself.
// bufferMs is written only after the device has answered, and keeps its old value on -1.
int VoEVideoSyncImpl::GetPlayoutBufferSize(int& bufferMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlayoutBufferSize(bufferMs=?)");
  if (!voe::EngineInitialized(shared_)) return -1;
  // The device call reports a buffer type together with the size; the type is received but not
  // used.
  AudioDeviceModule::BufferType type = AudioDeviceModule::kFixedBufferSize;
  uint16_t sizeMs = 0;
  if (shared_->audio_device()->PlayoutBuffer(&type, &sizeMs) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "GetPlayoutBufferSize() failed to read buffer size");
    return -1;
  }
  // Widening from 16 bits without sign means the result lies in 0..65535 and can't be negative.
  bufferMs = sizeMs;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetPlayoutBufferSize() => bufferMs=%d", bufferMs);
  return 0;
}

int VoEVideoSyncImpl::SetMinimumPlayoutDelay(int channel, int delayMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetMinimumPlayoutDelay(channel=%d, delayMs=%d)", channel,
             delayMs);
  // The interface's range for the delay isn't tested here; delayMs goes to the channel as given.
  return CallChannel(shared_, channel, "SetMinimumPlayoutDelay() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetMinimumPlayoutDelay(delayMs); });
}

int VoEVideoSyncImpl::GetDelayEstimate(int channel, int& delayMs) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetDelayEstimate(channel=%d, delayMs=?)", channel);
  return CallChannel(shared_, channel, "GetDelayEstimate() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetDelayEstimate(delayMs); });
}

int VoEVideoSyncImpl::SetInitTimestamp(int channel, unsigned int timestamp) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetInitTimestamp(channel=%d, timestamp=%lu)", channel,
             static_cast<unsigned long>(timestamp));
  return CallChannel(shared_, channel, "SetInitTimestamp() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetInitTimestamp(timestamp); });
}

// RTP sequence numbers are unsigned 16-bit values, while the parameter is signed, so the upper
// half shows up as negative: 40000 arrives, and is traced, as -25536.
int VoEVideoSyncImpl::SetInitSequenceNumber(int channel, short sequenceNumber) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetInitSequenceNumber(channel=%d, sequenceNumber=%hd)", channel,
             sequenceNumber);
  return CallChannel(shared_, channel, "SetInitSequenceNumber() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetInitSequenceNumber(sequenceNumber); });
}

int VoEVideoSyncImpl::GetPlayoutTimestamp(int channel, unsigned int& timestamp) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlayoutTimestamp(channel=%d, timestamp=?)", channel);
  return CallChannel(shared_, channel, "GetPlayoutTimestamp() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetPlayoutTimestamp(timestamp); });
}

int VoEVideoSyncImpl::GetRtpRtcp(int channel, RtpRtcp*& rtpRtcpModule) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRtpRtcp(channel=%i)", channel);
  // The pointer leaves the lambda and stays with the caller after the channel call has ended. No
  // reference is added here, so the caller must not delete it or assume that it keeps the channel
  // alive. If the lambda isn't run, rtpRtcpModule isn't touched.
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) {
    rtpRtcpModule = c.RtpRtcpModulePtr();
    return 0;
  });
}

}  // namespace dederi
