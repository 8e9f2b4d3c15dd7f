/*
 * Unpacks RED payloads of one or two blocks into queued media and FEC packets, runs the FEC
 * decoder over the queue and hands media to the owner. AddReceivedFECPacket only parses and
 * queues; delivery happens in ProcessReceivedFEC, which therefore has to follow each successful
 * add. Received and rebuilt media both go through ParseAndReceivePacket, which parses the RTP
 * header again from the stored bytes. No lock is taken here, so the caller must serialise calls on
 * one object.
 */
#include "media/rtp/receiver_fec.h"

#include <cstring>
#include <memory>

#include "media/rtp/rtp_system.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

ReceiverFEC::ReceiverFEC(int32_t id, RecoveredPacketReceiver* owner) : id_(id), owner_(owner), fec_(id) {}

// Passing -1 stores 0xFF, the value that makes AddReceivedFECPacket refuse all input. Real payload
// types have seven bits and cannot collide with it.
void ReceiverFEC::SetPayloadTypeFEC(int8_t payloadType) {
  payloadTypeFEC_ = static_cast<uint8_t>(payloadType);
}

int32_t ReceiverFEC::AddReceivedFECPacket(const DedEriRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                                          uint16_t payloadDataLength, bool& FECpacket) {
  using Fec = ForwardErrorCorrection;
  FECpacket = false;
  if (payloadTypeFEC_ == 0xFF || payloadDataLength < 1) {
    return -1;
  }
  const uint16_t headerLength = rtpHeader->header.headerLength;
  const uint8_t* red = incomingRtpPacket + headerLength;
  uint8_t payloadType = red[0] & 0x7F;
  uint16_t redHeaderLength = 1;
  uint16_t blockLength = 0;
  if ((red[0] & 0x80) != 0) {
    // Two blocks: the 4-octet header of the first, then the last block's octet.
    if (payloadDataLength < 5) {
      return -1;
    }
    // The 14-bit offset and the 10-bit block length share red[2]: its upper six bits end the
    // offset, its lower two begin the length. With red[2] = 0x01 and red[3] = 0x2C the length is
    // 256 + 44 = 300.
    const uint16_t timestampOffset = static_cast<uint16_t>((red[1] << 6) | (red[2] >> 2));
    if (timestampOffset != 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Corrupt payload found in %s",
                 "dederi::ReceiverFEC::AddReceivedFECPacket");
      return -1;
    }
    blockLength = static_cast<uint16_t>(((red[2] & 0x03) << 8) | red[3]);
    if ((red[4] & 0x80) != 0) {
      return -1;  // more than two blocks
    }
    redHeaderLength = 5;
    if (blockLength + redHeaderLength > payloadDataLength) {
      return -1;
    }
    // An empty first block leaves only the last one, so that block's type decides between media
    // and FEC, and the single-block branches below handle it.
    if (blockLength == 0) {
      payloadType = red[4] & 0x7F;
    }
  }
  FECpacket = payloadType == payloadTypeFEC_;

  Fec::ReceivedPacket first;
  first.seqNum = rtpHeader->header.sequenceNumber;
  first.ssrc = rtpHeader->header.ssrc;
  first.pkt = std::make_shared<Fec::Packet>();
  Fec::ReceivedPacket second;
  bool hasSecond = false;
  if (blockLength > 0) {
    if (headerLength + blockLength > Fec::kMaxPacketSize) {
      return -1;
    }
    // Media block first, rebuilt as a plain RTP packet.
    first.isFec = false;
    FECpacket = false;
    std::memcpy(first.pkt->data, incomingRtpPacket, headerLength);
    first.pkt->data[1] = static_cast<uint8_t>((incomingRtpPacket[1] & 0x80) + payloadType);
    std::memcpy(first.pkt->data + headerLength, red + redHeaderLength, blockLength);
    first.pkt->length = static_cast<uint16_t>(headerLength + blockLength);
    // The rest is the FEC block.
    second.seqNum = first.seqNum;
    second.ssrc = first.ssrc;
    second.isFec = true;
    second.pkt = std::make_shared<Fec::Packet>();
    // A 400-octet payload with a 300-octet media block leaves 400 - 5 - 300 = 95 octets of FEC.
    // The length check above keeps this from going below zero; at exactly zero the FEC block is
    // not queued.
    const uint16_t fecLength = static_cast<uint16_t>(payloadDataLength - redHeaderLength - blockLength);
    if (fecLength > Fec::kMaxPacketSize) {
      return -1;
    }
    std::memcpy(second.pkt->data, red + redHeaderLength + blockLength, fecLength);
    second.pkt->length = fecLength;
    hasSecond = true;
  } else if (FECpacket) {
    first.isFec = true;
    const uint16_t fecLength = static_cast<uint16_t>(payloadDataLength - redHeaderLength);
    if (fecLength > Fec::kMaxPacketSize) {
      return -1;
    }
    std::memcpy(first.pkt->data, red + redHeaderLength, fecLength);
    first.pkt->length = fecLength;
  } else {
    const uint16_t mediaLength = static_cast<uint16_t>(headerLength + payloadDataLength - redHeaderLength);
    if (mediaLength > Fec::kMaxPacketSize) {
      return -1;
    }
    first.isFec = false;
    std::memcpy(first.pkt->data, incomingRtpPacket, headerLength);
    first.pkt->data[1] = static_cast<uint8_t>((incomingRtpPacket[1] & 0x80) | payloadType);
    std::memcpy(first.pkt->data + headerLength, red + redHeaderLength, payloadDataLength - redHeaderLength);
    first.pkt->length = mediaLength;
  }
  if (first.pkt->length == 0) {
    return 0;
  }
  // Media goes in ahead of the FEC from the same packet, because ProcessReceivedFEC passes on only
  // the front entry directly.
  receivedPacketList_.push_back(std::move(first));
  if (hasSecond && second.pkt->length > 0) {
    receivedPacketList_.push_back(std::move(second));
  }
  return 0;
}

int32_t ReceiverFEC::ProcessReceivedFEC() {
  if (!receivedPacketList_.empty()) {
    if (!receivedPacketList_.front().isFec) {
      if (ParseAndReceivePacket(receivedPacketList_.front().pkt.get()) != 0) {
        return -1;
      }
    }
    if (fec_.DecodeFEC(&receivedPacketList_, &recoveredPacketList_) != 0) {
      return -1;
    }
  }
  for (auto& recovered : recoveredPacketList_) {
    if (recovered.returned) {
      continue;
    }
    if (ParseAndReceivePacket(recovered.pkt.get()) != 0) {
      return -1;
    }
    // Marked only after the owner accepted it, so a refused packet is offered again on a later
    // call while the list still holds it.
    recovered.returned = true;
  }
  return 0;
}

int32_t ReceiverFEC::ParseAndReceivePacket(const ForwardErrorCorrection::Packet* packet) {
  DedEriRTPHeader header{};
  ModuleRTPUtility::RTPHeaderParser parser(packet->data, packet->length);
  if (!parser.Parse(header)) {
    return -1;
  }
  // Signed on purpose: a padding count larger than the packet gives a negative value, which is
  // rejected below.
  const int payloadLength = packet->length - header.header.headerLength - header.header.paddingLength;
  if (payloadLength < 0) {
    return -1;
  }
  return owner_->ReceiveRecoveredPacketCallback(&header, packet->data + header.header.headerLength,
                                                static_cast<uint16_t>(payloadLength));
}

}  // namespace dederi
