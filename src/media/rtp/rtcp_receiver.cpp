/*
 * Turns parsed RTCP packets into per-source state and observer callbacks. The work has two steps:
 * IncomingRTCPPacket walks the parser under criticalSectionRTCPReceiver_, updating maps keyed by
 * SSRC and filling an RTCPPacketInformation, and TriggerCallbacksFromRTCPPacket then acts on the
 * flags set there. The observer pointers have a lock of their own, criticalSectionFeedbacks_, and
 * no method here holds both locks at once. Bitrate requests (TMMBR) are kept per source with their
 * arrival times; they expire when read by TMMBRReceived or when UpdateRTCPReceiveInformationTimers
 * finds the source silent.
 */
#include "media/rtp/rtcp_receiver.h"

#include <algorithm>
#include <cstring>

#include "media/rtp/rtp_clock.h"

namespace dederi {

using RTCPUtility::ItemKind;
using RTCPUtility::RTCPParser;

namespace {
constexpr int64_t kTmmbrTimeoutMs = 25000;  // five audio report intervals
// One NACK item can name 17 packets, so 15 full items (255) fit and a sixteenth is cut short.
constexpr size_t kMaxNackListSize = 256;
// Limits the entry count derived from a message's length before the TMMBR and TMMBN sets are sized
// from it.
constexpr uint32_t kMaxTmmbEntries = 200;
constexpr int64_t kMinFirIntervalMs = 17;
}  // namespace

RTCPReceiver::RTCPReceiver(int32_t id, RtpRtcpClock* clock, RTCPReceiverOwner* owner)
    : id_(id), clock_(clock), owner_(owner) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "dederi::RTCPReceiver::RTCPReceiver");
}

RTCPReceiver::~RTCPReceiver() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "dederi::RTCPReceiver::~RTCPReceiver");
}

RTCPMethod RTCPReceiver::Status() const {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  return method_;
}

int32_t RTCPReceiver::SetRTCPStatus(RTCPMethod method) {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  method_ = method;
  return 0;
}

int64_t RTCPReceiver::LastReceived() const {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  return lastReceived_;
}

// The own SSRC decides which report blocks and feedback items the handlers accept. The receiver
// lock is released before the observer is called, so OnOwnSSRCChanged can use getters such as
// LastReceived without this thread still holding their lock.
void RTCPReceiver::SetSSRC(uint32_t ssrc) {
  uint32_t oldSSRC = 0;
  {
    RtpLockScoped lock(criticalSectionRTCPReceiver_);
    oldSSRC = SSRC_;
    SSRC_ = ssrc;
  }
  RtpLockScoped lock(criticalSectionFeedbacks_);
  if (cbRtcpIntraFrameObserver_ != nullptr && oldSSRC != ssrc) {
    cbRtcpIntraFrameObserver_->OnOwnSSRCChanged(oldSSRC, ssrc);
  }
}

void RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  // The sender info and SR arrival time describe the previous source. Zero arrival seconds also
  // make SenderInfoReceived fail until an SR from the new source comes in.
  remoteSenderInfo_ = RTCPSenderInfo{};
  lastReceivedSRNTPsecs_ = 0;
  lastReceivedSRNTPfrac_ = 0;
  remoteSSRC_ = ssrc;
}

int32_t RTCPReceiver::RegisterIncomingRTCPCallback(RtcpFeedback* incomingMessagesCallback) {
  RtpLockScoped lock(criticalSectionFeedbacks_);
  cbRtcpFeedback_ = incomingMessagesCallback;
  return 0;
}

// Replaces all three pointers together, nulls included. Callbacks run with
// criticalSectionFeedbacks_ held, so this call waits for one in progress on another thread before
// the old observers are let go.
void RTCPReceiver::RegisterRtcpObservers(RTCPKeyFrameObserver* keyFrameObserver, RTCPRateObserver* rateObserver,
                                         RtcpFeedback* feedbackCallback) {
  RtpLockScoped lock(criticalSectionFeedbacks_);
  cbRtcpIntraFrameObserver_ = keyFrameObserver;
  cbRtcpBandwidthObserver_ = rateObserver;
  cbRtcpFeedback_ = feedbackCallback;
}

int32_t RTCPReceiver::SetPacketTimeout(uint32_t timeoutMS) {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  packetTimeOutMS_ = timeoutMS;
  return 0;
}

// Handles one compound packet. The loop reads PacketType() without advancing, so each case must
// move the parser past what it consumed; one that did not would spin here with the lock held.
int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& info, RTCPParser* parser) {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  // Stamped before parsing, so the arrival counts for PacketTimeout whatever the packet contains.
  lastReceived_ = clock_->GetTimeInMS();
  ItemKind kind = parser->Begin();
  while (kind != ItemKind::kNone) {
    switch (kind) {
      case ItemKind::kSr:
      case ItemKind::kRr:
        HandleSenderReceiverReport(*parser, info);
        break;
      case ItemKind::kSdes:
        HandleSDES(*parser);
        break;
      case ItemKind::kBye:
        HandleBYE(*parser);
        break;
      case ItemKind::kIj:
        HandleIJ(*parser, info);
        break;
      case ItemKind::kNack:
        HandleNACK(*parser, info);
        break;
      case ItemKind::kPli:
        HandlePLI(*parser, info);
        break;
      case ItemKind::kRpsi:
        HandleRPSI(*parser, info);
        break;
      case ItemKind::kSli:
        HandleSLI(*parser, info);
        break;
      case ItemKind::kPsfbApp:
        HandlePsfbApp(*parser, info);
        break;
      case ItemKind::kTmmbr:
        HandleTMMBR(*parser, info);
        break;
      case ItemKind::kTmmbn:
        HandleTMMBN(*parser, info);
        break;
      case ItemKind::kFir:
        HandleFIR(*parser, info);
        break;
      case ItemKind::kSrReq:
        info.rtcpPacketTypeFlags |= kRtcpSrReq;
        parser->Iterate();
        break;
      case ItemKind::kXrVoipMetric:
        HandleXRVoIPMetric(*parser, info);
        break;
      case ItemKind::kApp:
        HandleAPP(*parser, info);
        break;
      // Also steps over list items left behind by a handler that returned early, for example the
      // items of a NACK meant for another stream.
      default:
        parser->Iterate();
        break;
    }
    kind = parser->PacketType();
  }
  return 0;
}

void RTCPReceiver::HandleSenderReceiverReport(RTCPParser& parser, RTCPPacketInformation& info) {
  const RTCPUtility::ReportHeader& report = parser.Packet().report;
  const bool isSr = parser.PacketType() == ItemKind::kSr;
  const uint32_t remoteSSRC = report.senderSSRC;
  info.remoteSSRC = remoteSSRC;
  // Creates the entry on first contact. HandleTMMBR, HandleTMMBN and HandleFIR only look sources
  // up, so a source's bitrate requests are kept only once it has sent an SR or RR.
  ReceiveInformation& receiveInfo = receivedInfoMap_[remoteSSRC];
  if (isSr) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "Received SR(%d). SSRC:0x%x, from SSRC:0x%x, to us %d.", id_, SSRC_,
               remoteSSRC, remoteSSRC_ == remoteSSRC);
    // Only the configured remote source may update the sender info. An SR from another source is
    // flagged as an RR instead, and its report blocks are still processed below.
    if (remoteSSRC_ == remoteSSRC) {
      info.rtcpPacketTypeFlags |= kRtcpSr;
      info.ntp_secs = report.ntpMostSignificant;
      info.ntp_frac = report.ntpLeastSignificant;
      info.rtp_timestamp = report.rtpTimestamp;
      remoteSenderInfo_.NTPseconds = report.ntpMostSignificant;
      remoteSenderInfo_.NTPfraction = report.ntpLeastSignificant;
      remoteSenderInfo_.RTPtimeStamp = report.rtpTimestamp;
      remoteSenderInfo_.sendPacketCount = report.senderPacketCount;
      remoteSenderInfo_.sendOctetCount = report.senderOctetCount;
      // This is the local arrival time, not the sender's clock stored above. NTP() returns both,
      // and SenderInfoReceived uses the seconds to tell whether an SR has arrived.
      clock_->CurrentNTP(lastReceivedSRNTPsecs_, lastReceivedSRNTPfrac_);
    } else {
      info.rtcpPacketTypeFlags |= kRtcpRr;
    }
  } else {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "Received RR(%d). SSRC:0x%x, from SSRC:0x%x", id_, SSRC_, remoteSSRC);
    info.rtcpPacketTypeFlags |= kRtcpRr;
  }
  receiveInfo.lastTimeReceived = clock_->GetTimeInMS();
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kReportBlock) {
    HandleReportBlock(parser.Packet(), info, remoteSSRC);
    kind = parser.Iterate();
  }
}

void RTCPReceiver::HandleReportBlock(const RTCPUtility::RTCPPacket& packet, RTCPPacketInformation& info,
                                     uint32_t remoteSSRC) {
  const RTCPUtility::ReportBlockItem rb = packet.reportBlock;
  if (rb.ssrc != SSRC_) {
    return;  // about another stream
  }
  // The SR history belongs to the RTCP sender; never wait for its lock with ours held.
  criticalSectionRTCPReceiver_.Leave();
  const uint32_t sendTimeMS = owner_ != nullptr ? owner_->SendTimeOfSR(rb.lastSR) : 0;
  criticalSectionRTCPReceiver_.Enter();

  // Looked up only now that the lock is held again, because another thread may have changed the
  // map while it was released.
  ReportBlockInformation& block = receivedReportBlockMap_[remoteSSRC];
  block.remoteReceiveBlock.remoteSSRC = remoteSSRC;
  block.remoteReceiveBlock.sourceSSRC = rb.ssrc;
  block.remoteReceiveBlock.fractionLost = rb.fractionLost;
  block.remoteReceiveBlock.cumulativeLost = rb.cumulativeNumOfPacketsLost;
  block.remoteReceiveBlock.extendedHighSeqNum = rb.extendedHighestSequenceNumber;
  block.remoteReceiveBlock.jitter = rb.jitter;
  block.remoteReceiveBlock.lastSR = rb.lastSR;
  block.remoteReceiveBlock.delaySinceLastSR = rb.delayLastSR;
  block.remoteMaxJitter = std::max(block.remoteMaxJitter, rb.jitter);

  int32_t rtt = 0;
  // A send time of zero means there is nothing to measure from. The stored RTT figures then stay
  // as they are and info gets a round trip time of 0.
  if (sendTimeMS != 0) {
    uint32_t secs = 0;
    uint32_t frac = 0;
    clock_->CurrentNTP(secs, frac);
    const uint32_t receiveTimeMS = ModuleRTPUtility::ConvertNTPTimeToMS(secs, frac);
    // delayLastSR counts units of 1/65536 second, so 0x00018000 gives 1000 + 500 = 1500 ms. With a
    // receive time of 10000 and a send time of 8450 the RTT is then 50 ms.
    const uint32_t delayMS = (rb.delayLastSR >> 16) * 1000 + (((rb.delayLastSR & 0xFFFF) * 1000) >> 16);
    rtt = static_cast<int32_t>(receiveTimeMS - delayMS - sendTimeMS);
    // Rounding or a clock step can yield zero or less. The result is raised to 1 because minRTT
    // uses 0 to mean that nothing has been measured yet.
    if (rtt <= 0) {
      rtt = 1;
    }
    const uint16_t rtt16 = static_cast<uint16_t>(std::min<int32_t>(rtt, 0xFFFF));
    block.maxRTT = std::max(block.maxRTT, rtt16);
    if (block.minRTT == 0 || block.minRTT > rtt16) {
      block.minRTT = rtt16;
    }
    block.RTT = rtt16;
    if (block.numAverageCalcs == 0) {
      block.avgRTT = rtt16;
    } else {
      // Running mean over all samples so far: an average of 40 after three samples and a new value
      // of 60 give 60/4 + 40*3/4 = 45. Adding 0.5 makes the cast round to the nearest integer.
      const float n = static_cast<float>(block.numAverageCalcs);
      const float average = static_cast<float>(rtt16) / (n + 1.0f) + static_cast<float>(block.avgRTT) * n / (n + 1.0f);
      block.avgRTT = static_cast<uint16_t>(average + 0.5f);
    }
    ++block.numAverageCalcs;
  }
  Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, " -> Received report block(%d), from SSRC:0x%x, RTT:%d, loss:%d", id_,
             remoteSSRC, rtt, rb.fractionLost);
  info.reportBlock = true;
  info.fractionLost = rb.fractionLost;
  info.roundTripTime = static_cast<uint16_t>(std::min<int32_t>(rtt, 0xFFFF));
  info.lastReceivedExtendedHighSeqNum = rb.extendedHighestSequenceNumber;
  info.jitter = rb.jitter;
}

void RTCPReceiver::HandleSDES(RTCPParser& parser) {
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kCname) {
    const RTCPUtility::CnameItem& c = parser.Packet().cname;
    // Replaces any earlier name from this source. The scan stops at 255 characters, which is also
    // the most that CNAME() can copy ahead of its terminator.
    receivedCnameMap_[c.senderSSRC].assign(c.cname, strnlen(c.cname, 255));
    kind = parser.Iterate();
  }
}

// Report and CNAME data go at once, but the receive information is only marked. It still holds the
// source's TMMBR set, whose unexpired limits keep counting in UpdateTMMBR until
// UpdateRTCPReceiveInformationTimers sees the source go silent and later erases the entry.
void RTCPReceiver::HandleBYE(RTCPParser& parser) {
  const uint32_t ssrc = parser.Packet().byeSSRC;
  receivedReportBlockMap_.erase(ssrc);
  receivedCnameMap_.erase(ssrc);
  auto it = receivedInfoMap_.find(ssrc);
  if (it != receivedInfoMap_.end()) {
    it->second.readyForDelete = true;
  }
  parser.Iterate();
}

void RTCPReceiver::HandleIJ(RTCPParser& parser, RTCPPacketInformation& info) {
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kIjItem) {
    info.rtcpPacketTypeFlags |= kRtcpTransmissionTimeOffset;
    // With several items, the value of the last one is what remains in info.
    info.interArrivalJitter = parser.Packet().ijJitter;
    kind = parser.Iterate();
  }
}

void RTCPReceiver::HandleNACK(RTCPParser& parser, RTCPPacketInformation& info) {
  if (parser.Packet().feedback.mediaSSRC != SSRC_) {
    parser.Iterate();
    return;
  }
  // A second NACK for this stream in the same compound packet replaces the list instead of
  // extending it.
  info.nackSequenceNumbers.clear();
  info.nackSequenceNumbers.reserve(kMaxNackListSize);
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kNackItem) {
    const RTCPUtility::NackItem& n = parser.Packet().nack;
    auto append = [&info](uint16_t seq) {
      if (info.nackSequenceNumbers.size() < kMaxNackListSize) {
        info.nackSequenceNumbers.push_back(seq);
      }
    };
    append(n.packetID);
    // Bit k - 1 of the mask stands for the packet k after packetID, and the cast wraps at 65536. A
    // packetID of 65535 with mask 0b101 therefore yields 65535, 0 and 2.
    for (int k = 1; k <= 16; ++k) {
      if ((n.bitMask & (1u << (k - 1))) != 0) {
        append(static_cast<uint16_t>(n.packetID + k));
      }
    }
    info.rtcpPacketTypeFlags |= kRtcpNack;
    kind = parser.Iterate();
  }
}

void RTCPReceiver::HandlePLI(RTCPParser& parser, RTCPPacketInformation& info) {
  if (parser.Packet().feedback.mediaSSRC == SSRC_) {
    info.rtcpPacketTypeFlags |= kRtcpPli;
  }
  parser.Iterate();
}

void RTCPReceiver::HandleRPSI(RTCPParser& parser, RTCPPacketInformation& info) {
  if (parser.Iterate() != ItemKind::kRpsiItem) {
    return;
  }
  info.rtcpPacketTypeFlags |= kRtcpRpsi;
  const RTCPUtility::RpsiItem& r = parser.Packet().rpsi;
  if (r.numberOfValidBits % 8 == 0) {
    const uint32_t octets = r.numberOfValidBits / 8u;
    // Valid bits never exceed the octets carried, unless the padding count wrapped them.
    if (octets >= 1 && octets <= sizeof(r.nativeBitString)) {
      uint64_t pictureId = 0;
      for (uint32_t i = 0; i < octets; ++i) {
        // The id is carried seven bits per octet, most significant first, with the top bit of each
        // octet masked off. Octets 0x81 0x05 give (1 << 7) | 5 = 133. Beyond nine octets the
        // earliest bits are shifted out of the 64-bit value.
        pictureId = (pictureId << 7) | (r.nativeBitString[i] & 0x7F);
      }
      info.rpsiPictureId = pictureId;
    }
  }
  parser.Iterate();
}

void RTCPReceiver::HandleSLI(RTCPParser& parser, RTCPPacketInformation& info) {
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kSliItem) {
    info.rtcpPacketTypeFlags |= kRtcpSli;
    info.sliPictureId = parser.Packet().sli.pictureId;
    kind = parser.Iterate();
  }
}

void RTCPReceiver::HandlePsfbApp(RTCPParser& parser, RTCPPacketInformation& info) {
  // A message that is not REMB ends here without another Iterate, because the main loop carries on
  // from the item the parser now stands on.
  if (parser.Iterate() != ItemKind::kRemb) {
    return;
  }
  if (parser.Iterate() != ItemKind::kRembItem) {
    return;
  }
  info.rtcpPacketTypeFlags |= kRtcpRemb;
  info.receiverEstimatedMaxBitrate = parser.Packet().remb.bitRate;
  parser.Iterate();
}

void RTCPReceiver::HandleTMMBR(RTCPParser& parser, RTCPPacketInformation& info) {
  const RTCPUtility::FeedbackHeader header = parser.Packet().feedback;
  auto it = receivedInfoMap_.find(header.senderSSRC);
  if (it == receivedInfoMap_.end()) {
    parser.Iterate();  // no SR or RR from that source yet
    return;
  }
  // A nonzero media SSRC names the requester; otherwise the packet's sender is taken. Entries are
  // matched on this value, so a repeated request overwrites the earlier one instead of adding
  // another.
  const uint32_t requester = header.mediaSSRC != 0 ? header.mediaSSRC : header.senderSSRC;
  // An entry takes 8 octets, so the octets left bound the number of entries: 40 octets allow at
  // most 5.
  const ptrdiff_t maxEntries = parser.LengthLeft() / 8;
  if (maxEntries > static_cast<ptrdiff_t>(kMaxTmmbEntries)) {
    parser.Iterate();
    return;
  }
  ReceiveInformation& ri = it->second;
  ri.tmmbrSet.VerifyAndAllocateSetKeepingData(static_cast<uint32_t>(maxEntries));
  // The timeouts run parallel to the set by index. The vector is only enlarged here, never
  // shortened, so arrival times already recorded survive a new message.
  ri.tmmbrSetTimeouts.resize(std::max<size_t>(ri.tmmbrSetTimeouts.size(), ri.tmmbrSet.sizeOfSet()), 0);
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kTmmbrItem) {
    const RTCPUtility::TmmbItem& item = parser.Packet().tmmb;
    if (item.ssrc == SSRC_ && item.maxTotalMediaBitRate != 0) {
      const int64_t now = clock_->GetTimeInMS();
      uint32_t index = 0;
      // Stops at the requester's existing entry, or at lengthOfSet() if there is none, in which
      // case the request is written just after the last entry.
      while (index < ri.tmmbrSet.lengthOfSet() && ri.tmmbrSet.Ssrc(index) != requester) {
        ++index;
      }
      ri.tmmbrSet.SetEntry(index, item.maxTotalMediaBitRate, item.measuredOverhead, requester);
      ri.tmmbrSetTimeouts.resize(std::max<size_t>(ri.tmmbrSetTimeouts.size(), ri.tmmbrSet.sizeOfSet()), 0);
      ri.tmmbrSetTimeouts[index] = now;
      info.rtcpPacketTypeFlags |= kRtcpTmmbr;
    }
    kind = parser.Iterate();
  }
}

// Keeps the bounding set announced by a source that has already sent an SR or RR. BoundingSet()
// later reads the one belonging to remoteSSRC_. The entry count is bounded by length in the same
// way as in HandleTMMBR.
void RTCPReceiver::HandleTMMBN(RTCPParser& parser, RTCPPacketInformation& info) {
  auto it = receivedInfoMap_.find(parser.Packet().feedback.senderSSRC);
  if (it == receivedInfoMap_.end()) {
    parser.Iterate();
    return;
  }
  info.rtcpPacketTypeFlags |= kRtcpTmmbn;
  const ptrdiff_t maxEntries = parser.LengthLeft() / 8;
  if (maxEntries > static_cast<ptrdiff_t>(kMaxTmmbEntries)) {
    parser.Iterate();
    return;
  }
  TMMBRSet& set = it->second.tmmbnBoundingSet;
  set.VerifyAndAllocateSet(static_cast<uint32_t>(maxEntries));
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kTmmbnItem) {
    const RTCPUtility::TmmbItem& item = parser.Packet().tmmb;
    set.AddEntry(item.maxTotalMediaBitRate, item.measuredOverhead, item.ssrc);
    kind = parser.Iterate();
  }
}

void RTCPReceiver::HandleFIR(RTCPParser& parser, RTCPPacketInformation& info) {
  auto it = receivedInfoMap_.find(parser.Packet().feedback.senderSSRC);
  ReceiveInformation* ri = it == receivedInfoMap_.end() ? nullptr : &it->second;
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kFirItem) {
    const RTCPUtility::FirItem& fir = parser.Packet().fir;
    if (fir.ssrc == SSRC_) {
      // Without a record of the sender there is no earlier request to compare with, so this one
      // passes unfiltered.
      if (ri == nullptr) {
        info.rtcpPacketTypeFlags |= kRtcpFir;
      } else {
        const int64_t now = clock_->GetTimeInMS();
        // A repeated request (same number, or too soon) is the same request.
        if (fir.commandSequenceNumber != ri->lastFIRSequenceNumber && now - ri->lastFIRRequest > kMinFirIntervalMs) {
          // Time and number are stored only for accepted requests, so a new number that comes too
          // soon is not remembered and its repeat can still pass. After a request accepted at 1000
          // ms, a new number is ignored at 1010 ms and accepted at 1020 ms.
          ri->lastFIRRequest = now;
          ri->lastFIRSequenceNumber = fir.commandSequenceNumber;
          info.rtcpPacketTypeFlags |= kRtcpFir;
        }
      }
    }
    kind = parser.Iterate();
  }
}

void RTCPReceiver::HandleXRVoIPMetric(RTCPParser& parser, RTCPPacketInformation& info) {
  const RTCPUtility::XrVoipMetric& m = parser.Packet().xrVoip;
  if (m.ssrc == SSRC_) {
    // Ownership moves to info below, so a second metric block for this stream in the same packet
    // replaces the first.
    auto metric = std::make_unique<RTCPVoIPMetric>();
    metric->lossRate = m.lossRate;
    metric->discardRate = m.discardRate;
    metric->burstDensity = m.burstDensity;
    metric->gapDensity = m.gapDensity;
    metric->burstDuration = m.burstDuration;
    metric->gapDuration = m.gapDuration;
    metric->roundTripDelay = m.roundTripDelay;
    metric->endSystemDelay = m.endSystemDelay;
    metric->signalLevel = m.signalLevel;
    metric->noiseLevel = m.noiseLevel;
    metric->RERL = m.RERL;
    metric->Gmin = m.Gmin;
    metric->Rfactor = m.Rfactor;
    metric->extRfactor = m.extRfactor;
    metric->MOSLQ = m.MOSLQ;
    metric->MOSCQ = m.MOSCQ;
    metric->RXconfig = m.RXconfig;
    metric->JBnominal = m.JBnominal;
    metric->JBmax = m.JBmax;
    metric->JBabsMax = m.JBabsMax;
    info.VoIPMetric = std::move(metric);
    info.rtcpPacketTypeFlags |= kRtcpXrVoipMetric;
  }
  parser.Iterate();
}

void RTCPReceiver::HandleAPP(RTCPParser& parser, RTCPPacketInformation& info) {
  info.rtcpPacketTypeFlags |= kRtcpApp;
  info.applicationSubType = parser.Packet().app.subType;
  info.applicationName = parser.Packet().app.name;
  ItemKind kind = parser.Iterate();
  while (kind == ItemKind::kAppItem) {
    const RTCPUtility::AppData& d = parser.Packet().appData;
    // Data accumulates over the items. A chunk that would take the total past 65535 is left out
    // whole, because TriggerCallbacksFromRTCPPacket passes the size on as a uint16_t.
    if (info.applicationData.size() + d.size <= 0xFFFF) {
      info.applicationData.insert(info.applicationData.end(), d.data, d.data + d.size);
    }
    kind = parser.Iterate();
  }
}

// Second step, to be run once IncomingRTCPPacket has filled info and returned. It takes each lock
// itself for as long as needed; the owner is called with neither held, the observers with
// criticalSectionFeedbacks_ held.
void RTCPReceiver::TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& info) {
  if ((info.rtcpPacketTypeFlags & kRtcpTmmbr) != 0) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming TMMBR to id:%d", id_);
    UpdateTMMBR();
  }
  uint32_t localSSRC = 0;
  {
    RtpLockScoped lock(criticalSectionRTCPReceiver_);
    localSSRC = SSRC_;
  }
  if (owner_ != nullptr) {
    if ((info.rtcpPacketTypeFlags & kRtcpSrReq) != 0) {
      owner_->SRRequested();
    }
    // The flag alone does not prove there is something to report: a later NACK without items
    // empties the list but leaves the flag set.
    if ((info.rtcpPacketTypeFlags & kRtcpNack) != 0 && !info.nackSequenceNumbers.empty()) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming NACK length:%d",
                 static_cast<int>(info.nackSequenceNumbers.size()));
      owner_->NACKReceived(static_cast<uint16_t>(info.nackSequenceNumbers.size()), info.nackSequenceNumbers.data());
    }
  }
  RtpLockScoped lock(criticalSectionFeedbacks_);
  if (cbRtcpIntraFrameObserver_ != nullptr) {
    // PLI and FIR lead to the same action, so a packet carrying both causes a single key frame
    // request.
    if ((info.rtcpPacketTypeFlags & (kRtcpPli | kRtcpFir)) != 0) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
                 (info.rtcpPacketTypeFlags & kRtcpPli) != 0 ? "SIG [RTCP] Incoming PLI from SSRC:0x%x"
                                                            : "SIG [RTCP] Incoming FIR from SSRC:0x%x",
                 info.remoteSSRC);
      cbRtcpIntraFrameObserver_->OnKeyFrameRequested(localSSRC);
    }
    if ((info.rtcpPacketTypeFlags & kRtcpSli) != 0) {
      cbRtcpIntraFrameObserver_->OnSliceLossReceived(localSSRC, info.sliPictureId);
    }
    if ((info.rtcpPacketTypeFlags & kRtcpRpsi) != 0) {
      cbRtcpIntraFrameObserver_->OnReferencePictureReceived(localSSRC, info.rpsiPictureId);
    }
  }
  if (cbRtcpBandwidthObserver_ != nullptr) {
    if ((info.rtcpPacketTypeFlags & kRtcpRemb) != 0) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming REMB:%d", info.receiverEstimatedMaxBitrate);
      cbRtcpBandwidthObserver_->OnRateEstimate(info.receiverEstimatedMaxBitrate);
    }
    // reportBlock is set only by a block about the own SSRC. Without this test, an RR about other
    // streams would pass on loss and RTT fields that no block had filled in.
    if ((info.rtcpPacketTypeFlags & (kRtcpSr | kRtcpRr)) != 0 && info.reportBlock) {
      cbRtcpBandwidthObserver_->OnReportBlockReceived(info.remoteSSRC, info.fractionLost, info.roundTripTime,
                                                      info.lastReceivedExtendedHighSeqNum, clock_->GetTimeInMS());
    }
  }
  if (cbRtcpFeedback_ != nullptr) {
    if ((info.rtcpPacketTypeFlags & kRtcpSr) != 0) {
      cbRtcpFeedback_->OnSenderReportReceived(id_, info.remoteSSRC, info.ntp_secs, info.ntp_frac, info.rtp_timestamp);
    } else {
      cbRtcpFeedback_->OnReceiverReportReceived(id_, info.remoteSSRC);
    }
    if ((info.rtcpPacketTypeFlags & kRtcpXrVoipMetric) != 0 && info.VoIPMetric) {
      // info keeps ownership, so the pointer is good only as long as info holds the metric.
      cbRtcpFeedback_->OnVoIPMetricsReceived(id_, info.VoIPMetric.get());
    }
    if ((info.rtcpPacketTypeFlags & kRtcpApp) != 0) {
      cbRtcpFeedback_->OnApplicationDataReceived(id_, info.applicationSubType, info.applicationName,
                                                 static_cast<uint16_t>(info.applicationData.size()),
                                                 info.applicationData.data());
    }
  }
}

int32_t RTCPReceiver::SenderInfoReceived(RTCPSenderInfo* senderInfo) const {
  if (senderInfo == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "dederi::RTCPReceiver::SenderInfoReceived");
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  // Zero seconds serve as the mark for no SR yet, and SetRemoteSSRC restores that state.
  if (lastReceivedSRNTPsecs_ == 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s No received SR", "dederi::RTCPReceiver::SenderInfoReceived");
    return -1;
  }
  *senderInfo = remoteSenderInfo_;
  return 0;
}

// Each output may be null and is then skipped. Unlike SenderInfoReceived, this succeeds even when
// no SR has arrived, so a caller has to check the arrival seconds for zero.
int32_t RTCPReceiver::NTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac, uint32_t* rtcpArrivalTimeSecs,
                          uint32_t* rtcpArrivalTimeFrac, uint32_t* rtcpTimestamp) const {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  if (receivedNTPsecs) *receivedNTPsecs = remoteSenderInfo_.NTPseconds;
  if (receivedNTPfrac) *receivedNTPfrac = remoteSenderInfo_.NTPfraction;
  if (rtcpArrivalTimeSecs) *rtcpArrivalTimeSecs = lastReceivedSRNTPsecs_;
  if (rtcpArrivalTimeFrac) *rtcpArrivalTimeFrac = lastReceivedSRNTPfrac_;
  if (rtcpTimestamp) *rtcpTimestamp = remoteSenderInfo_.RTPtimeStamp;
  return 0;
}

int32_t RTCPReceiver::RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                          uint16_t* maxRTT) const {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  // The key is the source that sent the report, not the stream it describes. An entry appears with
  // the first report block about the own stream and goes with a BYE. Its RTT can still be 0 if no
  // block referred to an SR with a known send time.
  auto it = receivedReportBlockMap_.find(remoteSSRC);
  if (it == receivedReportBlockMap_.end()) {
    return -1;
  }
  if (RTT) *RTT = it->second.RTT;
  if (avgRTT) *avgRTT = it->second.avgRTT;
  if (minRTT) *minRTT = it->second.minRTT;
  if (maxRTT) *maxRTT = it->second.maxRTT;
  return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remoteSSRC) {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  auto it = receivedReportBlockMap_.find(remoteSSRC);
  if (it == receivedReportBlockMap_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tfailed to GetReportBlockInformation(%u)", remoteSSRC);
    return -1;
  }
  it->second.RTT = 0;
  it->second.minRTT = 0;
  it->second.maxRTT = 0;
  it->second.avgRTT = 0;
  // Must be cleared along with the averages, since a count of zero makes the next sample start the
  // mean afresh. The last report block and remoteMaxJitter are kept.
  it->second.numAverageCalcs = 0;
  return 0;
}

int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const {
  if (receiveBlocks == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  for (const auto& [ssrc, block] : receivedReportBlockMap_) {
    // Appends, so elements already in the caller's vector stay in front.
    receiveBlocks->push_back(block.remoteReceiveBlock);
  }
  return 0;
}

int32_t RTCPReceiver::CNAME(uint32_t remoteSSRC, char cName[256]) const {
  if (cName == nullptr) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  auto it = receivedCnameMap_.find(remoteSSRC);
  if (it == receivedCnameMap_.end()) {
    return -1;
  }
  // The clamp to 255 leaves the last of the 256 octets for the terminator.
  const size_t n = std::min<size_t>(it->second.size(), 255);
  std::memcpy(cName, it->second.data(), n);
  cName[n] = '\0';
  return 0;
}

// Returns the number of entries in the bounding set last announced by the remote source, or -1 if
// that source is unknown. tmmbrOwner is set to true but never to false, so the caller must
// initialise it.
int32_t RTCPReceiver::BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec) {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  auto it = receivedInfoMap_.find(remoteSSRC_);
  if (it == receivedInfoMap_.end()) {
    return -1;
  }
  const TMMBRSet& set = it->second.tmmbnBoundingSet;
  const uint32_t n = set.lengthOfSet();
  if (n > 0 && boundingSetRec != nullptr) {
    boundingSetRec->VerifyAndAllocateSet(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
      if (set.Ssrc(i) == SSRC_) {
        tmmbrOwner = true;
      }
      boundingSetRec->SetEntry(i, set.Tmmbr(i), set.PacketOH(i), set.Ssrc(i));
    }
  }
  return static_cast<int32_t>(n);
}

// With a null candidateSet this only counts the stored requests, expired ones included. Otherwise
// it drops expired requests, copies live ones from index accNumCandidates upwards, stops at size
// and returns the next free index. UpdateTMMBR uses the first form to size the set for the second.
int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet) const {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  if (candidateSet == nullptr) {
    uint32_t total = 0;
    for (const auto& [ssrc, ri] : receivedInfoMap_) {
      total += ri.tmmbrSet.lengthOfSet();
    }
    return static_cast<int32_t>(total);
  }
  const int64_t now = clock_->GetTimeInMS();
  uint32_t num = accNumCandidates;
  // Expiry edits the per-source sets; they are bookkeeping, not observable state.
  auto& infoMap = const_cast<std::map<uint32_t, ReceiveInformation>&>(receivedInfoMap_);
  for (auto& [ssrc, ri] : infoMap) {
    if (num >= size) {
      break;
    }
    uint32_t i = 0;
    while (i < ri.tmmbrSet.lengthOfSet() && num < size) {
      // A request without a recorded time is treated as having arrived at 0.
      const int64_t when = i < ri.tmmbrSetTimeouts.size() ? ri.tmmbrSetTimeouts[i] : 0;
      if (now - when > kTmmbrTimeoutMs) {
        ri.tmmbrSet.RemoveEntry(i);
        if (i < ri.tmmbrSetTimeouts.size()) {
          // Erasing moves the later times down to follow their entries, and the appended zero
          // keeps the vector's length. At 32000 ms the times 100, 30000, 31000 become 30000,
          // 31000, 0. The index is not advanced, because the next request now sits in this slot.
          ri.tmmbrSetTimeouts.erase(ri.tmmbrSetTimeouts.begin() + i);
          ri.tmmbrSetTimeouts.push_back(0);
        }
        continue;
      }
      candidateSet->SetEntry(num++, ri.tmmbrSet.Tmmbr(i), ri.tmmbrSet.PacketOH(i), ri.tmmbrSet.Ssrc(i));
      ++i;
    }
  }
  return static_cast<int32_t>(num);
}

// Rebuilds the candidate set from all live requests, derives the bounding set from it and
// announces the result. The receiver lock is released between counting and copying; requests added
// in between cannot overrun the candidate set, because the copy stops at the earlier count.
int32_t RTCPReceiver::UpdateTMMBR() {
  const int32_t size = TMMBRReceived(0, 0, nullptr);
  if (size > 0) {
    TMMBRSet* candidateSet = VerifyAndAllocateCandidateSet(static_cast<uint32_t>(size));
    TMMBRReceived(static_cast<uint32_t>(size), 0, candidateSet);
  } else {
    VerifyAndAllocateCandidateSet(0);
  }
  TMMBRSet* boundingSet = nullptr;
  const int32_t numBounding = FindTMMBRBoundingSet(boundingSet);
  if (numBounding == -1) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to find TMMBR bounding set.");
    return -1;
  }
  // Called for an empty result too, with null, so the owner also learns when the last limit is
  // gone. The rate observer below is told nothing in that case.
  if (owner_ != nullptr) {
    owner_->SetTMMBN(numBounding > 0 ? boundingSet : nullptr);
  }
  if (numBounding == 0) {
    return 0;
  }
  uint32_t minBitrateKbit = 0;
  if (CalcMinBitRate(&minBitrateKbit)) {
    RtpLockScoped lock(criticalSectionFeedbacks_);
    if (cbRtcpBandwidthObserver_ != nullptr) {
      // The minimum is in kbit/s while the observer is given bit/s, so 256 is passed as 256000.
      cbRtcpBandwidthObserver_->OnRateEstimate(minBitrateKbit * 1000);
      Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Set TMMBR request:%d kbps", minBitrateKbit);
    }
  }
  return 0;
}

void RTCPReceiver::PacketTimeout() {
  bool timedOut = false;
  {
    RtpLockScoped lock(criticalSectionRTCPReceiver_);
    // Zero switches the check off in either field: no timeout is configured, or no packet has
    // arrived since the last timeout was reported.
    if (packetTimeOutMS_ == 0 || lastReceived_ == 0) {
      return;
    }
    if (clock_->GetTimeInMS() - lastReceived_ > packetTimeOutMS_) {
      timedOut = true;
      lastReceived_ = 0;  // once per silence
    }
  }
  RtpLockScoped lock(criticalSectionFeedbacks_);
  if (timedOut && cbRtcpFeedback_ != nullptr) {
    cbRtcpFeedback_->OnRTCPTimeout(id_);
  }
}

// Returns true when at least one source's limits were dropped, which tells the caller that the
// bounding set has to be worked out again. Removing a source takes two passes: one resets
// lastTimeReceived after more than 25 seconds without an SR or RR, and a later one erases the
// entry if a BYE marked it. Sources that never said BYE stay in the map.
bool RTCPReceiver::UpdateRTCPReceiveInformationTimers() {
  RtpLockScoped lock(criticalSectionRTCPReceiver_);
  bool updateBoundingSet = false;
  const int64_t now = clock_->GetTimeInMS();
  for (auto it = receivedInfoMap_.begin(); it != receivedInfoMap_.end();) {
    ReceiveInformation& ri = it->second;
    if (ri.lastTimeReceived != 0) {
      if (now - ri.lastTimeReceived > kTmmbrTimeoutMs) {
        ri.tmmbrSet.VerifyAndAllocateSet(0);
        ri.tmmbrSetTimeouts.assign(ri.tmmbrSetTimeouts.size(), 0);
        // Keeps the next pass from reporting the same silence again and opens the way to the erase
        // branch. A new SR or RR sets the time once more.
        ri.lastTimeReceived = 0;
        updateBoundingSet = true;
      }
      ++it;
    } else if (ri.readyForDelete) {
      // erase returns the following iterator, so this branch must not increment it as the others
      // do.
      it = receivedInfoMap_.erase(it);
    } else {
      ++it;
    }
  }
  return updateBoundingSet;
}

}  // namespace dederi
