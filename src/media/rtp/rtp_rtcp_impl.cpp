/*
 * Ties an RTP sender, an RTP receiver, an RTCP sender and an RTCP receiver into one session. Many
 * calls just trace and forward; the logic kept here spans several parts, such as holding one SSRC
 * across them, sorting incoming packets into RTP and RTCP, and choosing when reports go out. A
 * periodic caller drives the timers through Process, packets enter through IncomingPacket and
 * media leaves through SendOutgoingData. A module can be the parent of others, and some calls then
 * go to the children, with the list locked during the walk.
 */
#include "media/rtp/rtp_rtcp_impl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/rtp/rtcp_utility.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

namespace {

constexpr uint16_t kIpPacketSize = 1500;
// Equals kIpPacketSize less 28, the 20 bytes of IPv4 and 8 of UDP that SetTransportOverhead also
// counts.
constexpr uint16_t kMaxDataPayload = 1472;
// A list of exactly this length still goes out as a NACK; one more entry makes SendNACK ask for a
// key frame instead.
constexpr uint16_t kMaxNackListLength = 256;

}  // namespace

// The ownership argument is true only on the path that creates a clock, and it makes the
// destructor delete that clock. A clock from the caller is used as it is. The nothrow form of new
// turns exhausted memory into a null result instead of an exception.
RtpRtcp* RtpRtcp::CreateRtpRtcp(const RtpRtcpConfiguration& configuration) {
  if (configuration.clock != nullptr) {
    return new (std::nothrow) ModuleRtpRtcpImpl(configuration);
  }
  // The caller's record is const, so the new clock goes into a copy.
  RtpRtcpConfiguration copy = configuration;
  copy.clock = ModuleRTPUtility::GetSystemClock();
  auto* module = new (std::nothrow) ModuleRtpRtcpImpl(copy, true);
  // Without a module no destructor will run to free the clock, so it would leak if it were not
  // deleted here.
  if (module == nullptr) {
    delete copy.clock;
  }
  return module;
}

// The clock must not be null, because it is read while the members initialise. The last-run times
// start at the creation time, so the first timeout check in Process is due 100 ms later and the
// first bitrate update 10 ms later. Two of them copy lastProcessTime_, which must stay declared
// ahead of them, since members initialise in declaration order. Three parts receive the this
// pointer before the module is complete, so their constructors must not call back through it.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const RtpRtcpConfiguration& configuration, bool ownsClock)
    : rtpSender_(configuration.id, configuration.audio, configuration.clock),
      rtpReceiver_(configuration.id, configuration.audio, configuration.clock, this),
      rtcpSender_(configuration.id, configuration.audio, configuration.clock, this),
      rtcpReceiver_(configuration.id, configuration.clock, this),
      clock_(configuration.clock),
      ownsClock_(ownsClock),
      id_(configuration.id),
      audio_(configuration.audio),
      lastProcessTime_(configuration.clock->GetTimeInMS()),
      lastPacketTimeoutProcessTime_(lastProcessTime_),
      lastBitrateProcessTime_(lastProcessTime_),
      remoteBitrate_(configuration.remote_bitrate_estimator) {
  if (configuration.default_module != nullptr) {
    defaultModule_ = static_cast<ModuleRtpRtcpImpl*>(configuration.default_module);
    defaultModule_->RegisterChildModule(this);
  }
  rtpReceiver_.RegisterIncomingDataCallback(configuration.incoming_data);
  rtpReceiver_.RegisterIncomingRTPCallback(configuration.incoming_messages);
  rtcpReceiver_.RegisterRtcpObservers(configuration.intra_frame_callback, configuration.bandwidth_callback,
                                      configuration.rtcp_feedback);
  rtpSender_.RegisterAudioCallback(configuration.audio_messages);
  rtpReceiver_.RegisterIncomingAudioCallback(configuration.audio_messages);
  rtpSender_.RegisterSendTransport(configuration.outgoing_transport);
  rtcpSender_.RegisterSendTransport(configuration.outgoing_transport);
  // The RTP sender is the source of the SSRC. Both RTCP parts get the same value, so that reports
  // go out under it and incoming blocks about it can be recognised.
  const uint32_t ssrc = rtpSender_.SSRC();
  rtcpReceiver_.SetSSRC(ssrc);
  rtcpSender_.SetSSRC(ssrc);
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "dederi::ModuleRtpRtcpImpl::ModuleRtpRtcpImpl");
}

// Leaves the parent first, so that it stops forwarding calls to a module that is going away. The
// module's own children are forgotten, not deleted.
ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "dederi::ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl");
  if (defaultModule_ != nullptr) {
    defaultModule_->DeRegisterChildModule(this);
  }
  {
    RtpLockScoped lock(criticalSectionModulePtrs_);
    childModules_.clear();
  }
  if (ownsClock_) {
    // The components keep the pointer until they go; they make no clock calls when destroyed.
    delete clock_;
  }
}

int32_t ModuleRtpRtcpImpl::ChangeUniqueId(int32_t) {
  return 0;  // the id stays as created
}

// The lock is held just for the check. SendOutgoingData takes it again before it walks the list.
bool ModuleRtpRtcpImpl::HaveChildren() const {
  RtpLockScoped lock(criticalSectionModulePtrs_);
  return !childModules_.empty();
}

void ModuleRtpRtcpImpl::RegisterChildModule(RtpRtcp* module) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterChildModule(module:0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  // Adding and removing take both locks, because a walker holds just one: SendBitrates uses the
  // feedback lock, the other walks use criticalSectionModulePtrs_. DeRegisterChildModule takes
  // them in this same order, so the two calls cannot deadlock against each other.
  RtpLockScoped lock(criticalSectionModulePtrs_);
  RtpLockScoped feedback(criticalSectionModulePtrsFeedback_);
  childModules_.push_back(static_cast<ModuleRtpRtcpImpl*>(module));
}

void ModuleRtpRtcpImpl::DeRegisterChildModule(RtpRtcp* module) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterChildModule(module:0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  RtpLockScoped lock(criticalSectionModulePtrs_);
  RtpLockScoped feedback(criticalSectionModulePtrsFeedback_);
  auto it = std::find(childModules_.begin(), childModules_.end(), module);
  // A module that is not in the list is ignored. One entry is removed per call, so a module should
  // be registered once.
  if (it != childModules_.end()) {
    childModules_.erase(it);
  }
}

// Process is due 5 ms after its last run. With a last run at 1000, a call at 1003 returns 2 and
// one at 1007 returns -2; zero or less means it is due now.
int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  return static_cast<int32_t>(lastProcessTime_ + 5 - clock_->GetTimeInMS());
}

// The send step runs on each call, while the timeout and bitrate jobs compare the time read at the
// top with their own last run and wait until they are due. Reports depend on the RTCP sender's
// schedule, and the dead-or-alive timer reads the clock for itself.
int32_t ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->GetTimeInMS();
  lastProcessTime_ = now;
  rtpSender_.ProcessSendToNetwork();
  // The next check counts from the actual run, so a late call shifts the later ones: last at 0 and
  // run at 104, it is next due at 204. The dead-or-alive timer keeps to a fixed grid instead.
  if (now >= lastPacketTimeoutProcessTime_ + 100) {
    rtpReceiver_.PacketTimeout();
    rtcpReceiver_.PacketTimeout();
    lastPacketTimeoutProcessTime_ = now;
  }
  if (now >= lastBitrateProcessTime_ + 10) {
    rtpSender_.ProcessBitrate();
    rtpReceiver_.ProcessBitrate();
    lastBitrateProcessTime_ = now;
  }
  ProcessDeadOrAliveTimer();
  // A parent sends no periodic report from here; a child sends its own when its Process is called.
  if (!HaveChildren() && rtcpSender_.TimeToSendRTCPReport()) {
    uint16_t rtt = 0;
    // While sending, the round-trip time comes from the report blocks the far end has returned,
    // looked up by the reporter's SSRC. If several reporters have one, the last in the list wins.
    // A module that is not sending uses the RTCP receiver's overall figure instead.
    if (rtcpSender_.Sending()) {
      std::vector<RTCPReportBlock> blocks;
      rtcpReceiver_.StatisticsReceived(&blocks);
      for (const RTCPReportBlock& block : blocks) {
        uint16_t value = 0;
        // A non-zero result means no figure for that reporter, and the one found so far stays.
        if (rtcpReceiver_.RTT(block.remoteSSRC, &value, nullptr, nullptr, nullptr) == 0) {
          rtt = value;
        }
      }
    } else {
      rtt = rtcpReceiver_.RTT();
    }
    if (rtt == 0) {
      rtt = 200;  // until a report block says otherwise
    }
    if (remoteBitrate_ != nullptr) {
      remoteBitrate_->SetRtt(rtt);
      // The estimator gets the round-trip time first, then updates, and only then is read, so the
      // target given to the RTCP sender is fresh when the report below goes out. Without TMMBR the
      // estimate is still updated but not passed on.
      remoteBitrate_->UpdateEstimate(rtpReceiver_.SSRC(), now);
      if (TMMBR()) {
        uint32_t target = 0;
        if (remoteBitrate_->LatestEstimate(rtpReceiver_.SSRC(), &target)) {
          rtcpSender_.SetTargetBitrate(target);
        }
      }
    }
    rtcpSender_.SendRTCP(kRtcpReport);
  }
  if (rtcpReceiver_.UpdateRTCPReceiveInformationTimers()) {
    rtcpReceiver_.UpdateTMMBR();
  }
  return 0;
}

// Fires once the time is strictly past the interval, then moves the timer on by exactly one
// interval. Enabled at 1000 with 2 seconds, a call at 3000 does nothing, one at 3004 fires, and
// the next is due after 5000, not 5004. After a long pause each call catches up by one interval.
void ModuleRtpRtcpImpl::ProcessDeadOrAliveTimer() {
  const int64_t now = clock_->GetTimeInMS();
  {
    RtpLockScoped lock(criticalSectionDeadOrAlive_);
    if (!deadOrAliveActive_ || now <= deadOrAliveLastTimer_ + deadOrAliveTimeoutMS_) {
      return;
    }
    deadOrAliveLastTimer_ += deadOrAliveTimeoutMS_;  // on the grid from the enabling time
  }
  // (the receiver calls out to the engine's observer: not under the timer's lock)
  const bool rtcpAlive = rtcpReceiver_.LastReceived() + 12000 > now;
  // RTCP counts as alive for 12 seconds after the last time it was received. The RTP receiver gets
  // this as one input and makes the report.
  rtpReceiver_.ProcessDeadOrAlive(rtcpAlive, now);
}

int32_t ModuleRtpRtcpImpl::SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) {
  if (enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPeriodicDeadOrAliveStatus(enable, %d)", sampleTimeSeconds);
  } else {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPeriodicDeadOrAliveStatus(disable)");
  }
  // Tested before anything is stored, so a refused call leaves the earlier setting in force. With
  // a zero interval the timer would fire whenever the clock had moved since it last fired.
  if (sampleTimeSeconds == 0) {
    return -1;
  }
  RtpLockScoped lock(criticalSectionDeadOrAlive_);
  deadOrAliveActive_ = enable;
  deadOrAliveTimeoutMS_ = sampleTimeSeconds * 1000u;
  deadOrAliveLastTimer_ = clock_->GetTimeInMS();
  return 0;
}

int32_t ModuleRtpRtcpImpl::PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "PeriodicDeadOrAliveStatus()");
  RtpLockScoped lock(criticalSectionDeadOrAlive_);
  enable = deadOrAliveActive_;
  // Undoes the multiplication in SetPeriodicDeadOrAliveStatus without loss: the value stored there
  // is whole seconds times 1000, at most 255000, so the result fits 8 bits.
  sampleTimeSeconds = static_cast<uint8_t>(deadOrAliveTimeoutMS_ / 1000);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetPacketTimeout(uint32_t rtpTimeoutMS, uint32_t rtcpTimeoutMS) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPacketTimeout(%u,%u)", rtpTimeoutMS, rtcpTimeoutMS);
  if (rtpReceiver_.SetPacketTimeout(rtpTimeoutMS) == 0) {
    return rtcpReceiver_.SetPacketTimeout(rtcpTimeoutMS);
  }
  return -1;
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const VideoCodec& videoCodec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterReceivePayload(videoCodec)");
  // Video uses the 90 kHz RTP clock and has no channel count, so these two arguments are fixed.
  // The lookup in ReceivePayloadType passes the same pair and has to stay in step with this call.
  return rtpReceiver_.RegisterReceivePayload(videoCodec.plName, static_cast<int8_t>(videoCodec.plType), 90000, 0,
                                             videoCodec.maxBitrate);
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const CodecInst& voiceCodec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterReceivePayload(voiceCodec)");
  // A negative rate becomes 0 before the cast, since -1 would turn into 4294967295 as an unsigned
  // number. ReceivePayloadType clamps in the same way, so registration and lookup see the same
  // rate.
  return rtpReceiver_.RegisterReceivePayload(
      voiceCodec.plname, static_cast<int8_t>(voiceCodec.pltype), static_cast<uint32_t>(voiceCodec.plfreq),
      static_cast<uint8_t>(voiceCodec.channels), static_cast<uint32_t>(std::max(voiceCodec.rate, 0)));
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const VideoCodec& videoCodec, int8_t* plType) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ReceivePayloadType(videoCodec)");
  return rtpReceiver_.ReceivePayloadType(videoCodec.plName, 90000, 0, videoCodec.maxBitrate, plType);
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const CodecInst& voiceCodec, int8_t* plType) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ReceivePayloadType(voiceCodec)");
  return rtpReceiver_.ReceivePayloadType(voiceCodec.plname, static_cast<uint32_t>(voiceCodec.plfreq),
                                         static_cast<uint8_t>(voiceCodec.channels),
                                         static_cast<uint32_t>(std::max(voiceCodec.rate, 0)), plType);
}

int32_t ModuleRtpRtcpImpl::DeRegisterReceivePayload(int8_t payloadType) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterReceivePayload(%d)", payloadType);
  return rtpReceiver_.DeRegisterReceivePayload(payloadType);
}

int32_t ModuleRtpRtcpImpl::RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtpReceiver_.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) {
  return rtpReceiver_.DeregisterRtpHeaderExtension(type);
}

uint32_t ModuleRtpRtcpImpl::RemoteTimestamp() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteTimestamp()");
  return rtpReceiver_.TimeStamp();
}

int64_t ModuleRtpRtcpImpl::LocalTimeOfRemoteTimeStamp() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "LocalTimeOfRemoteTimeStamp()");
  return rtpReceiver_.LastReceivedTimeMs();
}

int32_t ModuleRtpRtcpImpl::EstimatedRemoteTimeStamp(uint32_t& timestamp) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "EstimatedRemoteTimeStamp()");
  return rtpReceiver_.EstimatedRemoteTimeStamp(timestamp);
}

uint32_t ModuleRtpRtcpImpl::RemoteSSRC() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteSSRC()");
  return rtpReceiver_.SSRC();
}

int32_t ModuleRtpRtcpImpl::RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteCSRCs()");
  return rtpReceiver_.CSRCs(arrOfCSRC);
}

int32_t ModuleRtpRtcpImpl::SSRCFilter(uint32_t& allowedSSRC) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SSRCFilter()");
  return rtpReceiver_.SSRCFilter(allowedSSRC);
}

int32_t ModuleRtpRtcpImpl::SetSSRCFilter(bool enable, uint32_t allowedSSRC) {
  if (enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRCFilter(enable, 0x%x)", allowedSSRC);
  } else {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRCFilter(disable)");
  }
  return rtpReceiver_.SetSSRCFilter(enable, allowedSSRC);
}

int32_t ModuleRtpRtcpImpl::SetRTXReceiveStatus(bool enable, uint32_t SSRC) {
  rtpReceiver_.SetRTXStatus(enable, SSRC);
  return 0;
}

int32_t ModuleRtpRtcpImpl::RTXReceiveStatus(bool* enable, uint32_t* SSRC) const {
  rtpReceiver_.RTXStatus(enable, SSRC);
  return 0;
}

// Wraps the routing so that its several failure exits, for RTP and RTCP alike, are counted in one
// place. The result is passed on unchanged.
int32_t ModuleRtpRtcpImpl::IncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength) {
  const int32_t ret = RouteIncomingPacket(incomingPacket, packetLength);
  if (ret < 0) {
    ++droppedPackets_;
  }
  return ret;
}

// Checks go from cheap to costly: pointer and length before the first byte is read, then the
// version, then the split into RTCP and RTP. An RTP header is parsed only once the packet is known
// not to be RTCP.
int32_t ModuleRtpRtcpImpl::RouteIncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength) {
  Trace::Add(kTraceStateInfo, kTraceVoice, id_, "IncomingPacket(packetLength:%u)", packetLength);
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "IncomingPacket(packetLength:%u)", packetLength);
  // Eight bytes is an RTCP header of four plus one SSRC. A fixed RTP header takes 12, so passing
  // this test does not yet make a packet valid RTP.
  if (incomingPacket == nullptr || packetLength < 8) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid buffer or length");
    return -1;
  }
  // The version sits in the top two bits: 0x80 and 0x90 both carry version 2 and pass, while 0x40
  // carries version 1 and is refused.
  if ((incomingPacket[0] & 0xC0) != 0x80) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid RTP version");
    return -1;
  }
  ModuleRTPUtility::RTPHeaderParser rtpParser(incomingPacket, packetLength);
  if (rtpParser.RTCP()) {
    // Reduced size: any packet type may come first.
    RTCPUtility::RTCPParser rtcpParser(incomingPacket, packetLength, true);
    if (!rtcpParser.IsValid()) {
      Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid RTCP packet");
      return -1;
    }
    RTCPPacketInformation info;
    // Works in two steps: the receiver first collects its findings in info, and the callbacks run
    // afterwards, only if it returned 0. Observers are therefore not called from here for a packet
    // that failed.
    const int32_t ret = rtcpReceiver_.IncomingRTCPPacket(info, &rtcpParser);
    if (ret == 0) {
      rtcpReceiver_.TriggerCallbacksFromRTCPPacket(info);
    }
    return ret;
  }
  // Extension ids are agreed per session, so the parser needs the receiver's registrations to know
  // what an id means. It works from a copy held in a local map.
  RtpHeaderExtensionMap map;
  rtpReceiver_.GetHeaderExtensionMapCopy(&map);
  DedEriRTPHeader header{};
  if (!rtpParser.Parse(header, &map)) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid RTP header");
    return -1;
  }
  return rtpReceiver_.IncomingRTPPacket(&header, incomingPacket, packetLength);
}

int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t size) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetMaxTransferUnit(%u)", size);
  if (size > kIpPacketSize) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Invalid in argument to SetMaxTransferUnit(%u)", size);
    return -1;
  }
  return rtpSender_.SetMaxPayloadLength(static_cast<uint16_t>(size - packetOverHead_), packetOverHead_);
}

int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTransportOverhead(TCP:%d, IPV6:%d authenticationOverhead:%u)",
             TCP, IPV6, authenticationOverhead);
  // IPv6 takes 40 bytes and IPv4 20; TCP adds 20 and UDP 8. Payload plus overhead keeps its sum:
  // from 28 bytes and a payload of 1472, a switch to TCP over IPv6 gives 60, a growth of 32 and a
  // payload of 1440, again 1500 together. Going back gives a growth of -32, which is why it is
  // signed.
  uint16_t packetOverHead = IPV6 ? 40 : 20;
  packetOverHead = static_cast<uint16_t>(packetOverHead + (TCP ? 20 : 8) + authenticationOverhead);
  if (packetOverHead == packetOverHead_) {
    return 0;
  }
  const int16_t growth = static_cast<int16_t>(packetOverHead - packetOverHead_);
  packetOverHead_ = packetOverHead;
  const uint16_t length = static_cast<uint16_t>(rtpSender_.MaxPayloadLength() - growth);
  return rtpSender_.SetMaxPayloadLength(length, packetOverHead_);
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "MaxPayloadLength()");
  return rtpSender_.MaxPayloadLength();
}

uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "MaxDataPayloadLength()");
  // Starts from the own sender's figure, capped at kMaxDataPayload, and lowers it to the smallest
  // child's. An own figure of 1460 with children at 1440 and 1450 gives 1440. Each child applies
  // the same rule, so its own children count too.
  uint16_t minLength = std::min(rtpSender_.MaxDataPayloadLength(), kMaxDataPayload);
  RtpLockScoped lock(criticalSectionModulePtrs_);
  for (const ModuleRtpRtcpImpl* child : childModules_) {
    minLength = std::min(minLength, child->MaxDataPayloadLength());
  }
  return minLength;
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& videoCodec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(plName:%s plType:%d)", videoCodec.plName,
             videoCodec.plType);
  // Kept for SetTargetSendBitrate, which reads the per-stream limits later. simulcast_ needs at
  // least two streams and steers both that call and SendOutgoingData. Both fields are set before
  // the registration is tried, whatever its result.
  sendVideoCodec_ = videoCodec;
  simulcast_ = videoCodec.numberOfSimulcastStreams > 1;
  return rtpSender_.RegisterPayload(videoCodec.plName, static_cast<int8_t>(videoCodec.plType), 90000, 0,
                                    videoCodec.maxBitrate);
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const CodecInst& voiceCodec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(plName:%s plType:%d frequency:%u)",
             voiceCodec.plname, voiceCodec.pltype, voiceCodec.plfreq);
  return rtpSender_.RegisterPayload(voiceCodec.plname, static_cast<int8_t>(voiceCodec.pltype),
                                    static_cast<uint32_t>(voiceCodec.plfreq), static_cast<uint8_t>(voiceCodec.channels),
                                    static_cast<uint32_t>(std::max(voiceCodec.rate, 0)));
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payloadType) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterSendPayload(%d)", payloadType);
  return rtpSender_.DeRegisterSendPayload(payloadType);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtpSender_.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
  return rtpSender_.DeregisterRtpHeaderExtension(type);
}

void ModuleRtpRtcpImpl::SetTransmissionSmoothingStatus(bool enable) {
  rtpSender_.SetTransmissionSmoothingStatus(enable);
}

bool ModuleRtpRtcpImpl::TransmissionSmoothingStatus() const {
  return rtpSender_.TransmissionSmoothingStatus();
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "StartTimestamp()");
  return rtpSender_.StartTimestamp();
}

int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStartTimestamp(%d)", timestamp);
  // Sender reports pair an NTP time with an RTP timestamp, so the RTCP sender needs the same start
  // value as the media. With different values the far end could not line the stream up with
  // others.
  rtcpSender_.SetStartTimestamp(timestamp);
  return rtpSender_.SetStartTimestamp(timestamp, true);
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SequenceNumber()");
  return rtpSender_.SequenceNumber();
}

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSequenceNumber(%d)", seq);
  return rtpSender_.SetSequenceNumber(seq);
}

uint32_t ModuleRtpRtcpImpl::SSRC() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SSRC()");
  return rtpSender_.SSRC();
}

int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRC(%d)", ssrc);
  // The RTP sender is asked first because it may refuse. The RTCP parts then keep the old SSRC,
  // which is still the one on the media.
  if (rtpSender_.SetSSRC(ssrc) != 0) {
    return -1;
  }
  rtcpReceiver_.SetSSRC(ssrc);
  rtcpSender_.SetSSRC(ssrc);
  return 0;
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CSRCs()");
  return rtpSender_.CSRCs(arrOfCSRC);
}

int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCSRCs(arrLength:%d)", arrLength);
  {
    RtpLockScoped lock(criticalSectionModulePtrs_);
    // With children the list goes to them alone, and this module's own senders stay as they were.
    // The children's results are not collected, so 0 here says nothing about them.
    if (!childModules_.empty()) {
      for (ModuleRtpRtcpImpl* child : childModules_) {
        child->SetCSRCs(arrOfCSRC, arrLength);
      }
      return 0;
    }
  }
  // The second bound keeps the trace inside the array when arrLength is larger than kRtpCsrcSize.
  for (uint8_t i = 0; i < arrLength && i < kRtpCsrcSize; ++i) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "\tidx:%d CSRC:%u", i, arrOfCSRC[i]);
  }
  rtcpSender_.SetCSRCs(arrOfCSRC, arrLength);
  return rtpSender_.SetCSRCs(arrOfCSRC, arrLength);
}

int32_t ModuleRtpRtcpImpl::SetCSRCStatus(bool include) {
  rtcpSender_.SetCSRCStatus(include);
  rtpSender_.SetCSRCStatus(include);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXSendStatus(bool enable, bool setSSRC, uint32_t SSRC) {
  rtpSender_.SetRTXStatus(enable, setSSRC, SSRC);
  return 0;
}

int32_t ModuleRtpRtcpImpl::RTXSendStatus(bool* enable, uint32_t* SSRC) const {
  rtpSender_.RTXStatus(enable, SSRC);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, sending ? "SetSendingStatus(sending)" : "SetSendingStatus(stopped)");
  // Without this exit a repeated call would clear the collision flag and put both senders through
  // the change again.
  if (rtcpSender_.Sending() == sending) {
    return 0;
  }
  // The RTCP sender switches first, while it still holds the SSRC used so far. A failure is traced
  // and the switch goes on, so the RTP sender does not stay in the old state.
  if (rtcpSender_.SetSendingStatus(sending) != 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to send RTCP BYE");
  }
  // Lets SetRemoteSSRC react to a collision again after the change of state.
  collisionDetected_ = false;
  rtpSender_.SetSendingStatus(sending);
  if (sending) {
    // Read after the RTP sender has started, so that reports use the timestamp base of this run.
    rtcpSender_.SetStartTimestamp(rtpSender_.StartTimestamp());
  }
  // The SSRC may differ once the RTP sender has switched, so it is read again and given to both
  // RTCP parts. Otherwise reports could name a stream that is no longer sent.
  const uint32_t ssrc = rtpSender_.SSRC();
  rtcpReceiver_.SetSSRC(ssrc);
  rtcpSender_.SetSSRC(ssrc);
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "Sending()");
  return rtcpSender_.Sending();
}

int32_t ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             sending ? "SetSendingMediaStatus(sending)" : "SetSendingMediaStatus(stopped)");
  rtpSender_.SetSendingMediaStatus(sending);
  return 0;
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "Sending()");
  RtpLockScoped lock(criticalSectionModulePtrs_);
  // With children the answer is whether at least one of them sends; the module's own flag is then
  // not looked at.
  if (childModules_.empty()) {
    return rtpSender_.SendingMedia();
  }
  for (const ModuleRtpRtcpImpl* child : childModules_) {
    if (child->rtpSender_.SendingMedia()) {
      return true;
    }
  }
  return false;
}

void ModuleRtpRtcpImpl::SendBitrates(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate,
                                     uint32_t* nackRate) const {
  // Uses the feedback lock, so the rates can be read while another thread holds
  // criticalSectionModulePtrs_ for a longer call such as SendOutgoingData. A child's call takes
  // the child's own lock.
  RtpLockScoped lock(criticalSectionModulePtrsFeedback_);
  if (!childModules_.empty()) {
    uint32_t total = 0, video = 0, fec = 0, nack = 0;
    for (const ModuleRtpRtcpImpl* child : childModules_) {
      uint32_t t = 0, v = 0, f = 0, n = 0;
      child->SendBitrates(&t, &v, &f, &n);
      total += t;
      video += v;
      fec += f;
      nack += n;
    }
    if (totalRate) *totalRate = total;
    if (videoRate) *videoRate = video;
    if (fecRate) *fecRate = fec;
    if (nackRate) *nackRate = nack;
    return;
  }
  if (totalRate) *totalRate = rtpSender_.BitrateLast();
  if (videoRate) *videoRate = rtpSender_.VideoBitrateSent();
  if (fecRate) *fecRate = rtpSender_.FecOverheadRate();
  if (nackRate) *nackRate = rtpSender_.NackOverheadRate();
}

int32_t ModuleRtpRtcpImpl::EstimatedReceiveBandwidth(uint32_t* availableBandwidth) const {
  if (remoteBitrate_ == nullptr) {
    return -1;
  }
  return remoteBitrate_->LatestEstimate(rtpReceiver_.SSRC(), availableBandwidth) ? 0 : -1;
}

int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                            int64_t captureTimeMs, const uint8_t* payloadData, uint32_t payloadSize,
                                            const FragmentationInfo* fragmentation, const RTPVideoHeader* rtpVideoHdr) {
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "SendOutgoingData(frameType:%d payloadType:%d timeStamp:%u size:%u)",
             frameType, payloadType, timeStamp, payloadSize);
  // Has to come before a report can go out below, so that a sender report relates to this frame
  // and not to the one before. A parent records the time too, although its children do the
  // sending.
  rtcpSender_.SetLastFrameTime(timeStamp, captureTimeMs);
  if (!HaveChildren()) {
    if (rtcpSender_.TimeToSendRTCPReport(frameType == kVideoFrameKey)) {
      rtcpSender_.SendRTCP(kRtcpReport);
    }
    return rtpSender_.SendOutgoingData(frameType, payloadType, timeStamp, captureTimeMs, payloadData, payloadSize,
                                       fragmentation, nullptr, rtpVideoHdr);
  }
  RtpLockScoped lock(criticalSectionModulePtrs_);
  if (simulcast_) {
    if (rtpVideoHdr == nullptr) {
      return -1;
    }
    // The index counts just the children that are sending media. With a first child sending, a
    // second paused and a third sending, simulcastIdx 1 picks the third. An index past the active
    // children falls through to -1.
    int idx = 0;
    for (ModuleRtpRtcpImpl* child : childModules_) {
      if (!child->SendingMedia()) {
        continue;
      }
      if (idx == rtpVideoHdr->simulcastIdx) {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendOutgoingData(SimulcastIdx:%u size:%u, ssrc:0x%x)", idx,
                   payloadSize, child->rtpSender_.SSRC());
        return child->SendOutgoingData(frameType, payloadType, timeStamp, captureTimeMs, payloadData, payloadSize,
                                       fragmentation, rtpVideoHdr);
      }
      ++idx;
    }
    return -1;
  }
  // Without simulcast each child gets the same frame, and the result returned is the last child's.
  int32_t ret = -1;
  for (ModuleRtpRtcpImpl* child : childModules_) {
    ret = child->SendOutgoingData(frameType, payloadType, timeStamp, captureTimeMs, payloadData, payloadSize,
                                  fragmentation, rtpVideoHdr);
  }
  return ret;
}

RTCPMethod ModuleRtpRtcpImpl::RTCP() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RTCP()");
  // A sender that is off settles the answer, whatever the receiver holds. Otherwise the receiver's
  // mode is returned; SetRTCPStatus sets it to the same method, after the sender has accepted.
  if (rtcpSender_.Status() != kRtcpOff) {
    return rtcpReceiver_.Status();
  }
  return kRtcpOff;
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPStatus(%d)", method);
  if (rtcpSender_.SetRTCPStatus(method) == 0) {
    return rtcpReceiver_.SetRTCPStatus(method);
  }
  return -1;
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char cName[256]) {
  // Formatting a null pointer with %s is undefined, so the trace prints an empty string instead.
  // The RTCP sender still gets the pointer as it was passed.
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCNAME(%s)", cName != nullptr ? cName : "");
  return rtcpSender_.SetCNAME(cName);
}

int32_t ModuleRtpRtcpImpl::CNAME(char cName[256]) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CNAME()");
  return rtcpSender_.CNAME(cName);
}

int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remoteSSRC, char cName[256]) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteCNAME(SSRC:%u)", remoteSSRC);
  return rtcpReceiver_.CNAME(remoteSSRC, cName);
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac,
                                     uint32_t* RTCPArrivalTimeSecs, uint32_t* RTCPArrivalTimeFrac,
                                     uint32_t* rtcp_timestamp) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteNTP()");
  return rtcpReceiver_.NTP(ReceivedNTPsecs, ReceivedNTPfrac, RTCPArrivalTimeSecs, RTCPArrivalTimeFrac, rtcp_timestamp);
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t SSRC, const char cName[256]) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "AddMixedCNAME(SSRC:%u)", SSRC);
  return rtcpSender_.AddMixedCNAME(SSRC, cName);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t SSRC) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoveMixedCNAME(SSRC:%u)", SSRC);
  return rtcpSender_.RemoveMixedCNAME(SSRC);
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                               uint16_t* maxRTT) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RTT()");
  return rtcpReceiver_.RTT(remoteSSRC, RTT, avgRTT, minRTT, maxRTT);
}

int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t remoteSSRC) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetRTT(SSRC:%u)", remoteSSRC);
  return rtcpReceiver_.ResetRTT(remoteSSRC);
}

int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcpPacketType) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCP(0x%x)", rtcpPacketType);
  return rtcpSender_.SendRTCP(rtcpPacketType);
}

int32_t ModuleRtpRtcpImpl::SendRTCPReferencePictureSelection(uint64_t pictureID) {
  // The second and third arguments are the NACK count and list, empty here; the picture id goes in
  // the last one. The slice loss call below uses the same slots with an 8-bit id.
  return rtcpSender_.SendRTCP(kRtcpRpsi, 0, nullptr, false, pictureID);
}

int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint8_t pictureID) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCPSliceLossIndication (pictureID:%d)", pictureID);
  return rtcpSender_.SendRTCP(kRtcpSli, 0, nullptr, false, pictureID);
}

int32_t ModuleRtpRtcpImpl::ResetStatisticsRTP() {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetStatisticsRTP()");
  rtpReceiver_.ResetStatistics();
  return 0;
}

int32_t ModuleRtpRtcpImpl::StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                         uint32_t* jitter, uint32_t* max_jitter) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "StatisticsRTP()");
  // Takes a figure the receiver hands out but this call does not return; ReportBlockStatistics
  // passes it on to its caller.
  uint32_t jitterTransmissionTimeOffset = 0;
  // Without RTCP nobody else resets the report window.
  const int32_t ret = rtpReceiver_.Statistics(fraction_lost, cum_lost, ext_max, jitter, max_jitter,
                                              &jitterTransmissionTimeOffset, rtcpSender_.Status() == kRtcpOff);
  if (ret == -1) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "StatisticsRTP() no statisitics availble");
  }
  return ret;
}

int32_t ModuleRtpRtcpImpl::ResetReceiveDataCountersRTP() {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetReceiveDataCountersRTP()");
  return rtpReceiver_.ResetDataCounters();
}

int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP() {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetSendDataCountersRTP()");
  rtpSender_.ResetDataCounters();
  return 0;
}

int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                                           uint32_t* packetsReceived) const {
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "DataCountersRTP()");
  // A null pointer skips a sent counter. The two received pointers go to the receiver unchecked,
  // and the return value comes from there.
  if (bytesSent) *bytesSent = rtpSender_.Bytes();
  if (packetsSent) *packetsSent = rtpSender_.Packets();
  return rtpReceiver_.DataCounters(bytesReceived, packetsReceived);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteRTCPStat()");
  return rtcpReceiver_.StatisticsReceived(receiveBlocks);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(RTCPSenderInfo* senderInfo) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteRTCPStat()");
  return rtcpReceiver_.SenderInfoReceived(senderInfo);
}

int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "AddRTCPReportBlock()");
  return rtcpSender_.AddReportBlock(SSRC, receiveBlock);
}

int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t SSRC) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoveRTCPReportBlock()");
  return rtcpSender_.RemoveReportBlock(SSRC);
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                          uint16_t length) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPApplicationSpecificData(subType:%d name:0x%x)", subType,
             name);
  return rtcpSender_.SetApplicationSpecificData(subType, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPVoIPMetrics()");
  return rtcpSender_.SetRTCPVoIPMetrics(VoIPMetric);
}

bool ModuleRtpRtcpImpl::REMB() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "REMB()");
  return rtcpSender_.REMB();
}

int32_t ModuleRtpRtcpImpl::SetREMBStatus(bool enable) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, enable ? "SetREMBStatus(enable)" : "SetREMBStatus(disable)");
  return rtcpSender_.SetREMBStatus(enable);
}

int32_t ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetREMBData(bitrate:%d,?,?)", bitrate);
  return rtcpSender_.SetREMBData(bitrate, numberOfSSRC, SSRC);
}

bool ModuleRtpRtcpImpl::IJ() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "IJ()");
  return rtcpSender_.IJ();
}

int32_t ModuleRtpRtcpImpl::SetIJStatus(bool enable) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetIJStatus(%s)", enable ? "true" : "false");
  return rtcpSender_.SetIJStatus(enable);
}

bool ModuleRtpRtcpImpl::TMMBR() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "TMMBR()");
  return rtcpSender_.TMMBR();
}

int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, enable ? "SetTMMBRStatus(enable)" : "SetTMMBRStatus(disable)");
  return rtcpSender_.SetTMMBRStatus(enable);
}

NACKMethod ModuleRtpRtcpImpl::NACK() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "NACK()");
  RtpLockScoped lock(criticalSectionModulePtrs_);
  // The first child with NACK on decides, and the module's own method counts only when no child
  // has it on. SendNACK, by contrast, looks at nackMethod_ alone.
  for (const ModuleRtpRtcpImpl* child : childModules_) {
    const NACKMethod method = child->NACK();
    if (method != kNackOff) {
      return method;
    }
  }
  return nackMethod_;
}

int32_t ModuleRtpRtcpImpl::SetNACKStatus(NACKMethod method) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetNACKStatus(%u)", method);
  // Kept here for SendNACK and also given to the RTP receiver, so both sides of the module work
  // with the same method.
  nackMethod_ = method;
  rtpReceiver_.SetNACKStatus(method);
  return 0;
}

int ModuleRtpRtcpImpl::SelectiveRetransmissions() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SelectiveRetransmissions()");
  return rtpSender_.SelectiveRetransmissions();
}

int ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSelectiveRetransmissions(%u)", settings);
  return rtpSender_.SetSelectiveRetransmissions(settings);
}

int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nackList, uint16_t size) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendNACK(size:%u)", size);
  // Tested before the pointer, so a long list leads to a key frame request even with a null
  // nackList. The result is -1 whether or not that request went out, since no NACK was sent.
  if (size > kMaxNackListLength) {
    RequestKeyFrame();
    return -1;
  }
  if (size == 0 || nackList == nullptr) {
    return -1;
  }
  // Starts at 0, which the next step reads as no round-trip time known. The null arguments leave
  // out the other figures.
  uint16_t avgRTT = 0;
  rtcpReceiver_.RTT(rtpReceiver_.SSRC(), nullptr, &avgRTT, nullptr, nullptr);
  // One and a half average round trips plus 5 ms, which gives a resent packet time to arrive
  // before it is asked for again. An average of 80 gives 5 + 120 = 125 ms; with no average the
  // wait is 100 ms.
  const uint32_t waitTime = avgRTT == 0 ? 100 : 5 + ((avgRTT * 3) >> 1);
  const uint32_t now = static_cast<uint32_t>(clock_->GetTimeInMS());
  // The last sequence number stands for the whole list. Sent at 1000 with a wait of 125, the same
  // ending is held back at 1100, since 1000 >= 975, and goes out at 1126, since 1000 < 1001. A
  // list with a new ending goes out at once.
  if (nackLastTimeSent_ >= now - waitTime && nackLastSeqNumberSent_ == nackList[size - 1]) {
    return 0;  // nothing new to ask for yet
  }
  nackLastTimeSent_ = now;
  nackLastSeqNumberSent_ = nackList[size - 1];
  // With NACK off nothing is sent and the caller gets -1.
  if (nackMethod_ == kNackRtcp) {
    return rtcpSender_.SendRTCP(kRtcpNack, size, nackList);
  }
  return -1;
}

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t numberToStore) {
  if (enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStorePacketsStatus(enable, numberToStore:%d)", numberToStore);
  } else {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStorePacketsStatus(disable)");
  }
  return rtpSender_.SetStorePacketsStatus(enable, numberToStore);
}

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t packetSizeSamples) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetAudioPacketSize(%u)", packetSizeSamples);
  return rtpSender_.SetAudioPacketSize(packetSizeSamples);
}

int32_t ModuleRtpRtcpImpl::SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "SetTelephoneEventStatus(enable:%d forwardToDecoder:%d detectEndOfTone:%d)", enable, forwardToDecoder,
             detectEndOfTone);
  return rtpReceiver_.SetTelephoneEventStatus(enable, forwardToDecoder, detectEndOfTone);
}

bool ModuleRtpRtcpImpl::TelephoneEvent() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "TelephoneEvent()");
  return rtpReceiver_.TelephoneEvent();
}

bool ModuleRtpRtcpImpl::TelephoneEventForwardToDecoder() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "TelephoneEventForwardToDecoder()");
  return rtpReceiver_.TelephoneEventForwardToDecoder();
}

bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t& telephoneEvent) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendTelephoneEventActive()");
  return rtpSender_.SendTelephoneEventActive(telephoneEvent);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendTelephoneEventOutband(key:%u, timeMs:%u, level:%u)", key,
             time_ms, level);
  return rtpSender_.SendTelephoneEvent(key, time_ms, level);
}

int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t payloadType) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSendREDPayloadType(%d)", payloadType);
  return rtpSender_.SetRED(payloadType);
}

int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t& payloadType) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendREDPayloadType()");
  return rtpSender_.RED(&payloadType);
}

int32_t ModuleRtpRtcpImpl::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTPAudioLevelIndicationStatus(enable=%d, ID=%u)", enable, ID);
  // The receiver needs the extension id to find the level in incoming packets, so both directions
  // are set together. The result returned is the sender's alone.
  if (enable) {
    rtpReceiver_.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, ID);
  } else {
    rtpReceiver_.DeregisterRtpHeaderExtension(kRtpExtensionAudioLevel);
  }
  return rtpSender_.SetAudioLevelIndicationStatus(enable, ID);
}

int32_t ModuleRtpRtcpImpl::GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "GetRTPAudioLevelIndicationStatus()");
  return rtpSender_.AudioLevelIndicationStatus(&enable, &ID);
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_dBov) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetAudioLevel(level_dBov:%u)", level_dBov);
  return rtpSender_.SetAudioLevel(level_dBov);
}

int32_t ModuleRtpRtcpImpl::SetCameraDelay(int32_t delayMS) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCameraDelay(%d)", delayMS);
  RtpLockScoped lock(criticalSectionModulePtrs_);
  // Works down the tree: a module with children passes the delay on and leaves its own RTCP sender
  // alone, while one without children applies it. A child's call takes that child's lock, not this
  // one.
  if (!childModules_.empty()) {
    for (ModuleRtpRtcpImpl* child : childModules_) {
      child->SetCameraDelay(delayMS);
    }
    return 0;
  }
  return rtcpSender_.SetCameraDelay(delayMS);
}

void ModuleRtpRtcpImpl::SetTargetSendBitrate(uint32_t bitrate) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTargetSendBitrate: %ubit", bitrate);
  RtpLockScoped lock(criticalSectionModulePtrs_);
  if (childModules_.empty()) {
    rtpSender_.SetTargetSendBitrate(bitrate);
    return;
  }
  // Fills the streams in list order, each up to its own limit in kilobits, turned into bits by the
  // factor 1000. A bitrate of 700000 with limits of 500 and 1000 gives the first stream 500000 and
  // the second 200000; a third would get 0. A paused child is passed over without using up a
  // stream, which matches how SendOutgoingData counts.
  if (simulcast_) {
    uint32_t remaining = bitrate;
    int stream = 0;
    for (ModuleRtpRtcpImpl* child : childModules_) {
      // Both the codec's stream count and the array size bound the index before simulcastStream is
      // read. Children past that point keep the rate they had.
      if (stream >= sendVideoCodec_.numberOfSimulcastStreams || stream >= kMaxSimulcastStreams) {
        break;
      }
      if (!child->SendingMedia()) {
        continue;
      }
      const uint32_t streamRate = sendVideoCodec_.simulcastStream[stream].maxBitrate * 1000;
      const uint32_t rate = std::min(streamRate, remaining);
      child->SetTargetSendBitrate(rate);
      // Cannot wrap below zero, because rate is at most remaining.
      remaining -= rate;
      ++stream;
    }
    return;
  }
  // Without simulcast each child gets the full rate; it is not divided among them.
  for (ModuleRtpRtcpImpl* child : childModules_) {
    child->SetTargetSendBitrate(bitrate);
  }
}

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) {
  if (enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(enable, %u)", payloadTypeRED);
  } else {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(disable)");
  }
  return rtpSender_.SetGenericFECStatus(enable, payloadTypeRED, payloadTypeFEC);
}

int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "GenericFECStatus()");
  // Collected first but applied last, because the own sender writes enable and would overwrite it.
  // The payload types returned are this module's, even when only a child has FEC on; the child's
  // values in r and f are dropped.
  bool childEnabled = false;
  {
    RtpLockScoped lock(criticalSectionModulePtrs_);
    for (ModuleRtpRtcpImpl* child : childModules_) {
      bool e = false;
      uint8_t r = 0;
      uint8_t f = 0;
      if (child->GenericFECStatus(e, r, f) == 0 && e) {
        childEnabled = true;
      }
    }
  }
  const int32_t ret = rtpSender_.GenericFECStatus(&enable, &payloadTypeRED, &payloadTypeFEC);
  if (childEnabled) {
    enable = true;
  }
  return ret;
}

int32_t ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams* deltaParams,
                                            const FecProtectionParams* keyParams) {
  RtpLockScoped lock(criticalSectionModulePtrs_);
  // Children get the same pair of parameter sets, and their results are dropped. The own sender is
  // set only when there are none.
  if (!childModules_.empty()) {
    for (ModuleRtpRtcpImpl* child : childModules_) {
      child->SetFecParameters(deltaParams, keyParams);
    }
    return 0;
  }
  return rtpSender_.SetFecParameters(deltaParams, keyParams);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(KeyFrameRequestMethod method) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetKeyFrameRequestMethod(method:%u)", method);
  // Takes effect with the next RequestKeyFrame; nothing is sent here.
  keyFrameReqMethod_ = method;
  return 0;
}

int32_t ModuleRtpRtcpImpl::RequestKeyFrame() {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RequestKeyFrame");
  // The RTP form is refused for audio, while the two RTCP forms do not look at the media type. A
  // value outside the enum matches no case and reaches the final -1.
  switch (keyFrameReqMethod_) {
    case kKeyFrameReqFirRtp:
      return audio_ ? -1 : rtpSender_.SendRTPIntraRequest();
    case kKeyFrameReqPliRtcp:
      return rtcpSender_.SendRTCP(kRtcpPli);
    case kKeyFrameReqFirRtcp:
      return rtcpSender_.SendRTCP(kRtcpFir);
  }
  return -1;
}

int8_t ModuleRtpRtcpImpl::SendPayloadType() const {
  return rtpSender_.SendPayloadType();
}

uint32_t ModuleRtpRtcpImpl::PacketCountSent() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "PacketCountSent()");
  return rtpSender_.Packets();
}

uint32_t ModuleRtpRtcpImpl::CurrentSendFrequencyHz() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CurrentSendFrequencyHz()");
  return rtpSender_.AudioFrequency();
}

uint32_t ModuleRtpRtcpImpl::ByteCountSent() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ByteCountSent()");
  return rtpSender_.Bytes();
}

int32_t ModuleRtpRtcpImpl::ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                                 uint32_t* jitter, uint32_t* jitterTransmissionTimeOffset) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ReportBlockStatistics()");
  return rtpReceiver_.Statistics(fractionLost, cumulativeLost, extendedMax, jitter, nullptr,
                                 jitterTransmissionTimeOffset, true);
}

RtpVideoCodecTypes ModuleRtpRtcpImpl::ReceiveVideoCodec() const {
  return rtpReceiver_.VideoCodecType();
}

RtpVideoCodecTypes ModuleRtpRtcpImpl::SendingVideoCodec() const {
  // An audio module has no video codec, so the RTP sender is not asked.
  return audio_ ? kRtpNoVideo : rtpSender_.VideoCodecType();
}

int32_t ModuleRtpRtcpImpl::LastSRArrival(uint32_t* arrivalSecs, uint32_t* arrivalFrac, uint32_t* remoteSR) const {
  uint32_t ntpSecs = 0;
  uint32_t ntpFrac = 0;
  uint32_t secs = 0;
  uint32_t frac = 0;
  // Works on locals, so the caller's values stay untouched on failure. An arrival time with both
  // halves zero counts as no sender report received yet.
  if (rtcpReceiver_.NTP(&ntpSecs, &ntpFrac, &secs, &frac, nullptr) != 0 || (secs == 0 && frac == 0)) {
    return -1;
  }
  if (arrivalSecs) *arrivalSecs = secs;
  if (arrivalFrac) *arrivalFrac = frac;
  // Joins the low 16 bits of the seconds with the high 16 bits of the fraction, the form report
  // blocks use to name a sender report. Seconds 0x12345678 and fraction 0x9ABCDEF0 give
  // 0x56789ABC.
  if (remoteSR) *remoteSR = ((ntpSecs & 0xFFFF) << 16) | (ntpFrac >> 16);
  return 0;
}

int32_t ModuleRtpRtcpImpl::BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec) {
  return rtcpReceiver_.BoundingSet(tmmbrOwner, boundingSetRec);
}

// Also resolves an SSRC collision: if the far end uses our SSRC, the RTP sender picks a new one
// and the RTCP parts follow. collisionDetected_ allows one such attempt until SetSendingStatus
// changes the state.
void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t SSRC) {
  rtcpSender_.SetRemoteSSRC(SSRC);
  rtcpReceiver_.SetRemoteSSRC(SSRC);
  if (rtpSender_.SSRC() != SSRC || collisionDetected_) {
    return;
  }
  collisionDetected_ = true;
  const uint32_t newSSRC = rtpSender_.GenerateNewSSRC();
  if (newSSRC == 0) {
    return;  // the SSRC was set by the application
  }
  // The BYE has to leave before SetSSRC below, while the RTCP sender still holds the old SSRC.
  // Sent afterwards, it would sign off the new stream instead of the one given up.
  if (rtcpSender_.Sending()) {
    rtcpSender_.SendRTCP(kRtcpBye);
  }
  rtcpSender_.SetSSRC(newSSRC);
  rtcpReceiver_.SetSSRC(newSSRC);
}

uint32_t ModuleRtpRtcpImpl::SendTimeOfSR(uint32_t lastSR) {
  return rtcpSender_.SendTimeOfSendReport(lastSR);
}

void ModuleRtpRtcpImpl::SetTMMBN(const TMMBRSet* boundingSet) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTMMBN()");
  // Scales the configured maximum down by 1000, bits to kilobits, and drops the remainder: 2500999
  // becomes 2500.
  rtcpSender_.SetTMMBN(boundingSet, rtpSender_.MaxConfiguredBitrateVideo() / 1000);
}

void ModuleRtpRtcpImpl::NACKReceived(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers) {
  // Resending needs packets that were kept, so without storage the request is ignored, as is an
  // empty list.
  if (!rtpSender_.StorePackets() || nackSequenceNumbersLength == 0) {
    return;
  }
  uint16_t avgRTT = 0;
  rtcpReceiver_.RTT(rtpReceiver_.SSRC(), nullptr, &avgRTT, nullptr, nullptr);
  // The average round-trip time goes along, 0 when none was found, so that the sender can take it
  // into account when it resends.
  rtpSender_.OnReceivedNACK(nackSequenceNumbersLength, nackSequenceNumbers, avgRTT);
}

// Sends a sender report at once, without waiting for the schedule that Process follows.
void ModuleRtpRtcpImpl::SRRequested() {
  rtcpSender_.SendRTCP(kRtcpSr);
}

}  // namespace dederi
