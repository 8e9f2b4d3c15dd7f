// Receiving side of RED/ULPFEC: splits each RED packet into its media and FEC
// blocks, passes media on at once and delivers the packets FEC rebuilds.
#pragma once

#include <cstdint>

#include "media/rtp/forward_error_correction.h"
#include "media/rtp/rtp_header.h"

namespace dederi {

// Takes every media packet, received or rebuilt; 0 when accepted.
class RecoveredPacketReceiver {
 public:
  virtual ~RecoveredPacketReceiver() = default;
  virtual int32_t ReceiveRecoveredPacketCallback(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                                 uint16_t payloadDataLength) = 0;
};

class ReceiverFEC {
 public:
  ReceiverFEC(int32_t id, RecoveredPacketReceiver* owner);

  void SetPayloadTypeFEC(int8_t payloadType);
  // `incomingRtpPacket` starts with the RTP header described by `rtpHeader`;
  // `payloadDataLength` counts the octets after it (padding excluded).
  int32_t AddReceivedFECPacket(const DedEriRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                               uint16_t payloadDataLength, bool& FECpacket);
  int32_t ProcessReceivedFEC();

 private:
  int32_t ParseAndReceivePacket(const ForwardErrorCorrection::Packet* packet);

  int32_t id_;
  RecoveredPacketReceiver* owner_;
  ForwardErrorCorrection fec_;
  ForwardErrorCorrection::ReceivedPacketList receivedPacketList_;
  ForwardErrorCorrection::RecoveredPacketList recoveredPacketList_;
  uint8_t payloadTypeFEC_ = 0xFF;
};

}  // namespace dederi
