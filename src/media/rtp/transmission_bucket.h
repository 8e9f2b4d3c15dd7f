// Paced-send queue of the RTP sender: packet records released against a byte
// budget refilled from the target send rate, or by frame timing.
#pragma once

#include <cstdint>
#include <vector>

#include "media/rtp/rtp_system.h"

namespace dederi {

class RtpRtcpClock;

class TransmissionBucket {
 public:
  explicit TransmissionBucket(RtpRtcpClock* clock);

  void Fill(uint16_t seqNum, uint32_t timestamp, uint16_t numBytes);
  bool Empty();
  void UpdateBytesPerInterval(uint32_t deltaMs, uint16_t targetBitrateKbps);
  // The sequence number of the packet that may leave now, or -1.
  int32_t GetNextPacket();

 private:
  struct Packet {
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint16_t length;
    int64_t storedMs;
  };

  RtpRtcpClock* clock_;
  RtpLock lock_;
  uint32_t accumulatorBytes_ = 0;
  int32_t bytesRemInterval_ = 0;
  std::vector<Packet> packets_;
  Packet lastTransmittedPacket_{0, 0, 0, 0};
  int64_t lastSendTimeMs_ = 0;
};

}  // namespace dederi
