// Collects the outgoing media packets of one or more video frames, decides
// when to generate FEC over them, and wraps media and FEC into RED packets.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media/rtp/forward_error_correction.h"

namespace dederi {

class RedPacket {
 public:
  explicit RedPacket(int length) : data_(static_cast<size_t>(length), 0) {}
  // Copies the RTP header and sets the RED payload type (marker kept).
  void CreateHeader(const uint8_t* rtpHeader, int headerLength, int redPayloadType, int payloadType);
  void SetSeqNum(int seq);
  void AssignPayload(const uint8_t* payload, int length);
  void ClearMarkerBit() { data_[1] &= 0x7F; }
  uint8_t* data() { return data_.data(); }
  int length() const { return length_; }

 private:
  std::vector<uint8_t> data_;
  int length_ = 0;
};

class ProducerFec {
 public:
  explicit ProducerFec(ForwardErrorCorrection* fec);

  void SetFecParameters(const FecProtectionParams* params, int numFirstPartition);
  int AddRtpPacketAndGenerateFec(const uint8_t* data, int payloadLength, int headerLength);
  bool FecAvailable() const { return !fecPackets_.empty(); }
  // The next FEC packet as a RED packet, or null when none is waiting.
  std::unique_ptr<RedPacket> GetFecPacket(int redPayloadType, int fecPayloadType, uint16_t seq, int headerLength);

  static std::unique_ptr<RedPacket> BuildRedPacket(const uint8_t* data, int payloadLength, int headerLength,
                                                   int redPayloadType);

 private:
  void DeletePackets();
  int Overhead() const;

  ForwardErrorCorrection* fec_;
  std::list<ForwardErrorCorrection::Packet> media_;
  ForwardErrorCorrection::PacketList fecPackets_;
  int numFrames_ = 0;
  bool incompleteFrame_ = false;
  int numFirstPartition_ = 0;
  int minimumMediaPackets_ = 1;
  FecProtectionParams params_{0, false, 1, kFecMaskRandom};
  FecProtectionParams newParams_{0, false, 1, kFecMaskRandom};
};

}  // namespace dederi
