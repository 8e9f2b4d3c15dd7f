// Packet and bit rate meter over a sliding window of ten intervals. No lock:
// each owner calls it under its own.
#pragma once

#include <cstdint>

namespace dederi {

class RtpRtcpClock;

class Bitrate {
 public:
  explicit Bitrate(RtpRtcpClock* clock);

  void Update(int32_t bytes);
  uint32_t PacketRate() const { return packetRate_; }
  uint32_t BitrateLast() const { return bitrate_; }
  uint32_t BitrateNow() const;
  void Process();

 private:
  RtpRtcpClock* clock_;
  uint32_t packetRate_ = 0;
  uint32_t bitrate_ = 0;
  uint8_t bitrateNextIdx_ = 0;
  int64_t packetRateArray_[10] = {};
  int64_t bitrateArray_[10] = {};
  int64_t bitrateDiffMS_[10] = {};
  int64_t timeLastRateUpdate_ = 0;
  uint32_t bytesCount_ = 0;
  uint32_t packetCount_ = 0;
};

}  // namespace dederi
