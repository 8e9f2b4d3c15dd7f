/*
 * Groups outgoing media packets by frame and produces FEC packets for each group.
 * AddRtpPacketAndGenerateFec copies packets in and, at a frame end, either waits for more frames
 * or has the ForwardErrorCorrection object fill fecPackets_. GetFecPacket then hands those out one
 * at a time in RED wrapping. The media copies stay until the last FEC packet is taken, because its
 * RTP header is modelled on the newest of them, so callers drain the FEC packets before adding the
 * next media.
 */
#include "media/rtp/producer_fec.h"

#include <algorithm>
#include <cstring>

namespace dederi {

namespace {
constexpr int kRedForFecHeaderLength = 1;
constexpr int kMaxExcessOverhead = 50;  // Q8
constexpr int kMinimumMediaPacketsHighProtection = 4;
constexpr int kHighProtectionThreshold = 80;
}  // namespace

void RedPacket::CreateHeader(const uint8_t* rtpHeader, int headerLength, int redPayloadType, int payloadType) {
  std::memcpy(data_.data(), rtpHeader, static_cast<size_t>(headerLength));
  // The top bit of byte 1 is the RTP marker and is kept; only the seven payload type bits are
  // replaced.
  data_[1] = static_cast<uint8_t>((data_[1] & 0x80) | (redPayloadType & 0x7F));
  data_[headerLength] = static_cast<uint8_t>(payloadType & 0x7F);  // F = 0: one block
  length_ = headerLength + kRedForFecHeaderLength;
}

void RedPacket::SetSeqNum(int seq) {
  data_[2] = static_cast<uint8_t>(seq >> 8);
  data_[3] = static_cast<uint8_t>(seq);
}

void RedPacket::AssignPayload(const uint8_t* payload, int length) {
  std::memcpy(data_.data() + length_, payload, static_cast<size_t>(length));
  length_ += length;
}

ProducerFec::ProducerFec(ForwardErrorCorrection* fec) : fec_(fec) {}

void ProducerFec::SetFecParameters(const FecProtectionParams* params, int numFirstPartition) {
  // This value and the minimum below take effect at once, even in mid-group, while the rest of the
  // parameters wait in newParams_ for the next group. A rate of 81 asks for 4 media packets, a
  // rate of 80 for 1.
  numFirstPartition_ = std::min(numFirstPartition, static_cast<int>(ForwardErrorCorrection::kMaxMediaPackets));
  minimumMediaPackets_ = params->fec_rate > kHighProtectionThreshold ? kMinimumMediaPacketsHighProtection : 1;
  newParams_ = *params;
}

std::unique_ptr<RedPacket> ProducerFec::BuildRedPacket(const uint8_t* data, int payloadLength, int headerLength,
                                                       int redPayloadType) {
  auto red = std::make_unique<RedPacket>(payloadLength + kRedForFecHeaderLength + headerLength);
  red->CreateHeader(data, headerLength, redPayloadType, data[1] & 0x7F);
  red->AssignPayload(data + headerLength, payloadLength);
  return red;
}

// Gap between the FEC share really produced and the requested rate, both in Q8. With 10 media
// packets, 3 FEC packets and rate 51 it is 768 / 10 - 51 = 25. media_ must not be empty, since its
// size is the divisor.
int ProducerFec::Overhead() const {
  const int numFec =
      ForwardErrorCorrection::NumFecPackets(static_cast<int>(media_.size()), static_cast<uint8_t>(params_.fec_rate));
  return (numFec << 8) / static_cast<int>(media_.size()) - params_.fec_rate;
}

int ProducerFec::AddRtpPacketAndGenerateFec(const uint8_t* data, int payloadLength, int headerLength) {
  if (media_.empty()) {
    params_ = newParams_;
  }
  const int length = payloadLength + headerLength;
  // A packet that is oversized or beyond the group limit is left out of the protection, but its
  // marker bit below still ends the frame.
  if (media_.size() < ForwardErrorCorrection::kMaxMediaPackets && length <= ForwardErrorCorrection::kMaxPacketSize) {
    media_.emplace_back();
    media_.back().length = static_cast<uint16_t>(length);
    std::memcpy(media_.back().data, data, static_cast<size_t>(length));
  }
  if ((data[1] & 0x80) == 0) {
    incompleteFrame_ = true;
    return 0;
  }
  ++numFrames_;
  incompleteFrame_ = false;
  if (media_.empty()) {
    return 0;
  }
  const double packetsPerFrame = static_cast<double>(media_.size()) / numFrames_;
  // Larger frames must gather one packet more: 5 packets in 2 frames (2.5 each) raise a minimum of
  // 4 to 5, while 3 packets in 2 frames (1.5) leave it at 4.
  const int minimum = packetsPerFrame < 2.0 ? minimumMediaPackets_ : minimumMediaPackets_ + 1;
  const bool enough = static_cast<int>(media_.size()) >= minimum;
  if (numFrames_ == params_.max_fec_frames || (Overhead() < kMaxExcessOverhead && enough)) {
    ForwardErrorCorrection::PacketList list;
    for (auto& p : media_) {
      list.push_back(&p);
    }
    const int ret = fec_->GenerateFEC(list, static_cast<uint8_t>(params_.fec_rate), numFirstPartition_,
                                      params_.use_uep_protection, params_.fec_mask_type, &fecPackets_);
    // With no FEC produced, GetFecPacket would never clear the group, so it is dropped here.
    if (fecPackets_.empty()) {
      DeletePackets();
    }
    return ret;
  }
  return 0;
}

std::unique_ptr<RedPacket> ProducerFec::GetFecPacket(int redPayloadType, int fecPayloadType, uint16_t seq,
                                                     int headerLength) {
  if (fecPackets_.empty()) {
    return nullptr;
  }
  ForwardErrorCorrection::Packet* fec = fecPackets_.front();
  const ForwardErrorCorrection::Packet& last = media_.back();
  auto red = std::make_unique<RedPacket>(fec->length + kRedForFecHeaderLength + headerLength);
  red->CreateHeader(last.data, headerLength, redPayloadType, fecPayloadType);
  red->SetSeqNum(seq);
  red->ClearMarkerBit();
  red->AssignPayload(fec->data, fec->length);
  fecPackets_.pop_front();
  if (fecPackets_.empty()) {
    // Done only after the header has been copied from `last`, which refers into media_.
    DeletePackets();
  }
  return red;
}

void ProducerFec::DeletePackets() {
  media_.clear();
  fecPackets_.clear();
  numFrames_ = 0;
}

}  // namespace dederi
