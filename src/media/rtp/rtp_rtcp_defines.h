// Types shared by the RTP send path and its callers: storage kinds, the
// outgoing transport and the telephone-event feedback.
#pragma once

#include <cstdint>

#include "media/rtp/rtp_header.h"

namespace dederi {

enum StorageType : int32_t {
  kDontStore = 0,
  kDontRetransmit = 1,
  kAllowRetransmission = 2,
};

// Puts RTP and RTCP packets on the wire; returns the bytes sent, negative on failure.
class Transport {
 public:
  virtual int SendPacket(int channel, const void* data, int length) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
  virtual ~Transport() = default;
};

class RtpAudioFeedback {
 public:
  virtual void OnReceivedTelephoneEvent(int32_t id, uint8_t event, bool endOfEvent) = 0;
  virtual void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t lengthMs, uint8_t volume) = 0;
  virtual ~RtpAudioFeedback() = default;
};

// Receive side of the module: payloads, RTP events and RTCP events.
enum RtpRtcpPacketType : int32_t { kPacketRtp = 0, kPacketKeepAlive = 1 };
// Passed to OnPeriodicDeadOrAlive, at the interval chosen with SetPeriodicDeadOrAliveStatus.
enum RTPAliveType : int32_t { kRtpDead = 0, kRtpNoRtp = 1, kRtpAlive = 2 };
// There is no value 1. SendNACK sends a request only while the stored method is kNackRtcp.
enum NACKMethod : int32_t { kNackOff = 0, kNackRtcp = 2 };
enum RTCPMethod : int32_t { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };
using RTCPMode = RTCPMethod;
// Values start at 1, so a zero matches no case in RequestKeyFrame and ends in its -1.
enum KeyFrameRequestMethod : int32_t { kKeyFrameReqFirRtp = 1, kKeyFrameReqPliRtcp = 2, kKeyFrameReqFirRtcp = 3 };

// One distinct bit per packet kind, so that several can be combined: kRtcpSr | kRtcpNack is
// 0x0022. The last two lie above 16 bits, so a mask has to stay 32 bits wide. 0x1000 and 0x2000
// are unassigned.
enum RTCPPacketKinds : uint32_t {
  kRtcpReport = 0x0001,
  kRtcpSr = 0x0002,
  kRtcpRr = 0x0004,
  kRtcpBye = 0x0008,
  kRtcpPli = 0x0010,
  kRtcpNack = 0x0020,
  kRtcpFir = 0x0040,
  kRtcpTmmbr = 0x0080,
  kRtcpTmmbn = 0x0100,
  kRtcpSrReq = 0x0200,
  kRtcpXrVoipMetric = 0x0400,
  kRtcpApp = 0x0800,
  kRtcpSli = 0x4000,
  kRtcpRpsi = 0x8000,
  kRtcpRemb = 0x10000,
  kRtcpTransmissionTimeOffset = 0x20000,
};

// Not a wire image: the multi-byte fields are in host order, and usual alignment puts a padding
// byte between RXconfig and JBnominal. Write the fields out one by one rather than copying the
// struct.
struct RTCPVoIPMetric {
  uint8_t lossRate;
  uint8_t discardRate;
  uint8_t burstDensity;
  uint8_t gapDensity;
  uint16_t burstDuration;
  uint16_t gapDuration;
  uint16_t roundTripDelay;
  uint16_t endSystemDelay;
  uint8_t signalLevel;
  uint8_t noiseLevel;
  uint8_t RERL;
  uint8_t Gmin;
  uint8_t Rfactor;
  uint8_t extRfactor;
  uint8_t MOSLQ;
  uint8_t MOSCQ;
  uint8_t RXconfig;
  uint16_t JBnominal;
  uint16_t JBmax;
  uint16_t JBabsMax;
};

// One unit of NTPfraction is 2^-32 second, so 0x80000000 stands for half a second.
struct RTCPSenderInfo {
  uint32_t NTPseconds;
  uint32_t NTPfraction;
  uint32_t RTPtimeStamp;
  uint32_t sendPacketCount;
  uint32_t sendOctetCount;
};

struct RTCPReportBlock {
  uint32_t remoteSSRC;  // SSRC of the sender of this report
  uint32_t sourceSSRC;  // SSRC of the stream the report is about
  // Lost share in 1/256 steps since the previous report: 64 means 25 percent.
  uint8_t fractionLost;
  uint32_t cumulativeLost;  // 24 bits
  uint32_t extendedHighSeqNum;
  uint32_t jitter;
  // Middle 32 bits of the NTP time in the last sender report received, the same form LastSRArrival
  // builds; 0 if none has arrived.
  uint32_t lastSR;
  // Counted in 1/65536 second, so 32768 is half a second. The party that sent the sender report
  // gets the round-trip time as arrival time minus lastSR minus this delay.
  uint32_t delaySinceLastSR;
};

class RtpData {
 public:
  virtual int32_t OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                        const DedEriRTPHeader* rtpHeader) = 0;
  virtual ~RtpData() = default;
};

class RtpFeedback {
 public:
  virtual int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char payloadName[32], int frequency,
                                      uint8_t channels, uint32_t rate) = 0;
  virtual void OnPacketTimeout(int32_t id) = 0;
  virtual void OnReceivedPacket(int32_t id, RtpRtcpPacketType packetType) = 0;
  virtual void OnPeriodicDeadOrAlive(int32_t id, RTPAliveType alive) = 0;
  virtual void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) = 0;
  virtual void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) = 0;
  virtual ~RtpFeedback() = default;
};

// An implementer has to provide OnApplicationDataReceived and may leave the rest, which have empty
// bodies. RtpFeedback differs: its callbacks are all pure.
class RtcpFeedback {
 public:
  virtual void OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                         const uint8_t* data) = 0;
  virtual void OnVoIPMetricsReceived(int32_t, const RTCPVoIPMetric*) {}
  virtual void OnRTCPTimeout(int32_t) {}
  virtual void OnSenderReportReceived(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void OnReceiverReportReceived(int32_t, uint32_t) {}
  virtual ~RtcpFeedback() = default;
};

class RTCPKeyFrameObserver {
 public:
  virtual void OnKeyFrameRequested(uint32_t ssrc) = 0;
  virtual void OnSliceLossReceived(uint32_t ssrc, uint8_t pictureId) = 0;
  virtual void OnReferencePictureReceived(uint32_t ssrc, uint64_t pictureId) = 0;
  virtual void OnOwnSSRCChanged(uint32_t oldSsrc, uint32_t newSsrc) = 0;
  virtual ~RTCPKeyFrameObserver() = default;
};

class RTCPRateObserver {
 public:
  virtual void OnRateEstimate(uint32_t bitsPerSecond) = 0;
  virtual void OnReportBlockReceived(uint32_t remoteSsrc, uint8_t fractionLost, uint32_t rttMs,
                                     uint32_t extendedHighSeqNum, int64_t nowMs) = 0;
  virtual ~RTCPRateObserver() = default;
};

}  // namespace dederi
