// One RTP/RTCP module: owns the RTP sender and receiver and the RTCP sender
// and receiver, routes received datagrams and drives periodic processing.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "media/rtp/rtcp_receiver.h"
#include "media/rtp/rtcp_sender.h"
#include "media/rtp/rtp_receiver.h"
#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/rtp_sender.h"
#include "media/rtp/rtp_system.h"

namespace dederi {

// The facade implements RtpRtcp for the application, while the three owner interfaces are how the
// RTP receiver and the RTCP sender and receiver call back into the module that holds them. The
// four workers are members held by value, so their lifetime is that of the module. Calls arrive
// both from the engine's threads and from the process thread, so shared fields are grouped with
// the lock that guards them.
class ModuleRtpRtcpImpl : public RtpRtcp, public RTPReceiverOwner, public RTCPSenderOwner, public RTCPReceiverOwner {
 public:
  // With ownsClock left at false the flag records that the clock belongs to someone else, who must
  // then keep it alive as long as the module, because the workers also keep using it.
  explicit ModuleRtpRtcpImpl(const RtpRtcpConfiguration& configuration, bool ownsClock = false);
  ~ModuleRtpRtcpImpl() override;

  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t SetPacketTimeout(uint32_t rtpTimeoutMS, uint32_t rtcpTimeoutMS) override;
  int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) override;
  int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) override;
  int32_t RegisterReceivePayload(const VideoCodec& videoCodec) override;
  int32_t RegisterReceivePayload(const CodecInst& voiceCodec) override;
  int32_t ReceivePayloadType(const VideoCodec& videoCodec, int8_t* plType) override;
  int32_t ReceivePayloadType(const CodecInst& voiceCodec, int8_t* plType) override;
  int32_t DeRegisterReceivePayload(int8_t payloadType) override;
  int32_t RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) override;
  uint32_t RemoteTimestamp() const override;
  int64_t LocalTimeOfRemoteTimeStamp() const override;
  int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const override;
  uint32_t RemoteSSRC() const override;
  int32_t RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const override;
  int32_t SSRCFilter(uint32_t& allowedSSRC) const override;
  int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) override;
  int32_t SetRTXReceiveStatus(bool enable, uint32_t SSRC) override;
  int32_t RTXReceiveStatus(bool* enable, uint32_t* SSRC) const override;
  int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength) override;
  int32_t SetMaxTransferUnit(uint16_t size) override;
  // A default argument of a virtual method is taken from the static type of the call, so the
  // defaults in this class have to match those in RtpRtcp or the same call behaves differently
  // through a base pointer.
  int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead = 0) override;
  uint16_t MaxPayloadLength() const override;
  // In RTPSender, MaxPayloadLength covers the whole RTP packet, while this value has the header,
  // FEC and RTX overhead taken off. Size media fragments by this one.
  uint16_t MaxDataPayloadLength() const override;
  int32_t RegisterSendPayload(const VideoCodec& videoCodec) override;
  int32_t RegisterSendPayload(const CodecInst& voiceCodec) override;
  int32_t DeRegisterSendPayload(int8_t payloadType) override;
  // RTPSender writes the id into the upper four bits of a one-byte extension header, so it has to
  // fit there; the format leaves 1 to 14 for use.
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
  void SetTransmissionSmoothingStatus(bool enable) override;
  bool TransmissionSmoothingStatus() const override;
  uint32_t StartTimestamp() const override;
  int32_t SetStartTimestamp(uint32_t timestamp) override;
  uint16_t SequenceNumber() const override;
  int32_t SetSequenceNumber(uint16_t seq) override;
  uint32_t SSRC() const override;
  int32_t SetSSRC(uint32_t ssrc) override;
  // The array bound is only documentation, since the parameter is really a pointer. The caller's
  // buffer needs room for kRtpCsrcSize entries whatever number is in use.
  int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const override;
  int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) override;
  int32_t SetCSRCStatus(bool include) override;
  // In RTPSender the SSRC argument counts only when setSSRC is true; otherwise one is drawn from
  // the SSRC database.
  int32_t SetRTXSendStatus(bool enable, bool setSSRC, uint32_t SSRC) override;
  int32_t RTXSendStatus(bool* enable, uint32_t* SSRC) const override;
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  // RTPSender treats this separately from the sending status: the media flag gates frames and
  // padding, while the sending status sets the start timestamp and renews the SSRC and sequence
  // number.
  int32_t SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  void SendBitrates(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate, uint32_t* nackRate) const override;
  int32_t EstimatedReceiveBandwidth(uint32_t* availableBandwidth) const override;
  int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp, int64_t captureTimeMs,
                           const uint8_t* payloadData, uint32_t payloadSize,
                           const FragmentationInfo* fragmentation = nullptr,
                           const RTPVideoHeader* rtpVideoHdr = nullptr) override;
  RTCPMethod RTCP() const override;
  int32_t SetRTCPStatus(RTCPMethod method) override;
  // The compiler does not check the 256 here, because the parameter decays to a pointer; buffers
  // passed to the CNAME methods must really be that long.
  int32_t SetCNAME(const char cName[256]) override;
  int32_t CNAME(char cName[256]) override;
  int32_t RemoteCNAME(uint32_t remoteSSRC, char cName[256]) const override;
  // NTP times come as two words: whole seconds and a fraction in units of 1/2^32 second, so a
  // fraction of 0x80000000 means half a second.
  int32_t RemoteNTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                    uint32_t* RTCPArrivalTimeFrac, uint32_t* rtcp_timestamp) const override;
  int32_t AddMixedCNAME(uint32_t SSRC, const char cName[256]) override;
  int32_t RemoveMixedCNAME(uint32_t SSRC) override;
  int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT, uint16_t* maxRTT) const override;
  int32_t ResetRTT(uint32_t remoteSSRC) override;
  int32_t SendRTCP(uint32_t rtcpPacketType = kRtcpReport) override;
  int32_t SendRTCPReferencePictureSelection(uint64_t pictureID) override;
  // The picture id field of a slice loss indication is six bits wide on the wire, so values above
  // 63 do not fit although the parameter is a full byte.
  int32_t SendRTCPSliceLossIndication(uint8_t pictureID) override;
  int32_t ResetStatisticsRTP() override;
  int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                        uint32_t* max_jitter = nullptr) const override;
  int32_t ResetReceiveDataCountersRTP() override;
  int32_t ResetSendDataCountersRTP() override;
  int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                          uint32_t* packetsReceived) const override;
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const override;
  int32_t RemoteRTCPStat(RTCPSenderInfo* senderInfo) override;
  int32_t AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) override;
  int32_t RemoveRTCPReportBlock(uint32_t SSRC) override;
  // An RTCP APP packet has five bits for the subtype and is measured in 32-bit words, so subType
  // belongs in 0 to 31 and length should be a multiple of four.
  int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length) override;
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) override;
  bool REMB() const override;
  int32_t SetREMBStatus(bool enable) override;
  int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) override;
  bool IJ() const override;
  int32_t SetIJStatus(bool enable) override;
  bool TMMBR() const override;
  int32_t SetTMMBRStatus(bool enable) override;
  NACKMethod NACK() const override;
  int32_t SetNACKStatus(NACKMethod method) override;
  int SelectiveRetransmissions() const override;
  int SetSelectiveRetransmissions(uint8_t settings) override;
  int32_t SendNACK(const uint16_t* nackList, uint16_t size) override;
  int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore = 200) override;
  int32_t SetAudioPacketSize(uint16_t packetSizeSamples) override;
  int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone = false) override;
  bool TelephoneEvent() const override;
  bool TelephoneEventForwardToDecoder() const override;
  bool SendTelephoneEventActive(int8_t& telephoneEvent) const override;
  int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) override;
  int32_t SetSendREDPayloadType(int8_t payloadType) override;
  int32_t SendREDPayloadType(int8_t& payloadType) const override;
  int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID) override;
  int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const override;
  // The level is the distance below overload in seven bits: 0 is the loudest and 127 the quietest.
  int32_t SetAudioLevel(uint8_t level_dBov) override;
  int32_t SetCameraDelay(int32_t delayMS) override;
  // The rate is in bits per second, but RTPSender keeps whole kilobits, so 300,900 is held as 300.
  void SetTargetSendBitrate(uint32_t bitrate) override;
  int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) override;
  int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) override;
  int32_t SetFecParameters(const FecProtectionParams* deltaParams, const FecProtectionParams* keyParams) override;
  int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) override;
  int32_t RequestKeyFrame() override;
  int8_t SendPayloadType() const override;
  uint32_t PacketCountSent() const override;
  uint32_t CurrentSendFrequencyHz() const override;
  uint32_t ByteCountSent() const override;
  int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                uint32_t* jitter, uint32_t* jitterTransmissionTimeOffset) override;
  RtpVideoCodecTypes ReceiveVideoCodec() const override;
  RtpVideoCodecTypes SendingVideoCodec() const override;
  int32_t LastSRArrival(uint32_t* arrivalSecs, uint32_t* arrivalFrac, uint32_t* remoteSR) const override;
  int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec) override;
  void SetRemoteSSRC(uint32_t SSRC) override;
  uint32_t SendTimeOfSR(uint32_t lastSR) override;
  // Takes an RtpRtcp pointer, yet childModules_ holds ModuleRtpRtcpImpl pointers, so a child has
  // to be of this class. Nothing here owns it: it must be deregistered before it is destroyed.
  void RegisterChildModule(RtpRtcp* module) override;
  void DeRegisterChildModule(RtpRtcp* module) override;

  // Received datagrams refused as malformed or unusable since creation.
  uint32_t DroppedPackets() const { return droppedPackets_.load(); }

  // Called by the RTCP receiver.
  void SetTMMBN(const TMMBRSet* boundingSet) override;
  // The length counts sequence numbers, not bytes, which is the form RTPSender::OnReceivedNACK
  // walks.
  void NACKReceived(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers) override;
  void SRRequested() override;

 private:
  int32_t RouteIncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength);
  void ProcessDeadOrAliveTimer();
  bool HaveChildren() const;

  // These four are constructed before clock_, id_ and audio_ below, so their initialisers must
  // take such values from the constructor's arguments and not from the fields. They are destroyed
  // after the destructor body has run, in reverse order.
  RTPSender rtpSender_;
  RTPReceiver rtpReceiver_;
  RTCPSender rtcpSender_;
  RTCPReceiver rtcpReceiver_;

  RtpRtcpClock* clock_;
  const bool ownsClock_;
  // Being const, this id stays as constructed; ChangeUniqueId cannot alter it.
  const int32_t id_;
  const bool audio_;
  bool collisionDetected_ = false;
  // The three times have no default here, so the constructor must set them before anything
  // compares them with the clock.
  int64_t lastProcessTime_;
  int64_t lastPacketTimeoutProcessTime_;
  int64_t lastBitrateProcessTime_;
  uint16_t packetOverHead_ = 28;

  // The locks are mutable so that const getters can take them too.
  mutable RtpLock criticalSectionModulePtrs_;
  mutable RtpLock criticalSectionModulePtrsFeedback_;
  ModuleRtpRtcpImpl* defaultModule_ = nullptr;
  // The list holds plain pointers, so clearing it or destroying the module leaves the children
  // alive.
  std::list<ModuleRtpRtcpImpl*> childModules_;

  // The process thread runs the dead-or-alive timer while the engine's callers set it.
  mutable RtpLock criticalSectionDeadOrAlive_;
  // The flag, the period and the last run belong together and change under the lock above, so that
  // the timer does not see a new flag with an old period.
  bool deadOrAliveActive_ = false;
  uint32_t deadOrAliveTimeoutMS_ = 0;
  int64_t deadOrAliveLastTimer_ = 0;

  NACKMethod nackMethod_ = kNackOff;
  // This time has 32 bits while the others have 64, so ages must be computed by unsigned 32-bit
  // subtraction to stay right when it wraps.
  uint32_t nackLastTimeSent_ = 0;
  uint16_t nackLastSeqNumberSent_ = 0;

  bool simulcast_ = false;
  VideoCodec sendVideoCodec_{};
  KeyFrameRequestMethod keyFrameReqMethod_ = kKeyFrameReqFirRtp;
  RemoteBitrateEstimator* remoteBitrate_;
  // Atomic, so DroppedPackets can be read from another thread without a lock. The count wraps to
  // zero after 4,294,967,295.
  std::atomic<uint32_t> droppedPackets_{0};
};

}  // namespace dederi
