/*
 * Estimates in milliseconds how far frame arrival strays from its schedule. FrameDelayMeter turns
 * arrival times and RTP timestamps into a delay per frame. UpdateEstimate takes a delay and the
 * frame's size, updates the size statistics, then the noise and the Kalman slope; the size
 * statistics come first because the outlier test and the slope update read them. GetJitterEstimate
 * turns the result into a waiting time and adds the round trip kept by RttFilter once enough
 * frames were NACKed.
 */
#include "media/video/jitter_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "media/system/trace.h"

namespace dederi {

namespace {
constexpr uint32_t kMaxRttMs = 3000;
}  // namespace

// ---------------------------------------------------------------------------------------------
// RttFilter

RttFilter::RttFilter(int32_t moduleId, int32_t receiverId) : moduleId_(moduleId), receiverId_(receiverId) {
  Reset();
}

void RttFilter::Reset() {
  gotNonZeroUpdate_ = false;
  avgRtt_ = 0;
  varRtt_ = 0;
  maxRtt_ = 0;
  filterCount_ = 1;
  jumpCount_ = 0;
  driftCount_ = 0;
  std::fill(std::begin(jumpBuffer_), std::end(jumpBuffer_), 0);
  std::fill(std::begin(driftBuffer_), std::end(driftBuffer_), 0);
}

// Zeros are ignored until the first non-zero report. A sample is blended in first and judged
// afterwards, so the jump and drift tests see the new average and variance; a rejected sample has
// both restored, but a maximum it raised stays.
void RttFilter::Update(uint32_t rttMs) {
  if (!gotNonZeroUpdate_) {
    if (rttMs == 0) return;
    gotNonZeroUpdate_ = true;
  }
  rttMs = std::min(rttMs, kMaxRttMs);
  double factor = 0;
  // A sample weighs 1/filterCount_, a plain mean at first and 1/35 in the long run: 100 and then
  // 120 give averages of 100 and 110.
  if (filterCount_ > 1) factor = static_cast<double>(filterCount_ - 1) / filterCount_;
  filterCount_ = std::min(filterCount_ + 1, kMaxFilterCount);
  const double oldAvg = avgRtt_;
  const double oldVar = varRtt_;
  avgRtt_ = factor * avgRtt_ + (1 - factor) * rttMs;
  varRtt_ = factor * varRtt_ + (1 - factor) * (rttMs - avgRtt_) * (rttMs - avgRtt_);
  maxRtt_ = std::max(rttMs, maxRtt_);
  if (!JumpDetection(rttMs) || !DriftDetection(rttMs)) {
    // Held back until enough samples agree.
    avgRtt_ = oldAvg;
    varRtt_ = oldVar;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_,
             "RttFilter Update: sample=%u avgRtt=%f varRtt=%f maxRtt=%u", rttMs, avgRtt_, varRtt_, maxRtt_);
}

// Accepts samples within 2.5 standard deviations of the average. Others are held until five in a
// row lie on the same side, then average and maximum restart from those five. The sign of
// jumpCount_ gives the side (positive: below the average), its magnitude the next free index in
// jumpBuffer_.
bool RttFilter::JumpDetection(uint32_t rttMs) {
  const double diffFromAvg = avgRtt_ - rttMs;
  if (std::fabs(diffFromAvg) <= kJumpStdDevs * std::sqrt(varRtt_)) {
    jumpCount_ = 0;
    return true;
  }
  const int direction = diffFromAvg >= 0 ? 1 : -1;
  if (jumpCount_ * direction < 0) jumpCount_ = 0;  // a run in the other direction ends
  if (static_cast<uint32_t>(std::abs(jumpCount_)) < kDetectThreshold) {
    jumpBuffer_[std::abs(jumpCount_)] = rttMs;
    jumpCount_ += direction;
  }
  if (static_cast<uint32_t>(std::abs(jumpCount_)) >= kDetectThreshold) {
    ShortRttFilter(jumpBuffer_, static_cast<uint32_t>(std::abs(jumpCount_)));
    filterCount_ = kDetectThreshold + 1;
    jumpCount_ = 0;
    Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_, "Detected an RTT jump");
    return true;
  }
  return false;
}

// Catches a stale maximum: if it stays more than 3.5 standard deviations above the average for
// five tested samples in a row, both are rebuilt from those samples. Apart from Reset, only this
// and a detected jump can lower the maximum.
bool RttFilter::DriftDetection(uint32_t rttMs) {
  if (maxRtt_ - avgRtt_ > kDriftStdDevs * std::sqrt(varRtt_)) {
    if (static_cast<uint32_t>(driftCount_) < kDetectThreshold) {
      driftBuffer_[driftCount_] = rttMs;
      ++driftCount_;
    }
    if (static_cast<uint32_t>(driftCount_) >= kDetectThreshold) {
      ShortRttFilter(driftBuffer_, static_cast<uint32_t>(driftCount_));
      filterCount_ = kDetectThreshold + 1;
      driftCount_ = 0;
      Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_, "Detected an RTT drift");
      return true;
    }
    return false;
  }
  driftCount_ = 0;
  return true;
}

void RttFilter::ShortRttFilter(const uint32_t* buffer, uint32_t length) {
  if (length == 0) return;
  maxRtt_ = 0;
  avgRtt_ = 0;
  for (uint32_t i = 0; i < length; ++i) {
    maxRtt_ = std::max(maxRtt_, buffer[i]);
    avgRtt_ += buffer[i];
  }
  avgRtt_ /= length;
}

uint32_t RttFilter::RttMs() const {
  return static_cast<uint32_t>(maxRtt_ + 0.5);
}

// ---------------------------------------------------------------------------------------------
// JitterEstimator

JitterEstimator::JitterEstimator(int32_t moduleId, int32_t receiverId)
    : moduleId_(moduleId), receiverId_(receiverId), rttFilter_(moduleId, receiverId) {
  Reset();
}

void JitterEstimator::Reset() {
  theta_[0] = 1.0 / (512e3 / 8);
  theta_[1] = 0;
  varNoise_ = 4.0;
  avgNoise_ = 0;
  alphaCount_ = 1;
  thetaCov_[0][0] = 1e-4;
  thetaCov_[1][1] = 1e2;
  thetaCov_[0][1] = thetaCov_[1][0] = 0;
  qCov_[0][0] = 2.5e-10;
  qCov_[1][1] = 1e-10;
  qCov_[0][1] = qCov_[1][0] = 0;
  avgFrameSize_ = 500;
  varFrameSize_ = 100;
  maxFrameSize_ = 500;
  fsSum_ = 0;
  fsCount_ = 0;
  prevFrameSize_ = 0;
  prevEstimate_ = -1.0;
  filterJitterEstimate_ = 0;
  startupCount_ = 0;
  nackCount_ = 0;
  rttFilter_.Reset();
}

void JitterEstimator::UpdateEstimate(int64_t frameDelayMs, uint32_t frameSizeBytes, bool incompleteFrame) {
  const int32_t traceId = (moduleId_ << 16) + receiverId_;
  Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Jitter estimate updated with: frameSize=%d frameDelayMS=%d",
             frameSizeBytes, static_cast<int>(frameDelayMs));
  if (frameSizeBytes == 0) return;
  const double deltaFrameSize = static_cast<double>(frameSizeBytes) - prevFrameSize_;
  // The first five sizes are summed; the sixth frame replaces the running average with their mean
  // and is then filtered in itself.
  if (fsCount_ < 5) {
    fsSum_ += frameSizeBytes;
    ++fsCount_;
  } else if (fsCount_ == 5) {
    avgFrameSize_ = static_cast<double>(fsSum_) / 5;
    ++fsCount_;
  }
  if (!incompleteFrame || frameSizeBytes > avgFrameSize_) {
    const double candidate = phi_ * avgFrameSize_ + (1 - phi_) * frameSizeBytes;
    // Only frames that are not much larger than usual move the average (key frames do not).
    if (frameSizeBytes < avgFrameSize_ + 2 * std::sqrt(varFrameSize_)) avgFrameSize_ = candidate;
    // The variance also learns from frames that leave the average alone. With average 500 and
    // variance 100, a 1000-byte frame gives candidate 515, fails the limit of 520 and lifts the
    // variance to about 7154.
    varFrameSize_ =
        std::max(phi_ * varFrameSize_ + (1 - phi_) * (frameSizeBytes - candidate) * (frameSizeBytes - candidate), 1.0);
  }
  maxFrameSize_ = std::max(psi_ * maxFrameSize_, static_cast<double>(frameSizeBytes));
  if (prevFrameSize_ == 0) {
    prevFrameSize_ = frameSizeBytes;
    return;
  }
  prevFrameSize_ = frameSizeBytes;

  const double deviation = frameDelayMs - (theta_[0] * deltaFrameSize + theta_[1]);
  const double noiseStdDev = std::sqrt(varNoise_);
  // Deviations below 15 standard deviations count as they are (30 ms at a variance of 4). An
  // unusually large frame passes too, since its size can explain a long delay.
  if (std::fabs(deviation) < numStdDevDelayOutlier_ * noiseStdDev ||
      frameSizeBytes > avgFrameSize_ + numStdDevFrameSizeOutlier_ * std::sqrt(varFrameSize_)) {
    EstimateRandomJitter(deviation, incompleteFrame);
    // Incomplete frames that came early and large negative size steps would mislead the slope.
    if ((!incompleteFrame || deviation >= 0.0) && deltaFrameSize > -0.25 * maxFrameSize_) {
      KalmanEstimateChannel(frameDelayMs, deltaFrameSize);
    }
  } else {
    // An outlier counts as exactly 15 standard deviations on its side and leaves the slope alone,
    // which bounds the effect of a single stall.
    const int sign = deviation >= 0 ? 1 : -1;
    EstimateRandomJitter(sign * numStdDevDelayOutlier_ * noiseStdDev, incompleteFrame);
  }
  if (startupCount_ >= 30) {
    filterJitterEstimate_ = CalculateEstimate();
  } else {
    ++startupCount_;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Framesize statistics: max=%f average=%f", maxFrameSize_,
             avgFrameSize_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "The estimated slope is: theta=(%f, %f)", theta_[0], theta_[1]);
  Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Random jitter: mean=%f variance=%f", avgNoise_, varNoise_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Current jitter estimate: %f", filterJitterEstimate_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Current max RTT: %u", rttFilter_.RttMs());
}

void JitterEstimator::FrameNacked() {
  if (nackCount_ < nackLimit_) ++nackCount_;
}

// One Kalman step for the state (slope, offset) observed through (deltaFrameSize, 1): grow the
// covariance by the process noise, derive the gain k, correct the state by the residual, update
// the covariance.
void JitterEstimator::KalmanEstimateChannel(int64_t frameDelayMs, double deltaFrameSize) {
  thetaCov_[0][0] += qCov_[0][0];
  thetaCov_[0][1] += qCov_[0][1];
  thetaCov_[1][0] += qCov_[1][0];
  thetaCov_[1][1] += qCov_[1][1];
  const double mh[2] = {thetaCov_[0][0] * deltaFrameSize + thetaCov_[0][1],
                        thetaCov_[1][0] * deltaFrameSize + thetaCov_[1][1]};
  if (maxFrameSize_ < 1.0) return;
  // Small size steps carry little information about the slope: trust them less.
  const double sigma =
      std::max(1.0, (300.0 * std::exp(-std::fabs(deltaFrameSize) / maxFrameSize_) + 1) * std::sqrt(varNoise_));
  // At a noise deviation of 2, sigma is 602 for an unchanged size and about 223 for a step as
  // large as the maximum.
  const double denominator = deltaFrameSize * mh[0] + mh[1] + sigma;
  if (denominator < 1e-9 && denominator > -1e-9) return;
  const double k[2] = {mh[0] / denominator, mh[1] / denominator};
  const double residual = frameDelayMs - (deltaFrameSize * theta_[0] + theta_[1]);
  theta_[0] += k[0] * residual;
  theta_[1] += k[1] * residual;
  if (theta_[0] < thetaLow_) theta_[0] = thetaLow_;
  // The first row is saved because the second row's update needs its old values. The second row
  // must be written last, since the first row's update reads it.
  const double t00 = thetaCov_[0][0];
  const double t01 = thetaCov_[0][1];
  thetaCov_[0][0] = (1 - k[0] * deltaFrameSize) * t00 - k[0] * thetaCov_[1][0];
  thetaCov_[0][1] = (1 - k[0] * deltaFrameSize) * t01 - k[0] * thetaCov_[1][1];
  thetaCov_[1][0] = thetaCov_[1][0] * (1 - k[1]) - k[1] * deltaFrameSize * t00;
  thetaCov_[1][1] = thetaCov_[1][1] * (1 - k[1]) - k[1] * deltaFrameSize * t01;
}

// Samples weigh 1/alphaCount_, down to 1/400. An incomplete frame may raise the variance but not
// lower it. The floor of 1 keeps the outlier limit in UpdateEstimate from shrinking to zero.
void JitterEstimator::EstimateRandomJitter(double d, bool incompleteFrame) {
  if (alphaCount_ == 0) return;
  const double alpha = static_cast<double>(alphaCount_ - 1) / alphaCount_;
  alphaCount_ = std::min(alphaCount_ + 1, alphaCountMax_);
  const double newMean = alpha * avgNoise_ + (1 - alpha) * d;
  const double newVariance = alpha * varNoise_ + (1 - alpha) * (d - avgNoise_) * (d - avgNoise_);
  if (!incompleteFrame || newVariance > varNoise_) {
    avgNoise_ = newMean;
    varNoise_ = newVariance;
  }
  if (varNoise_ < 1.0) varNoise_ = 1.0;
}

// Extra time for the largest recent frame over an average one, plus a noise margin: slope 0.01,
// sizes 2500 and 500 and a variance of 400 give 20 + (2.33 * 20 - 30) = 36.6 ms.
double JitterEstimator::CalculateEstimate() {
  const double noiseThreshold = std::max(1.0, noiseStdDevs_ * std::sqrt(varNoise_) - noiseStdDevOffset_);
  double estimate = theta_[0] * (maxFrameSize_ - avgFrameSize_) + noiseThreshold;
  if (estimate < 1.0) {
    estimate = prevEstimate_ <= 0.01 ? 1.0 : prevEstimate_;
  }
  if (estimate > 10000.0) estimate = 10000.0;
  prevEstimate_ = estimate;
  return estimate;
}

// Uses the larger of a fresh estimate and the one from the last update. The fresh calculation also
// overwrites prevEstimate_, so this call changes state.
double JitterEstimator::GetJitterEstimate(double rttMultiplier) {
  double jitterMs = CalculateEstimate();
  if (filterJitterEstimate_ > jitterMs) jitterMs = filterJitterEstimate_;
  if (nackCount_ >= nackLimit_) jitterMs += rttFilter_.RttMs() * rttMultiplier;
  return jitterMs;
}

// ---------------------------------------------------------------------------------------------
// FrameDelayMeter

void FrameDelayMeter::Reset(int64_t /*nowMs*/) {
  prevTimestamp_ = 0;
  // Zero marks that there is no previous frame, so the next CalculateDelay call only records its
  // reference.
  prevWallClock_ = 0;
  dTs_ = 0;
}

bool FrameDelayMeter::CalculateDelay(uint32_t timestamp, int64_t* delayMs, int64_t nowMs) {
  if (prevWallClock_ == 0) {
    prevWallClock_ = nowMs;
    prevTimestamp_ = timestamp;
    *delayMs = 0;
    return true;
  }
  // The signed 32-bit difference tells a wrap from a reordered frame: after 4294967000, timestamp
  // 704 is smaller but lies 1000 ticks ahead.
  int32_t wraps = 0;
  if (timestamp<prevTimestamp_&& static_cast<int32_t>(timestamp - prevTimestamp_)> 0) {
    wraps = 1;  // forward across the wrap
  } else if (timestamp >= prevTimestamp_ && static_cast<int32_t>(prevTimestamp_ - timestamp) > 0) {
    wraps = -1;  // backward across the wrap
  }
  if ((wraps == 0 && timestamp < prevTimestamp_) || wraps < 0) {
    *delayMs = 0;
    // The reference stays as it was, so the next frame is still measured against the last accepted
    // one.
    return false;
  }
  // At 90 ticks per ms, 3000 ticks round to 33 ms; a frame arriving 40 ms after the previous one
  // then has a delay of 7.
  dTs_ = static_cast<int64_t>(
      (static_cast<int64_t>(timestamp) + wraps * (int64_t{1} << 32) - static_cast<int64_t>(prevTimestamp_)) / 90.0 +
      0.5);
  *delayMs = (nowMs - prevWallClock_) - dTs_;
  prevTimestamp_ = timestamp;
  prevWallClock_ = nowMs;
  return true;
}

}  // namespace dederi
