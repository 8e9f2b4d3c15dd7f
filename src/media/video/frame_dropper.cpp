/*
 * Holds encoded output near a target bit rate by skipping raw frames. Fill raises the bucket level
 * for an encoded frame and Leak lowers it for an incoming one; UpdateRatio then feeds 1 or 0 into
 * the drop ratio filter, depending on whether the level is above the limit. DropFrame does not
 * look at the level: it turns the ratio and a signed run counter into a decision. Apart from
 * Reset, the ratio moves only through Leak.
 */
#include "media/video/frame_dropper.h"

#include <algorithm>
#include <cmath>

#include "media/system/trace.h"

namespace dederi {

void ExponentialFilter::Reset(float alpha) {
  alpha_ = alpha;
  filtered_ = kValueUndefined;
}

float ExponentialFilter::Apply(float exponent, float sample) {
  if (filtered_ == kValueUndefined) {
    filtered_ = sample;
  } else if (exponent == 1.0f) {
    filtered_ = alpha_ * filtered_ + (1 - alpha_) * sample;
  } else {
    const float a = std::pow(alpha_, exponent);
    filtered_ = a * filtered_ + (1 - a) * sample;
  }
  if (max_ != kValueUndefined && filtered_ > max_) filtered_ = max_;
  return filtered_;
}

FrameDropper::FrameDropper(int32_t id) : id_(id) {
  Reset();
}

void FrameDropper::Reset() {
  keyFrameRatio_.Reset(0.99f);
  keyFrameRatio_.Apply(1.0f, 1.0f / 300.0f);  // about one key frame per 10 s at 30 fps
  keyFrameSizeAvgKbits_.Reset(0.9f);
  keyFrameCount_ = 0;
  accumulator_ = 0.0f;
  accumulatorMax_ = 150.0f;
  targetBitRate_ = 300.0f;
  incomingFrameRate_ = 30.0f;
  keyFrameSpreadFrames_ = 0.5f * incomingFrameRate_;
  dropNext_ = false;
  dropRatio_.Reset(0.9f);
  // Seeded with 0, since the undefined mark of -1 would make OutputFrameRate answer twice the
  // input rate.
  dropRatio_.Apply(0.0f, 0.0f);
  dropCount_ = 0;
  windowSize_ = 0.5f;
  wasBelowMax_ = true;
  // A reset also switches a disabled dropper back on.
  enabled_ = true;
  fastMode_ = false;
  capFactor_ = 3.0f;
  maxTimeDrops_ = 4.0f;
}

void FrameDropper::Fill(uint32_t frameSizeBytes, bool deltaFrame) {
  if (!enabled_) return;
  float kbits = static_cast<float>(frameSizeBytes) * 8.0f / 1000.0f;
  if (!deltaFrame && !fastMode_) {
    keyFrameSizeAvgKbits_.Apply(1, kbits);
    keyFrameRatio_.Apply(1.0f, 1.0f);
    // With an average of 100 and a key frame of 200 kbit, the average becomes 110 and only 90
    // enter the bucket now. The first key frame is its own average, so it adds nothing here.
    kbits = std::max(0.0f, kbits - keyFrameSizeAvgKbits_.Value());
    const float ratio = keyFrameRatio_.Value();
    // The spreading should end before the next key frame is due: with one key frame in 10 frames
    // and a window of 15, the count is 10.
    if (ratio > 1e-5f && 1 / ratio < keyFrameSpreadFrames_) {
      keyFrameCount_ = static_cast<int32_t>(1 / ratio + 0.5f);
    } else {
      keyFrameCount_ = static_cast<int32_t>(keyFrameSpreadFrames_ + 0.5f);
    }
  } else {
    keyFrameRatio_.Apply(1.0f, 0.0f);
  }
  accumulator_ += kbits;
  accumulator_ = std::min(accumulator_, capFactor_ * targetBitRate_);
}

void FrameDropper::Leak(uint32_t inputFrameRate) {
  if (!enabled_ || inputFrameRate < 1 || targetBitRate_ < 0.0f) return;
  keyFrameSpreadFrames_ = 0.5f * static_cast<float>(inputFrameRate);
  float leak = targetBitRate_ / static_cast<float>(inputFrameRate);
  // A positive count means that a key frame was filled, so the average is defined. At 300 kbps and
  // 30 fps the leak is 10 kbit; an average of 110 spread over 15 frames leaves 2.67. A larger
  // average makes the leak negative and raises the level.
  if (keyFrameCount_ > 0) {
    const float ratio = keyFrameRatio_.Value();
    if (ratio > 0 && 1 / ratio < keyFrameSpreadFrames_) {
      leak -= ratio * keyFrameSizeAvgKbits_.Value();
    } else {
      leak -= keyFrameSizeAvgKbits_.Value() / keyFrameSpreadFrames_;
    }
    --keyFrameCount_;
  }
  accumulator_ -= leak;
  UpdateRatio();
}

void FrameDropper::UpdateRatio() {
  // Far above the limit a new sample weighs 0.2 instead of 0.1, so the ratio climbs faster.
  dropRatio_.SetAlpha(accumulator_ > 1.3f * accumulatorMax_ ? 0.8f : 0.9f);
  if (accumulator_ > accumulatorMax_) {
    // The bucket just overflowed (or any overflow in fast mode): restart the pattern with a drop.
    if (wasBelowMax_ || fastMode_) dropNext_ = true;
    dropRatio_.Apply(1.0f, 1.0f);
    dropRatio_.SetAlpha(0.9f);
  } else {
    dropRatio_.Apply(1.0f, 0.0f);
  }
  if (accumulator_ < 0.0f) accumulator_ = 0.0f;
  wasBelowMax_ = accumulatorMax_ > accumulator_;
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_ << 16,
             "FrameDropper: dropRatio = %f accumulator = %f, accumulatorMax = %f", dropRatio_.Value(), accumulator_,
             accumulatorMax_);
}

bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  // With the count at 0, both patterns below begin with a drop.
  if (dropNext_) {
    dropNext_ = false;
    dropCount_ = 0;
  }
  const float ratio = dropRatio_.Value();
  if (ratio >= 0.5f) {
    // More drops than keeps: a run of drops, then one keep.
    float denominator = 1.0f - ratio;
    if (denominator < 1e-5f) denominator = 1e-5f;
    // A ratio of 0.75 gives a limit of 3: three drops, then one keep.
    int32_t limit = static_cast<int32_t>(1.0f / denominator - 1.0f + 0.5f);
    const int32_t maxDrops = static_cast<int32_t>(maxTimeDrops_ * incomingFrameRate_);
    limit = std::min(limit, maxDrops);
    if (dropCount_ < 0) dropCount_ = ratio > 0.4f ? -dropCount_ : 0;
    if (dropCount_ < limit) {
      ++dropCount_;
      return true;
    }
    dropCount_ = 0;
    return false;
  }
  if (ratio > 0.0f && ratio < 0.5f) {
    // More keeps than drops: one drop, then a run of keeps (counted negative).
    float denominator = ratio;
    if (denominator < 1e-5f) denominator = 1e-5f;
    // A ratio of 0.25 gives a limit of -3: one drop sets the count to -1, two keeps bring it to
    // -3, and a third keep restarts it.
    const int32_t limit = -static_cast<int32_t>(1.0f / denominator - 1.0f + 0.5f);
    if (dropCount_ > 0) dropCount_ = ratio < 0.6f ? -dropCount_ : 0;
    if (dropCount_ > limit) {
      if (dropCount_ == 0) {
        dropCount_ = -1;
        return true;
      }
      --dropCount_;
      return false;
    }
    dropCount_ = 0;
    return false;
  }
  dropCount_ = 0;
  return false;
}

void FrameDropper::SetRates(float bitRateKbps, float incomingFrameRate) {
  accumulatorMax_ = bitRateKbps * windowSize_;
  // Needs the old target rate, so it must run before the assignment below. Going from 300 to 150
  // kbps, a level of 200 becomes 100.
  if (targetBitRate_ > 0.0f && bitRateKbps < targetBitRate_ && accumulator_ > accumulatorMax_) {
    // Keep the bucket level in proportion when the rate falls below it.
    accumulator_ = accumulator_ / targetBitRate_ * bitRateKbps;
  }
  targetBitRate_ = bitRateKbps;
  accumulator_ = std::min(accumulator_, capFactor_ * targetBitRate_);
  incomingFrameRate_ = incomingFrameRate;
}

float FrameDropper::OutputFrameRate(uint32_t inputFrameRate) const {
  if (!enabled_) return static_cast<float>(inputFrameRate);
  return (1.0f - dropRatio_.Value()) * static_cast<float>(inputFrameRate);
}

}  // namespace dederi
