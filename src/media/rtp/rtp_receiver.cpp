/*
 * Takes the parsed RTP packets of one incoming audio or video stream, resolves their payload
 * format and passes them to the matching parser. IncomingRTPPacket drives this: it undoes RTX,
 * applies the SSRC filter, reports changes of source and payload type, parses, and updates
 * statistics last. The payload map decides which types are accepted, and the cached last type
 * spares lookups during a run of equal packets. One lock guards the receive state and another the
 * callback pointers; feedback is raised only after the state lock is released.
 */
#include "media/rtp/rtp_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/rtp/rtp_clock.h"

namespace dederi {

using ModuleRTPUtility::Payload;
using ModuleRTPUtility::StringCompare;

namespace {

// The lengths must agree first, so a name that is only the start of the other does not match:
// "PCM" has 3 characters, "PCMU" has 4.
bool SameName(const char* a, const char* b) {
  const size_t length = std::strlen(b);
  return std::strlen(a) == length && StringCompare(a, b, static_cast<uint32_t>(length));
}

}  // namespace

RTPReceiver::RTPReceiver(int32_t id, bool audio, RtpRtcpClock* clock, RTPReceiverOwner* owner)
    : RTPReceiverAudio(id), RTPReceiverVideo(id), Bitrate(clock), clock_(clock), id_(id), audio_(audio), owner_(owner) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "dederi::RTPReceiver::RTPReceiver");
}

RTPReceiver::~RTPReceiver() {
  {
    // Sources still listed are reported as gone, so the listener is not left with stale ones.
    RtpLockScoped lock(criticalSectionCbs_);
    if (cbRtpFeedback_ != nullptr) {
      for (uint8_t i = 0; i < numCSRCs_; ++i) {
        cbRtpFeedback_->OnIncomingCSRCChanged(id_, currentRemoteCSRC_[i], false);
      }
    }
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "dederi::RTPReceiver::~RTPReceiver");
}

// Null unregisters. Feedback runs with this lock held, so a change made from another thread waits
// until a running callback has ended.
int32_t RTPReceiver::RegisterIncomingRTPCallback(RtpFeedback* incomingMessagesCallback) {
  RtpLockScoped lock(criticalSectionCbs_);
  cbRtpFeedback_ = incomingMessagesCallback;
  return 0;
}

int32_t RTPReceiver::RegisterIncomingDataCallback(RtpData* incomingDataCallback) {
  RtpLockScoped lock(criticalSectionCbs_);
  cbRtpData_ = incomingDataCallback;
  return 0;
}

// Returns 0 when the type is new or the same codec is registered again, and -1 when the type
// already belongs to another format. An audio receiver moves a codec to its new type by dropping
// the old entry, so the codec is not listed twice.
int32_t RTPReceiver::RegisterReceivePayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                                            uint32_t frequency, uint8_t channels, uint32_t rate) {
  if (payloadName == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  // 64 and 72-79 collide with RTCP packet types when the marker bit is set.
  if (payloadType == 64 || (payloadType >= 72 && payloadType <= 79)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid payloadtype:%d",
               "dederi::RTPReceiver::RegisterReceivePayload", payloadType);
    return -1;
  }
  auto it = payloadTypeMap_.find(payloadType);
  if (it != payloadTypeMap_.end()) {
    Payload* existing = it->second.get();
    if (SameName(existing->name, payloadName)) {
      if (audio_ && existing->audio) {
        ModuleRTPUtility::AudioPayload& a = existing->typeSpecific.Audio;
        // A rate of 0 on either side matches any rate, and the newer value is kept: an entry with
        // rate 0 registered again with 64000 then holds 64000.
        if (a.frequency == frequency && a.channels == channels && (a.rate == rate || a.rate == 0 || rate == 0)) {
          a.rate = rate;
          return 0;
        }
      } else if (!audio_ && !existing->audio) {
        existing->typeSpecific.Video.maxRate = rate;
        return 0;
      }
    }
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument payloadType:%d already registered",
               "dederi::RTPReceiver::RegisterReceivePayload", payloadType);
    return -1;
  }
  const bool red = StringCompare(payloadName, "red", 3);
  if (audio_) {
    for (auto other = payloadTypeMap_.begin(); other != payloadTypeMap_.end(); ++other) {
      Payload* p = other->second.get();
      if (!SameName(p->name, payloadName)) {
        continue;
      }
      const ModuleRTPUtility::AudioPayload& a = p->typeSpecific.Audio;
      if ((p->audio && a.frequency == frequency && a.channels == channels &&
           (a.rate == rate || a.rate == 0 || rate == 0)) ||
          (!p->audio && red)) {
        // Erasing invalidates `other`, so the loop has to end here.
        payloadTypeMap_.erase(other);
        break;
      }
    }
  }
  Payload* payload = nullptr;
  // RED is filed as non-audio even on an audio receiver, so ReceivePayloadType finds it by name
  // alone. The zeroed entry and the shortened copy keep the name terminated.
  if (red) {
    redPayloadType_ = payloadType;
    payload = new Payload{};
    std::strncpy(payload->name, payloadName, kRtpPayloadNameSize - 1);
    payload->audio = false;
  } else if (audio_) {
    payload = RegisterReceiveAudioPayload(payloadName, payloadType, frequency, channels, rate);
  } else {
    // The video part takes its own lock, and the receive path takes ours
    // inside it: build the entry without ours held.
    lock.Leave();
    payload = RegisterReceiveVideoPayload(payloadName, payloadType, rate);
    return StorePayload(payloadType, payload);
  }
  return StorePayload(payloadType, payload);
}

// Takes ownership of `payload`: it goes into the map or is deleted. Audio and RED entries arrive
// with the lock already held by RegisterReceivePayload, so the lock must let its owner enter
// again. Video entries arrive without it, hence the second look for the same type.
int32_t RTPReceiver::StorePayload(int8_t payloadType, Payload* payload) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  if (payload == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s filed to register payload",
               "dederi::RTPReceiver::RegisterReceivePayload");
    return -1;
  }
  if (payloadTypeMap_.count(payloadType) != 0) {  // registered meanwhile by another thread
    delete payload;
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument payloadType:%d already registered",
               "dederi::RTPReceiver::RegisterReceivePayload", payloadType);
    return -1;
  }
  payloadTypeMap_[payloadType].reset(payload);
  // Forgetting the last types sends the next packet through the full lookup in
  // CheckPayloadChanged, so it uses the new entry and not the cached format.
  lastReceivedPayloadType_ = -1;
  lastReceivedMediaPayloadType_ = -1;
  return 0;
}

int32_t RTPReceiver::DeRegisterReceivePayload(int8_t payloadType) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  auto it = payloadTypeMap_.find(payloadType);
  if (it == payloadTypeMap_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to find payloadType:%d",
               "dederi::RTPReceiver::DeRegisterReceivePayload", payloadType);
    return -1;
  }
  payloadTypeMap_.erase(it);
  return 0;
}

// Non-audio entries match on name alone; audio entries also need frequency and channels. Only a
// requested rate of 0 matches any rate here: unlike in registration, a stored 0 does not match a
// request for 64000.
int32_t RTPReceiver::ReceivePayloadType(const char payloadName[kRtpPayloadNameSize], uint32_t frequency,
                                        uint8_t channels, uint32_t rate, int8_t* payloadType) const {
  if (payloadType == nullptr || payloadName == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTPReceiver::ReceivePayloadType");
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  for (const auto& [type, payload] : payloadTypeMap_) {
    if (!SameName(payload->name, payloadName)) {
      continue;
    }
    if (!payload->audio) {
      *payloadType = type;
      return 0;
    }
    const ModuleRTPUtility::AudioPayload& a = payload->typeSpecific.Audio;
    if (a.frequency == frequency && a.channels == channels && (rate == 0 || a.rate == rate)) {
      *payloadType = type;
      return 0;
    }
  }
  return -1;
}

int8_t RTPReceiver::REDPayloadType() const {
  return redPayloadType_;
}

// FEC packets update this value too, so it can name the FEC type while media is being received.
RtpVideoCodecTypes RTPReceiver::VideoCodecType() const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return lastReceivedVideoSpecific_.videoCodecType;
}

// The map keeps ownership. Deregistering the type destroys the entry, so the caller must neither
// delete `payload` nor hold on to it.
bool RTPReceiver::PayloadTypeToPayload(uint8_t payloadType, Payload*& payload) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  auto it = payloadTypeMap_.find(static_cast<int8_t>(payloadType));
  if (it == payloadTypeMap_.end()) {
    return false;
  }
  payload = it->second.get();
  return true;
}

int32_t RTPReceiver::SetPacketTimeout(uint32_t timeoutMS) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  packetTimeOutMS_ = timeoutMS;
  return 0;
}

// With a timeout of 10000 ms and the last packet at 5000, the clock must pass 15000; a timeout of
// 0 turns the check off. Clearing lastReceiveTime_ also makes the next packet count as a first
// one, so OnReceivedPacket is raised again when the stream returns.
void RTPReceiver::PacketTimeout() {
  bool packetTimeOut = false;
  {
    RtpLockScoped lock(criticalSectionRTPReceiver_);
    if (packetTimeOutMS_ == 0 || lastReceiveTime_ == 0) {
      return;
    }
    const int64_t now = clock_->GetTimeInMS();
    if (now - lastReceiveTime_ > packetTimeOutMS_) {
      packetTimeOut = true;
      lastReceiveTime_ = 0;  // report only once
      lastReceivedPayloadType_ = -1;
      lastReceivedMediaPayloadType_ = -1;
    }
  }
  RtpLockScoped lock(criticalSectionCbs_);
  if (packetTimeOut && cbRtpFeedback_ != nullptr) {
    cbRtpFeedback_->OnPacketTimeout(id_);
  }
}

// RTP counts as alive for less than one second after the last packet: with one at 5000, 5999 is
// alive and 6000 is not. After that, an audio stream whose last payload was under 10 bytes is
// reported as kRtpNoRtp if RTCP is alive; anything else is dead.
void RTPReceiver::ProcessDeadOrAlive(bool rtcpAlive, int64_t now) {
  RTPAliveType alive = kRtpDead;
  {
    RtpLockScoped lock(criticalSectionRTPReceiver_);
    if (lastReceiveTime_ + 1000 > now) {
      alive = kRtpAlive;
    } else if (rtcpAlive && audio_ && lastReceivedPayloadLength_ < 10) {
      alive = kRtpNoRtp;  // comfort noise only
    }
  }
  RtpLockScoped lock(criticalSectionCbs_);
  if (cbRtpFeedback_ != nullptr) {
    cbRtpFeedback_->OnPeriodicDeadOrAlive(id_, alive);
  }
}

int32_t RTPReceiver::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return rtpHeaderExtensionMap_.Register(type, id);
}

int32_t RTPReceiver::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return rtpHeaderExtensionMap_.Deregister(type);
}

void RTPReceiver::GetHeaderExtensionMapCopy(RtpHeaderExtensionMap* map) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  rtpHeaderExtensionMap_.GetCopy(map);
}

int32_t RTPReceiver::SetNACKStatus(NACKMethod method) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  nackMethod_ = method;
  return 0;
}

NACKMethod RTPReceiver::NACK() const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return nackMethod_;
}

void RTPReceiver::SetRTXStatus(bool enable, uint32_t ssrc) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  RTX_ = enable;
  ssrcRTX_ = ssrc;
}

void RTPReceiver::RTXStatus(bool* enable, uint32_t* ssrc) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  *enable = RTX_;
  *ssrc = ssrcRTX_;
}

uint32_t RTPReceiver::SSRC() const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return SSRC_;
}

// `arrOfCSRC` needs room for kRtpCsrcSize entries; only as many as the returned count are written.
int32_t RTPReceiver::CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  for (uint8_t i = 0; i < numCSRCs_; ++i) {
    arrOfCSRC[i] = currentRemoteCSRC_[i];
  }
  return numCSRCs_;
}

uint32_t RTPReceiver::TimeStamp() const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return lastReceivedTimestamp_;
}

uint16_t RTPReceiver::SequenceNumber() const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return lastReceivedSequenceNumber_;
}

int32_t RTPReceiver::LastReceivedTimeMs() const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  return static_cast<int32_t>(lastReceivedFrameTimeMs_);
}

// Tick rate for jitter, timestamp estimates and the retransmission test. RTP video uses 90 kHz.
uint32_t RTPReceiver::StatisticsFrequency() const {
  return audio_ ? AudioFrequency() : 90000;
}

// Adds the local time since the last in-order packet, in RTP ticks, to the newest timestamp:
// 160000 received at local tick 1000000 becomes 160800 at tick 1000800. Unsigned subtraction keeps
// this right when the ticks wrap. Fails until a packet has set the local time.
int32_t RTPReceiver::EstimatedRemoteTimeStamp(uint32_t& timestamp) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  if (localTimeLastReceivedTimestamp_ == 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "dederi::RTPReceiver::EstimatedRemoteTimeStamp");
    return -1;
  }
  const uint32_t now = ModuleRTPUtility::GetCurrentRTP(clock_, StatisticsFrequency());
  timestamp = lastReceivedTimestamp_ + (now - localTimeLastReceivedTimestamp_);
  return 0;
}

int32_t RTPReceiver::SSRCFilter(uint32_t& allowedSSRC) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  if (!useSSRCFilter_) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "dederi::RTPReceiver::SSRCFilter");
    return -1;
  }
  allowedSSRC = SSRCFilter_;
  return 0;
}

int32_t RTPReceiver::SetSSRCFilter(bool enable, uint32_t allowedSSRC) {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  useSSRCFilter_ = enable;
  SSRCFilter_ = enable ? allowedSSRC : 0;
  return 0;
}

int32_t RTPReceiver::CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                   const DedEriRTPHeader* rtpHeader) {
  RtpLockScoped lock(criticalSectionCbs_);
  if (cbRtpData_ == nullptr) {
    return -1;
  }
  return cbRtpData_->OnReceivedPayloadData(payloadData, payloadSize, rtpHeader);
}

int32_t RTPReceiver::IncomingRTPPacket(DedEriRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                                       uint16_t incomingRtpPacketLength) {
  // Signed arithmetic lets oversized padding turn negative and be refused. A 100-byte packet with
  // 4 bytes of padding and a 12-byte header has length 96, which leaves 84 bytes of payload.
  const int length = incomingRtpPacketLength - rtpHeader->header.paddingLength;
  if (length - static_cast<int>(rtpHeader->header.headerLength) < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTPReceiver::IncomingRTPPacket");
    return -1;
  }
  {
    RtpLockScoped lock(criticalSectionRTPReceiver_);
    // Turns an RTX packet back into the media packet it repeats: payload bytes 0x12 0x34 give
    // sequence number 0x1234, and a 12-byte header becomes 14 bytes, so the payload starts after
    // them. This must come before the filter, which compares the media SSRC, and before the
    // empty-payload test.
    if (RTX_ && ssrcRTX_ == rtpHeader->header.ssrc) {
      // The original sequence number leads the payload; it must be there.
      if (length < rtpHeader->header.headerLength + 2) {
        return -1;
      }
      rtpHeader->header.ssrc = SSRC_;
      rtpHeader->header.sequenceNumber =
          static_cast<uint16_t>((incomingRtpPacket[rtpHeader->header.headerLength] << 8) +
                                incomingRtpPacket[rtpHeader->header.headerLength + 1]);
      rtpHeader->header.headerLength = static_cast<uint16_t>(rtpHeader->header.headerLength + 2);
    }
    if (useSSRCFilter_ && rtpHeader->header.ssrc != SSRCFilter_) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s drop packet due to SSRC filter",
                 "dederi::RTPReceiver::IncomingRTPPacket");
      return -1;
    }
  }
  const bool emptyPayload = length == rtpHeader->header.headerLength;
  bool firstPacket = false;
  {
    RtpLockScoped lock(criticalSectionRTPReceiver_);
    // Zero means no packet yet, or none since a timeout.
    firstPacket = lastReceiveTime_ == 0;
  }
  if (firstPacket) {
    RtpLockScoped lock(criticalSectionCbs_);
    if (cbRtpFeedback_ != nullptr) {
      cbRtpFeedback_->OnReceivedPacket(id_, emptyPayload ? kPacketKeepAlive : kPacketRtp);
    }
  }
  // Only RED uses this byte, which holds the inner payload type. An empty payload has none to
  // read, so 0 is passed.
  const int8_t firstPayloadByte =
      emptyPayload ? 0 : static_cast<int8_t>(incomingRtpPacket[rtpHeader->header.headerLength]);

  // Must run before CheckPayloadChanged: it compares the packet's type with the previous one,
  // which CheckPayloadChanged overwrites.
  CheckSSRCChanged(rtpHeader);
  bool isRED = false;
  ModuleRTPUtility::AudioPayload audioSpecific{};
  ModuleRTPUtility::VideoPayload videoSpecific{};
  if (CheckPayloadChanged(rtpHeader, firstPayloadByte, isRED, audioSpecific, videoSpecific) == -1) {
    // An empty packet of unknown type ends here as success. It touches neither the statistics nor
    // lastReceiveTime_, so it does not hold off the timeout.
    if (emptyPayload) {
      Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "%s received keepalive", "dederi::RTPReceiver::IncomingRTPPacket");
      return 0;
    }
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s received invalid payloadtype",
               "dederi::RTPReceiver::IncomingRTPPacket");
    return -1;
  }
  CheckCSRC(rtpHeader);

  const uint8_t* payloadData = incomingRtpPacket + rtpHeader->header.headerLength;
  const uint16_t payloadDataLength = static_cast<uint16_t>(length - rtpHeader->header.headerLength);
  int32_t retVal = 0;
  if (audio_) {
    retVal = ParseAudioCodecSpecific(rtpHeader, payloadData, payloadDataLength, audioSpecific, isRED);
  } else {
    retVal = ParseVideoCodecSpecific(rtpHeader, payloadData, payloadDataLength, videoSpecific.videoCodecType, isRED,
                                     incomingRtpPacket, incomingRtpPacketLength, clock_->GetTimeInMS());
  }
  // A packet the parser refuses is not counted and does not renew the receive time.
  if (retVal < 0) {
    return retVal;
  }

  RtpLockScoped lock(criticalSectionRTPReceiver_);
  // The order matters. The retransmission test needs the old sequence maximum and receive time,
  // and UpdateStatistics needs the previous timestamp and offset for jitter, so each is replaced
  // only after its last reader has run.
  const bool oldPacket = RetransmitOfOldPacket(rtpHeader->header.sequenceNumber, rtpHeader->header.timestamp);
  UpdateStatistics(rtpHeader, payloadDataLength, oldPacket);
  lastReceiveTime_ = clock_->GetTimeInMS();
  lastReceivedPayloadLength_ = payloadDataLength;
  if (!oldPacket) {
    // Packets of one video frame share a timestamp, so the frame time is the arrival of the first
    // of them.
    if (lastReceivedTimestamp_ != rtpHeader->header.timestamp) {
      lastReceivedTimestamp_ = rtpHeader->header.timestamp;
      lastReceivedFrameTimeMs_ = clock_->GetTimeInMS();
    }
    lastReceivedSequenceNumber_ = rtpHeader->header.sequenceNumber;
    lastReceivedTransmissionTimeOffset_ = rtpHeader->extension.transmissionTimeOffset;
  }
  return retVal;
}

void RTPReceiver::CheckSSRCChanged(const DedEriRTPHeader* rtpHeader) {
  bool newSSRC = false;
  bool reInitializeDecoder = false;
  char payloadName[kRtpPayloadNameSize] = {};
  uint32_t frequency = 90000;
  uint8_t channels = 1;
  uint32_t rate = 0;
  {
    RtpLockScoped lock(criticalSectionRTPReceiver_);
    // The second condition catches a first stream whose SSRC is 0, which the comparison alone
    // would take for unchanged.
    if (SSRC_ != rtpHeader->header.ssrc || (lastReceivedPayloadType_ == -1 && SSRC_ == 0)) {
      newSSRC = true;
      ResetStatistics();
      lastReceivedTimestamp_ = 0;
      lastReceivedSequenceNumber_ = 0;
      lastReceivedTransmissionTimeOffset_ = 0;
      lastReceivedFrameTimeMs_ = 0;
      // With an unchanged payload type, CheckPayloadChanged takes its shortcut and starts no
      // decoder, so the restart for the new source is requested here. A different type is handled
      // there. A last type of -1 becomes 255 in the cast, which no 7-bit RTP type equals.
      if (SSRC_ != 0 && rtpHeader->header.payloadType == static_cast<uint8_t>(lastReceivedPayloadType_)) {
        reInitializeDecoder = true;
        auto it = payloadTypeMap_.find(static_cast<int8_t>(rtpHeader->header.payloadType));
        if (it == payloadTypeMap_.end()) {
          return;
        }
        const Payload* payload = it->second.get();
        // Copied under the lock, because the callback below runs without it and the entry may be
        // gone by then.
        std::memcpy(payloadName, payload->name, kRtpPayloadNameSize);
        payloadName[kRtpPayloadNameSize - 1] = '\0';
        if (payload->audio) {
          frequency = payload->typeSpecific.Audio.frequency;
          channels = payload->typeSpecific.Audio.channels;
          rate = payload->typeSpecific.Audio.rate;
        }
      }
      SSRC_ = rtpHeader->header.ssrc;
    }
  }
  if (newSSRC && owner_ != nullptr) {
    owner_->SetRemoteSSRC(rtpHeader->header.ssrc);  // RTCP learns the new source
  }
  RtpLockScoped lock(criticalSectionCbs_);
  if (cbRtpFeedback_ == nullptr) {
    return;
  }
  if (newSSRC) {
    cbRtpFeedback_->OnIncomingSSRCChanged(id_, rtpHeader->header.ssrc);
  }
  if (reInitializeDecoder &&
      cbRtpFeedback_->OnInitializeDecoder(id_, static_cast<int8_t>(rtpHeader->header.payloadType), payloadName,
                                          static_cast<int>(frequency), channels, rate) == -1) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create decoder for payload type:%d",
               rtpHeader->header.payloadType);
  }
}

// Resolves the payload type into codec settings and starts a decoder when the type changes.
// Returns -1 for an unknown type, for nested RED or when the decoder cannot be created. Telephone
// events leave the settings as the caller passed them, and comfort noise sets only the frequency.
int32_t RTPReceiver::CheckPayloadChanged(const DedEriRTPHeader* rtpHeader, int8_t firstPayloadByte, bool& isRED,
                                         ModuleRTPUtility::AudioPayload& audioSpecific,
                                         ModuleRTPUtility::VideoPayload& videoSpecific) {
  bool reInitializeDecoder = false;
  char payloadName[kRtpPayloadNameSize] = {};
  int8_t payloadType = static_cast<int8_t>(rtpHeader->header.payloadType);
  {
    RtpLockScoped lock(criticalSectionRTPReceiver_);
    // Shortcut for a run of packets of one type. For RED the inner type is what gets remembered,
    // so RED packets go on to the unwrapping below.
    if (payloadType == lastReceivedPayloadType_) {
      isRED = false;
      audioSpecific = lastReceivedAudioSpecific_;
      videoSpecific = lastReceivedVideoSpecific_;
      return 0;
    }
    if (payloadType == redPayloadType_) {
      // The top bit of a RED block header tells whether more blocks follow, and the low 7 bits are
      // the type: byte 0xE0 gives 0x60, type 96.
      payloadType = static_cast<int8_t>(firstPayloadByte & 0x7F);
      isRED = true;
      if (payloadType == redPayloadType_) {
        return -1;  // RED inside RED
      }
      if (payloadType == lastReceivedPayloadType_) {
        audioSpecific = lastReceivedAudioSpecific_;
        videoSpecific = lastReceivedVideoSpecific_;
        return 0;
      }
    }
    // Telephone events and comfort noise pass without becoming the last type, so speech that
    // resumes after them does not restart its decoder.
    if (audio_) {
      if (TelephoneEventPayloadType(payloadType)) {
        isRED = false;
        return 0;
      }
      uint32_t cngFrequency = 0;
      if (CNGPayloadType(payloadType, cngFrequency)) {
        audioSpecific.frequency = cngFrequency;
        isRED = false;
        return 0;
      }
    }
    auto it = payloadTypeMap_.find(payloadType);
    if (it == payloadTypeMap_.end()) {
      return -1;
    }
    const Payload* payload = it->second.get();
    std::memcpy(payloadName, payload->name, kRtpPayloadNameSize);
    payloadName[kRtpPayloadNameSize - 1] = '\0';
    const int8_t previousPayloadType = lastReceivedPayloadType_;
    lastReceivedPayloadType_ = payloadType;
    reInitializeDecoder = true;
    if (payload->audio) {
      lastReceivedAudioSpecific_ = payload->typeSpecific.Audio;
      audioSpecific = payload->typeSpecific.Audio;
      // Another codec starts new statistics; the stream's first one keeps those of the telephone
      // events that may have come before it.
      if (previousPayloadType != -1) ResetStatistics();
    } else {
      lastReceivedVideoSpecific_ = payload->typeSpecific.Video;
      videoSpecific = payload->typeSpecific.Video;
      // FEC changes the last type but not the last media type. In the sequence media 100, FEC 97,
      // media 100, both changes miss the shortcut above, yet neither of them restarts the decoder
      // or resets the statistics.
      if (videoSpecific.videoCodecType == kRtpFecVideo) {
        reInitializeDecoder = false;
      } else {
        reInitializeDecoder = lastReceivedMediaPayloadType_ != payloadType;
        lastReceivedMediaPayloadType_ = payloadType;
      }
      if (reInitializeDecoder) {
        ResetStatistics();
      }
    }
  }
  if (reInitializeDecoder) {
    RtpLockScoped lock(criticalSectionCbs_);
    if (cbRtpFeedback_ != nullptr) {
      if (audio_) {
        if (cbRtpFeedback_->OnInitializeDecoder(id_, payloadType, payloadName,
                                                static_cast<int>(audioSpecific.frequency), audioSpecific.channels,
                                                audioSpecific.rate) == -1) {
          Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create audio decoder for payload type:%d",
                     payloadType);
          return -1;
        }
      } else if (cbRtpFeedback_->OnInitializeDecoder(id_, payloadType, payloadName, 90000, 1, 0) == -1) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create video decoder for payload type:%d", payloadType);
        return -1;
      }
    }
  }
  return 0;
}

// Compares the contributing sources with those of the packet before and reports the differences.
// Telephone events are left out, so they change neither the source list nor the energy levels.
void RTPReceiver::CheckCSRC(const DedEriRTPHeader* rtpHeader) {
  uint8_t oldCount = 0;
  uint32_t oldCSRCs[kRtpCsrcSize] = {};
  uint8_t newCount = 0;
  uint32_t newCSRCs[kRtpCsrcSize] = {};
  {
    RtpLockScoped lock(criticalSectionRTPReceiver_);
    if (TelephoneEventPayloadType(static_cast<int8_t>(rtpHeader->header.payloadType))) {
      return;
    }
    numEnergy_ = rtpHeader->type.Audio.numEnergy;
    // A count above the 15 entries of the source array skips the copy, which would otherwise read
    // past its end.
    if (numEnergy_ > 0 && numEnergy_ <= kRtpCsrcSize) {
      std::memcpy(currentRemoteEnergy_, rtpHeader->type.Audio.arrOfEnergy, numEnergy_);
    }
    oldCount = numCSRCs_;
    std::memcpy(oldCSRCs, currentRemoteCSRC_, sizeof(oldCSRCs));
    newCount = std::min<uint8_t>(rtpHeader->header.numCSRCs, kRtpCsrcSize);
    if (newCount > 0) {
      std::memcpy(currentRemoteCSRC_, rtpHeader->header.arrOfCSRCs, newCount * sizeof(uint32_t));
    }
    if (newCount == 0 && oldCount == 0) {
      return;
    }
    numCSRCs_ = newCount;
    // Both lists are copied so that the comparison and its callbacks can run after the lock is
    // released.
    std::memcpy(newCSRCs, currentRemoteCSRC_, sizeof(newCSRCs));
  }
  RtpLockScoped lock(criticalSectionCbs_);
  if (cbRtpFeedback_ == nullptr) {
    return;
  }
  bool haveCalledCallback = false;
  // Additions are reported first, then removals: {1, 2} followed by {2, 3} reports 3 as added and
  // 1 as removed. Entries of 0 are skipped, as 0 is used below for a change without a known
  // source.
  for (uint8_t i = 0; i < newCount; ++i) {
    const uint32_t csrc = newCSRCs[i];
    if (csrc == 0) {
      continue;
    }
    bool found = false;
    for (uint8_t j = 0; j < oldCount; ++j) {
      found = found || oldCSRCs[j] == csrc;
    }
    if (!found) {
      haveCalledCallback = true;
      cbRtpFeedback_->OnIncomingCSRCChanged(id_, csrc, true);
    }
  }
  for (uint8_t i = 0; i < oldCount; ++i) {
    const uint32_t csrc = oldCSRCs[i];
    if (csrc == 0) {
      continue;
    }
    bool found = false;
    for (uint8_t j = 0; j < newCount; ++j) {
      found = found || newCSRCs[j] == csrc;
    }
    if (!found) {
      haveCalledCallback = true;
      cbRtpFeedback_->OnIncomingCSRCChanged(id_, csrc, false);
    }
  }
  // The count can change with no distinct source appearing or leaving, for instance from {5} to
  // {5, 5}. Only the direction is then reported, with source 0.
  if (!haveCalledCallback) {
    if (newCount > oldCount) {
      cbRtpFeedback_->OnIncomingCSRCChanged(id_, 0, true);
    } else if (newCount < oldCount) {
      cbRtpFeedback_->OnIncomingCSRCChanged(id_, 0, false);
    }
  }
}

// Tells whether a packet moves the stream forward from the highest number so far. After 1000, 1001
// does, 900 is late, and 700 lies below 744 and counts as a restart. At the wrap, 5 after 65530 is
// forward, while 65530 after 5 is late. A repeat of the highest number is not forward.
bool RTPReceiver::InOrderPacket(uint16_t sequenceNumber) const {
  if (receivedSeqMax_ < sequenceNumber) {
    // A small number after a large one is a wrap only the other way round.
    return !(sequenceNumber > 0xFF00 && receivedSeqMax_ < 0xFF);
  }
  if (receivedSeqMax_ > 0xFF00 && sequenceNumber < 0xFF) {
    return true;  // wrapped
  }
  // A jump back of more than 256 is taken as a restart of the stream.
  return static_cast<int>(sequenceNumber) < static_cast<int>(receivedSeqMax_) - 256;
}

// Tells a retransmission from a packet that was merely overtaken: a late packet counts as
// retransmitted when the time since the last receipt exceeds its timestamp advance plus an allowed
// delay.
bool RTPReceiver::RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const {
  if (InOrderPacket(sequenceNumber)) {
    return false;
  }
  const uint32_t frequencyKHz = std::max<uint32_t>(StatisticsFrequency() / 1000, 1);
  const int64_t timeDiffMS = clock_->GetTimeInMS() - lastReceiveTime_;
  // An older timestamp wraps to a huge difference and is not a retransmission.
  const int64_t rtpTimeStampDiffMS =
      static_cast<int64_t>(static_cast<uint32_t>(rtpTimeStamp - lastReceivedTimestamp_) / frequencyKHz);
  uint16_t minRTT = 0;
  if (owner_ != nullptr) {
    owner_->RTT(SSRC_, nullptr, nullptr, &minRTT, nullptr);
  }
  int64_t maxDelayMs = 0;
  // Without a round-trip time, the allowance is twice the root of the jitter: at 8 kHz a jitterQ4_
  // of 25600 gives 1600, root 40, and 2 * 40 / 8 = 10 ms. With one, it is a third plus 1, so 90 ms
  // allows 31 ms.
  if (minRTT == 0) {
    const float jitterStd = std::sqrt(static_cast<float>(jitterQ4_ >> 4));
    maxDelayMs = static_cast<int64_t>(2 * jitterStd / static_cast<float>(frequencyKHz));
    if (maxDelayMs == 0) {
      maxDelayMs = 1;
    }
  } else {
    maxDelayMs = minRTT / 3 + 1;
  }
  return timeDiffMS > rtpTimeStampDiffMS + maxDelayMs;
}

void RTPReceiver::UpdateStatistics(const DedEriRTPHeader* rtpHeader, uint16_t bytes, bool oldPacket) {
  const uint32_t frequencyHz = StatisticsFrequency();
  Bitrate::Update(bytes);
  receivedByteCount_ += bytes;
  const uint16_t seq = rtpHeader->header.sequenceNumber;
  // Zero maximum and zero wraps mark fresh statistics. This packet only sets the starting points,
  // since jitter needs a packet before it.
  if (receivedSeqMax_ == 0 && receivedSeqWraps_ == 0) {
    receivedSeqFirst_ = seq;
    receivedSeqMax_ = seq;
    receivedInorderPacketCount_ = 1;
    localTimeLastReceivedTimestamp_ = ModuleRTPUtility::GetCurrentRTP(clock_, frequencyHz);
    return;
  }
  if (InOrderPacket(seq)) {
    const uint32_t rtpTime = ModuleRTPUtility::GetCurrentRTP(clock_, frequencyHz);
    ++receivedInorderPacketCount_;
    // A forward packet with a lower number counts as passing the 16-bit end, as with 65530 and
    // then 5.
    if (static_cast<int>(seq) - static_cast<int>(receivedSeqMax_) < 0) {
      ++receivedSeqWraps_;
    }
    receivedSeqMax_ = seq;
    // Packets repeating the previous timestamp, such as the rest of a video frame, stay out of the
    // jitter.
    if (rtpHeader->header.timestamp != lastReceivedTimestamp_ && receivedInorderPacketCount_ > 1) {
      // Jitter is kept in sixteenths of a tick so the slow average keeps its fraction. With jitter
      // 160 (10 ticks) and a difference of 26, the step is (416 - 160 + 8) >> 4 = 16, giving 176,
      // or 11 ticks. The 64-bit absolute value also covers the most negative 32-bit input.
      auto filter = [](uint32_t& jitter, int32_t d) {
        const uint32_t diff = static_cast<uint32_t>(std::llabs(int64_t{d}));
        if (diff < 450000) {  // larger gaps are stream jumps, not jitter
          // J += (|D| - J) / 16 in Q4; the step is negative when the delay settles.
          const int64_t step = (static_cast<int64_t>(diff) * 16 - static_cast<int64_t>(jitter) + 8) >> 4;
          jitter = static_cast<uint32_t>(static_cast<int64_t>(jitter) + step);
        }
      };
      // Arrival spacing minus timestamp spacing: 3300 local ticks between packets stamped 3000
      // apart give 300. Subtracting unsigned before the signed cast keeps this right across a
      // wrap.
      const int32_t timeDiffSamples = static_cast<int32_t>((rtpTime - localTimeLastReceivedTimestamp_) -
                                                           (rtpHeader->header.timestamp - lastReceivedTimestamp_));
      filter(jitterQ4_, timeDiffSamples);
      // Adding the offset to each timestamp keeps a delay between stamping and sending from
      // counting as network jitter.
      const int32_t timeDiffWithOffset = static_cast<int32_t>(
          (rtpTime - localTimeLastReceivedTimestamp_) -
          ((rtpHeader->header.timestamp + static_cast<uint32_t>(rtpHeader->extension.transmissionTimeOffset)) -
           (lastReceivedTimestamp_ + static_cast<uint32_t>(lastReceivedTransmissionTimeOffset_))));
      filter(jitterQ4TransmissionTimeOffset_, timeDiffWithOffset);
    }
    localTimeLastReceivedTimestamp_ = rtpTime;
  } else if (oldPacket) {
    ++receivedOldPacketCount_;
  } else {
    // Late but not retransmitted: it fills a gap in the sequence, so it counts as a packet
    // received in its first transmission.
    ++receivedInorderPacketCount_;
  }
  const uint16_t packetOH = static_cast<uint16_t>(rtpHeader->header.headerLength + rtpHeader->header.paddingLength);
  // Running average with weight 1/16 for the new packet: 12 and then 28 bytes give (180 + 28) >> 4
  // = 13.
  receivedPacketOH_ = static_cast<uint16_t>((15 * receivedPacketOH_ + packetOH) >> 4);
}

int32_t RTPReceiver::Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                uint32_t* jitter, uint32_t* maxJitter, uint32_t* jitterTransmissionTimeOffset,
                                bool reset) const {
  int32_t missing = 0;
  return Statistics(fractionLost, cumulativeLost, extendedMax, jitter, maxJitter, jitterTransmissionTimeOffset,
                    &missing, reset);
}

// With `reset` true, closes the interval since the previous report and stores the new figures;
// with false, repeats the stored ones and leaves `missing` unwritten. Output pointers other than
// `missing` may be null. Returns -1 if nothing has been received, or if a repeat is requested
// before the first report.
int32_t RTPReceiver::Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                uint32_t* jitter, uint32_t* maxJitter, uint32_t* jitterTransmissionTimeOffset,
                                int32_t* missing, bool reset) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  if (missing == nullptr || (receivedSeqFirst_ == 0 && receivedByteCount_ == 0)) {
    return -1;
  }
  if (!reset) {
    if (lastReportInorderPackets_ == 0) {
      return -1;  // no report made yet
    }
    if (fractionLost) *fractionLost = lastReportFractionLost_;
    if (cumulativeLost) *cumulativeLost = lastReportCumulativeLost_;
    if (extendedMax) *extendedMax = lastReportExtendedHighSeqNum_;
    if (jitter) *jitter = lastReportJitter_;
    if (maxJitter) *maxJitter = jitterMaxQ4_ >> 4;
    if (jitterTransmissionTimeOffset) *jitterTransmissionTimeOffset = lastReportJitterTransmissionTimeOffset_;
    return 0;
  }
  if (lastReportInorderPackets_ == 0) {
    // One below the first number makes the first packet count as expected: first 100 and maximum
    // 109 give 109 - 99 = 10.
    lastReportSeqMax_ = static_cast<uint16_t>(receivedSeqFirst_ - 1);
  }
  uint16_t expectedSinceLast = 0;
  // If the maximum is lower than at the last report, as after a wrap, the interval expects 0
  // packets and reports no loss.
  if (lastReportSeqMax_ <= receivedSeqMax_) {
    expectedSinceLast = static_cast<uint16_t>(receivedSeqMax_ - lastReportSeqMax_);
  }
  uint32_t receivedSinceLast = receivedInorderPacketCount_ - lastReportInorderPackets_;
  // With NACK off, a retransmitted packet counts as received. With NACK on it does not, so a loss
  // shows in the report even if a retransmission repaired it.
  if (nackMethod_ == kNackOff) {
    receivedSinceLast += receivedOldPacketCount_ - lastReportOldPackets_;
  }
  *missing = expectedSinceLast > receivedSinceLast ? static_cast<int32_t>(expectedSinceLast - receivedSinceLast) : 0;
  // Scaled to 0-255: 5 missing out of 50 gives 255 * 5 / 50 = 25. The zero test avoids a division
  // by 0.
  const uint8_t fraction = expectedSinceLast == 0 ? 0 : static_cast<uint8_t>(255 * *missing / expectedSinceLast);
  cumulativeLoss_ += static_cast<uint32_t>(*missing);
  jitterMaxQ4_ = std::max(jitterMaxQ4_, jitterQ4_);
  if (fractionLost) *fractionLost = fraction;
  if (cumulativeLost) *cumulativeLost = cumulativeLoss_;
  // The wrap count forms the upper 16 bits: 2 wraps and maximum 10 give 131082.
  const uint32_t extended = (uint32_t{receivedSeqWraps_} << 16) + receivedSeqMax_;
  if (extendedMax) *extendedMax = extended;
  if (jitter) *jitter = jitterQ4_ >> 4;
  if (maxJitter) *maxJitter = jitterMaxQ4_ >> 4;
  if (jitterTransmissionTimeOffset) *jitterTransmissionTimeOffset = jitterQ4TransmissionTimeOffset_ >> 4;
  lastReportFractionLost_ = fraction;
  lastReportCumulativeLost_ = cumulativeLoss_;
  lastReportExtendedHighSeqNum_ = extended;
  lastReportJitter_ = jitterQ4_ >> 4;
  lastReportJitterTransmissionTimeOffset_ = jitterQ4TransmissionTimeOffset_ >> 4;
  // These three are the baseline from which the next interval is measured.
  lastReportInorderPackets_ = receivedInorderPacketCount_;
  lastReportOldPackets_ = receivedOldPacketCount_;
  lastReportSeqMax_ = receivedSeqMax_;
  return 0;
}

int32_t RTPReceiver::DataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  if (bytesReceived) *bytesReceived = receivedByteCount_;
  if (packetsReceived) *packetsReceived = receivedOldPacketCount_ + receivedInorderPacketCount_;
  return 0;
}

int32_t RTPReceiver::ResetDataCounters() {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  receivedByteCount_ = 0;
  receivedOldPacketCount_ = 0;
  receivedInorderPacketCount_ = 0;
  lastReportInorderPackets_ = 0;
  return 0;
}

// CheckSSRCChanged and CheckPayloadChanged call this with the state lock held, so it depends on
// the lock being re-entrant. With maximum and wraps at 0, UpdateStatistics treats the next packet
// as the first. The last received timestamp and sequence number stay; CheckSSRCChanged clears
// those itself.
void RTPReceiver::ResetStatistics() {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  lastReportInorderPackets_ = 0;
  lastReportOldPackets_ = 0;
  lastReportSeqMax_ = 0;
  lastReportFractionLost_ = 0;
  lastReportCumulativeLost_ = 0;
  lastReportExtendedHighSeqNum_ = 0;
  lastReportJitter_ = 0;
  lastReportJitterTransmissionTimeOffset_ = 0;
  jitterQ4_ = 0;
  jitterMaxQ4_ = 0;
  cumulativeLoss_ = 0;
  jitterQ4TransmissionTimeOffset_ = 0;
  receivedSeqWraps_ = 0;
  receivedSeqMax_ = 0;
  receivedSeqFirst_ = 0;
  receivedByteCount_ = 0;
  receivedOldPacketCount_ = 0;
  receivedInorderPacketCount_ = 0;
}

// Takes the state lock because the receive path feeds the same Bitrate base through
// UpdateStatistics.
void RTPReceiver::ProcessBitrate() {
  RtpLockScoped lock(criticalSectionRTPReceiver_);
  Bitrate::Process();
}

}  // namespace dederi
