// Video half of the RTP receiver: generic, VP8 and RED/ULPFEC payloads, and
// the VP8 payload descriptor parser.
#pragma once

#include <cstdint>
#include <memory>

#include "media/rtp/receiver_fec.h"
#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

namespace ModuleRTPUtility {

enum FrameTypes { kIFrame, kPFrame };

// Each has* flag tells whether its number was present in the descriptor: pictureID goes with
// hasPictureID, tl0PicIdx with hasTl0PicIdx, tID with hasTID and keyIdx with hasKeyIdx. Test the
// flag before using the number. The data pointer carries no ownership, so this record must not
// outlive the buffer it points into.
struct RTPPayloadVP8 {
  bool nonReferenceFrame;
  bool beginningOfPartition;
  int partitionID;
  bool hasPictureID;
  bool hasTl0PicIdx;
  bool hasTID;
  bool hasKeyIdx;
  int pictureID;
  int tl0PicIdx;
  int tID;
  bool layerSync;
  int keyIdx;
  int frameWidth;
  int frameHeight;
  const uint8_t* data;
  uint16_t dataLength;
};

struct RTPPayload {
  FrameTypes frameType;
  RTPPayloadVP8 VP8;
};

// Holds the payload by pointer and length without copying it, so the buffer has to stay alive as
// long as the parser does.
class RTPPayloadParser {
 public:
  RTPPayloadParser(RtpVideoCodecTypes videoType, const uint8_t* payloadData, uint16_t payloadDataLength, int32_t id);
  bool Parse(RTPPayload& parsedPacket) const;

 private:
  bool ParseVP8(RTPPayload& parsedPacket) const;

  int32_t id_;
  const uint8_t* dataPtr_;
  uint16_t dataLength_;
  RtpVideoCodecTypes videoType_;
};

}  // namespace ModuleRTPUtility

// Abstract base for video payloads: the derived class supplies the sink and the current timestamp,
// sequence number and payload lookup. As a RecoveredPacketReceiver it can also be handed packets
// rebuilt by FEC, which enter through ReceiveRecoveredPacketCallback.
class RTPReceiverVideo : public RecoveredPacketReceiver {
 public:
  explicit RTPReceiverVideo(int32_t id);
  ~RTPReceiverVideo() override;

  ModuleRTPUtility::Payload* RegisterReceiveVideoPayload(const char payloadName[kRtpPayloadNameSize],
                                                         int8_t payloadType, uint32_t maxRate);
  int32_t ParseVideoCodecSpecific(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadDataLength,
                                  RtpVideoCodecTypes videoType, bool isRED, const uint8_t* incomingRtpPacket,
                                  uint16_t incomingRtpPacketSize, int64_t nowMS);
  int32_t ReceiveRecoveredPacketCallback(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                         uint16_t payloadDataLength) override;
  static int32_t SetCodecType(RtpVideoCodecTypes videoType, DedEriRTPHeader* rtpHeader);
  // The size of dataBuffer is not passed in, so the caller must provide room for the whole header.
  static uint16_t BuildRTPheader(const DedEriRTPHeader* rtpHeader, uint8_t* dataBuffer);

 protected:
  virtual int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                const DedEriRTPHeader* rtpHeader) = 0;
  virtual uint32_t TimeStamp() const = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual bool PayloadTypeToPayload(uint8_t payloadType, ModuleRTPUtility::Payload*& payload) const = 0;

 private:
  // Each of these releases the video lock held by the caller before delivering.
  int32_t ParseVideoCodecSpecificSwitch(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                        uint16_t payloadDataLength, RtpVideoCodecTypes videoType, RtpLockScoped& lock);
  // The lock comes in by reference because the release happens inside: after the call the caller
  // no longer holds it and must not touch state guarded by it.
  int32_t ReceiveGenericCodec(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadDataLength,
                              RtpLockScoped& lock);
  int32_t ReceiveVp8Codec(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadDataLength,
                          RtpLockScoped& lock);

  int32_t id_;
  RtpLock criticalSectionReceiverVideo_;
  bool currentFecFrameDecoded_ = false;
  std::unique_ptr<ReceiverFEC> receiveFEC_;
};

}  // namespace dederi
