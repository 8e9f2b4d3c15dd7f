// Types shared by the RTP send path and its callers: storage kinds, the
// outgoing transport and the telephone-event feedback.
#pragma once

#include <cstdint>

namespace dederi {

enum StorageType : int32_t {
  kDontStore = 0,
  kDontRetransmit = 1,
  kAllowRetransmission = 2,
};

// Puts RTP and RTCP packets on the wire; returns the bytes sent, negative on failure.
class Transport {
 public:
  virtual int SendPacket(int channel, const void* data, int length) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
  virtual ~Transport() = default;
};

class RtpAudioFeedback {
 public:
  virtual void OnReceivedTelephoneEvent(int32_t id, uint8_t event, bool endOfEvent) = 0;
  virtual void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t lengthMs, uint8_t volume) = 0;
  virtual ~RtpAudioFeedback() = default;
};

}  // namespace dederi
