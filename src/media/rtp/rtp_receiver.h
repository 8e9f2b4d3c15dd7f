// Receiving half of one RTP module: RTX undo, SSRC filter, SSRC/payload/CSRC
// change detection, payload delivery through the audio or video part, and the
// receive statistics that feed RTCP report blocks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "media/rtp/bitrate.h"
#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_header_extension.h"
#include "media/rtp/rtp_receiver_audio.h"
#include "media/rtp/rtp_receiver_video.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

// A forward declaration is enough because the header holds only a pointer to the clock.
class RtpRtcpClock;

// What the receiver needs of the module that owns it.
class RTPReceiverOwner {
 public:
  virtual ~RTPReceiverOwner() = default;
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;
  virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* rtt, uint16_t* avgRTT, uint16_t* minRTT,
                      uint16_t* maxRTT) const = 0;
};

// Joins the two media halves to the shared receive state. The bases call back into this class
// through ResetStatistics, TimeStamp, SequenceNumber, CallbackOfReceivedPayloadData and
// PayloadTypeToPayload. The members below are built after the bases and destroyed before them, so
// a base constructor or destructor must not count on those overrides or on the payload map.
class RTPReceiver : public RTPReceiverAudio, public RTPReceiverVideo, public Bitrate {
 public:
  RTPReceiver(int32_t id, bool audio, RtpRtcpClock* clock, RTPReceiverOwner* owner);
  ~RTPReceiver() override;
  // Copying is ruled out because the payload map owns its entries through unique_ptr, and the FEC
  // object made by the video half keeps a pointer to the receiver that created it.
  RTPReceiver(const RTPReceiver&) = delete;
  RTPReceiver& operator=(const RTPReceiver&) = delete;

  int32_t RegisterIncomingRTPCallback(RtpFeedback* incomingMessagesCallback);
  int32_t RegisterIncomingDataCallback(RtpData* incomingDataCallback);

  // The array bound on payloadName is not enforced, since the parameter is really a pointer. The
  // name must be NUL-terminated or have at least kRtpPayloadNameSize - 1 readable characters,
  // because the registration code copies up to that many.
  int32_t RegisterReceivePayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                                 uint8_t channels, uint32_t rate);
  int32_t DeRegisterReceivePayload(int8_t payloadType);
  int32_t ReceivePayloadType(const char payloadName[kRtpPayloadNameSize], uint32_t frequency, uint8_t channels,
                             uint32_t rate, int8_t* payloadType) const;
  int8_t REDPayloadType() const;
  RtpVideoCodecTypes VideoCodecType() const;

  int32_t SetPacketTimeout(uint32_t timeoutMS);
  void PacketTimeout();
  void ProcessDeadOrAlive(bool rtcpAlive, int64_t now);

  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  void GetHeaderExtensionMapCopy(RtpHeaderExtensionMap* map) const;

  int32_t SetNACKStatus(NACKMethod method);
  NACKMethod NACK() const;
  void SetRTXStatus(bool enable, uint32_t ssrc);
  void RTXStatus(bool* enable, uint32_t* ssrc) const;

  uint32_t SSRC() const;
  int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const;
  // ReceiveGenericCodec compares this value and SequenceNumber with the packet it is parsing to
  // spot the start of a frame. Both must still describe the previous packet at that point; if they
  // were updated first, no generic packet could be marked as a first one.
  uint32_t TimeStamp() const override;
  uint16_t SequenceNumber() const override;
  int32_t LastReceivedTimeMs() const;
  int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const;
  int32_t SSRCFilter(uint32_t& allowedSSRC) const;
  int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC);

  int32_t Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax, uint32_t* jitter,
                     uint32_t* maxJitter, uint32_t* jitterTransmissionTimeOffset, bool reset) const;
  int32_t Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax, uint32_t* jitter,
                     uint32_t* maxJitter, uint32_t* jitterTransmissionTimeOffset, int32_t* missing, bool reset) const;
  int32_t DataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const;
  int32_t ResetDataCounters();
  // Besides outside callers, CNGPayloadType calls this in the middle of packet parsing, when
  // comfort noise moves to another payload type.
  void ResetStatistics() override;
  void ProcessBitrate();

  // The header is not const because the audio and video parts write their findings into it: frame
  // type, codec fields and, for single-block RED audio, the payload type itself.
  int32_t IncomingRTPPacket(DedEriRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                            uint16_t incomingRtpPacketLength);

 protected:
  // Both halves end their parsing here, and the return value travels back up through them. The
  // video half passes a null pointer with size 0 for an empty frame, so the size must be checked
  // before the data is touched.
  int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                        const DedEriRTPHeader* rtpHeader) override;
  // A false result makes the video half reject a recovered packet with -1. On true it reads the
  // codec type through the returned pointer.
  bool PayloadTypeToPayload(uint8_t payloadType, ModuleRTPUtility::Payload*& payload) const override;

 private:
  int32_t StorePayload(int8_t payloadType, ModuleRTPUtility::Payload* payload);
  bool InOrderPacket(uint16_t sequenceNumber) const;
  bool RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const;
  void UpdateStatistics(const DedEriRTPHeader* rtpHeader, uint16_t bytes, bool oldPacket);
  void CheckSSRCChanged(const DedEriRTPHeader* rtpHeader);
  // The three reference parameters are the results: they carry the RED flag and codec settings
  // that the audio and video parse methods take as input.
  int32_t CheckPayloadChanged(const DedEriRTPHeader* rtpHeader, int8_t firstPayloadByte, bool& isRED,
                              ModuleRTPUtility::AudioPayload& audioSpecific,
                              ModuleRTPUtility::VideoPayload& videoSpecific);
  void CheckCSRC(const DedEriRTPHeader* rtpHeader);
  uint32_t StatisticsFrequency() const;

  RtpRtcpClock* clock_;
  int32_t id_;
  const bool audio_;
  RTPReceiverOwner* owner_;

  // Mutable so that const methods can take the lock too.
  mutable RtpLock criticalSectionCbs_;
  RtpFeedback* cbRtpFeedback_ = nullptr;
  RtpData* cbRtpData_ = nullptr;

  mutable RtpLock criticalSectionRTPReceiver_;
  int64_t lastReceiveTime_ = 0;
  uint16_t lastReceivedPayloadLength_ = 0;
  // RTP payload types are 7-bit values from 0 to 127, so -1 can stand for none and int8_t holds
  // them all.
  int8_t lastReceivedPayloadType_ = -1;
  int8_t lastReceivedMediaPayloadType_ = -1;
  ModuleRTPUtility::AudioPayload lastReceivedAudioSpecific_{0, 1, 0};
  ModuleRTPUtility::VideoPayload lastReceivedVideoSpecific_{kRtpNoVideo, 0};
  uint32_t packetTimeOutMS_ = 0;
  int8_t redPayloadType_ = -1;
  // Owns the entries. Erasing or replacing one destroys its Payload, so a raw pointer taken from
  // the map is good only while that entry stays.
  std::map<int8_t, std::unique_ptr<ModuleRTPUtility::Payload>> payloadTypeMap_;
  RtpHeaderExtensionMap rtpHeaderExtensionMap_;

  uint32_t SSRC_ = 0;
  uint8_t numCSRCs_ = 0;
  uint32_t currentRemoteCSRC_[kRtpCsrcSize] = {};
  uint8_t numEnergy_ = 0;
  uint8_t currentRemoteEnergy_[kRtpCsrcSize] = {};
  bool useSSRCFilter_ = false;
  uint32_t SSRCFilter_ = 0;

  uint32_t jitterQ4_ = 0;
  mutable uint32_t jitterMaxQ4_ = 0;
  mutable uint32_t cumulativeLoss_ = 0;
  uint32_t jitterQ4TransmissionTimeOffset_ = 0;
  uint32_t localTimeLastReceivedTimestamp_ = 0;
  int64_t lastReceivedFrameTimeMs_ = 0;
  uint32_t lastReceivedTimestamp_ = 0;
  uint16_t lastReceivedSequenceNumber_ = 0;
  int32_t lastReceivedTransmissionTimeOffset_ = 0;
  uint16_t receivedSeqFirst_ = 0;
  uint16_t receivedSeqMax_ = 0;
  uint16_t receivedSeqWraps_ = 0;
  // 12 bytes is the fixed RTP header without CSRCs or extensions, the same length BuildRTPheader
  // returns when there are no CSRCs.
  uint16_t receivedPacketOH_ = 12;
  uint32_t receivedByteCount_ = 0;
  uint32_t receivedOldPacketCount_ = 0;
  uint32_t receivedInorderPacketCount_ = 0;
  // The mutable report fields can be written by the const Statistics methods, so a const call does
  // not guarantee unchanged state.
  mutable uint32_t lastReportInorderPackets_ = 0;
  mutable uint32_t lastReportOldPackets_ = 0;
  mutable uint16_t lastReportSeqMax_ = 0;
  mutable uint8_t lastReportFractionLost_ = 0;
  mutable uint32_t lastReportCumulativeLost_ = 0;
  mutable uint32_t lastReportExtendedHighSeqNum_ = 0;
  mutable uint32_t lastReportJitter_ = 0;
  mutable uint32_t lastReportJitterTransmissionTimeOffset_ = 0;
  NACKMethod nackMethod_ = kNackOff;
  bool RTX_ = false;
  uint32_t ssrcRTX_ = 0;
};

}  // namespace dederi
