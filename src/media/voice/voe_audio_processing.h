// The audio processing interface of the voice engine: the capture-side noise suppression, gain
// control, echo control, high-pass filter, echo metrics and typing detection of the engine's audio
// processing module; a channel's receive-side noise suppression, gain control and voice activity
// observer; stereo channel swapping. Got with VoEAudioProcessing::GetInterface(engine) and given
// back with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

#include "media/voice/voice_channel.h"

namespace dederi {

class VoiceEngine;

// The mode enums take any int (other values have a meaning of their own below).
// Noise suppression: 0 unchanged, 1 default, 2 conference, 3 low, 4 moderate, 5 high, 6 very high.
enum NsModes : int { kNsUnchanged = 0, kNsDefault, kNsConference, kNsLowSuppression, kNsModerateSuppression,
               kNsHighSuppression, kNsVeryHighSuppression };
// Gain control: 0 unchanged, 1 default, 2 adaptive analog, 3 adaptive digital, 4 fixed digital.
enum AgcModes : int { kAgcUnchanged = 0, kAgcDefault, kAgcAdaptiveAnalog, kAgcAdaptiveDigital, kAgcFixedDigital };
// Echo control: 0 unchanged, 1 default, 2 conference, 3 the full canceller, 4 mobile.
enum EcModes : int { kEcUnchanged = 0, kEcDefault, kEcConference, kEcAec, kEcAecm };
// Mobile echo control routing.
enum AecmModes : int { kAecmQuietEarpieceOrHeadset = 0, kAecmEarpiece, kAecmLoudEarpiece, kAecmSpeakerphone,
                 kAecmLoudSpeakerphone };

class VoEAudioProcessing {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEAudioProcessing* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int GetNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int GetAgcStatus(bool& enabled, AgcModes& mode) = 0;
  virtual int SetAgcConfig(AgcConfig config) = 0;
  virtual int GetAgcConfig(AgcConfig& config) = 0;
  virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
  virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
  // Not supported here: always -1.
  virtual int EnableDriftCompensation(bool enable) = 0;
  virtual bool DriftCompensationEnabled() = 0;
  virtual void SetDelayOffsetMs(int offset) = 0;
  virtual int DelayOffsetMs() = 0;
  virtual int SetAECMMode(AecmModes mode = kAecmSpeakerphone, bool enableCNG = true) = 0;
  virtual int GetAECMMode(AecmModes& mode, bool& enabledCNG) = 0;
  virtual int EnableHighPassFilter(bool enable) = 0;
  virtual bool IsHighPassFilterEnabled() = 0;
  virtual int SetRxNsStatus(int channel, bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) = 0;
  virtual int SetRxAgcStatus(int channel, bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) = 0;
  virtual int SetRxAgcConfig(int channel, AgcConfig config) = 0;
  virtual int GetRxAgcConfig(int channel, AgcConfig& config) = 0;
  virtual int RegisterRxVadObserver(int channel, VoERxVadCallback& observer) = 0;
  virtual int DeRegisterRxVadObserver(int channel) = 0;
  // 1 while the channel's encoder last saw speech, 0 otherwise; -1 on failure.
  virtual int VoiceActivityIndicator(int channel) = 0;
  virtual int SetEcMetricsStatus(bool enable) = 0;
  virtual int GetEcMetricsStatus(bool& enabled) = 0;
  virtual int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) = 0;
  virtual int GetEcDelayMetrics(int& delay_median, int& delay_std) = 0;
  virtual int StartDebugRecording(const char* fileNameUTF8) = 0;
  virtual int StopDebugRecording() = 0;
  virtual int SetTypingDetectionStatus(bool enable) = 0;
  virtual int GetTypingDetectionStatus(bool& enabled) = 0;
  virtual int TimeSinceLastTyping(int& seconds) = 0;
  // Each argument that is not 0 replaces the parameter of the same place.
  virtual int SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold,
                                           int penaltyDecay, int typeEventDelay = 0) = 0;
  virtual void EnableStereoChannelSwapping(bool enable) = 0;
  virtual bool IsStereoChannelSwappingEnabled() = 0;

 protected:
  virtual ~VoEAudioProcessing() = default;
};

}  // namespace dederi
