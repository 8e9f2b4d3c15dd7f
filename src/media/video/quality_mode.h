// Quality-mode selection of the sender: when the channel rate is too low for the picture size
// and frame rate being sent, the selector decides (at most every ten seconds, from averaged
// rates, the encoder's buffer behaviour, the picture content and the history of earlier
// reductions) to lower the resolution or the frame rate, and to raise them again when the rate
// recovers. The robustness adjuster of the same family classifies content for loss protection.
#pragma once

#include <cstdint>

namespace dederi {

// Per-frame content description handed in with a raw frame.
struct ContentMetrics {
  float motionMagnitude = 0;
  float spatialPredErr = 0;
  float spatialPredErrH = 0;
  float spatialPredErrV = 0;
};

// 0..8 by pixel count: 176x144, 264x216, 320x240, 352x288, 480x360, 640x480, 960x540, 1280x720,
// 1920x1080; another size takes the nearest count (the smaller type on a tie).
int ImageTypeOf(uint16_t width, uint16_t height);
// 0 up to 10 fps, 1 up to 15, 2 up to 25, 3 above.
int FrameRateLevelOf(float frameRate);

struct QmResult {
  uint16_t width = 640;
  uint16_t height = 480;
  float frameRate = 30.0f;
  float spatialWidthFactor = 1.0f;
  float spatialHeightFactor = 1.0f;
  float temporalFactor = 1.0f;
  bool changeResolution = false;
  bool changeFrameRate = false;
};

// The content fields and classification both classes share.
class QmContent {
 public:
  enum Level { kLow = 0, kHigh = 1, kMedium = 2 };

  virtual ~QmContent() = default;
  virtual void Reset();
  // Not owned; null switches content analysis off.
  void TakeContent(const ContentMetrics* metrics) { contentMetrics_ = metrics; }
  // Back to medium motion and spatial detail.
  void ResetContentClass();
  int ContentClass() const { return contentClass_; }

 protected:
  void ComputeContentClass();

  const ContentMetrics* contentMetrics_ = nullptr;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  float frameRate_ = 0;
  uint16_t nativeWidth_ = 0;
  uint16_t nativeHeight_ = 0;
  float nativeFrameRate_ = 0;
  float aspectFactor_ = 1.0f;
  int imageType_ = 5;
  int frameRateLevel_ = 3;
  float motionValue_ = 0;
  int motionLevel_ = kMedium;
  float spatialValue_ = 0;
  int spatialLevel_ = kMedium;
  int contentClass_ = 3 * kMedium + kMedium;
  bool initialized_ = false;
};

class QualityModeSelector : public QmContent {
 public:
  enum EncoderState { kStable = 0, kStressed = 1, kEasy = 2 };

  QualityModeSelector() { Reset(); }

  // -4 for a frame rate, width or height of 0.
  int Initialize(float targetRate, float userFrameRate, uint16_t width, uint16_t height, int numberOfLayers);
  void SetCodecSize(float frameRate, uint16_t width, uint16_t height);
  void CountEncodedFrame(int64_t encodedBytes, int frameType);
  void TakeRates(float targetRate, float encoderSentRate, float incomingFrameRate, uint8_t packetLoss);
  // -7 before Initialize; otherwise 0 and the decision (no change flags when nothing changes).
  int SelectMode(QmResult* out);
  void ClearRates();
  void Reset() override;

  int EncoderStateForTest() const { return encoderState_; }
  float SpatialDecimation() const { return spatialDecimation_; }
  float TemporalDecimation() const { return temporalDecimation_; }

 private:
  enum SpatialAction { kNoSpatial = 0, kThreeQuarters = 1, kOneHalf = 2 };
  enum TemporalAction { kNoTemporal = 0, kTwoThirds = 1, kHalfRate = 2 };
  struct Reduction {
    int spatial;
    int temporal;
  };

  void ComputeAverages();
  float TransitionRate(float widthFactor, float heightFactor, float temporalFactor, float scale) const;
  bool GoingUp();
  void GoingDown();
  bool UpAllowed(float widthFactor, float heightFactor, float temporalFactor) const;
  bool SpatialForbidden(int action) const;
  bool TemporalForbidden(int action) const;
  void ApplyResult(int spatialAction, int temporalAction);

  QmResult result_;
  float targetRate_ = 0;
  float incomingFrameRate_ = 0;
  float perFrameBandwidth_ = 0;
  float bufferLevel_ = 0;
  float sumTargetRate_ = 0;
  float sumIncomingFrameRate_ = 0;
  float sumRateMismatch_ = 0;
  float sumRateMismatchSign_ = 0;
  float sumPacketLoss_ = 0;
  int encodedFrames_ = 0;
  int rateUpdates_ = 0;
  int lowBufferFrames_ = 0;
  float spatialDecimation_ = 1.0f;
  float temporalDecimation_ = 1.0f;
  float avgTargetRate_ = 0;
  float avgIncomingFrameRate_ = 0;
  float avgLowBufferRatio_ = 0;
  float avgRateMismatch_ = 0;
  float avgRateMismatchSign_ = 0;
  float avgPacketLoss_ = 0;
  int encoderState_ = kStable;
  Reduction action_{kNoSpatial, kNoTemporal};
  Reduction history_[10] = {};
  int numberOfLayers_ = 1;
};

class RobustnessAdjuster : public QmContent {
 public:
  // The FEC rate factor for the delta frames; 1.0 (content is only classified).
  float FecFactor(uint8_t deltaCodeRate, float totalRate, float frameRate, int rttMs, uint8_t packetLoss);
  // Unequal protection is never used.
  bool UnequalProtection(uint8_t codeRate, float totalRate, uint8_t packetLoss, bool keyFrame) const;

 private:
  float lastRate_ = 0;
  int lastRtt_ = 0;
  uint8_t lastLoss_ = 0;
  uint8_t lastCodeRate_ = 0;
};

}  // namespace dederi
