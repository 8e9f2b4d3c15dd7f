/*
 * Walks one compound RTCP datagram as a pull parser: each Iterate call yields one typed item and
 * leaves its fields in packet_ until a later call overwrites them. The top-level step reads a
 * packet header, fixes blockEnd_ and picks a state; the item steps then consume the body and hand
 * back to the top level. All steps share ptr_, state_, pending_ and kind_, and a step that leaves
 * kind_ at kNone makes the loop continue. Begin rewinds to the start, and a kNone result means
 * that the walk is over.
 */
#include "media/rtp/rtcp_utility.h"

#include <algorithm>
#include <cstring>

namespace dederi {
namespace RTCPUtility {

namespace {

// Each octet is widened before the shift; as a plain int, a first octet of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Mantissa shifted by exponent, kept to 32 bits (larger results are not representable).
uint32_t Shifted(uint32_t mantissa, uint32_t exponent) {
  // Shifting a 64-bit value by 64 or more is undefined, hence the guard. A mantissa of 125000 with
  // exponent 3 gives 1000000.
  return exponent >= 64 ? 0 : static_cast<uint32_t>(uint64_t{mantissa} << exponent);
}

}  // namespace

bool ParseCommonHeader(const uint8_t* begin, const uint8_t* end, CommonHeader& header) {
  if (begin == nullptr || end - begin < 4) {
    return false;
  }
  header.V = begin[0] >> 6;
  header.P = (begin[0] & 0x20) != 0;
  header.IC = begin[0] & 0x1F;
  header.PT = begin[1];
  // The length field counts 32-bit words minus one, so a field of 6 means 28 octets, the size of
  // an SR without report blocks.
  header.lengthInOctets = static_cast<uint16_t>((Get16(begin + 2) + 1) * 4);
  return header.lengthInOctets != 0 && header.V == 2;
}

RTCPParser::RTCPParser(const uint8_t* data, size_t length, bool rtcpReducedSizeEnable)
    : begin_(data),
      end_(data == nullptr ? nullptr : data + length),
      reducedSize_(rtcpReducedSizeEnable),
      ptr_(data),
      blockEnd_(data) {
  Validate();
}

void RTCPParser::Validate() {
  CommonHeader header;
  if (!ParseCommonHeader(begin_, end_, header)) {
    return;
  }
  // A full compound datagram must open with an SR or RR; reduced-size mode lifts that rule. Only
  // the first header is tested here, and later ones are tested when the walk reaches them.
  if (!reducedSize_ && header.PT != kPtSr && header.PT != kPtRr) {
    return;
  }
  valid_ = true;
}

// Does no bounds check of its own: callers must first make sure, from the packet length or
// BlockLeft, that four octets remain.
uint32_t RTCPParser::Read32() {
  const uint32_t v = Get32(ptr_);
  ptr_ += 4;
  return v;
}

uint16_t RTCPParser::Read16() {
  const uint16_t v = Get16(ptr_);
  ptr_ += 2;
  return v;
}

// Rewinds the walk but keeps valid_, which the constructor settled, so a datagram can be walked
// more than once.
ItemKind RTCPParser::Begin() {
  ptr_ = begin_;
  state_ = State::kTopLevel;
  ended_ = false;
  return Iterate();
}

ItemKind RTCPParser::Iterate() {
  kind_ = ItemKind::kNone;
  if (!valid_) {
    return kind_;
  }
  // A step may yield nothing, for example at the end of a block or on an unknown packet type. The
  // loop still terminates, because a top-level step either ends the walk or accepts a packet of at
  // least four octets.
  while (kind_ == ItemKind::kNone && !ended_) {
    switch (state_) {
      case State::kTopLevel:
        IterateTopLevel();
        break;
      case State::kReportBlockItem:
        IterateReportBlockItem();
        break;
      case State::kSdesChunk:
        IterateSdesChunk();
        break;
      case State::kByeItem:
        IterateByeItem();
        break;
      case State::kIjItem:
        IterateIjItem();
        break;
      case State::kNackItem:
        IterateNackItem();
        break;
      case State::kTmmbrItem:
        IterateTmmbItem(ItemKind::kTmmbrItem);
        break;
      case State::kTmmbnItem:
        IterateTmmbItem(ItemKind::kTmmbnItem);
        break;
      case State::kSliItem:
        IterateSliItem();
        break;
      case State::kRpsiItem:
        IterateRpsiItem();
        break;
      case State::kFirItem:
        IterateFirItem();
        break;
      case State::kPsfbAppItem:
        IteratePsfbAppItem();
        break;
      case State::kRembItem:
        IterateRembItem();
        break;
      case State::kAppItem:
        IterateAppItem();
        break;
    }
  }
  return kind_;
}

void RTCPParser::EndCurrentBlock() {
  state_ = State::kTopLevel;
  // Jumps to the packet's end whatever was consumed, so unread items or trailing octets cannot
  // shift the start of the next packet.
  ptr_ = blockEnd_;
}

void RTCPParser::IterateTopLevel() {
  CommonHeader header;
  // A packet that claims more octets than the datagram has left ends the walk, while items already
  // returned stand. This also keeps blockEnd_ within end_, which the item steps rely on.
  if (!ParseCommonHeader(ptr_, end_, header) || header.lengthInOctets > end_ - ptr_) {
    ended_ = true;
    return;
  }
  blockEnd_ = ptr_ + header.lengthInOctets;
  switch (header.PT) {
    case kPtSr:
      pending_ = header.IC;
      // A short SR or RR stops the whole walk, whereas a short SDES, APP or feedback packet is
      // merely skipped.
      if (!ParseSr(header)) {
        ended_ = true;
        return;
      }
      kind_ = ItemKind::kSr;
      if (pending_ != 0) {
        state_ = State::kReportBlockItem;
      } else {
        // state_ is still kTopLevel here, so without blocks the pointer must be moved on by hand.
        // An RR with a zero count instead goes through the item step, which closes the block.
        ptr_ = blockEnd_;
      }
      return;
    case kPtRr:
      pending_ = header.IC;
      if (!ParseRr(header)) {
        ended_ = true;
        return;
      }
      kind_ = ItemKind::kRr;
      state_ = State::kReportBlockItem;
      return;
    case kPtSdes:
      pending_ = header.IC;
      if (header.lengthInOctets < 8) {
        EndCurrentBlock();
        return;
      }
      ptr_ += 4;
      kind_ = ItemKind::kSdes;
      state_ = State::kSdesChunk;
      return;
    case kPtBye:
      pending_ = header.IC;
      ptr_ += 4;
      state_ = State::kByeItem;
      return;  // the BYE item step runs next in the same walk step
    case kPtApp:
      if (header.lengthInOctets < 12) {
        EndCurrentBlock();
        return;
      }
      packet_.app.subType = header.IC;
      // The name follows the 4-octet header and the 4-octet SSRC, and that SSRC is not kept.
      packet_.app.name = Get32(ptr_ + 8);
      ptr_ += 12;
      kind_ = ItemKind::kApp;
      state_ = State::kAppItem;
      return;
    case kPtRtpfb:
    case kPtPsfb:
      if (!ParseFeedback(header)) {
        EndCurrentBlock();
      }
      return;
    case kPtXr:
      if (!ParseXr()) {
        EndCurrentBlock();
      }
      return;
    case kPtIj:
      pending_ = header.IC;
      ptr_ += 4;
      kind_ = ItemKind::kIj;
      state_ = State::kIjItem;
      return;
    default:
      EndCurrentBlock();
      return;
  }
}

bool RTCPParser::ParseSr(const CommonHeader& header) {
  if (header.lengthInOctets < 28) {
    return false;
  }
  ptr_ += 4;
  ReportHeader& r = packet_.report;
  r.senderSSRC = Read32();
  r.ntpMostSignificant = Read32();
  r.ntpLeastSignificant = Read32();
  r.rtpTimestamp = Read32();
  r.senderPacketCount = Read32();
  r.senderOctetCount = Read32();
  r.numberOfReportBlocks = header.IC;
  return true;
}

bool RTCPParser::ParseRr(const CommonHeader& header) {
  if (header.lengthInOctets < 8) {
    return false;
  }
  ptr_ += 4;
  ReportHeader& r = packet_.report;
  // SR and RR share packet_.report, so clearing it keeps an earlier SR's NTP time and counters
  // from showing up in an RR.
  r = ReportHeader{};
  r.senderSSRC = Read32();
  r.numberOfReportBlocks = header.IC;
  return true;
}

// Maps packet type and FMT to an item kind and the state that reads its entries. Nothing is
// consumed until the FMT is recognised, so on false the caller can skip the block. Kinds marked
// noFci are complete after the two SSRCs and close the block at once.
bool RTCPParser::ParseFeedback(const CommonHeader& header) {
  if (header.lengthInOctets < 12) {
    return false;
  }
  ItemKind kind = ItemKind::kNone;
  State next = State::kTopLevel;
  bool noFci = false;
  if (header.PT == kPtRtpfb) {
    switch (header.IC) {
      case 1:
        kind = ItemKind::kNack;
        next = State::kNackItem;
        break;
      case 3:
        kind = ItemKind::kTmmbr;
        next = State::kTmmbrItem;
        break;
      case 4:
        kind = ItemKind::kTmmbn;
        next = State::kTmmbnItem;
        break;
      case 5:
        kind = ItemKind::kSrReq;
        noFci = true;
        break;
      default:
        return false;
    }
  } else {
    switch (header.IC) {
      case 1:
        kind = ItemKind::kPli;
        noFci = true;
        break;
      case 2:
        kind = ItemKind::kSli;
        next = State::kSliItem;
        break;
      case 3:
        kind = ItemKind::kRpsi;
        next = State::kRpsiItem;
        break;
      case 4:
        kind = ItemKind::kFir;
        next = State::kFirItem;
        break;
      case 15:
        kind = ItemKind::kPsfbApp;
        next = State::kPsfbAppItem;
        break;
      default:
        return false;
    }
  }
  ptr_ += 4;
  packet_.feedback.senderSSRC = Read32();
  packet_.feedback.mediaSSRC = Read32();
  kind_ = kind;
  if (noFci) {
    EndCurrentBlock();
  } else {
    state_ = next;
  }
  return true;
}

bool RTCPParser::ParseXr() {
  if (BlockLeft() < 8) {
    return false;
  }
  ptr_ += 8;  // the originator SSRC is not kept
  // Accepts only a first report block of type 7 with a length of 8 words, which is the 32 octets
  // read below. Anything else makes the caller skip the whole XR packet.
  if (BlockLeft() < 4 || ptr_[0] != 7 || ptr_[1] != 0 || Get16(ptr_ + 2) != 8) {
    return false;
  }
  ptr_ += 4;
  if (BlockLeft() < 32) {
    return false;
  }
  XrVoipMetric& m = packet_.xrVoip;
  m.ssrc = Read32();
  m.lossRate = *ptr_++;
  m.discardRate = *ptr_++;
  m.burstDensity = *ptr_++;
  m.gapDensity = *ptr_++;
  m.burstDuration = Read16();
  m.gapDuration = Read16();
  m.roundTripDelay = Read16();
  m.endSystemDelay = Read16();
  m.signalLevel = *ptr_++;
  m.noiseLevel = *ptr_++;
  m.RERL = *ptr_++;
  m.Gmin = *ptr_++;
  m.Rfactor = *ptr_++;
  m.extRfactor = *ptr_++;
  m.MOSLQ = *ptr_++;
  m.MOSCQ = *ptr_++;
  m.RXconfig = *ptr_++;
  ++ptr_;  // reserved
  m.JBnominal = Read16();
  m.JBmax = Read16();
  m.JBabsMax = Read16();
  kind_ = ItemKind::kXrVoipMetric;
  EndCurrentBlock();
  return true;
}

void RTCPParser::IterateReportBlockItem() {
  // Stops at whichever comes first, the announced count or the octets present, so a count larger
  // than the body cannot cause a read past the block.
  if (pending_ == 0 || BlockLeft() < 24) {
    EndCurrentBlock();
    return;
  }
  --pending_;
  ReportBlockItem& b = packet_.reportBlock;
  b.ssrc = Read32();
  b.fractionLost = ptr_[0];
  // A 24-bit field: octets 00 01 02 give 258.
  b.cumulativeNumOfPacketsLost = (uint32_t{ptr_[1]} << 16) | (uint32_t{ptr_[2]} << 8) | ptr_[3];
  ptr_ += 4;
  b.extendedHighestSequenceNumber = Read32();
  b.jitter = Read32();
  b.lastSR = Read32();
  b.delayLastSR = Read32();
  kind_ = ItemKind::kReportBlock;
}

// Returns one CNAME per call. Chunks without a CNAME are passed over inside the same call, and a
// chunk that is cut off or holds a rejected character ends the block.
void RTCPParser::IterateSdesChunk() {
  if (pending_ == 0) {
    EndCurrentBlock();
    return;
  }
  --pending_;
  while (ptr_ < blockEnd_) {
    if (BlockLeft() < 4) {
      break;
    }
    packet_.cname.senderSSRC = Read32();
    const uint8_t* chunkStart = ptr_;
    bool found = false;
    bool terminated = false;
    while (ptr_ < blockEnd_) {
      const uint8_t type = *ptr_++;
      if (type == 0) {
        // Chunks are padded to a 32-bit boundary counted from chunkStart. A 6-octet CNAME takes 2
        // + 6 + 1 = 9 octets, so three more are skipped to reach 12.
        while ((ptr_ - chunkStart) % 4 != 0 && ptr_ < blockEnd_) {
          ++ptr_;
        }
        terminated = true;
        break;
      }
      if (ptr_ >= blockEnd_) {
        break;
      }
      const uint8_t length = *ptr_++;
      if (type == 1) {
        // The text plus the end octet must fit, in the printable range without % or backslash.
        if (size_t{length} + 1 > BlockLeft()) {
          break;
        }
        bool ok = true;
        for (uint8_t i = 0; i < length; ++i) {
          const uint8_t c = ptr_[i];
          if (c < 0x20 || c > 0x7B || c == '%' || c == '\\') {
            ok = false;
            break;
          }
        }
        if (!ok) {
          break;
        }
        std::memcpy(packet_.cname.cname, ptr_, length);
        packet_.cname.cname[length] = '\0';
        found = true;
      } else if (length > BlockLeft()) {
        break;
      }
      ptr_ += length;
    }
    if (!terminated) {
      break;
    }
    // Reported only after the end octet was seen, so a CNAME from a truncated chunk is dropped
    // even though its text was already copied.
    if (found) {
      kind_ = ItemKind::kCname;
      return;
    }
  }
  EndCurrentBlock();
}

void RTCPParser::IterateByeItem() {
  if (pending_ == 0 || BlockLeft() < 4) {
    EndCurrentBlock();
    return;
  }
  packet_.byeSSRC = Read32();
  pending_ = 0;  // the other entries are not reported
  kind_ = ItemKind::kBye;
}

void RTCPParser::IterateIjItem() {
  if (pending_ == 0 || BlockLeft() < 4) {
    EndCurrentBlock();
    return;
  }
  --pending_;
  packet_.ijJitter = Read32();
  kind_ = ItemKind::kIjItem;
}

void RTCPParser::IterateNackItem() {
  if (BlockLeft() < 4) {
    EndCurrentBlock();
    return;
  }
  packet_.nack.packetID = Read16();
  packet_.nack.bitMask = Read16();
  kind_ = ItemKind::kNackItem;
}

void RTCPParser::IterateTmmbItem(ItemKind kind) {
  if (BlockLeft() < 8) {
    EndCurrentBlock();
    return;
  }
  packet_.tmmb.ssrc = Read32();
  const uint32_t word = Read32();
  const uint32_t exponent = word >> 26;
  const uint32_t mantissa = (word >> 9) & 0x1FFFF;
  // The word holds a 6-bit exponent, a 17-bit mantissa and a 9-bit overhead. Exponent 3 with
  // mantissa 125000 is 1000000 bit/s, stored as 1000.
  packet_.tmmb.maxTotalMediaBitRate = Shifted(mantissa, exponent) / 1000;
  packet_.tmmb.measuredOverhead = word & 0x1FF;
  kind_ = kind;
}

void RTCPParser::IterateSliItem() {
  if (BlockLeft() < 4) {
    EndCurrentBlock();
    return;
  }
  const uint32_t word = Read32();
  // The word splits into 13 bits, 13 bits and 6 bits, from the top down.
  packet_.sli.firstMB = static_cast<uint16_t>(word >> 19);
  packet_.sli.numberOfMB = static_cast<uint16_t>((word >> 6) & 0x1FFF);
  packet_.sli.pictureId = static_cast<uint8_t>(word & 0x3F);
  kind_ = ItemKind::kSliItem;
}

void RTCPParser::IterateRpsiItem() {
  const size_t left = BlockLeft();
  // The upper limit is the two leading octets plus the 30 that nativeBitString can hold, so the
  // copy below fits.
  if (left < 4 || left > 32) {
    EndCurrentBlock();
    return;
  }
  const uint8_t paddingBits = ptr_[0];
  packet_.rpsi.payloadType = ptr_[1];
  const size_t bits = left - 2;
  std::memcpy(packet_.rpsi.nativeBitString, ptr_ + 2, bits);
  packet_.rpsi.numberOfValidBits = static_cast<uint16_t>(bits * 8 - paddingBits);
  ptr_ = blockEnd_;
  kind_ = ItemKind::kRpsiItem;
}

void RTCPParser::IterateFirItem() {
  if (BlockLeft() < 8) {
    EndCurrentBlock();
    return;
  }
  packet_.fir.ssrc = Read32();
  packet_.fir.commandSequenceNumber = ptr_[0];
  // Steps over the sequence number and the three octets after it that complete the 8-octet entry.
  ptr_ += 4;
  kind_ = ItemKind::kFirItem;
}

void RTCPParser::IteratePsfbAppItem() {
  // This feedback format is shared by different applications, so the four-character tag decides;
  // other payloads are skipped.
  if (BlockLeft() < 4 || std::memcmp(ptr_, "REMB", 4) != 0) {
    EndCurrentBlock();
    return;
  }
  ptr_ += 4;
  kind_ = ItemKind::kRemb;
  state_ = State::kRembItem;
}

void RTCPParser::IterateRembItem() {
  if (BlockLeft() < 4) {
    EndCurrentBlock();
    return;
  }
  const uint8_t count = ptr_[0];
  const uint32_t exponent = ptr_[1] >> 2;
  const uint32_t mantissa = ((ptr_[1] & 0x3u) << 16) | (uint32_t{ptr_[2]} << 8) | ptr_[3];
  // The subtraction cannot wrap, since at least four octets were confirmed above. A count of 2
  // needs 8 octets after this word. The count is one octet, so it never exceeds the 255 slots of
  // ssrcs.
  if (BlockLeft() - 4 < size_t{count} * 4) {
    EndCurrentBlock();
    return;
  }
  ptr_ += 4;
  packet_.remb.bitRate = Shifted(mantissa, exponent);
  packet_.remb.numSSRC = count;
  for (uint8_t i = 0; i < count; ++i) {
    packet_.remb.ssrcs[i] = Read32();
  }
  kind_ = ItemKind::kRembItem;
  EndCurrentBlock();
}

void RTCPParser::IterateAppItem() {
  if (BlockLeft() < 4) {
    EndCurrentBlock();
    return;
  }
  // Longer data is handed out in pieces over successive calls: 300 octets arrive as 128, 128 and
  // 44.
  const size_t n = std::min<size_t>(BlockLeft(), sizeof(packet_.appData.data));
  std::memcpy(packet_.appData.data, ptr_, n);
  packet_.appData.size = static_cast<uint16_t>(n);
  ptr_ += n;
  kind_ = ItemKind::kAppItem;
}

}  // namespace RTCPUtility
}  // namespace dederi
