// The DTMF interface of the voice engine: telephone events sent in or out of band, their payload
// type, the playout of received events and the local tones. Got with VoEDtmf::GetInterface(engine)
// and given back with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

namespace dederi {

class VoiceEngine;

class VoEDtmf {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEDtmf* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  // Events 0..255 out of band, 0..15 in band; 100..60,000 ms; 0..36 dB.
  virtual int SendTelephoneEvent(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                                 int attenuationDb = 10) = 0;
  virtual int SetSendTelephoneEventPayloadType(int channel, unsigned char type) = 0;
  virtual int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) = 0;
  virtual int SetDtmfPlayoutStatus(int channel, bool enable) = 0;
  virtual int GetDtmfPlayoutStatus(int channel, bool& enabled) = 0;
  // Local feedback of the sent tones: when they go out, or at once with direct feedback.
  virtual int SetDtmfFeedbackStatus(bool enable, bool directFeedback = false) = 0;
  virtual int GetDtmfFeedbackStatus(bool& enabled, bool& directFeedback) = 0;
  virtual int PlayDtmfTone(int eventCode, int lengthMs = 200, int attenuationDb = 10) = 0;
  virtual int StartPlayingDtmfTone(int eventCode, int attenuationDb = 10) = 0;
  virtual int StopPlayingDtmfTone() = 0;
  // Not supported: 8003.
  virtual int RegisterTelephoneEventDetection(int channel, int detectionMethod, void* observer) = 0;
  virtual int DeRegisterTelephoneEventDetection(int channel) = 0;
  virtual int GetTelephoneEventDetectionStatus(int channel, bool& enabled, int& detectionMethod) = 0;

 protected:
  virtual ~VoEDtmf() = default;
};

}  // namespace dederi
