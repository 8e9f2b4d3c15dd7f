// Sending half of one RTP module: stream identity, send payload registry,
// header building, packet history and NACK resend, padding and paced sending.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>

#include "media/rtp/bitrate.h"
#include "media/rtp/fragmentation_info.h"
#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_header_extension.h"
#include "media/rtp/rtp_packet_history.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/rtp_utility.h"
#include "media/rtp/transmission_bucket.h"

namespace dederi {

class RtpRtcpClock;
class RTPSenderAudio;
class RTPSenderVideo;
struct FecProtectionParams;
class SSRCDatabase;
class VideoCodecInformation;

// kRtpMaxPacketSize is in octets. It sets the default of maxPayloadLength_ and sizes the stack
// buffers in RTPSenderAudio, so a larger value grows both. kNackByteCountSize is the slot count of
// the two NACK arrays below.
enum { kRtpMaxPacketSize = 1500, kNackByteCountSize = 60 };

// What the media senders see of the RTP sender.
class RTPSenderInterface {
 public:
  virtual ~RTPSenderInterface() = default;
  virtual uint32_t SSRC() const = 0;
  virtual uint32_t Timestamp() const = 0;
  // Writes an RTP header at dataBuffer and returns its length; RTPSenderAudio treats zero or less
  // as failure. No buffer size is passed, so the caller must provide enough room. RTPSenderAudio
  // reads Timestamp() before and after this call to get the distance between two packets, so an
  // implementation has to update the timestamp here.
  virtual int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                                 bool timeStampProvided = true) = 0;
  virtual uint16_t RTPHeaderLength() const = 0;
  virtual uint16_t IncrementSequenceNumber() = 0;
  virtual uint16_t SequenceNumber() const = 0;
  // RTPSenderAudio holds this limit against RTP header plus payload. With a limit of 1472 and a
  // 12-octet header, 1460 octets of payload fit; its audio-level extension takes 8 more and leaves
  // 1452.
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual uint16_t PacketOverHead() const = 0;
  virtual uint16_t ActualSendBitrateKbit() const = 0;
  // payloadLength leaves out the header, so the packet spans the sum of both lengths: a telephone
  // event passes 4 and 12 for 16 octets. The buffer is not const, so an implementation may alter
  // the packet before it goes out.
  virtual int32_t SendToNetwork(uint8_t* dataBuffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                                int64_t captureTimeMs, StorageType storage) = 0;
};

// Keeps the state of one stream and owns the media senders. RTPSenderAudio comes back through
// RTPSenderInterface for headers and sending, so a change to those overrides also affects audio
// and telephone events.
class RTPSender : public RTPSenderInterface {
 public:
  RTPSender(int32_t id, bool audio, RtpRtcpClock* clock);
  // Must be defined where RTPSenderAudio and RTPSenderVideo are complete types, because destroying
  // the unique_ptr members deletes those objects.
  ~RTPSender() override;
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;

  // Stream identity.
  uint32_t SSRC() const override;
  uint32_t Timestamp() const override;
  uint16_t SequenceNumber() const override;
  uint32_t StartTimestamp() const;
  int32_t SetSSRC(uint32_t ssrc);
  uint32_t GenerateNewSSRC();
  int32_t SetSequenceNumber(uint16_t seq);
  int32_t SetStartTimestamp(uint32_t timestamp, bool force);
  int32_t SetCSRCs(const uint32_t* csrcs, uint8_t count);
  int32_t CSRCs(uint32_t* csrcs) const;
  void SetCSRCStatus(bool include);
  uint16_t IncrementSequenceNumber() override;
  void SetSendingStatus(bool enabled);
  int32_t SetSendingMediaStatus(bool sending);
  bool SendingMedia() const;
  void SetRTXStatus(bool enable, bool setSSRC, uint32_t ssrc);
  void RTXStatus(bool* enable, uint32_t* ssrc) const;
  int32_t RegisterSendTransport(Transport* transport);
  void SetTransmissionSmoothingStatus(bool enable);
  bool TransmissionSmoothingStatus() const;

  // Sizes.
  int32_t SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead);
  uint16_t MaxPayloadLength() const override;
  uint16_t PacketOverHead() const override;
  uint16_t RTPHeaderLength() const override;
  uint16_t MaxDataPayloadLength() const override;

  // Payloads and header extensions.
  int32_t RegisterPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                          uint8_t channels, uint32_t rate);
  int32_t DeRegisterSendPayload(int8_t payloadType);
  int32_t CheckPayloadType(int8_t payloadType, RtpVideoCodecTypes* videoType);
  RtpVideoCodecTypes VideoCodecType() const;
  uint32_t MaxConfiguredBitrateVideo() const;
  int8_t SendPayloadType() const;
  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);

  // Sending.
  int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs,
                           const uint8_t* payloadData, uint32_t payloadSize, const FragmentationInfo* fragmentation,
                           VideoCodecInformation* codecInfo = nullptr, const RTPVideoHeader* rtpTypeHdr = nullptr);
  // The default argument of a virtual call comes from the static type of the pointer or reference.
  // Keep this one equal to the default in RTPSenderInterface, or the same call would mean
  // different things through the two types.
  int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                         bool timeStampProvided = true) override;
  uint16_t BuildRTPHeaderExtension(uint8_t* dataBuffer) const;
  int32_t SendToNetwork(uint8_t* dataBuffer, uint16_t payloadLength, uint16_t rtpHeaderLength, int64_t captureTimeMs,
                        StorageType storage) override;
  int32_t SendPadData(int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs, int32_t bytes);
  int32_t TrySendPadData(int8_t payloadType, uint32_t captureTimeStamp, int64_t captureTimeMs);
  void ProcessSendToNetwork();

  // Statistics.
  uint32_t Packets() const;
  uint32_t Bytes() const;
  void ResetDataCounters();
  uint16_t ActualSendBitrateKbit() const override;
  void SetTargetSendBitrate(uint32_t bits);
  uint32_t VideoBitrateSent() const;
  uint32_t FecOverheadRate() const;
  uint32_t NackOverheadRate() const;
  void ProcessBitrate();

  // Retransmission.
  int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore);
  bool StorePackets() const;
  void OnReceivedNACK(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers, uint16_t avgRTT);
  int32_t ReSendPacket(uint16_t packetId, uint32_t minResendTime = 0);

  // Audio.
  int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback);
  int32_t SetAudioPacketSize(uint16_t packetSizeSamples);
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t& telephoneEvent) const;
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_dBov);
  int32_t SetRED(int8_t payloadType);
  int32_t RED(int8_t* payloadType) const;
  uint32_t AudioFrequency() const;

  // Video.
  int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC);
  int32_t GenericFECStatus(bool* enable, uint8_t* payloadTypeRED, uint8_t* payloadTypeFEC) const;
  int32_t SetFecParameters(const FecProtectionParams* deltaParams, const FecProtectionParams* keyParams);
  int32_t SendRTPIntraRequest();
  int32_t SetSelectiveRetransmissions(uint8_t settings);
  int SelectiveRetransmissions() const;
  // Total send rate (bit/s) over the last window.
  uint32_t BitrateLast() const;

 private:
  void UpdateTransmissionTimeOffset(uint8_t* rtpPacket, uint16_t rtpPacketLength, const DedEriRTPHeader& rtpHeader,
                                    int64_t timeDiffMs) const;
  int32_t SendPacketToNetwork(const uint8_t* packet, uint16_t length);
  bool ProcessNACKBitRate(uint32_t now);
  void UpdateNACKBitRate(uint32_t bytes, uint32_t now);
  uint16_t RandomSequenceNumber();
  uint32_t RandomWord();

  const int32_t id_;
  const bool audioConfigured_;
  RtpRtcpClock* clock_;
  std::unique_ptr<RTPSenderAudio> audio_;
  std::unique_ptr<RTPSenderVideo> video_;

  // The locks are mutable so that const methods can take them.
  mutable RtpLock sendCritsect_;
  mutable RtpLock transportCritsect_;
  Transport* transport_ = nullptr;
  bool sendingMedia_ = true;

  // Defaults to 1500 - 28 = 1472 octets. The 28 matches the default of packetOverHead_, and
  // SetMaxPayloadLength takes both values, so change the two defaults together.
  uint16_t maxPayloadLength_ = kRtpMaxPacketSize - 28;
  uint16_t targetSendBitrate_ = 0;
  uint16_t packetOverHead_ = 28;
  // RTP payload types run from 0 to 127, so -1 cannot collide with a real one.
  int8_t payloadType_ = -1;
  // The map owns its Payload records: erasing or replacing an entry destroys the record, so a raw
  // pointer to one must not be kept across such a change.
  std::map<int8_t, std::unique_ptr<ModuleRTPUtility::Payload>> payloadTypeMap_;
  RtpHeaderExtensionMap rtpHeaderExtensionMap_;
  int32_t transmissionTimeOffset_ = 0;

  uint32_t nackByteCountTimes_[kNackByteCountSize] = {};
  uint32_t nackByteCount_[kNackByteCountSize] = {};
  Bitrate nackBitrate_;
  Bitrate bitrate_;

  std::unique_ptr<RTPPacketHistory> packetHistory_;
  bool transmissionSmoothing_ = false;
  TransmissionBucket sendBucket_;
  int64_t timeLastSendToNetworkUpdate_;

  uint32_t packetsSent_ = 0;
  uint32_t payloadBytesSent_ = 0;
  bool startTimeStampForced_ = false;
  uint32_t startTimeStamp_ = 0;
  SSRCDatabase* ssrcDB_;
  // A default-constructed mt19937 yields the same sequence in every object, so senders draw
  // different values only if the constructor seeds it. Drawing a number changes its state, so
  // concurrent draws need a lock.
  std::mt19937 random_;
  bool sequenceNumberForced_ = false;
  // Wraps from 65535 to 0, as RTP sequence numbers do, so order two of them by their difference
  // modulo 65536 and not with a plain less-than.
  uint16_t sequenceNumber_ = 0;
  uint16_t sequenceNumberRTX_ = 0;
  bool ssrcForced_ = false;
  uint32_t ssrc_ = 0;
  uint32_t timeStamp_ = 0;
  uint8_t CSRCs_ = 0;
  // In an RTP header each contributing source takes 4 octets and the count field has 4 bits, so
  // the header length varies with this list.
  uint32_t CSRC_[kRtpCsrcSize] = {};
  bool includeCSRCs_ = true;
  bool RTX_ = false;
  uint32_t ssrcRTX_ = 0;
};

}  // namespace dederi
