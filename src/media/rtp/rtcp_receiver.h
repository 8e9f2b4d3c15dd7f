// Takes each received RTCP datagram, keeps what the reports say about the
// remote side (sender info, report blocks with round-trip times, CNAMEs,
// TMMBR/TMMBN sets) and tells the owner, the application and the observers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/rtp/rtcp_utility.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/tmmbr_help.h"

namespace dederi {

class RtpRtcpClock;

// What the receiver asks of the module that owns it.
class RTCPReceiverOwner {
 public:
  virtual ~RTCPReceiverOwner() = default;
  virtual uint32_t SendTimeOfSR(uint32_t lastSR) = 0;
  virtual void SetTMMBN(const TMMBRSet* boundingSet) = 0;
  virtual void NACKReceived(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers) = 0;
  virtual void SRRequested() = 0;
};

// Plain carrier for what one datagram yielded. IncomingRTCPPacket and
// TriggerCallbacksFromRTCPPacket both take it by non-const reference, so results can travel from
// parsing to the callbacks without becoming receiver state. The unique_ptr member makes it movable
// but not copyable.
struct RTCPPacketInformation {
  // A bit mask rather than a single value, because one compound datagram can carry several packet
  // types.
  uint32_t rtcpPacketTypeFlags = 0;
  uint32_t remoteSSRC = 0;
  std::vector<uint16_t> nackSequenceNumbers;
  uint8_t applicationSubType = 0;
  uint32_t applicationName = 0;
  std::vector<uint8_t> applicationData;
  bool reportBlock = false;
  // Fixed-point share of 256, as in the report block on the wire: 64 means 64/256, or 25 % lost.
  uint8_t fractionLost = 0;
  uint16_t roundTripTime = 0;
  // The low 16 bits hold the highest sequence number and the high 16 bits count its wraps, so
  // 0x00020005 is number 5 after two wraps.
  uint32_t lastReceivedExtendedHighSeqNum = 0;
  uint32_t jitter = 0;
  uint32_t interArrivalJitter = 0;
  // Eight bits are enough, since an SLI entry carries just the low six bits of a picture id.
  uint8_t sliPictureId = 0;
  // RPSI sends the id in groups of seven bits, so it can be far wider than the SLI one.
  uint64_t rpsiPictureId = 0;
  uint32_t receiverEstimatedMaxBitrate = 0;
  uint32_t ntp_secs = 0;
  // Counts units of 1/2^32 second, so 0x80000000 is half a second.
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  // Stays null until a metric is attached, so test it before reading.
  std::unique_ptr<RTCPVoIPMetric> VoIPMetric;
};

// Deriving from TMMBRHelp gives the receiver its own bounding set calculation. The private
// handlers take the parser by reference, so they share one read position in the datagram, and
// those that also take the packet information add their findings to it.
class RTCPReceiver : public TMMBRHelp {
 public:
  RTCPReceiver(int32_t id, RtpRtcpClock* clock, RTCPReceiverOwner* owner);
  ~RTCPReceiver() override;

  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  int64_t LastReceived() const;
  void SetSSRC(uint32_t ssrc);
  void SetRemoteSSRC(uint32_t ssrc);
  int32_t RegisterIncomingRTCPCallback(RtcpFeedback* incomingMessagesCallback);
  void RegisterRtcpObservers(RTCPKeyFrameObserver* keyFrameObserver, RTCPRateObserver* rateObserver,
                             RtcpFeedback* feedbackCallback);
  int32_t SetPacketTimeout(uint32_t timeoutMS);

  int32_t IncomingRTCPPacket(RTCPPacketInformation& rtcpPacketInformation, RTCPUtility::RTCPParser* rtcpParser);
  void TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& rtcpPacketInformation);

  int32_t SenderInfoReceived(RTCPSenderInfo* senderInfo) const;
  int32_t NTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac, uint32_t* rtcpArrivalTimeSecs,
              uint32_t* rtcpArrivalTimeFrac, uint32_t* rtcpTimestamp) const;
  int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT, uint16_t* maxRTT) const;
  uint16_t RTT() const { return 0; }
  int32_t ResetRTT(uint32_t remoteSSRC);
  int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const;
  // The 256 in the parameter is not enforced, because an array parameter is really a pointer; the
  // caller must supply a buffer of that size.
  int32_t CNAME(uint32_t remoteSSRC, char cName[256]) const;

  int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec);
  int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet) const;
  int32_t UpdateTMMBR();

  void PacketTimeout();
  bool UpdateRTCPReceiveInformationTimers();

 private:
  struct ReportBlockInformation {
    RTCPReportBlock remoteReceiveBlock{};
    uint32_t remoteMaxJitter = 0;
    uint16_t RTT = 0;
    uint16_t minRTT = 0;
    uint16_t maxRTT = 0;
    uint16_t avgRTT = 0;
    uint32_t numAverageCalcs = 0;
  };
  struct ReceiveInformation {
    int64_t lastTimeReceived = 0;
    // FIR sequence numbers are eight bits wide, so -1 can't equal a received one; the type is
    // wider and signed to make room for it.
    int32_t lastFIRSequenceNumber = -1;
    int64_t lastFIRRequest = 0;
    bool readyForDelete = false;
    TMMBRSet tmmbnBoundingSet;
    TMMBRSet tmmbrSet;
    std::vector<int64_t> tmmbrSetTimeouts;
  };

  void HandleSenderReceiverReport(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleReportBlock(const RTCPUtility::RTCPPacket& packet, RTCPPacketInformation& info, uint32_t remoteSSRC);
  void HandleSDES(RTCPUtility::RTCPParser& parser);
  void HandleBYE(RTCPUtility::RTCPParser& parser);
  void HandleIJ(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleNACK(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandlePLI(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleRPSI(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleSLI(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandlePsfbApp(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleTMMBR(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleTMMBN(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleFIR(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleXRVoIPMetric(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);
  void HandleAPP(RTCPUtility::RTCPParser& parser, RTCPPacketInformation& info);

  int32_t id_;
  // The clock and the owner are held as raw pointers, which keep nothing alive: both objects must
  // exist for as long as the receiver uses them.
  RtpRtcpClock* clock_;
  RTCPReceiverOwner* owner_;
  RTCPMethod method_ = kRtcpOff;
  int64_t lastReceived_ = 0;

  // Mutable so that const getters can take the lock as well.
  mutable RtpLock criticalSectionFeedbacks_;
  RtcpFeedback* cbRtcpFeedback_ = nullptr;
  RTCPRateObserver* cbRtcpBandwidthObserver_ = nullptr;
  RTCPKeyFrameObserver* cbRtcpIntraFrameObserver_ = nullptr;

  mutable RtpLock criticalSectionRTCPReceiver_;
  uint32_t SSRC_ = 0;
  uint32_t remoteSSRC_ = 0;
  RTCPSenderInfo remoteSenderInfo_{};
  uint32_t lastReceivedSRNTPsecs_ = 0;
  uint32_t lastReceivedSRNTPfrac_ = 0;
  // A std::map keeps its nodes in place, so a reference to one entry survives inserting or erasing
  // others, but not erasing that entry.
  std::map<uint32_t, ReportBlockInformation> receivedReportBlockMap_;
  std::map<uint32_t, ReceiveInformation> receivedInfoMap_;
  std::map<uint32_t, std::string> receivedCnameMap_;
  uint32_t packetTimeOutMS_ = 0;
};

}  // namespace dederi
