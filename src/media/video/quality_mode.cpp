/*
 * Decides when to shrink or restore picture size and frame rate so that they suit the target rate
 * and the content. After Initialize, CountEncodedFrame and TakeRates collect buffer and rate
 * statistics until SelectMode averages them, classes the content and judges the encoder's state.
 * It first tries to undo an earlier reduction and otherwise considers a new one. Both directions
 * share a history of reductions, newest first, and running decimation products that bound the
 * total loss. The caller applies the result, reports the new size through SetCodecSize and clears
 * the sums with ClearRates.
 */
#include "media/video/quality_mode.h"

#include <cmath>
#include <cstdlib>

namespace dederi {

namespace {

constexpr int kImageTypes = 9;
// Pixel counts by image type, also the index into the rate ceilings below: 640 x 480 is type 5
// with a ceiling of 400 kbit/s. The smallest type has a ceiling of 0, so its target rate never
// lies below the transition rate.
constexpr uint32_t kImagePixels[kImageTypes] = {25344, 57024, 76800, 101376, 172800, 307200, 518400, 921600, 2073600};
// Highest target rate (kbit/s) at which a reduction is considered, per image type.
constexpr float kMaxRateQm[kImageTypes] = {0, 50, 125, 200, 280, 400, 700, 1000, 1500};
// Indexed by the level from FrameRateLevelOf; the transition rate falls with the frame rate.
constexpr float kFrameRateFactor[4] = {0.5f, 0.7f, 0.85f, 1.0f};
// Indexed by content class, three times the motion level plus the spatial level.
constexpr float kTransitionScale[9] = {0.4f, 0.5f, 0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.5f, 0.5f};

// Actions by rate class and content class. Spatial: 1 none, 2 three quarters, 4 one half;
// temporal: 1 none, 2 one half, 3 two thirds.
constexpr int kSpatialTable[3][9] = {
    {1, 1, 1, 4, 1, 4, 4, 1, 2}, {1, 1, 1, 2, 1, 2, 2, 1, 2}, {1, 1, 1, 2, 1, 2, 2, 1, 2}};
constexpr int kTemporalTable[3][9] = {
    {3, 2, 2, 1, 3, 1, 1, 2, 1}, {3, 3, 3, 1, 3, 1, 1, 3, 1}, {1, 3, 3, 1, 3, 1, 1, 3, 1}};

constexpr float kHighMotion = 0.075f;
constexpr float kLowMotion = 0.03f;
constexpr float kHighTexture = 0.035f;
constexpr float kLowTexture = 0.02f;
constexpr uint32_t kMinImageSize = 25344;  // 176 x 144 is never reduced
// Spatial decimation counts pixels, not side lengths. One half (4) followed by three quarters
// (16/9) gives 7.1 and passes; a second half would give 16. In time, one half and two thirds
// together reach exactly 3, which is still allowed.
constexpr float kMaxSpatialDecimation = 8.0f;
constexpr float kMaxTemporalDecimation = 3.0f;
constexpr float kMaxTotalDecimation = 9.0f;
constexpr float kMinFrameRate = 8.0f;

// Gives the divisor of each side, so the pixel count falls by its square. The argument is an
// action, not a table code: one half is 2 here but 4 in the table.
float SpatialFactor(int action) {
  return action == 1 ? 4.0f / 3.0f : action == 2 ? 2.0f : 1.0f;
}

float TemporalFactor(int action) {
  return action == 1 ? 1.5f : action == 2 ? 2.0f : 1.0f;
}

}  // namespace

// Picks the type nearest in pixel count, whatever the shape: 960 x 720 has 691200 pixels, 172800
// from type 6 and 230400 from type 7, so it is type 6.
int ImageTypeOf(uint16_t width, uint16_t height) {
  const uint32_t pixels = static_cast<uint32_t>(width) * height;
  int best = 0;
  uint32_t bestDistance = 0xFFFFFFFFu;
  for (int i = 0; i < kImageTypes; ++i) {
    const uint32_t distance = pixels > kImagePixels[i] ? pixels - kImagePixels[i] : kImagePixels[i] - pixels;
    if (distance < bestDistance) {  // strict: a tie keeps the smaller type
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// Upper bounds belong to the lower level: 15 gives 1, anything above 25 gives 3.
int FrameRateLevelOf(float frameRate) {
  if (frameRate <= 10.0f) return 0;
  if (frameRate <= 15.0f) return 1;
  if (frameRate <= 25.0f) return 2;
  return 3;
}

void QmContent::Reset() {
  ResetContentClass();
}

// The pointer to the content metrics stays, so a class can be computed again without new content.
void QmContent::ResetContentClass() {
  motionValue_ = 0;
  motionLevel_ = kMedium;
  spatialValue_ = 0;
  spatialLevel_ = kMedium;
  contentClass_ = 3 * kMedium + kMedium;
}

// Needs content metrics; the callers check for null first. Values equal to a threshold count as
// medium.
void QmContent::ComputeContentClass() {
  motionValue_ = contentMetrics_->motionMagnitude;
  motionLevel_ = motionValue_ > kHighMotion ? kHigh : motionValue_ < kLowMotion ? kLow : kMedium;
  spatialValue_ =
      (contentMetrics_->spatialPredErr + contentMetrics_->spatialPredErrH + contentMetrics_->spatialPredErrV) / 3.0f;
  // From type 6 up the high limit is 0.0315 instead of 0.035, so an error of 0.033 is medium at
  // 640 x 480 but high at 960 x 540.
  const float scale = imageType_ < 6 ? 1.0f : 0.9f;  // larger pictures look more detailed at the same error
  spatialLevel_ = spatialValue_ > kHighTexture * scale ? kHigh : spatialValue_ < kLowTexture * scale ? kLow : kMedium;
  contentClass_ = 3 * motionLevel_ + spatialLevel_;
}

// Sizes, native values and the initialised flag survive, but the history and decimations do not:
// earlier reductions can no longer be undone.
void QualityModeSelector::Reset() {
  QmContent::Reset();
  targetRate_ = incomingFrameRate_ = perFrameBandwidth_ = bufferLevel_ = 0;
  sumTargetRate_ = sumIncomingFrameRate_ = sumRateMismatch_ = sumRateMismatchSign_ = sumPacketLoss_ = 0;
  encodedFrames_ = rateUpdates_ = lowBufferFrames_ = 0;
  avgTargetRate_ = avgIncomingFrameRate_ = avgLowBufferRatio_ = avgRateMismatch_ = avgRateMismatchSign_ =
      avgPacketLoss_ = 0;
  encoderState_ = kStable;
  numberOfLayers_ = 1;
  spatialDecimation_ = temporalDecimation_ = 1.0f;
  for (Reduction& r : history_) r = {kNoSpatial, kNoTemporal};
  action_ = {kNoSpatial, kNoTemporal};
}

int QualityModeSelector::Initialize(float targetRate, float userFrameRate, uint16_t width, uint16_t height,
                                    int numberOfLayers) {
  // Checked before Reset, so a refused call leaves the former state intact. It also protects the
  // division by the frame rate below.
  if (userFrameRate == 0.0f || width == 0 || height == 0) return -4;
  Reset();
  targetRate_ = targetRate;
  incomingFrameRate_ = userFrameRate;
  frameRate_ = nativeFrameRate_ = userFrameRate;
  width_ = nativeWidth_ = width;
  height_ = nativeHeight_ = height;
  imageType_ = ImageTypeOf(width, height);
  numberOfLayers_ = numberOfLayers;
  // The modelled buffer starts half full, with half a second of the target rate.
  bufferLevel_ = 0.5f * targetRate;
  initialized_ = true;
  perFrameBandwidth_ = targetRate / userFrameRate;
  return 0;
}

// The native values stay, because undoing the last frame-rate reduction returns to the native
// rate.
void QualityModeSelector::SetCodecSize(float frameRate, uint16_t width, uint16_t height) {
  frameRate_ = frameRate;
  width_ = width;
  height_ = height;
  imageType_ = ImageTypeOf(width, height);
}

// Each frame earns its share of the target and pays its real size. At 300 kbit/s and 30 frames per
// second it earns 10 kbit; a 2000-byte frame costs 16, so the buffer drops from 150 to 144. At 15
// or below it counts as low.
void QualityModeSelector::CountEncodedFrame(int64_t encodedBytes, int /*frameType*/) {
  ++encodedFrames_;
  bufferLevel_ += perFrameBandwidth_ - static_cast<float>(encodedBytes) * 8.0f / 1000.0f;
  if (0.05f * targetRate_ >= bufferLevel_) ++lowBufferFrames_;
}

void QualityModeSelector::TakeRates(float targetRate, float encoderSentRate, float incomingFrameRate,
                                    uint8_t packetLoss) {
  // The sums use the previous target, since the sent rate arose under it; the new one is stored
  // afterwards. With an old target of 400 and 500 sent, the mismatch is 0.25 and the sign -1.
  sumTargetRate_ += targetRate_;
  ++rateUpdates_;
  sumPacketLoss_ += packetLoss / 255.0f;
  if (targetRate_ > 0.0f) {
    sumRateMismatch_ += std::fabs(targetRate_ - encoderSentRate) / targetRate_;
  }
  sumRateMismatchSign_ += targetRate_ > encoderSentRate ? 1.0f : targetRate_ < encoderSentRate ? -1.0f : 0.0f;
  targetRate_ = targetRate;
  incomingFrameRate_ = incomingFrameRate;
  sumIncomingFrameRate_ += incomingFrameRate;
  perFrameBandwidth_ = incomingFrameRate > 0 ? targetRate / incomingFrameRate : 0;
}

void QualityModeSelector::ClearRates() {
  sumTargetRate_ = sumIncomingFrameRate_ = sumRateMismatch_ = sumRateMismatchSign_ = sumPacketLoss_ = 0;
  encodedFrames_ = rateUpdates_ = lowBufferFrames_ = 0;
  bufferLevel_ = 0.5f * targetRate_;
}

void QualityModeSelector::ComputeAverages() {
  avgLowBufferRatio_ = encodedFrames_ > 0 ? static_cast<float>(lowBufferFrames_) / encodedFrames_ : 0.0f;
  // Without rate updates the former averages stay and are blended below. A latest target of 300
  // and an average of 400 give 370.
  if (rateUpdates_ > 0) {
    avgRateMismatch_ = sumRateMismatch_ / rateUpdates_;
    avgRateMismatchSign_ = sumRateMismatchSign_ / rateUpdates_;
    avgTargetRate_ = sumTargetRate_ / rateUpdates_;
    avgIncomingFrameRate_ = sumIncomingFrameRate_ / rateUpdates_;
    avgPacketLoss_ = sumPacketLoss_ / rateUpdates_;
  }
  // The latest values count more than their share of the averages.
  avgTargetRate_ = 0.3f * targetRate_ + 0.7f * avgTargetRate_;
  avgIncomingFrameRate_ = 0.3f * incomingFrameRate_ + 0.7f * avgIncomingFrameRate_;
  // Each layer beyond the first halves the rate that is graded: 30 frames per second in three
  // layers count as 7.5, level 0.
  frameRateLevel_ = FrameRateLevelOf(avgIncomingFrameRate_ / std::pow(2.0f, static_cast<float>(numberOfLayers_ - 1)));
}

int QualityModeSelector::SelectMode(QmResult* out) {
  if (!initialized_) return -7;
  if (contentMetrics_ == nullptr) {
    Reset();
    *out = result_;
    return 0;
  }
  ComputeContentClass();
  ComputeAverages();
  encoderState_ = kStable;
  // Stressed means that over 30 percent of the frames met a low buffer, or that the encoder
  // overshot by a wide margin in nearly all updates. Seven updates over and one under give exactly
  // -0.75, which is not enough.
  if (avgLowBufferRatio_ > 0.3f || (avgRateMismatch_ > 0.5f && avgRateMismatchSign_ < -0.75f)) {
    encoderState_ = kStressed;
  }
  // Comes last, so a clear undershoot overrides a stressed verdict from the buffer.
  if (avgRateMismatch_ > 0.5f && avgRateMismatchSign_ > 0.75f) encoderState_ = kEasy;

  // Starts as no change, with the current size and rate filled in, so a decision on one dimension
  // still carries valid values for the other.
  result_ = QmResult{};
  result_.width = width_;
  result_.height = height_;
  result_.frameRate = frameRate_;
  action_ = {kNoSpatial, kNoTemporal};

  // A reduction is considered when nothing could be undone, so one selection never moves in both
  // directions.
  if (history_[0].spatial != kNoSpatial || history_[0].temporal != kNoTemporal) {
    if (!GoingUp()) GoingDown();
  } else {
    GoingDown();
  }
  *out = result_;
  return 0;
}

// The rate below which the given size and frame rate are too much for the content. For 640 x 480
// above 25 frames per second and a content scale of 0.5 it is 0.5 * 1.0 * 400 = 200 kbit/s. The
// factors multiply the current size and rate.
float QualityModeSelector::TransitionRate(float widthFactor, float heightFactor, float temporalFactor,
                                          float scale) const {
  const int imageType =
      ImageTypeOf(static_cast<uint16_t>(width_ * widthFactor), static_cast<uint16_t>(height_ * heightFactor));
  int level = FrameRateLevelOf(avgIncomingFrameRate_ * temporalFactor);
  // Entry 0 is the step being undone. If entry 1 holds no further one, undoing leads back to the
  // native rate, so that rate sets the level.
  if (temporalFactor > 1.0f && history_[1].temporal == kNoTemporal) level = FrameRateLevelOf(nativeFrameRate_);
  return kTransitionScale[contentClass_] * scale * kFrameRateFactor[level] * kMaxRateQm[imageType];
}

bool QualityModeSelector::UpAllowed(float widthFactor, float heightFactor, float temporalFactor) const {
  // Going up needs 1.25 times the transition rate of the larger format, which keeps a rate near
  // the limit from switching back and forth. An easy encoder skips the rate test; a stressed one
  // never goes up.
  return (TransitionRate(widthFactor, heightFactor, temporalFactor, 1.25f) < avgTargetRate_ &&
          encoderState_ == kStable) ||
         encoderState_ == kEasy;
}

bool QualityModeSelector::GoingUp() {
  const int spatial = history_[0].spatial;
  const int temporal = history_[0].temporal;
  const float temporalFactor = TemporalFactor(temporal);
  // A one-half reduction is undone in two steps, first to three quarters.
  const float spatialFactor = spatial == kOneHalf ? 1.5f : SpatialFactor(spatial);

  bool undoSpatial = false;
  bool undoTemporal = false;
  // Undoing both at once is tried first, then each alone. If either alone would do, the more
  // decimated dimension is restored, and a tie goes to the frame rate.
  if (spatial != kNoSpatial && temporal != kNoTemporal && UpAllowed(spatialFactor, spatialFactor, temporalFactor)) {
    undoSpatial = undoTemporal = true;
  } else {
    const bool spatialOk = spatial != kNoSpatial && UpAllowed(spatialFactor, spatialFactor, 1.0f);
    const bool temporalOk = temporal != kNoTemporal && UpAllowed(1.0f, 1.0f, temporalFactor);
    if (spatialOk && temporalOk) {
      if (temporalDecimation_ < spatialDecimation_) {
        undoSpatial = true;
      } else {
        undoTemporal = true;
      }
    } else {
      undoSpatial = spatialOk;
      undoTemporal = temporalOk;
    }
  }
  if (!undoSpatial && !undoTemporal) return false;

  if (undoSpatial) {
    // Result factors divide the size, so enlarging needs the reciprocal: 320 / (1 / 1.5) = 480.
    result_.spatialWidthFactor = result_.spatialHeightFactor = 1.0f / spatialFactor;
    if (spatial == kOneHalf) {
      // The entry stays as three quarters, as that much is still missing: 640 was halved to 320,
      // is now 480 and needs one more step.
      history_[0].spatial = kThreeQuarters;
    } else {
      // Spatial and temporal steps shift separately, so an entry need not hold two steps taken
      // together.
      for (int i = 0; i < 9; ++i) history_[i].spatial = history_[i + 1].spatial;
      history_[9].spatial = kNoSpatial;
    }
  }
  if (undoTemporal) {
    result_.temporalFactor = 1.0f / temporalFactor;
    for (int i = 0; i < 9; ++i) history_[i].temporal = history_[i + 1].temporal;
    history_[9].temporal = kNoTemporal;
  }
  // Must follow the history shift, because ApplyResult reads entry 0 to see whether a frame-rate
  // reduction remains.
  ApplyResult(undoSpatial ? 1 : 0, undoTemporal ? 1 : 0);
  spatialDecimation_ *= result_.spatialWidthFactor * result_.spatialHeightFactor;
  temporalDecimation_ *= result_.temporalFactor;
  return true;
}

bool QualityModeSelector::SpatialForbidden(int action) const {
  if (action == kNoSpatial) return false;
  const float factor = SpatialFactor(action);
  return static_cast<uint32_t>(width_) * height_ <= kMinImageSize ||
         spatialDecimation_ * factor * factor > kMaxSpatialDecimation;
}

bool QualityModeSelector::TemporalForbidden(int action) const {
  if (action == kNoTemporal) return false;
  return avgIncomingFrameRate_ <= kMinFrameRate ||
         temporalDecimation_ * TemporalFactor(action) > kMaxTemporalDecimation;
}

void QualityModeSelector::GoingDown() {
  const float transition = TransitionRate(1.0f, 1.0f, 1.0f, 1.0f);
  if (avgTargetRate_ >= transition) {
    // Above the transition rate only a stressed encoder below the type's ceiling goes down.
    if (!(encoderState_ == kStressed && avgTargetRate_ < kFrameRateFactor[frameRateLevel_] * kMaxRateQm[imageType_])) {
      return;
    }
  }
  // Class 2 is reached through the stressed exception above. With a transition rate of 200, a
  // target of 90 is class 0 and 150 is class 1.
  const int rateClass = avgTargetRate_ < 0.5f * transition ? 0 : avgTargetRate_ < transition ? 1 : 2;
  const int spatialValue = kSpatialTable[rateClass][contentClass_];
  const int temporalValue = kTemporalTable[rateClass][contentClass_];
  int spatial = spatialValue == 2 ? kThreeQuarters : spatialValue == 4 ? kOneHalf : kNoSpatial;
  int temporal = temporalValue == 2 ? kHalfRate : temporalValue == 3 ? kTwoThirds : kNoTemporal;

  // The rules from here on replace the table's choice, and their order matters as later ones act
  // on the outcome of earlier ones. At a high frame rate, medium detail without high motion gives
  // up frames instead of size.
  if (spatialLevel_ == kMedium && motionLevel_ != kHigh && spatial != kNoSpatial && frameRateLevel_ == 3) {
    spatial = kNoSpatial;
    temporal = kTwoThirds;
  }
  // With little motion and detail at 15 frames per second or less, size is given up and the frame
  // rate kept.
  if (motionLevel_ == kLow && spatialLevel_ == kLow && frameRateLevel_ <= 1 && temporal != kNoTemporal) {
    temporal = kNoTemporal;
    spatial = kThreeQuarters;
  }
  if (spatial != kNoSpatial && history_[0].spatial == kOneHalf && frameRateLevel_ > 0) {
    spatial = kNoSpatial;
    temporal = kTwoThirds;
  }
  if (numberOfLayers_ > 2 && temporal != kNoTemporal) {
    temporal = kNoTemporal;
    if (spatial == kNoSpatial) spatial = kThreeQuarters;
  }
  if (spatial != kNoSpatial) {
    // Both sides must stay even after scaling. Three quarters of 320 x 180 would be 240 x 135, so
    // frames are reduced instead.
    const bool even = spatial == kThreeQuarters ? (3 * width_ / 4) % 2 == 0 && (3 * height_ / 4) % 2 == 0
                                                : (width_ / 2) % 2 == 0 && (height_ / 2) % 2 == 0;
    if (!even) {
      spatial = kNoSpatial;
      temporal = kTwoThirds;
    }
  }
  if (spatial == kNoSpatial && temporal == kNoTemporal) return;

  if (SpatialForbidden(spatial)) spatial = kNoSpatial;
  if (TemporalForbidden(temporal)) temporal = kNoTemporal;
  const auto totalTooLarge = [this](int s, int t) {
    const float f = SpatialFactor(s);
    return spatialDecimation_ * f * f * temporalDecimation_ * TemporalFactor(t) > kMaxTotalDecimation;
  };
  // The spatial step gives way first: after one half, three quarters with two thirds would reach 4
  // * 16/9 * 1.5 = 10.7, while two thirds alone gives 6.
  if (totalTooLarge(spatial, temporal)) {
    if (spatial != kNoSpatial) {
      spatial = kNoSpatial;
    } else {
      temporal = kNoTemporal;
    }
  }

  if (spatial == kThreeQuarters) {
    // A second three-quarters step becomes one half of the size before the first one.
    int index = -1;
    for (int i = 0; i < 10; ++i) {
      if (history_[i].spatial == kThreeQuarters) {
        index = i;
        break;
      }
    }
    if (index >= 0) {
      const Reduction saved[10] = {history_[0], history_[1], history_[2], history_[3], history_[4],
                                   history_[5], history_[6], history_[7], history_[8], history_[9]};
      const float savedDecimation = spatialDecimation_;
      const uint16_t savedWidth = width_;
      const uint16_t savedHeight = height_;
      // Takes the earlier step out of history, decimation and size, so that one half applies to
      // the size before it: 480 goes back to 640 and then to 320. The limits are tested on this
      // state. If they refuse, all is restored and a plain second three-quarters step follows.
      for (int i = index; i < 9; ++i) history_[i].spatial = history_[i + 1].spatial;
      history_[9].spatial = kNoSpatial;
      spatialDecimation_ /= 16.0f / 9.0f;
      width_ = static_cast<uint16_t>(width_ * 4 / 3);
      height_ = static_cast<uint16_t>(height_ * 4 / 3);
      if (SpatialForbidden(kOneHalf) || totalTooLarge(kOneHalf, temporal)) {
        for (int i = 0; i < 10; ++i) history_[i] = saved[i];
        spatialDecimation_ = savedDecimation;
        width_ = savedWidth;
        height_ = savedHeight;
      } else {
        // The current size now holds the enlarged values until the caller reports the new size
        // through SetCodecSize.
        spatial = kOneHalf;
      }
    }
  }
  if (spatial == kNoSpatial && temporal == kNoTemporal) return;

  result_.spatialWidthFactor = result_.spatialHeightFactor = SpatialFactor(spatial);
  result_.temporalFactor = TemporalFactor(temporal);
  // The new step must be in entry 0 before ApplyResult runs; otherwise a first frame-rate
  // reduction would look like none and yield the native rate. With ten entries in use the oldest
  // falls off.
  for (int i = 9; i > 0; --i) history_[i] = history_[i - 1];
  history_[0] = {spatial, temporal};
  action_ = {spatial, temporal};
  ApplyResult(spatial, temporal);
  spatialDecimation_ *= result_.spatialWidthFactor * result_.spatialHeightFactor;
  temporalDecimation_ *= result_.temporalFactor;
}

void QualityModeSelector::ApplyResult(int spatialAction, int temporalAction) {
  if (spatialAction != kNoSpatial) {
    result_.changeResolution = true;
    result_.width = static_cast<uint16_t>(width_ / result_.spatialWidthFactor + 0.5f);
    result_.height = static_cast<uint16_t>(height_ / result_.spatialHeightFactor + 0.5f);
  }
  if (temporalAction != kNoTemporal) {
    result_.changeFrameRate = true;
    // Based on the measured average, not the nominal rate: 24 becomes 16.5, whose half serves
    // later rounding. Once no temporal reduction is left, the exact native rate replaces it.
    result_.frameRate = avgIncomingFrameRate_ / result_.temporalFactor + 0.5f;
    if (history_[0].temporal == kNoTemporal) result_.frameRate = nativeFrameRate_;
  }
}

// The factor is 1 with or without content, so the FEC rate is not scaled. With content, the call
// still updates the content class and remembers its inputs.
float RobustnessAdjuster::FecFactor(uint8_t deltaCodeRate, float totalRate, float /*frameRate*/, int rttMs,
                                    uint8_t packetLoss) {
  if (contentMetrics_ == nullptr) return 1.0f;
  ComputeContentClass();
  lastRate_ = totalRate;
  lastRtt_ = rttMs;
  lastLoss_ = packetLoss;
  lastCodeRate_ = deltaCodeRate;
  return 1.0f;
}

bool RobustnessAdjuster::UnequalProtection(uint8_t, float, uint8_t, bool) const {
  return false;
}

}  // namespace dederi
