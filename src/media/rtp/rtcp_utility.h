// RTCP wire formats: the pull parser that walks one compound RTCP datagram and
// hands out its packets as typed items.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dederi {
namespace RTCPUtility {

enum : uint8_t {
  kPtIj = 195,
  kPtSr = 200,
  kPtRr = 201,
  kPtSdes = 202,
  kPtBye = 203,
  kPtApp = 204,
  kPtRtpfb = 205,
  kPtPsfb = 206,
  kPtXr = 207,
};

enum class ItemKind : uint8_t {
  kNone,
  kRr,
  kSr,
  kReportBlock,
  kSdes,
  kCname,
  kBye,
  kIj,
  kIjItem,
  kNack,
  kNackItem,
  kPli,
  kRpsi,
  kRpsiItem,
  kSli,
  kSliItem,
  kPsfbApp,
  kRemb,
  kRembItem,
  kTmmbr,
  kTmmbrItem,
  kTmmbn,
  kTmmbnItem,
  kFir,
  kFirItem,
  kSrReq,
  kXrVoipMetric,
  kApp,
  kAppItem,
};

struct ReportHeader {  // SR and RR
  uint32_t senderSSRC;
  uint8_t numberOfReportBlocks;
  uint32_t ntpMostSignificant;
  uint32_t ntpLeastSignificant;
  uint32_t rtpTimestamp;
  uint32_t senderPacketCount;
  uint32_t senderOctetCount;
};

struct ReportBlockItem {
  uint32_t ssrc;
  uint8_t fractionLost;
  uint32_t cumulativeNumOfPacketsLost;
  uint32_t extendedHighestSequenceNumber;
  uint32_t jitter;
  uint32_t lastSR;
  uint32_t delayLastSR;
};

struct CnameItem {
  uint32_t senderSSRC;
  char cname[256];
};

struct FeedbackHeader {  // NACK, PLI, SLI, RPSI, PSFB app, TMMBR, TMMBN, FIR, SR request
  uint32_t senderSSRC;
  uint32_t mediaSSRC;
};

struct NackItem {
  uint16_t packetID;
  uint16_t bitMask;
};

struct RpsiItem {
  uint8_t payloadType;
  uint8_t nativeBitString[30];
  uint16_t numberOfValidBits;
};

struct SliItem {
  uint16_t firstMB;
  uint16_t numberOfMB;
  uint8_t pictureId;
};

struct RembItem {
  uint32_t bitRate;
  uint8_t numSSRC;
  uint32_t ssrcs[255];
};

struct TmmbItem {  // TMMBR and TMMBN entries
  uint32_t ssrc;
  uint32_t maxTotalMediaBitRate;  // kbit/s
  uint32_t measuredOverhead;
};

struct FirItem {
  uint32_t ssrc;
  uint8_t commandSequenceNumber;
};

struct XrVoipMetric {
  uint32_t ssrc;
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

struct AppHeader {
  uint8_t subType;
  uint32_t name;
};

struct AppData {
  uint8_t data[128];
  uint16_t size;
};

// The current item; only the member that belongs to the current kind is meaningful.
struct RTCPPacket {
  ReportHeader report;
  ReportBlockItem reportBlock;
  CnameItem cname;
  uint32_t byeSSRC;
  uint32_t ijJitter;
  FeedbackHeader feedback;
  NackItem nack;
  RpsiItem rpsi;
  SliItem sli;
  RembItem remb;
  TmmbItem tmmb;
  FirItem fir;
  XrVoipMetric xrVoip;
  AppHeader app;
  AppData appData;
};

struct CommonHeader {
  uint8_t V;
  bool P;
  uint8_t IC;  // count, FMT or subtype
  uint8_t PT;
  uint16_t lengthInOctets;
};

// Parses the 4-octet common header at [begin, end); false when it is short, not
// version 2, or its length in octets wraps to 0.
bool ParseCommonHeader(const uint8_t* begin, const uint8_t* end, CommonHeader& header);

class RTCPParser {
 public:
  // The datagram is not copied; the caller keeps it alive while parsing.
  RTCPParser(const uint8_t* data, size_t length, bool rtcpReducedSizeEnable);
  RTCPParser(const RTCPParser&) = delete;
  RTCPParser& operator=(const RTCPParser&) = delete;

  bool IsValid() const { return valid_; }
  ItemKind Begin();
  ItemKind Iterate();
  ItemKind PacketType() const { return kind_; }
  const RTCPPacket& Packet() const { return packet_; }
  ptrdiff_t LengthLeft() const { return end_ - ptr_; }

 private:
  enum class State : uint8_t {
    kTopLevel,
    kReportBlockItem,
    kSdesChunk,
    kByeItem,
    kIjItem,
    kNackItem,
    kTmmbrItem,
    kTmmbnItem,
    kSliItem,
    kRpsiItem,
    kFirItem,
    kPsfbAppItem,
    kRembItem,
    kAppItem,
  };

  void Validate();
  void IterateTopLevel();
  void EndCurrentBlock();
  void IterateReportBlockItem();
  void IterateSdesChunk();
  void IterateByeItem();
  void IterateIjItem();
  void IterateNackItem();
  void IterateTmmbItem(ItemKind kind);
  void IterateSliItem();
  void IterateRpsiItem();
  void IterateFirItem();
  void IteratePsfbAppItem();
  void IterateRembItem();
  void IterateAppItem();
  bool ParseSr(const CommonHeader& header);
  bool ParseRr(const CommonHeader& header);
  bool ParseFeedback(const CommonHeader& header);
  bool ParseXr();
  bool ParseSdesItems();
  size_t BlockLeft() const { return static_cast<size_t>(blockEnd_ - ptr_); }
  uint32_t Read32();
  uint16_t Read16();

  const uint8_t* const begin_;
  const uint8_t* const end_;
  const bool reducedSize_;
  bool valid_ = false;
  bool ended_ = false;
  const uint8_t* ptr_;
  const uint8_t* blockEnd_;
  State state_ = State::kTopLevel;
  uint8_t pending_ = 0;
  ItemKind kind_ = ItemKind::kNone;
  RTCPPacket packet_{};
};

}  // namespace RTCPUtility
}  // namespace dederi
