// Decides when the next RTCP report is due and assembles and sends compound
// RTCP datagrams.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/tmmbr_help.h"

namespace dederi {

class RtpRtcpClock;

// These are unscoped so that they work directly as array bounds and integers. 31 is the largest
// number the five-bit count field of an RTCP header can carry. 256 leaves room for a 255-octet
// CNAME, the longest its one-octet SDES length allows, plus the terminator.
enum {
  kRtcpMaxPacketSize = 1500,
  kRtcpMaxNackFields = 253,
  kRtcpMaxReportBlocks = 31,
  kRtcpMaxMixedCnames = 15,
  kRtcpSrHistory = 60,
  kRtcpCnameSize = 256
};

// Figures only the owning module knows.
class RTCPSenderOwner {
 public:
  virtual ~RTCPSenderOwner() = default;
  virtual int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                        uint32_t* jitter, uint32_t* jitterTransmissionTimeOffset) = 0;
  virtual int32_t LastSRArrival(uint32_t* arrivalSecs, uint32_t* arrivalFrac, uint32_t* remoteSR) const = 0;
  virtual uint32_t CurrentSendFrequencyHz() const = 0;
  virtual uint32_t PacketCountSent() const = 0;
  virtual uint32_t ByteCountSent() const = 0;
  virtual void SendBitrates(uint32_t* total, uint32_t* video, uint32_t* fec, uint32_t* nack) const = 0;
  virtual int8_t SendPayloadType() const = 0;
  virtual int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSet) = 0;
};

struct RTCPReportBlockData : RTCPReportBlock {};

// Collects the state that goes into reports. Both locks are mutable so that const getters can take
// them too.
class RTCPSender {
 public:
  RTCPSender(int32_t id, bool audio, RtpRtcpClock* clock, RTCPSenderOwner* owner);
  ~RTCPSender();
  RTCPSender(const RTCPSender&) = delete;
  RTCPSender& operator=(const RTCPSender&) = delete;

  int32_t RegisterSendTransport(Transport* outgoingTransport);
  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  bool Sending() const;
  int32_t SetSendingStatus(bool sending);
  void SetSSRC(uint32_t ssrc);
  int32_t SetRemoteSSRC(uint32_t ssrc);
  int32_t SetStartTimestamp(uint32_t startTimestamp);
  int32_t SetLastFrameTime(uint32_t rtpTimestamp, int64_t captureTimeMs);
  int32_t SetCNAME(const char* cName);
  // The array bound is not enforced, because an array parameter is really a pointer. The caller
  // must supply at least kRtcpCnameSize octets.
  int32_t CNAME(char cName[kRtcpCnameSize]) const;
  int32_t AddMixedCNAME(uint32_t SSRC, const char* cName);
  int32_t RemoveMixedCNAME(uint32_t SSRC);
  int32_t AddReportBlock(uint32_t SSRC, const RTCPReportBlock* reportBlock);
  int32_t RemoveReportBlock(uint32_t SSRC);
  // CSRC_ has kRtpCsrcSize slots, so a longer list cannot be held.
  int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength);
  int32_t SetCSRCStatus(bool include);
  int32_t SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length);
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric);
  bool REMB() const;
  int32_t SetREMBStatus(bool enable);
  int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC);
  bool TMMBR() const;
  int32_t SetTMMBRStatus(bool enable);
  bool IJ() const;
  int32_t SetIJStatus(bool enable);
  void SetTargetBitrate(uint32_t bitsPerSecond);
  int32_t SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit);
  int32_t SetCameraDelay(int32_t delayMS);

  // Being const, this only answers the question: nextTimeToSendRTCP_ and random_ are not mutable,
  // so asking again neither moves the due time nor draws a random number.
  bool TimeToSendRTCPReport(bool sendKeyframeBeforeRTP = false) const;
  uint32_t SendTimeOfSendReport(uint32_t sendReport) const;
  // Takes the sender lock; the owner reads the SR history through it.
  uint32_t LastSendReport(uint32_t& lastRTCPTime) const;

  // The trailing arguments matter only to particular packet types. BuildRPSI accepts a 64-bit
  // picture ID while BuildSLI accepts 8 bits, so an ID above 255 does not fit an SLI.
  int32_t SendRTCP(uint32_t rtcpPacketTypeFlags, int32_t nackSize = 0, const uint16_t* nackList = nullptr,
                   bool repeat = false, uint64_t pictureID = 0);

 private:
  // Negative, and different from -1, so a caller can tell a full buffer from another failure.
  enum { kNoRoom = -2 };
  // Only declared here, which is enough because the builders take it by reference.
  struct Buffer;

  int32_t AddReportBlocks(Buffer& b, uint8_t& numberOfReportBlocks, const RTCPReportBlock* received);
  int32_t BuildSR(Buffer& b, uint32_t ntpSec, uint32_t ntpFrac, const RTCPReportBlock* received);
  int32_t BuildRR(Buffer& b, const RTCPReportBlock* received);
  int32_t BuildSDEC(Buffer& b);
  int32_t BuildExtendedJitterReport(Buffer& b, uint32_t jitterTransmissionOffset);
  int32_t BuildPLI(Buffer& b);
  // In RTCP a repeated FIR keeps its command sequence number and a new request advances it, which
  // is why the caller has to say which one this is.
  int32_t BuildFIR(Buffer& b, bool repeat);
  int32_t BuildSLI(Buffer& b, uint8_t pictureID);
  int32_t BuildRPSI(Buffer& b, uint64_t pictureID, uint8_t payloadType);
  int32_t BuildREMB(Buffer& b);
  int32_t BuildBYE(Buffer& b);
  int32_t BuildAPP(Buffer& b);
  int32_t BuildTMMBR(Buffer& b);
  int32_t BuildTMMBN(Buffer& b);
  int32_t BuildNACK(Buffer& b, int32_t nackSize, const uint16_t* nackList);
  int32_t BuildVoIPMetric(Buffer& b);

  int32_t id_;
  const bool audio_;
  RtpRtcpClock* clock_;
  RTCPSenderOwner* owner_;
  TMMBRHelp tmmbrHelp_;

  mutable RtpLock criticalSectionTransport_;
  Transport* cbTransport_ = nullptr;

  mutable RtpLock criticalSectionRTCPSender_;
  RTCPMethod method_ = kRtcpOff;
  bool sending_ = false;
  bool sendTMMBN_ = false;
  bool REMB_ = false;
  bool sendREMB_ = false;
  bool TMMBR_ = false;
  bool IJ_ = false;
  int64_t nextTimeToSendRTCP_ = 0;
  uint32_t startTimeStamp_ = 0;
  uint32_t lastRTPTimestamp_ = 0;
  // -1 lies outside the range of real capture times, so it can stand for no frame yet.
  int64_t lastFrameCaptureTimeMs_ = -1;
  uint32_t SSRC_ = 0;
  uint32_t remoteSSRC_ = 0;
  std::string CNAME_;
  std::map<uint32_t, RTCPReportBlock> reportBlocks_;
  std::map<uint32_t, std::string> csrcCNAMEs_;
  int32_t cameraDelayMS_ = 0;
  // Runs parallel to lastRTCPTime_: both have kRtcpSrHistory slots, and an index has to mean the
  // same report in both, so shift or write them together.
  uint32_t lastSendReport_[kRtcpSrHistory] = {};
  uint32_t lastRTCPTime_[kRtcpSrHistory] = {};
  uint8_t CSRCs_ = 0;
  uint32_t CSRC_[kRtpCsrcSize] = {};
  bool includeCSRCs_ = true;
  // Eight bits wide like the field in the FIR entry, so it wraps from 255 to 0.
  uint8_t sequenceNumberFIR_ = 0;
  std::vector<uint32_t> rembSSRC_;
  uint32_t rembBitrate_ = 0;
  uint32_t tmmbrSend_ = 0;
  uint32_t packetOHSend_ = 0;
  bool appSend_ = false;
  uint8_t appSubType_ = 0;
  uint32_t appName_ = 0;
  std::vector<uint8_t> appData_;
  bool xrSendVoIPMetric_ = false;
  RTCPVoIPMetric xrVoIPMetric_{};
  // Each draw changes the generator's state, so concurrent draws need a lock.
  std::mt19937 random_;
};

}  // namespace dederi
