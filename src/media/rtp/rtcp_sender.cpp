/*
 * Builds outgoing RTCP datagrams and hands them to the transport. Setters store state under the
 * sender lock, and some also raise a one-shot flag; SendRTCP gathers receive figures from the
 * owner, merges the requested packet types with the pending flags, and lets the Build methods
 * append to one fixed buffer. Sending then happens under a separate transport lock. A timer is
 * expected to poll TimeToSendRTCPReport, whose deadline moves on whenever a sender or receiver
 * report is included. Recent sender reports are remembered so that a peer's echo of one can be
 * matched to its send time.
 */
#include "media/rtp/rtcp_sender.h"

#include <algorithm>
#include <cstring>

#include "media/rtp/rtp_clock.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

using ModuleRTPUtility::AssignUWord16ToBuffer;
using ModuleRTPUtility::AssignUWord24ToBuffer;
using ModuleRTPUtility::AssignUWord32ToBuffer;

// Fixed output area with a write position. The Put methods don't check bounds, so a builder must
// call Fits for its full size before writing. The data starts zeroed, and header octets that are
// skipped by moving pos are filled in later.
struct RTCPSender::Buffer {
  uint8_t data[kRtcpMaxPacketSize] = {};
  int pos = 0;
  // The comparison is strict, so a packet never fills the last octet of the buffer.
  bool Fits(int size) const { return pos + size < kRtcpMaxPacketSize; }
  void Put8(uint8_t v) { data[pos++] = v; }
  void Put16(uint16_t v) {
    AssignUWord16ToBuffer(data + pos, v);
    pos += 2;
  }
  void Put32(uint32_t v) {
    AssignUWord32ToBuffer(data + pos, v);
    pos += 4;
  }
};

namespace {

// Middle 32 bits of an NTP time: 16 bits of seconds and 16 of fraction, in units of 1/65536
// second. The upper half of the seconds is shifted out, so values wrap and should be compared by
// unsigned subtraction. For example, 10.5 s gives 0x000A8000.
uint32_t CompactNtp(uint32_t secs, uint32_t frac) {
  return (secs << 16) + (frac >> 16);
}

// Smallest exponent whose mantissa fits `mantissaMax`.
void ExponentMantissa(uint64_t rate, uint32_t mantissaMax, uint32_t& exponent, uint32_t& mantissa) {
  // With rate 1000000 and mantissaMax 0x3FFFF, exponents 0 and 1 reach only 262143 and 524286, so
  // the loop stops at 2 with mantissa 250000. Bits shifted out are lost, so the encoded rate can
  // be slightly lower than the input, never higher.
  exponent = 0;
  while (exponent < 63 && rate > (uint64_t{mantissaMax} << exponent)) {
    ++exponent;
  }
  mantissa = static_cast<uint32_t>(rate >> exponent);
}

}  // namespace

RTCPSender::RTCPSender(int32_t id, bool audio, RtpRtcpClock* clock, RTCPSenderOwner* owner)
    : id_(id), audio_(audio), clock_(clock), owner_(owner), random_(std::random_device{}()) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "dederi::RTCPSender::RTCPSender");
}

RTCPSender::~RTCPSender() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "dederi::RTCPSender::~RTCPSender");
}

int32_t RTCPSender::RegisterSendTransport(Transport* outgoingTransport) {
  RtpLockScoped lock(criticalSectionTransport_);
  cbTransport_ = outgoingTransport;
  return 0;
}

RTCPMethod RTCPSender::Status() const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  return method_;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  // Switching on schedules the first report after a fixed delay, 2500 ms for audio and 500 ms for
  // video; SendRTCP picks random intervals after that. Switching off leaves the old deadline
  // alone, as TimeToSendRTCPReport checks the method first.
  if (method != kRtcpOff) {
    nextTimeToSendRTCP_ = clock_->GetTimeInMS() + (audio_ ? 2500 : 500);
  }
  method_ = method;
  return 0;
}

bool RTCPSender::Sending() const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  return sending_;
}

int32_t RTCPSender::SetSendingStatus(bool sending) {
  bool sendBye = false;
  {
    RtpLockScoped lock(criticalSectionRTCPSender_);
    // A BYE is due only on the change from sending to not sending, so repeated calls with false
    // send nothing.
    if (method_ != kRtcpOff && sending_ && !sending) {
      sendBye = true;
    }
    sending_ = sending;
  }
  // SendRTCP takes the sender lock itself, so it is called after the block above has released it.
  // As sending_ is already false, a compound packet leads with a receiver report before the BYE.
  return sendBye ? SendRTCP(kRtcpBye) : 0;
}

void RTCPSender::SetSSRC(uint32_t ssrc) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  // The first SSRC, replacing zero, keeps the existing schedule; later calls bring the next report
  // forward.
  if (SSRC_ != 0) {
    nextTimeToSendRTCP_ = clock_->GetTimeInMS() + 100;  // report the new SSRC soon
  }
  SSRC_ = ssrc;
}

int32_t RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  remoteSSRC_ = ssrc;
  return 0;
}

int32_t RTCPSender::SetStartTimestamp(uint32_t startTimestamp) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  startTimeStamp_ = startTimestamp;
  return 0;
}

int32_t RTCPSender::SetLastFrameTime(uint32_t rtpTimestamp, int64_t captureTimeMs) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  lastRTPTimestamp_ = rtpTimestamp;
  // A negative capture time means the caller has none, and the current clock time stands in.
  // BuildSR extrapolates the RTP timestamp from this pair, so both values must describe the same
  // frame.
  lastFrameCaptureTimeMs_ = captureTimeMs < 0 ? clock_->GetTimeInMS() : captureTimeMs;
  return 0;
}

int32_t RTCPSender::SetCNAME(const char* cName) {
  if (cName == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  // Longer names are cut so that the text and its terminator fit in kRtcpCnameSize, the size
  // CNAME() expects of its caller's buffer.
  CNAME_.assign(cName, strnlen(cName, kRtcpCnameSize - 1));
  return 0;
}

int32_t RTCPSender::CNAME(char cName[kRtcpCnameSize]) const {
  if (cName == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  std::memcpy(cName, CNAME_.c_str(), CNAME_.size() + 1);
  return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t SSRC, const char* cName) {
  if (cName == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  if (csrcCNAMEs_.size() >= kRtcpMaxMixedCnames) {
    return -1;
  }
  csrcCNAMEs_[SSRC].assign(cName, strnlen(cName, kRtcpCnameSize - 1));
  return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t SSRC) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  return csrcCNAMEs_.erase(SSRC) == 0 ? -1 : 0;
}

int32_t RTCPSender::AddReportBlock(uint32_t SSRC, const RTCPReportBlock* reportBlock) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  if (reportBlock == nullptr || reportBlocks_.size() > 30) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::AddReportBlock");
    return -1;
  }
  // Stores a copy and replaces any earlier block for the same SSRC. The block goes into every
  // later SR or RR until RemoveReportBlock is called.
  reportBlocks_[SSRC] = *reportBlock;
  return 0;
}

int32_t RTCPSender::RemoveReportBlock(uint32_t SSRC) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  return reportBlocks_.erase(SSRC) == 0 ? -1 : 0;
}

int32_t RTCPSender::SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength) {
  if (arrLength > kRtpCsrcSize || (arrLength > 0 && arrOfCSRC == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::SetCSRCs");
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  for (uint8_t i = 0; i < arrLength; ++i) {
    CSRC_[i] = arrOfCSRC[i];
  }
  CSRCs_ = arrLength;
  return 0;
}

int32_t RTCPSender::SetCSRCStatus(bool include) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  includeCSRCs_ = include;
  return 0;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length) {
  // The APP length field counts 32-bit words, so data that isn't a multiple of four octets can't
  // be described.
  if (length % 4 != 0 || (length > 0 && data == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument",
               "dederi::RTCPSender::SetApplicationSpecificData");
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  appSend_ = true;
  appSubType_ = subType;
  appName_ = name;
  appData_.assign(data, data + length);
  return 0;
}

int32_t RTCPSender::SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) {
  if (VoIPMetric == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  xrVoIPMetric_ = *VoIPMetric;
  xrSendVoIPMetric_ = true;
  return 0;
}

bool RTCPSender::REMB() const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  return REMB_;
}

int32_t RTCPSender::SetREMBStatus(bool enable) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  REMB_ = enable;
  return 0;
}

int32_t RTCPSender::SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) {
  if (numberOfSSRC > 0 && SSRC == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  rembBitrate_ = bitrate;
  rembSSRC_.assign(SSRC, SSRC + numberOfSSRC);
  // SendRTCP does not clear this flag, unlike those for APP, TMMBN and VoIP metrics, so the latest
  // estimate is repeated in each packet while REMB is enabled.
  sendREMB_ = true;
  return 0;
}

bool RTCPSender::TMMBR() const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  return TMMBR_;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  TMMBR_ = enable;
  return 0;
}

bool RTCPSender::IJ() const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  return IJ_;
}

int32_t RTCPSender::SetIJStatus(bool enable) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  IJ_ = enable;
  return 0;
}

void RTCPSender::SetTargetBitrate(uint32_t bitsPerSecond) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  // Kept in whole kbit/s, rounding down: 1999 becomes 1, and anything below 1000 becomes 0, for
  // which BuildTMMBR sends no request.
  tmmbrSend_ = bitsPerSecond / 1000;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit) {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  // The TMMBN is flagged for sending only if the helper accepted the set, so a rejected one
  // triggers no packet.
  if (tmmbrHelp_.SetTMMBRBoundingSetToSend(boundingSet, maxBitrateKbit) == 0) {
    sendTMMBN_ = true;
    return 0;
  }
  return -1;
}

int32_t RTCPSender::SetCameraDelay(int32_t delayMS) {
  if (delayMS > 1000 || delayMS < -1000) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument, delay can't be larger than 1 sec",
               "dederi::RTCPSender::SetCameraDelay");
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPSender_);
  cameraDelayMS_ = delayMS;
  return 0;
}

bool RTCPSender::TimeToSendRTCPReport(bool sendKeyframeBeforeRTP) const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  if (method_ == kRtcpOff) {
    return false;
  }
  int64_t now = clock_->GetTimeInMS();
  // Looking 100 ms ahead makes a nearly due report go out before a large video frame occupies the
  // link.
  if (!audio_ && sendKeyframeBeforeRTP) {
    now += 100;  // leave room for the key frame
  }
  if (now > nextTimeToSendRTCP_) {
    return true;
  }
  // Wrap of the 32-bit millisecond clock.
  return now < 0xFFFF && nextTimeToSendRTCP_ > 0xFFFF0000LL;
}

// Finds the local time in milliseconds at which a given sender report was sent, keyed by its
// compact NTP value. Zero means unknown: nothing sent yet, a peer that has seen no report, or one
// that has dropped out of the history.
uint32_t RTCPSender::SendTimeOfSendReport(uint32_t sendReport) const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  if (lastSendReport_[0] == 0 || sendReport == 0) {
    return 0;
  }
  for (int i = 0; i < kRtcpSrHistory; ++i) {
    if (lastSendReport_[i] == sendReport) {
      return lastRTCPTime_[i];
    }
  }
  return 0;
}

uint32_t RTCPSender::LastSendReport(uint32_t& lastRTCPTime) const {
  RtpLockScoped lock(criticalSectionRTCPSender_);
  lastRTCPTime = lastRTCPTime_[0];
  return lastSendReport_[0];
}

// Works in three phases: read the owner's receive figures without the sender lock, build the
// datagram under that lock, then send it under the transport lock. Returns 0 only when the
// transport reports a positive result, and -1 if RTCP is off, a builder fails outright, or nothing
// was written.
int32_t RTCPSender::SendRTCP(uint32_t packetTypeFlags, int32_t nackSize, const uint16_t* nackList, bool repeat,
                             uint64_t pictureID) {
  bool compound = false;
  {
    RtpLockScoped lock(criticalSectionRTCPSender_);
    if (method_ == kRtcpOff) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "dederi::RTCPSender::SendRTCP");
      return -1;
    }
    compound = method_ == kRtcpCompound;
  }

  // Receive figures come from the owner before the sender lock is taken.
  RTCPReportBlock received{};
  bool haveReceived = false;
  uint32_t jitterTransmissionOffset = 0;
  uint32_t ntpSec = 0;
  uint32_t ntpFrac = 0;
  if (compound || (packetTypeFlags & (kRtcpReport | kRtcpSr | kRtcpRr)) != 0) {
    if (owner_ != nullptr &&
        owner_->ReportBlockStatistics(&received.fractionLost, &received.cumulativeLost, &received.extendedHighSeqNum,
                                      &received.jitter, &jitterTransmissionOffset) == 0) {
      haveReceived = true;
      uint32_t arrivalSecs = 0;
      uint32_t arrivalFrac = 0;
      uint32_t remoteSR = 0;
      owner_->LastSRArrival(&arrivalSecs, &arrivalFrac, &remoteSR);
      clock_->CurrentNTP(ntpSec, ntpFrac);
      received.lastSR = remoteSR;
      // With no sender report received yet, both arrival parts are zero and the delay stays 0
      // instead of becoming a huge difference.
      if (arrivalSecs != 0 || arrivalFrac != 0) {
        // Unsigned subtraction stays right when the compact seconds wrap. Arrival at 10.5 s and
        // now 12 s give 0x000C0000 - 0x000A8000 = 0x00018000, which is 98304/65536 or 1.5 s.
        received.delaySinceLastSR = CompactNtp(ntpSec, ntpFrac) - CompactNtp(arrivalSecs, arrivalFrac);
      }
    } else {
      clock_->CurrentNTP(ntpSec, ntpFrac);
    }
  }

  Buffer b;
  {
    RtpLockScoped lock(criticalSectionRTCPSender_);
    // AddReportBlocks writes remoteSSRC_ itself; both are read under this same lock, so they
    // agree.
    received.sourceSSRC = remoteSSRC_;
    uint32_t flags = packetTypeFlags;
    if (TMMBR_) flags |= kRtcpTmmbr;
    // One-shot requests are cleared as they are merged, so each goes into one datagram rather than
    // being repeated on every report.
    if (appSend_) {
      flags |= kRtcpApp;
      appSend_ = false;
    }
    if (REMB_ && sendREMB_) flags |= kRtcpRemb;
    if (xrSendVoIPMetric_) {
      flags |= kRtcpXrVoipMetric;
      xrSendVoIPMetric_ = false;
    }
    if (sendTMMBN_) {
      flags |= kRtcpTmmbn;
      sendTMMBN_ = false;
    }
    // Compound mode puts a report in every datagram, whatever was asked for; otherwise one is
    // added only for kRtcpReport or an explicit SR or RR flag.
    if (method_ == kRtcpCompound) {
      flags |= sending_ ? kRtcpSr : kRtcpRr;
      if (IJ_ && haveReceived) flags |= kRtcpTransmissionTimeOffset;
    } else if ((flags & kRtcpReport) != 0) {
      flags |= sending_ ? kRtcpSr : kRtcpRr;
    }
    // Only datagrams with a report move the deadline, so plain feedback such as a NACK doesn't
    // delay the next regular report.
    if ((flags & (kRtcpSr | kRtcpRr)) != 0) {
      // A random draw spreads reports out so that endpoints don't fall into step. Audio gets 2500
      // to 7495 ms.
      const uint32_t r = std::uniform_int_distribution<uint32_t>(0, 999)(random_);
      uint32_t interval = 0;
      if (audio_) {
        interval = 2500 + 5000 * r / 1000;
      } else {
        uint32_t base = 1000;
        if (sending_ && owner_ != nullptr) {
          uint32_t total = 0;
          owner_->SendBitrates(&total, nullptr, nullptr, nullptr);
          const uint32_t kbit = total / 1000;
          if (kbit >= 1) {
            // Faster senders report more often: at 720 kbit/s the base is 500 ms and the interval
            // 250 to 749 ms. At 360 kbit/s or less the base stays at 1000 ms, giving 500 to 1499
            // ms.
            base = std::min<uint32_t>(360000 / kbit, 1000);
          }
        }
        interval = base / 2 + base * r / 1000;
      }
      nextTimeToSendRTCP_ = clock_->GetTimeInMS() + interval;
    }

    const RTCPReportBlock* block = haveReceived ? &received : nullptr;
    int32_t ret = 0;
    // Runs a builder only if its flag is set and nothing has failed so far. The code depends on
    // kNoRoom being negative but different from -1: either one stops further packets, but after
    // kNoRoom what was already built is still sent, while -1 discards the datagram.
    auto step = [&](uint32_t flag, auto&& build) -> bool {
      if ((flags & flag) == 0 || ret < 0) return ret >= 0;
      ret = build();
      return ret >= 0;
    };
    bool go = true;
    // The report has to come first: a compound packet must start with one, and the length
    // calculation in BuildSR and BuildRR relies on starting at position 0. SR wins if both flags
    // are set.
    if ((flags & kRtcpSr) != 0) {
      ret = BuildSR(b, ntpSec, ntpFrac, block);
      if (ret >= 0) ret = BuildSDEC(b);
      go = ret >= 0;
    } else if ((flags & kRtcpRr) != 0) {
      ret = BuildRR(b, block);
      if (ret >= 0 && !CNAME_.empty()) {
        ret = BuildSDEC(b);
        if (ret == kNoRoom) ret = 0;  // the SDES may be left out
      }
      go = ret >= 0;
    }
    go =
        go && step(kRtcpTransmissionTimeOffset, [&] { return BuildExtendedJitterReport(b, jitterTransmissionOffset); });
    go = go && step(kRtcpPli, [&] { return BuildPLI(b); });
    go = go && step(kRtcpFir, [&] { return BuildFIR(b, repeat); });
    go = go && step(kRtcpSli, [&] { return BuildSLI(b, static_cast<uint8_t>(pictureID)); });
    go = go && step(kRtcpRpsi, [&] {
           // This owner call, like those in BuildSR and BuildTMMBR, runs with the sender lock
           // held, so it must not wait for a thread that needs this sender. Without a payload type
           // an RPSI is meaningless, and the whole datagram is given up.
           const int8_t payloadType = owner_ != nullptr ? owner_->SendPayloadType() : -1;
           if (payloadType == -1) return -1;
           return BuildRPSI(b, pictureID, static_cast<uint8_t>(payloadType));
         });
    go = go && step(kRtcpRemb, [&] { return BuildREMB(b); });
    go = go && step(kRtcpBye, [&] { return BuildBYE(b); });
    go = go && step(kRtcpApp, [&] { return BuildAPP(b); });
    go = go && step(kRtcpTmmbr, [&] { return BuildTMMBR(b); });
    go = go && step(kRtcpTmmbn, [&] { return BuildTMMBN(b); });
    go = go && step(kRtcpNack, [&] { return BuildNACK(b, nackSize, nackList); });
    go = go && step(kRtcpXrVoipMetric, [&] { return BuildVoIPMetric(b); });
    if (ret == -1) {
      return -1;
    }
  }
  // Happens outside compound mode when a builder succeeds without writing, as BuildTMMBR does when
  // its request isn't needed.
  if (b.pos == 0) {
    return -1;
  }
  // The sender lock is already released here, so a slow transport doesn't block the setters; this
  // lock keeps the transport from being replaced during the call.
  RtpLockScoped lock(criticalSectionTransport_);
  if (cbTransport_ != nullptr && cbTransport_->SendRTCPPacket(id_, b.data, b.pos) > 0) {
    return 0;
  }
  return -1;
}

// Appends the live block for the remote source, if there is one, followed by the stored blocks in
// SSRC order. Each takes 24 octets. The count goes back to the caller, which puts it in the header
// it left open.
int32_t RTCPSender::AddReportBlocks(Buffer& b, uint8_t& numberOfReportBlocks, const RTCPReportBlock* received) {
  numberOfReportBlocks = 0;
  if (received != nullptr) {
    if (!b.Fits(24)) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::AddReportBlocks");
      return -1;
    }
    b.Put32(remoteSSRC_);
    b.Put8(received->fractionLost);
    AssignUWord24ToBuffer(b.data + b.pos, received->cumulativeLost);
    b.pos += 3;
    b.Put32(received->extendedHighSeqNum);
    b.Put32(received->jitter);
    b.Put32(received->lastSR);
    b.Put32(received->delaySinceLastSR);
    ++numberOfReportBlocks;
  }
  if (!b.Fits(24 * static_cast<int>(reportBlocks_.size()))) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::AddReportBlocks");
    return -1;
  }
  for (const auto& [ssrc, block] : reportBlocks_) {
    b.Put32(ssrc);
    b.Put8(block.fractionLost);
    AssignUWord24ToBuffer(b.data + b.pos, block.cumulativeLost);
    b.pos += 3;
    b.Put32(block.extendedHighSeqNum);
    b.Put32(block.jitter);
    b.Put32(block.lastSR);
    b.Put32(block.delaySinceLastSR);
    ++numberOfReportBlocks;
  }
  return 0;
}

int32_t RTCPSender::BuildSR(Buffer& b, uint32_t ntpSec, uint32_t ntpFrac, const RTCPReportBlock* received) {
  if (!b.Fits(52)) {
    return kNoRoom;
  }
  // Shifts the history from the oldest end so that no entry is overwritten before it is copied,
  // leaving slot 0 for this report. SendTimeOfSendReport and LastSendReport read it.
  for (int i = kRtcpSrHistory - 1; i > 0; --i) {
    lastSendReport_[i] = lastSendReport_[i - 1];
    lastRTCPTime_[i] = lastRTCPTime_[i - 1];
  }
  lastRTCPTime_[0] = ModuleRTPUtility::ConvertNTPTimeToMS(ntpSec, ntpFrac);
  lastSendReport_[0] = CompactNtp(ntpSec, ntpFrac);
  const uint32_t frequency = audio_ ? (owner_ != nullptr ? owner_->CurrentSendFrequencyHz() : 8000) : 90000;
  const int64_t sinceCapture = clock_->GetTimeInMS() - lastFrameCaptureTimeMs_;
  // The RTP time must match the NTP time in the same report, so the last frame's timestamp is
  // advanced by the time since capture. For video, 40 ms at 90 ticks per millisecond adds 3600.
  // The sum wraps modulo 2^32, as RTP timestamps do.
  const uint32_t rtpTimestamp =
      startTimeStamp_ + lastRTPTimestamp_ + static_cast<uint32_t>(sinceCapture * (frequency / 1000));
  const int start = b.pos;
  b.pos += 2;  // first octet and PT come once the block count is known
  b.pos += 2;  // length
  b.Put32(SSRC_);
  b.Put32(ntpSec);
  b.Put32(ntpFrac);
  b.Put32(rtpTimestamp);
  b.Put32(owner_ != nullptr ? owner_->PacketCountSent() : 0);
  b.Put32(owner_ != nullptr ? owner_->ByteCountSent() : 0);
  uint8_t blocks = 0;
  if (AddReportBlocks(b, blocks, received) < 0) {
    return -1;
  }
  b.data[start] = static_cast<uint8_t>(0x80 + blocks);
  b.data[start + 1] = 200;
  // The length is in 32-bit words minus one. Using b.pos directly works because the report starts
  // the buffer: with one block, 28 + 24 = 52 octets give 12.
  AssignUWord16ToBuffer(b.data + start + 2, static_cast<uint16_t>(b.pos / 4 - 1));
  return 0;
}

int32_t RTCPSender::BuildRR(Buffer& b, const RTCPReportBlock* received) {
  if (!b.Fits(32)) {
    return kNoRoom;
  }
  const int start = b.pos;
  b.pos += 4;
  b.Put32(SSRC_);
  uint8_t blocks = 0;
  if (AddReportBlocks(b, blocks, received) < 0) {
    return -1;
  }
  b.data[start] = static_cast<uint8_t>(0x80 + blocks);
  b.data[start + 1] = 201;
  AssignUWord16ToBuffer(b.data + start + 2, static_cast<uint16_t>(b.pos / 4 - 1));
  return 0;
}

int32_t RTCPSender::BuildSDEC(Buffer& b) {
  int size = 12 + static_cast<int>(CNAME_.size());
  for (const auto& [csrc, name] : csrcCNAMEs_) {
    size += 8 + static_cast<int>(name.size());
  }
  if (!b.Fits(size)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::BuildSDEC");
    return kNoRoom;
  }
  const int start = b.pos;
  b.Put8(static_cast<uint8_t>(0x80 + 1 + csrcCNAMEs_.size()));
  b.Put8(202);
  b.pos += 2;
  // Each chunk must end on a 32-bit boundary with at least one zero octet. SSRC, item header and a
  // 5-octet name make 11 octets and get one zero; a 6-octet name makes 12 and gets four.
  auto chunk = [&b](uint32_t ssrc, const std::string& name) {
    b.Put32(ssrc);
    b.Put8(1);  // CNAME
    b.Put8(static_cast<uint8_t>(name.size()));
    std::memcpy(b.data + b.pos, name.data(), name.size());
    b.pos += static_cast<int>(name.size());
    // The end octet and padding: 4 zero octets on a boundary, else up to it.
    const int padding = (b.pos % 4 == 0) ? 4 : 4 - b.pos % 4;
    for (int i = 0; i < padding; ++i) b.Put8(0);
  };
  chunk(SSRC_, CNAME_);
  for (const auto& [csrc, name] : csrcCNAMEs_) {
    chunk(csrc, name);
  }
  // Measured from start, since the SDES follows a report and b.pos covers both.
  AssignUWord16ToBuffer(b.data + start + 2, static_cast<uint16_t>((b.pos - start) / 4 - 1));
  return 0;
}

int32_t RTCPSender::BuildExtendedJitterReport(Buffer& b, uint32_t jitterTransmissionOffset) {
  if (!reportBlocks_.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Not implemented.");
    return 0;
  }
  if (!b.Fits(8)) {
    return kNoRoom;
  }
  b.Put8(0x81);
  b.Put8(195);
  b.Put16(1);
  b.Put32(jitterTransmissionOffset);
  return 0;
}

int32_t RTCPSender::BuildPLI(Buffer& b) {
  if (!b.Fits(12)) {
    return kNoRoom;
  }
  b.Put8(0x81);
  b.Put8(206);
  b.Put16(2);
  b.Put32(SSRC_);
  b.Put32(remoteSSRC_);
  return 0;
}

int32_t RTCPSender::BuildFIR(Buffer& b, bool repeat) {
  if (!b.Fits(20)) {
    return kNoRoom;
  }
  // A repeat keeps the sequence number, so the peer can tell a resent request from a new one and
  // needn't produce another key frame.
  if (!repeat) {
    ++sequenceNumberFIR_;
  }
  b.Put8(0x84);
  b.Put8(206);
  b.Put16(4);
  b.Put32(SSRC_);
  // The media source field is zero in a FIR; the stream being addressed is named in the entry that
  // follows.
  b.Put32(0);
  b.Put32(remoteSSRC_);
  b.Put8(sequenceNumberFIR_);
  b.Put8(0);
  b.Put8(0);
  b.Put8(0);
  return 0;
}

int32_t RTCPSender::BuildSLI(Buffer& b, uint8_t pictureID) {
  if (!b.Fits(16)) {
    return kNoRoom;
  }
  b.Put8(0x82);
  b.Put8(206);
  b.Put16(3);
  b.Put32(SSRC_);
  b.Put32(remoteSSRC_);
  // Packs 13 bits of first macroblock, 13 of count and 6 of picture id. Zero with the largest
  // count marks the whole picture as lost. Only the low six id bits survive, so 70 is sent as 6.
  b.Put32((0u << 19) | (0x1FFFu << 6) | (pictureID & 0x3Fu));
  return 0;
}

int32_t RTCPSender::BuildRPSI(Buffer& b, uint64_t pictureID, uint8_t payloadType) {
  if (!b.Fits(24)) {
    return kNoRoom;
  }
  int groups = 1;
  // Counts the seven-bit groups needed, at least one even for id 0. Ten groups cover 64 bits, and
  // stopping there keeps the shift at 63 or less; a shift by 70 would be undefined.
  while (groups < 10 && (pictureID >> (7 * groups)) != 0) {
    ++groups;
  }
  // Pads the payload type, the padding octet and the groups to a 32-bit boundary. The wire field
  // wants this in bits, hence the multiplication by 8 below.
  const int padding = (4 - (2 + groups) % 4) % 4;
  b.Put8(0x83);
  b.Put8(206);
  b.Put16(static_cast<uint16_t>(groups <= 2 ? 3 : (groups <= 6 ? 4 : 5)));
  b.Put32(SSRC_);
  b.Put32(remoteSSRC_);
  b.Put8(static_cast<uint8_t>(padding * 8));
  b.Put8(payloadType);
  // Most significant group first, with the top bit set on all but the last. Id 300 takes two
  // groups, sent as 0x82 0x2C, with no padding and a length field of 3.
  for (int i = groups - 1; i >= 0; --i) {
    uint8_t group = static_cast<uint8_t>((pictureID >> (7 * i)) & 0x7F);
    if (i > 0) group |= 0x80;
    b.Put8(group);
  }
  for (int i = 0; i < padding; ++i) b.Put8(0);
  return 0;
}

int32_t RTCPSender::BuildREMB(Buffer& b) {
  const int count = static_cast<int>(rembSSRC_.size());
  if (!b.Fits(20 + 4 * count)) {
    return kNoRoom;
  }
  b.Put8(0x8F);
  b.Put8(206);
  b.Put16(static_cast<uint16_t>(count + 4));
  b.Put32(SSRC_);
  b.Put32(0);
  b.Put8('R');
  b.Put8('E');
  b.Put8('M');
  b.Put8('B');
  b.Put8(static_cast<uint8_t>(count));
  uint32_t exponent = 0;
  uint32_t mantissa = 0;
  ExponentMantissa(rembBitrate_, 0x3FFFF, exponent, mantissa);
  // Six exponent bits share this octet with the top two of the 18 mantissa bits. For 1000000
  // bit/s, exponent 2 and mantissa 250000 (0x3D090) become 0x0B 0xD0 0x90.
  b.Put8(static_cast<uint8_t>((exponent << 2) | ((mantissa >> 16) & 0x03)));
  b.Put8(static_cast<uint8_t>(mantissa >> 8));
  b.Put8(static_cast<uint8_t>(mantissa));
  for (uint32_t ssrc : rembSSRC_) b.Put32(ssrc);
  return 0;
}

int32_t RTCPSender::BuildBYE(Buffer& b) {
  const uint8_t csrcs = includeCSRCs_ ? CSRCs_ : 0;
  if (!b.Fits(8 + 4 * csrcs)) {
    return kNoRoom;
  }
  // The low five bits count our own SSRC plus the contributing sources, which are listed only if
  // SetCSRCStatus enabled them.
  b.Put8(static_cast<uint8_t>(0x80 + 1 + csrcs));
  b.Put8(203);
  b.Put16(static_cast<uint16_t>(1 + csrcs));
  b.Put32(SSRC_);
  for (uint8_t i = 0; i < csrcs; ++i) b.Put32(CSRC_[i]);
  return 0;
}

int32_t RTCPSender::BuildAPP(Buffer& b) {
  if (appData_.empty()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid state", "dederi::RTCPSender::BuildAPP");
    return -1;
  }
  if (!b.Fits(12 + static_cast<int>(appData_.size()))) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::BuildAPP");
    return kNoRoom;
  }
  b.Put8(static_cast<uint8_t>(0x80 + (appSubType_ & 0x1F)));
  b.Put8(204);
  b.Put16(static_cast<uint16_t>(appData_.size() / 4 + 2));
  b.Put32(SSRC_);
  b.Put32(appName_);
  std::memcpy(b.data + b.pos, appData_.data(), appData_.size());
  b.pos += static_cast<int>(appData_.size());
  return 0;
}

int32_t RTCPSender::BuildTMMBR(Buffer& b) {
  // Our request only goes out when it could enter the peer's bounding set.
  bool tmmbrOwner = false;
  TMMBRSet* candidateSet = tmmbrHelp_.CandidateSet();
  if (owner_ != nullptr) {
    candidateSet->VerifyAndAllocateSet(0);
    const int32_t lengthOfBoundingSet = owner_->BoundingSet(tmmbrOwner, candidateSet);
    if (lengthOfBoundingSet > 0) {
      for (int32_t i = 0; i < lengthOfBoundingSet; ++i) {
        // Compares both rate and overhead, as an entry with the same rate but different overhead
        // is a different limit.
        if (candidateSet->Tmmbr(static_cast<uint32_t>(i)) == tmmbrSend_ &&
            candidateSet->PacketOH(static_cast<uint32_t>(i)) == packetOHSend_) {
          return 0;  // already in force
        }
      }
      // If we own no entry in the current set, our request is added as one more candidate and the
      // set is recalculated. Unless we then own an entry, the request would change nothing and is
      // dropped. An existing owner skips this test, so its new value goes out.
      if (!tmmbrOwner) {
        candidateSet->SetEntry(static_cast<uint32_t>(lengthOfBoundingSet), tmmbrSend_, packetOHSend_, SSRC_);
        const int numCandidates = lengthOfBoundingSet + 1;
        TMMBRSet* boundingSet = nullptr;
        const int32_t numBoundingSet = tmmbrHelp_.FindTMMBRBoundingSet(boundingSet);
        if (numBoundingSet > 0 && numBoundingSet <= numCandidates) {
          tmmbrOwner = tmmbrHelp_.IsOwner(SSRC_, static_cast<uint32_t>(numBoundingSet));
        }
        if (!tmmbrOwner) {
          return 0;
        }
      }
    }
  }
  if (tmmbrSend_ == 0) {
    return 0;
  }
  if (!b.Fits(20)) {
    return kNoRoom;
  }
  b.Put8(0x83);
  b.Put8(205);
  b.Put16(4);
  b.Put32(SSRC_);
  b.Put32(0);
  b.Put32(remoteSSRC_);
  uint32_t exponent = 0;
  uint32_t mantissa = 0;
  ExponentMantissa(uint64_t{tmmbrSend_} * 1000, 0x1FFFF, exponent, mantissa);
  // 6 bits of exponent, 17 of mantissa and 9 of packet overhead. A limit of 1000 kbit/s is first
  // turned into 1000000 bit/s, giving exponent 3 and mantissa 125000.
  b.Put32((exponent << 26) | ((mantissa & 0x1FFFF) << 9) | (packetOHSend_ & 0x1FF));
  return 0;
}

int32_t RTCPSender::BuildTMMBN(Buffer& b) {
  TMMBRSet* boundingSet = tmmbrHelp_.BoundingSetToSend();
  if (boundingSet == nullptr) {
    return -1;
  }
  // Reserves room for every entry, an upper bound because zero-rate ones are skipped below. For
  // the same reason the length field is filled in from the number actually written.
  if (!b.Fits(12 + 8 * static_cast<int>(boundingSet->lengthOfSet()))) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::BuildTMMBN");
    return kNoRoom;
  }
  const int start = b.pos;
  b.Put8(0x84);
  b.Put8(205);
  b.pos += 2;
  b.Put32(SSRC_);
  b.Put32(0);
  int entries = 0;
  for (uint32_t i = 0; i < boundingSet->lengthOfSet(); ++i) {
    if (boundingSet->Tmmbr(i) == 0) {
      continue;
    }
    uint32_t exponent = 0;
    uint32_t mantissa = 0;
    ExponentMantissa(uint64_t{boundingSet->Tmmbr(i)} * 1000, 0x1FFFF, exponent, mantissa);
    b.Put32(boundingSet->Ssrc(i));
    b.Put32((exponent << 26) | ((mantissa & 0x1FFFF) << 9) | (boundingSet->PacketOH(i) & 0x1FF));
    ++entries;
  }
  AssignUWord16ToBuffer(b.data + start + 2, static_cast<uint16_t>(2 + 2 * entries));
  return 0;
}

// Packs sequence numbers into pairs of a first lost number and a bit mask of those following it.
// The list must be ascending, allowing for wrap, and free of duplicates, because each bit comes
// from the distance to the first number. Numbers beyond kRtcpMaxNackFields pairs are left out.
int32_t RTCPSender::BuildNACK(Buffer& b, int32_t nackSize, const uint16_t* nackList) {
  if (!b.Fits(16)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPSender::BuildNACK");
    return kNoRoom;
  }
  const int start = b.pos;
  b.Put8(0x81);
  b.Put8(205);
  b.pos += 2;
  b.Put32(SSRC_);
  b.Put32(remoteSSRC_);
  int fields = 0;
  int i = 0;
  int32_t result = 0;
  while (nackList != nullptr && i < nackSize && fields < kRtcpMaxNackFields) {
    const uint16_t pid = nackList[i++];
    uint16_t blp = 0;
    const uint16_t limit = static_cast<uint16_t>(pid + 16);
    while (i < nackSize) {
      const uint16_t n = nackList[i];
      // A number too far ahead starts a new pair. The second test catches numbers that have
      // wrapped to small values while limit is still near the top and would otherwise look close.
      if (n >= limit || (limit > 0xFF00 && n < 0x0FFF)) {
        break;
      }
      // Bit 0 stands for pid + 1. For 100, 101, 105, 120 the first pair is 100 with bits 0 and 4,
      // mask 0x0011, and 120 opens the next.
      const uint16_t k = static_cast<uint16_t>((n - pid - 1) % 16);
      blp = static_cast<uint16_t>(blp | (1u << (k & 0xF)));
      ++i;
    }
    b.Put16(pid);
    b.Put16(blp);
    ++fields;
    // The check at the top covers the header and one pair, so each further pair needs its own. On
    // kNoRoom the pairs already written stay valid, since the length below counts only those.
    if (i < nackSize && !b.Fits(4)) {
      result = kNoRoom;
      break;
    }
  }
  AssignUWord16ToBuffer(b.data + start + 2, static_cast<uint16_t>(2 + fields));
  return result;
}

// Writes one extended report with a single VoIP metrics block, 44 octets in all. The outer length
// 10 covers everything after the first word; the inner 8 covers the block after its own header.
// Adding or removing a field means changing both lengths and the room check.
int32_t RTCPSender::BuildVoIPMetric(Buffer& b) {
  if (!b.Fits(44)) {
    return kNoRoom;
  }
  const RTCPVoIPMetric& m = xrVoIPMetric_;
  b.Put8(0x80);
  b.Put8(207);
  b.Put16(10);
  b.Put32(SSRC_);
  b.Put8(7);
  b.Put8(0);
  b.Put16(8);
  b.Put32(remoteSSRC_);
  b.Put8(m.lossRate);
  b.Put8(m.discardRate);
  b.Put8(m.burstDensity);
  b.Put8(m.gapDensity);
  b.Put16(m.burstDuration);
  b.Put16(m.gapDuration);
  b.Put16(m.roundTripDelay);
  b.Put16(m.endSystemDelay);
  b.Put8(m.signalLevel);
  b.Put8(m.noiseLevel);
  b.Put8(m.RERL);
  b.Put8(m.Gmin);
  b.Put8(m.Rfactor);
  b.Put8(m.extRfactor);
  b.Put8(m.MOSLQ);
  b.Put8(m.MOSCQ);
  b.Put8(m.RXconfig);
  b.Put8(0);
  b.Put16(m.JBnominal);
  b.Put16(m.JBmax);
  b.Put16(m.JBabsMax);
  return 0;
}

}  // namespace dederi
