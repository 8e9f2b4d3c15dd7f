// Video half of the RTP sender: generic frames cut into the largest chunks
// that fit, VP8 frames through the VP8 packetizer, optional RED/ULPFEC.
#pragma once

#include <cstdint>

#include "media/rtp/bitrate.h"
#include "media/rtp/forward_error_correction.h"
#include "media/rtp/fragmentation_info.h"
#include "media/rtp/producer_fec.h"
#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

class RTPSenderInterface;
class RtpRtcpClock;

// The values are single bits that can be combined; the send path tests them with a bitwise AND.
enum RetransmissionMode : uint8_t {
  kRetransmitOff = 0,
  kRetransmitFECPackets = 1,
  kRetransmitBaseLayer = 2,
  kRetransmitHigherLayers = 4,
};

class RTPSenderVideo {
 public:
  RTPSenderVideo(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender);
  virtual ~RTPSenderVideo() = default;

  // Virtual, so a subclass can report another codec type than the stored one.
  virtual RtpVideoCodecTypes VideoCodecType() const;
  void SetVideoCodecType(RtpVideoCodecTypes type);
  int32_t RegisterVideoPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t maxBitRate,
                               ModuleRTPUtility::Payload*& payload);
  void SetMaxConfiguredBitrateVideo(uint32_t maxBitrate) { maxBitrate_ = maxBitrate; }
  uint32_t MaxConfiguredBitrateVideo() const { return maxBitrate_; }

  // Returns -1 for an empty frame or a codec type without a packetizer. rtpTypeHdr may be null;
  // VP8 then falls back to an empty header description.
  int32_t SendVideo(RtpVideoCodecTypes videoType, FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                    int64_t captureTimeMs, const uint8_t* payloadData, uint32_t payloadSize,
                    const FragmentationInfo* fragmentation, const RTPVideoHeader* rtpTypeHdr);
  int32_t SendRTPIntraRequest();

  int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC);
  int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) const;
  int32_t SetFecParameters(const FecProtectionParams* deltaParams, const FecProtectionParams* keyParams);
  uint16_t FECPacketOverhead() const;
  int SelectiveRetransmissions() const { return retransmissionSettings_; }
  int SetSelectiveRetransmissions(uint8_t settings);

  void ProcessBitrate();
  // With FEC on, this covers the RED-wrapped media only. Add FecOverheadRate for the total sent.
  uint32_t VideoBitrateSent() const { return videoBitrate_.BitrateLast(); }
  uint32_t FecOverheadRate() const { return fecOverheadRate_.BitrateLast(); }

 protected:
  // Both packetizing paths send through this hook, so an override sees each media packet with its
  // RTP header already in front. The buffer lives on the caller's stack and is valid only during
  // the call.
  virtual int32_t SendVideoPacket(uint8_t* dataBuffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                                  int64_t captureTimeMs, StorageType storage, bool protect);

 private:
  int32_t SendGeneric(int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs, const uint8_t* payload,
                      uint32_t size);
  int32_t SendVP8(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs,
                  const uint8_t* payloadData, uint32_t payloadSize, const RTPVideoHeader* rtpTypeHdr);

  int32_t id_;
  // A reference taken from the constructor's pointer: not owned, not replaceable, and it must
  // outlive this object.
  RTPSenderInterface& rtpSender_;
  mutable RtpLock sendVideoCritsect_;
  RtpVideoCodecTypes videoType_ = kRtpNoVideo;
  uint32_t maxBitrate_ = 0;
  // By default only VP8 base layer packets, and those without a layer index, may be resent.
  int32_t retransmissionSettings_ = kRetransmitBaseLayer;

  // Keep this above producerFec_, which is constructed with a pointer to it and must also be
  // destroyed first.
  ForwardErrorCorrection fec_;
  bool fecEnabled_ = false;
  int8_t payloadTypeRED_ = -1;
  int8_t payloadTypeFEC_ = -1;
  unsigned int numberFirstPartition_ = 0;
  // The same starting values that SetGenericFECStatus writes back on each call.
  FecProtectionParams deltaFecParams_{0, false, 1, kFecMaskRandom};
  FecProtectionParams keyFecParams_{0, false, 1, kFecMaskRandom};
  ProducerFec producerFec_;
  // Counts the bytes of FEC packets only; videoBitrate_ takes the media packets.
  Bitrate fecOverheadRate_;
  Bitrate videoBitrate_;
};

}  // namespace dederi
