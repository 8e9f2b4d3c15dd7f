/*
 * Builds, stores, paces and resends the packets of one outgoing RTP stream, either audio or video.
 * SendOutgoingData checks the payload type, which must have been registered first, and passes the
 * frame to the audio or video sender. A finished packet goes through SendToNetwork into the packet
 * history and then straight to the transport, or into the send bucket that ProcessSendToNetwork
 * drains. OnReceivedNACK takes lost packets from the same history. sendCritsect_ guards the stream
 * state and counters, transportCritsect_ the transport; the send lock is released before a packet
 * goes to the transport.
 */
#include "media/rtp/rtp_sender.h"

#include <algorithm>
#include <cstring>

#include "media/rtp/rtp_clock.h"
#include "media/rtp/rtp_sender_audio.h"
#include "media/rtp/rtp_sender_video.h"
#include "media/rtp/ssrc_database.h"

namespace dederi {

using ModuleRTPUtility::AssignUWord16ToBuffer;
using ModuleRTPUtility::AssignUWord24ToBuffer;
using ModuleRTPUtility::AssignUWord32ToBuffer;
using ModuleRTPUtility::RTPHeaderParser;

// The SSRC and first sequence number are set before the media sender is created, because that
// sender receives a pointer to this object.
RTPSender::RTPSender(int32_t id, bool audio, RtpRtcpClock* clock)
    : id_(id),
      audioConfigured_(audio),
      clock_(clock),
      nackBitrate_(clock),
      bitrate_(clock),
      packetHistory_(new RTPPacketHistory(clock)),
      sendBucket_(clock),
      timeLastSendToNetworkUpdate_(clock->GetTimeInMS()),
      ssrcDB_(SSRCDatabase::GetSSRCDatabase()),
      random_(std::random_device{}()) {
  ssrc_ = ssrcDB_->CreateSSRC();
  // A random first sequence number keeps streams from being guessable.
  sequenceNumber_ = RandomSequenceNumber();
  // Exactly one of audio_ and video_ exists, and audioConfigured_ tells which. The other stays
  // null, so a method must test the flag before it uses either pointer.
  if (audio) {
    audio_ = std::make_unique<RTPSenderAudio>(id, clock, this);
  } else {
    video_ = std::make_unique<RTPSenderVideo>(id, clock, this);
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "dederi::RTPSender::RTPSender");
}

RTPSender::~RTPSender() {
  // The SSRC goes back first, while the database reference is still held; after the next line
  // ssrcDB_ must not be used.
  ssrcDB_->ReturnSSRC(ssrc_);
  SSRCDatabase::ReturnSSRCDatabase();
  audio_.reset();
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "dederi::RTPSender::~RTPSender");
}

uint16_t RTPSender::RandomSequenceNumber() {
  // The mask keeps the start in 0 to 32767, the lower half of the range, so more than 32,000
  // packets go out before the number first wraps to 0.
  return static_cast<uint16_t>(random_() & 0x7FFF);
}

uint32_t RTPSender::RandomWord() {
  return static_cast<uint32_t>(random_());
}

// ---- Stream identity ----

uint32_t RTPSender::SSRC() const {
  RtpLockScoped cs(sendCritsect_);
  return ssrc_;
}

uint32_t RTPSender::Timestamp() const {
  RtpLockScoped cs(sendCritsect_);
  return timeStamp_;
}

uint16_t RTPSender::SequenceNumber() const {
  RtpLockScoped cs(sendCritsect_);
  return sequenceNumber_;
}

uint32_t RTPSender::StartTimestamp() const {
  RtpLockScoped cs(sendCritsect_);
  return startTimeStamp_;
}

// Fixes the SSRC chosen by the caller. From then on GenerateNewSSRC and SetSendingStatus leave it
// alone.
int32_t RTPSender::SetSSRC(uint32_t ssrc) {
  RtpLockScoped cs(sendCritsect_);
  // Setting the same forced value again changes nothing; without this exit, a repeated call would
  // restart the sequence numbers in the middle of a stream.
  if (ssrc_ == ssrc && ssrcForced_) {
    return 0;
  }
  ssrcForced_ = true;
  ssrcDB_->ReturnSSRC(ssrc_);
  ssrcDB_->RegisterSSRC(ssrc);
  ssrc_ = ssrc;
  // A new SSRC is a new stream to the receiver, so it gets a new random start unless the caller
  // has fixed the number.
  if (!sequenceNumberForced_) {
    sequenceNumber_ = RandomSequenceNumber();
  }
  return 0;
}

// Returns 0 when the SSRC was forced, which tells the caller that nothing changed.
uint32_t RTPSender::GenerateNewSSRC() {
  RtpLockScoped cs(sendCritsect_);
  if (ssrcForced_) {
    return 0;
  }
  ssrc_ = ssrcDB_->CreateSSRC();
  return ssrc_;
}

int32_t RTPSender::SetSequenceNumber(uint16_t seq) {
  RtpLockScoped cs(sendCritsect_);
  sequenceNumberForced_ = true;
  sequenceNumber_ = seq;
  return 0;
}

// A forced value sticks: later calls without force are ignored but still return 0.
// SetSendingStatus calls without force and so cannot overwrite the caller's choice.
int32_t RTPSender::SetStartTimestamp(uint32_t timestamp, bool force) {
  RtpLockScoped cs(sendCritsect_);
  if (force) {
    startTimeStampForced_ = true;
    startTimeStamp_ = timestamp;
  } else if (!startTimeStampForced_) {
    startTimeStamp_ = timestamp;
  }
  return 0;
}

int32_t RTPSender::SetCSRCs(const uint32_t* csrcs, uint8_t count) {
  // Checked before anything is written, so a refused call leaves the earlier list intact.
  if (count > kRtpCsrcSize) {
    return -1;
  }
  RtpLockScoped cs(sendCritsect_);
  for (uint8_t i = 0; i < count; ++i) {
    CSRC_[i] = csrcs[i];
  }
  CSRCs_ = count;
  return 0;
}

// Copies at most kRtpCsrcSize entries and returns the number stored, or -1 for a null buffer. The
// buffer should hold kRtpCsrcSize entries.
int32_t RTPSender::CSRCs(uint32_t* csrcs) const {
  if (csrcs == nullptr) {
    return -1;
  }
  RtpLockScoped cs(sendCritsect_);
  const uint8_t count = std::min<uint8_t>(CSRCs_, kRtpCsrcSize);
  for (uint8_t i = 0; i < count; ++i) {
    csrcs[i] = CSRC_[i];
  }
  return CSRCs_;
}

void RTPSender::SetCSRCStatus(bool include) {
  RtpLockScoped cs(sendCritsect_);
  includeCSRCs_ = include;
}

// Hands out the current number and moves on, wrapping from 65535 to 0. BuildRTPheader draws on the
// same counter, so a number taken here is not used again by the next header.
uint16_t RTPSender::IncrementSequenceNumber() {
  RtpLockScoped cs(sendCritsect_);
  return sequenceNumber_++;
}

// Starting sets the start timestamp from the clock; stopping renews the stream identity, so that
// the next start looks like a new stream to the receiver.
void RTPSender::SetSendingStatus(bool enabled) {
  if (enabled) {
    uint32_t frequency = 90000;
    if (audioConfigured_) {
      frequency = audio_->AudioFrequency();
      // For an audio rate not listed here the start timestamp stays as it was.
      switch (frequency) {
        case 8000:
        case 12000:
        case 16000:
        case 24000:
        case 32000:
          break;
        default:
          return;
      }
    }
    SetStartTimestamp(ModuleRTPUtility::GetCurrentRTP(clock_, frequency), false);
    return;
  }
  RtpLockScoped cs(sendCritsect_);
  if (!ssrcForced_) {
    ssrcDB_->ReturnSSRC(ssrc_);
    ssrc_ = ssrcDB_->CreateSSRC();
  }
  // The sequence number restarts only along with a new SSRC. If either was forced, the numbering
  // simply continues.
  if (!sequenceNumberForced_ && !ssrcForced_) {
    sequenceNumber_ = RandomSequenceNumber();
  }
}

int32_t RTPSender::SetSendingMediaStatus(bool sending) {
  RtpLockScoped cs(sendCritsect_);
  sendingMedia_ = sending;
  return 0;
}

bool RTPSender::SendingMedia() const {
  RtpLockScoped cs(sendCritsect_);
  return sendingMedia_;
}

void RTPSender::SetRTXStatus(bool enable, bool setSSRC, uint32_t ssrc) {
  RtpLockScoped cs(sendCritsect_);
  RTX_ = enable;
  if (enable) {
    // Without a given SSRC, enabling draws a new one on each call, even if RTX was already on.
    // Disabling leaves the last value readable through RTXStatus.
    ssrcRTX_ = setSSRC ? ssrc : ssrcDB_->CreateSSRC();
  }
}

void RTPSender::RTXStatus(bool* enable, uint32_t* ssrc) const {
  RtpLockScoped cs(sendCritsect_);
  *enable = RTX_;
  *ssrc = ssrcRTX_;
}

// Passing null detaches the transport; SendPacketToNetwork then returns -1. The separate lock
// means a slow send does not hold up readers of the stream state.
int32_t RTPSender::RegisterSendTransport(Transport* transport) {
  RtpLockScoped cs(transportCritsect_);
  transport_ = transport;
  return 0;
}

void RTPSender::SetTransmissionSmoothingStatus(bool enable) {
  RtpLockScoped cs(sendCritsect_);
  transmissionSmoothing_ = enable;
}

bool RTPSender::TransmissionSmoothingStatus() const {
  RtpLockScoped cs(sendCritsect_);
  return transmissionSmoothing_;
}

// ---- Sizes ----

int32_t RTPSender::SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead) {
  // The upper limit keeps packets within the kRtpMaxPacketSize stack buffers used for padding,
  // pacing and resending. A refused value leaves the old limits in force.
  if (length > kRtpMaxPacketSize || length < 100) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTPSender::SetMaxPayloadLength");
    return -1;
  }
  RtpLockScoped cs(sendCritsect_);
  maxPayloadLength_ = length;
  packetOverHead_ = packetOverHead;
  Trace::Add(kTraceInfo, kTraceRtpRtcp, id_, "SetMaxPayloadLength to %d.", length);
  return 0;
}

uint16_t RTPSender::MaxPayloadLength() const {
  RtpLockScoped cs(sendCritsect_);
  return maxPayloadLength_;
}

uint16_t RTPSender::PacketOverHead() const {
  RtpLockScoped cs(sendCritsect_);
  return packetOverHead_;
}

// Twelve fixed bytes, four for each CSRC when they are included, and the registered extensions:
// with two CSRCs and no extension it is 12 + 8 = 20.
uint16_t RTPSender::RTPHeaderLength() const {
  RtpLockScoped cs(sendCritsect_);
  uint16_t length = 12;
  if (includeCSRCs_) {
    length = static_cast<uint16_t>(length + 4 * CSRCs_);
  }
  return static_cast<uint16_t>(length + rtpHeaderExtensionMap_.GetTotalLengthInBytes());
}

// Room left for media in one packet. With a limit of 1460, a 12-byte header, RTX on and no FEC
// overhead, it is 1460 - 12 - 2 = 1446.
uint16_t RTPSender::MaxDataPayloadLength() const {
  uint16_t rtx = 0;
  {
    RtpLockScoped cs(sendCritsect_);
    // RTX puts the two-byte original sequence number in front of the payload. Leaving that room
    // now lets a full packet still fit when ReSendPacket wraps it.
    rtx = (!audioConfigured_ && RTX_) ? 2 : 0;
  }
  const uint16_t fec = audioConfigured_ ? 0 : video_->FECPacketOverhead();
  return static_cast<uint16_t>(MaxPayloadLength() - RTPHeaderLength() - fec - rtx);
}

// ---- Payloads ----

int32_t RTPSender::RegisterPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                                   uint8_t channels, uint32_t rate) {
  {
    // Registering a type again succeeds only for the same codec. The lock covers just this lookup
    // and is released before the media sender is called.
    RtpLockScoped cs(sendCritsect_);
    auto it = payloadTypeMap_.find(payloadType);
    if (it != payloadTypeMap_.end()) {
      ModuleRTPUtility::Payload* payload = it->second.get();
      if (ModuleRTPUtility::StringCompare(payload->name, payloadName, kRtpPayloadNameSize - 1)) {
        // A rate of 0 on either side matches any rate. The new rate then replaces the stored one,
        // even when the new one is 0.
        if (audioConfigured_ && payload->audio && payload->typeSpecific.Audio.frequency == frequency &&
            (payload->typeSpecific.Audio.rate == rate || payload->typeSpecific.Audio.rate == 0 || rate == 0)) {
          payload->typeSpecific.Audio.rate = rate;
          return 0;
        }
        if (!audioConfigured_ && !payload->audio) {
          return 0;
        }
      }
      // The type is already taken by a different codec; it has to be deregistered before it can be
      // used again.
      return -1;
    }
  }
  if (!audioConfigured_) {
    ModuleRTPUtility::Payload* payload = nullptr;
    const int32_t result = video_->RegisterVideoPayload(payloadName, payloadType, rate, payload);
    // The media sender may return a result without a payload, and then nothing is added to the
    // map. A payload that does come back is owned by the map from here on.
    if (payload != nullptr) {
      RtpLockScoped cs(sendCritsect_);
      payloadTypeMap_[payloadType].reset(payload);
    }
    return result;
  }
  // The audio sender is asked without our lock held: it takes its own lock
  // first and ours second when it builds headers.
  ModuleRTPUtility::Payload* payload = nullptr;
  const int32_t result = audio_->RegisterAudioPayload(payloadName, payloadType, frequency, channels, rate, payload);
  if (payload != nullptr) {
    RtpLockScoped cs(sendCritsect_);
    payloadTypeMap_[payloadType].reset(payload);
  }
  return result;
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payloadType) {
  RtpLockScoped cs(sendCritsect_);
  return payloadTypeMap_.erase(payloadType) == 0 ? -1 : 0;
}

// Accepts a registered payload type and makes it the current one, switching the video sender to
// its codec. It returns -1 for a negative or unknown type.
int32_t RTPSender::CheckPayloadType(int8_t payloadType, RtpVideoCodecTypes* videoType) {
  if (payloadType < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tinvalid payloadType (%d)", payloadType);
    return -1;
  }
  // Asked before taking the send lock: the audio sender takes its own lock
  // first and then ours when it builds headers.
  if (audioConfigured_) {
    int8_t redPayloadType = -1;
    // The RED type is accepted without becoming the current type, so the media codec's own type
    // stays selected.
    if (audio_->RED(&redPayloadType) == 0 && redPayloadType == payloadType) {
      return 0;
    }
  }
  RtpLockScoped cs(sendCritsect_);
  // The usual case of an unchanged type skips the map lookup and the codec switch.
  if (payloadType_ == payloadType) {
    if (!audioConfigured_ && videoType != nullptr) {
      *videoType = video_->VideoCodecType();
    }
    return 0;
  }
  auto it = payloadTypeMap_.find(payloadType);
  if (it == payloadTypeMap_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tpayloadType:%d not registered", payloadType);
    return -1;
  }
  payloadType_ = payloadType;
  const ModuleRTPUtility::Payload* payload = it->second.get();
  if (!audioConfigured_ && !payload->audio) {
    // The video sender must know the new codec and its rate limit before the first frame of this
    // type is packetised.
    video_->SetVideoCodecType(payload->typeSpecific.Video.videoCodecType);
    video_->SetMaxConfiguredBitrateVideo(payload->typeSpecific.Video.maxRate);
    if (videoType != nullptr) {
      *videoType = payload->typeSpecific.Video.videoCodecType;
    }
  }
  return 0;
}

// An audio stream has no video sender, so it reports a neutral value here, as do the other video
// getters that return a rate.
RtpVideoCodecTypes RTPSender::VideoCodecType() const {
  return audioConfigured_ ? kRtpNoVideo : video_->VideoCodecType();
}

uint32_t RTPSender::MaxConfiguredBitrateVideo() const {
  return audioConfigured_ ? 0 : video_->MaxConfiguredBitrateVideo();
}

int8_t RTPSender::SendPayloadType() const {
  RtpLockScoped cs(sendCritsect_);
  return payloadType_;
}

int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  RtpLockScoped cs(sendCritsect_);
  return rtpHeaderExtensionMap_.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  RtpLockScoped cs(sendCritsect_);
  return rtpHeaderExtensionMap_.Deregister(type);
}

// ---- Sending ----

int32_t RTPSender::SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                    int64_t captureTimeMs, const uint8_t* payloadData, uint32_t payloadSize,
                                    const FragmentationInfo* fragmentation, VideoCodecInformation* /*codecInfo*/,
                                    const RTPVideoHeader* rtpTypeHdr) {
  // With media off the frame is dropped and 0 returned, so success does not mean that a packet was
  // sent.
  if (!SendingMedia()) {
    return 0;
  }
  RtpVideoCodecTypes videoType = kRtpNoVideo;
  if (CheckPayloadType(payloadType, &videoType) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument failed to find payloadType:%d",
               "dederi::RTPSender::SendOutgoingData", payloadType);
    return -1;
  }
  if (audioConfigured_) {
    return audio_->SendAudio(frameType, payloadType, captureTimeStamp, payloadData, payloadSize, fragmentation);
  }
  // An empty video frame carries no media; it is a chance to fill the gap up to the target rate
  // with padding. Audio has already returned above, so its empty frames go to the audio sender.
  if (frameType == kFrameEmpty) {
    return TrySendPadData(payloadType, captureTimeStamp, captureTimeMs);
  }
  return video_->SendVideo(videoType, frameType, payloadType, captureTimeStamp, captureTimeMs, payloadData, payloadSize,
                           fragmentation, rtpTypeHdr);
}

int32_t RTPSender::BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                                  bool timeStampProvided) {
  // One lock spans the whole header, so two threads cannot write the same sequence number or mix
  // one packet's timestamp with another's.
  RtpLockScoped cs(sendCritsect_);
  // 0x80 is RTP version 2 with no flags set. The marker shares the second byte with the payload
  // type: type 96 with the marker gives 0x60 | 0x80 = 0xE0.
  dataBuffer[0] = 0x80;
  dataBuffer[1] = static_cast<uint8_t>(payloadType);
  if (markerBit) {
    dataBuffer[1] |= 0x80;
  }
  // A given capture time is shifted by the stream's start, with 32-bit wrap. Without one, the
  // timestamp just moves on by one from the last packet.
  if (timeStampProvided) {
    timeStamp_ = startTimeStamp_ + captureTimeStamp;
  } else {
    ++timeStamp_;
  }
  AssignUWord16ToBuffer(dataBuffer + 2, sequenceNumber_);
  AssignUWord32ToBuffer(dataBuffer + 4, timeStamp_);
  AssignUWord32ToBuffer(dataBuffer + 8, ssrc_);
  int32_t rtpHeaderLength = 12;
  if (includeCSRCs_) {
    if (CSRCs_ > kRtpCsrcSize) {
      return -1;
    }
    for (uint8_t i = 0; i < CSRCs_; ++i) {
      AssignUWord32ToBuffer(dataBuffer + rtpHeaderLength, CSRC_[i]);
      rtpHeaderLength += 4;
    }
    // The low four bits of the first byte hold the CSRC count, which tells the receiver where the
    // extension or payload begins.
    dataBuffer[0] = static_cast<uint8_t>(dataBuffer[0] | CSRCs_);
  }
  // Advanced only after the CSRC check, so a header that fails there leaves no gap in the
  // numbering.
  ++sequenceNumber_;

  const uint16_t extensionLength = BuildRTPHeaderExtension(dataBuffer + rtpHeaderLength);
  if (extensionLength > 0) {
    // The extension bit is set only if something was written; otherwise the receiver would read
    // payload bytes as an extension.
    dataBuffer[0] |= 0x10;
    rtpHeaderLength += extensionLength;
  }
  return rtpHeaderLength;
}

// Writes the one-byte-header extension block and returns its length, or 0 if there is nothing to
// write. It takes no lock itself; BuildRTPheader calls it with the send lock held, which keeps the
// map stable during the walk.
uint16_t RTPSender::BuildRTPHeaderExtension(uint8_t* dataBuffer) const {
  if (rtpHeaderExtensionMap_.Size() == 0) {
    return 0;
  }
  AssignUWord16ToBuffer(dataBuffer, kRtpOneByteHeaderExtensionId);
  uint16_t elementsLength = 0;
  for (RTPExtensionType type = rtpHeaderExtensionMap_.First(); type != kRtpExtensionNone;
       type = rtpHeaderExtensionMap_.Next(type)) {
    // Only the transmission time offset is written here; other registered types are passed over.
    if (type != kRtpExtensionTransmissionTimeOffset) {
      continue;
    }
    uint8_t id = 0;
    if (rtpHeaderExtensionMap_.GetId(type, &id) != 0) {
      continue;
    }
    uint8_t* element = dataBuffer + kRtpOneByteHeaderLength + elementsLength;
    // The high four bits hold the id and the low four the data length minus one. Three data bytes
    // give 2, so id 3 produces 0x32.
    element[0] = static_cast<uint8_t>((id << 4) | 2);
    AssignUWord24ToBuffer(element + 1, static_cast<uint32_t>(transmissionTimeOffset_));
    elementsLength += kTransmissionTimeOffsetLength;
  }
  if (elementsLength == 0) {
    return 0;
  }
  // The length field counts 32-bit words and leaves out the extension header itself, while the
  // returned length includes it.
  AssignUWord16ToBuffer(dataBuffer + 2, static_cast<uint16_t>(elementsLength / 4));
  return static_cast<uint16_t>(kRtpOneByteHeaderLength + elementsLength);
}

// Overwrites the offset in a finished packet just before it is sent, so that it includes the time
// spent waiting. If a check fails, the packet is left unchanged.
void RTPSender::UpdateTransmissionTimeOffset(uint8_t* rtpPacket, uint16_t rtpPacketLength,
                                             const DedEriRTPHeader& rtpHeader, int64_t timeDiffMs) const {
  RtpLockScoped cs(sendCritsect_);
  const int32_t blockPos = rtpHeaderExtensionMap_.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset);
  if (blockPos < 0) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update transmission time offset, not registered.");
    return;
  }
  // The extension follows the fixed header and the CSRCs, and blockPos counts from there. With no
  // CSRC and a blockPos of 4, the element starts at byte 16 and the packet and its header must
  // reach 20 bytes.
  const int32_t extensionStart = 12 + 4 * rtpHeader.header.numCSRCs;
  const int32_t block = extensionStart + blockPos;
  if (rtpPacketLength < block + 4 || rtpHeader.header.headerLength < block + 4) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update transmission time offset, invalid length.");
    return;
  }
  // 0xBEDE marks the one-byte-header form; without it the bytes at this position may be payload
  // and must not be overwritten.
  if (rtpPacket[extensionStart] != 0xBE || rtpPacket[extensionStart + 1] != 0xDE) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update transmission time offset, hdr extension not found.");
    return;
  }
  uint8_t id = 0;
  if (rtpHeaderExtensionMap_.GetId(kRtpExtensionTransmissionTimeOffset, &id) != 0) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update transmission time offset, no id.");
    return;
  }
  // The element's first byte must carry the id registered now, which catches packets built under a
  // different registration.
  if (rtpPacket[block] != ((id << 4) | 2)) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update transmission time offset.");
    return;
  }
  // Milliseconds become ticks of the 90 kHz video clock: 10 ms is 900. Only the low 24 bits are
  // stored.
  AssignUWord24ToBuffer(rtpPacket + block + 1, static_cast<uint32_t>(timeDiffMs * 90));
}

int32_t RTPSender::SendPacketToNetwork(const uint8_t* packet, uint16_t length) {
  RtpLockScoped cs(transportCritsect_);
  if (transport_ == nullptr) {
    return -1;
  }
  return transport_->SendPacket(id_, packet, length);
}

// Stores the packet, then sends it or queues it. Returns 0 when it was sent or queued and -1 on
// failure.
int32_t RTPSender::SendToNetwork(uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                                 int64_t captureTimeMs, StorageType storage) {
  const uint16_t length = static_cast<uint16_t>(payloadLength + rtpHeaderLength);
  Trace::Add(kTraceStateInfo, kTraceVoice, id_, "OutgoingPacket(packetLength:%u)", length);

  // Storing comes first because paced sending reads the packet back from the history; if it cannot
  // be stored, it is not sent either.
  if (packetHistory_->PutRTPPacket(buffer, length, MaxPayloadLength(), captureTimeMs, storage) != 0) {
    return -1;
  }
  {
    RtpLockScoped cs(sendCritsect_);
    if (transmissionSmoothing_) {
      // The bucket receives only the sequence number, timestamp and size, read from their fixed
      // header positions. Statistics are updated later, when ProcessSendToNetwork really sends the
      // packet.
      const uint16_t seq = ModuleRTPUtility::BufferToUWord16(buffer + 2);
      const uint32_t timestamp = ModuleRTPUtility::BufferToUWord32(buffer + 4);
      sendBucket_.Fill(seq, timestamp, length);
      return 0;
    }
  }
  // Without a capture time there is no delay to report, so the offset stays as built.
  if (captureTimeMs > 0) {
    DedEriRTPHeader header{};
    RTPHeaderParser parser(buffer, length);
    if (parser.Parse(header)) {
      UpdateTransmissionTimeOffset(buffer, length, header, clock_->GetTimeInMS() - captureTimeMs);
    }
  }
  const int32_t bytesSent = SendPacketToNetwork(buffer, length);
  if (bytesSent <= 0) {
    return -1;
  }
  RtpLockScoped cs(sendCritsect_);
  bitrate_.Update(bytesSent);
  ++packetsSent_;
  // payloadBytesSent_ leaves out RTP headers: 1212 bytes sent with a 12-byte header add 1200. The
  // bitrate counts all 1212.
  if (bytesSent > rtpHeaderLength) {
    payloadBytesSent_ += static_cast<uint32_t>(bytesSent - rtpHeaderLength);
  }
  return 0;
}

// Sends packets made only of padding until the requested bytes are used up. Each takes a normal
// header and sequence number and is stored as not to be resent.
int32_t RTPSender::SendPadData(int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs, int32_t bytes) {
  if (!SendingMedia()) {
    return 0;
  }
  uint8_t dataBuffer[kRtpMaxPacketSize];
  while (bytes > 0) {
    int32_t paddingBytesInPacket = 224;
    if (bytes < 224) {
      // Rounds to the nearest multiple of 32: 52 gives 64, 16 gives 32, and 15 gives 0, which ends
      // the loop.
      paddingBytesInPacket = (bytes + 16) & 0xFFE0;  // a multiple of 32
      if (paddingBytesInPacket == 0) {
        break;
      }
    }
    const int32_t headerLength = BuildRTPheader(dataBuffer, payloadType, false, captureTimeStamp, true);
    if (headerLength <= 0) {
      return -1;
    }
    // Sets the padding bit, which tells the receiver to read the last byte as the padding length.
    dataBuffer[0] |= 0x20;
    uint8_t* padding = dataBuffer + headerLength;
    for (int32_t j = 0; j < paddingBytesInPacket; j += 2) {
      AssignUWord16ToBuffer(padding + j, static_cast<uint16_t>(RandomWord()));
    }
    // The count includes this byte and has to fit in it, which 224 does as the largest multiple of
    // 32 below 256.
    padding[paddingBytesInPacket - 1] = static_cast<uint8_t>(paddingBytesInPacket);
    if (SendToNetwork(dataBuffer, static_cast<uint16_t>(paddingBytesInPacket), static_cast<uint16_t>(headerLength),
                      captureTimeMs, kDontRetransmit) != 0) {
      break;
    }
    // Takes off a full packet even if a smaller one was sent, so a smaller one ends the loop: 500
    // goes to 276, 52 and then -172.
    bytes -= 224;
  }
  // A remainder of up to 31 bytes counts as done; more than that means a send failed early.
  return bytes > 31 ? -1 : 0;
}

int32_t RTPSender::TrySendPadData(int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs) {
  int32_t bytes = 0;
  {
    RtpLockScoped cs(sendCritsect_);
    const int64_t current = bitrate_.BitrateNow();
    // The target is in kbit/s and the measured rate in bit/s, so the target is scaled before
    // subtracting. At or above the target no padding is needed.
    const int64_t diff = static_cast<int64_t>(targetSendBitrate_) * 1000 - current;
    if (diff <= 0) {
      return 0;
    }
    if (current == 0) {
      // Bits per second divided by 240 gives the bytes of one thirtieth of a second: a 300 kbit/s
      // target gives 300,000 / 240 = 1250.
      bytes = static_cast<int32_t>(diff / 240);  // one 33 ms batch at start
    } else {
      // Diff / 8 is one second's shortfall in bytes, capped at 200 ms of the target rate. At 300
      // kbit/s with 260 measured, the shortfall is 5000 bytes, below the cap of 7500.
      bytes = static_cast<int32_t>(std::min<int64_t>(diff / 8, static_cast<int64_t>(targetSendBitrate_) * 25));
    }
  }
  return SendPadData(payloadType, captureTimeStamp, captureTimeMs, bytes);
}

// Sends the queued packets the bucket allows for the time since the last run. It must be called
// regularly while smoothing is on, since SendToNetwork then only queues.
void RTPSender::ProcessSendToNetwork() {
  int64_t deltaMs = 0;
  uint16_t target = 0;
  {
    RtpLockScoped cs(sendCritsect_);
    if (!transmissionSmoothing_) {
      return;
    }
    const int64_t now = clock_->GetTimeInMS();
    deltaMs = now - timeLastSendToNetworkUpdate_;
    timeLastSendToNetworkUpdate_ = now;
    target = targetSendBitrate_;
  }
  sendBucket_.UpdateBytesPerInterval(static_cast<uint32_t>(deltaMs), target);

  while (!sendBucket_.Empty()) {
    const int32_t seq = sendBucket_.GetNextPacket();
    // A negative number means the bucket releases nothing more for now; what remains waits for the
    // next call.
    if (seq < 0) {
      break;
    }
    uint8_t dataBuffer[kRtpMaxPacketSize];
    uint16_t length = kRtpMaxPacketSize;
    int64_t storedTimeMs = 0;
    StorageType type = kDontStore;
    // The bucket holds no packet data, so a packet missing from the history cannot be sent, and
    // this round ends.
    if (!packetHistory_->GetRTPPacket(static_cast<uint16_t>(seq), 0, dataBuffer, &length, &storedTimeMs, &type)) {
      break;
    }
    DedEriRTPHeader header{};
    RTPHeaderParser parser(dataBuffer, length);
    if (!parser.Parse(header)) {
      continue;
    }
    // The clock is read again for each packet, so the offset covers its wait in the bucket.
    UpdateTransmissionTimeOffset(dataBuffer, length, header, clock_->GetTimeInMS() - storedTimeMs);
    const int32_t bytesSent = SendPacketToNetwork(dataBuffer, length);
    // A failed packet is neither counted nor put back in the queue; the loop goes on with the next
    // one.
    if (bytesSent > 0) {
      RtpLockScoped cs(sendCritsect_);
      bitrate_.Update(bytesSent);
      ++packetsSent_;
      if (bytesSent > header.header.headerLength) {
        payloadBytesSent_ += static_cast<uint32_t>(bytesSent - header.header.headerLength);
      }
    }
  }
}

// ---- Statistics ----

uint32_t RTPSender::Packets() const {
  RtpLockScoped cs(sendCritsect_);
  return packetsSent_;
}

uint32_t RTPSender::Bytes() const {
  RtpLockScoped cs(sendCritsect_);
  return payloadBytesSent_;
}

void RTPSender::ResetDataCounters() {
  RtpLockScoped cs(sendCritsect_);
  packetsSent_ = 0;
  payloadBytesSent_ = 0;
}

uint16_t RTPSender::ActualSendBitrateKbit() const {
  RtpLockScoped cs(sendCritsect_);
  return static_cast<uint16_t>(bitrate_.BitrateNow() / 1000);
}

void RTPSender::SetTargetSendBitrate(uint32_t bits) {
  RtpLockScoped cs(sendCritsect_);
  // Kept in whole kilobits, rounded down: 64,999 becomes 64. Anything below 1000 becomes 0, which
  // the NACK limiter reads as no limit.
  targetSendBitrate_ = static_cast<uint16_t>(bits / 1000);
}

uint32_t RTPSender::VideoBitrateSent() const {
  return audioConfigured_ ? 0 : video_->VideoBitrateSent();
}

uint32_t RTPSender::BitrateLast() const {
  RtpLockScoped cs(sendCritsect_);
  return bitrate_.BitrateLast();
}

uint32_t RTPSender::FecOverheadRate() const {
  return audioConfigured_ ? 0 : video_->FecOverheadRate();
}

uint32_t RTPSender::NackOverheadRate() const {
  RtpLockScoped cs(sendCritsect_);
  return nackBitrate_.BitrateLast();
}

// Closes the measuring interval of the rate counters and needs regular calls. The video sender is
// called with the send lock held here, unlike the audio sender in CheckPayloadType.
void RTPSender::ProcessBitrate() {
  RtpLockScoped cs(sendCritsect_);
  bitrate_.Process();
  nackBitrate_.Process();
  if (!audioConfigured_) {
    video_->ProcessBitrate();
  }
}

// ---- Retransmission ----

int32_t RTPSender::SetStorePacketsStatus(bool enable, uint16_t numberToStore) {
  packetHistory_->SetStorePacketsStatus(enable, numberToStore);
  return 0;
}

bool RTPSender::StorePackets() const {
  return packetHistory_->StorePackets();
}

// Resends the listed packets in order under two limits: ProcessNACKBitRate for the recent past,
// and a cap for this one request. The length counts sequence numbers.
void RTPSender::OnReceivedNACK(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers,
                               uint16_t avgRTT) {
  const uint32_t now = static_cast<uint32_t>(clock_->GetTimeInMS());
  uint32_t bytesReSent = 0;
  const uint16_t target = [this] {
    RtpLockScoped cs(sendCritsect_);
    return targetSendBitrate_;
  }();
  if (!ProcessNACKBitRate(now)) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "NACK bitrate reached. Skip sending NACK response. Target %d", target);
    return;
  }
  for (uint16_t i = 0; i < nackSequenceNumbersLength; ++i) {
    // The minimum resend time is the round trip plus 5 ms, so a repeated request does not trigger
    // another copy while the last one may still be on its way.
    const int32_t bytesSent = ReSendPacket(nackSequenceNumbers[i], 5 + avgRTT);
    if (bytesSent > 0) {
      bytesReSent += static_cast<uint32_t>(bytesSent);
    } else if (bytesSent == 0) {
      continue;
    } else {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed resending RTP packet %d, Discard rest of packets",
                 nackSequenceNumbers[i]);
      break;
    }
    // Do not resend more than the target rate allows within one round trip.
    if (target != 0 && avgRTT != 0 && bytesReSent > static_cast<uint32_t>(target) * avgRTT / 8) {
      break;
    }
  }
  if (bytesReSent > 0) {
    // The whole request is recorded as one entry, so a long list of lost packets does not push
    // older requests out of the window.
    UpdateNACKBitRate(bytesReSent, now);
    RtpLockScoped cs(sendCritsect_);
    nackBitrate_.Update(static_cast<int32_t>(bytesReSent));
  }
}

// Returns true while resent bytes of the last second stay below the target rate. A target of 0
// means no limit.
bool RTPSender::ProcessNACKBitRate(uint32_t now) {
  RtpLockScoped cs(sendCritsect_);
  if (targetSendBitrate_ == 0) {
    return true;
  }
  uint32_t num = 0;
  int32_t byteCount = 0;
  for (; num < kNackByteCountSize; ++num) {
    // Entries run from newest to oldest, so the first one older than a second ends the sum.
    // Unsigned subtraction keeps the age right when the 32-bit time wraps.
    if (now - nackByteCountTimes_[num] > 1000) {
      break;
    }
    byteCount += static_cast<int32_t>(nackByteCount_[num]);
  }
  int32_t timeInterval = 1000;
  // If every slot falls within the last second, the table may not reach back a full second, so the
  // age of its oldest entry is used as the interval instead.
  if (num == kNackByteCountSize) {
    timeInterval = static_cast<int32_t>(now - nackByteCountTimes_[num - 1]);
    if (timeInterval < 0) {
      timeInterval = 1000;
    }
  }
  // Kbit/s times ms gives bits: a 300 kbit/s target allows under 37,500 bytes in 1000 ms, or under
  // 15,000 if the full table spans 400 ms. Equality refuses. The 64-bit products avoid overflow.
  return static_cast<int64_t>(byteCount) * 8 < static_cast<int64_t>(targetSendBitrate_) * timeInterval;
}

void RTPSender::UpdateNACKBitRate(uint32_t bytes, uint32_t now) {
  RtpLockScoped cs(sendCritsect_);
  if (bytes == 0) {
    return;
  }
  // Time 0 marks an unused slot, so bytes reported at time 0 are added to the newest entry instead
  // of opening a new one.
  if (now == 0) {
    nackByteCount_[0] += bytes;
    return;
  }
  if (nackByteCountTimes_[0] != 0) {
    // Copies from the end forward so that no entry is overwritten before it has moved; the oldest
    // drops out.
    for (int i = kNackByteCountSize - 2; i >= 0; --i) {
      nackByteCount_[i + 1] = nackByteCount_[i];
      nackByteCountTimes_[i + 1] = nackByteCountTimes_[i];
    }
  }
  nackByteCount_[0] = bytes;
  nackByteCountTimes_[0] = now;
}

// Returns the bytes sent, 0 if the packet is skipped, or -1 if the transport failed.
// OnReceivedNACK goes on after 0 but stops at -1.
int32_t RTPSender::ReSendPacket(uint16_t packetId, uint32_t minResendTime) {
  uint8_t dataBuffer[kRtpMaxPacketSize];
  // Goes in as the buffer's capacity and comes back as the length of the stored packet.
  uint16_t length = kRtpMaxPacketSize;
  int64_t storedTimeMs = 0;
  StorageType type = kDontStore;
  if (!packetHistory_->GetRTPPacket(packetId, minResendTime, dataBuffer, &length, &storedTimeMs, &type)) {
    return 0;
  }
  // Padding is stored as kDontRetransmit, so a request for it ends here.
  if (length == 0 || type == kDontRetransmit) {
    return 0;
  }

  uint8_t rtxBuffer[kRtpMaxPacketSize];
  const uint8_t* packet = dataBuffer;
  uint16_t packetLength = length;
  {
    RtpLockScoped cs(sendCritsect_);
    if (RTX_) {
      DedEriRTPHeader header{};
      RTPHeaderParser parser(dataBuffer, length);
      // The header length decides where the packet is split, so one that does not parse or exceeds
      // the packet is skipped.
      if (!parser.Parse(header) || header.header.headerLength > length) {
        return 0;
      }
      // The RTX packet grows by the original sequence number; one that no longer
      // fits a packet is not sent.
      if (length + 2 > maxPayloadLength_) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "RTX packet too large, packet_id %u not resent", packetId);
        return 0;
      }
      const uint16_t headerLength = header.header.headerLength;
      std::memcpy(rtxBuffer, dataBuffer, headerLength);
      // RTX runs as a stream of its own: the copied header gets its own sequence number and SSRC,
      // while payload type and timestamp stay.
      AssignUWord16ToBuffer(rtxBuffer + 2, sequenceNumberRTX_++);
      AssignUWord32ToBuffer(rtxBuffer + 8, ssrcRTX_);
      // The original number goes between header and payload, which lets the receiver restore the
      // lost packet. With a 12-byte header it fills bytes 12 and 13, the payload starts at 14, and
      // 1200 bytes become 1202.
      AssignUWord16ToBuffer(rtxBuffer + headerLength, packetId);
      std::memcpy(rtxBuffer + headerLength + 2, dataBuffer + headerLength, length - headerLength);
      packet = rtxBuffer;
      packetLength = static_cast<uint16_t>(length + 2);
    }
  }

  const int32_t bytesSent = SendPacketToNetwork(packet, packetLength);
  if (bytesSent <= 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Transport failed to resend packet_id %u", packetId);
    return -1;
  }
  {
    RtpLockScoped cs(sendCritsect_);
    // A resend counts towards the total bitrate and packet count but not towards
    // payloadBytesSent_. The NACK rate is updated once per request by OnReceivedNACK.
    bitrate_.Update(bytesSent);
    ++packetsSent_;
  }
  // Recorded only after a successful send, so a failed attempt does not delay the next request for
  // this packet.
  packetHistory_->UpdateResendTime(packetId);
  return bytesSent;
}

// ---- Audio ----

int32_t RTPSender::RegisterAudioCallback(RtpAudioFeedback* messagesCallback) {
  // There is no audio sender in a video stream, so this and the audio setters below answer -1
  // there.
  if (!audioConfigured_) {
    return -1;
  }
  return audio_->RegisterAudioCallback(messagesCallback);
}

int32_t RTPSender::SetAudioPacketSize(uint16_t packetSizeSamples) {
  return audioConfigured_ ? audio_->SetAudioPacketSize(packetSizeSamples) : -1;
}

int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  return audioConfigured_ ? audio_->SendTelephoneEvent(key, time_ms, level) : -1;
}

// In a video stream this returns false and leaves telephoneEvent unchanged, so read it only after
// true.
bool RTPSender::SendTelephoneEventActive(int8_t& telephoneEvent) const {
  if (!audioConfigured_) {
    return false;
  }
  return audio_->SendTelephoneEventActive(telephoneEvent);
}

int32_t RTPSender::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  return audioConfigured_ ? audio_->SetAudioLevelIndicationStatus(enable, id) : -1;
}

int32_t RTPSender::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  return audioConfigured_ ? audio_->AudioLevelIndicationStatus(enable, id) : -1;
}

int32_t RTPSender::SetAudioLevel(uint8_t level_dBov) {
  return audioConfigured_ ? audio_->SetAudioLevel(level_dBov) : -1;
}

int32_t RTPSender::SetRED(int8_t payloadType) {
  return audioConfigured_ ? audio_->SetRED(payloadType) : -1;
}

int32_t RTPSender::RED(int8_t* payloadType) const {
  return audioConfigured_ ? audio_->RED(payloadType) : -1;
}

// Returns 0 for a video stream, which has no audio clock rate.
uint32_t RTPSender::AudioFrequency() const {
  return audioConfigured_ ? audio_->AudioFrequency() : 0;
}

// ---- Video ----

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) {
  // The mirror image of the audio calls: an audio stream has no video sender and answers -1.
  return audioConfigured_ ? -1 : video_->SetGenericFECStatus(enable, payloadTypeRED, payloadTypeFEC);
}

int32_t RTPSender::GenericFECStatus(bool* enable, uint8_t* payloadTypeRED, uint8_t* payloadTypeFEC) const {
  // The pointers are tested here because the video sender takes references, which cannot be null.
  if (audioConfigured_ || enable == nullptr || payloadTypeRED == nullptr || payloadTypeFEC == nullptr) {
    return -1;
  }
  return video_->GenericFECStatus(*enable, *payloadTypeRED, *payloadTypeFEC);
}

int32_t RTPSender::SetFecParameters(const FecProtectionParams* deltaParams, const FecProtectionParams* keyParams) {
  return audioConfigured_ ? -1 : video_->SetFecParameters(deltaParams, keyParams);
}

int32_t RTPSender::SendRTPIntraRequest() {
  return audioConfigured_ ? -1 : video_->SendRTPIntraRequest();
}

int32_t RTPSender::SetSelectiveRetransmissions(uint8_t settings) {
  return audioConfigured_ ? -1 : video_->SetSelectiveRetransmissions(settings);
}

// Returns -1 for audio, so a caller must rule that out before reading the result as settings bits.
int RTPSender::SelectiveRetransmissions() const {
  return audioConfigured_ ? -1 : video_->SelectiveRetransmissions();
}

}  // namespace dederi
