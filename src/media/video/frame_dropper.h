// The sender's frame dropper: a leaky bucket in kilobits that every encoded frame fills and every
// incoming frame drains by the target rate's share for one frame. How often the bucket overflows
// gives a filtered drop ratio, which becomes a deterministic pattern of dropped and kept raw
// frames; key frames are spread over the following frames so one large key frame does not cause
// a burst of drops. Also the exponential filter used here and by the loss protection.
#pragma once

#include <cstdint>

namespace dederi {

class ExponentialFilter {
 public:
  static constexpr float kValueUndefined = -1.0f;

  explicit ExponentialFilter(float alpha, float maximum = kValueUndefined) : alpha_(alpha), max_(maximum) {}

  // Forgets the samples (the maximum stays).
  void Reset(float alpha);
  // The first sample is taken as it is; later ones weigh in with alpha^exponent. Answers the
  // filtered value, never above the maximum when one is set.
  float Apply(float exponent, float sample);
  void SetAlpha(float alpha) { alpha_ = alpha; }
  float Value() const { return filtered_; }

 private:
  float alpha_;
  float filtered_ = kValueUndefined;
  float max_;
};

class FrameDropper {
 public:
  explicit FrameDropper(int32_t id);

  void Reset();
  void Enable(bool enable) { enabled_ = enable; }
  // Puts an encoded frame into the bucket; a key frame's excess over the key-frame average now,
  // the average itself over the following frames.
  void Fill(uint32_t frameSizeBytes, bool deltaFrame);
  // Lets one frame's share of the target rate out and updates the drop ratio.
  void Leak(uint32_t inputFrameRate);
  // Whether the next raw frame is to be dropped.
  bool DropFrame();
  void SetRates(float bitRateKbps, float incomingFrameRate);
  // The frame rate that remains after drops.
  float OutputFrameRate(uint32_t inputFrameRate) const;

  // State, for callers that report it.
  float DropRatio() const { return dropRatio_.Value(); }
  float Accumulator() const { return accumulator_; }
  float AccumulatorMax() const { return accumulatorMax_; }
  float KeyFrameSizeAverage() const { return keyFrameSizeAvgKbits_.Value(); }
  int32_t KeyFramesToSpread() const { return keyFrameCount_; }

 private:
  void UpdateRatio();

  int32_t id_;
  ExponentialFilter keyFrameSizeAvgKbits_{0.9f};
  ExponentialFilter keyFrameRatio_{0.99f};
  float keyFrameSpreadFrames_ = 15.0f;
  int32_t keyFrameCount_ = 0;
  float accumulator_ = 0.0f;
  float accumulatorMax_ = 150.0f;
  float targetBitRate_ = 300.0f;
  bool dropNext_ = false;
  ExponentialFilter dropRatio_{0.9f, 0.96f};
  int32_t dropCount_ = 0;
  float windowSize_ = 0.5f;
  float incomingFrameRate_ = 30.0f;
  bool wasBelowMax_ = true;
  bool enabled_ = true;
  bool fastMode_ = false;
  float capFactor_ = 3.0f;
  float maxTimeDrops_ = 4.0f;
};

}  // namespace dederi
