/*
 * Parses received video payloads and delivers them with a filled-in video header. Plain packets go
 * straight to the generic or VP8 path chosen by codec type, while RED packets pass through the FEC
 * object, whose recovered packets re-enter by ReceiveRecoveredPacketCallback and then take the
 * same paths. A ULPFEC payload type must be registered before RED can be handled, because that
 * registration creates the FEC object. One re-entrant lock covers parsing, and each path leaves
 * its own hold on it before calling CallbackOfReceivedPayloadData.
 */
#include "media/rtp/rtp_receiver_video.h"

#include <algorithm>
#include <cstring>

namespace dederi {

namespace ModuleRTPUtility {

// Keeps the pointer without copying, so the payload buffer must outlive both the parser and the
// parsed result.
RTPPayloadParser::RTPPayloadParser(RtpVideoCodecTypes videoType, const uint8_t* payloadData, uint16_t payloadDataLength,
                                   int32_t id)
    : id_(id), dataPtr_(payloadData), dataLength_(payloadDataLength), videoType_(videoType) {}

bool RTPPayloadParser::Parse(RTPPayload& parsedPacket) const {
  if (videoType_ != kRtpVp8Video) {
    return false;
  }
  return ParseVP8(parsedPacket);
}

// Walks the VP8 payload descriptor one octet at a time, checking against the end before each read,
// because every optional field moves the ones after it. On false the result may be half filled and
// must not be used.
bool RTPPayloadParser::ParseVP8(RTPPayload& parsedPacket) const {
  RTPPayloadVP8& vp8 = parsedPacket.VP8;
  vp8 = RTPPayloadVP8{};
  // Zero is a valid value for these four fields, so -1 marks them as absent.
  vp8.pictureID = -1;
  vp8.tl0PicIdx = -1;
  vp8.tID = -1;
  vp8.keyIdx = -1;
  const uint8_t* ptr = dataPtr_;
  const uint8_t* const end = dataPtr_ + dataLength_;
  if (ptr >= end) {
    return false;
  }
  const bool extension = (*ptr & 0x80) != 0;
  vp8.nonReferenceFrame = (*ptr & 0x20) != 0;
  vp8.beginningOfPartition = (*ptr & 0x10) != 0;
  vp8.partitionID = *ptr & 0x0F;
  // A VP8 frame has a first partition and at most eight token partitions, so valid numbers run
  // from 0 to 8.
  if (vp8.partitionID > 8) {
    return false;
  }
  ++ptr;
  if (extension) {
    if (ptr >= end) {
      return false;
    }
    // This octet only announces the fields that follow. They come in fixed order: picture ID,
    // TL0PICIDX, then one octet shared by TID and KEYIDX.
    vp8.hasPictureID = (*ptr & 0x80) != 0;
    vp8.hasTl0PicIdx = (*ptr & 0x40) != 0;
    vp8.hasTID = (*ptr & 0x20) != 0;
    vp8.hasKeyIdx = (*ptr & 0x10) != 0;
    ++ptr;
    if (vp8.hasPictureID) {
      if (ptr >= end) {
        return false;
      }
      vp8.pictureID = *ptr & 0x7F;
      // The top bit announces a second octet, giving a 15-bit ID. The octets 0x81 0x02 give (1 <<
      // 8) | 2 = 258, while 0x01 alone gives 1.
      if ((*ptr & 0x80) != 0) {
        ++ptr;
        if (ptr >= end) {
          return false;
        }
        vp8.pictureID = (vp8.pictureID << 8) | *ptr;
      }
      ++ptr;
    }
    if (vp8.hasTl0PicIdx) {
      if (ptr >= end) {
        return false;
      }
      vp8.tl0PicIdx = *ptr++;
    }
    // Both fields share this octet, so it is present if either flag is set and is skipped just
    // once. 0x65 holds temporal layer 1, the sync bit set and key index 5.
    if (vp8.hasTID || vp8.hasKeyIdx) {
      if (ptr >= end) {
        return false;
      }
      if (vp8.hasTID) {
        vp8.tID = (*ptr >> 6) & 0x03;
        vp8.layerSync = (*ptr & 0x20) != 0;
      }
      if (vp8.hasKeyIdx) {
        vp8.keyIdx = *ptr & 0x1F;
      }
      ++ptr;
    }
  }
  // A descriptor with nothing behind it is an error, so a successful parse has at least one byte
  // of data.
  if (ptr >= end) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Error parsing VP8 payload descriptor; payload too short");
    return false;
  }
  const int remaining = static_cast<int>(end - ptr);
  // The frame header sits only at the start of partition 0, where a clear low bit means a key
  // frame. Other packets do not show their frame type and are reported as kPFrame, even when they
  // belong to a key frame.
  if (vp8.beginningOfPartition && vp8.partitionID == 0) {
    parsedPacket.frameType = (*ptr & 0x01) != 0 ? kPFrame : kIFrame;
  } else {
    parsedPacket.frameType = kPFrame;
  }
  if (parsedPacket.frameType == kIFrame) {
    // The uncompressed start of a key frame takes 10 bytes: a 3-byte tag, a 3-byte start code and
    // two 2-byte dimensions. The check keeps the reads up to ptr[9] in range.
    if (remaining < 10) {
      return false;
    }
    // Sizes are little-endian with scaling in the top two bits, which the mask removes. Bytes 0x80
    // 0x02 give a width of 0x0280 = 640.
    vp8.frameWidth = ((ptr[7] << 8) | ptr[6]) & 0x3FFF;
    vp8.frameHeight = ((ptr[9] << 8) | ptr[8]) & 0x3FFF;
  }
  // Points into the caller's buffer; nothing is copied.
  vp8.data = ptr;
  vp8.dataLength = static_cast<uint16_t>(remaining);
  return true;
}

}  // namespace ModuleRTPUtility

RTPReceiverVideo::RTPReceiverVideo(int32_t id) : id_(id) {}

RTPReceiverVideo::~RTPReceiverVideo() = default;

// Returns a new entry that the caller owns, or null for an unknown name.
ModuleRTPUtility::Payload* RTPReceiverVideo::RegisterReceiveVideoPayload(const char payloadName[kRtpPayloadNameSize],
                                                                         int8_t payloadType, uint32_t maxRate) {
  RtpVideoCodecTypes videoType;
  if (ModuleRTPUtility::StringCompare(payloadName, "VP8", 3)) {
    videoType = kRtpVp8Video;
  } else if (ModuleRTPUtility::StringCompare(payloadName, "I420", 4)) {
    // I420 has no codec descriptor to parse, so it is given the type that leads to
    // ReceiveGenericCodec.
    videoType = kRtpNoVideo;
  } else if (ModuleRTPUtility::StringCompare(payloadName, "ULPFEC", 6)) {
    RtpLockScoped lock(criticalSectionReceiverVideo_);
    // The FEC object is created once and kept; registering ULPFEC again only changes its payload
    // type.
    if (!receiveFEC_) {
      receiveFEC_ = std::make_unique<ReceiverFEC>(id_, this);
    }
    receiveFEC_->SetPayloadTypeFEC(payloadType);
    videoType = kRtpFecVideo;
  } else {
    return nullptr;
  }
  auto* payload = new ModuleRTPUtility::Payload{};
  std::strncpy(payload->name, payloadName, kRtpPayloadNameSize - 1);
  payload->audio = false;
  payload->typeSpecific.Video.videoCodecType = videoType;
  payload->typeSpecific.Video.maxRate = maxRate;
  return payload;
}

// Only the RED branch uses the raw packet; the other works on the payload alone. RED without a
// registered ULPFEC type returns -1.
int32_t RTPReceiverVideo::ParseVideoCodecSpecific(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                                  uint16_t payloadDataLength, RtpVideoCodecTypes videoType, bool isRED,
                                                  const uint8_t* incomingRtpPacket, uint16_t incomingRtpPacketSize,
                                                  int64_t /*nowMS*/) {
  (void)incomingRtpPacketSize;
  RtpLockScoped lock(criticalSectionReceiverVideo_);
  if (isRED) {
    if (!receiveFEC_) {
      return -1;
    }
    bool fecPacket = false;
    int32_t ret = receiveFEC_->AddReceivedFECPacket(rtpHeader, incomingRtpPacket, payloadDataLength, fecPacket);
    // Processing is skipped if the packet could not be added. It can call
    // ReceiveRecoveredPacketCallback on this same thread, which is why the lock has to be
    // re-entrant.
    if (ret != -1) {
      ret = receiveFEC_->ProcessReceivedFEC();
    }
    lock.Leave();
    if (ret == 0 && fecPacket) {
      // The FEC packet itself carries no media: hand on an empty frame.
      rtpHeader->frameType = kFrameEmpty;
      SetCodecType(videoType, rtpHeader);
      return CallbackOfReceivedPayloadData(nullptr, 0, rtpHeader);
    }
    return ret;
  }
  return ParseVideoCodecSpecificSwitch(rtpHeader, payloadData, payloadDataLength, videoType, lock);
}

int32_t RTPReceiverVideo::ReceiveRecoveredPacketCallback(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                                         uint16_t payloadDataLength) {
  // Runs inside ParseVideoCodecSpecific with the (re-entrant) video lock held.
  RtpLockScoped lock(criticalSectionReceiverVideo_);
  currentFecFrameDecoded_ = true;
  ModuleRTPUtility::Payload* payload = nullptr;
  // The codec comes from the recovered packet's own payload type, not from the RED type it
  // travelled in. An unregistered type ends here with -1.
  if (!PayloadTypeToPayload(rtpHeader->header.payloadType, payload)) {
    return -1;
  }
  // The lock goes by reference so that the codec path can leave it before delivery. That gives up
  // only this method's hold; the one taken by ParseVideoCodecSpecific lasts until FEC processing
  // returns.
  return ParseVideoCodecSpecificSwitch(rtpHeader, payloadData, payloadDataLength,
                                       payload->typeSpecific.Video.videoCodecType, lock);
}

int32_t RTPReceiverVideo::SetCodecType(RtpVideoCodecTypes videoType, DedEriRTPHeader* rtpHeader) {
  switch (videoType) {
    case kRtpNoVideo:
      rtpHeader->type.Video.codec = kRTPVideoGeneric;
      break;
    case kRtpFecVideo:
      rtpHeader->type.Video.codec = kRTPVideoFEC;
      break;
    case kRtpVp8Video:
      rtpHeader->type.Video.codec = kRTPVideoVP8;
      break;
  }
  return 0;
}

int32_t RTPReceiverVideo::ParseVideoCodecSpecificSwitch(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                                        uint16_t payloadDataLength, RtpVideoCodecTypes videoType,
                                                        RtpLockScoped& lock) {
  SetCodecType(videoType, rtpHeader);
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "%s(timestamp:%u)",
             "dederi::RTPReceiverVideo::ParseVideoCodecSpecificSwitch", rtpHeader->header.timestamp);
  switch (videoType) {
    case kRtpNoVideo:
      return ReceiveGenericCodec(rtpHeader, payloadData, payloadDataLength, lock);
    case kRtpVp8Video:
      return ReceiveVp8Codec(rtpHeader, payloadData, payloadDataLength, lock);
    // FEC data has no decoder path of its own, so a packet of that type arriving outside RED is
    // refused.
    default:
      lock.Leave();
      return -1;
  }
}

int32_t RTPReceiverVideo::ReceiveGenericCodec(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                              uint16_t payloadDataLength, RtpLockScoped& lock) {
  rtpHeader->frameType = kVideoFrameKey;
  // With no descriptor to consult, the start of a frame is inferred from the previous packet: the
  // number must follow directly and the timestamp must differ. After number 100 at time 3000,
  // packet 101 at 6000 is a first packet, but 101 at 3000 is not.
  rtpHeader->type.Video.isFirstPacket =
      static_cast<int>(rtpHeader->header.sequenceNumber) == static_cast<int>(SequenceNumber()) + 1 &&
      rtpHeader->header.timestamp != TimeStamp();
  lock.Leave();
  return CallbackOfReceivedPayloadData(payloadData, payloadDataLength, rtpHeader) != 0 ? -1 : 0;
}

int32_t RTPReceiverVideo::ReceiveVp8Codec(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                          uint16_t payloadDataLength, RtpLockScoped& lock) {
  ModuleRTPUtility::RTPPayload parsed{};
  bool success = true;
  // The parser fails on empty input, so this case is taken out beforehand and delivered as an
  // empty frame instead of returning -1.
  if (payloadDataLength == 0) {
    parsed.VP8.dataLength = 0;
  } else {
    ModuleRTPUtility::RTPPayloadParser parser(kRtpVp8Video, payloadData, payloadDataLength, id_);
    success = parser.Parse(parsed);
  }
  // From here on only the local result and the caller's buffers are used, so the lock can go
  // before the callback.
  lock.Leave();
  if (!success) {
    return -1;
  }
  if (parsed.VP8.dataLength == 0) {
    rtpHeader->frameType = kFrameEmpty;
    return CallbackOfReceivedPayloadData(nullptr, 0, rtpHeader) != 0 ? -1 : 0;
  }
  const ModuleRTPUtility::RTPPayloadVP8& vp8 = parsed.VP8;
  rtpHeader->frameType = parsed.frameType == ModuleRTPUtility::kPFrame ? kVideoFrameDelta : kVideoFrameKey;
  RTPVideoHeaderVP8& h = rtpHeader->type.Video.codecHeader;
  rtpHeader->type.Video.isFirstPacket = vp8.beginningOfPartition && vp8.partitionID == 0;
  h.nonReference = vp8.nonReferenceFrame;
  h.pictureId = static_cast<int16_t>(vp8.hasPictureID ? vp8.pictureID : -1);
  h.tl0PicIdx = static_cast<int16_t>(vp8.hasTl0PicIdx ? vp8.tl0PicIdx : -1);
  if (vp8.hasTID) {
    h.temporalIdx = static_cast<int8_t>(vp8.tID);
    h.layerSync = vp8.layerSync;
  } else {
    h.temporalIdx = -1;
    h.layerSync = false;
  }
  h.keyIdx = vp8.hasKeyIdx ? vp8.keyIdx : -1;
  h.partitionId = vp8.partitionID;
  h.beginningOfPartition = vp8.beginningOfPartition;
  h.frameWidth = vp8.frameWidth;
  h.frameHeight = vp8.frameHeight;
  return CallbackOfReceivedPayloadData(vp8.data, vp8.dataLength, rtpHeader) != 0 ? -1 : 0;
}

// The buffer needs room for 12 bytes plus 4 per CSRC, and the return value is the length written.
// Two CSRCs give 20.
uint16_t RTPReceiverVideo::BuildRTPheader(const DedEriRTPHeader* rtpHeader, uint8_t* dataBuffer) {
  // Version 2 with no padding, extension or CSRCs; the count is merged into the low four bits
  // further down, so two CSRCs make it 0x82.
  dataBuffer[0] = 0x80;
  dataBuffer[1] = rtpHeader->header.payloadType;
  if (rtpHeader->header.markerBit) {
    // The marker shares its octet with the 7-bit payload type: type 100 with the marker set
    // becomes 0xE4.
    dataBuffer[1] |= 0x80;
  }
  ModuleRTPUtility::AssignUWord16ToBuffer(dataBuffer + 2, rtpHeader->header.sequenceNumber);
  ModuleRTPUtility::AssignUWord32ToBuffer(dataBuffer + 4, rtpHeader->header.timestamp);
  ModuleRTPUtility::AssignUWord32ToBuffer(dataBuffer + 8, rtpHeader->header.ssrc);
  // The limit keeps the loop inside arrOfCSRCs even if the header claims more entries.
  const uint8_t count = std::min<uint8_t>(rtpHeader->header.numCSRCs, kRtpCsrcSize);
  for (uint8_t i = 0; i < count; ++i) {
    ModuleRTPUtility::AssignUWord32ToBuffer(dataBuffer + 12 + 4 * i, rtpHeader->header.arrOfCSRCs[i]);
  }
  dataBuffer[0] = static_cast<uint8_t>(dataBuffer[0] | count);
  return static_cast<uint16_t>(12 + 4 * count);
}

}  // namespace dederi
