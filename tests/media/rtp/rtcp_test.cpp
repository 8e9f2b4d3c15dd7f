// RTCP: the parser's walk, byte-exact packets from the sender, the receiver's
// bookkeeping (RTT, NACK, FIR, time-out) and the TMMBR bounding set.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "media/rtp/rtcp_receiver.h"
#include "media/rtp/rtcp_sender.h"
#include "media/rtp/rtcp_utility.h"
#include "media/rtp/rtp_test_helpers.h"
#include "media/rtp/tmmbr_help.h"

namespace dederi {
namespace {

using RTCPUtility::ItemKind;
using RTCPUtility::RTCPParser;
using testing::FakeClock;

using Bytes = std::vector<uint8_t>;

// Most significant byte first, as RTCP wants it: 0x01020304 appends 1, 2, 3, 4.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One RTCP packet: common header with the length field from the body (padded by the caller).
Bytes Packet(uint8_t count, uint8_t pt, const Bytes& body) {
  Bytes p(4 + body.size());
  // 0x80 is version 2 without padding. count has 5 bits; a value above 31 would spill into the
  // padding and version bits.
  p[0] = static_cast<uint8_t>(0x80 | count);
  p[1] = pt;
  std::copy(body.begin(), body.end(), p.begin() + 4);
  // The length field counts 32-bit words less one: a body of 8 bytes makes 12 in all and a field
  // of 2. A body that is not a multiple of 4 would be rounded down here.
  const uint16_t words = static_cast<uint16_t>(p.size() / 4 - 1);
  p[2] = static_cast<uint8_t>(words >> 8);
  p[3] = static_cast<uint8_t>(words);
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) Put32(b, w);
  return b;
}

// Collects the kinds the parser reports until kNone. With reduced set, a datagram need not begin
// with an SR or RR. The cap of 1000 ends the loop should the parser stop advancing, so such a
// fault shows as a wrong list and not as a hang.
std::vector<ItemKind> Walk(const Bytes& datagram, bool reduced = true) {
  RTCPParser parser(datagram.data(), datagram.size(), reduced);
  std::vector<ItemKind> kinds;
  for (ItemKind k = parser.Begin(); k != ItemKind::kNone; k = parser.Iterate()) {
    kinds.push_back(k);
    if (kinds.size() > 1000) break;
  }
  return kinds;
}

// One end octet is written in any case and zeros follow up to the next word: "name" takes 4 + 2 +
// 4 + 1 = 11 octets and is padded to 12. The length is a single octet, so text may have at most
// 255 characters.
Bytes SdesChunk(uint32_t ssrc, uint8_t type, const std::string& text) {
  Bytes c;
  Put32(c, ssrc);
  c.push_back(type);
  c.push_back(static_cast<uint8_t>(text.size()));
  c.insert(c.end(), text.begin(), text.end());
  c.push_back(0);
  while (c.size() % 4 != 0) c.push_back(0);
  return c;
}

TEST(RtcpParserTest, WalksACompoundDatagram) {
  // 200 octets are more than the parser hands out at once, so the APP data arrives as two items of
  // 128 and 72. As each octet holds its own index, the second item must begin with 128.
  Bytes app(200);
  for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<uint8_t>(i);
  Bytes appBody = Words({0x1234, 0x41424344});
  appBody.insert(appBody.end(), app.begin(), app.end());
  const Bytes datagram = Cat({
      Packet(1, 201, Words({0x1111, 0x2222, 0x0A000005, 0x10005, 7, 0xAABBCCDD, 0x8000})),
      Packet(2, 202, Cat({SdesChunk(1, 2, "name"), SdesChunk(2, 1, "host@example")})),
      Packet(2, 203, Words({0x1111, 0x3333})),
      Packet(5, 204, appBody),
      Packet(1, 205, Words({0x1111, 0x2222, (1000u << 16) | 0x8001, (2000u << 16)})),
      Packet(1, 206, Words({0x1111, 0x2222})),
      Packet(15, 206, Cat({Words({0x1111, 0}), Bytes{'R', 'E', 'M', 'B', 1, 0x07, 0xD0, 0x90}, Words({0x2222})})),
      Packet(3, 205, Words({0x1111, 0, 0x2222, (0u << 26) | (131071u << 9) | 40})),
      Packet(1, 195, Words({99})),
      Packet(0, 210, Words({1, 2})),  // unknown type: skipped
      Packet(5, 205, Words({0x1111, 0x2222})),
  });
  // Two SDES chunks give one kCname because the first carries item type 2, not a CNAME. The packet
  // of type 210 leaves no entry, yet the walk goes on to the SR request behind it.
  const std::vector<ItemKind> expected = {
      ItemKind::kRr,       ItemKind::kReportBlock, ItemKind::kSdes,    ItemKind::kCname,  ItemKind::kBye,
      ItemKind::kApp,      ItemKind::kAppItem,     ItemKind::kAppItem, ItemKind::kNack,   ItemKind::kNackItem,
      ItemKind::kNackItem, ItemKind::kPli,         ItemKind::kPsfbApp, ItemKind::kRemb,   ItemKind::kRembItem,
      ItemKind::kTmmbr,    ItemKind::kTmmbrItem,   ItemKind::kIj,      ItemKind::kIjItem, ItemKind::kSrReq,
  };
  EXPECT_EQ(Walk(datagram, false), expected);

  // Field values along the way.
  RTCPParser parser(datagram.data(), datagram.size(), false);
  ASSERT_TRUE(parser.IsValid());
  // From here the steps must follow the list above: Begin stops at the RR and the next Iterate at
  // its report block. There 0x0A000005 splits into fraction lost 10 (top octet) and cumulative
  // lost 5 (lower 24 bits).
  parser.Begin();
  parser.Iterate();
  const auto& rb = parser.Packet().reportBlock;
  EXPECT_EQ(rb.ssrc, 0x2222u);
  EXPECT_EQ(rb.fractionLost, 10);
  EXPECT_EQ(rb.cumulativeNumOfPacketsLost, 5u);
  EXPECT_EQ(rb.lastSR, 0xAABBCCDDu);
  // Two steps, over kSdes to kCname. The SSRC is 2, that of the second chunk.
  parser.Iterate();
  parser.Iterate();
  EXPECT_EQ(parser.Packet().cname.senderSSRC, 2u);
  EXPECT_STREQ(parser.Packet().cname.cname, "host@example");
  parser.Iterate();
  EXPECT_EQ(parser.Packet().byeSSRC, 0x1111u);
  parser.Iterate();
  EXPECT_EQ(parser.Packet().app.subType, 5);
  EXPECT_EQ(parser.Iterate(), ItemKind::kAppItem);
  EXPECT_EQ(parser.Packet().appData.size, 128);
  EXPECT_EQ(parser.Iterate(), ItemKind::kAppItem);
  EXPECT_EQ(parser.Packet().appData.size, 72);
  EXPECT_EQ(parser.Packet().appData.data[0], 128);
  while (parser.Iterate() != ItemKind::kRembItem) {
  }
  // In 0x07D090 the top 6 bits are the exponent 1 and the lower 18 the mantissa 250000, so the
  // rate is 250000 * 2 = 500000.
  EXPECT_EQ(parser.Packet().remb.bitRate, 500000u);
  EXPECT_EQ(parser.Packet().remb.ssrcs[0], 0x2222u);
  while (parser.Iterate() != ItemKind::kTmmbrItem) {
  }
  // Exponent 0 and mantissa 131071 are 131071 bit/s, kept as whole kbit/s: 131. The overhead of 40
  // sits in the low 9 bits.
  EXPECT_EQ(parser.Packet().tmmb.maxTotalMediaBitRate, 131u);
  EXPECT_EQ(parser.Packet().tmmb.measuredOverhead, 40u);
}

TEST(RtcpParserTest, EdgeCases) {
  // Full compound rules demand an SR or RR first, so this datagram is invalid there but can be
  // walked in reduced-size mode.
  const Bytes sdesFirst = Packet(1, 202, SdesChunk(7, 1, "a"));
  EXPECT_FALSE(RTCPParser(sdesFirst.data(), sdesFirst.size(), false).IsValid());
  EXPECT_EQ(Walk(sdesFirst), (std::vector<ItemKind>{ItemKind::kSdes, ItemKind::kCname}));

  // RR without blocks, then the next packet.
  EXPECT_EQ(Walk(Cat({Packet(0, 201, Words({1})), Packet(1, 203, Words({9}))})),
            (std::vector<ItemKind>{ItemKind::kRr, ItemKind::kBye}));

  // 255 characters arrive whole; '%', '\' and 0x7C end the packet without a CNAME.
  const std::string longName(255, 'x');
  // 255 is the largest length one octet can state, so the name plus its closing zero needs 256
  // characters of storage.
  const Bytes longSdes = Packet(1, 202, SdesChunk(3, 1, longName));
  RTCPParser p255(longSdes.data(), longSdes.size(), true);
  p255.Begin();
  ASSERT_EQ(p255.Iterate(), ItemKind::kCname);
  EXPECT_EQ(std::strlen(p255.Packet().cname.cname), 255u);
  EXPECT_FALSE(RTCPParser(nullptr, 0, true).IsValid());
  for (const char* bad : {"a%b", "a\\b", "a|b"}) {
    EXPECT_EQ(Walk(Cat({Packet(1, 202, SdesChunk(3, 1, bad)), Packet(0, 201, Words({1}))})),
              (std::vector<ItemKind>{ItemKind::kSdes, ItemKind::kRr}))
        << bad;
  }
  // A CNAME ending exactly at the block end has no room for the end octet.
  const Bytes tight = {0, 0, 0, 3, 1, 2, 'a', 'b'};
  EXPECT_EQ(Walk(Packet(1, 202, tight)), (std::vector<ItemKind>{ItemKind::kSdes}));

  // RPSI with 2 octets of bit string: header and FCI, then the next packet.
  EXPECT_EQ(Walk(Cat({Packet(3, 206, Cat({Words({1, 2}), Bytes{0, 96, 0x81, 0x48}})), Packet(0, 201, Words({1}))})),
            (std::vector<ItemKind>{ItemKind::kRpsi, ItemKind::kRpsiItem, ItemKind::kRr}));
  // PSFB FMT 15 that is not REMB yields only its header.
  EXPECT_EQ(Walk(Packet(15, 206, Cat({Words({1, 0}), Bytes{'X', 'E', 'M', 'B'}, Words({0})}))),
            (std::vector<ItemKind>{ItemKind::kPsfbApp}));
  // A length field of 0x3FFF wraps to 0 octets: the walk ends there.
  Bytes wrapped = Cat({Packet(0, 201, Words({1})), Bytes{0x80, 201, 0x3F, 0xFF}, Words({1})});
  // (0x3FFF + 1) * 4 = 65536, which is 0 in 16 bits. Stepping on by 0 octets would visit the same
  // packet again and again.
  EXPECT_EQ(Walk(wrapped), (std::vector<ItemKind>{ItemKind::kRr}));
  // A packet running past the datagram ends the walk; a short SR ends it too.
  Bytes overrun = Packet(0, 201, Words({1}));
  // Claims (9 + 1) * 4 = 40 octets in a datagram of 8.
  overrun[3] = 9;
  EXPECT_EQ(Walk(overrun), std::vector<ItemKind>{});
  // An SR needs 28 octets with its header and this one has 12. The intact RR behind it is not
  // reported either.
  EXPECT_EQ(Walk(Cat({Packet(0, 200, Words({1, 2})), Packet(0, 201, Words({1}))})), std::vector<ItemKind>{});
}

// ---- Sender ----

class FakeSenderOwner : public RTCPSenderOwner {
 public:
  int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                uint32_t* jitter, uint32_t* jitterTransmissionTimeOffset) override {
    // Without statistics the outputs stay untouched and the sender writes an RR with no report
    // block, 8 octets long.
    if (!haveStats) return -1;
    *fractionLost = 10;
    *cumulativeLost = 5;
    *extendedMax = 0x10005;
    *jitter = 7;
    *jitterTransmissionTimeOffset = 3;
    return 0;
  }
  // Arrival at 99.5 s, as a fraction of 0x80000000 is half a second. The fixture's clock stands at
  // 100 s, so the delay since the last SR comes to 0.5 s, 0x8000 in units of 1/65536 s.
  int32_t LastSRArrival(uint32_t* arrivalSecs, uint32_t* arrivalFrac, uint32_t* remoteSR) const override {
    *arrivalSecs = 99;
    *arrivalFrac = 0x80000000u;
    *remoteSR = 0xAABBCCDD;
    return 0;
  }
  uint32_t CurrentSendFrequencyHz() const override { return 8000; }
  uint32_t PacketCountSent() const override { return 12; }
  uint32_t ByteCountSent() const override { return 1920; }
  void SendBitrates(uint32_t* total, uint32_t*, uint32_t*, uint32_t*) const override { *total = totalRate; }
  int8_t SendPayloadType() const override { return 100; }
  int32_t BoundingSet(bool&, TMMBRSet*) override { return -1; }
  bool haveStats = false;
  uint32_t totalRate = 0;
};

class RtcpCapture : public Transport {
 public:
  int SendPacket(int, const void*, int) override { return -1; }
  // Copies the datagram, since the pointer is the sender's, and returns the full length as a
  // successful send. The RTP side above refuses because these tests send RTCP alone.
  int SendRTCPPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return length;
  }
  std::vector<Bytes> packets;
};

struct SenderFixture {
  explicit SenderFixture(bool audio = true, RTCPMethod mode = kRtcpNonCompound)
      : clock(100000), sender(1, audio, &clock, &owner) {
    sender.RegisterSendTransport(&transport);
    sender.SetSSRC(0x01020304);
    sender.SetRemoteSSRC(0x0A0B0C0D);
    sender.SetRTCPStatus(mode);
  }
  // Needs at least one captured packet, because back() on an empty vector is undefined. The
  // reference points into the vector, so it must not be used after a further send, which may move
  // the contents.
  const Bytes& Last() const { return transport.packets.back(); }
  // The order of these members matters: sender is built last because it takes the addresses of
  // clock and owner, and it is destroyed first, while the transport registered with it still
  // exists.
  FakeClock clock;
  FakeSenderOwner owner;
  RtcpCapture transport;
  RTCPSender sender;
};

TEST(RtcpSenderTest, SenderReportWithSdesPadding) {
  // "abc" needs 4 + 2 + 3 = 9 octets and 3 zeros to fill 3 words. "abcdef" fills 12 octets exactly
  // but still needs an end octet, which costs a whole word of 4 zeros.
  for (const auto& [cname, sdesWords, zeros] :
       std::vector<std::tuple<std::string, int, int>>{{"abc", 3, 3}, {"abcdef", 4, 4}}) {
    SenderFixture f(true, kRtcpCompound);
    f.sender.SetSendingStatus(true);
    f.sender.SetCNAME(cname.c_str());
    // The frame time is set to the current fake time, so no elapsed time is added and the SR
    // carries RTP timestamp 1000 unchanged.
    f.sender.SetLastFrameTime(1000, f.clock.nowMs_);
    ASSERT_EQ(f.sender.SendRTCP(kRtcpReport), 0);
    // 100 and 0 are the clock's 100000 ms as NTP seconds and fraction; 12 packets and 1920 octets
    // come from FakeSenderOwner.
    const Bytes expectedSr = Cat({Bytes{0x80, 200, 0, 6}, Words({0x01020304, 100, 0, 1000, 12, 1920})});
    const Bytes& p = f.Last();
    ASSERT_EQ(p.size(), 28u + 4u * (sdesWords + 1));
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 28), expectedSr);
    Bytes sdes = {0x81, 202, 0, static_cast<uint8_t>(sdesWords), 1, 2, 3, 4, 1, static_cast<uint8_t>(cname.size())};
    sdes.insert(sdes.end(), cname.begin(), cname.end());
    sdes.insert(sdes.end(), zeros, 0);
    EXPECT_EQ(Bytes(p.begin() + 28, p.end()), sdes) << cname;
    // The SR's compact NTP time is remembered with its send time.
    EXPECT_EQ(f.sender.SendTimeOfSendReport(100u << 16), ModuleRTPUtility::ConvertNTPTimeToMS(100, 0));
    // A compact time that belongs to no report sent gives 0.
    EXPECT_EQ(f.sender.SendTimeOfSendReport(0), 0u);
  }
}

TEST(RtcpSenderTest, ReceiverReportBlockCarriesLsrAndDlsr) {
  SenderFixture f(true, kRtcpNonCompound);
  f.owner.haveStats = true;
  ASSERT_EQ(f.sender.SendRTCP(kRtcpReport), 0);
  const Bytes expected =
      Cat({Bytes{0x81, 201, 0, 7}, Words({0x01020304, 0x0A0B0C0D, 0x0A000005, 0x10005, 7, 0xAABBCCDD, 0x8000})});
  EXPECT_EQ(f.Last(), expected);
}

TEST(RtcpSenderTest, ByteExactFeedbackPackets) {
  struct Case {
    const char* name;
    uint32_t flags;
    // A NACK item is a first number and a bit mask for those after it. After 100, 101 sets bit 0
    // and 115 bit 14, giving 0x4001, while 116 starts an item of its own. Distances are taken
    // modulo 65536: from 65530 to 3 is 9, bit 8, 0x0100, but from 65280 to 5 is 261, too far to
    // fold.
    std::vector<uint16_t> nack;
    // RPSI writes the picture number in groups of 7 bits with the top bit marking that more
    // follow: 200 = 1 * 128 + 72 becomes 0x81, 0x48. 127 fits one group, so the last octet is
    // filler and the first field says 8 padding bits. SLI keeps the low 6 bits: 0x47 becomes 0x07.
    uint64_t picture;
    Bytes expected;
  };
  const uint32_t own = 0x01020304;
  const uint32_t remote = 0x0A0B0C0D;
  const std::vector<Case> cases = {
      {"nack folds",
       kRtcpNack,
       {100, 101, 115, 116},
       0,
       Cat({Bytes{0x81, 205, 0, 4}, Words({own, remote, (100u << 16) | 0x4001, 116u << 16})})},
      {"nack wraps",
       kRtcpNack,
       {65530, 3},
       0,
       Cat({Bytes{0x81, 205, 0, 3}, Words({own, remote, (65530u << 16) | 0x0100})})},
      {"nack no fold near wrap",
       kRtcpNack,
       {65280, 5},
       0,
       Cat({Bytes{0x81, 205, 0, 4}, Words({own, remote, 65280u << 16, 5u << 16})})},
      {"rpsi one group",
       kRtcpRpsi,
       {},
       127,
       Cat({Bytes{0x83, 206, 0, 3}, Words({own, remote}), Bytes{8, 100, 0x7F, 0}})},
      {"rpsi two groups",
       kRtcpRpsi,
       {},
       200,
       Cat({Bytes{0x83, 206, 0, 3}, Words({own, remote}), Bytes{0, 100, 0x81, 0x48}})},
      {"pli", kRtcpPli, {}, 0, Cat({Bytes{0x81, 206, 0, 2}, Words({own, remote})})},
      {"fir", kRtcpFir, {}, 0, Cat({Bytes{0x84, 206, 0, 4}, Words({own, 0, remote, 0x01000000})})},
      {"sli", kRtcpSli, {}, 0x47, Cat({Bytes{0x82, 206, 0, 3}, Words({own, remote, (0x1FFFu << 6) | 0x07})})},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps state from carrying over; the FIR case, for one, expects
    // sequence number 1.
    SenderFixture f;
    ASSERT_EQ(f.sender.SendRTCP(c.flags, static_cast<int32_t>(c.nack.size()), c.nack.data(), false, c.picture), 0)
        << c.name;
    EXPECT_EQ(f.Last(), c.expected) << c.name;
  }
}

TEST(RtcpSenderTest, ByeRembTmmbrAndApp) {
  SenderFixture f;
  const uint32_t csrcs[] = {1, 2};
  // The BYE lists the own SSRC and both CSRCs, hence a count of 3.
  f.sender.SetCSRCs(csrcs, 2);
  ASSERT_EQ(f.sender.SendRTCP(kRtcpBye), 0);
  EXPECT_EQ(f.Last(), Cat({Bytes{0x83, 203, 0, 3}, Words({0x01020304, 1, 2})}));

  const uint32_t rembSsrc = 0x2222;
  f.sender.SetREMBStatus(true);
  f.sender.SetREMBData(500000, 1, &rembSsrc);
  // No packet type is asked for: the REMB status alone puts the packet in. It is switched off
  // again below so that the next datagram holds just the TMMBR.
  ASSERT_EQ(f.sender.SendRTCP(0), 0);
  EXPECT_EQ(f.Last(), Cat({Bytes{0x8F, 206, 0, 5}, Words({0x01020304, 0}),
                           Bytes{'R', 'E', 'M', 'B', 1, 0x07, 0xD0, 0x90}, Words({0x2222})}));
  f.sender.SetREMBStatus(false);

  f.sender.SetTMMBRStatus(true);
  f.sender.SetTargetBitrate(300000);
  ASSERT_EQ(f.sender.SendRTCP(0), 0);
  // 0x0A49F000 is exponent 2, mantissa 75000 and overhead 0: 75000 * 4 = 300000. The mantissa has
  // 17 bits, at most 131071, so the rate must be scaled.
  EXPECT_EQ(f.Last(), Cat({Bytes{0x83, 205, 0, 4}, Words({0x01020304, 0, 0x0A0B0C0D, 0x0A49F000})}));
  f.sender.SetTMMBRStatus(false);

  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // APP data must come in whole 32-bit words, so 6 octets are refused and 8 taken.
  EXPECT_EQ(f.sender.SetApplicationSpecificData(3, 0x41424344, data, 6), -1);
  ASSERT_EQ(f.sender.SetApplicationSpecificData(3, 0x41424344, data, 8), 0);
  ASSERT_EQ(f.sender.SendRTCP(0), 0);
  EXPECT_EQ(f.Last(), Cat({Bytes{0x83, 204, 0, 4}, Words({0x01020304, 0x41424344, 0x01020304, 0x05060708})}));
  // APP data goes out once.
  EXPECT_EQ(f.sender.SendRTCP(0), -1);
}

TEST(RtcpSenderTest, ByeWhenSendingStops) {
  SenderFixture compound(true, kRtcpCompound);
  compound.sender.SetCNAME("me");
  compound.sender.SetSendingStatus(true);
  ASSERT_EQ(compound.sender.SetSendingStatus(false), 0);
  // The datagram is an RR of 8 octets, the SDES right behind it and a BYE in the last 8. It opens
  // with an RR and not an SR because sending has already ended. Each check reads the type octet,
  // the second of its packet.
  const Bytes& p = compound.Last();
  EXPECT_EQ(p[1], 201);
  EXPECT_EQ(p[8 + 1], 202);
  EXPECT_EQ(p[p.size() - 8 + 1], 203);

  SenderFixture reduced(true, kRtcpNonCompound);
  reduced.sender.SetSendingStatus(true);
  reduced.sender.SetSendingStatus(false);
  EXPECT_EQ(reduced.Last(), Cat({Bytes{0x81, 203, 0, 1}, Words({0x01020304})}));
  // Reduced size without a CNAME: an RR alone.
  ASSERT_EQ(reduced.sender.SendRTCP(kRtcpReport), 0);
  EXPECT_EQ(reduced.Last().size(), 8u);
}

TEST(RtcpSenderTest, ReportIntervals) {
  SenderFixture audio(true, kRtcpCompound);
  audio.clock.Advance(2500);
  EXPECT_FALSE(audio.sender.TimeToSendRTCPReport());
  audio.clock.Advance(1);
  EXPECT_TRUE(audio.sender.TimeToSendRTCPReport());
  // The interval varies from one report to the next, so 20 rounds test its bounds rather than one
  // value. Both checks set the clock from the same start, the moment of the last report.
  for (int i = 0; i < 20; ++i) {
    audio.sender.SendRTCP(kRtcpReport);
    FakeClock& c = audio.clock;
    const int64_t start = c.nowMs_;
    c.nowMs_ = start + 2500;
    EXPECT_FALSE(audio.sender.TimeToSendRTCPReport());
    c.nowMs_ = start + 7496;
    EXPECT_TRUE(audio.sender.TimeToSendRTCPReport());
  }
  // base is the interval in ms expected for the send rate: at 720000 bit/s a report is not due
  // after 250 ms but is after 750, and at 100000 bit/s the limits are 500 and 1500.
  for (const auto& [rate, base] : std::vector<std::pair<uint32_t, int64_t>>{{720000, 500}, {100000, 1000}}) {
    SenderFixture video(false, kRtcpCompound);
    video.owner.totalRate = rate;
    video.sender.SetSendingStatus(true);
    for (int i = 0; i < 20; ++i) {
      video.sender.SendRTCP(kRtcpReport);
      const int64_t start = video.clock.nowMs_;
      video.clock.nowMs_ = start + base / 2;
      EXPECT_FALSE(video.sender.TimeToSendRTCPReport()) << rate;
      video.clock.nowMs_ = start + base / 2 + base;  // the longest interval is base / 2 + base - 1
      EXPECT_TRUE(video.sender.TimeToSendRTCPReport()) << rate;
    }
  }
}

// ---- Receiver ----

class FakeReceiverOwner : public RTCPReceiverOwner {
 public:
  // An LSR of 0 means the peer has seen no SR of ours, and 0 is returned for it; other values give
  // the one time the test has set.
  uint32_t SendTimeOfSR(uint32_t lastSR) override { return lastSR == 0 ? 0 : sendTime; }
  void SetTMMBN(const TMMBRSet* set) override { tmmbnCount = set == nullptr ? 0 : set->lengthOfSet(); }
  // Copies the list, replacing the previous one, so a test can look at it after the parser is
  // gone.
  void NACKReceived(uint16_t n, const uint16_t* list) override { nacks.assign(list, list + n); }
  void SRRequested() override { ++srRequests; }
  uint32_t sendTime = 0;
  uint32_t tmmbnCount = 0;
  std::vector<uint16_t> nacks;
  int srRequests = 0;
};

class FeedbackRecorder : public RtcpFeedback, public RTCPKeyFrameObserver {
 public:
  void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t, const uint8_t*) override {}
  void OnRTCPTimeout(int32_t) override { ++timeouts; }
  void OnSenderReportReceived(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { ++srs; }
  void OnReceiverReportReceived(int32_t, uint32_t) override { ++rrs; }
  void OnKeyFrameRequested(uint32_t) override { ++keyFrames; }
  void OnSliceLossReceived(uint32_t, uint8_t) override {}
  void OnReferencePictureReceived(uint32_t, uint64_t) override {}
  void OnOwnSSRCChanged(uint32_t, uint32_t) override {}
  int timeouts = 0, srs = 0, rrs = 0, keyFrames = 0;
};

struct ReceiverFixture {
  ReceiverFixture() : clock(100000), receiver(1, &clock, &owner) {
    receiver.SetSSRC(kOwn);
    receiver.SetRemoteSSRC(kRemote);
    receiver.RegisterRtcpObservers(&recorder, nullptr, &recorder);
  }
  // Two steps as in real use: the receiver first digests the datagram into info, then the
  // callbacks are raised from info. Without the second step the recorder's counters would not
  // move.
  RTCPPacketInformation Feed(const Bytes& datagram) {
    RTCPParser parser(datagram.data(), datagram.size(), true);
    RTCPPacketInformation info;
    receiver.IncomingRTCPPacket(info, &parser);
    receiver.TriggerCallbacksFromRTCPPacket(info);
    return info;
  }
  static constexpr uint32_t kOwn = 0x1000;
  static constexpr uint32_t kRemote = 0x2000;
  FakeClock clock;
  FakeReceiverOwner owner;
  FeedbackRecorder recorder;
  RTCPReceiver receiver;
};

// An RR from the remote side about the given stream; the tests vary just the stream, LSR and DLSR,
// on which the round trip time rests.
Bytes ReportWithBlock(uint32_t about, uint32_t lsr, uint32_t dlsr) {
  return Packet(1, 201, Words({ReceiverFixture::kRemote, about, 0x0A000005, 0x10005, 7, lsr, dlsr}));
}

TEST(RtcpReceiverTest, RoundTripTimeFromLsrAndDlsr) {
  ReceiverFixture f;
  // Our SR went out at 100000 ms; the peer held it 0.5 s (DLSR 0x8000); now is 100620 ms.
  f.owner.sendTime = ModuleRTPUtility::ConvertNTPTimeToMS(100, 0);
  // 100620 - 100000 - 500 = 120 ms. The LSR 0x00640000 is 100 s in 16.16 format, and the tolerance
  // of 1 covers rounding between its fractions and ms.
  f.clock.nowMs_ = 100620;
  RTCPPacketInformation info = f.Feed(ReportWithBlock(ReceiverFixture::kOwn, 0x00640000, 0x8000));
  uint16_t rtt = 0, avg = 0, minRtt = 0, maxRtt = 0;
  ASSERT_EQ(f.receiver.RTT(ReceiverFixture::kRemote, &rtt, &avg, &minRtt, &maxRtt), 0);
  EXPECT_NEAR(rtt, 120, 1);
  EXPECT_EQ(info.roundTripTime, rtt);
  // A second sample 40 ms longer moves the average half way.
  f.clock.nowMs_ = 100660;
  // This sample is 160 ms, so the average becomes (120 + 160) / 2 = 140.
  f.Feed(ReportWithBlock(ReceiverFixture::kOwn, 0x00640000, 0x8000));
  f.receiver.RTT(ReceiverFixture::kRemote, &rtt, &avg, &minRtt, &maxRtt);
  EXPECT_NEAR(avg, 140, 1);
  EXPECT_NEAR(minRtt, 120, 1);
  EXPECT_NEAR(maxRtt, 160, 1);
  // No SR of ours matches: the figures stay and the delivered RTT is 0.
  f.owner.sendTime = 0;
  info = f.Feed(ReportWithBlock(ReceiverFixture::kOwn, 0, 0));
  EXPECT_EQ(info.roundTripTime, 0);
  f.receiver.RTT(ReceiverFixture::kRemote, &rtt, nullptr, nullptr, nullptr);
  EXPECT_NEAR(rtt, 160, 1);
  // A peer delay larger than the elapsed time gives 1, not a wrapped value.
  f.owner.sendTime = ModuleRTPUtility::ConvertNTPTimeToMS(100, 0);
  // A DLSR of 0x00050000 claims 5 s, although just 660 ms have passed since the SR.
  f.Feed(ReportWithBlock(ReceiverFixture::kOwn, 0x00640000, 0x00050000));
  f.receiver.RTT(ReceiverFixture::kRemote, &rtt, nullptr, nullptr, nullptr);
  EXPECT_EQ(rtt, 1);
  // A block about another stream changes nothing.
  EXPECT_EQ(f.receiver.RTT(0x3000, &rtt, nullptr, nullptr, nullptr), -1);
  EXPECT_FALSE(f.Feed(ReportWithBlock(0x9999, 0x00640000, 0x8000)).reportBlock);
}

TEST(RtcpReceiverTest, SenderInfoNackFirAndBye) {
  ReceiverFixture f;
  // An SR from an unknown source counts as an RR.
  f.Feed(Packet(0, 200, Words({0x7777, 1, 2, 3, 4, 5})));
  EXPECT_EQ(f.recorder.rrs, 1);
  RTCPSenderInfo info{};
  // The SR from the unknown source left no sender info behind; it takes one from the remote SSRC
  // set in the fixture.
  EXPECT_EQ(f.receiver.SenderInfoReceived(&info), -1);
  f.Feed(Packet(0, 200, Words({ReceiverFixture::kRemote, 1, 2, 3, 4, 5})));
  EXPECT_EQ(f.recorder.srs, 1);
  ASSERT_EQ(f.receiver.SenderInfoReceived(&info), 0);
  EXPECT_EQ(info.sendOctetCount, 5u);

  f.Feed(Packet(1, 205, Words({ReceiverFixture::kRemote, ReceiverFixture::kOwn, (1000u << 16) | 0x8001})));
  // Bit n of the mask stands for the first number + n + 1: 0x8001 has bits 0 and 15, so 1001 and
  // 1016 follow 1000.
  EXPECT_EQ(f.owner.nacks, (std::vector<uint16_t>{1000, 1001, 1016}));

  const Bytes fir = Packet(4, 206, Words({ReceiverFixture::kRemote, 0, ReceiverFixture::kOwn, 0x05000000}));
  f.Feed(fir);
  EXPECT_EQ(f.recorder.keyFrames, 1);
  const Bytes fir2 = Packet(4, 206, Words({ReceiverFixture::kRemote, 0, ReceiverFixture::kOwn, 0x06000000}));
  f.clock.Advance(10);
  f.Feed(fir2);  // a new number, but within 17 ms of the last request
  EXPECT_EQ(f.recorder.keyFrames, 1);
  f.clock.Advance(100);
  f.Feed(fir);  // the same number again
  EXPECT_EQ(f.recorder.keyFrames, 1);
  // Number 6 was turned down earlier for coming too soon and is accepted now, so a refused request
  // does not use up its number and the peer can simply repeat it.
  f.Feed(fir2);
  EXPECT_EQ(f.recorder.keyFrames, 2);

  // A BYE alone still reports a receiver report.
  const int rrs = f.recorder.rrs;
  f.Feed(Packet(1, 203, Words({ReceiverFixture::kRemote})));
  EXPECT_EQ(f.recorder.rrs, rrs + 1);
}

TEST(RtcpReceiverTest, TimeoutReportedOncePerSilence) {
  ReceiverFixture f;
  f.receiver.SetPacketTimeout(1000);
  f.Feed(Packet(0, 201, Words({ReceiverFixture::kRemote})));
  f.clock.Advance(1001);
  f.receiver.PacketTimeout();
  // The second call in the same silence must add nothing; the next RR arms the time-out again.
  f.receiver.PacketTimeout();
  EXPECT_EQ(f.recorder.timeouts, 1);
  f.Feed(Packet(0, 201, Words({ReceiverFixture::kRemote})));
  f.clock.Advance(1001);
  f.receiver.PacketTimeout();
  EXPECT_EQ(f.recorder.timeouts, 2);
}

TEST(RtcpReceiverTest, TmmbrFromKnownSourcesOnly) {
  ReceiverFixture f;
  // Exponent 2 and mantissa 75000 ask for 300000 bit/s with overhead 0.
  const Bytes tmmbr = Packet(3, 205, Words({0x5555, 0, ReceiverFixture::kOwn, (2u << 26) | (75000u << 9)}));
  f.Feed(tmmbr);
  EXPECT_EQ(f.receiver.TMMBRReceived(0, 0, nullptr), 0);
  // An RR makes 0x5555 a known source, after which the same TMMBR counts. With no array given,
  // TMMBRReceived returns just the number of entries.
  f.Feed(Packet(0, 201, Words({0x5555})));
  f.Feed(tmmbr);
  EXPECT_EQ(f.receiver.TMMBRReceived(0, 0, nullptr), 1);
  EXPECT_EQ(f.owner.tmmbnCount, 1u);
}

// ---- Bounding set ----

int32_t Bounding(std::vector<std::array<uint32_t, 3>> candidates, TMMBRHelp& help, TMMBRSet*& set) {
  // The candidate set has to be sized before entries are added. Each triple is rate in kbit/s,
  // packet overhead in bytes and SSRC.
  TMMBRSet* c = help.VerifyAndAllocateCandidateSet(static_cast<uint32_t>(candidates.size()));
  for (const auto& t : candidates) c->AddEntry(t[0], t[1], t[2]);
  return help.FindTMMBRBoundingSet(set);
}

TEST(TmmbrTest, BoundingSets) {
  {
    TMMBRHelp help;
    TMMBRSet* set = nullptr;
    ASSERT_EQ(Bounding({{300, 40, 1}}, help, set), 1);
    EXPECT_EQ(set->Ssrc(0), 1u);
  }
  {
    TMMBRHelp help;
    TMMBRSet* set = nullptr;
    // At equal rates the larger overhead leaves less for media, so {300, 60} is tighter than {300,
    // 40}, and {500, 40} lies above both. Only SSRC 2 remains as owner.
    ASSERT_EQ(Bounding({{300, 40, 1}, {300, 60, 2}, {500, 40, 3}}, help, set), 1);
    EXPECT_EQ(set->Tmmbr(0), 300u);
    EXPECT_EQ(set->PacketOH(0), 60u);
    EXPECT_TRUE(help.IsOwner(2, 1));
    EXPECT_FALSE(help.IsOwner(1, 1));
  }
  {
    TMMBRHelp help;
    TMMBRSet* set = nullptr;
    // Neither limit covers the other. They leave 100 - 0.16 p and 200 - 0.8 p kbit/s at p packets
    // per second, equal at p = 156.25: below that the first is tighter, above it the second.
    ASSERT_EQ(Bounding({{100, 20, 1}, {200, 100, 2}}, help, set), 2);
    EXPECT_EQ(set->Ssrc(0), 1u);
    EXPECT_EQ(set->Ssrc(1), 2u);
  }
  {
    TMMBRHelp help;
    TMMBRSet* set = nullptr;
    EXPECT_EQ(Bounding({}, help, set), 0);
    uint32_t minimum = 0;
    EXPECT_TRUE(help.CalcMinBitRate(&minimum) == false || minimum == 0xFFFFFFFF);
    Bounding({{20, 40, 1}, {100, 40, 2}}, help, set);
    ASSERT_TRUE(help.CalcMinBitRate(&minimum));
    // The lowest candidate is 20 kbit/s, but the result does not go below 30.
    EXPECT_EQ(minimum, 30u);
  }
  TMMBRHelp help;
  TMMBRSet in;
  in.AddEntry(500, 40, 1);
  in.AddEntry(100, 40, 2);
  help.SetTMMBRBoundingSetToSend(&in, 0);
  EXPECT_EQ(help.BoundingSetToSend()->Tmmbr(0), 500u);
  // The second argument caps the rates: 500 drops to 300 while 100 stays. The 0 above means no
  // cap.
  help.SetTMMBRBoundingSetToSend(&in, 300);
  EXPECT_EQ(help.BoundingSetToSend()->Tmmbr(0), 300u);
  EXPECT_EQ(help.BoundingSetToSend()->Tmmbr(1), 100u);
}

}  // namespace
}  // namespace dederi
