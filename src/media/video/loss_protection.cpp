/*
 * Decides how strongly key and delta frames are protected by FEC, and estimates the bit rate that
 * FEC and retransmissions cost. LossProtection filters the measured loss and packet counts and
 * owns at most one method; EvaluateMethod copies its state into inputs_ and runs that method. The
 * FEC methods work with FEC packets as a share of all packets, scaled to 255, and convert to a
 * share of the source packets as their last step, because recovery and cost are computed from the
 * first form.
 */
#include "media/video/loss_protection.h"

#include <algorithm>
#include <cmath>

#include "media/video/fec_tables.h"

namespace dederi {

namespace {

// Cumulative share of the bit rate up to each temporal layer, for 1 to 4 layers.
constexpr float kLayerRateShares[4][4] = {
    {1.0f, 0, 0, 0}, {0.6f, 1.0f, 0, 0}, {0.4f, 0.6f, 1.0f, 0}, {0.25f, 0.4f, 0.6f, 1.0f}};
constexpr int kMaxLoss = 128;          // the tables stop at 50 % loss
constexpr int kMinFecProtection = 51;  // smallest delta protection once FEC is used at all
constexpr int kMaxFecFrames = 6;
constexpr int64_t kLossHistoryBinMs = 1000;
constexpr int64_t kLossHistoryWindowMs = 10000;

float BaseLayerShare(int layers) {
  // More than four layers have no row; the four-layer shares are the nearest.
  return kLayerRateShares[std::clamp(layers, 1, 4) - 1][0];
}

}  // namespace

// The cost is the rate spent on resending: 1000 at a loss of 0.1 gives 1000 * 0.1 / 1.1, about 91.
bool NackMethod::Evaluate(const ProtectionInputs& inputs) {
  effectivePacketLoss_ = 0;
  efficiency_ = inputs.bitRate * inputs.lossPr / (1.0f + inputs.lossPr);
  return true;
}

// Covers the base layer only, in kilobits; callers multiply by 1000. At 900 kbit/s and 30 frames
// per second, one layer gives 30, and three layers give 360 / 7.5 = 48.
int FecMethod::BitsPerFrame(const ProtectionInputs& inputs) {
  const float baseLayerRate = BaseLayerShare(inputs.numLayers) * inputs.bitRate;
  const float baseLayerFrameRate = std::pow(0.5f, static_cast<float>(inputs.numLayers - 1)) * inputs.frameRate;
  return static_cast<int>(baseLayerRate / baseLayerFrameRate);
}

// Turns a share of all packets into a ratio to the source packets: 51 (one in five) becomes 64
// (one per four). A rate of 128 already reaches the cap of 255.
uint8_t FecMethod::ConvertFecRate(uint8_t codeRate) {
  return static_cast<uint8_t>(std::min(255.0f, 0.5f + 255.0f * codeRate / static_cast<float>(255 - codeRate)));
}

bool FecMethod::ProtectionFactor(const ProtectionInputs& inputs) {
  int q = static_cast<uint8_t>(inputs.lossPr * 255);
  // A loss below 1/255 switches FEC off; the cost correction and the unequal-protection flags keep
  // their earlier values.
  if (q == 0) {
    protectionFactorKey_ = 0;
    protectionFactorDelta_ = 0;
    return true;
  }
  const int bitsPerFrame = BitsPerFrame(inputs);
  const int avgTotalPackets =
      1 + static_cast<uint8_t>(static_cast<float>(bitsPerFrame) * 1000.0f / (8.0f * maxPayloadSize_) + 0.5f);

  // Smaller pictures need less protection per kilobit: correct the rate to a 704 x 576 picture.
  const float resolutionFactor =
      1.0f / std::pow(static_cast<float>(inputs.codecWidth * inputs.codecHeight) / 405504.0f, 0.3f);
  // 30 kilobits at 352 x 288 are scaled by about 1.52 to 45, which selects rate class 8.
  const int effectiveRate = static_cast<uint16_t>(resolutionFactor * static_cast<float>(bitsPerFrame));
  const int rateClass = std::clamp((effectiveRate - 5) / 5, 0, kFecRateClasses - 1);
  q = std::min(q, kMaxLoss);

  int codeRateDelta = FecCodeRate(rateClass, q);
  // The minimum applies only to frames estimated at more than one packet.
  if (q > 0 && avgTotalPackets > 1 && codeRateDelta < kMinFecProtection) codeRateDelta = kMinFecProtection;
  codeRateDelta = std::min(codeRateDelta, kMaxLoss);
  if (inputs.numLayers == 1) {
    codeRateDelta =
        static_cast<int>(codeRateDelta * robustness_.FecFactor(static_cast<uint8_t>(codeRateDelta), inputs.bitRate,
                                                               inputs.frameRate, inputs.rtt, static_cast<uint8_t>(q)));
  }

  const int packetsDelta = static_cast<int>(inputs.packetsPerFrame + 0.5f);
  const int packetsKey = static_cast<int>(inputs.packetsPerFrameKey + 0.5f);
  const int boostKey = packetsDelta == 0 ? 2 : std::max(2, packetsKey / packetsDelta);
  // The key frame's table row is chosen by how many times more packets it has than a delta frame,
  // at least twice: 20 against 4 multiplies the rate by 5. The final key rate is never below the
  // loss or the scaled delta rate, short of the cap.
  const int keyRateClass = std::clamp((boostKey * effectiveRate - 5) / 5 + 1, 0, kFecRateClasses - 1);
  const int keyTableRate = FecCodeRate(keyRateClass, q);
  const int boostedDelta = std::min(kMaxLoss, static_cast<int>(scaleProtectionKey_ * codeRateDelta));
  const int codeRateKey = std::min(kMaxLoss, std::max({q, boostedDelta, keyTableRate}));

  protectionFactorKey_ = static_cast<uint8_t>(codeRateKey);
  protectionFactorDelta_ = static_cast<uint8_t>(codeRateDelta);

  // Few packets per frame waste much of what FEC spends: the cost counts only in part.
  const float estimatedFecPackets =
      0.5f + codeRateDelta * (1.5f + bitsPerFrame * 1000.0f / (8.0f * maxPayloadSize_)) / 255.0f;
  fecCostCorrection_ = 1.0f;
  // The second test must follow the first, as it overrides 0.5 with 0 for the smallest amounts.
  // The limit of 85 is one third of all packets.
  if (estimatedFecPackets < 1.1f && codeRateDelta < 85) fecCostCorrection_ = 0.5f;
  if (estimatedFecPackets < 0.9f && codeRateDelta < 85) fecCostCorrection_ = 0.0f;

  useUepKey_ = robustness_.UnequalProtection(protectionFactorKey_, inputs.bitRate, static_cast<uint8_t>(q), true);
  useUepDelta_ = robustness_.UnequalProtection(protectionFactorDelta_, inputs.bitRate, static_cast<uint8_t>(q), false);
  return true;
}

void FecMethod::AverageRecovery(const ProtectionInputs& inputs) {
  const uint16_t bitsPerFrame = static_cast<uint16_t>(inputs.bitRate / inputs.frameRate);
  const uint8_t totalPackets =
      static_cast<uint8_t>(1 + static_cast<uint8_t>(bitsPerFrame * 1000.0f / (maxPayloadSize_ * 8.0f) + 0.5f));
  // Needs the unconverted delta factor: 51 with 5 packets gives 1 FEC and 4 source packets. If FEC
  // rounds to none, recovery stays 0 and the whole loss remains as residual.
  const uint8_t fecPackets = static_cast<uint8_t>(protectionFactorDelta_ / 255.0f * totalPackets + 0.5f);
  int recovery = 0;
  if (fecPackets > 0 && totalPackets > fecPackets) {
    const int source = std::min<int>(totalPackets - fecPackets, kFecMaxPackets);
    const int fec = std::min<int>(fecPackets, kFecMaxPackets);
    const int column = std::min(kMaxLoss, static_cast<int>(inputs.lossPr * 255 + 0.5f));
    recovery = FecAverageRecovery(source, fec, column);
  }
  residualPacketLossFec_ = (static_cast<uint8_t>(inputs.lossPr * 255) - recovery) / 255.0f;
  effectivePacketLoss_ = 0;
}

bool FecMethod::Evaluate(const ProtectionInputs& inputs) {
  ProtectionFactor(inputs);
  AverageRecovery(inputs);
  efficiency_ = inputs.bitRate * (protectionFactorDelta_ / 255.0f) * fecCostCorrection_;
  protectionFactorKey_ = ConvertFecRate(protectionFactorKey_);
  protectionFactorDelta_ = ConvertFecRate(protectionFactorDelta_);
  return true;
}

bool HybridNackFecMethod::Evaluate(const ProtectionInputs& inputs) {
  ProtectionFactor(inputs);
  // A threshold of -1 removes delta FEC at every round trip. The factor is cleared before
  // AverageRecovery so that the residual loss counts no recovery from it.
  if (lowRttThreshold_ == -1 || inputs.rtt < lowRttThreshold_) {
    protectionFactorDelta_ = 0;  // retransmissions alone protect delta frames on short round trips
  }
  AverageRecovery(inputs);

  if (inputs.numLayers > 2) {
    maxFramesFec_ = 1;
  } else {
    // FEC may span the base-layer frames of two round trips: 30 frames per second and 50 ms give
    // 3, while 200 ms gives 12, cut to 6.
    const float baseLayerFrameRate = inputs.frameRate / std::pow(2.0f, static_cast<float>(inputs.numLayers - 1));
    maxFramesFec_ = static_cast<int>(baseLayerFrameRate * 2 * inputs.rtt / 1000.0f + 0.5f);
    maxFramesFec_ = std::clamp(maxFramesFec_, 1, kMaxFecFrames);
  }

  // Too few bytes per frame for FEC to pay off while retransmissions still arrive in time.
  const int bytesPerFrame = BitsPerFrame(inputs) * 1000 / 8;
  // The limit grows with picture size. One layer of 352 x 288 at 90 kbit/s and 30 frames per
  // second has 375 bytes per frame, under 400, so both factors drop to 0 below a 200 ms round
  // trip.
  const uint32_t area = static_cast<uint32_t>(inputs.codecWidth) * inputs.codecHeight;
  const int threshold = area <= 101376 ? 400 : area <= 307200 ? 700 : 1000;
  if (bytesPerFrame < threshold && inputs.numLayers < 3 && inputs.rtt < 200) {
    protectionFactorDelta_ = 0;
    protectionFactorKey_ = 0;
  }

  efficiency_ = inputs.bitRate * (protectionFactorDelta_ / 255.0f) * fecCostCorrection_;
  // Loss that FEC leaves over is charged as retransmission cost, at every round trip when the
  // threshold is -1.
  if (highRttThreshold_ == -1 || inputs.rtt < highRttThreshold_) {
    efficiency_ += inputs.bitRate * residualPacketLossFec_ / (1.0f + residualPacketLossFec_);
  }
  protectionFactorKey_ = ConvertFecRate(protectionFactorKey_);
  protectionFactorDelta_ = ConvertFecRate(protectionFactorDelta_);
  return true;
}

// A time of -1 marks an unused history entry. The method is dropped too, so EvaluateMethod returns
// false until SelectMethod sets one.
void LossProtection::Reset(int64_t nowMs) {
  lastLossUpdateMs_ = lastDeltaPacketUpdateMs_ = lastKeyPacketUpdateMs_ = nowMs;
  lossFilter_.Reset(0.9999f);
  packetsPerFrame_.Reset(0.9999f);
  packetsPerFrameKey_.Reset(0.9999f);
  fecRateDelta_ = fecRateKey_ = 0;
  for (LossSample& s : lossHistory_) s = {0, -1};
  shortMaxLoss_ = 0;
  method_.reset();
}

// The sample is passed on with the time since the previous delta count, so delta and key frames
// each keep their own clock.
void LossProtection::TakeDeltaPacketCount(float packets, int64_t nowMs) {
  packetsPerFrame_.Apply(static_cast<float>(nowMs - lastDeltaPacketUpdateMs_), packets);
  lastDeltaPacketUpdateMs_ = nowMs;
}

void LossProtection::TakeKeyPacketCount(float packets, int64_t nowMs) {
  packetsPerFrameKey_.Apply(static_cast<float>(nowMs - lastKeyPacketUpdateMs_), packets);
  lastKeyPacketUpdateMs_ = nowMs;
}

// Keeps one maximum per second or longer, newest first. Loss 10 at 0 ms, 30 at 400 ms and 5 at
// 1100 ms leave the entries 30 and 10. The shift runs from the end so that no entry is overwritten
// before it is copied.
void LossProtection::RecordLoss(uint8_t loss, int64_t nowMs) {
  if (lossHistory_[0].timeMs != -1 && nowMs - lossHistory_[0].timeMs < kLossHistoryBinMs) {
    shortMaxLoss_ = std::max(shortMaxLoss_, loss);
    return;
  }
  if (lossHistory_[0].timeMs == -1) {
    shortMaxLoss_ = loss;
  } else {
    for (int i = 9; i > 0; --i) lossHistory_[i] = lossHistory_[i - 1];
  }
  // The sample that opens a new second counts too (it would otherwise be lost when the
  // previous second had a maximum of its own).
  shortMaxLoss_ = std::max(shortMaxLoss_, loss);
  lossHistory_[0] = {shortMaxLoss_, nowMs};
  shortMaxLoss_ = 0;
}

// Starts from the maximum not yet stored in the history. Entries are ordered newest first, so the
// first unused or expired one ends the search.
uint8_t LossProtection::MaxFilteredLoss(int64_t nowMs) const {
  uint8_t maxFound = shortMaxLoss_;
  for (const LossSample& s : lossHistory_) {
    if (s.timeMs == -1 || nowMs - s.timeMs > kLossHistoryWindowMs) break;
    maxFound = std::max(maxFound, s.loss);
  }
  return maxFound;
}

// Both filters are fed in every mode, so a change of mode finds them up to date.
uint8_t LossProtection::FilterLoss(int64_t nowMs, LossFilterMode mode, uint8_t loss) {
  RecordLoss(loss, nowMs);
  lossFilter_.Apply(static_cast<float>(nowMs - lastLossUpdateMs_), loss);
  lastLossUpdateMs_ = nowMs;
  switch (mode) {
    case kAverageFilter:
      return static_cast<uint8_t>(lossFilter_.Value() + 0.5f);
    case kMaxFilter:
      return MaxFilteredLoss(nowMs);
    default:
      return loss;
  }
}

// Choosing the current type keeps the method object and its results. A type without a case returns
// false and leaves no method set.
bool LossProtection::SelectMethod(ProtectionMethodType type) {
  if (method_ != nullptr && method_->Type() == type) return false;
  method_.reset();
  switch (type) {
    case kNackMethod:
      method_ = std::make_unique<NackMethod>();
      return true;
    case kFecMethod:
      method_ = std::make_unique<FecMethod>();
      return true;
    case kNackFecMethod:
      // Below a 20 ms round trip delta frames get no FEC; retransmission has no upper limit.
      method_ = std::make_unique<HybridNackFecMethod>(20, -1);
      return true;
    default:
      return false;
  }
}

// The result tells whether a method was set on entry, not whether it was removed.
bool LossProtection::DropMethod(ProtectionMethodType type) {
  if (method_ == nullptr) return false;
  if (method_->Type() == type) method_.reset();
  return true;
}

bool LossProtection::EvaluateMethod() {
  if (method_ == nullptr) return false;
  inputs_.rtt = rtt_;
  inputs_.lossPr = lossPr_;
  inputs_.bitRate = bitRate_;
  inputs_.packetsPerFrame = packetsPerFrame_.Value();
  inputs_.packetsPerFrameKey = packetsPerFrameKey_.Value();
  inputs_.frameRate = frameRate_;
  inputs_.keyFrameSize = keyFrameSize_;
  inputs_.fecRateDelta = fecRateDelta_;
  inputs_.fecRateKey = fecRateKey_;
  inputs_.residualPacketLossFec = residualPacketLoss_;
  inputs_.codecWidth = codecWidth_;
  inputs_.codecHeight = codecHeight_;
  inputs_.numLayers = numLayers_;
  return method_->Evaluate(inputs_);
}

}  // namespace dederi
