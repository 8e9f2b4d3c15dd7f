// A voice channel as the engine core sees it: one call's audio, made by the channel registry
// (ChannelManager) and reached by the base interface, the transmit and output mixers and the
// sub-interfaces only through the operations below. The channel implementation (RTP session,
// audio coding module, files, DTMF) provides them; Channel::CreateChannel makes one.
//
// Threads: the wiring, address, start/stop and settings calls come from API threads under the
// engine's API lock or a scoped lookup (ChannelScope); the capture-path calls come from the audio
// device's capture thread through the transmit mixer, always inside a scoped lookup, so a channel
// is never deleted while one of them runs. Unless said otherwise an operation returns 0, or -1
// with the engine's last error set by the channel.
#pragma once

#include <cstdint>

#include "media/voice/voe_base.h"

namespace dederi {

class AudioDeviceModule;
class AudioFrame;
class CriticalSectionWrapper;
class ProcessThread;
struct CodecInst;

namespace voe {

class OutputMixer;
class Statistics;
class TransmitMixer;

class Channel {
 public:
  // Makes the channel `channelId` (0..31) of the engine `instanceId` into `channel`: 0, or -1
  // with `channel` null.
  static int32_t CreateChannel(Channel*& channel, int32_t channelId, uint32_t instanceId);

  // Stops sending, receiving and playout and releases everything the channel holds.
  virtual ~Channel() = default;

  // The engine's parts the channel works with, given once after creation; the observer may be
  // null. Then Init.
  virtual int32_t SetEngineInformation(Statistics& engineStatistics, OutputMixer& outputMixer,
                                       TransmitMixer& transmitMixer, ProcessThread& moduleProcessThread,
                                       AudioDeviceModule& audioDeviceModule, VoiceEngineObserver* voiceEngineObserver,
                                       CriticalSectionWrapper* callbackCritSect) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
  virtual int32_t DeRegisterVoiceEngineObserver() = 0;

  // Addresses. The RTCP ports here are 0 for "RTP port + 1"; ipAddr buffers hold 64 bytes.
  virtual int32_t SetLocalReceiver(uint16_t rtpPort, uint16_t rtcpPort, const char ipAddr[64],
                                   const char multicastIpAddr[64]) = 0;
  virtual int32_t GetLocalReceiver(int& port, int& RTCPport, char ipAddr[64]) = 0;
  virtual int32_t SetSendDestination(uint16_t rtpPort, const char ipAddr[64], int sourcePort, uint16_t rtcpPort) = 0;
  virtual int32_t GetSendDestination(int& port, char ipAddr[64], int& sourcePort, int& RTCPport) = 0;
  // Whether an application transport replaces the channel's sockets (read under the channel's
  // callback lock), and whether its own send sockets have a destination.
  virtual bool ExternalTransport() = 0;
  virtual bool SendSocketsInitialized() const = 0;

  virtual int32_t StartReceiving() = 0;
  virtual int32_t StopReceiving() = 0;
  // Playout adds the channel to the output mixer as a participant; the base interface starts the
  // device's playout.
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartSend() = 0;
  virtual int32_t StopSend() = 0;
  // The sending flag, read under the channel's callback lock.
  virtual bool Sending() = 0;

  virtual int32_t SetOnHoldStatus(bool enable, OnHoldModes mode) = 0;
  virtual int32_t GetOnHoldStatus(bool& enabled, OnHoldModes& mode) = 0;
  // Input hold: the channel encodes nothing and only advances its send timestamp.
  virtual bool InputIsOnHold() const = 0;
  virtual int32_t SetNetEQPlayoutMode(NetEqModes mode) = 0;
  virtual int32_t GetNetEQPlayoutMode(NetEqModes& mode) = 0;
  virtual int32_t SetNetEQBGNMode(NetEqBgnModes mode) = 0;
  virtual int32_t GetNetEQBGNMode(NetEqBgnModes& mode) = 0;

  // Capture path, called by the transmit mixer every 10 ms in this order: for a channel whose
  // input is on hold (or for every sending channel after a block that could not be captured)
  // UpdateTimeStamp; otherwise, for a sending channel, Demultiplex with a copy of the processed
  // capture frame and PrepareEncodeAndSend with the mixing frequency; then EncodeAndSend for every
  // sending channel not on hold.
  virtual int32_t GetSendCodec(CodecInst& codec) = 0;
  virtual int32_t Demultiplex(const AudioFrame& audioFrame) = 0;
  virtual int32_t PrepareEncodeAndSend(int mixingFrequency) = 0;
  virtual int32_t EncodeAndSend() = 0;
  // Advances the send timestamp by one frame of the last captured length.
  virtual int32_t UpdateTimeStamp() = 0;

  // Input mute (the channel sends silence) and playout levels, for the volume interface.
  virtual int32_t SetMute(bool enable) = 0;
  virtual bool Mute() const = 0;
  virtual int32_t GetSpeechOutputLevel(uint32_t& level) const = 0;
  virtual int32_t GetSpeechOutputLevelFullRange(uint32_t& level) const = 0;
  // 0.0 to 10.0, checked by the caller.
  virtual int32_t SetChannelOutputVolumeScaling(float scaling) = 0;
  virtual int32_t GetChannelOutputVolumeScaling(float& scaling) const = 0;
  // 0.0 to 1.0 each, checked by the caller.
  virtual int32_t SetOutputVolumePan(float left, float right) = 0;
  virtual int32_t GetOutputVolumePan(float& left, float& right) const = 0;
};

}  // namespace voe
}  // namespace dederi
