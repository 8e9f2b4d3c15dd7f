// Ring of the most recently sent RTP packets of one sender, for resending on NACK.
#pragma once

#include <cstdint>
#include <vector>

#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"

namespace dederi {

class RtpRtcpClock;

class RTPPacketHistory {
 public:
  explicit RTPPacketHistory(RtpRtcpClock* clock);

  void SetStorePacketsStatus(bool enable, uint16_t numberToStore);
  bool StorePackets() const;

  int32_t PutRTPPacket(const uint8_t* packet, uint16_t packetLength, uint16_t maxPacketLength, int64_t captureTimeMs,
                       StorageType type);
  // `packetLength` holds the buffer size on entry and the packet length on return
  // (0 when the packet was resent less than `minElapsedTimeMs` ago).
  bool GetRTPPacket(uint16_t sequenceNumber, uint32_t minElapsedTimeMs, uint8_t* packet, uint16_t* packetLength,
                    int64_t* storedTimeMs, StorageType* type);
  void UpdateResendTime(uint16_t sequenceNumber);

 private:
  void Allocate(uint16_t numberToStore);
  void Free();
  bool FindSeqNum(uint16_t sequenceNumber, int32_t* index) const;

  RtpRtcpClock* clock_;
  mutable RtpLock lock_;
  bool store_ = false;
  uint16_t prevIndex_ = 0;
  uint16_t maxPacketLength_ = 0;
  std::vector<std::vector<uint8_t>> storedPackets_;
  std::vector<uint16_t> storedSeqNums_;
  std::vector<uint16_t> storedLengths_;
  std::vector<int64_t> storedTimes_;
  std::vector<int64_t> storedResendTimes_;
  std::vector<StorageType> storedTypes_;
};

}  // namespace dederi
