/*
 * Copies outgoing RTP packets into a fixed number of slots and hands them back by sequence number.
 * One slot index runs through parallel vectors of bytes, numbers, lengths and times, and
 * prevIndex_ is the slot to be overwritten next. While storing is off, puts are ignored and
 * lookups fail. A resender reads with GetRTPPacket and then calls UpdateResendTime, on which the
 * minimum-interval check relies. Public methods take the lock; the private helpers expect it to be
 * held.
 */
#include "media/rtp/rtp_packet_history.h"

#include <cstring>

#include "media/rtp/rtp_clock.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

RTPPacketHistory::RTPPacketHistory(RtpRtcpClock* clock) : clock_(clock) {}

void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t numberToStore) {
  RtpLockScoped cs(lock_);
  if (enable) {
    if (store_) {
      // Enabling twice keeps the present slots and their number. Another size needs a disable
      // first, which drops the stored packets.
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "SetStorePacketsStatus already set, number: %d", numberToStore);
      return;
    }
    Allocate(numberToStore);
  } else {
    Free();
  }
}

void RTPPacketHistory::Allocate(uint16_t numberToStore) {
  store_ = true;
  storedPackets_.assign(numberToStore, std::vector<uint8_t>());
  storedSeqNums_.assign(numberToStore, 0);
  storedLengths_.assign(numberToStore, 0);
  storedTimes_.assign(numberToStore, 0);
  storedResendTimes_.assign(numberToStore, 0);
  storedTypes_.assign(numberToStore, kDontStore);
}

void RTPPacketHistory::Free() {
  storedPackets_.clear();
  storedSeqNums_.clear();
  storedLengths_.clear();
  storedTimes_.clear();
  storedResendTimes_.clear();
  storedTypes_.clear();
  store_ = false;
  prevIndex_ = 0;
  maxPacketLength_ = 0;
}

bool RTPPacketHistory::StorePackets() const {
  RtpLockScoped cs(lock_);
  return store_;
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t packetLength, uint16_t maxPacketLength,
                                       int64_t captureTimeMs, StorageType type) {
  if (type == kDontStore) {
    return 0;
  }
  RtpLockScoped cs(lock_);
  if (!store_) {
    return 0;
  }
  // A history enabled without slots stores nothing and says so.
  if (storedPackets_.empty()) {
    return -1;
  }
  // Slots start out empty and grow together, so the length check below holds for every slot and
  // the copy stays inside its slot.
  if (maxPacketLength > maxPacketLength_) {
    for (auto& slot : storedPackets_) {
      slot.resize(maxPacketLength);
    }
    maxPacketLength_ = maxPacketLength;
  }
  // Short packets cannot carry a sequence number.
  if (packetLength > maxPacketLength_ || packetLength < 12) {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to store RTP packet, length: %d", packetLength);
    return -1;
  }
  std::memcpy(storedPackets_[prevIndex_].data(), packet, packetLength);
  storedSeqNums_[prevIndex_] = ModuleRTPUtility::BufferToUWord16(packet + 2);
  storedLengths_[prevIndex_] = packetLength;
  storedTimes_[prevIndex_] = captureTimeMs > 0 ? captureTimeMs : clock_->GetTimeInMS();
  storedResendTimes_[prevIndex_] = 0;
  storedTypes_[prevIndex_] = type;
  ++prevIndex_;
  if (prevIndex_ >= storedSeqNums_.size()) {
    prevIndex_ = 0;
  }
  return 0;
}

// Guesses the slot from the distance to the newest packet and scans all slots only if the guess
// misses. With 10 slots, prevIndex_ 5 and number 104 newest in slot 4, number 102 gives 4 + (102 -
// 104) = 2. Gaps, a sequence wrap or a wrapped ring can spoil the guess, and the scan then finds
// the packet.
bool RTPPacketHistory::FindSeqNum(uint16_t sequenceNumber, int32_t* index) const {
  const int32_t capacity = static_cast<int32_t>(storedSeqNums_.size());
  if (capacity == 0) {
    return false;
  }
  const int32_t newest = prevIndex_ > 0 ? prevIndex_ - 1 : capacity - 1;
  const uint16_t newestSeq = storedSeqNums_[newest];
  int32_t idx = (prevIndex_ - 1) + (sequenceNumber - newestSeq);
  if (idx < 0 || idx >= capacity || storedSeqNums_[idx] != sequenceNumber) {
    idx = -1;
    for (int32_t i = 0; i < capacity; ++i) {
      if (storedSeqNums_[i] == sequenceNumber) {
        idx = i;
        break;
      }
    }
  }
  if (idx < 0) {
    return false;
  }
  *index = idx;
  return true;
}

bool RTPPacketHistory::GetRTPPacket(uint16_t sequenceNumber, uint32_t minElapsedTimeMs, uint8_t* packet,
                                    uint16_t* packetLength, int64_t* storedTimeMs, StorageType* type) {
  RtpLockScoped cs(lock_);
  if (!store_) {
    return false;
  }
  int32_t index = 0;
  if (!FindSeqNum(sequenceNumber, &index)) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting seqNum %u", sequenceNumber);
    return false;
  }
  const uint16_t length = storedLengths_[index];
  // An unused slot has number 0 and length 0, so a search for number 0 can land on it; the length
  // test rejects it.
  if (length == 0 || length > maxPacketLength_) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting seqNum %u, len %d", sequenceNumber, length);
    return false;
  }
  if (length > *packetLength) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Input buffer too short for packet %u", sequenceNumber);
    return false;
  }
  const int64_t now = clock_->GetTimeInMS();
  // With an interval of 100 ms, a packet resent at 5000 is held back at 5060 and given out at
  // 5100. Holding back still returns true, so callers must check the length before sending.
  if (minElapsedTimeMs > 0 && now - storedResendTimes_[index] < minElapsedTimeMs) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "Skip getting packet %u, packet recently resent.", sequenceNumber);
    *packetLength = 0;
    return true;
  }
  std::memcpy(packet, storedPackets_[index].data(), length);
  *packetLength = length;
  *storedTimeMs = storedTimes_[index];
  *type = storedTypes_[index];
  return true;
}

void RTPPacketHistory::UpdateResendTime(uint16_t sequenceNumber) {
  RtpLockScoped cs(lock_);
  if (!store_) {
    return;
  }
  int32_t index = 0;
  if (!FindSeqNum(sequenceNumber, &index)) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Failed to update resend time, seq num: %u.", sequenceNumber);
    return;
  }
  storedResendTimes_[index] = clock_->GetTimeInMS();
}

}  // namespace dederi
