// How long the jitter buffer holds frames. The jitter estimator models each frame's extra delay
// as a linear function of its size difference to the previous frame (a two-state Kalman filter:
// slope in ms per byte, and offset) plus random jitter with a running mean and variance. The
// frame delay meter measures that delay from arrival times and RTP timestamps. The RTT filter
// smooths round-trip reports; its maximum is added to the estimate while retransmissions are
// relied on. No locks: they run under the jitter buffer's lock.
#pragma once

#include <cstdint>

namespace dederi {

class RttFilter {
 public:
  RttFilter(int32_t moduleId, int32_t receiverId);
  void Reset();
  void Update(uint32_t rttMs);
  // The filtered maximum, rounded.
  uint32_t RttMs() const;

  double AverageRtt() const { return avgRtt_; }
  double VarianceRtt() const { return varRtt_; }
  uint32_t MaxRtt() const { return maxRtt_; }

 private:
  bool JumpDetection(uint32_t rttMs);
  bool DriftDetection(uint32_t rttMs);
  void ShortRttFilter(const uint32_t* buffer, uint32_t length);

  static constexpr uint32_t kDetectThreshold = 5;
  static constexpr uint32_t kMaxFilterCount = 35;
  static constexpr double kJumpStdDevs = 2.5;
  static constexpr double kDriftStdDevs = 3.5;

  int32_t moduleId_;
  int32_t receiverId_;
  bool gotNonZeroUpdate_ = false;
  double avgRtt_ = 0;
  double varRtt_ = 0;
  uint32_t maxRtt_ = 0;
  uint32_t filterCount_ = 1;
  int32_t jumpCount_ = 0;
  int32_t driftCount_ = 0;
  uint32_t jumpBuffer_[kDetectThreshold] = {};
  uint32_t driftBuffer_[kDetectThreshold] = {};
};

class JitterEstimator {
 public:
  JitterEstimator(int32_t moduleId, int32_t receiverId);
  JitterEstimator(const JitterEstimator&) = default;
  JitterEstimator& operator=(const JitterEstimator&) = default;

  void Reset();
  void UpdateEstimate(int64_t frameDelayMs, uint32_t frameSizeBytes, bool incompleteFrame = false);
  // ms; the round-trip time, times the multiplier, is added once enough frames were NACKed.
  double GetJitterEstimate(double rttMultiplier);
  void FrameNacked();
  void ResetNackCount() { nackCount_ = 0; }
  void UpdateRtt(uint32_t rttMs) { rttFilter_.Update(rttMs); }

  double Slope() const { return theta_[0]; }
  double Offset() const { return theta_[1]; }
  double NoiseVariance() const { return varNoise_; }
  double NoiseMean() const { return avgNoise_; }
  const RttFilter& Rtt() const { return rttFilter_; }

 private:
  void KalmanEstimateChannel(int64_t frameDelayMs, double deltaFrameSize);
  void EstimateRandomJitter(double d, bool incompleteFrame);
  double CalculateEstimate();

  int32_t moduleId_;
  int32_t receiverId_;
  double theta_[2];
  double varNoise_;
  double avgNoise_;
  double phi_ = 0.97;
  double psi_ = 0.9999;
  double thetaLow_ = 1e-6;
  uint32_t alphaCount_;
  uint32_t alphaCountMax_ = 400;
  double noiseStdDevs_ = 2.33;
  double noiseStdDevOffset_ = 30.0;
  uint32_t nackLimit_ = 3;
  int32_t numStdDevDelayOutlier_ = 15;
  int32_t numStdDevFrameSizeOutlier_ = 3;
  double thetaCov_[2][2];
  double qCov_[2][2];
  double avgFrameSize_;
  double varFrameSize_;
  double maxFrameSize_;
  uint32_t fsSum_;
  uint32_t fsCount_;
  uint32_t prevFrameSize_;
  double prevEstimate_;
  double filterJitterEstimate_;
  uint32_t startupCount_;
  uint32_t nackCount_;
  RttFilter rttFilter_;
};

// How much later (positive) or earlier a frame arrived than its RTP timestamp predicts from the
// previous frame.
class FrameDelayMeter {
 public:
  explicit FrameDelayMeter(int64_t nowMs = 0) { Reset(nowMs); }
  void Reset(int64_t nowMs);
  // False (delay 0) for a frame out of order.
  bool CalculateDelay(uint32_t timestamp, int64_t* delayMs, int64_t nowMs);

 private:
  uint32_t prevTimestamp_ = 0;
  int64_t prevWallClock_ = 0;
  int64_t dTs_ = 0;
};

}  // namespace dederi
