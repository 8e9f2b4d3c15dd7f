/*
 * Queues packet records in order and releases the front one while the byte budget is positive, or
 * by timing once it is spent. Fill adds records, UpdateBytesPerInterval refills the budget and
 * GetNextPacket takes at most one record per call.
 */
#include "media/rtp/transmission_bucket.h"

#include "media/rtp/rtp_clock.h"

namespace dederi {

TransmissionBucket::TransmissionBucket(RtpRtcpClock* clock) : clock_(clock) {}

void TransmissionBucket::Fill(uint16_t seqNum, uint32_t timestamp, uint16_t numBytes) {
  RtpLockScoped cs(lock_);
  accumulatorBytes_ += numBytes;
  packets_.push_back(Packet{seqNum, timestamp, numBytes, clock_->GetTimeInMS()});
}

bool TransmissionBucket::Empty() {
  RtpLockScoped cs(lock_);
  return packets_.empty();
}

void TransmissionBucket::UpdateBytesPerInterval(uint32_t deltaMs, uint16_t targetBitrateKbps) {
  RtpLockScoped cs(lock_);
  // Milliseconds times kbit/s are bits: 10 ms at 800 gives 8000 bits, 1000 bytes, and 1500 with
  // the factor. Debt carries over below; unused budget does not.
  const uint32_t bytes = static_cast<uint32_t>(1.5 * ((deltaMs * targetBitrateKbps) >> 3));
  if (bytesRemInterval_ < 0) {
    bytesRemInterval_ += static_cast<int32_t>(bytes);
  } else {
    bytesRemInterval_ = static_cast<int32_t>(bytes);
  }
}

int32_t TransmissionBucket::GetNextPacket() {
  RtpLockScoped cs(lock_);
  if (accumulatorBytes_ == 0 || packets_.empty()) {
    return -1;
  }
  const Packet packet = packets_.front();
  const int64_t now = clock_->GetTimeInMS();
  if (bytesRemInterval_ <= 0) {
    const bool haveLast = lastTransmittedPacket_.length > 0;
    const int64_t sinceLastSend = now - lastSendTimeMs_;
    const bool sameFrame = haveLast && packet.timestamp == lastTransmittedPacket_.timestamp && sinceLastSend > 4;
    // With the budget spent, a frame stored 30 ms after the last one waits until 36 ms after the
    // last send.
    const bool newFrame = haveLast && packet.timestamp != lastTransmittedPacket_.timestamp &&
                          sinceLastSend >= 1.2 * static_cast<double>(packet.storedMs - lastTransmittedPacket_.storedMs);
    if (!sameFrame && !newFrame) {
      return -1;
    }
  }
  // May go negative, since one byte of budget lets a whole packet out.
  bytesRemInterval_ -= packet.length;
  accumulatorBytes_ -= packet.length;
  lastTransmittedPacket_ = packet;
  lastSendTimeMs_ = now;
  packets_.erase(packets_.begin());
  return packet.sequenceNumber;
}

}  // namespace dederi
