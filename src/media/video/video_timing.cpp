/*
 * Turns 90 kHz frame timestamps into local render times and works out how far playout should lag.
 * The extrapolator fits a line through pairs of arrival time and timestamp, and the decode time
 * tracker keeps the largest recent decode time. RenderTime adds the current delay to the line's
 * estimate; WaitBudget takes decode and render time off again to find how long decoding can wait.
 * A timing built with a master shares that master's extrapolator, which therefore has a lock of
 * its own.
 */
#include "media/video/video_timing.h"

#include <algorithm>
#include <cmath>

#include "media/system/trace.h"

namespace dederi {

namespace {
constexpr int64_t kMaxExtrapolatorGapMs = 10000;
constexpr uint32_t kStartUpPackets = 2;
constexpr double kAlarmThreshold = 60000;
constexpr double kAccDrift = 6600;
constexpr double kAccMaxError = 7000;
constexpr double kP11AfterAlarm = 1e10;
constexpr int64_t kDecodeTimeWindowMs = 20000;
constexpr int64_t kEarlyLimitMs = 2000;
}  // namespace

// ---------------------------------------------------------------------------------------------
// TimestampExtrapolator

TimestampExtrapolator::TimestampExtrapolator(VideoClock* clock, int32_t moduleId, int32_t receiverId)
    : lock_(RWLockWrapper::CreateRWLock()), clock_(clock), traceId_((moduleId << 16) + receiverId) {
  Reset();
}

void TimestampExtrapolator::Reset(int64_t nowMs) {
  WriteLockScoped lock(*lock_);
  ResetLocked(nowMs);
}

void TimestampExtrapolator::ResetLocked(int64_t nowMs) {
  startMs_ = nowMs >= 0 ? nowMs : clock_->NowMs();
  prevMs_ = startMs_;
  firstTimestamp_ = 0;
  // The fitted line is: ticks since the first timestamp = w_[0] * ms since the start + w_[1]. It
  // begins at the nominal 90 ticks per ms, with a small variance for the slope and a huge one for
  // the unknown offset.
  w_[0] = 90.0;
  w_[1] = 0;
  p_[0][0] = 1;
  p_[1][1] = kP11AfterAlarm;
  p_[0][1] = p_[1][0] = 0;
  firstAfterReset_ = true;
  prevTimestamp_ = 0;
  wrapArounds_ = 0;
  packetCount_ = 0;
  detectorAccumulatorPos_ = 0;
  detectorAccumulatorNeg_ = 0;
}

void TimestampExtrapolator::Update(int64_t tMs, uint32_t ts90kHz, bool trace) {
  WriteLockScoped lock(*lock_);
  if (tMs - prevMs_ > kMaxExtrapolatorGapMs) {
    // After a long silence the old mapping says nothing about the new one.
    ResetLocked(clock_->NowMs());
  } else {
    prevMs_ = tMs;
  }
  const int32_t oldWraps = wrapArounds_;
  // A smaller number that is still ahead modulo 2^32 has wrapped: from 4294967000 to 704 is a step
  // of 1000. The second branch takes the wrap back when a reordered packet from before it arrives.
  // A prevTimestamp_ of 0 stands for no packet yet.
  if (prevTimestamp_ != 0) {
    if (ts90kHz<prevTimestamp_&& static_cast<int32_t>(ts90kHz - prevTimestamp_)> 0) {
      ++wrapArounds_;
    } else if (ts90kHz >= prevTimestamp_ && static_cast<int32_t>(prevTimestamp_ - ts90kHz) > 0) {
      --wrapArounds_;
    }
  }
  prevTimestamp_ = ts90kHz;

  const double t = static_cast<double>(tMs - startMs_);
  if (firstAfterReset_) {
    firstTimestamp_ = ts90kHz;
    firstAfterReset_ = false;
    // Puts the first packet exactly on the line, so its residual is 0: at t = 20 ms the offset
    // becomes -1800.
    w_[1] = -(t * w_[0]);
  }
  // A wrap lowers the raw timestamp, so the offset drops along with it. This has to come before
  // the residual, which would otherwise jump by the whole 32-bit range.
  w_[1] -= (wrapArounds_ - oldWraps) * 4294967295.0;
  const double residual = (static_cast<double>(ts90kHz) - static_cast<double>(firstTimestamp_)) - t * w_[0] - w_[1];
  if (DelayChangeDetection(residual, trace) && packetCount_ >= kStartUpPackets) {
    p_[1][1] = kP11AfterAlarm;  // a change of the offset: let the filter learn it again quickly
  }

  // One step of recursive least squares with the input (t, 1): k0 and k1 divide the residual
  // between slope and offset, and lambda_ is the forgetting factor.
  const double denominator = lambda_ + t * (p_[0][0] * t + p_[0][1]) + (p_[1][0] * t + p_[1][1]);
  const double k0 = (p_[0][0] * t + p_[0][1]) / denominator;
  const double k1 = (p_[1][0] * t + p_[1][1]) / denominator;
  w_[0] += k0 * residual;
  w_[1] += k1 * residual;
  // The four entries are computed from the old matrix before one is stored; writing p_[0][0] early
  // would spoil p10.
  const double p00 = (p_[0][0] - k0 * (t * p_[0][0] + p_[1][0])) / lambda_;
  const double p01 = (p_[0][1] - k0 * (t * p_[0][1] + p_[1][1])) / lambda_;
  const double p10 = (p_[1][0] - k1 * (t * p_[0][0] + p_[1][0])) / lambda_;
  const double p11 = (p_[1][1] - k1 * (t * p_[0][1] + p_[1][1])) / lambda_;
  p_[0][0] = p00;
  p_[0][1] = p01;
  p_[1][0] = p10;
  p_[1][1] = p11;
  if (packetCount_ < kStartUpPackets) ++packetCount_;
  if (trace) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId_, "w[0]=%f w[1]=%f ts=%u tMs=%u", w_[0], w_[1], ts90kHz,
               static_cast<uint32_t>(tMs - startMs_));
  }
}

int64_t TimestampExtrapolator::ExtrapolateLocalTime(uint32_t ts90kHz) const {
  ReadLockScoped lock(*lock_);
  if (packetCount_ == 0) return -1;
  // One packet does not give a slope, so the nominal 90 ticks per ms is applied from the last
  // arrival: 3000 ticks later means 33 ms later.
  if (packetCount_ < kStartUpPackets) {
    return prevMs_ + static_cast<int64_t>(static_cast<uint32_t>(ts90kHz - prevTimestamp_) / 90.0 + 0.5);
  }
  if (w_[0] < 1e-3) return startMs_;
  const double diff = static_cast<double>(ts90kHz) - static_cast<double>(firstTimestamp_);
  // Solves the line for time. With startMs_ 1000, slope 90, offset -1800 and a timestamp 7200
  // ticks past the first, the result is 1000 + 9000 / 90 = 1100 ms.
  return static_cast<int64_t>(static_cast<double>(startMs_) + (diff - w_[1]) / w_[0] + 0.5);
}

// Two-sided cumulative sum test on the residual, in ticks. An update moves a sum towards its alarm
// by at most 7000 - 6600 = 400, so passing 60000 takes at least 151 updates, and residuals smaller
// than the drift drain it again. One late packet raises no alarm; a lasting shift well above 6600
// ticks (about 73 ms) does.
bool TimestampExtrapolator::DelayChangeDetection(double error, bool trace) {
  error = std::clamp(error, -kAccMaxError, kAccMaxError);
  detectorAccumulatorPos_ = std::max(detectorAccumulatorPos_ + error - kAccDrift, 0.0);
  detectorAccumulatorNeg_ = std::min(detectorAccumulatorNeg_ + error + kAccDrift, 0.0);
  if (detectorAccumulatorPos_ > kAlarmThreshold || detectorAccumulatorNeg_ < -kAlarmThreshold) {
    if (trace) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, traceId_, "g1=%f g2=%f alarm=1", detectorAccumulatorPos_,
                 detectorAccumulatorNeg_);
    }
    detectorAccumulatorPos_ = detectorAccumulatorNeg_ = 0;
    return true;
  }
  if (trace) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId_, "g1=%f g2=%f alarm=0", detectorAccumulatorPos_,
               detectorAccumulatorNeg_);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// DecodeTimeTracker

void DecodeTimeTracker::Reset() {
  filteredMax_ = 0;
  ignoreNext_ = true;
  shortMax_ = 0;
  for (Entry& e : history_) e = {0, -1};
}

int32_t DecodeTimeTracker::AddDecodeTime(int64_t startMs, int64_t nowMs) {
  const int32_t decodeTime = static_cast<int32_t>(nowMs - startMs);
  if (ignoreNext_) {
    ignoreNext_ = false;
  } else {
    Record(decodeTime, nowMs);
    Refilter(nowMs);
  }
  return decodeTime;
}

// history_[0] is the newest entry, and decode times within a second of it gather in shortMax_.
// With an entry at 5000, 30 ms at 5400 is held back, and 25 ms at 6100 shifts the history and
// stores 30.
void DecodeTimeTracker::Record(int32_t decodeTimeMs, int64_t nowMs) {
  if (history_[0].timeMs != -1 && nowMs - history_[0].timeMs < 1000) {
    shortMax_ = std::max(shortMax_, decodeTimeMs);
    return;
  }
  if (history_[0].timeMs == -1) {
    shortMax_ = decodeTimeMs;
  } else {
    for (int i = 19; i > 0; --i) history_[i] = history_[i - 1];
  }
  // The decode time that opens a new second counts too.
  shortMax_ = std::max(shortMax_, decodeTimeMs);
  history_[0] = {shortMax_, nowMs};
  shortMax_ = 0;
}

void DecodeTimeTracker::Refilter(int64_t nowMs) {
  filteredMax_ = shortMax_;
  for (const Entry& e : history_) {
    // Entries run from newest to oldest, so the first unused or expired one ends the search.
    if (e.timeMs == -1 || nowMs - e.timeMs > kDecodeTimeWindowMs) break;
    filteredMax_ = std::max(filteredMax_, e.maxMs);
  }
}

// ---------------------------------------------------------------------------------------------
// VideoTiming

VideoTiming::VideoTiming(VideoClock* clock, int32_t moduleId, int32_t receiverId, VideoTiming* master)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      moduleId_(moduleId),
      receiverId_(receiverId),
      clock_(clock),
      master_(master == nullptr),
      extrapolator_(master == nullptr ? new TimestampExtrapolator(clock, moduleId, receiverId)
                                      : master->extrapolator_) {
  Reset();
}

VideoTiming::~VideoTiming() {
  if (master_) delete extrapolator_;
}

void VideoTiming::Reset(int64_t nowMs) {
  CriticalSectionScoped cs(lock_.get());
  // The extrapolator may be shared, so a reset here also drops the mapping the other timing uses.
  extrapolator_->Reset(nowMs >= 0 ? nowMs : clock_->NowMs());
  decodeTimes_.Reset();
  renderDelayMs_ = 10;
  minTotalDelayMs_ = 0;
  requiredDelayMs_ = 0;
  // Zero means not set yet: the next adjustment by timestamp jumps straight to the target.
  currentDelayMs_ = 0;
  prevFrameTimestamp_ = 0;
}

void VideoTiming::ClearDecodeTimes() {
  CriticalSectionScoped cs(lock_.get());
  decodeTimes_.Reset();
}

void VideoTiming::SetRenderDelay(uint32_t ms) {
  CriticalSectionScoped cs(lock_.get());
  renderDelayMs_ = ms;
}

void VideoTiming::SetMinimumTotalDelay(uint32_t ms) {
  CriticalSectionScoped cs(lock_.get());
  minTotalDelayMs_ = ms;
}

void VideoTiming::SetJitterDelay(uint32_t ms) {
  CriticalSectionScoped cs(lock_.get());
  if (ms != requiredDelayMs_) {
    if (master_) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_, "Desired jitter buffer level: %u ms",
                 ms);
    }
    requiredDelayMs_ = ms;
  }
}

int32_t VideoTiming::MaxDecodeTimeLocked() const {
  const int32_t maxDecode = decodeTimes_.MaxDecodeTime();
  if (maxDecode < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, (moduleId_ << 16) + receiverId_, "Negative maximum decode time: %d",
               maxDecode);
    return -1;
  }
  return maxDecode;
}

int32_t VideoTiming::MaxDecodeTime() const {
  CriticalSectionScoped cs(lock_.get());
  return MaxDecodeTimeLocked();
}

uint32_t VideoTiming::TargetDelayInternal() const {
  return requiredDelayMs_ + renderDelayMs_ + static_cast<uint32_t>(MaxDecodeTimeLocked());
}

uint32_t VideoTiming::TargetDelay() const {
  CriticalSectionScoped cs(lock_.get());
  return std::max(TargetDelayInternal(), minTotalDelayMs_);
}

uint32_t VideoTiming::CurrentDelay() const {
  CriticalSectionScoped cs(lock_.get());
  return currentDelayMs_;
}

void VideoTiming::AdjustCurrentDelay(uint32_t frameTimestamp) {
  CriticalSectionScoped cs(lock_.get());
  const uint32_t target = std::max(TargetDelayInternal(), minTotalDelayMs_);
  if (currentDelayMs_ == 0) {
    currentDelayMs_ = target;
  } else if (target != currentDelayMs_) {
    int64_t elapsedTicks;
    if (frameTimestamp < 0x0000FFFF && prevFrameTimestamp_ > 0xFFFF0000) {
      elapsedTicks = static_cast<int64_t>(frameTimestamp) - prevFrameTimestamp_ + (int64_t{1} << 32);
    } else {
      elapsedTicks = static_cast<uint32_t>(frameTimestamp - prevFrameTimestamp_);
    }
    // At most 100 ms of delay change per second of media time.
    const int64_t maxChange = elapsedTicks * 100 / 90000;
    // 3000 ticks allow 3 ms of change, so a delay of 50 heading for 80 reaches 53. Below 900 ticks
    // the allowance rounds to 0, and keeping the old timestamp lets the ticks add up over several
    // frames.
    if (maxChange <= 0) return;  // no media time passed: keep the previous timestamp too
    const int64_t delta = std::clamp<int64_t>(static_cast<int64_t>(target) - currentDelayMs_, -maxChange, maxChange);
    currentDelayMs_ = static_cast<uint32_t>(currentDelayMs_ + delta);
  }
  prevFrameTimestamp_ = frameTimestamp;
}

// The render time less decode time and render delay is the latest start for decoding. With 1000,
// 15 and 10 that is 975; a start at 985 is 10 ms late and raises a delay of 50 to 60, or to 55 if
// that is the target. An early start changes nothing.
void VideoTiming::AdjustCurrentDelay(int64_t renderTimeMs, int64_t actualDecodeTimeMs) {
  CriticalSectionScoped cs(lock_.get());
  const uint32_t target = std::max(TargetDelayInternal(), minTotalDelayMs_);
  const int64_t delayed = actualDecodeTimeMs - (renderTimeMs - MaxDecodeTimeLocked() - renderDelayMs_);
  if (delayed >= 0) {
    // Decoding began late: the playout delay grows by as much, up to the target.
    currentDelayMs_ = static_cast<uint32_t>(std::min<int64_t>(currentDelayMs_ + delayed, target));
  }
}

int32_t VideoTiming::DecodeFinished(uint32_t timestamp, int64_t decodeStartMs, int64_t nowMs) {
  CriticalSectionScoped cs(lock_.get());
  const int32_t maxDecodeBefore = MaxDecodeTimeLocked();
  const int32_t decodeTime = decodeTimes_.AddDecodeTime(decodeStartMs, nowMs);
  const int32_t traceId = (moduleId_ << 16) + receiverId_;
  if (decodeTime < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, traceId, "Codec timer error: %d", decodeTime);
  }
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Frame decoded: timeStamp=%u decTime=%d maxDecTime=%u, at %u",
               timestamp, decodeTime, static_cast<uint32_t>(maxDecodeBefore), static_cast<uint32_t>(nowMs));
  }
  return 0;
}

void VideoTiming::NoteArrival(uint32_t timestamp, int64_t lastPacketTimeMs) {
  CriticalSectionScoped cs(lock_.get());
  extrapolator_->Update(lastPacketTimeMs, timestamp, master_);
}

int64_t VideoTiming::RenderTime(uint32_t frameTimestamp, int64_t nowMs) const {
  CriticalSectionScoped cs(lock_.get());
  const int32_t traceId = (moduleId_ << 16) + receiverId_;
  int64_t estimate = extrapolator_->ExtrapolateLocalTime(frameTimestamp);
  // The -1 marks a timestamp implausibly far ahead. Nothing is reset here: the receiver's
  // InsertPacket answers a negative render time with the flush and the timing reset.
  if (estimate - nowMs > kEarlyLimitMs) {
    if (master_) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Timestamp arrived 2 seconds early, reset statistics");
    }
    return -1;
  }
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "ExtrapolateLocalTime(%u)=%u ms", frameTimestamp,
               static_cast<uint32_t>(estimate));
  }
  // Until an arrival has been noted there is no mapping, so the frame counts as arriving on time.
  if (estimate == -1) estimate = nowMs;
  const int64_t render = estimate + currentDelayMs_;
  if (master_ && render >= 0) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId,
               "Render frame %u at %u. Render delay %u, required delay %u, max decode time %u, min total delay %u",
               frameTimestamp, static_cast<uint32_t>(render), renderDelayMs_, requiredDelayMs_,
               static_cast<uint32_t>(MaxDecodeTimeLocked()), minTotalDelayMs_);
  }
  return render;
}

uint32_t VideoTiming::WaitBudget(int64_t renderTimeMs, int64_t nowMs) const {
  CriticalSectionScoped cs(lock_.get());
  // A frame due at 1000, seen at 960 with 15 ms decode time and 10 ms render delay, leaves 15 ms.
  // A passed deadline gives 0 rather than a wrapped unsigned value.
  const int64_t wait = renderTimeMs - nowMs - MaxDecodeTimeLocked() - renderDelayMs_;
  return wait < 0 ? 0 : static_cast<uint32_t>(wait);
}

}  // namespace dederi
