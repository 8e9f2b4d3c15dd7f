// The base interface of the voice engine and its device sink: the audio device module hands every
// captured 10 ms block to RecordedDataIsAvailable (capture thread), which runs the transmit mixer,
// and asks NeedMorePlayData for every block it plays (render thread), which runs the output mixer.
// Device errors and warnings reach the registered VoiceEngineObserver.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_device/audio_device_defines.h"
#include "media/coding/audio_frame.h"
#include "media/voice/voe_base.h"

namespace dederi {

class CriticalSectionWrapper;

namespace voe {
class SharedData;
}

class VoEBaseImpl : public VoEBase, public AudioTransport, public AudioDeviceObserver {
 public:
  int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override;
  int DeRegisterVoiceEngineObserver() override;
  int Init(AudioDeviceModule* external_adm = nullptr) override;
  int Terminate() override;
  int MaxNumOfChannels() override;
  int CreateChannel() override;
  int DeleteChannel(int channel) override;
  int SetLocalReceiver(int channel, int port, int RTCPport = -1, const char ipAddr[64] = nullptr,
                       const char multiCastAddr[64] = nullptr) override;
  int GetLocalReceiver(int channel, int& port, int& RTCPport, char ipAddr[64]) override;
  int SetSendDestination(int channel, int port, const char ipaddr[64], int sourcePort = -1,
                         int RTCPport = -1) override;
  int GetSendDestination(int channel, int& port, char ipAddr[64], int& sourcePort, int& RTCPport) override;
  int StartReceive(int channel) override;
  int StopListen(int channel) override;
  int StartPlayout(int channel) override;
  int StopPlayout(int channel) override;
  int StartSend(int channel) override;
  int StopSend(int channel) override;
  int GetVersion(char version[1024]) override;
  int LastError() override;
  int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode = kHoldSendAndPlay) override;
  int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) override;
  int SetNetEQPlayoutMode(int channel, NetEqModes mode) override;
  int GetNetEQPlayoutMode(int channel, NetEqModes& mode) override;
  int SetNetEQBGNMode(int channel, NetEqBgnModes mode) override;
  int GetNetEQBGNMode(int channel, NetEqBgnModes& mode) override;

  // AudioTransport (device threads).
  int32_t RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples, uint8_t nBytesPerSample,
                                  uint8_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS, int32_t clockDrift,
                                  uint32_t currentMicLevel, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels, uint32_t samplesPerSec,
                           void* audioSamples, uint32_t& nSamplesOut) override;

  // AudioDeviceObserver (process thread).
  void OnErrorIsReported(ErrorCode error) override;
  void OnWarningIsReported(WarningCode warning) override;

 protected:
  explicit VoEBaseImpl(voe::SharedData* shared);
  ~VoEBaseImpl() override;

 private:
  int32_t StartPlayout();
  int32_t StopPlayout();
  int32_t StartSend();
  int32_t StopSend();
  int32_t TerminateInternal();
  void UndoInit();
  int32_t TraceId() const;

  VoiceEngineObserver* voice_engine_observer_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  bool voice_engine_observer_enabled_ = false;
  uint16_t old_voe_mic_level_ = 0;  // capture thread only
  uint32_t old_mic_level_ = 0;
  AudioFrame audio_frame_;  // render thread only
  voe::SharedData* shared_;
};

}  // namespace dederi
