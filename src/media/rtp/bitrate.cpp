/*
 * Turns byte and packet counts into rates averaged over recent intervals. Update only adds to the
 * counters; Process, which has to be called regularly, closes an interval and recomputes both
 * rates, while BitrateNow estimates between those calls without changing anything.
 */
#include "media/rtp/bitrate.h"

#include "media/rtp/rtp_clock.h"

namespace dederi {

Bitrate::Bitrate(RtpRtcpClock* clock) : clock_(clock) {}

void Bitrate::Update(int32_t bytes) {
  bytesCount_ += static_cast<uint32_t>(bytes);
  ++packetCount_;
}

uint32_t Bitrate::BitrateNow() const {
  const int64_t diff = clock_->GetTimeInMS() - timeLastRateUpdate_;
  if (diff > 10000) {
    return bitrate_;
  }
  // The last rate weighs as one second, plus what was counted since.
  const int64_t bits = static_cast<int64_t>(bitrate_) * 1000 + static_cast<int64_t>(bytesCount_) * 8000;
  // With a last rate of 80000, 3000 bytes counted and 200 ms passed, this is 104000000 / 1200 =
  // 86666 bits per second.
  return static_cast<uint32_t>(bits / (diff + 1000));
}

void Bitrate::Process() {
  const int64_t now = clock_->GetTimeInMS();
  const int64_t diff = now - timeLastRateUpdate_;
  if (diff < 100) {
    return;
  }
  if (diff > 10000) {
    timeLastRateUpdate_ = now;
    bytesCount_ = 0;
    packetCount_ = 0;
    return;
  }
  packetRateArray_[bitrateNextIdx_] = (static_cast<int64_t>(packetCount_) * 1000) / diff;
  bitrateArray_[bitrateNextIdx_] = 8 * ((static_cast<int64_t>(bytesCount_) * 1000) / diff);
  bitrateDiffMS_[bitrateNextIdx_] = diff;
  bitrateNextIdx_ = static_cast<uint8_t>((bitrateNextIdx_ + 1) % 10);

  int64_t sumDiffMS = 0;
  int64_t sumBitrateMS = 0;
  int64_t sumPacketrateMS = 0;
  // Each interval weighs by its duration, so unfilled slots add nothing; the one just stored lasts
  // at least 100 ms, which keeps the divisor above zero.
  for (int i = 0; i < 10; ++i) {
    sumDiffMS += bitrateDiffMS_[i];
    sumBitrateMS += bitrateArray_[i] * bitrateDiffMS_[i];
    sumPacketrateMS += packetRateArray_[i] * bitrateDiffMS_[i];
  }
  timeLastRateUpdate_ = now;
  bytesCount_ = 0;
  packetCount_ = 0;
  packetRate_ = static_cast<uint32_t>(sumPacketrateMS / sumDiffMS);
  bitrate_ = static_cast<uint32_t>(sumBitrateMS / sumDiffMS);
}

}  // namespace dederi
