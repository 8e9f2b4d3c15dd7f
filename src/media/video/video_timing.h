// When each received frame is to be rendered and when it must be decoded to be ready in time.
// The timestamp extrapolator maps 90 kHz RTP timestamps to the local millisecond clock (a
// two-state Kalman filter with a change detector); the decode-time tracker keeps the largest
// decode time of the last twenty seconds; the timing moves the current playout delay towards the
// target (jitter delay + decode time + render delay) by at most 100 ms per second of media time.
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/critical_section_wrapper.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/video/video_clock.h"

namespace dederi {

class TimestampExtrapolator {
 public:
  TimestampExtrapolator(VideoClock* clock, int32_t moduleId, int32_t receiverId);
  // A negative time means the clock's.
  void Reset(int64_t nowMs = -1);
  void Update(int64_t tMs, uint32_t timestamp90kHz, bool trace = true);
  // -1 before the first update.
  int64_t ExtrapolateLocalTime(uint32_t timestamp90kHz) const;

  double Slope() const { return w_[0]; }
  double P11() const { return p_[1][1]; }

 private:
  void ResetLocked(int64_t nowMs);
  bool DelayChangeDetection(double error, bool trace);

  std::unique_ptr<RWLockWrapper> lock_;
  VideoClock* clock_;
  int32_t traceId_;
  double w_[2];
  double p_[2][2];
  int64_t startMs_ = 0;
  int64_t prevMs_ = 0;
  uint32_t firstTimestamp_ = 0;
  int32_t wrapArounds_ = 0;
  uint32_t prevTimestamp_ = 0;
  double lambda_ = 1.0;
  uint32_t packetCount_ = 0;
  bool firstAfterReset_ = true;
  double detectorAccumulatorPos_ = 0;
  double detectorAccumulatorNeg_ = 0;
};

class DecodeTimeTracker {
 public:
  DecodeTimeTracker() { Reset(); }
  void Reset();
  // The decode time; the first one after a reset is not recorded.
  int32_t AddDecodeTime(int64_t startMs, int64_t nowMs);
  int32_t MaxDecodeTime() const { return filteredMax_; }

 private:
  void Record(int32_t decodeTimeMs, int64_t nowMs);
  void Refilter(int64_t nowMs);

  int32_t filteredMax_ = 0;
  bool ignoreNext_ = true;
  int32_t shortMax_ = 0;
  struct Entry {
    int32_t maxMs;
    int64_t timeMs;
  } history_[20];
};

class VideoTiming {
 public:
  // The master owns its extrapolator; a timing made with a master's shares it.
  VideoTiming(VideoClock* clock, int32_t moduleId, int32_t receiverId, VideoTiming* master = nullptr);
  ~VideoTiming();

  void Reset(int64_t nowMs = -1);
  void ClearDecodeTimes();
  void SetRenderDelay(uint32_t ms);
  void SetMinimumTotalDelay(uint32_t ms);
  void SetJitterDelay(uint32_t ms);
  void AdjustCurrentDelay(uint32_t frameTimestamp);
  void AdjustCurrentDelay(int64_t renderTimeMs, int64_t actualDecodeTimeMs);
  int32_t DecodeFinished(uint32_t timestamp, int64_t decodeStartMs, int64_t nowMs);
  void NoteArrival(uint32_t timestamp, int64_t lastPacketTimeMs);
  // -1 for a frame more than two seconds early.
  int64_t RenderTime(uint32_t frameTimestamp, int64_t nowMs) const;
  // How long decoding may still wait for this frame (0 when it is due).
  uint32_t WaitBudget(int64_t renderTimeMs, int64_t nowMs) const;
  uint32_t TargetDelay() const;
  uint32_t CurrentDelay() const;
  int32_t MaxDecodeTime() const;

 private:
  uint32_t TargetDelayInternal() const;
  int32_t MaxDecodeTimeLocked() const;

  std::unique_ptr<CriticalSectionWrapper> lock_;
  int32_t moduleId_;
  int32_t receiverId_;
  VideoClock* clock_;
  bool master_;
  TimestampExtrapolator* extrapolator_;
  DecodeTimeTracker decodeTimes_;
  uint32_t renderDelayMs_ = 10;
  uint32_t minTotalDelayMs_ = 0;
  uint32_t requiredDelayMs_ = 0;
  uint32_t currentDelayMs_ = 0;
  uint32_t prevFrameTimestamp_ = 0;
};

}  // namespace dederi
