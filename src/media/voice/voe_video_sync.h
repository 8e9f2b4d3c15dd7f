// The playout timing of the voice engine for lip sync: the device's playout buffer, a channel's
// minimum playout delay and delay estimate, its first RTP timestamp and sequence number and the
// timestamp being played. Got with VoEVideoSync::GetInterface(engine) and given back with Release.
#pragma once

namespace dederi {

class RtpRtcp;
class VoiceEngine;

class VoEVideoSync {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEVideoSync* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int GetPlayoutBufferSize(int& bufferMs) = 0;
  // 0..1,000 ms.
  virtual int SetMinimumPlayoutDelay(int channel, int delayMs) = 0;
  virtual int GetDelayEstimate(int channel, int& delayMs) = 0;
  virtual int SetInitTimestamp(int channel, unsigned int timestamp) = 0;
  virtual int SetInitSequenceNumber(int channel, short sequenceNumber) = 0;
  virtual int GetPlayoutTimestamp(int channel, unsigned int& timestamp) = 0;
  virtual int GetRtpRtcp(int channel, RtpRtcp*& rtpRtcpModule) = 0;

 protected:
  virtual ~VoEVideoSync() = default;
};

}  // namespace dederi
