// Bandwidth estimation of the adaptive speech codec, fed with the arrival times of
// simulated paths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/coding/codecs/isac/bandwidth_estimator.h"
#include "media/coding/codecs/isac/entropy_coder.h"

using namespace dederi;

namespace {

// The first bytes of a payload: frame length symbol and bandwidth index, then padding.
std::vector<uint8_t> Header(int frameSymbol, int index, size_t size) {
  IsacBitStream s;
  IsacResetBitStream(&s);
  const uint16_t* cdfs[2] = {kIsacFrameLengthCdf, kIsacBandwidthIndexCdf};
  const int symbols[2] = {frameSymbol, index};
  IsacEncodeSymbols(&s, symbols, cdfs, 2);
  const int n = IsacTerminate(&s);
  std::vector<uint8_t> out(s.stream, s.stream + n);
  out.resize(size, 0x5A);
  return out;
}

// A receiver at 16 kHz fed with 30 ms payloads of `bytes` bytes that cross a link of
// linkRate bits/s (payload and 35 header bytes); the sender asks for the index every frame
// as its encoder does.
struct Path {
  IsacBandwidthEstimator e;
  uint32_t send = 0;
  double linkFree = 0;  // when the link finishes the previous packet, in samples
  uint16_t seq = 100;
  int frameSymbol;  // 1: 30 ms, 2: 60 ms
  explicit Path(int decoderKHz = 16, int frame = 1) : frameSymbol(frame) {
    IsacInitBandwidthEstimator(&e, 16, decoderKHz);
  }
  void Packet(size_t bytes, double linkRate, double extraDelay = 0, bool lose = false) {
    send += 480 * frameSymbol;
    const double start = std::max<double>(send, linkFree);
    linkFree = start + (bytes + 35) * 8.0 / linkRate * 16000.0;
    if (!lose) {
      auto p = Header(frameSymbol, 3, bytes);
      ASSERT_EQ(IsacUpdateFromReceivedPacket(&e, p.data(), p.size(), seq, send,
                                             static_cast<uint32_t>(linkFree + extraDelay), 16, 16),
                0);
      int index, flag;
      IsacGetDownlinkIndex(&e, &index, &flag, 16);
    }
    ++seq;
  }
};

}  // namespace

TEST(IsacBandwidthEstimator, InitialValuesFollowTheRates) {
  struct Case {
    int enc, dec;
    int32_t received, uplink, frameMs;
  } cases[] = {{16, 16, 20000, 20000, 60}, {32, 32, 56000, 56000, 30}, {16, 32, 56000, 20000, 30}};
  for (const Case& c : cases) {
    IsacBandwidthEstimator e;
    IsacInitBandwidthEstimator(&e, c.enc, c.dec);
    EXPECT_EQ(e.receivedBandwidth, c.received);
    EXPECT_EQ(IsacGetUplinkBandwidth(&e), c.uplink);
    EXPECT_EQ(e.prevFrameLengthMs, c.frameMs);
    EXPECT_NEAR(1.0 / e.receivedBandwidthInverse, c.received + 280000.0 / c.frameMs, 0.1);
    EXPECT_EQ(IsacGetUplinkMaxDelay(&e), 10);
  }
}

TEST(IsacBandwidthEstimator, ReceivedIndicesMoveTheSendSide) {
  struct Case {
    int encoderKHz, index, rc;
    float rate, delay;  // what 0.9 x old + 0.1 x table / the delay class add
    const char* rule;
  } cases[] = {
      {16, 13, 0, 11115.3f, 2.5f, "wideband index 13: rate step 1 with the long-delay flag"},
      {16, 11, 0, 32000.0f, 0.5f, "wideband index 11: top rate, short delay"},
      {16, 0, 0, 10000.0f, 0.5f, "lowest rate"},
      {32, 23, 0, 56000.0f, 0.0f, "super-wideband 23: top rate, delay comes separately"},
      {32, 13, 0, 34102.1f, 0.0f, "super-wideband 13 is a rate, not a flag"},
      {16, 24, -6240, 0, 0, "index 24 is refused"},
      {32, -1, -6240, 0, 0, "negative index is refused"},
  };
  for (const Case& c : cases) {
    IsacBandwidthEstimator e;
    IsacInitBandwidthEstimator(&e, c.encoderKHz, 16);
    const float rate0 = e.sendBandwidthAverage, delay0 = e.sendMaxDelayAverage;
    EXPECT_EQ(IsacApplyUplinkIndex(&e, c.index, c.encoderKHz), c.rc) << c.rule;
    if (c.rc != 0) continue;
    EXPECT_FLOAT_EQ(e.sendBandwidthAverage, 0.9f * rate0 + 0.1f * c.rate) << c.rule;
    EXPECT_FLOAT_EQ(e.sendMaxDelayAverage, c.encoderKHz == 16 ? 0.9f * delay0 + c.delay : delay0) << c.rule;
  }
  IsacBandwidthEstimator e;
  IsacInitBandwidthEstimator(&e, 32, 32);
  EXPECT_EQ(IsacApplyUplinkJitter(&e, 1), 0);
  EXPECT_FLOAT_EQ(e.sendMaxDelayAverage, 11.5f);
  EXPECT_EQ(IsacApplyUplinkJitter(&e, 24), -6240);
  // Many long-delay indices saturate the tolerated delay at 25 ms.
  for (int i = 0; i < 100; ++i) IsacApplyUplinkJitter(&e, 1);
  EXPECT_GE(IsacGetUplinkMaxDelay(&e), 24);
  EXPECT_LE(IsacGetUplinkMaxDelay(&e), 25);
}

TEST(IsacBandwidthEstimator, PrimingPayloadsOnlyTakeTimeStamps) {
  // The update count starts at -9 and primes while below 1: ten payloads, the eleventh moves.
  Path p(16, 2);  // 60 ms, the frame length the estimator starts from
  for (int i = 0; i < 9; ++i) p.Packet(200, 40000);
  EXPECT_EQ(p.e.receivedBandwidth, 20000) << "priming payloads only take time stamps";
  int moved = 0;
  for (int i = 0; i < 3 && moved == 0; ++i) {
    p.Packet(200, 40000);
    if (p.e.receivedBandwidth != 20000) moved = i + 10;
  }
  EXPECT_EQ(moved, 11);
}

TEST(IsacBandwidthEstimator, SettlesNearTheBottleneck) {
  // 100-byte payloads every 30 ms (36 kbit/s with headers) through a link that leaves
  // 20 kbit/s for payload after the 35-byte headers: the estimate settles near 20000.
  const double headerRate = 280000.0 / 30;
  for (int sendRate : {16, 32}) {
    Path p(sendRate);
    for (int i = 0; i < 400; ++i) p.Packet(100, 20000 + headerRate);
    EXPECT_NEAR(p.e.receivedBandwidth, 20000, 1500) << sendRate;
    EXPECT_NEAR(IsacGetDownlinkBandwidth(&p.e), 20000, 2000);
    int index, flag;
    IsacGetDownlinkIndex(&p.e, &index, &flag, 16);
    EXPECT_NEAR(kIsacWidebandRates[index % 12], 20000, 2500);
  }
}

TEST(IsacBandwidthEstimator, LostPayloadsUpdateNeitherRateNorJitter) {
  Path p;
  for (int i = 0; i < 30; ++i) p.Packet(100, 25000);
  const int32_t before = p.e.receivedBandwidth;
  const float jitter = p.e.jitter;
  p.Packet(100, 25000, 0, /*lose=*/true);
  p.Packet(100, 25000);  // arrives after a gap in the sequence numbers
  EXPECT_EQ(p.e.receivedBandwidth, before);
  EXPECT_EQ(p.e.jitter, jitter);
  EXPECT_EQ(p.e.prevSendTimestamp, p.send);
}

TEST(IsacBandwidthEstimator, DecaysWithoutUpdatesForThreeSeconds) {
  // Small payloads never exceed the average rate, so nothing updates the estimate while
  // they keep arriving on time; after 3 s it decays by 0.99995 per millisecond.
  Path p;
  for (int i = 0; i < 12; ++i) p.Packet(100, 40000);
  const int32_t start = p.e.receivedBandwidth;
  int32_t at2900 = 0;
  for (int i = 0; i < 200; ++i) {
    p.Packet(5, 200000);
    if (i == 95) at2900 = p.e.receivedBandwidth;
  }
  EXPECT_EQ(at2900, start) << "no decay within 3 s";
  EXPECT_LT(p.e.receivedBandwidth, start * 0.9) << "decay after 3 s";
  EXPECT_GE(p.e.receivedBandwidth, 10000);
}

TEST(IsacBandwidthEstimator, LateArrivalsCutTheEstimateAtOnce) {
  Path p;
  for (int i = 0; i < 40; ++i) p.Packet(100, 40000);
  const int32_t before = p.e.receivedBandwidth;
  // One payload held back by 400 ms: cut to 0.8 and a wait period of 44 payloads.
  p.Packet(100, 40000, 16 * 400);
  EXPECT_NEAR(p.e.receivedBandwidth, std::max(10000, static_cast<int>(before * 0.8)), 600);
  EXPECT_EQ(p.e.waitPeriod, 44);
  // Half a second: 0.7 and 55 payloads.
  Path q;
  for (int i = 0; i < 40; ++i) q.Packet(100, 40000);
  q.Packet(100, 40000, 16 * 600);
  EXPECT_EQ(q.e.waitPeriod, 55);
}

TEST(IsacBandwidthEstimator, ClockGoingBackRestartsTimingOnly) {
  Path p;
  for (int i = 0; i < 30; ++i) p.Packet(100, 25000);
  const int32_t before = p.e.receivedBandwidth;
  auto h = Header(1, 3, 100);
  ASSERT_EQ(IsacUpdateFromReceivedPacket(&p.e, h.data(), h.size(), p.seq++, p.send + 480, 5, 16, 16), 0);
  EXPECT_EQ(p.e.receivedBandwidth, before);
  EXPECT_EQ(p.e.lastReductionTimestamp, p.e.lastUpdateTimestamp + 48000);
}

TEST(IsacBandwidthEstimator, IndexCarriesTheDelayFlagOnlyForWideband) {
  for (int decoderKHz : {16, 32}) {
    IsacBandwidthEstimator e;
    IsacInitBandwidthEstimator(&e, 16, decoderKHz);
    e.maxDelay = 30;  // a jittery path
    int index = -1, flag = -1;
    for (int i = 0; i < 20; ++i) IsacGetDownlinkIndex(&e, &index, &flag, decoderKHz);
    EXPECT_EQ(flag, 1);
    if (decoderKHz == 16)
      EXPECT_GE(index, 12);
    else
      EXPECT_EQ(kIsacSuperWidebandRates[index], 56000.0f);
    e.maxDelay = 0;
    for (int i = 0; i < 20; ++i) IsacGetDownlinkIndex(&e, &index, &flag, decoderKHz);
    EXPECT_EQ(flag, 0);
    EXPECT_LT(index, decoderKHz == 16 ? 12 : 24);
  }
}

TEST(IsacBandwidthEstimator, BadPayloadStartsAreRefused) {
  IsacBandwidthEstimator e;
  IsacInitBandwidthEstimator(&e, 16, 16);
  const uint8_t zeros[10] = {};
  EXPECT_EQ(IsacUpdateFromReceivedPacket(&e, zeros, 10, 1, 0, 0, 16, 16), -6640) << "undecodable";
  auto zero = Header(0, 3, 10);
  EXPECT_EQ(IsacUpdateFromReceivedPacket(&e, zero.data(), zero.size(), 1, 0, 0, 16, 16), -6630)
      << "frame-length symbol 0";
  auto h = Header(2, 23, 3);  // shorter than 10 bytes: read with zeros after it
  EXPECT_EQ(IsacUpdateFromReceivedPacket(&e, h.data(), h.size(), 1, 0, 0, 16, 16), 0);
  EXPECT_EQ(e.prevFrameLengthMs, 60);
}
