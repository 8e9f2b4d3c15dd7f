// Temporary maximum media bit rate requests: the tuple set and the bounding
// set (the requests on the lower convex hull of bit rate over packet rate).
#pragma once

#include <cstdint>
#include <vector>

#include "media/rtp/rtp_system.h"

namespace dederi {

class TMMBRSet {
 public:
  // Size becomes at least `minimum`, every tuple is zeroed, length 0.
  void VerifyAndAllocateSet(uint32_t minimum);
  // Size becomes at least `minimum`; contents are kept.
  void VerifyAndAllocateSetKeepingData(uint32_t minimum);
  void SetEntry(uint32_t index, uint32_t bitrateKbit, uint32_t overhead, uint32_t ssrc);
  void AddEntry(uint32_t bitrateKbit, uint32_t overhead, uint32_t ssrc) {
    SetEntry(lengthOfSet_, bitrateKbit, overhead, ssrc);
  }
  void ClearEntry(uint32_t index) { SetEntry(index, 0, 0, 0); }
  void SwapEntries(uint32_t i, uint32_t j);
  void RemoveEntry(uint32_t index);

  uint32_t sizeOfSet() const { return static_cast<uint32_t>(tmmbr_.size()); }
  uint32_t lengthOfSet() const { return lengthOfSet_; }
  uint32_t Tmmbr(uint32_t i) const { return tmmbr_[i]; }
  uint32_t PacketOH(uint32_t i) const { return packetOH_[i]; }
  uint32_t Ssrc(uint32_t i) const { return ssrc_[i]; }

 private:
  std::vector<uint32_t> tmmbr_;
  std::vector<uint32_t> packetOH_;
  std::vector<uint32_t> ssrc_;
  uint32_t lengthOfSet_ = 0;
};

class TMMBRHelp {
 public:
  TMMBRHelp() = default;
  virtual ~TMMBRHelp() = default;
  TMMBRHelp(const TMMBRHelp&) = delete;
  TMMBRHelp& operator=(const TMMBRHelp&) = delete;

  TMMBRSet* CandidateSet() { return &candidateSet_; }
  TMMBRSet* BoundingSetToSend() { return &boundingSetToSend_; }
  TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t minimum);
  TMMBRSet* VerifyAndAllocateBoundingSet(uint32_t minimum);

  // Number of tuples in the bounding set of the candidates (0 without
  // candidates, -1 on failure); `boundingSet` points at it.
  int32_t FindTMMBRBoundingSet(TMMBRSet*& boundingSet);
  int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend, uint32_t maxBitrateKbit);
  bool IsOwner(uint32_t ssrc, uint32_t length);
  bool CalcMinBitRate(uint32_t* minBitrateKbit);

 private:
  int32_t FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet);

  RtpLock critsect_;
  TMMBRSet candidateSet_;
  TMMBRSet boundingSet_;
  TMMBRSet boundingSetToSend_;
  std::vector<float> ptrIntersectionBoundingSet_;
  std::vector<float> ptrMaxPRBoundingSet_;
};

}  // namespace dederi
