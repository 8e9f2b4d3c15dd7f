/*
 * Protects a group of RTP packets with XOR parity packets and rebuilds a lost packet when it is
 * the only one missing among those a parity packet covers. On the sending side GenerateFEC picks
 * the number of parity packets, takes a coverage row for each from FecPacketMaskRow and XORs the
 * covered packets together. On the receiving side DecodeFEC sorts arrivals into the caller's
 * recovered list and the object's own fecPacketList_, then AttemptRecover rebuilds what it can.
 * Both lists must live on between calls, because parity and media may arrive in different calls.
 */
#include "media/rtp/forward_error_correction.h"

#include <algorithm>
#include <cstring>

#include "media/rtp/rtp_system.h"

namespace dederi {

namespace {

constexpr uint16_t kRtpHeaderSize = 12;
constexpr int kMaskSizeShort = 2;
constexpr int kMaskSizeLong = 6;
constexpr int kIpPacketSize = 1500;
constexpr int kTransportOverhead = 28;

// Bit p stands for the media packet at index p of the list, not for its sequence number.
uint64_t Bits(std::initializer_list<int> packets) {
  uint64_t mask = 0;
  for (int p : packets) {
    mask |= uint64_t{1} << p;
  }
  return mask;
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Returns which of k media packets parity row number row (0 to m - 1) covers, bit i standing for
// packet i. A single row covers them all; shifting a 64-bit value by 64 is undefined, hence the
// separate case.
uint64_t FecPacketMaskRow(FecMaskType type, int k, int m, int row) {
  if (m == 1) {
    return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1;
  }
  if (type == kFecMaskBursty) {
    // Contiguous runs, each row also covering the packet before its run.
    const int start = row * k / m;
    // For k = 6 and m = 3, row 1 runs from 2 up to but not including 4 and also takes packet 1, so
    // it covers packets 1, 2 and 3.
    const int end = (row + 1) * k / m;
    uint64_t mask = 0;
    for (int i = start; i < end; ++i) {
      mask |= uint64_t{1} << i;
    }
    if (row > 0 && start > 0) {
      mask |= uint64_t{1} << (start - 1);
    }
    return mask;
  }
  static const uint64_t k2[] = {Bits({0, 1}), Bits({0})};
  static const uint64_t k3[] = {Bits({0, 1}), Bits({0, 2}), Bits({1, 2})};
  static const uint64_t k4[] = {Bits({0, 1}), Bits({0, 2}), Bits({2, 3}), Bits({1, 3})};
  static const uint64_t k12[] = {Bits({0, 1, 2, 4, 5, 8, 9}), Bits({0, 3, 6, 7, 8, 10, 11})};
  if (k == 2 && m == 2) return k2[row];
  if (k == 3 && m == 3) return k3[row];
  if (k == 4 && m == 4) return k4[row];
  if (k == 12 && m == 2) return k12[row];
  // Interleaved: each packet in its own row and, while there are more media
  // packets than rows, also in the next row.
  uint64_t mask = 0;
  // For k = 6 and m = 3, row 0 covers packets 0, 2, 3 and 5, row 1 covers 0, 1, 3 and 4, and row 2
  // covers 1, 2, 4 and 5.
  for (int i = 0; i < k; ++i) {
    if (i % m == row || (k > m && (i + 1) % m == row)) {
      mask |= uint64_t{1} << i;
    }
  }
  return mask;
}

ForwardErrorCorrection::ForwardErrorCorrection(int32_t id) : id_(id), generatedFecPackets_(kMaxFecPackets) {}

int ForwardErrorCorrection::NumFecPackets(int numMediaPackets, uint8_t protectionFactor) {
  // The factor is in 256ths, rounded to nearest: 10 packets at 51 give 638 >> 8 = 2. Five packets
  // at 10 round to 0 and are raised to 1, so that a nonzero factor yields some protection.
  int n = (numMediaPackets * protectionFactor + 128) >> 8;
  if (protectionFactor > 0 && n == 0) {
    n = 1;
  }
  return n;
}

// Orders sequence numbers across the 16-bit wrap, but only near it: 5 counts as later than 0xFFF0,
// while values away from the two ends compare as plain numbers.
bool ForwardErrorCorrection::SeqLess(uint16_t a, uint16_t b) {
  if (a < 0xFF && b > 0xFF00) {
    return false;  // a has wrapped past b
  }
  if (b < 0xFF && a > 0xFF00) {
    return true;
  }
  return a < b;
}

// Checks all input before adding to fecPacketList, which must come in empty. A protection factor
// of 0 succeeds and leaves it empty. Media packets are expected in sending order, with the
// important ones first, since both the rows and the sequence base count from the front.
int32_t ForwardErrorCorrection::GenerateFEC(const PacketList& mediaPacketList, uint8_t protectionFactor,
                                            int numImportantPackets, bool useUnequalProtection, FecMaskType fecMaskType,
                                            PacketList* fecPacketList) {
  static const char kName[] = "dederi::ForwardErrorCorrection::GenerateFEC";
  const int numMedia = static_cast<int>(mediaPacketList.size());
  if (numMedia == 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet list is empty", kName);
    return -1;
  }
  if (!fecPacketList->empty()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s FEC packet list is not empty", kName);
    return -1;
  }
  if (numMedia > kMaxMediaPackets) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s can only protect %d media packets per frame; %d requested", kName,
               kMaxMediaPackets, numMedia);
    return -1;
  }
  if (numImportantPackets > numMedia) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "Number of important packets (%d) greater than number of media packets (%d)", numImportantPackets,
               numMedia);
    return -1;
  }
  if (numImportantPackets < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Number of important packets (%d) less than zero", numImportantPackets);
    return -1;
  }
  for (const Packet* p : mediaPacketList) {
    if (p->length < kRtpHeaderSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) is smaller than RTP header", kName,
                 static_cast<int>(p->length));
      return -1;
    }
    // A parity packet is as long as the longest packet it covers plus its extra headers, so room
    // for those is demanded of each media packet here.
    if (p->length + PacketOverhead() + kTransportOverhead > kIpPacketSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) with overhead is larger than MTU(%d)",
                 kName, static_cast<int>(p->length), kIpPacketSize);
      return -1;
    }
  }
  const int numFec = NumFecPackets(numMedia, protectionFactor);
  if (numFec == 0) {
    return 0;
  }
  for (int i = 0; i < numFec; ++i) {
    // The list only points into this object's storage: the caller must not free the packets, and
    // the next call overwrites them. The reset matters twice below, as length 0 marks a packet
    // with nothing in it yet and a longer payload is XORed onto bytes that must still be zero.
    generatedFecPackets_[i] = Packet{};
    fecPacketList->push_back(&generatedFecPackets_[i]);
  }
  const FecMaskType table = (fecMaskType == kFecMaskBursty && numMedia <= 12) ? kFecMaskBursty : kFecMaskRandom;

  // Rows over media packet indices.
  std::vector<uint64_t> rows(numFec, 0);
  int important = 0;
  if (useUnequalProtection && numImportantPackets > 0) {
    // At most half of the parity packets go to the important media alone; the rest cover the whole
    // list. With 10 packets, 3 of them important, and 4 parity packets, rows 0 and 1 cover only
    // packets 0 to 2, and rows 2 and 3 spread over all ten.
    important = std::min(numImportantPackets, static_cast<int>(0.5 * numFec));
    if (numFec == 1 && numMedia > 2 * numImportantPackets) {
      important = 0;
    }
  }
  for (int r = 0; r < important; ++r) {
    rows[r] = FecPacketMaskRow(table == kFecMaskBursty && numImportantPackets <= 12 ? table : kFecMaskRandom,
                               numImportantPackets, important, r);
  }
  for (int r = important; r < numFec; ++r) {
    rows[r] = FecPacketMaskRow(table, numMedia, numFec - important, r - important);
  }

  // Bit positions follow sequence numbers counted from the first packet, so
  // gaps leave zero columns; only the first 48 positions are protected.
  const uint16_t seqBase = Get16(mediaPacketList.front()->data + 2);
  std::vector<int> positions;
  int numPositions = 0;
  for (const Packet* p : mediaPacketList) {
    // The cast carries the distance over the wrap: base 65534 and sequence number 1 give position
    // 3.
    const int pos = static_cast<uint16_t>(Get16(p->data + 2) - seqBase);
    positions.push_back(pos);
    if (pos < kMaxMediaPackets) {
      numPositions = std::max(numPositions, pos + 1);
    }
  }
  // The short mask has 16 bits, so a position of 16 or more needs the long one for every parity
  // packet of this call.
  const bool lBit = numPositions > 16;
  const int maskBytes = lBit ? kMaskSizeLong : kMaskSizeShort;
  const int ulpHeaderSize = 4 + maskBytes;
  const int fecHeaderSize = kFecHeaderSize + ulpHeaderSize;
  // The payload moves from behind the 12-byte RTP header to behind the longer parity headers; this
  // is the difference.
  const int growth = fecHeaderSize - kRtpHeaderSize;

  int r = 0;
  for (Packet* fec : *fecPacketList) {
    uint64_t posMask = 0;
    int idx = 0;
    for (const Packet* media : mediaPacketList) {
      const int pos = positions[idx];
      // The row is indexed by place in the list, the mask by sequence position. A packet left out
      // of the mask must stay out of the XOR too, or the receiver could not cancel it.
      if (((rows[r] >> idx) & 1) != 0 && pos < kMaxMediaPackets) {
        posMask |= uint64_t{1} << pos;
        // Counts everything after the fixed 12 bytes, so CSRCs, header extension and padding are
        // protected as payload. XORed lengths take bytes 8 and 9, which lets a rebuilt packet get
        // its own length back.
        const uint16_t payloadLength = static_cast<uint16_t>(media->length - kRtpHeaderSize);
        uint8_t lengthField[2];
        Put16(lengthField, payloadLength);
        if (fec->length == 0) {
          fec->data[0] = media->data[0];
          fec->data[1] = media->data[1];
          std::memcpy(fec->data + 4, media->data + 4, 4);
          std::memcpy(fec->data + 8, lengthField, 2);
          std::memcpy(fec->data + fecHeaderSize, media->data + kRtpHeaderSize, payloadLength);
        } else {
          fec->data[0] ^= media->data[0];
          fec->data[1] ^= media->data[1];
          for (int i = 4; i < 8; ++i) fec->data[i] ^= media->data[i];
          fec->data[8] ^= lengthField[0];
          fec->data[9] ^= lengthField[1];
          for (int i = 0; i < payloadLength; ++i) fec->data[fecHeaderSize + i] ^= media->data[kRtpHeaderSize + i];
        }
        fec->length = std::max<uint16_t>(fec->length, static_cast<uint16_t>(media->length + growth));
      }
      ++idx;
    }
    // The two RTP version bits make way for a zero bit and the flag for the long mask;
    // RecoverPacket puts the version back.
    fec->data[0] = static_cast<uint8_t>((fec->data[0] & 0x3F) | (lBit ? 0x40 : 0));
    Put16(fec->data + 2, seqBase);
    // This is the longest covered payload: media packets of 112 and 212 bytes give 200.
    Put16(fec->data + 10, static_cast<uint16_t>(fec->length - fecHeaderSize));
    // Position 0 is the top bit of byte 12, so position 9 becomes 0x40 in byte 13.
    for (int b = 0; b < maskBytes; ++b) {
      uint8_t octet = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (((posMask >> (b * 8 + bit)) & 1) != 0) {
          octet |= static_cast<uint8_t>(0x80 >> bit);
        }
      }
      fec->data[12 + b] = octet;
    }
    ++r;
  }
  return 0;
}

// Empties received and updates recovered, which the caller keeps for the next call. Rebuilt
// packets appear there with returned still false.
int32_t ForwardErrorCorrection::DecodeFEC(ReceivedPacketList* received, RecoveredPacketList* recovered) {
  // Once the list is full, a jump of more than its capacity from the newest entry means that the
  // stored packets and parity no longer relate to the stream, so both are dropped.
  if (!received->empty() && recovered->size() == kMaxMediaPackets) {
    const int diff = static_cast<int>(received->front().seqNum) - static_cast<int>(recovered->back().seqNum);
    if (std::abs(diff) > kMaxMediaPackets) {
      ResetState(recovered);
    }
  }
  InsertPackets(received, recovered);
  AttemptRecover(recovered);
  return 0;
}

void ForwardErrorCorrection::ResetState(RecoveredPacketList* recovered) {
  recovered->clear();
  fecPacketList_.clear();
  fecPacketReceived_ = false;
}

void ForwardErrorCorrection::InsertPackets(ReceivedPacketList* received, RecoveredPacketList* recovered) {
  while (!received->empty()) {
    const ReceivedPacket& rx = received->front();
    if (rx.isFec) {
      fecPacketReceived_ = true;
      InsertFecPacket(rx, recovered);
    } else {
      InsertMediaPacket(rx, recovered);
    }
    // Popped only now, because rx refers to the front element.
    received->pop_front();
  }
  while (recovered->size() > kMaxMediaPackets) {
    recovered->pop_front();
  }
}

void ForwardErrorCorrection::InsertMediaPacket(const ReceivedPacket& rx, RecoveredPacketList* recovered) {
  // Also drops a late original whose sequence number was already rebuilt, so it is not listed
  // twice.
  for (const RecoveredPacket& r : *recovered) {
    if (r.seqNum == rx.seqNum) {
      return;
    }
  }
  RecoveredPacket packet;
  packet.wasRecovered = false;
  packet.returned = true;  // delivered directly on arrival
  packet.seqNum = rx.seqNum;
  packet.pkt = rx.pkt;
  InsertRecovered(std::move(packet), recovered);
}

void ForwardErrorCorrection::InsertRecovered(RecoveredPacket packet, RecoveredPacketList* recovered) {
  // Fills the packet in wherever parity was waiting for it; this is what lowers the missing count
  // in AttemptRecover. It must precede the move below, which empties packet.pkt. The parity
  // entries share ownership, so trimming the list leaves their data alive.
  for (FecPacket& fec : fecPacketList_) {
    for (ProtectedPacket& p : fec.protectedPackets) {
      if (p.seqNum == packet.seqNum) {
        p.pkt = packet.pkt;
      }
    }
  }
  auto it = recovered->begin();
  while (it != recovered->end() && SeqLess(it->seqNum, packet.seqNum)) {
    ++it;
  }
  recovered->insert(it, std::move(packet));
  while (recovered->size() > kMaxMediaPackets) {
    recovered->pop_front();
  }
}

void ForwardErrorCorrection::InsertFecPacket(const ReceivedPacket& rx, const RecoveredPacketList* recovered) {
  for (const FecPacket& f : fecPacketList_) {
    if (f.seqNum == rx.seqNum) {
      return;
    }
  }
  const Packet& data = *rx.pkt;
  // The mask size is known only after reading the flag in byte 0, so the length is checked first
  // for the short mask and then for the actual one.
  if (data.length < kFecHeaderSize + 4 + kMaskSizeShort) {
    return;  // too short for the headers
  }
  const int maskBytes = (data.data[0] & 0x40) != 0 ? kMaskSizeLong : kMaskSizeShort;
  if (data.length < kFecHeaderSize + 4 + maskBytes) {
    return;
  }
  FecPacket fec;
  fec.seqNum = rx.seqNum;
  fec.ssrc = rx.ssrc;
  fec.pkt = rx.pkt;
  const uint16_t seqBase = Get16(data.data + 2);
  for (int i = 0; i < maskBytes; ++i) {
    for (int j = 0; j < 8; ++j) {
      if ((data.data[12 + i] & (0x80 >> j)) != 0) {
        // The sum wraps to 16 bits: base 65530 with position 9 names packet 3. A null pointer
        // marks the packet as missing until it is found.
        fec.protectedPackets.push_back({static_cast<uint16_t>(seqBase + 8 * i + j), nullptr});
      }
    }
  }
  if (fec.protectedPackets.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u has an all-zero packet mask.", fec.seqNum);
    return;
  }
  // Media usually precedes its parity, so packets already held are linked here; later ones are
  // linked by InsertRecovered.
  for (ProtectedPacket& p : fec.protectedPackets) {
    for (const RecoveredPacket& r : *recovered) {
      if (r.seqNum == p.seqNum) {
        p.pkt = r.pkt;
      }
    }
  }
  auto it = fecPacketList_.begin();
  while (it != fecPacketList_.end() && SeqLess(it->seqNum, fec.seqNum)) {
    ++it;
  }
  fecPacketList_.insert(it, std::move(fec));
  if (fecPacketList_.size() > kMaxFecPackets) {
    fecPacketList_.pop_front();
  }
}

// Parity with one gap is used and removed, with none is removed as no longer needed, and with more
// is kept for later arrivals.
void ForwardErrorCorrection::AttemptRecover(RecoveredPacketList* recovered) {
  auto it = fecPacketList_.begin();
  while (it != fecPacketList_.end()) {
    int missing = 0;
    for (const ProtectedPacket& p : it->protectedPackets) {
      if (p.pkt == nullptr && ++missing > 1) {
        break;
      }
    }
    if (missing == 1) {
      RecoveredPacket rebuilt;
      const bool ok = RecoverPacket(*it, &rebuilt);
      // Removed even when rebuilding failed, so each restart of the scan has one entry less and
      // the loop ends.
      fecPacketList_.erase(it);
      if (ok) {
        InsertRecovered(std::move(rebuilt), recovered);
      }
      // A rebuilt packet can unlock earlier parity. If A covers 1, 2 and 3, B covers 2 and 4, and
      // 2 and 3 are lost, B yields 2 and then A yields 3.
      it = fecPacketList_.begin();
    } else if (missing == 0) {
      it = fecPacketList_.erase(it);
    } else {
      ++it;
    }
  }
}

// Needs exactly one null entry in fec. XORing the parity with the packets present cancels them and
// leaves the missing one; false means that the lengths do not fit.
bool ForwardErrorCorrection::RecoverPacket(const FecPacket& fec, RecoveredPacket* rebuilt) {
  const Packet& f = *fec.pkt;
  const int ulpHeaderSize = 4 + ((f.data[0] & 0x40) != 0 ? kMaskSizeLong : kMaskSizeShort);
  const int fecHeaderSize = kFecHeaderSize + ulpHeaderSize;
  const uint16_t protectionLength = Get16(f.data + 10);
  // The protection length comes from the wire: it must lie inside the FEC
  // packet and the rebuilt packet must fit a buffer.
  if (fecHeaderSize + protectionLength > f.length || kRtpHeaderSize + protectionLength > kMaxPacketSize) {
    return false;
  }
  auto pkt = std::make_shared<Packet>();
  rebuilt->wasRecovered = true;
  rebuilt->returned = false;
  std::memcpy(pkt->data + kRtpHeaderSize, f.data + fecHeaderSize, protectionLength);
  std::memcpy(rebuilt->lengthRecovery, f.data + 8, 2);
  pkt->data[0] = f.data[0];
  pkt->data[1] = f.data[1];
  std::memcpy(pkt->data + 4, f.data + 4, 4);
  for (int i = 0; i < 4; ++i) {
    // The SSRC is not in the parity data, whose bytes 8 and 9 hold the length, so it comes from
    // the received FEC packet.
    pkt->data[8 + i] = static_cast<uint8_t>(fec.ssrc >> (24 - 8 * i));
  }
  for (const ProtectedPacket& p : fec.protectedPackets) {
    if (p.pkt == nullptr) {
      // The gap itself supplies the sequence number, as the parity packet carries only the base.
      rebuilt->seqNum = p.seqNum;
      continue;
    }
    const Packet& m = *p.pkt;
    pkt->data[0] ^= m.data[0];
    pkt->data[1] ^= m.data[1];
    for (int i = 4; i < 8; ++i) pkt->data[i] ^= m.data[i];
    const uint16_t payloadLength = static_cast<uint16_t>(m.length - kRtpHeaderSize);
    rebuilt->lengthRecovery[0] ^= static_cast<uint8_t>(payloadLength >> 8);
    rebuilt->lengthRecovery[1] ^= static_cast<uint8_t>(payloadLength);
    for (int i = kRtpHeaderSize; i < m.length; ++i) pkt->data[i] ^= m.data[i];
  }
  // With payloads of 100 and 200 the parity holds 100 ^ 200 = 172; XORing the present 200 leaves
  // 100, so the packet is 112 bytes long.
  const uint32_t length = uint32_t{Get16(rebuilt->lengthRecovery)} + kRtpHeaderSize;
  if (length > kMaxPacketSize) {
    return false;
  }
  // Sets the top two bits to RTP version 2 in place of what the parity header kept there; the
  // other six bits come from the XOR.
  pkt->data[0] = static_cast<uint8_t>((pkt->data[0] | 0x80) & ~0x40);
  Put16(pkt->data + 2, rebuilt->seqNum);
  pkt->length = static_cast<uint16_t>(length);
  rebuilt->pkt = std::move(pkt);
  (void)Get32;
  return true;
}

}  // namespace dederi
