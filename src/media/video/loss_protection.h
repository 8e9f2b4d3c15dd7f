// Loss protection of the sender: how much of the channel rate goes to retransmissions (NACK),
// to forward error correction (FEC, with separate rates for key and delta frames), or to a
// hybrid of both that depends on the round-trip time. The media optimisation feeds in the
// channel state and asks the selected method for its FEC rates, the number of frames an FEC
// packet may span, and what the protection costs.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video/frame_dropper.h"
#include "media/video/quality_mode.h"

namespace dederi {

enum ProtectionMethodType { kNackMethod = 0, kFecMethod = 1, kNackFecMethod = 2, kNoneMethod = 3 };

// Maximum-loss filter modes of FilterLoss.
enum LossFilterMode { kNoFilter = 0, kAverageFilter = 1, kMaxFilter = 2 };

struct ProtectionInputs {
  int rtt = 0;                   // ms
  float lossPr = 0;              // 0..1
  float bitRate = 0;             // kbit/s
  float packetsPerFrame = 0;     // delta frames
  float packetsPerFrameKey = 0;  // key frames
  float frameRate = 0;
  float keyFrameSize = 0;  // bytes
  uint8_t fecRateDelta = 0;
  uint8_t fecRateKey = 0;
  float residualPacketLossFec = 0;
  uint16_t codecWidth = 0;
  uint16_t codecHeight = 0;
  int numLayers = 1;
};

class ProtectionMethod {
 public:
  explicit ProtectionMethod(ProtectionMethodType type) : type_(type) {}
  virtual ~ProtectionMethod() = default;

  virtual bool Evaluate(const ProtectionInputs& inputs) = 0;
  // kbit/s spent on protection.
  float ProtectionRate() const { return efficiency_; }
  uint8_t EffectivePacketLoss() const { return effectivePacketLoss_; }
  uint8_t KeyProtectionFactor() const { return protectionFactorKey_; }
  uint8_t DeltaProtectionFactor() const { return protectionFactorDelta_; }
  bool KeyUnequalProtection() const { return useUepKey_; }
  bool DeltaUnequalProtection() const { return useUepDelta_; }
  virtual int MaxFecFrames() const { return 1; }
  ProtectionMethodType Type() const { return type_; }
  float ResidualLoss() const { return residualPacketLossFec_; }
  float FecCostCorrection() const { return fecCostCorrection_; }
  // Content for the robustness adjuster; null when there is none.
  void TakeContent(const ContentMetrics* metrics) { robustness_.TakeContent(metrics); }

 protected:
  uint8_t effectivePacketLoss_ = 0;
  uint8_t protectionFactorKey_ = 0;
  uint8_t protectionFactorDelta_ = 0;
  float residualPacketLossFec_ = 0;
  float scaleProtectionKey_ = 2.0f;
  int32_t maxPayloadSize_ = 1460;
  RobustnessAdjuster robustness_;
  bool useUepKey_ = false;
  bool useUepDelta_ = true;
  float fecCostCorrection_ = 1.0f;
  ProtectionMethodType type_;
  float efficiency_ = 0;
};

class NackMethod : public ProtectionMethod {
 public:
  NackMethod() : ProtectionMethod(kNackMethod) {}
  bool Evaluate(const ProtectionInputs& inputs) override;
};

class FecMethod : public ProtectionMethod {
 public:
  FecMethod() : ProtectionMethod(kFecMethod) {}
  bool Evaluate(const ProtectionInputs& inputs) override;

  // Kilobits per base-layer frame.
  static int BitsPerFrame(const ProtectionInputs& inputs);
  // The factor in the form the FEC generator takes (FEC packets per media packet, 1/255).
  static uint8_t ConvertFecRate(uint8_t codeRate);

 protected:
  explicit FecMethod(ProtectionMethodType type) : ProtectionMethod(type) {}
  bool ProtectionFactor(const ProtectionInputs& inputs);
  void AverageRecovery(const ProtectionInputs& inputs);
};

class HybridNackFecMethod : public FecMethod {
 public:
  HybridNackFecMethod(int lowRttThreshold, int highRttThreshold)
      : FecMethod(kNackFecMethod), lowRttThreshold_(lowRttThreshold), highRttThreshold_(highRttThreshold) {}
  bool Evaluate(const ProtectionInputs& inputs) override;
  int MaxFecFrames() const override { return maxFramesFec_; }

 private:
  int lowRttThreshold_;
  int highRttThreshold_;  // -1: none
  int maxFramesFec_ = 1;
};

class LossProtection {
 public:
  explicit LossProtection(int64_t nowMs) { Reset(nowMs); }

  void SetRtt(int rttMs) { rtt_ = rttMs; }
  void SetResidualPacketLoss(float loss) { residualPacketLoss_ = loss; }
  void SetBitRate(float kbps) { bitRate_ = kbps; }
  void SetFrameRate(float frameRate) { frameRate_ = frameRate; }
  void SetFrameSize(uint16_t width, uint16_t height) {
    codecWidth_ = width;
    codecHeight_ = height;
  }
  void SetNumberOfLayers(int layers) { numLayers_ = layers == 0 ? 1 : layers; }
  void SetKeyFrameSize(float bytes) { keyFrameSize_ = bytes; }
  void TakeDeltaPacketCount(float packets, int64_t nowMs);
  void TakeKeyPacketCount(float packets, int64_t nowMs);
  // Records the loss and answers it unchanged (mode 0), filtered (1) or the largest loss of
  // the last ten seconds (2).
  uint8_t FilterLoss(int64_t nowMs, LossFilterMode mode, uint8_t loss);
  void SetFilteredLoss(uint8_t loss) { lossPr_ = loss / 255.0f; }
  // False when a method of this type is already selected or the type is unknown.
  bool SelectMethod(ProtectionMethodType type);
  // False when no method is selected; true after deleting the selected one of this type.
  bool DropMethod(ProtectionMethodType type);
  bool EvaluateMethod();
  ProtectionMethod* CurrentMethod() const { return method_.get(); }
  void Reset(int64_t nowMs);

 private:
  void RecordLoss(uint8_t loss, int64_t nowMs);
  uint8_t MaxFilteredLoss(int64_t nowMs) const;

  struct LossSample {
    uint8_t loss;
    int64_t timeMs;
  };

  std::unique_ptr<ProtectionMethod> method_;
  ProtectionInputs inputs_;
  int rtt_ = 0;
  float lossPr_ = 0;
  float bitRate_ = 0;
  float frameRate_ = 0;
  float keyFrameSize_ = 0;
  uint8_t fecRateKey_ = 0;
  uint8_t fecRateDelta_ = 0;
  int64_t lastLossUpdateMs_ = 0;
  int64_t lastDeltaPacketUpdateMs_ = 0;
  int64_t lastKeyPacketUpdateMs_ = 0;
  ExponentialFilter lossFilter_{0.9999f};
  LossSample lossHistory_[10] = {};
  uint8_t shortMaxLoss_ = 0;
  ExponentialFilter packetsPerFrame_{0.9999f};
  ExponentialFilter packetsPerFrameKey_{0.9999f};
  float residualPacketLoss_ = 0;
  uint16_t codecWidth_ = 0;
  uint16_t codecHeight_ = 0;
  int numLayers_ = 1;
};

}  // namespace dederi
