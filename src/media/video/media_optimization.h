// The rate controller of the sending side of the video coding module: it measures the incoming
// frame rate and the sent bit rate, splits the channel rate between video and protection (NACK,
// FEC), feeds the frame dropper and decides per raw frame whether to drop it, and with
// quality-mode selection enabled asks the selector every ten seconds whether to change resolution
// or frame rate, reporting a change through the quality-mode callback. Runs under the module's
// send lock; no lock of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "media/rtp/rtp_header.h"
#include "media/video/frame_dropper.h"
#include "media/video/loss_protection.h"
#include "media/video/quality_mode.h"
#include "media/video/video_clock.h"
#include "media/system/video_codec.h"

namespace dederi {

struct FecParameters {
  uint8_t fecRate = 0;  // 0..255
  bool useUepProtection = false;
  int maxFecFrames = 1;
  int fourthField = 0;  // always 0
};

class VideoProtectionCallback {
 public:
  virtual ~VideoProtectionCallback() = default;
  // The three rates come back in bit/s.
  virtual int RequestProtection(const FecParameters* deltaParams, const FecParameters* keyParams,
                                uint32_t* sentVideoRateBps, uint32_t* sentNackRateBps, uint32_t* sentFecRateBps) = 0;
};

class QualityModeCallback {
 public:
  virtual ~QualityModeCallback() = default;
  virtual int32_t ApplyQualityMode(uint32_t frameRate, uint32_t width, uint32_t height) = 0;
};

// Running averages of the per-frame content metrics.
class ContentMetricsProcessor {
 public:
  ContentMetricsProcessor() { Reset(); }
  void Reset();
  void ResetUniformAverage();
  void SetFrameRate(uint32_t frameRate);
  void TakeContentMetrics(const ContentMetrics& metrics);
  const ContentMetrics* RecursiveAverage() const { return &recursive_; }
  // Null when no frame was counted since the last uniform reset.
  const ContentMetrics* UniformAverage();
  float AveragingFactor() const { return recursiveFactor_; }

 private:
  ContentMetrics recursive_;
  ContentMetrics uniform_;
  float recursiveFactor_ = 1.0f / 150.0f;
  uint32_t frameCount_ = 0;
  float sumMotion_ = 0;
  float sumSpatial_ = 0;
};

class MediaOptimization {
 public:
  MediaOptimization(int32_t id, VideoClock* clock);

  // Answers the selector's initialisation status (-4 for a zero frame rate or size).
  int32_t SetEncodingParameters(VideoCodecType codecType, uint32_t maxBitRate, uint32_t frameRate, uint32_t bitRate,
                                uint16_t width, uint16_t height, int numberOfLayers);
  // The target video rate (kbit/s) left after protection.
  uint32_t UpdateTargetRate(uint32_t channelBitRate, uint8_t& fractionLost, uint32_t rttMs);
  void UpdateIncomingFrameRate();
  // The incoming frame rate as the frame dropper will let it through.
  float InputFrameRate();
  uint32_t InputFrameRateRounded();
  bool DropFrame();
  int32_t RecordEncodedFrame(int32_t encodedLength, FrameType frameType);
  void TakeContentMetrics(const ContentMetrics* metrics);
  // kbit/s over the last second.
  float SentBitRate();
  void SentFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const;
  void EnableProtectionMethod(bool enable, ProtectionMethodType type);
  bool IsProtectionMethodEnabled(ProtectionMethodType type) const;
  void EnableFrameDropper(bool enable) { frameDropper_.Enable(enable); }
  void EnableQualityMode(bool enable) { enableQm_ = enable; }
  void RegisterQualityModeCallback(QualityModeCallback* callback);
  void RegisterProtectionCallback(VideoProtectionCallback* callback) { protectionCallback_ = callback; }
  void SetMaxPayloadSize(int32_t bytes) { maxPayloadSize_ = bytes; }
  void Reset();

  uint32_t TargetVideoRate() const { return targetBitRate_; }
  float IncomingFrameRate() const { return incomingFrameRate_; }
  const FrameDropper& Dropper() const { return frameDropper_; }
  const LossProtection& Protection() const { return *lossProtection_; }
  bool QualityModeEnabled() const { return enableQm_; }

 private:
  void ProcessIncomingFrameRate(int64_t nowMs);
  void UpdateSentRate(const int32_t* encodedLength, int64_t nowMs);
  bool QmUpdateDue(int64_t nowMs) const;
  int32_t SelectQuality();
  void ApplyQmDecision(const QmResult& result);
  int RequestProtection(uint32_t* videoRate, uint32_t* nackRate, uint32_t* fecRate);

  static constexpr int kFrameTimes = 90;
  static constexpr int kSentFrames = 60;

  int32_t id_;
  VideoClock* clock_;
  uint32_t maxBitRate_ = 0;
  VideoCodecType codecType_ = kVideoCodecUnknown;
  uint16_t codecWidth_ = 0;
  uint16_t codecHeight_ = 0;
  float userFrameRate_ = 0;
  FrameDropper frameDropper_;
  std::unique_ptr<LossProtection> lossProtection_;
  uint8_t fractionLost_ = 0;
  int32_t maxPayloadSize_ = 1460;
  uint32_t targetBitRate_ = 0;
  float incomingFrameRate_ = 0;
  int64_t incomingFrameTimes_[kFrameTimes];
  bool enableQm_ = false;
  VideoProtectionCallback* protectionCallback_ = nullptr;
  QualityModeCallback* qmCallback_ = nullptr;
  struct SentFrame {
    int64_t bytes;
    int64_t timeMs;
  };
  SentFrame sentFrames_[kSentFrames];
  float avgSentBitRateBps_ = 0;
  uint32_t keyFrameCount_ = 0;
  uint32_t deltaFrameCount_ = 0;
  ContentMetricsProcessor content_;
  QualityModeSelector qmSelector_;
  int64_t lastQmUpdateMs_ = 0;
  int64_t lastChangeMs_ = 0;
  int numLayers_ = 1;
};

}  // namespace dederi
