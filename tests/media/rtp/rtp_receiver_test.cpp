// RTP receiver: statistics, change callbacks, time-out, payload registry and
// the audio payload rules (telephone events, RED, comfort noise).
#include "media/rtp/rtp_receiver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/rtp/rtp_test_helpers.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packet with the 12-octet fixed header, the CSRC list and the payload, with numbers in
// network order. The CSRC count shares the first octet with version 2 and has four bits, so at
// most 15 fit. The payload type fills the whole second octet, which leaves the marker bit clear
// for types below 128.
Bytes Rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t pt, const Bytes& payload,
          const std::vector<uint32_t>& csrcs = {}) {
  Bytes p = {static_cast<uint8_t>(0x80 | csrcs.size()), pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
  for (uint32_t w : std::vector<uint32_t>{ts, ssrc}) {
    for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  for (uint32_t w : csrcs) {
    for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Remembers the SSRC that the receiver reports and answers -1 for the round-trip time, so no
// estimate is available.
class Owner : public RTPReceiverOwner {
 public:
  void SetRemoteSSRC(uint32_t ssrc) override { remote = ssrc; }
  int32_t RTT(uint32_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*) const override { return -1; }
  uint32_t remote = 0;
};

// Takes the data, RTP and audio callbacks in one object and records them in call order, so tests
// can compare whole histories. Payloads and headers are stored as copies.
class Sink : public RtpData, public RtpFeedback, public RtpAudioFeedback {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const DedEriRTPHeader* header) override {
    payloads.emplace_back(data, data + size);
    headers.push_back(*header);
    return 0;
  }
  int32_t OnInitializeDecoder(int32_t, int8_t pt, const char[32], int, uint8_t, uint32_t) override {
    decoders.push_back(pt);
    return 0;
  }
  void OnPacketTimeout(int32_t) override { ++timeouts; }
  void OnReceivedPacket(int32_t, RtpRtcpPacketType type) override { firstPackets.push_back(type); }
  void OnPeriodicDeadOrAlive(int32_t, RTPAliveType alive) override { aliveReports.push_back(alive); }
  void OnIncomingSSRCChanged(int32_t, uint32_t ssrc) override { ssrcs.push_back(ssrc); }
  void OnIncomingCSRCChanged(int32_t, uint32_t csrc, bool added) override { csrcChanges.push_back({csrc, added}); }
  void OnReceivedTelephoneEvent(int32_t, uint8_t event, bool end) override { events.push_back({event, end}); }
  void OnPlayTelephoneEvent(int32_t, uint8_t, uint16_t, uint8_t) override {}

  std::vector<Bytes> payloads;
  std::vector<DedEriRTPHeader> headers;
  std::vector<int8_t> decoders;
  int timeouts = 0;
  std::vector<RtpRtcpPacketType> firstPackets;
  std::vector<RTPAliveType> aliveReports;
  std::vector<uint32_t> ssrcs;
  std::vector<std::pair<uint32_t, bool>> csrcChanges;
  std::vector<std::pair<uint8_t, bool>> events;
};

// Connects a receiver to the fake clock, the owner and the recording sink, with PCMU as type 0
// ready for use. The receiver is declared last because it is built from the addresses of clock and
// owner; it is also destroyed first.
struct Fixture {
  explicit Fixture(bool audio = true) : clock(100000), receiver(1, audio, &clock, &owner) {
    receiver.RegisterIncomingDataCallback(&sink);
    receiver.RegisterIncomingRTPCallback(&sink);
    receiver.RegisterIncomingAudioCallback(&sink);
    char pcmu[kRtpPayloadNameSize] = "PCMU";
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(receiver.RegisterReceivePayload(pcmu, 0, 8000, 1, 64000), 0);
  }
  // Parses the header first, as the receiver expects it ready-made, and returns the receiver's own
  // verdict so tests can check for a refusal.
  int32_t Feed(const Bytes& packet) {
    DedEriRTPHeader header{};
    ModuleRTPUtility::RTPHeaderParser parser(packet.data(), packet.size());
    EXPECT_TRUE(parser.Parse(header));
    return receiver.IncomingRTPPacket(&header, packet.data(), static_cast<uint16_t>(packet.size()));
  }
  // Asks with the reset flag on, which closes the current interval: the next loss fraction covers
  // only what arrives after this call.
  int32_t Report(uint8_t* fraction, uint32_t* cumulative, uint32_t* extended, uint32_t* jitter = nullptr) {
    return receiver.Statistics(fraction, cumulative, extended, jitter, nullptr, nullptr, true);
  }
  testing::FakeClock clock;
  Owner owner;
  Sink sink;
  RTPReceiver receiver;
};

TEST(RtpReceiverStatisticsTest, SequenceTracking) {
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;
    uint32_t extendedMax;
  };
  // The extended number is 65536 times the wrap count plus the highest number in the current
  // cycle, so 65534, 65535, 0, 1 ends at 65536 + 1. Number 300 is only 100 behind 400 and counts
  // as reordered. The late 65535 after 0 must neither lower the maximum nor add another cycle.
  for (const Case& c : std::vector<Case>{
           {"wrap", {65534, 65535, 0, 1}, 65537},
           // A restart is in order and, going backwards, counts like a wrap.
           {"restart after a jump back of more than 256", {399, 400, 100}, 65536 + 100},
           {"reordered packet is not in order", {399, 400, 300}, 400},
           {"duplicate", {399, 400, 400}, 400},
           {"late packet before a wrap", {65534, 65535, 0, 65535}, 65536},
       }) {
    Fixture f;
    uint32_t ts = 1000;
    for (uint16_t seq : c.seqs) {
      // Each frame advances the timestamp by 160 samples and the clock by 20 ms, which match at 8
      // kHz, so only the sequence numbers vary between cases.
      ASSERT_EQ(f.Feed(Rtp(seq, ts += 160, 0x1234, 0, Bytes(160, 0xFF))), 0) << c.name;
      f.clock.Advance(20);
    }
    uint8_t fraction = 0;
    uint32_t cumulative = 0;
    uint32_t extended = 0;
    ASSERT_EQ(f.Report(&fraction, &cumulative, &extended), 0) << c.name;
    EXPECT_EQ(extended, c.extendedMax) << c.name;
  }
}

TEST(RtpReceiverStatisticsTest, LossFractionAndReports) {
  Fixture f;
  uint8_t fraction = 0;
  uint32_t cumulative = 0;
  uint32_t extended = 0;
  EXPECT_EQ(f.Report(&fraction, &cumulative, &extended), -1);  // nothing received
  // Numbers 3, 6, 7 and 9 are missing, so 4 of the 10 expected packets are lost.
  for (uint16_t seq : {1, 2, 4, 5, 8, 10}) {
    f.Feed(Rtp(seq, seq * 160u, 0x1234, 0, Bytes(160, 0xFF)));
    f.clock.Advance(20);
  }
  // Without the reset flag the call only returns the previous report, and there is none yet.
  EXPECT_EQ(f.receiver.Statistics(&fraction, &cumulative, &extended, nullptr, nullptr, nullptr, false), -1);
  ASSERT_EQ(f.Report(&fraction, &cumulative, &extended), 0);
  EXPECT_EQ(fraction, 102);  // 255 * 4 / 10
  EXPECT_EQ(cumulative, 4u);
  EXPECT_EQ(extended, 10u);
  ASSERT_EQ(f.Report(&fraction, &cumulative, &extended), 0);
  // Nothing arrived since the last report, so the fraction for the new interval is 0 while the
  // cumulative loss stays.
  EXPECT_EQ(fraction, 0);
  EXPECT_EQ(cumulative, 4u);
  // The last report is readable without a reset.
  ASSERT_EQ(f.receiver.Statistics(&fraction, &cumulative, &extended, nullptr, nullptr, nullptr, false), 0);
  EXPECT_EQ(cumulative, 4u);
}

TEST(RtpReceiverStatisticsTest, JitterIgnoresStreamJumps) {
  // In the first case the timestamp moves 240 samples while 20 ms, or 160 samples, pass: a
  // difference of 80, so the jitter rises above zero. In the second the difference is 450000
  // samples, which must be treated as a jump in the stream and left out.
  for (const auto& [tsStep, expectJitter] : std::vector<std::pair<uint32_t, bool>>{{160 + 80, true}, {450160, false}}) {
    Fixture f;
    f.Feed(Rtp(1, 1000, 0x1234, 0, Bytes(160, 0)));
    f.clock.Advance(20);
    f.Feed(Rtp(2, 1160, 0x1234, 0, Bytes(160, 0)));
    f.clock.Advance(20);
    f.Feed(Rtp(3, 1160 + tsStep, 0x1234, 0, Bytes(160, 0)));
    uint8_t fraction = 0;
    uint32_t cumulative = 0, extended = 0, jitter = 0;
    ASSERT_EQ(f.Report(&fraction, &cumulative, &extended, &jitter), 0);
    EXPECT_EQ(jitter > 0, expectJitter) << tsStep;
  }
  // Steady packets after a late one bring the jitter back down.
  Fixture f;
  uint32_t ts = 0;
  for (uint16_t seq = 1; seq <= 40; ++seq) {
    // Packet 3 comes after 120 ms, which is 960 samples, while its timestamp moved by 160. That is
    // the difference of 800 checked below.
    f.clock.Advance(seq == 3 ? 120 : 20);
    f.Feed(Rtp(seq, ts += 160, 0x1234, 0, Bytes(160, 0)));
    if (seq == 3 || seq == 40) {
      uint8_t fraction = 0;
      uint32_t cumulative = 0, extended = 0, jitter = 0;
      ASSERT_EQ(f.Report(&fraction, &cumulative, &extended, &jitter), 0);
      if (seq == 3) {
        EXPECT_EQ(jitter, 50u);  // |D| = 800 samples, J = 800 / 16
      } else {
        // Each punctual packet takes away a sixteenth of the estimate. After 37 of them about 50 *
        // (15/16)^37, or 4.6, remains, well below the limit of 12 from the integer division.
        EXPECT_LT(jitter, 50u / 4);
      }
    }
  }
}

// Follows the change callbacks of one stream through several CSRC lists, then switches to another
// SSRC.
TEST(RtpReceiverTest, SsrcAndCsrcChanges) {
  Fixture f;
  f.Feed(Rtp(1, 160, 0x1111, 0, Bytes(160, 0), {5}));
  EXPECT_EQ(f.sink.ssrcs, (std::vector<uint32_t>{0x1111}));
  EXPECT_EQ(f.owner.remote, 0x1111u);
  EXPECT_EQ(f.sink.decoders.size(), 1u);
  f.Feed(Rtp(2, 320, 0x1111, 0, Bytes(160, 0), {5, 6}));
  f.Feed(Rtp(3, 480, 0x1111, 0, Bytes(160, 0), {5, 5}));
  f.Feed(Rtp(4, 640, 0x1111, 0, Bytes(160, 0), {5}));
  // The list {5} adds 5, {5, 6} adds 6, and {5, 5} drops 6. The final {5} changes only the count,
  // from two entries to one, with no identifier gained or lost; that is reported as CSRC 0 with
  // added false.
  const std::vector<std::pair<uint32_t, bool>> expected = {{5, true}, {6, true}, {6, false}, {0, false}};
  EXPECT_EQ(f.sink.csrcChanges, expected);

  // A new SSRC with the same payload type: statistics start again and the decoder is re-initialised.
  f.Feed(Rtp(5000, 9999, 0x2222, 0, Bytes(160, 0), {5}));
  EXPECT_EQ(f.sink.ssrcs.back(), 0x2222u);
  EXPECT_EQ(f.sink.decoders.size(), 2u);
  uint8_t fraction = 0;
  uint32_t cumulative = 0, extended = 0;
  ASSERT_EQ(f.Report(&fraction, &cumulative, &extended), 0);
  // The number starts from the new stream's own first packet, with no cycles or maximum carried
  // over from the old one.
  EXPECT_EQ(extended, 5000u);
}

// Walks one stream through keep-alive, media, silence and return, and checks that each state is
// reported once when it begins and not again for every packet or timer call.
TEST(RtpReceiverTest, KeepAliveTimeoutAndDeadOrAlive) {
  Fixture f;
  f.receiver.SetPacketTimeout(200);
  EXPECT_EQ(f.Feed(Rtp(1, 0, 0x1111, 13, {})), 0);  // empty, unregistered: keep-alive
  EXPECT_EQ(f.sink.firstPackets, (std::vector<RtpRtcpPacketType>{kPacketKeepAlive}));
  EXPECT_EQ(f.Feed(Rtp(2, 0, 0x1111, 13, {1})), -1);  // unregistered with payload
  f.Feed(Rtp(3, 160, 0x1111, 0, Bytes(160, 0)));
  // The count is taken after the first PCMU packet. A second one of the same kind must not add a
  // report.
  const size_t reported = f.sink.firstPackets.size();
  f.Feed(Rtp(4, 320, 0x1111, 0, Bytes(160, 0)));
  EXPECT_EQ(f.sink.firstPackets.size(), reported);
  f.receiver.ProcessDeadOrAlive(false, f.clock.nowMs_);
  // 250 ms of silence exceeds the 200 ms limit. The second PacketTimeout call finds the time-out
  // already reported, so the count stays at 1.
  f.clock.Advance(250);
  f.receiver.PacketTimeout();
  f.receiver.PacketTimeout();
  EXPECT_EQ(f.sink.timeouts, 1);
  f.receiver.ProcessDeadOrAlive(false, f.clock.nowMs_ + 1000);
  // After a time-out the next packet is announced like a first one, although its type is the same
  // as before the pause.
  f.Feed(Rtp(5, 480, 0x1111, 0, Bytes(160, 0)));
  EXPECT_EQ(f.sink.firstPackets.size(), reported + 1);
  EXPECT_EQ(f.sink.firstPackets.back(), kPacketRtp);
  EXPECT_EQ(f.sink.aliveReports, (std::vector<RTPAliveType>{kRtpAlive, kRtpDead}));
}

TEST(RtpReceiverTest, PayloadRegistry) {
  Fixture f;
  char name[kRtpPayloadNameSize] = "opus";
  // Types 72 and 64 are refused because with the marker bit set they become 200 and 192, which are
  // RTCP packet types, so such packets could not be told apart from RTCP.
  EXPECT_EQ(f.receiver.RegisterReceivePayload(name, 72, 48000, 2, 0), -1);
  EXPECT_EQ(f.receiver.RegisterReceivePayload(name, 64, 48000, 2, 0), -1);
  char g722[kRtpPayloadNameSize] = "G722";
  EXPECT_EQ(f.receiver.RegisterReceivePayload(g722, 9, 16000, 1, 64000), 0);
  // Registering the same codec again under its type is harmless, but a different rate for a type
  // already taken is a conflict.
  EXPECT_EQ(f.receiver.RegisterReceivePayload(g722, 9, 16000, 1, 64000), 0);
  EXPECT_EQ(f.receiver.RegisterReceivePayload(g722, 9, 16000, 1, 48000), -1);
  // The same codec under a new type replaces the old type.
  EXPECT_EQ(f.receiver.RegisterReceivePayload(g722, 109, 16000, 1, 64000), 0);
  int8_t pt = -1;
  ASSERT_EQ(f.receiver.ReceivePayloadType(g722, 16000, 1, 0, &pt), 0);
  EXPECT_EQ(pt, 109);
  // Type 9 was dropped when G722 moved to 109, so there is nothing left to remove.
  EXPECT_EQ(f.receiver.DeRegisterReceivePayload(9), -1);
  // The lookup itself would succeed; the missing output pointer alone makes it fail.
  EXPECT_EQ(f.receiver.ReceivePayloadType(g722, 16000, 1, 0, nullptr), -1);
}

// Checks that retransmitted event packets give a single start and a single end, which events reach
// the decoder, and how malformed or oversized payloads are treated.
TEST(RtpAudioReceiverTest, TelephoneEvents) {
  Fixture f;
  char te[kRtpPayloadNameSize] = "telephone-event";
  ASSERT_EQ(f.receiver.RegisterReceivePayload(te, 101, 8000, 1, 0), 0);
  f.receiver.SetTelephoneEventStatus(true, true, true);
  f.Feed(Rtp(1, 160, 0x1111, 0, Bytes(160, 0)));
  const size_t delivered = f.sink.payloads.size();
  // Each event takes four octets, so a payload of six is refused.
  EXPECT_EQ(f.Feed(Rtp(2, 320, 0x1111, 101, {5, 10, 0, 160, 0, 0})), -1);
  uint16_t seq = 3;
  // The three packets share timestamp 320 and so describe the same key press; only the first
  // reports a start.
  for (int i = 0; i < 3; ++i) f.Feed(Rtp(seq++, 320, 0x1111, 101, {5, 10, 0, 160}));
  EXPECT_EQ(f.sink.payloads.size(), delivered + 3);  // digits are forwarded to the decoder
  // 0x8A is the end bit 0x80 together with volume 10, and 1, 64 is the duration 256 + 64 = 320.
  // The end is sent three times as well but reported once.
  for (int i = 0; i < 3; ++i) f.Feed(Rtp(seq++, 320, 0x1111, 101, {5, 0x8A, 1, 64}));
  EXPECT_EQ(f.sink.events, (std::vector<std::pair<uint8_t, bool>>{{5, false}, {5, true}}));
  // Event 20 is not a digit: not forwarded.
  const size_t before = f.sink.payloads.size();
  f.Feed(Rtp(seq++, 480, 0x1111, 101, {20, 10, 0, 160}));
  EXPECT_EQ(f.sink.payloads.size(), before);
  // Twelve events in one packet: ten are reported.
  f.sink.events.clear();
  Bytes many;
  // Twelve entries of four octets with event codes 30 to 41, a valid length of 48 octets that
  // exceeds the limit on reported events.
  for (uint8_t e = 30; e < 42; ++e) many.insert(many.end(), {e, 10, 0, 160});
  f.Feed(Rtp(seq++, 640, 0x1111, 101, many));
  EXPECT_EQ(f.sink.events.size(), 10u);
}

// The stream's first codec keeps the statistics of the telephone events that opened the stream
// (a key sent before the first audio); a change to another codec starts them again.
TEST(RtpAudioReceiverTest, StatisticsRestartOnACodecChangeNotAfterAnOpeningKey) {
  struct Case {
    const char* name;
    uint8_t firstType;  // of the five packets before the five PCMU ones
    uint32_t packets;
  } cases[] = {{"opening key", 101, 10}, {"PCMA, then PCMU", 8, 5}};
  for (const Case& c : cases) {
    Fixture f;
    char te[kRtpPayloadNameSize] = "telephone-event";
    char pcma[kRtpPayloadNameSize] = "PCMA";
    ASSERT_EQ(f.receiver.RegisterReceivePayload(te, 101, 8000, 1, 0), 0);
    ASSERT_EQ(f.receiver.RegisterReceivePayload(pcma, 8, 8000, 1, 64000), 0);
    f.receiver.SetTelephoneEventStatus(true, true, true);
    uint16_t seq = 100;
    for (int i = 0; i < 5; ++i) {
      // The event packets keep timestamp 1000 while their duration grows through 32, 64, 96, 128
      // and 160. The PCMA packets advance their timestamp by 160 instead.
      const Bytes payload =
          c.firstType == 101 ? Bytes{1, 10, 0, static_cast<uint8_t>(160 * (i + 1) / 5)} : Bytes(160, 0xFF);
      ASSERT_EQ(f.Feed(Rtp(seq++, c.firstType == 101 ? 1000 : 1000 + 160 * i, 0x1111, c.firstType, payload)), 0)
          << c.name;
      f.clock.Advance(20);
    }
    for (int i = 0; i < 5; ++i) {
      // Sequence numbers go on from 105 and timestamps start at 1800, which is 1000 + 5 * 160, so
      // the codec is the only thing that changes for the PCMA case.
      ASSERT_EQ(f.Feed(Rtp(seq++, 1800 + 160 * i, 0x1111, 0, Bytes(160, 0xFF))), 0) << c.name;
      f.clock.Advance(20);
    }
    uint32_t bytes = 0, packets = 0;
    ASSERT_EQ(f.receiver.DataCounters(&bytes, &packets), 0);
    // All ten packets count after the opening key, but only the five PCMU ones after PCMA, because
    // that change cleared the counters.
    EXPECT_EQ(packets, c.packets) << c.name;
    uint8_t fraction = 0;
    uint32_t cumulative = 0, extended = 0;
    ASSERT_EQ(f.Report(&fraction, &cumulative, &extended), 0) << c.name;
    // The last number is 109 with or without a restart, and a restart at 105 must not count the
    // earlier packets as lost.
    EXPECT_EQ(extended, 109u) << c.name;
    EXPECT_EQ(cumulative, 0u) << c.name;
  }
}

TEST(RtpAudioReceiverTest, RedAndComfortNoise) {
  Fixture f;
  char red[kRtpPayloadNameSize] = "red";
  char cn[kRtpPayloadNameSize] = "CN";
  ASSERT_EQ(f.receiver.RegisterReceivePayload(red, 127, 8000, 1, 0), 0);
  ASSERT_EQ(f.receiver.RegisterReceivePayload(cn, 13, 8000, 1, 0), 0);
  ASSERT_EQ(f.receiver.RegisterReceivePayload(cn, 98, 16000, 1, 0), 0);
  // The single header octet 0x00 has its top bit clear, so this is the last block and its type is
  // 0. The receiver strips the octet and delivers the rest as PCMU.
  f.Feed(Rtp(1, 160, 0x1111, 127, {0x00, 1, 2, 3}));
  EXPECT_EQ(f.sink.payloads.back(), (Bytes{1, 2, 3}));
  EXPECT_EQ(f.sink.headers.back().header.payloadType, 0);
  // With the top bit set more blocks follow. Such a packet is passed on whole, with all 6 octets
  // including the block headers.
  f.Feed(Rtp(2, 320, 0x1111, 127, {0x80, 0, 0, 4, 0, 9}));
  EXPECT_EQ(f.sink.payloads.back().size(), 6u);

  f.Feed(Rtp(3, 480, 0x1111, 13, {40}));
  f.Feed(Rtp(4, 640, 0x1111, 13, {40}));
  uint8_t fraction = 0;
  uint32_t cumulative = 0, extended = 0;
  ASSERT_EQ(f.Report(&fraction, &cumulative, &extended), 0);
  // Type 98 is the same codec name registered at 16 kHz, so this counts as a change although both
  // types are comfort noise.
  f.Feed(Rtp(5, 800, 0x1111, 98, {40}));
  EXPECT_TRUE(f.sink.headers.back().type.Audio.isCNG);
  EXPECT_EQ(f.sink.headers.back().frameType, kAudioFrameCN);
  // The switch to the 16 kHz comfort noise started the statistics again.
  ASSERT_EQ(f.Report(&fraction, &cumulative, &extended), 0);
  EXPECT_EQ(extended, 5u);
  EXPECT_EQ(f.receiver.Statistics(&fraction, &cumulative, &extended, nullptr, nullptr, nullptr, false), 0);
}

// Covers two ways in which the SSRC decides a packet's fate: restoring retransmissions from their
// own stream, and refusing sources that the filter does not allow.
TEST(RtpReceiverTest, RtxAndSsrcFilter) {
  Fixture f;
  f.Feed(Rtp(10, 160, 0x1111, 0, Bytes(160, 0)));
  f.receiver.SetRTXStatus(true, 0x9999);
  // A retransmission carries the original sequence number first.
  Bytes rtx = Rtp(500, 320, 0x9999, 0, Bytes(162, 0));
  // Octets 12 and 13 come right after the fixed header and hold original number 11. They explain
  // the payload of 162: two octets for the number and 160 of audio.
  rtx[12] = 0;
  rtx[13] = 11;
  ASSERT_EQ(f.Feed(rtx), 0);
  // The packet is delivered as if it were the lost one, with the original number and the media
  // SSRC in place of 500 and 0x9999, and without the two extra octets.
  EXPECT_EQ(f.sink.headers.back().header.sequenceNumber, 11);
  EXPECT_EQ(f.sink.headers.back().header.ssrc, 0x1111u);
  EXPECT_EQ(f.sink.payloads.back().size(), 160u);
  EXPECT_EQ(f.Feed(Rtp(501, 320, 0x9999, 0, {7})), -1);  // too short to hold the original number

  f.receiver.SetSSRCFilter(true, 0x1111);
  // The payload type is known and the packet is well formed, so the SSRC filter is what refuses
  // it.
  EXPECT_EQ(f.Feed(Rtp(12, 480, 0x3333, 0, Bytes(160, 0))), -1);
  uint32_t allowed = 0;
  EXPECT_EQ(f.receiver.SSRCFilter(allowed), 0);
  EXPECT_EQ(allowed, 0x1111u);
}

}  // namespace
}  // namespace dederi
