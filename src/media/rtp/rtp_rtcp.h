// The RTP/RTCP module as the voice engine sees it: the periodic-processing
// interface, the creation record and the module interface.
#pragma once

#include <cstdint>
#include <vector>

#include "media/rtp/forward_error_correction.h"
#include "media/rtp/fragmentation_info.h"
#include "media/rtp/rtp_clock.h"
#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_header_extension.h"
#include "media/rtp/rtp_rtcp_codecs.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/system/module.h"

namespace dederi {

// Declared without its members, since BoundingSet passes it by pointer; code that builds or reads
// one needs the full definition.
class TMMBRSet;

// The remote bit-rate estimator periodic processing talks to.
class RemoteBitrateEstimator {
 public:
  virtual ~RemoteBitrateEstimator() = default;
  virtual void SetRtt(uint32_t rtt) = 0;
  virtual void UpdateEstimate(uint32_t ssrc, int64_t timeNow) = 0;
  // False means there is no estimate for this SSRC. Process applies the rate only on true, and
  // EstimatedReceiveBandwidth turns false into -1.
  virtual bool LatestEstimate(uint32_t ssrc, uint32_t* bitrate) const = 0;
};

class RtpRtcp;

// The constructor hands these raw pointers on to the module's parts, and the destructor deletes
// none of them apart from a clock the module made itself. Whatever is passed in must therefore
// outlive the module.
struct RtpRtcpConfiguration {
  int32_t id = -1;
  bool audio = false;
  RtpRtcpClock* clock = nullptr;
  // Setting this makes the new module a child: it registers itself with that parent when built and
  // leaves it when destroyed, so the parent has to be destroyed last. The pointer is cast down to
  // the implementation class without a check, so it must come from CreateRtpRtcp.
  RtpRtcp* default_module = nullptr;
  RtpData* incoming_data = nullptr;
  RtpFeedback* incoming_messages = nullptr;
  Transport* outgoing_transport = nullptr;
  RtcpFeedback* rtcp_feedback = nullptr;
  RTCPKeyFrameObserver* intra_frame_callback = nullptr;
  RTCPRateObserver* bandwidth_callback = nullptr;
  RtpAudioFeedback* audio_messages = nullptr;
  // Optional. When null, Process leaves out the round-trip and estimate updates, and
  // EstimatedReceiveBandwidth answers -1.
  RemoteBitrateEstimator* remote_bitrate_estimator = nullptr;
};

// A module works alone or fans out to children. Once children are registered, SendOutgoingData,
// SetCSRCs, SetCameraDelay, SetFecParameters and SetTargetSendBitrate go to them instead of the
// module's own RTP sender. Other calls still act on the module itself, so check the implementation
// before assuming that a setting spreads. Where the module decides a result by itself, 0 means
// done and -1 means refused.
class RtpRtcp : public Module {
 public:
  // A new module, or null when memory runs out. Without a clock in the
  // record the module creates a system clock and owns it.
  static RtpRtcp* CreateRtpRtcp(const RtpRtcpConfiguration& configuration);

  // Both limits are in milliseconds. The RTP limit is applied first and the RTCP limit only if
  // that succeeded, so a failure of the second leaves the RTP limit changed alone.
  virtual int32_t SetPacketTimeout(uint32_t rtpTimeoutMS, uint32_t rtcpTimeoutMS) = 0;
  // The interval must be 1 to 255 seconds; 0 is refused with -1 even when disabling. A successful
  // call restarts the interval from the current time.
  virtual int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) = 0;
  virtual int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) = 0;
  virtual int32_t RegisterReceivePayload(const VideoCodec& videoCodec) = 0;
  virtual int32_t RegisterReceivePayload(const CodecInst& voiceCodec) = 0;
  virtual int32_t ReceivePayloadType(const VideoCodec& videoCodec, int8_t* plType) = 0;
  virtual int32_t ReceivePayloadType(const CodecInst& voiceCodec, int8_t* plType) = 0;
  virtual int32_t DeRegisterReceivePayload(int8_t payloadType) = 0;
  virtual int32_t RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) = 0;
  virtual uint32_t RemoteTimestamp() const = 0;
  virtual int64_t LocalTimeOfRemoteTimeStamp() const = 0;
  virtual int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const = 0;
  virtual uint32_t RemoteSSRC() const = 0;
  virtual int32_t RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const = 0;
  virtual int32_t SSRCFilter(uint32_t& allowedSSRC) const = 0;
  virtual int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) = 0;
  virtual int32_t SetRTXReceiveStatus(bool enable, uint32_t SSRC) = 0;
  virtual int32_t RTXReceiveStatus(bool* enable, uint32_t* SSRC) const = 0;
  // Takes RTP and RTCP alike and tells them apart from the bytes. A negative result means the
  // packet was dropped.
  virtual int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength) = 0;
  // The size is that of the whole IP packet, at most 1500 bytes, from which the overhead set by
  // SetTransportOverhead is taken off. With the 28 bytes of IPv4 and UDP, a size of 1200 leaves
  // 1172.
  virtual int32_t SetMaxTransferUnit(uint16_t size) = 0;
  virtual int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead = 0) = 0;
  virtual uint16_t MaxPayloadLength() const = 0;
  // The smallest figure among this module and its children, so that data cut to this length fits
  // whichever child sends it.
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual int32_t RegisterSendPayload(const VideoCodec& videoCodec) = 0;
  virtual int32_t RegisterSendPayload(const CodecInst& voiceCodec) = 0;
  virtual int32_t DeRegisterSendPayload(int8_t payloadType) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;
  virtual void SetTransmissionSmoothingStatus(bool enable) = 0;
  virtual bool TransmissionSmoothingStatus() const = 0;
  virtual uint32_t StartTimestamp() const = 0;
  virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t SetSSRC(uint32_t ssrc) = 0;
  virtual int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const = 0;
  virtual int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) = 0;
  virtual int32_t SetCSRCStatus(bool include) = 0;
  virtual int32_t SetRTXSendStatus(bool enable, bool setSSRC, uint32_t SSRC) = 0;
  virtual int32_t RTXSendStatus(bool* enable, uint32_t* SSRC) const = 0;
  // Switches the RTCP and RTP senders together, whereas SetSendingMediaStatus touches just the
  // media flag of the RTP sender. Asking for the state already in force does nothing.
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  virtual int32_t SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;
  // A pointer may be null when that rate is not wanted. With children the figures are sums over
  // them, not this module's own.
  virtual void SendBitrates(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate, uint32_t* nackRate) const = 0;
  virtual int32_t EstimatedReceiveBandwidth(uint32_t* availableBandwidth) const = 0;
  // On a simulcast parent rtpVideoHdr is required, because its simulcastIdx picks the child.
  // timeStamp is in units of the RTP clock, while captureTimeMs is in milliseconds.
  virtual int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp, int64_t captureTimeMs,
                                   const uint8_t* payloadData, uint32_t payloadSize,
                                   const FragmentationInfo* fragmentation = nullptr,
                                   const RTPVideoHeader* rtpVideoHdr = nullptr) = 0;
  virtual RTCPMethod RTCP() const = 0;
  virtual int32_t SetRTCPStatus(RTCPMethod method) = 0;
  virtual int32_t SetCNAME(const char cName[256]) = 0;
  virtual int32_t CNAME(char cName[256]) = 0;
  virtual int32_t RemoteCNAME(uint32_t remoteSSRC, char cName[256]) const = 0;
  virtual int32_t RemoteNTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                            uint32_t* RTCPArrivalTimeFrac, uint32_t* rtcp_timestamp) const = 0;
  virtual int32_t AddMixedCNAME(uint32_t SSRC, const char cName[256]) = 0;
  virtual int32_t RemoveMixedCNAME(uint32_t SSRC) = 0;
  virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                      uint16_t* maxRTT) const = 0;
  virtual int32_t ResetRTT(uint32_t remoteSSRC) = 0;
  // The default asks for an ordinary report; the other values are the bits of RTCPPacketKinds.
  virtual int32_t SendRTCP(uint32_t rtcpPacketType = kRtcpReport) = 0;
  virtual int32_t SendRTCPReferencePictureSelection(uint64_t pictureID) = 0;
  virtual int32_t SendRTCPSliceLossIndication(uint8_t pictureID) = 0;
  virtual int32_t ResetStatisticsRTP() = 0;
  // Reading can have a side effect: with RTCP off the call also resets the report window, so two
  // independent readers would disturb each other's figures.
  virtual int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* max_jitter = nullptr) const = 0;
  virtual int32_t ResetReceiveDataCountersRTP() = 0;
  virtual int32_t ResetSendDataCountersRTP() = 0;
  virtual int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                                  uint32_t* packetsReceived) const = 0;
  virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const = 0;
  virtual int32_t RemoteRTCPStat(RTCPSenderInfo* senderInfo) = 0;
  virtual int32_t AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) = 0;
  virtual int32_t RemoveRTCPReportBlock(uint32_t SSRC) = 0;
  virtual int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                 uint16_t length) = 0;
  virtual int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) = 0;
  virtual bool REMB() const = 0;
  virtual int32_t SetREMBStatus(bool enable) = 0;
  virtual int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) = 0;
  virtual bool IJ() const = 0;
  virtual int32_t SetIJStatus(bool enable) = 0;
  virtual bool TMMBR() const = 0;
  virtual int32_t SetTMMBRStatus(bool enable) = 0;
  virtual NACKMethod NACK() const = 0;
  virtual int32_t SetNACKStatus(NACKMethod method) = 0;
  virtual int SelectiveRetransmissions() const = 0;
  virtual int SetSelectiveRetransmissions(uint8_t settings) = 0;
  // Takes up to 256 sequence numbers. A longer list leads to a key frame request instead and
  // returns -1. A list that ends in the same number as the last one may be held back for a while
  // and still return 0.
  virtual int32_t SendNACK(const uint16_t* nackList, uint16_t size) = 0;
  virtual int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore = 200) = 0;
  virtual int32_t SetAudioPacketSize(uint16_t packetSizeSamples) = 0;
  virtual int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone = false) = 0;
  virtual bool TelephoneEvent() const = 0;
  virtual bool TelephoneEventForwardToDecoder() const = 0;
  virtual bool SendTelephoneEventActive(int8_t& telephoneEvent) const = 0;
  virtual int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) = 0;
  virtual int32_t SetSendREDPayloadType(int8_t payloadType) = 0;
  virtual int32_t SendREDPayloadType(int8_t& payloadType) const = 0;
  virtual int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID) = 0;
  virtual int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const = 0;
  virtual int32_t SetAudioLevel(uint8_t level_dBov) = 0;
  virtual int32_t SetCameraDelay(int32_t delayMS) = 0;
  virtual void SetTargetSendBitrate(uint32_t bitrate) = 0;
  virtual int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) = 0;
  virtual int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* deltaParams, const FecProtectionParams* keyParams) = 0;
  virtual int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) = 0;
  // The method set by SetKeyFrameRequestMethod decides between a request over RTP and a PLI or FIR
  // over RTCP. An audio module cannot use the RTP form and gets -1.
  virtual int32_t RequestKeyFrame() = 0;
  virtual int8_t SendPayloadType() const = 0;
  virtual uint32_t PacketCountSent() const = 0;
  virtual uint32_t CurrentSendFrequencyHz() const = 0;
  virtual uint32_t ByteCountSent() const = 0;
  // Unlike StatisticsRTP this resets the report window on every call, so it suits whoever builds
  // the receiver report. Calling it just to look would shorten the interval the next report
  // covers.
  virtual int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                        uint32_t* jitter, uint32_t* jitterTransmissionTimeOffset) = 0;
  virtual RtpVideoCodecTypes ReceiveVideoCodec() const = 0;
  virtual RtpVideoCodecTypes SendingVideoCodec() const = 0;
  // A pointer may be null when its value is not wanted. On -1, when no report arrival is known,
  // none of the outputs is written.
  virtual int32_t LastSRArrival(uint32_t* arrivalSecs, uint32_t* arrivalFrac, uint32_t* remoteSR) const = 0;
  virtual int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec) = 0;
  virtual void SetRemoteSSRC(uint32_t SSRC) = 0;
  virtual uint32_t SendTimeOfSR(uint32_t lastSR) = 0;

  // Child modules (video simulcast).
  virtual void RegisterChildModule(RtpRtcp* module) = 0;
  // A child's destructor calls this by itself. Children are not owned: neither removing one nor
  // destroying the parent deletes it.
  virtual void DeRegisterChildModule(RtpRtcp* module) = 0;
};

}  // namespace dederi
