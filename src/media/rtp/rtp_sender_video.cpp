/*
 * Cuts encoded video frames into RTP packets and sends them, with optional RED wrapping and
 * forward error correction. SendVideo selects the FEC parameters for the frame and passes it to
 * SendGeneric or SendVP8; both build one packet at a time in a stack buffer and give it to
 * SendVideoPacket. That method sends it plain or as RED plus any FEC packets that have become
 * ready, and feeds the byte counters. The FEC and retransmission settings are shared state that
 * the send path reads for each packet, so set them before sending.
 */
#include "media/rtp/rtp_sender_video.h"

#include <cstring>
#include <memory>

#include "media/rtp/rtp_format_vp8.h"
#include "media/rtp/rtp_sender.h"

namespace dederi {

namespace {
constexpr uint16_t kFecHeaderAndRedOctet = 19;  // FEC and ULP headers plus the RED octet
}  // namespace

// The sender is dereferenced here, so it must not be null. fec_ has to be declared before
// producerFec_ in the class, because members are built in declaration order and the producer
// receives its address.
RTPSenderVideo::RTPSenderVideo(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender)
    : id_(id), rtpSender_(*rtpSender), fec_(id), producerFec_(&fec_), fecOverheadRate_(clock), videoBitrate_(clock) {}

RtpVideoCodecTypes RTPSenderVideo::VideoCodecType() const {
  return videoType_;
}

void RTPSenderVideo::SetVideoCodecType(RtpVideoCodecTypes type) {
  RtpLockScoped lock(sendVideoCritsect_);
  videoType_ = type;
}

// On success the caller receives a heap-allocated entry through the payload reference and has to
// delete it. An unknown name returns -1 and leaves the reference untouched.
int32_t RTPSenderVideo::RegisterVideoPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                                             uint32_t maxBitRate, ModuleRTPUtility::Payload*& payload) {
  (void)payloadType;
  RtpLockScoped lock(sendVideoCritsect_);
  RtpVideoCodecTypes videoType;
  // Only the first three characters count and case is ignored, so "vp8" and "VP80" both match.
  if (ModuleRTPUtility::StringCompare(payloadName, "VP8", 3)) {
    videoType = kRtpVp8Video;
  } else if (ModuleRTPUtility::StringCompare(payloadName, "I420", 4)) {
    // Raw I420 has no packet format of its own here; SendVideo routes this type to SendGeneric.
    videoType = kRtpNoVideo;
  } else {
    return -1;
  }
  payload = new ModuleRTPUtility::Payload{};
  // The braces above zeroed the entry, so copying at most 31 characters leaves the name
  // terminated.
  std::strncpy(payload->name, payloadName, kRtpPayloadNameSize - 1);
  payload->audio = false;
  payload->typeSpecific.Video.videoCodecType = videoType;
  payload->typeSpecific.Video.maxRate = maxBitRate;
  return 0;
}

// Also puts both parameter sets back to their defaults, whether enabling or disabling. Call
// SetFecParameters after this, or its values are lost.
int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) {
  fecEnabled_ = enable;
  payloadTypeRED_ = static_cast<int8_t>(payloadTypeRED);
  payloadTypeFEC_ = static_cast<int8_t>(payloadTypeFEC);
  deltaFecParams_ = FecProtectionParams{0, false, 1, kFecMaskRandom};
  keyFecParams_ = deltaFecParams_;
  return 0;
}

// The types are stored signed, so one that was not set (-1) reads back as 255.
int32_t RTPSenderVideo::GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) const {
  enable = fecEnabled_;
  payloadTypeRED = static_cast<uint8_t>(payloadTypeRED_);
  payloadTypeFEC = static_cast<uint8_t>(payloadTypeFEC_);
  return 0;
}

int32_t RTPSenderVideo::SetFecParameters(const FecProtectionParams* deltaParams, const FecProtectionParams* keyParams) {
  // Both pointers are checked before either is copied, so a refused call leaves the old pair
  // whole.
  if (deltaParams == nullptr || keyParams == nullptr) {
    return -1;
  }
  deltaFecParams_ = *deltaParams;
  keyFecParams_ = *keyParams;
  return 0;
}

// SendGeneric subtracts this from its packet budget, so that a chunk still fits once the RED and
// FEC bytes are added.
uint16_t RTPSenderVideo::FECPacketOverhead() const {
  return fecEnabled_ ? kFecHeaderAndRedOctet : 0;
}

// Takes RetransmissionMode bits joined with OR and replaces the old set. For example, 6 allows
// both base and higher layers but not FEC packets.
int RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings) {
  retransmissionSettings_ = settings;
  return 0;
}

void RTPSenderVideo::ProcessBitrate() {
  videoBitrate_.Process();
  fecOverheadRate_.Process();
}

// Returns 0 when each send succeeded. With FEC on, results are joined with OR, so a single -1
// makes the whole result -1.
int32_t RTPSenderVideo::SendVideoPacket(uint8_t* dataBuffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                                        int64_t captureTimeMs, StorageType storage, bool protect) {
  if (!fecEnabled_) {
    const int32_t ret = rtpSender_.SendToNetwork(dataBuffer, payloadLength, rtpHeaderLength, captureTimeMs, storage);
    if (ret == 0) {
      // Header bytes are counted along with the payload, and only for packets the network call
      // accepted.
      videoBitrate_.Update(payloadLength + rtpHeaderLength);
    }
    return ret;
  }
  int32_t ret = 0;
  uint32_t videoSent = 0;
  uint32_t fecSent = 0;
  // The RED packet is a separate buffer. dataBuffer keeps the plain packet, which the FEC
  // generator needs below.
  std::unique_ptr<RedPacket> red =
      ProducerFec::BuildRedPacket(dataBuffer, payloadLength, rtpHeaderLength, payloadTypeRED_);
  // The RED length includes the RTP header, while SendToNetwork takes the payload length alone,
  // hence the subtraction.
  const int32_t packetSuccess = rtpSender_.SendToNetwork(
      red->data(), static_cast<uint16_t>(red->length() - rtpHeaderLength), rtpHeaderLength, captureTimeMs, storage);
  ret |= packetSuccess;
  if (packetSuccess == 0) {
    videoSent += static_cast<uint32_t>(red->length());
  }
  // An unprotected packet is not fed to the generator, but FEC packets already waiting are still
  // sent below.
  if (protect) {
    const int fecResult = producerFec_.AddRtpPacketAndGenerateFec(dataBuffer, payloadLength, rtpHeaderLength);
    if (fecResult != 0) {
      return fecResult;
    }
  }
  while (producerFec_.FecAvailable()) {
    // Each FEC packet takes a sequence number of its own from the sender, so media and FEC share
    // one number sequence.
    std::unique_ptr<RedPacket> fecPacket = producerFec_.GetFecPacket(
        payloadTypeRED_, payloadTypeFEC_, rtpSender_.IncrementSequenceNumber(), rtpHeaderLength);
    const StorageType fecStorage =
        (retransmissionSettings_ & kRetransmitFECPackets) != 0 ? kAllowRetransmission : kDontRetransmit;
    const int32_t fecSuccess =
        rtpSender_.SendToNetwork(fecPacket->data(), static_cast<uint16_t>(fecPacket->length() - rtpHeaderLength),
                                 rtpHeaderLength, captureTimeMs, fecStorage);
    ret |= fecSuccess;
    if (fecSuccess == 0) {
      fecSent += static_cast<uint32_t>(fecPacket->length());
    }
  }
  // Media and FEC bytes go to separate counters, so the video rate does not include the FEC
  // packets.
  videoBitrate_.Update(static_cast<int32_t>(videoSent));
  fecOverheadRate_.Update(static_cast<int32_t>(fecSent));
  return ret;
}

// Goes straight to SendToNetwork, so it is neither RED-wrapped nor counted in the video rate.
int32_t RTPSenderVideo::SendRTPIntraRequest() {
  // A full intra-frame request in the RTP stream: 8 octets, no payload.
  uint8_t data[8];
  data[0] = 0x80;
  data[1] = 192;
  data[2] = 0;
  // The RTCP length field counts 32-bit words minus one: (1 + 1) * 4 gives the 8 octets of this
  // packet.
  data[3] = 1;
  ModuleRTPUtility::AssignUWord32ToBuffer(data + 4, rtpSender_.SSRC());
  // The whole packet is passed as an 8-octet header with a payload of 0, and -1 stands in for the
  // capture time.
  return rtpSender_.SendToNetwork(data, 0, 8, -1, kAllowRetransmission);
}

int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes videoType, FrameType frameType, int8_t payloadType,
                                  uint32_t captureTimeStamp, int64_t captureTimeMs, const uint8_t* payloadData,
                                  uint32_t payloadSize, const FragmentationInfo* /*fragmentation*/,
                                  const RTPVideoHeader* rtpTypeHdr) {
  if (payloadSize == 0) {
    return -1;
  }
  // Key frames and delta frames have their own protection settings. They must reach the producer
  // before the first packet of the frame does.
  producerFec_.SetFecParameters(frameType == kVideoFrameKey ? &keyFecParams_ : &deltaFecParams_,
                                static_cast<int>(numberFirstPartition_));
  numberFirstPartition_ = 0;
  switch (videoType) {
    case kRtpNoVideo:
      return SendGeneric(payloadType, captureTimeStamp, captureTimeMs, payloadData, payloadSize);
    case kRtpVp8Video:
      return SendVP8(frameType, payloadType, captureTimeStamp, captureTimeMs, payloadData, payloadSize, rtpTypeHdr);
    default:
      return -1;
  }
}

// Splits the frame into equal chunks plus a remainder. With a maximum of 1200, FEC on and a
// 12-byte header, maxLength is 1200 - 19 - 12 = 1169, so 3000 bytes go out as 1169, 1169 and 662.
int32_t RTPSenderVideo::SendGeneric(int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs,
                                    const uint8_t* payload, uint32_t size) {
  const uint16_t rtpHeaderLength = rtpSender_.RTPHeaderLength();
  const int maxLength = rtpSender_.MaxPayloadLength() - FECPacketOverhead() - rtpHeaderLength;
  if (maxLength <= 0) {
    return -1;
  }
  uint8_t dataBuffer[kRtpMaxPacketSize];
  uint32_t offset = 0;
  while (offset < size) {
    const uint32_t remaining = size - offset;
    // An exact fit counts as last, so no empty packet follows. The flag becomes the marker bit
    // that ends the frame.
    const bool last = remaining <= static_cast<uint32_t>(maxLength);
    const uint16_t chunk = static_cast<uint16_t>(last ? remaining : static_cast<uint32_t>(maxLength));
    // The payload is copied at rtpHeaderLength, so a header of another size would leave a gap or
    // be overwritten.
    if (rtpSender_.BuildRTPheader(dataBuffer, payloadType, last, captureTimeStamp) != rtpHeaderLength) {
      return -1;
    }
    std::memcpy(dataBuffer + rtpHeaderLength, payload + offset, chunk);
    if (SendVideoPacket(dataBuffer, chunk, rtpHeaderLength, captureTimeMs, kAllowRetransmission, true) == -1) {
      return -1;
    }
    offset += chunk;
  }
  return 0;
}

int32_t RTPSenderVideo::SendVP8(FrameType /*frameType*/, int8_t payloadType, uint32_t captureTimeStamp,
                                int64_t captureTimeMs, const uint8_t* payloadData, uint32_t payloadSize,
                                const RTPVideoHeader* rtpTypeHdr) {
  const uint16_t rtpHeaderLength = rtpSender_.RTPHeaderLength();
  const VP8HeaderInfo info = rtpTypeHdr != nullptr ? rtpTypeHdr->codecHeader : EmptyVP8HeaderInfo();
  const int maxPayloadLength = rtpSender_.MaxDataPayloadLength();
  // Header and largest payload together must fit the stack buffer that the packetizer writes into.
  if (maxPayloadLength + rtpHeaderLength > kRtpMaxPacketSize) {
    return -1;
  }
  VP8Packetizer packetizer(payloadData, payloadSize, info, maxPayloadLength);
  // With the default setting, kRetransmitBaseLayer, packets of temporal layer 0 may be resent and
  // those of layer 1 and up may not. An index below 0 meets neither test and stays resendable.
  StorageType storage = kAllowRetransmission;
  if (info.temporalIdx == 0 && (retransmissionSettings_ & kRetransmitBaseLayer) == 0) {
    storage = kDontRetransmit;
  }
  if (info.temporalIdx > 0 && (retransmissionSettings_ & kRetransmitHigherLayers) == 0) {
    storage = kDontRetransmit;
  }
  const bool protect = info.temporalIdx < 1;  // base layer or no layers
  numberFirstPartition_ = 0;
  bool last = false;
  while (!last) {
    uint8_t dataBuffer[kRtpMaxPacketSize] = {};
    int payloadBytesInPacket = 0;
    // The payload is written first, behind the space kept for the header, because the marker bit
    // depends on last, which is known only after this call.
    if (packetizer.TakeNextPacket(dataBuffer + rtpHeaderLength, &payloadBytesInPacket, &last) < 0) {
      return -1;
    }
    rtpSender_.BuildRTPheader(dataBuffer, payloadType, last, captureTimeStamp);
    // A failed packet is traced and the loop moves on, whereas SendGeneric gives up the frame. A
    // return of 0 therefore does not prove that each packet was sent.
    if (SendVideoPacket(dataBuffer, static_cast<uint16_t>(payloadBytesInPacket), rtpHeaderLength, captureTimeMs,
                        storage, protect) == -1) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "RTPSenderVideo::SendVP8 failed to send packet number %d",
                 rtpSender_.SequenceNumber());
    }
  }
  return 0;
}

}  // namespace dederi
