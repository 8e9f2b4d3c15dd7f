// The voice channel's RTP/RTCP settings and statistics and its socket options: thin layers over
// the RTP/RTCP module, the UDP transport and the coding module.
#include <strings.h>

#include <cstring>

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/statistics.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voice_channel.h"

namespace dederi::voe {

// The observer member and the error text go to a helper shared with the RTCP pair below, so both
// kinds of observer follow the same registration rules.
int VoiceChannel::RegisterRTPObserver(VoERTPObserver& observer) {
  return RegisterObserver(rtp_observer_, observer, "RegisterRTPObserver() observer already enabled");
}

int VoiceChannel::DeRegisterRTPObserver() {
  return DeRegisterObserver(rtp_observer_, "DeRegisterRTPObserver() observer already disabled");
}

int VoiceChannel::RegisterRTCPObserver(VoERTCPObserver& observer) {
  return RegisterObserver(rtcp_observer_, observer, "RegisterRTCPObserver() observer already enabled");
}

int VoiceChannel::DeRegisterRTCPObserver() {
  return DeRegisterObserver(rtcp_observer_, "DeRegisterRTCPObserver() observer already disabled");
}

// The SSRC identifies the outgoing stream to its receivers, so it can be set only while the
// channel is not sending; during sending the call is refused and the old value stays.
int VoiceChannel::SetLocalSSRC(unsigned int ssrc) {
  if (Sending()) {
    SetLastError(kVeAlreadySending, kTraceError, "SetLocalSSRC() already sending");
    return -1;
  }
  if (rtp_rtcp_module_->SetSSRC(ssrc) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetLocalSSRC() failed to set SSRC");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetLocalSSRC(unsigned int& ssrc) {
  ssrc = rtp_rtcp_module_->SSRC();
  return 0;
}

int VoiceChannel::GetRemoteSSRC(unsigned int& ssrc) {
  ssrc = rtp_rtcp_module_->RemoteSSRC();
  return 0;
}

// Returns the number of contributing sources the module reports and copies them out. The caller's
// array must have room for 15 entries, the most that an RTP header's four-bit CSRC count can
// announce.
int VoiceChannel::GetRemoteCSRCs(unsigned int arrCSRC[15]) {
  if (arrCSRC == nullptr) {
    SetLastError(kVeInvalidArgument, kTraceError, "GetRemoteCSRCs() invalid array argument");
    return -1;
  }
  uint32_t csrcs[kRtpCsrcSize] = {};
  const int count = rtp_rtcp_module_->CSRCs(csrcs);
  // Zero and negative results go back unchanged and the caller's array is not touched, so a caller
  // must look at the result before reading any entry.
  if (count <= 0) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetRemoteCSRCs() => list is empty!");
    return count;
  }
  // Only the first `count` entries are written; with a count of 2, elements 2 to 14 of the
  // caller's array keep what they held.
  for (int i = 0; i < count && i < 15; ++i) arrCSRC[i] = csrcs[i];
  return count;
}

// Puts the audio level into outgoing packets. That takes two parts: the level estimator, which
// measures, and the RTP module, which writes the header extension under the given ID.
int VoiceChannel::SetRTPAudioLevelIndicationStatus(bool enable, unsigned char ID) {
  // The processing object is created on first use and then kept, so later calls, also those that
  // disable the indication, find it in place.
  if (tx_audio_processing_ == nullptr) {
    tx_audio_processing_ = AudioProcessing::Create(module_id_);
    if (tx_audio_processing_ == nullptr) {
      SetLastError(kVeModuleCreationFailed, kTraceCritical, "Failed to create AudioProcessing");
      return -1;
    }
  }
  // A failure here is recorded as a warning and does not end the call; the result the caller gets
  // is the RTP module's.
  if (tx_audio_processing_->level_estimator()->Enable(enable) != 0) {
    SetLastError(kVeApmError, kTraceWarning, "Failed to enable AudioProcessing::level_estimator()");
  }
  include_audio_level_indication_ = enable;
  return rtp_rtcp_module_->SetRTPAudioLevelIndicationStatus(enable, ID);
}

int VoiceChannel::GetRTPAudioLevelIndicationStatus(bool& enabled, unsigned char& ID) {
  // The module fills a local byte which is then copied out whatever the result, so ID reads 0 if
  // the module left it alone.
  uint8_t id = 0;
  const int result = rtp_rtcp_module_->GetRTPAudioLevelIndicationStatus(enabled, id);
  ID = id;
  return result;
}

int VoiceChannel::SetRTCPStatus(bool enable) {
  // Enabling selects compound RTCP packets; this interface offers no way to ask for another mode.
  if (rtp_rtcp_module_->SetRTCPStatus(enable ? kRtcpCompound : kRtcpOff) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetRTCPStatus() failed to set RTCP status");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetRTCPStatus(bool& enabled) {
  // Any mode other than off counts as enabled, so the answer does not tell which mode is in use.
  enabled = rtp_rtcp_module_->RTCP() != kRtcpOff;
  return 0;
}

int VoiceChannel::SetRTCP_CNAME(const char cName[256]) {
  if (rtp_rtcp_module_->SetCNAME(cName) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetRTCP_CNAME() failed to set RTCP CNAME");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetRTCP_CNAME(char cName[256]) {
  if (rtp_rtcp_module_->CNAME(cName) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "GetRTCP_CNAME() failed to retrieve RTCP CNAME");
    return -1;
  }
  return 0;
}

// Looks up the name that the remote side announced for its current SSRC. It is read into a local
// buffer first, so the caller's buffer stays unchanged on failure.
int VoiceChannel::GetRemoteRTCP_CNAME(char cName[256]) {
  if (cName == nullptr) {
    SetLastError(kVeInvalidArgument, kTraceError, "GetRemoteRTCP_CNAME() invalid CNAME input buffer");
    return -1;
  }
  char cname[256] = {};
  if (rtp_rtcp_module_->RemoteCNAME(rtp_rtcp_module_->RemoteSSRC(), cname) != 0) {
    SetLastError(kVeCannotRetrieveCName, kTraceError, "GetRemoteRTCP_CNAME() failed to retrieve remote RTCP CNAME");
    return -1;
  }
  // Ending the text at the last byte bounds the copy below: at most 255 characters and the
  // terminator, which is why the caller must provide 256 bytes.
  cname[255] = '\0';
  std::strcpy(cName, cname);
  return 0;
}

// Combines the remote side's latest sender information with this channel's own RTCP playout
// timestamp. Jitter and loss come from report blocks and are optional: a null pointer means the
// caller does not want that value.
int VoiceChannel::GetRemoteRTCPData(unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                                    unsigned int& playoutTimestamp, unsigned int* jitter,
                                    unsigned short* fractionLost) {
  RTCPSenderInfo senderInfo{};
  if (rtp_rtcp_module_->RemoteRTCPStat(&senderInfo) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "GetRemoteRTCPData() failed to retrieve sender info for remote side");
    return -1;
  }
  // These four outputs are written before the report blocks are looked at, so they are already
  // filled in when the call returns -1 for want of a block.
  NTPHigh = senderInfo.NTPseconds;
  NTPLow = senderInfo.NTPfraction;
  timestamp = senderInfo.RTPtimeStamp;
  playoutTimestamp = playout_timestamp_rtcp_;
  // A caller who passes null for both values never needs a report block, so the call can succeed
  // before one has arrived.
  if (jitter != nullptr || fractionLost != nullptr) {
    std::vector<RTCPReportBlock> blocks;
    rtp_rtcp_module_->RemoteRTCPStat(&blocks);
    if (blocks.empty()) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "GetRemoteRTCPData() failed to measure statistics due to lack of received RTP and/or RTCP packets");
      return -1;
    }
    const uint32_t remoteSSRC = rtp_rtcp_module_->RemoteSSRC();
    // The block reported by the current remote SSRC is preferred, with the first block as the
    // fallback. With blocks from 5 and 9, a remote SSRC of 9 picks the second; a remote SSRC of 7
    // matches neither and picks the first.
    const RTCPReportBlock* chosen = &blocks.front();
    for (const RTCPReportBlock& block : blocks) {
      if (block.remoteSSRC == remoteSSRC) {
        chosen = &block;
        break;
      }
    }
    if (jitter != nullptr) *jitter = chosen->jitter;
    // As in the RTCP report itself, the loss is a fraction of 256, not a percentage: 64 means that
    // a quarter of the packets were lost.
    if (fractionLost != nullptr) *fractionLost = chosen->fractionLost;
  }
  return 0;
}

// Checks everything it can before handing the data to the module, each refusal with its own error
// code: the channel must be sending, the data present and of a valid length, and RTCP switched on.
int VoiceChannel::SendApplicationDefinedRTCPPacket(unsigned char subType, unsigned int name, const char* data,
                                                   unsigned short dataLengthInBytes) {
  if (!Sending()) {
    SetLastError(kVeNotSending, kTraceError, "SendApplicationDefinedRTCPPacket() not sending");
    return -1;
  }
  if (data == nullptr) {
    SetLastError(kVeInvalidArgument, kTraceError, "SendApplicationDefinedRTCPPacket() invalid data value");
    return -1;
  }
  // The data of an RTCP APP packet is made of whole 32-bit words: 12 bytes pass, 10 are refused
  // because two are left over. A length of 0 passes too, but still needs a non-null pointer.
  if (dataLengthInBytes % 4 != 0) {
    SetLastError(kVeInvalidArgument, kTraceError, "SendApplicationDefinedRTCPPacket() invalid length value");
    return -1;
  }
  if (rtp_rtcp_module_->RTCP() == kRtcpOff) {
    SetLastError(kVeRtcpError, kTraceError, "SendApplicationDefinedRTCPPacket() RTCP is disabled");
    return -1;
  }
  if (rtp_rtcp_module_->SetRTCPApplicationSpecificData(subType, name, reinterpret_cast<const uint8_t*>(data),
                                                       dataLengthInBytes) != 0) {
    SetLastError(kVeSendError, kTraceError, "SendApplicationDefinedRTCPPacket() failed to send RTCP packet");
    return -1;
  }
  return 0;
}

// Reports jitter in milliseconds, unlike the CallStatistics overload, which leaves it in samples.
int VoiceChannel::GetRTPStatistics(unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                   unsigned int& discardedPackets) {
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0, extendedMax = 0, jitter = 0, maxJitter = 0;
  // A failed read is recorded as a warning only. The call carries on with the values at hand,
  // which start at zero, and still returns 0, so the last error is the caller's only sign of it.
  if (rtp_rtcp_module_->StatisticsRTP(&fractionLost, &cumulativeLost, &extendedMax, &jitter, &maxJitter) != 0) {
    SetLastError(kVeCannotRetrieveRtpStat, kTraceWarning,
                 "GetRTPStatistics() failed to read RTP statistics from the RTP/RTCP module");
  }
  const int32_t frequency = audio_coding_->PlayoutFrequency();
  averageJitterMs = 0;
  maxJitterMs = 0;
  // The divisor is the number of samples per millisecond, and below 1000 Hz the integer division
  // would make it zero; a negative frequency is kept out as well. In those cases both values stay
  // 0.
  if (frequency >= 1000) {
    // At 16000 Hz there are 16 samples per millisecond, so a jitter of 160 samples gives 10 ms.
    // Fractions are cut off: 24 samples give 1 ms.
    averageJitterMs = jitter / static_cast<uint32_t>(frequency / 1000);
    maxJitterMs = maxJitter / static_cast<uint32_t>(frequency / 1000);
  }
  discardedPackets = discarded_packets_;
  return 0;
}

// Collects loss, jitter, round-trip time and traffic counters from separate module calls. No
// failed part ends the call; it leaves a last error or a trace line, and the remaining fields are
// still filled in.
int VoiceChannel::GetRTPStatistics(CallStatistics& stats) {
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0, extendedMax = 0, jitter = 0;
  if (rtp_rtcp_module_->StatisticsRTP(&fractionLost, &cumulativeLost, &extendedMax, &jitter) != 0) {
    SetLastError(kVeCannotRetrieveRtpStat, kTraceWarning,
                 "GetRTPStatistics() failed to read RTP statistics from the RTP/RTCP module");
  }
  stats.fractionLost = fractionLost;
  stats.cumulativeLost = cumulativeLost;
  stats.extendedMax = extendedMax;
  stats.jitterSamples = jitter;
  // Zero stands for "not measured" and stays if RTCP is off, no remote SSRC is known or the module
  // has no value. GetRoundTripTimeSummary uses -1 for that instead.
  stats.rttMs = 0;
  const uint32_t remoteSSRC = rtp_rtcp_module_->RemoteSSRC();
  if (rtp_rtcp_module_->RTCP() == kRtcpOff) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "GetRTPStatistics() RTCP is disabled => valid RTT measurements cannot be retrieved");
  } else if (remoteSSRC == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "GetRTPStatistics() failed to measure RTT since no RTP packets have been received yet");
  } else {
    uint16_t rtt = 0, avg = 0, min = 0, max = 0;
    // The module delivers the latest value along with average, minimum and maximum; only the
    // latest goes into these statistics.
    if (rtp_rtcp_module_->RTT(remoteSSRC, &rtt, &avg, &min, &max) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "GetRTPStatistics() failed to retrieve RTT from the RTP/RTCP module");
    } else {
      stats.rttMs = rtt;
    }
  }
  uint32_t bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
  if (rtp_rtcp_module_->DataCountersRTP(&bytesSent, &packetsSent, &bytesReceived, &packetsReceived) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "GetRTPStatistics() failed to retrieve RTP datacounters => output will not be complete");
  }
  stats.bytesSent = static_cast<int>(bytesSent);
  stats.packetsSent = static_cast<int>(packetsSent);
  stats.bytesReceived = static_cast<int>(bytesReceived);
  stats.packetsReceived = static_cast<int>(packetsReceived);
  return 0;
}

int VoiceChannel::GetRemoteRTCPSenderInfo(SenderInfo* senderInfo) {
  if (senderInfo == nullptr) {
    SetLastError(kVeInvalidArgument, kTraceError, "GetRemoteRTCPSenderInfo() invalid sender_info.");
    return -1;
  }
  // The module fills a local record first, so the caller's structure is written only after a
  // successful read.
  RTCPSenderInfo info{};
  if (rtp_rtcp_module_->RemoteRTCPStat(&info) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "GetRemoteRTCPSenderInfo() failed to read RTCP SR sender info.");
    return -1;
  }
  senderInfo->NTP_timestamp_high = info.NTPseconds;
  senderInfo->NTP_timestamp_low = info.NTPfraction;
  senderInfo->RTP_timestamp = info.RTPtimeStamp;
  senderInfo->sender_packet_count = info.sendPacketCount;
  senderInfo->sender_octet_count = info.sendOctetCount;
  return 0;
}

// Hands out every report block the module holds, unlike GetRemoteRTCPData, which picks one. No
// blocks at all is a success that adds nothing.
int VoiceChannel::GetRemoteRTCPReportBlocks(std::vector<ReportBlock>* reportBlocks) {
  if (reportBlocks == nullptr) {
    SetLastError(kVeInvalidArgument, kTraceError, "GetRemoteRTCPReportBlock()s invalid report_blocks.");
    return -1;
  }
  std::vector<RTCPReportBlock> blocks;
  if (rtp_rtcp_module_->RemoteRTCPStat(&blocks) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError,
                 "GetRemoteRTCPReportBlocks() failed to read RTCP SR/RR report block.");
    return -1;
  }
  for (const RTCPReportBlock& b : blocks) {
    // Blocks are appended, so a caller reusing a vector must clear it first or old entries remain
    // in front. The values are matched by position: their order here must follow the order of
    // ReportBlock's fields.
    reportBlocks->push_back(ReportBlock{b.remoteSSRC, b.sourceSSRC, b.fractionLost, b.cumulativeLost,
                                        b.extendedHighSeqNum, b.jitter, b.lastSR, b.delaySinceLastSR});
  }
  return 0;
}

// Returns 0 even when there is nothing to report; -1 in all three outputs is what tells the caller
// that no measurement exists.
int VoiceChannel::GetRoundTripTimeSummary(int& minMs, int& maxMs, int& avgMs) {
  if (rtp_rtcp_module_->RTCP() == kRtcpOff) {
    minMs = maxMs = avgMs = -1;
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "Channel::GetRoundTripTimeSummary() RTCP is disabled => valid RTT measurements cannot be retrieved");
    return 0;
  }
  const uint32_t remoteSSRC = rtp_rtcp_module_->RemoteSSRC();
  // An unknown remote SSRC is only traced here. The query below still runs with 0, and its result
  // decides between values and -1.
  if (remoteSSRC == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "Channel::GetRoundTripTimeSummary() unable to measure RTT since no RTP packet has been received yet");
  }
  uint16_t rtt = 0, avg = 0, min = 0, max = 0;
  if (rtp_rtcp_module_->RTT(remoteSSRC, &rtt, &avg, &min, &max) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "GetRoundTripTimeSummary unable to retrieve RTT values from the RTCP layer");
    minMs = maxMs = avgMs = -1;
    return 0;
  }
  minMs = min;
  maxMs = max;
  avgMs = avg;
  return 0;
}

// Clears the round-trip history of the current remote SSRC only. The module's result is passed on
// without setting a last error.
int VoiceChannel::ResetRTCPStatistics() {
  return rtp_rtcp_module_->ResetRTT(rtp_rtcp_module_->RemoteSSRC());
}

int VoiceChannel::ResetDeadOrAliveCounters() {
  count_alive_detections_ = 0;
  count_dead_detections_ = 0;
  return 0;
}

// Sets up redundant coding (RED) in three steps: find the codec entry, register its payload type
// with both the coding and the RTP module, then switch the feature. A step that fails ends the
// call, and the steps before it are not undone.
int VoiceChannel::SetFECStatus(bool enable, int redPayloadtype) {
  CodecInst codec{};
  bool found = false;
  // The entry is searched by name, ignoring case, because its place in the codec table is not
  // fixed here. After the match `codec` holds the complete entry, which the registration below
  // needs.
  for (int idx = 0; idx < AudioCodingModule::NumberOfCodecs(); ++idx) {
    if (AudioCodingModule::Codec(static_cast<uint8_t>(idx), &codec) == 0 && strcasecmp(codec.plname, "RED") == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    SetLastError(kVeCodecError, kTraceError, "SetFECStatus() RED is not supported");
    return -1;
  }
  // -1 means "no preference" and keeps the payload type from the codec table; another value
  // replaces it before either module sees it.
  if (redPayloadtype != -1) codec.pltype = redPayloadtype;
  if (audio_coding_->RegisterSendCodec(codec) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetFECStatus() RED registration in ACM module failed");
    return -1;
  }
  // The RTP module must know the same number that the coding module was given. RTP payload types
  // end at 127, so a valid one fits the signed byte.
  if (rtp_rtcp_module_->SetSendREDPayloadType(static_cast<int8_t>(codec.pltype)) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetFECStatus() RED registration in RTP/RTCP module failed");
    return -1;
  }
  // Switched last, so that redundancy is not turned on before both modules know its payload type.
  // Registration also takes place when `enable` is false.
  if (audio_coding_->SetREDStatus(enable) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetFECStatus() failed to set FEC state in the ACM");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetFECStatus(bool& enabled, int& redPayloadtype) {
  enabled = audio_coding_->REDStatus();
  // With RED off the payload type is not looked up and the caller's redPayloadtype keeps its old
  // value.
  if (enabled) {
    int8_t payloadType = 0;
    if (rtp_rtcp_module_->SendREDPayloadType(payloadType) != 0) {
      SetLastError(kVeRtpRtcpModuleError, kTraceError, "GetFECStatus() failed to retrieve RED PT from RTP/RTCP module");
      return -1;
    }
    redPayloadtype = payloadType;
  }
  return 0;
}

// Fixes where the outgoing RTP timestamps start. A start value means nothing to a stream already
// running, so the call is refused while sending.
int VoiceChannel::SetInitTimestamp(unsigned int timestamp) {
  if (Sending()) {
    SetLastError(kVeSendingSettingRefused, kTraceError, "SetInitTimestamp() already sending");
    return -1;
  }
  if (rtp_rtcp_module_->SetStartTimestamp(timestamp) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetInitTimestamp() failed to set timestamp");
    return -1;
  }
  return 0;
}

int VoiceChannel::SetInitSequenceNumber(short sequenceNumber) {
  if (Sending()) {
    SetLastError(kVeSendingSettingRefused, kTraceError, "SetInitSequenceNumber() already sending");
    return -1;
  }
  // Sequence numbers are unsigned 16-bit values, but the parameter is signed, so the upper half
  // arrives as negative numbers: -1 becomes 65535 and -32768 becomes 32768.
  if (rtp_rtcp_module_->SetSequenceNumber(static_cast<uint16_t>(sequenceNumber)) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetInitSequenceNumber() failed to set sequence number");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetNetworkStatistics(ACMNetworkStats& stats) {
  return audio_coding_->NetworkStatistics(&stats);
}

// Tells where the received packets come from. All outputs are written after the transport has
// answered, so a failure leaves them unchanged; ipAddr may be null if only the ports are wanted.
int VoiceChannel::GetSourceInfo(int& rtpPort, int& rtcpPort, char ipAddr[64]) {
  char ip[64] = {};
  uint16_t rtp = 0, rtcp = 0;
  if (socket_transport_->RemoteSocketInformation(ip, rtp, rtcp) != 0) {
    SetLastError(kVeSocketTransportModuleError, kTraceError,
                 "GetSourceInfo() failed to retrieve remote socket information");
    return -1;
  }
  rtpPort = rtp;
  rtcpPort = rtcp;
  if (ipAddr != nullptr) {
    CopyIpText(ipAddr, ip);
  }
  return 0;
}

int VoiceChannel::EnableIPv6() {
  // The address family is fixed when a socket is created, so this must come before either the
  // receiving or the sending sockets are set up.
  if (socket_transport_->ReceiveSocketsInitialized() || socket_transport_->SendSocketsInitialized()) {
    SetLastError(kVeInvalidOperation, kTraceError, "EnableIPv6() socket layer is already initialized");
    return -1;
  }
  if (socket_transport_->EnableIpV6() != 0) {
    SetLastError(kVeSocketErrorUndefined, kTraceError, "EnableIPv6() failed to enable IPv6");
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "UdpTransport::LastError() => %d",
               static_cast<int>(socket_transport_->LastError()));
    return -1;
  }
  return 0;
}

bool VoiceChannel::IPv6IsEnabled() const {
  return socket_transport_->IpV6Enabled();
}

// Sets the ports first and the address second. If the address is refused the call returns -1, but
// the new port filter is not taken back.
int VoiceChannel::SetSourceFilter(int rtpPort, int rtcpPort, const char ipAddr[64]) {
  if (socket_transport_->SetFilterPorts(static_cast<uint16_t>(rtpPort), static_cast<uint16_t>(rtcpPort)) != 0) {
    SetLastError(kVeSocketTransportModuleError, kTraceError, "SetSourceFilter() failed to set filter ports");
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "UdpTransport::LastError() => %d",
               static_cast<int>(socket_transport_->LastError()));
    return -1;
  }
  if (socket_transport_->SetFilterIP(ipAddr) != 0) {
    SetLastError(kVeInvalidIpAddress, kTraceError, "SetSourceFilter() failed to set filter IP address");
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "UdpTransport::LastError() => %d",
               static_cast<int>(socket_transport_->LastError()));
    return -1;
  }
  return 0;
}

int VoiceChannel::GetSourceFilter(int& rtpPort, int& rtcpPort, char ipAddr[64]) {
  uint16_t rtp = 0, rtcp = 0;
  // Missing filter ports are a warning, not a failure: both ports then start from 0 and the call
  // still returns 0.
  if (socket_transport_->FilterPorts(rtp, rtcp) != 0) {
    SetLastError(kVeSocketTransportModuleError, kTraceWarning, "GetSourceFilter() failed to retrieve filter ports");
  }
  char ip[64] = {};
  // An address that cannot be read is reported as empty text, without an error.
  if (socket_transport_->FilterIP(ip) != 0) ip[0] = '\0';
  rtpPort = rtp;
  rtcpPort = rtcp;
  if (ipAddr != nullptr) {
    CopyIpText(ipAddr, ip);
  }
  return 0;
}

// Applies the DSCP value first and then, if asked for, the priority. When the priority fails, the
// DSCP set just before stays in force although the call returns -1.
int VoiceChannel::SetSendTOS(int DSCP, int priority, bool useSetSockopt) {
  if (socket_transport_->SetToS(DSCP, useSetSockopt) != 0) {
    // The transport gives only pass or fail, so its last error is translated into the engine's own
    // codes here. The raw number goes to the trace below, since the default case merges several
    // causes.
    switch (socket_transport_->LastError()) {
      case UdpTransport::kSocketInvalid:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetSendTOS() invalid Socket");
        break;
      case UdpTransport::kTosInvalid:
        SetLastError(kVeTosInvalid, kTraceError, "SetSendTOS() invalid TOS");
        break;
      case UdpTransport::kQosError:
        SetLastError(kVeTosGQoSConflict, kTraceError, "SetSendTOS() GQOS error");
        break;
      default:
        SetLastError(kVeTosError2, kTraceError, "SetSendTOS() TOS error");
        break;
    }
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport =>  lastError = %d",
               static_cast<int>(socket_transport_->LastError()));
    return -1;
  }
  // A priority of -1 means "leave it alone"; the transport is then not asked to change it.
  if (priority != -1 && socket_transport_->SetPCP(priority) != 0) {
    switch (socket_transport_->LastError()) {
      case UdpTransport::kSocketInvalid:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetSendTOS() invalid Socket");
        break;
      case UdpTransport::kQosError:
        SetLastError(kVeTosGQoSConflict, kTraceError, "SetSendTOS() GQOS conflict");
        break;
      default:
        SetLastError(kVeTosError2, kTraceError, "SetSendTOS() PCP error");
        break;
    }
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport =>  lastError = %d",
               static_cast<int>(socket_transport_->LastError()));
    return -1;
  }
  return 0;
}

// Reads both settings into locals before writing an output, so the caller sees either all three
// values or none changed.
int VoiceChannel::GetSendTOS(int& DSCP, int& priority, bool& useSetSockopt) {
  int32_t dscp = 0, pcp = 0;
  bool setSockopt = false;
  if (socket_transport_->ToS(dscp, setSockopt) != 0) {
    SetLastError(kVeSocketTransportModuleError, kTraceError, "GetSendTOS() failed to get TOS info");
    return -1;
  }
  if (socket_transport_->PCP(pcp) != 0) {
    SetLastError(kVeSocketTransportModuleError, kTraceError, "GetSendTOS() failed to get PCP info");
    return -1;
  }
  DSCP = dscp;
  priority = pcp;
  useSetSockopt = setSockopt;
  return 0;
}

// Needs both the receiving and the sending sockets, and tells the two cases apart by error code.
// The arguments are checked next, then the state already in force, and only then is anything
// changed.
int VoiceChannel::SetSendGQoS(bool enable, int serviceType, int overrideDSCP) {
  if (!socket_transport_->ReceiveSocketsInitialized()) {
    SetLastError(kVeSocketsNotInitialized, kTraceError, "SetSendGQoS() GQoS state must be set after sockets are created");
    return -1;
  }
  if (!socket_transport_->SendSocketsInitialized()) {
    SetLastError(kVeSendDestinationNotSet, kTraceError,
                 "SetSendGQoS() GQoS state must be set after sending side is initialized");
    return -1;
  }
  // Only these four service types are accepted. The check, like the one on the DSCP range, applies
  // to enabling only, so the values passed when disabling may lie outside it.
  if (enable && serviceType != 1 && serviceType != 2 && serviceType != 3 && serviceType != 13) {
    SetLastError(kVeInvalidArgument, kTraceError, "SetSendGQoS() Invalid service type");
    return -1;
  }
  // DSCP is a six-bit field, hence 0 to 63.
  if (enable && (overrideDSCP < 0 || overrideDSCP > 63)) {
    SetLastError(kVeInvalidArgument, kTraceError, "SetSendGQoS() Invalid overrideDSCP value");
    return -1;
  }
  bool qos = false;
  int32_t currentServiceType = 0, currentOverride = 0;
  if (socket_transport_->QoS(qos, currentServiceType, currentOverride) != 0) {
    SetLastError(kVeSocketTransportModuleError, kTraceError, "SetSendGQoS() failed to get QOS info");
    return -1;
  }
  // QoS that is running without an override cannot be given one by a further call: with a current
  // override of 0, asking for 46 is refused. With 46 in force, asking for 10 gets past this check.
  if (qos && currentOverride == 0 && overrideDSCP != 0) {
    SetLastError(kVeTosGQoSConflict, kTraceError,
                 "SetSendGQoS() QOS is already enabled and overrideDSCP differs, not allowed");
    return -1;
  }
  if (socket_transport_->SetQoS(enable, serviceType, 0, overrideDSCP, true) != 0) {
    if (socket_transport_->LastError() == UdpTransport::kQosError) {
      SetLastError(kVeTosError, kTraceError, "SetSendGQoS() QOS error");
    } else {
      SetLastError(kVeSocketErrorUndefined, kTraceError, "SetSendGQoS() Socket error");
    }
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport() => lastError = %d",
               static_cast<int>(socket_transport_->LastError()));
    return -1;
  }
  return 0;
}

int VoiceChannel::GetSendGQoS(bool& enabled, int& serviceType, int& overrideDSCP) {
  int32_t type = 0, dscp = 0;
  socket_transport_->QoS(enabled, type, dscp);
  serviceType = type;
  overrideDSCP = dscp;
  return 0;
}

}  // namespace dederi::voe
