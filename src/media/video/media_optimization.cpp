/*
 * Splits the channel rate between video and protection and keeps the measurements this needs.
 * UpdateIncomingFrameRate stamps arriving frames, DropFrame asks the frame dropper for a verdict,
 * and RecordEncodedFrame feeds encoded sizes to the dropper, the sent-rate history and the loss
 * protection. UpdateTargetRate turns channel rate, loss and round-trip time into the video target,
 * passes it to the dropper and, when enabled, to the quality selector, and runs a selection when
 * one is due. Content metrics go through two averages: the uniform one serves the protection
 * method, the recursive one the selector.
 */
#include "media/video/media_optimization.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "media/system/trace.h"

namespace dederi {

namespace {
// The 90 stored arrival times cover this window up to about 45 frames per second. Above that the
// slots run out first, and the rate comes from a shorter span.
constexpr int64_t kFrameRateWindowMs = 2000;
constexpr int64_t kBitrateWindowMs = 1000;
constexpr int64_t kQmUpdateIntervalMs = 10000;
}  // namespace

// The averaging factor is kept, so a reset does not change how fast the recursive average follows
// new frames.
void ContentMetricsProcessor::Reset() {
  recursive_ = ContentMetrics{};
  uniform_ = ContentMetrics{};
  frameCount_ = 0;
  sumMotion_ = 0;
  sumSpatial_ = 0;
}

void ContentMetricsProcessor::ResetUniformAverage() {
  frameCount_ = 0;
  sumMotion_ = 0;
  sumSpatial_ = 0;
}

// At 30 frames per second the factor is 1000 / 300000, so each new frame weighs 1/300.
void ContentMetricsProcessor::SetFrameRate(uint32_t frameRate) {
  // Averages over about ten seconds of frames.
  recursiveFactor_ = 1000.0f / static_cast<float>(frameRate * 10000u);
}

void ContentMetricsProcessor::TakeContentMetrics(const ContentMetrics& metrics) {
  const float f = recursiveFactor_;
  recursive_.motionMagnitude = (1 - f) * recursive_.motionMagnitude + f * metrics.motionMagnitude;
  recursive_.spatialPredErr = (1 - f) * recursive_.spatialPredErr + f * metrics.spatialPredErr;
  recursive_.spatialPredErrH = (1 - f) * recursive_.spatialPredErrH + f * metrics.spatialPredErrH;
  recursive_.spatialPredErrV = (1 - f) * recursive_.spatialPredErrV + f * metrics.spatialPredErrV;
  ++frameCount_;
  sumMotion_ += metrics.motionMagnitude;
  sumSpatial_ += metrics.spatialPredErr;
}

// The result points to a member that the next call overwrites. Motion and the combined spatial
// error are averaged here; the H and V errors are not.
const ContentMetrics* ContentMetricsProcessor::UniformAverage() {
  if (frameCount_ == 0) return nullptr;
  uniform_.motionMagnitude = sumMotion_ / static_cast<float>(frameCount_);
  uniform_.spatialPredErr = sumSpatial_ / static_cast<float>(frameCount_);
  return &uniform_;
}

// The loss protection must exist before Reset, which dereferences it. Reset also gives the two
// history arrays their first values, as they have no initialisers.
MediaOptimization::MediaOptimization(int32_t id, VideoClock* clock)
    : id_(id), clock_(clock), frameDropper_(id), lossProtection_(std::make_unique<LossProtection>(clock->NowMs())) {
  Reset();
}

// Registered callbacks, the quality-mode switch and the maximum payload size survive a reset.
void MediaOptimization::Reset() {
  const int64_t now = clock_->NowMs();
  // A time of -1 marks an unused slot; the scans of both histories stop at the first one.
  std::fill(std::begin(incomingFrameTimes_), std::end(incomingFrameTimes_), -1);
  incomingFrameRate_ = 0;
  frameDropper_.Reset();
  lossProtection_->Reset(now);
  frameDropper_.SetRates(0, 0);
  content_.Reset();
  qmSelector_.Reset();
  lossProtection_->SetFrameRate(incomingFrameRate_);
  lossProtection_->Reset(now);
  targetBitRate_ = 0;
  userFrameRate_ = 0;
  codecWidth_ = codecHeight_ = 0;
  keyFrameCount_ = deltaFrameCount_ = 0;
  lastQmUpdateMs_ = lastChangeMs_ = 0;
  for (SentFrame& f : sentFrames_) f = {-1, -1};
  avgSentBitRateBps_ = 0;
  numLayers_ = 1;
}

int32_t MediaOptimization::SetEncodingParameters(VideoCodecType codecType, uint32_t maxBitRate, uint32_t frameRate,
                                                 uint32_t bitRate, uint16_t width, uint16_t height,
                                                 int numberOfLayers) {
  // Restarts the ten-second wait, so no quality selection runs right after new parameters.
  lastChangeMs_ = clock_->NowMs();
  content_.Reset();
  content_.SetFrameRate(frameRate);
  maxBitRate_ = maxBitRate;
  codecType_ = codecType;
  targetBitRate_ = bitRate;
  lossProtection_->SetBitRate(static_cast<float>(bitRate));
  lossProtection_->SetFrameRate(static_cast<float>(frameRate));
  lossProtection_->SetFrameSize(width, height);
  lossProtection_->SetNumberOfLayers(numberOfLayers);
  frameDropper_.Reset();
  frameDropper_.SetRates(static_cast<float>(bitRate), static_cast<float>(frameRate));
  userFrameRate_ = static_cast<float>(frameRate);
  codecWidth_ = width;
  codecHeight_ = height;
  numLayers_ = std::max(1, numberOfLayers);
  return qmSelector_.Initialize(static_cast<float>(targetBitRate_), userFrameRate_, width, height, numLayers_);
}

uint32_t MediaOptimization::UpdateTargetRate(uint32_t channelBitRate, uint8_t& fractionLost, uint32_t rttMs) {
  const int64_t now = clock_->NowMs();
  lossProtection_->SetBitRate(static_cast<float>(channelBitRate));
  lossProtection_->SetRtt(static_cast<int>(rttMs));
  lossProtection_->SetResidualPacketLoss(static_cast<float>(fractionLost));
  lossProtection_->SetFrameRate(std::max(1.0f, InputFrameRate()));
  fractionLost_ = fractionLost;

  // Protection works from the largest recent loss and so does not fall away directly after a
  // burst. The quality selector gets the unfiltered value instead.
  const uint8_t filteredLoss = lossProtection_->FilterLoss(now, kMaxFilter, fractionLost);
  lossProtection_->SetFilteredLoss(filteredLoss);

  uint32_t protectionOverhead = 0;
  float encoderSentRate = 0;
  if (ProtectionMethod* method = lossProtection_->CurrentMethod()) {
    method->TakeContent(content_.UniformAverage());
    lossProtection_->EvaluateMethod();
    // The zeros matter: without a protection callback nothing is written here, the total stays
    // zero and no overhead is taken off.
    uint32_t video = 0, nack = 0, fec = 0;
    RequestProtection(&video, &nack, &fec);
    const uint64_t total = static_cast<uint64_t>(video) + nack + fec;
    // The share that protection had in the sent rates is applied to the new channel rate. With
    // 800000 video, 50000 NACK and 150000 FEC bit/s and a channel of 1000 kbit/s, the overhead is
    // 200 kbit/s. The 64-bit sum cannot overflow.
    if (total != 0) {
      protectionOverhead = static_cast<uint32_t>(
          std::lround(static_cast<double>(static_cast<uint64_t>(nack) + fec) * channelBitRate / total));
    }
    protectionOverhead = std::min(protectionOverhead, channelBitRate / 2);  // video keeps at least half
    encoderSentRate = static_cast<float>(video) / 1000.0f;
  }
  // The cap of one half above also keeps this unsigned subtraction from wrapping.
  targetBitRate_ = channelBitRate - protectionOverhead;
  frameDropper_.SetRates(static_cast<float>(targetBitRate_), incomingFrameRate_);

  if (enableQm_) {
    // Rates go in before a selection so that this update counts in its averages. The uniform
    // average restarts afterwards, so the next update sees just the frames in between.
    qmSelector_.TakeRates(static_cast<float>(targetBitRate_), encoderSentRate, incomingFrameRate_, fractionLost_);
    if (QmUpdateDue(now)) SelectQuality();
    content_.ResetUniformAverage();
  }
  return targetBitRate_;
}

// Needs a selected method, which UpdateTargetRate checks first. Key and delta frames have their
// own FEC rates but share the frame span.
int MediaOptimization::RequestProtection(uint32_t* videoRate, uint32_t* nackRate, uint32_t* fecRate) {
  if (protectionCallback_ == nullptr) return 0;
  const ProtectionMethod* method = lossProtection_->CurrentMethod();
  FecParameters delta;
  delta.fecRate = method->DeltaProtectionFactor();
  delta.useUepProtection = method->DeltaUnequalProtection();
  delta.maxFecFrames = method->MaxFecFrames();
  FecParameters key;
  key.fecRate = method->KeyProtectionFactor();
  key.useUepProtection = method->KeyUnequalProtection();
  key.maxFecFrames = method->MaxFecFrames();
  return protectionCallback_->RequestProtection(&delta, &key, videoRate, nackRate, fecRate);
}

void MediaOptimization::UpdateIncomingFrameRate() {
  const int64_t now = clock_->NowMs();
  // Moves the times up one slot, newest at index 0. The ranges overlap, so the copy has to run
  // from the back.
  std::copy_backward(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes - 1, incomingFrameTimes_ + kFrameTimes);
  incomingFrameTimes_[0] = now;
  ProcessIncomingFrameRate(now);
}

// With fewer than two frames in the window the former rate stands.
void MediaOptimization::ProcessIncomingFrameRate(int64_t nowMs) {
  int n = 0;
  while (n < kFrameTimes && incomingFrameTimes_[n] != -1 && nowMs - incomingFrameTimes_[n] <= kFrameRateWindowMs) {
    ++n;
  }
  // n frames enclose n - 1 intervals: 31 frames over 1000 ms give 30. The span runs up to now and
  // not to the newest frame, so the rate sinks when frames stop: 500 ms later the same frames give
  // 20.
  if (n > 1) {
    incomingFrameRate_ = 1.0f;
    const int64_t oldest = incomingFrameTimes_[n - 1];
    if (oldest != nowMs) {
      incomingFrameRate_ = static_cast<float>((n - 1) * 1000) / static_cast<float>(nowMs - oldest);
    }
  }
}

uint32_t MediaOptimization::InputFrameRateRounded() {
  ProcessIncomingFrameRate(clock_->NowMs());
  return static_cast<uint32_t>(incomingFrameRate_ + 0.5f);
}

float MediaOptimization::InputFrameRate() {
  return frameDropper_.OutputFrameRate(InputFrameRateRounded());
}

// Each call leaks the dropper once before asking it, so call it once per raw frame.
bool MediaOptimization::DropFrame() {
  ProcessIncomingFrameRate(clock_->NowMs());
  frameDropper_.Leak(static_cast<uint32_t>(incomingFrameRate_ + 0.5f));
  return frameDropper_.DropFrame();
}

// Entries lie oldest first and fill from the front. A null or non-positive length stores nothing
// and just recomputes the rate.
void MediaOptimization::UpdateSentRate(const int32_t* encodedLength, int64_t nowMs) {
  int64_t windowBytes = 0;
  int64_t oldestWindowMs = -1;
  int firstEmpty = -1;
  for (int i = 0; i < kSentFrames; ++i) {
    if (sentFrames_[i].timeMs == -1) {
      firstEmpty = i;
      break;
    }
    if (nowMs - sentFrames_[i].timeMs < kBitrateWindowMs) {
      windowBytes += sentFrames_[i].bytes;
      if (oldestWindowMs == -1) oldestWindowMs = sentFrames_[i].timeMs;
    }
  }
  // The window was summed before the new frame is stored, so adding the sample below counts it
  // once.
  const int64_t sample = encodedLength != nullptr && *encodedLength > 0 ? *encodedLength : 0;
  if (sample > 0) {
    if (firstEmpty == -1) {
      std::copy(sentFrames_ + 1, sentFrames_ + kSentFrames, sentFrames_);
      firstEmpty = kSentFrames - 1;
    }
    sentFrames_[firstEmpty] = {sample, nowMs};
  }
  // Bytes times 8000 over milliseconds gives bit/s: 100000 bytes over 800 ms are 1000000 bit/s.
  // The lower bound of 1 ms avoids a division by zero when the frames share one timestamp.
  if (oldestWindowMs != -1) {
    avgSentBitRateBps_ =
        static_cast<float>(sample + windowBytes) * 8000.0f / std::max(1.0f, static_cast<float>(nowMs - oldestWindowMs));
  } else if (sample > 0) {
    // A frame with no others in the window counts as one second's output: 5000 bytes give 40000
    // bit/s.
    avgSentBitRateBps_ = static_cast<float>(sample) * 8.0f;
  } else {
    avgSentBitRateBps_ = 0;
  }
}

float MediaOptimization::SentBitRate() {
  UpdateSentRate(nullptr, clock_->NowMs());
  return avgSentBitRateBps_ / 1000.0f;
}

int32_t MediaOptimization::RecordEncodedFrame(int32_t encodedLength, FrameType frameType) {
  const int64_t now = clock_->NowMs();
  UpdateSentRate(&encodedLength, now);
  // An empty frame still refreshes the sent rate above but reaches neither the dropper nor the
  // counters.
  if (encodedLength <= 0) return 0;
  // Golden frames are handled as key frames throughout.
  const bool deltaFrame = frameType != kVideoFrameKey && frameType != kVideoFrameGolden;
  frameDropper_.Fill(static_cast<uint32_t>(encodedLength), deltaFrame);
  if (maxPayloadSize_ > 0) {
    const float packets = static_cast<float>(encodedLength) / static_cast<float>(maxPayloadSize_);
    if (deltaFrame) {
      lossProtection_->TakeDeltaPacketCount(packets, now);
    } else {
      lossProtection_->TakeKeyPacketCount(packets, now);
    }
    if (enableQm_) qmSelector_.CountEncodedFrame(encodedLength, frameType);
  }
  if (deltaFrame) {
    ++deltaFrameCount_;
  } else {
    lossProtection_->SetKeyFrameSize(static_cast<float>(encodedLength));
    ++keyFrameCount_;
  }
  return 0;
}

void MediaOptimization::TakeContentMetrics(const ContentMetrics* metrics) {
  if (metrics != nullptr) {
    content_.TakeContentMetrics(*metrics);
    return;
  }
  // Selection needs content; without it the selector stays off until a callback is registered again.
  enableQm_ = false;
  qmSelector_.Reset();
}

void MediaOptimization::SentFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const {
  *keyFrames = keyFrameCount_;
  *deltaFrames = deltaFrameCount_;
}

void MediaOptimization::EnableProtectionMethod(bool enable, ProtectionMethodType type) {
  if (enable) {
    lossProtection_->SelectMethod(type);
  } else {
    lossProtection_->DropMethod(type);
  }
}

bool MediaOptimization::IsProtectionMethodEnabled(ProtectionMethodType type) const {
  const ProtectionMethod* method = lossProtection_->CurrentMethod();
  return method != nullptr && method->Type() == type;
}

// Registering a callback also switches selection on, even after EnableQualityMode(false).
void MediaOptimization::RegisterQualityModeCallback(QualityModeCallback* callback) {
  qmCallback_ = callback;
  enableQm_ = callback != nullptr;
}

bool MediaOptimization::QmUpdateDue(int64_t nowMs) const {
  return nowMs - lastQmUpdateMs_ >= kQmUpdateIntervalMs && nowMs - lastChangeMs_ >= kQmUpdateIntervalMs;
}

// On a negative status the sums and the last update time stay as they are, so the next rate update
// tries again. A successful selection starts the ten-second wait even if it changes nothing.
int32_t MediaOptimization::SelectQuality() {
  qmSelector_.ResetContentClass();
  qmSelector_.TakeContent(content_.RecursiveAverage());
  QmResult result;
  const int status = qmSelector_.SelectMode(&result);
  if (status < 0) return status;
  ApplyQmDecision(result);
  qmSelector_.ClearRates();
  lastQmUpdateMs_ = clock_->NowMs();
  content_.Reset();
  return 0;
}

void MediaOptimization::ApplyQmDecision(const QmResult& result) {
  if (!result.changeResolution && !result.changeFrameRate) return;
  if (result.changeFrameRate) {
    // The old arrival times describe the former rate. With them cleared, the chosen rate holds
    // until two new frames allow a measurement.
    incomingFrameRate_ = result.frameRate;
    std::fill(std::begin(incomingFrameTimes_), std::end(incomingFrameTimes_), -1);
  }
  if (result.changeResolution) {
    codecWidth_ = result.width;
    codecHeight_ = result.height;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Resolution change from QM select: W = %d, H = %d, FR = %f",
             result.width, result.height, static_cast<double>(result.frameRate));
  // For a reduced rate the selector has already added one half, so cutting off the fraction
  // rounds: 20.5 becomes 20.
  const uint32_t frameRate = static_cast<uint32_t>(result.frameRate);
  if (qmCallback_ != nullptr) qmCallback_->ApplyQualityMode(frameRate, result.width, result.height);
  // Both need the new values: the average to keep its ten-second span, the selector to start its
  // next decision from the size now in use.
  content_.SetFrameRate(frameRate);
  qmSelector_.SetCodecSize(result.frameRate, result.width, result.height);
}

}  // namespace dederi
