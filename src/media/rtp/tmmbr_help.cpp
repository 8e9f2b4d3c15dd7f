/*
 * Reduces a list of rate limits, each a bit rate with a per-packet overhead, to the ones that bind
 * at some packet rate. Callers fill the candidate set, FindTMMBRBoundingSet sorts and thins a copy
 * of it and builds boundingSet_, and SetTMMBRBoundingSetToSend stores a capped copy for sending.
 * The TMMBRHelp methods here take critsect_ and some call one another while holding it, so RtpLock
 * has to be recursive. TMMBRSet itself does no locking.
 */
#include "media/rtp/tmmbr_help.h"

#include <algorithm>
#include <limits>

namespace dederi {

void TMMBRSet::VerifyAndAllocateSet(uint32_t minimum) {
  const size_t size = std::max<size_t>(tmmbr_.size(), minimum);
  tmmbr_.assign(size, 0);
  packetOH_.assign(size, 0);
  ssrc_.assign(size, 0);
  lengthOfSet_ = 0;
}

void TMMBRSet::VerifyAndAllocateSetKeepingData(uint32_t minimum) {
  if (tmmbr_.size() < minimum) {
    tmmbr_.resize(minimum, 0);
    packetOH_.resize(minimum, 0);
    ssrc_.resize(minimum, 0);
  }
}

void TMMBRSet::SetEntry(uint32_t index, uint32_t bitrateKbit, uint32_t overhead, uint32_t ssrc) {
  VerifyAndAllocateSetKeepingData(index + 1);
  tmmbr_[index] = bitrateKbit;
  packetOH_[index] = overhead;
  ssrc_[index] = ssrc;
  // ClearEntry comes through here too, so clearing a tuple does not shorten the set.
  if (index >= lengthOfSet_) {
    lengthOfSet_ = index + 1;
  }
}

void TMMBRSet::SwapEntries(uint32_t i, uint32_t j) {
  std::swap(tmmbr_[i], tmmbr_[j]);
  std::swap(packetOH_[i], packetOH_[j]);
  std::swap(ssrc_[i], ssrc_[j]);
}

void TMMBRSet::RemoveEntry(uint32_t index) {
  if (index >= tmmbr_.size()) {
    return;
  }
  tmmbr_.erase(tmmbr_.begin() + index);
  packetOH_.erase(packetOH_.begin() + index);
  ssrc_.erase(ssrc_.begin() + index);
  tmmbr_.push_back(0);
  packetOH_.push_back(0);
  ssrc_.push_back(0);
  if (lengthOfSet_ > 0) {
    --lengthOfSet_;
  }
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateCandidateSet(uint32_t minimum) {
  RtpLockScoped lock(critsect_);
  candidateSet_.VerifyAndAllocateSet(minimum);
  return &candidateSet_;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateBoundingSet(uint32_t minimum) {
  RtpLockScoped lock(critsect_);
  // Checked before the set itself grows, so both float arrays stay at least as long as the set.
  if (boundingSet_.sizeOfSet() < minimum) {
    ptrIntersectionBoundingSet_.assign(minimum, 0.0f);
    ptrMaxPRBoundingSet_.assign(minimum, 0.0f);
  }
  boundingSet_.VerifyAndAllocateSet(minimum);
  return &boundingSet_;
}

int32_t TMMBRHelp::SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend, uint32_t maxBitrateKbit) {
  RtpLockScoped lock(critsect_);
  if (boundingSetToSend == nullptr) {
    boundingSetToSend_.VerifyAndAllocateSet(0);
    return 0;
  }
  boundingSetToSend_.VerifyAndAllocateSet(boundingSetToSend->lengthOfSet());
  for (uint32_t i = 0; i < boundingSetToSend->lengthOfSet(); ++i) {
    uint32_t rate = boundingSetToSend->Tmmbr(i);
    // A cap of 0 means no cap; a cap of 500 turns 800 into 500 and leaves 300.
    if (maxBitrateKbit != 0 && maxBitrateKbit < rate) {
      rate = maxBitrateKbit;
    }
    boundingSetToSend_.SetEntry(i, rate, boundingSetToSend->PacketOH(i), boundingSetToSend->Ssrc(i));
  }
  return 0;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(TMMBRSet*& boundingSet) {
  RtpLockScoped lock(critsect_);
  // The search below sorts and clears its input, so it gets a copy without the zero-rate tuples
  // and candidateSet_ stays intact.
  TMMBRSet working;
  working.VerifyAndAllocateSet(candidateSet_.sizeOfSet());
  int32_t numCandidates = 0;
  for (uint32_t i = 0; i < candidateSet_.sizeOfSet(); ++i) {
    if (candidateSet_.Tmmbr(i) != 0) {
      working.AddEntry(candidateSet_.Tmmbr(i), candidateSet_.PacketOH(i), candidateSet_.Ssrc(i));
      ++numCandidates;
    }
  }
  // The caller's boundingSet pointer is left as it was when there are no candidates.
  if (numCandidates == 0) {
    return 0;
  }
  const int32_t result = FindTMMBRBoundingSet(numCandidates, working);
  if (result < 1 || static_cast<uint32_t>(result) > candidateSet_.sizeOfSet()) {
    return -1;
  }
  boundingSet = &boundingSet_;
  return result;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidates) {
  RtpLockScoped lock(critsect_);
  const uint32_t size = candidates.sizeOfSet();
  VerifyAndAllocateBoundingSet(size);
  int32_t numBounding = 0;
  if (numCandidates == 1) {
    for (uint32_t i = 0; i < size; ++i) {
      if (candidates.Tmmbr(i) != 0) {
        boundingSet_.AddEntry(candidates.Tmmbr(i), candidates.PacketOH(i), candidates.Ssrc(i));
        ++numBounding;
      }
    }
    return numBounding == 1 ? 1 : -1;
  }

  // Ascending overhead.
  for (uint32_t pass = 0; pass + 1 < size; ++pass) {
    for (uint32_t i = 0; i + 1 < size - pass; ++i) {
      if (candidates.PacketOH(i) > candidates.PacketOH(i + 1)) {
        candidates.SwapEntries(i, i + 1);
      }
    }
  }

  // Per overhead value only the lowest rate can bound.
  for (uint32_t i = 0; i < size; ++i) {
    if (candidates.Tmmbr(i) == 0) {
      continue;
    }
    uint32_t best = i;
    for (uint32_t j = i + 1; j < size && candidates.PacketOH(j) == candidates.PacketOH(i); ++j) {
      if (candidates.Tmmbr(j) != 0 && candidates.Tmmbr(j) < candidates.Tmmbr(best)) {
        best = j;
      }
    }
    // Clearing entry i also zeroes its overhead and ends this loop early; the outer loop then
    // finishes the run. Rates 300, 200, 250 at overhead 40: i = 0 clears 300, then i = 1 keeps 200
    // and clears 250.
    for (uint32_t j = i; j < size && candidates.PacketOH(j) == candidates.PacketOH(i); ++j) {
      if (j != best && candidates.Tmmbr(j) != 0) {
        candidates.ClearEntry(j);
        --numCandidates;
      }
    }
  }

  // The lowest rate (highest overhead among equals) starts the hull.
  uint32_t minIndex = size;
  for (uint32_t i = 0; i < size; ++i) {
    if (candidates.Tmmbr(i) != 0 && (minIndex == size || candidates.Tmmbr(i) <= candidates.Tmmbr(minIndex))) {
      minIndex = i;
    }
  }
  if (minIndex == size) {
    return -1;
  }
  auto maxPacketRate = [](uint32_t rate, uint32_t overhead) {
    // Packets per second at which overhead alone uses up the rate: 200 kbit/s with 40 bytes gives
    // 200000 / 320 = 625.
    return overhead == 0 ? std::numeric_limits<float>::infinity()
                         : static_cast<float>(rate) * 1000.0f / static_cast<float>(8 * overhead);
  };
  boundingSet_.SetEntry(0, candidates.Tmmbr(minIndex), candidates.PacketOH(minIndex), candidates.Ssrc(minIndex));
  ptrIntersectionBoundingSet_[0] = 0.0f;
  ptrMaxPRBoundingSet_[0] = maxPacketRate(candidates.Tmmbr(minIndex), candidates.PacketOH(minIndex));
  candidates.ClearEntry(minIndex);
  --numCandidates;
  numBounding = 1;

  // A lower overhead with a rate no smaller than the minimum lies above the first entry at each
  // packet rate, so it cannot bound.
  for (uint32_t i = 0; i < size; ++i) {
    if (candidates.Tmmbr(i) != 0 && candidates.PacketOH(i) < boundingSet_.PacketOH(0)) {
      candidates.ClearEntry(i);
      --numCandidates;
    }
  }
  if (numCandidates == 0) {
    return 1;
  }

  uint32_t candRate = 0;
  uint32_t candOH = 0;
  uint32_t candSsrc = 0;
  bool getNewCandidate = true;
  // numCandidates drops when a tuple is accepted or rejected, not when it is taken out, so a tuple
  // being retried keeps the loop running.
  while (numCandidates > 0) {
    if (getNewCandidate) {
      uint32_t i = 0;
      while (i < size && candidates.Tmmbr(i) == 0) {
        ++i;
      }
      if (i == size) {
        break;
      }
      candRate = candidates.Tmmbr(i);
      candOH = candidates.PacketOH(i);
      candSsrc = candidates.Ssrc(i);
      candidates.ClearEntry(i);
    }
    if (numBounding == 0) {
      boundingSet_.SetEntry(0, candRate, candOH, candSsrc);
      ptrIntersectionBoundingSet_[0] = 0.0f;
      ptrMaxPRBoundingSet_[0] = maxPacketRate(candRate, candOH);
      numBounding = 1;
      --numCandidates;
      getNewCandidate = true;
      continue;
    }
    const uint32_t last = static_cast<uint32_t>(numBounding - 1);
    // Packet rate at which both limits leave the same net rate. One tuple per overhead is left and
    // they come in ascending order, so the divisor is positive. From 200/40 to 250/60: 50000 / 160
    // = 312.5.
    const float packetRate = (static_cast<float>(candRate) - static_cast<float>(boundingSet_.Tmmbr(last))) * 1000.0f /
                             (8.0f * (static_cast<float>(candOH) - static_cast<float>(boundingSet_.PacketOH(last))));
    // The candidate takes over before the last entry starts to bind, so that entry goes and the
    // same candidate is tried against the one before. With 200/40 and 250/60 (from 312.5) in the
    // set, 280/80 meets the last at 187.5, removes it, then meets 200/40 at 250 and is added.
    if (packetRate <= ptrIntersectionBoundingSet_[last]) {
      boundingSet_.ClearEntry(last);
      ptrIntersectionBoundingSet_[last] = 0.0f;
      ptrMaxPRBoundingSet_[last] = 0.0f;
      --numBounding;
      getNewCandidate = false;
    } else {
      // Crossing at or past the last entry's maximum means the candidate does not bind: 300/60
      // meets 200/40 at 625, which is not below 625, and is dropped.
      if (packetRate < ptrMaxPRBoundingSet_[last]) {
        boundingSet_.SetEntry(static_cast<uint32_t>(numBounding), candRate, candOH, candSsrc);
        ptrIntersectionBoundingSet_[numBounding] = packetRate;
        ptrMaxPRBoundingSet_[numBounding] = maxPacketRate(candRate, candOH);
        ++numBounding;
      }
      --numCandidates;
      getNewCandidate = true;
    }
  }
  return numBounding;
}

bool TMMBRHelp::IsOwner(uint32_t ssrc, uint32_t length) {
  RtpLockScoped lock(critsect_);
  const uint32_t n = std::min(length, boundingSet_.sizeOfSet());
  for (uint32_t i = 0; i < n; ++i) {
    if (boundingSet_.Ssrc(i) == ssrc) {
      return true;
    }
  }
  return false;
}

bool TMMBRHelp::CalcMinBitRate(uint32_t* minBitrateKbit) {
  RtpLockScoped lock(critsect_);
  if (candidateSet_.sizeOfSet() == 0) {
    return false;
  }
  uint32_t minimum = 0xFFFFFFFF;
  for (uint32_t i = 0; i < candidateSet_.lengthOfSet(); ++i) {
    // Rates below 30 count as 30: entries of 20 and 500 give 30.
    minimum = std::min(minimum, std::max<uint32_t>(candidateSet_.Tmmbr(i), 30));
  }
  *minBitrateKbit = minimum;
  return true;
}

}  // namespace dederi
