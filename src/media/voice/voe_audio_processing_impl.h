// The audio processing interface over the engine's processing module, the channels and the
// transmit mixer (see voe_audio_processing.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_audio_processing.h"

namespace dederi {

namespace voe {
// Declares the class behind the engine's audio processing interface. Its own state is small: a
// pointer to the data shared by the engine's sub-interfaces, and one byte for the chosen kind of
// echo canceller. The processing module is reached through Module(), which can yield null, so a
// result must be checked before use. ApmError gives failures one common form, so a method can
// report and return in a single statement.
class SharedData;
}

class VoEAudioProcessingImpl : public VoEAudioProcessing {
 public:
  int SetNsStatus(bool enable, NsModes mode) override;
  int GetNsStatus(bool& enabled, NsModes& mode) override;
  int SetAgcStatus(bool enable, AgcModes mode) override;
  int GetAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetAgcConfig(AgcConfig config) override;
  int GetAgcConfig(AgcConfig& config) override;
  int SetEcStatus(bool enable, EcModes mode) override;
  int GetEcStatus(bool& enabled, EcModes& mode) override;
  int EnableDriftCompensation(bool enable) override;
  bool DriftCompensationEnabled() override;
  void SetDelayOffsetMs(int offset) override;
  int DelayOffsetMs() override;
  int SetAECMMode(AecmModes mode, bool enableCNG) override;
  int GetAECMMode(AecmModes& mode, bool& enabledCNG) override;
  int EnableHighPassFilter(bool enable) override;
  bool IsHighPassFilterEnabled() override;
  int SetRxNsStatus(int channel, bool enable, NsModes mode) override;
  int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) override;
  int SetRxAgcStatus(int channel, bool enable, AgcModes mode) override;
  int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) override;
  int SetRxAgcConfig(int channel, AgcConfig config) override;
  int GetRxAgcConfig(int channel, AgcConfig& config) override;
  int RegisterRxVadObserver(int channel, VoERxVadCallback& observer) override;
  int DeRegisterRxVadObserver(int channel) override;
  int VoiceActivityIndicator(int channel) override;
  int SetEcMetricsStatus(bool enable) override;
  int GetEcMetricsStatus(bool& enabled) override;
  int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) override;
  int GetEcDelayMetrics(int& delay_median, int& delay_std) override;
  int StartDebugRecording(const char* fileNameUTF8) override;
  int StopDebugRecording() override;
  int SetTypingDetectionStatus(bool enable) override;
  int GetTypingDetectionStatus(bool& enabled) override;
  int TimeSinceLastTyping(int& seconds) override;
  int SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold, int penaltyDecay,
                                   int typeEventDelay) override;
  void EnableStereoChannelSwapping(bool enable) override;
  bool IsStereoChannelSwappingEnabled() override;

 protected:
  // Protected, as is the destructor, so an object exists only as part of a derived class and isn't
  // deleted through a pointer to this type.
  explicit VoEAudioProcessingImpl(voe::SharedData* shared);
  ~VoEAudioProcessingImpl() override;

 private:
  int32_t TraceId() const;
  // The engine's module, or null (8026) outside Init ... Terminate.
  AudioProcessing* Module();
  // 8097 at `level` with `text`, -1.
  int ApmError(TraceLevel level, const char* text);
  // The module isn't cached beside this pointer, because Init installs it and Terminate takes it
  // away during this object's life.
  voe::SharedData* shared_;
  // Lives here and not in the module, so the choice has a value even while there is no module; it
  // starts as the full canceller.
  uint8_t ec_choice_full_ = 1;  // 1: the full canceller is the chosen kind, 0: the mobile one
};

}  // namespace dederi
