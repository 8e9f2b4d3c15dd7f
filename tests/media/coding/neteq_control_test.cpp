#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/coding/neteq/automode.h"
#include "media/coding/neteq/dtmf.h"
#include "neteq_fixture.h"

using namespace dederi;
using coding_test::NetEqTest;

namespace {

constexpr int kFs = 8000;
constexpr int kPacket = 160;  // 20 ms

// An automatic mode that has seen one packet (seq 0, ts 0) and knows the packet length.
NetEqAutomode Started() {
  NetEqAutomode a{};
  AutomodeReset(&a, 240);
  AutomodeSetPacketLength(&a, kPacket, kFs);
  a.lastSequenceNumber = 0;
  a.lastTimestamp = 0;
  return a;
}

// One arrival after `gapPackets` packet times, with the sequence number `seqStep` ahead.
void Arrive(NetEqAutomode* a, int gapPackets, int seqStep = 1, int streaming = 0) {
  AutomodeFilterLevel(0, a, kPacket * gapPackets, 1);
  uint16_t seq = static_cast<uint16_t>(a->lastSequenceNumber + seqStep);
  uint32_t ts = a->lastTimestamp + static_cast<uint32_t>(kPacket * seqStep);
  ASSERT_EQ(AutomodeUpdateIat(a, 240, seq, ts, kFs, streaming), 0);
}

int64_t Mass(const NetEqAutomode& a) {
  int64_t sum = 0;
  for (int32_t p : a.iatProbability) sum += p;
  return sum;
}

}  // namespace

TEST(NetEqAutomode, ResetAndFirstUpdate) {
  NetEqAutomode a{};
  a.count500ms = 7;
  AutomodeReset(&a, 1);  // below 2: taken as 10
  EXPECT_EQ(a.optimalLevel, 4);
  EXPECT_EQ(a.iatProbability[0], 8193 * 65536);
  EXPECT_EQ(a.count500ms, 7u);  // not touched
  EXPECT_EQ(AutomodeSetPacketLength(&a, 0, kFs), -1);
  EXPECT_EQ(AutomodeUpdateIat(&a, 1, 1, 160, kFs, 0), -1);
  EXPECT_EQ(AutomodeUpdateIat(&a, 10, 1, 160, 0, 0), -1);
  EXPECT_EQ(AutomodeOptimalLevel(&a, 0, 1, 0), -1);
  EXPECT_EQ(AutomodeFilterLevel(0, &a, 0, 1), -1);
  EXPECT_EQ(AutomodeFilterLevel(0, &a, 80, 0), -1);

  NetEqAutomode b = Started();
  EXPECT_EQ(b.peakThreshold, 3);
  Arrive(&b, 1);
  EXPECT_EQ(b.iatProbability[1], 1 << 30);  // the exponential start is gone
  EXPECT_EQ(b.iatProbability[0], 0);
  EXPECT_EQ(b.optimalLevel, 256);
  EXPECT_EQ(b.iatForgetFactor, 8187);
  EXPECT_EQ(b.samplesSinceLastPacket, 0);
}

TEST(NetEqAutomode, InterArrivalBinsAndReordering) {
  struct Case {
    const char* what;
    int gapPackets;
    int seqStep;
    int bin;
  } cases[] = {
      {"on time", 1, 1, 1},
      {"two packet times late", 3, 1, 3},
      {"loss of two packets, arriving in time", 3, 3, 1},
      {"reordered: one behind", 0, -1, 2},
      {"a gap of 70 packets lands in the last bin", 70, 1, 64},
  };
  for (const Case& c : cases) {
    NetEqAutomode a = Started();
    Arrive(&a, c.gapPackets, c.seqStep);
    EXPECT_EQ(a.iatProbability[c.bin], 1 << 30) << c.what;
  }

  // Later updates keep the total mass at one.
  NetEqAutomode a = Started();
  for (int i = 0; i < 50; ++i) Arrive(&a, i % 5 == 0 ? 3 : 1);
  EXPECT_NEAR(static_cast<double>(Mass(a)), double(1 << 30), 64.0);
  EXPECT_GT(a.iatForgetFactor, 32000);
}

TEST(NetEqAutomode, OptimalLevelAndFilterFactor) {
  NetEqAutomode a = Started();
  for (int i = 0; i < 30; ++i) Arrive(&a, 1);
  EXPECT_EQ(a.optimalLevel, 256);
  EXPECT_EQ(a.levelFilterFactor, 251);
  // From now on two packet times apart: once more than 5 % of the (slowly
  // forgotten) mass sits above one packet, the target is two packets.
  for (int i = 0; i < 200; ++i) Arrive(&a, 2);
  EXPECT_EQ(a.optimalLevel, 512);
  EXPECT_EQ(a.levelFilterFactor, 252);

  // The cap: three quarters of the slots, lowered by the extra delay.
  NetEqAutomode c = Started();
  c.extraDelayMs = 1000;  // (1000 / 160) * 8000 / 1000 = 48 slots off
  AutomodeFilterLevel(0, &c, kPacket * 60, 1);
  ASSERT_EQ(AutomodeUpdateIat(&c, 60, 1, 160, kFs, 0), 0);
  EXPECT_EQ(c.optimalLevel, (60 - 48) * 256 * 3 / 4);
}

TEST(NetEqAutomode, PeakModeFollowsRecurringDelayPeaks) {
  NetEqAutomode a = Started();
  for (int i = 0; i < 30; ++i) Arrive(&a, 1);
  // Peaks of 10 packet times every 5 s (250 packets of 20 ms).
  auto fiveSecondsThenPeak = [&]() {
    for (int i = 0; i < 240; ++i) Arrive(&a, 1);
    Arrive(&a, 10);
  };
  fiveSecondsThenPeak();
  EXPECT_EQ(a.peakIndex, 0);
  EXPECT_EQ(a.peakModeDisabled, 2);
  fiveSecondsThenPeak();
  EXPECT_EQ(a.peakModeDisabled, 1);
  EXPECT_EQ(a.peakFound, 0);
  fiveSecondsThenPeak();
  EXPECT_EQ(a.peakModeDisabled, 0);
  EXPECT_EQ(a.peakFound, 1);
  EXPECT_EQ(a.currentPeakHeight, 10);
  EXPECT_EQ(a.optimalLevel, 10 * 256);
  // Within twice the peak period the target stays at the peak height.
  for (int i = 0; i < 400; ++i) Arrive(&a, 1);
  EXPECT_EQ(a.optimalLevel, 10 * 256);
  // Beyond it, the target falls back to the histogram.
  for (int i = 0; i < 200; ++i) Arrive(&a, 1);
  EXPECT_EQ(a.peakFound, 0);
  EXPECT_EQ(a.optimalLevel, 256);
  // A peak more than 20 s later clears the stored peaks.
  for (int i = 0; i < 1100; ++i) Arrive(&a, 1);
  Arrive(&a, 10);
  EXPECT_EQ(a.peakIndex, -1);
  EXPECT_EQ(a.currentPeakHeight, 0);
}

TEST(NetEqAutomode, LevelFilterAndTimeStretchCompensation) {
  NetEqAutomode a = Started();
  a.levelFilterFactor = 253;
  ASSERT_EQ(AutomodeFilterLevel(320, &a, 80, 1), 0);  // two packets in the buffer
  EXPECT_EQ(a.filteredLevel, 3 * 2);
  a.filteredLevel = 3 * 256;
  a.levelFilterFactor = 256;  // hold the level to see the compensation alone
  a.timeStretchSamples = 160;
  a.timeStretchPending = 1;
  a.timeStretchHoldOff = 0;
  ASSERT_EQ(AutomodeFilterLevel(0, &a, 80, 1), 0);
  EXPECT_EQ(a.filteredLevel, 2 * 256);
  EXPECT_EQ(a.timeStretchPending, 0);
  EXPECT_EQ(a.timeStretchHoldOff, 16u);  // 32, halved by this call
  a.timeStretchSamples = 100000;
  a.timeStretchPending = 1;
  ASSERT_EQ(AutomodeFilterLevel(0, &a, 80, 1), 0);
  EXPECT_EQ(a.filteredLevel, 0);  // floored
}

TEST(NetEqAutomode, StreamingModeTracksCumulativeLateness) {
  NetEqAutomode a = Started();
  Arrive(&a, 1, 1, 1);
  EXPECT_EQ(a.cumulativeIatQ8, 0);  // floored
  Arrive(&a, 3, 1, 1);              // two packet times late
  EXPECT_EQ(a.cumulativeIatQ8, 2 * 256 - 2);
  EXPECT_EQ(a.maxCumulativeIatQ8, 2 * 256 - 2);
  EXPECT_GE(a.optimalLevel, 2 * 256 - 2);
}

TEST(NetEqAutomode, GapCounters) {
  NetEqAutomode a = Started();
  Arrive(&a, 30);   // 600 ms
  Arrive(&a, 60);   // 1200 ms
  Arrive(&a, 150);  // 3000 ms
  EXPECT_EQ(a.count500ms, 1u);
  EXPECT_EQ(a.count1000ms, 1u);
  EXPECT_EQ(a.count2000ms, 1u);
  EXPECT_EQ(a.longestGapMs, 3000u);
}

namespace {

std::vector<uint8_t> Event(int event, bool end, int volume, int duration) {
  return {static_cast<uint8_t>(event), static_cast<uint8_t>((end ? 0x80 : 0) | volume),
          static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration & 0xFF)};
}

}  // namespace

TEST(NetEqEvents, UpdatesOfOneEventMergeAndEndInTheirBlock) {
  NetEqEventBuffer b{};
  ASSERT_EQ(EventBufferInit(&b, 8000, 560), 0);
  ASSERT_EQ(EventBufferInsert(&b, Event(5, false, 10, 400).data(), 4, 8000), 0);
  ASSERT_EQ(EventBufferInsert(&b, Event(5, false, 10, 800).data(), 4, 8000), 0);
  ASSERT_EQ(EventBufferInsert(&b, Event(5, true, 12, 1200).data(), 4, 8000), 0);
  ASSERT_EQ(b.count, 1);
  EXPECT_EQ(b.end[0], 9200u);
  EXPECT_EQ(b.volume[0], 12);
  int16_t event = -1;
  int16_t volume = -1;
  EXPECT_EQ(EventBufferValue(&b, &event, &volume, 7920), 0);  // not started
  int played = 0;
  for (uint32_t t = 8000; t < 9200; t += 80) {
    ASSERT_EQ(EventBufferValue(&b, &event, &volume, t), 80) << t;
    ++played;
  }
  EXPECT_EQ(played, 15);
  EXPECT_EQ(event, 5);
  EXPECT_EQ(b.count, 0);  // removed in the block holding its end
  EXPECT_EQ(EventBufferValue(&b, &event, &volume, 9200), 0);
}

TEST(NetEqEvents, QueueLimitToleranceAndIgnoredEvents) {
  NetEqEventBuffer b{};
  ASSERT_EQ(EventBufferInit(&b, 8000, 560), 0);
  for (int e = 1; e <= 5; ++e) ASSERT_EQ(EventBufferInsert(&b, Event(e, false, 0, 400).data(), 4, 1000u * e), 0);
  EXPECT_EQ(b.count, 4);
  EXPECT_EQ(b.event[3], 5);  // the fifth replaced the fourth
  EXPECT_EQ(b.event[2], 3);

  // Event 16 and volume 40 are accepted and ignored; a wrong length is an error.
  ASSERT_EQ(EventBufferInit(&b, 8000, 560), 0);
  EXPECT_EQ(EventBufferInsert(&b, Event(16, false, 10, 400).data(), 4, 0), 0);
  EXPECT_EQ(EventBufferInsert(&b, Event(1, false, 40, 400).data(), 4, 0), 0);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(EventBufferInsert(&b, Event(1, false, 10, 400).data(), 3, 0), -6002);
  EXPECT_EQ(EventBufferInit(&b, 11025, 560), -6001);
  EXPECT_EQ(EventBufferInit(&b, 8000, -1), -6001);

  // The end packet is lost: the tone runs on until 560 samples past the last known end.
  ASSERT_EQ(EventBufferInit(&b, 8000, 560), 0);
  ASSERT_EQ(EventBufferInsert(&b, Event(7, false, 10, 800).data(), 4, 0), 0);
  int16_t event;
  int16_t volume;
  uint32_t t = 0;
  while (b.count > 0) {
    ASSERT_EQ(EventBufferValue(&b, &event, &volume, t), 80);
    t += 80;
  }
  EXPECT_EQ(t - 80, 800u + 640u);  // the last block started more than 560 past 800
}

// A key of 160 ms (1280 samples from 8000, its end sent three times) against playouts that skip
// time: it plays one block per call, from the block that reaches its start to its end, however far
// the playout skips meanwhile; one that reaches the buffer more than a packet (160 samples) after
// the playout passed its start plays whole from then on, one reached within a packet plays its
// rest; copies of its end packet that come after it has played start nothing.
TEST(NetEqEvents, AKeyPlaysItsWholeLengthWhateverThePlayoutSkips) {
  struct Case {
    const char* name;
    uint32_t arrival;  // the playout's timestamp when the key's packets reach the buffer
    int step;          // the playout's advance per call
    int jumpAfter;     // after this many tone blocks the playout skips ahead by `jump`
    int jump;
    int blocks;
  } cases[] = {
      {"in time", 7200, 80, 0, 0, 16},
      {"the playout skips 400 samples in mid-key (accelerate, late packet after concealment)", 7200, 80, 5, 400, 16},
      {"the playout skips past its end", 7200, 80, 3, 2000, 16},
      {"a packet late, the playout's clock a packet ahead of what is heard", 8160, 80, 0, 0, 14},
      {"in a burst after a stall, half-way through it", 8640, 80, 0, 0, 16},
      {"in a burst after a stall, after the playout passed its end", 9600, 80, 0, 0, 16},
      {"a stretched playout, at half the key's pace", 7200, 40, 0, 0, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetEqEventBuffer b{};
    ASSERT_EQ(EventBufferInit(&b, 8000, 560), 0);
    bool arrived = false;
    bool jumped = false;
    int played = 0;
    int endCopies = 0;
    uint32_t first = 0;
    uint32_t t = 7200;
    for (int call = 0; call < 100; ++call) {
      if (!arrived && static_cast<int32_t>(t - c.arrival) >= 0) {
        for (int d = 160; d <= 1120; d += 160) {
          ASSERT_EQ(EventBufferInsert(&b, Event(5, false, 10, d).data(), 4, 8000), 0);
        }
        for (int n = 0; n < 3; ++n) ASSERT_EQ(EventBufferInsert(&b, Event(5, true, 10, 1280).data(), 4, 8000), 0);
        arrived = true;
      }
      if (arrived && b.count == 0 && endCopies < 3) {
        ASSERT_EQ(EventBufferInsert(&b, Event(5, true, 10, 1280).data(), 4, 8000), 0);  // late copies
        ++endCopies;
      }
      int16_t event = -1;
      int16_t volume = -1;
      if (EventBufferValue(&b, &event, &volume, t) > 0) {
        EXPECT_EQ(event, 5);
        if (played++ == 0) first = t;
      }
      t += c.step;
      if (!jumped && c.jump > 0 && played == c.jumpAfter) {
        t += c.jump;
        jumped = true;
      }
    }
    EXPECT_EQ(played, c.blocks);
    EXPECT_EQ(first, c.arrival > 8000 ? c.arrival : 8000u);
    EXPECT_EQ(endCopies, 3);
    EXPECT_EQ(b.count, 0);
  }
}

TEST(NetEqEvents, ToneGeneratorMixesBothGroups) {
  NetEqToneGenerator g{};
  g.restart = 1;
  std::vector<int16_t> out(800);
  for (int block = 0; block < 10; ++block) {
    ASSERT_EQ(ToneGenerate(&g, 5, 0, out.data() + 80 * block, 8000, -1), 80);
  }
  EXPECT_EQ(g.restart, 0);
  // Project onto the two key-5 frequencies and a foreign one.
  auto power = [&](double f) {
    double re = 0;
    double im = 0;
    for (size_t n = 0; n < out.size(); ++n) {
      re += out[n] * std::cos(2 * M_PI * f * n / 8000);
      im += out[n] * std::sin(2 * M_PI * f * n / 8000);
    }
    return re * re + im * im;
  };
  double low = power(770);
  double high = power(1336);
  double other = power(941);
  EXPECT_NEAR(10 * std::log10(high / low), 3.0, 0.5);  // low group 3 dB down
  EXPECT_LT(other, high / 1000);

  struct Case {
    int event, volume, fs, count, result;
  } cases[] = {{16, 0, 8000, -1, -6001}, {1, 37, 8000, -1, -6001}, {1, 0, 8000, -2, -6001},
               {1, 0, 48000, -1, -6003}, {1, 0, 16000, -1, 160},   {1, 0, 32000, 10, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(ToneGenerate(&g, c.event, c.volume, out.data(), c.fs, c.count), c.result) << c.event << "/" << c.fs;
  }
}

TEST(NetEqStatistics, Q14Ratio) {
  struct Case {
    uint32_t n, d;
    uint16_t r;
  } cases[] = {{0, 0, 0},    {5, 0, 16384},    {80, 80, 16384},        {40, 80, 8192},
               {1, 3, 5461}, {160, 480000, 5}, {100000, 400000, 4096}, {0x40000000u, 0x80000000u, 8192}};
  for (const Case& c : cases) EXPECT_EQ(Q14Ratio(c.n, c.d), c.r) << c.n << "/" << c.d;
}

TEST(NetEqStatistics, AverageIatInPartsPerMillion) {
  NetEqAutomode a{};
  a.iatProbability[1] = 1 << 30;
  EXPECT_EQ(AutomodeAverageIat(&a), 0);
  std::memset(a.iatProbability, 0, sizeof(a.iatProbability));
  a.iatProbability[2] = 1 << 30;
  EXPECT_EQ(AutomodeAverageIat(&a), 1000000);
}

TEST_F(NetEqTest, WaitingTimeRing) {
  NetEqControl* c = &I()->control;
  for (int i = 0; i < 101; ++i) RecordWaitingTime(c, i == 100 ? 3 : 1);
  std::vector<int16_t> out(100, -1);
  EXPECT_EQ(neteq::getRawFrameWaitingTimes(inst_, 50, out.data()), 50);
  EXPECT_EQ(out[0], 30);  // the 101st, 3 calls, overwrote the first
  EXPECT_EQ(out[1], 10);
  EXPECT_EQ(out[50], -1);
  EXPECT_EQ(neteq::getRawFrameWaitingTimes(inst_, 50, out.data()), 0);  // emptied
}

TEST_F(NetEqTest, NetworkStatisticsRatesRestartOnRead) {
  NetEqControl* c = &I()->control;
  c->samplesSinceReport = 8000;
  c->lostTimestamps = 800;
  c->buffer.discardedPackets = 5;
  c->buffer.packetSizeSamples = 160;
  I()->dsp.expandedSamples = 4000;
  I()->dsp.acceleratedSamples = 2000;
  I()->dsp.preemptiveSamples = 80;
  c->automode.optimalLevel = 2 * 256;
  c->automode.packetLengthSamples = 160;
  c->automode.extraDelayMs = 30;
  NetEqNetworkStatistics s{};
  ASSERT_EQ(neteq::getNetworkStatistics(inst_, &s), 0);
  EXPECT_EQ(s.packetLossRate, 1638);  // 10 %
  EXPECT_EQ(s.discardRate, 1638);
  EXPECT_EQ(s.expandRate, 8192);
  EXPECT_EQ(s.accelerateRate, 4096);
  EXPECT_EQ(s.preemptiveRate, 163);
  EXPECT_EQ(s.preferredBufferSizeMs, 2 * 20 + 30);
  ASSERT_EQ(neteq::getNetworkStatistics(inst_, &s), 0);
  EXPECT_EQ(s.packetLossRate, 0);
  EXPECT_EQ(s.discardRate, 0);
  EXPECT_EQ(s.expandRate, 0);
  EXPECT_EQ(s.accelerateRate, 0);
  EXPECT_EQ(s.preemptiveRate, 0);
}

TEST_F(NetEqTest, PlayoutDecodesInOrderAndRecordsWaitingTimes) {
  // Three 20 ms u-law packets arrive together, out of order.
  std::vector<int16_t> pcm(480);
  for (int i = 0; i < 480; ++i) pcm[i] = static_cast<int16_t>(3000 * std::sin(i * 0.05));
  auto packet = [&](int k) {
    std::vector<uint8_t> p(160);
    for (int i = 0; i < 160; ++i) p[i] = G711LinearToUlaw(pcm[160 * k + i]);
    return p;
  };
  ASSERT_EQ(Insert(0, 11, 1160, packet(1)), 0);
  ASSERT_EQ(Insert(0, 10, 1000, packet(0)), 0);
  ASSERT_EQ(Insert(0, 12, 1320, packet(2)), 0);
  // The output trails the decoder by the 5-sample overlap kept for smoothing joins.
  std::vector<int16_t> out;
  for (int call = 0; call < 6; ++call) {
    int16_t block[80];
    int16_t n = 0;
    ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
    ASSERT_EQ(n, 80);
    out.insert(out.end(), block, block + 80);
  }
  for (int i = 0; i < 5; ++i) ASSERT_EQ(out[i], 0);
  for (int i = 0; i < 475; ++i) ASSERT_EQ(out[i + 5], G711UlawToLinear(G711LinearToUlaw(pcm[i]))) << i;
  int type = -1;
  ASSERT_EQ(neteq::GetSpeechOutputType(inst_, &type), 0);
  EXPECT_EQ(type, 0);

  // The packets waited 1, 3 and 5 calls.
  int16_t waits[10];
  ASSERT_EQ(neteq::getRawFrameWaitingTimes(inst_, 10, waits), 3);
  EXPECT_EQ(waits[0], 10);
  EXPECT_EQ(waits[1], 30);
  EXPECT_EQ(waits[2], 50);

  // Nothing left: concealment, counted as expansion.
  int16_t block[80];
  int16_t n = 0;
  ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
  ASSERT_EQ(neteq::GetSpeechOutputType(inst_, &type), 0);
  EXPECT_EQ(type, 1);  // concealment of speech, not yet faded
  NetEqNetworkStatistics s{};
  ASSERT_EQ(neteq::getNetworkStatistics(inst_, &s), 0);
  EXPECT_GT(s.expandRate, 0);
}

TEST_F(NetEqTest, TelephoneEventPlaysOverTheOutput) {
  NetEqCodecDef avt = coding_test::Def(kNetEqAVT, 101);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &avt), 0);
  ASSERT_EQ(neteq::SetAVTPlayout(inst_, 1), 0);
  ASSERT_EQ(Insert(0, 1, 48000, std::vector<uint8_t>(160, 0xFF)), 0);  // silence
  ASSERT_EQ(Insert(101, 2, 48000, Event(1, true, 0, 240)), 0);
  int16_t block[80];
  int16_t n = 0;
  int toneBlocks = 0;
  for (int call = 0; call < 4; ++call) {
    ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
    int peak = 0;
    for (int16_t s : block) peak = std::max(peak, std::abs(static_cast<int>(s)));
    if (peak > 10000) ++toneBlocks;
  }
  EXPECT_GE(toneBlocks, 1);
  ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
  for (int16_t s : block) ASSERT_EQ(s, 0);  // the event ended
}

TEST_F(NetEqTest, ComfortNoisePlaysFromASid) {
  CngDecState* cng = nullptr;
  ASSERT_EQ(CngCreateDecoder(&cng), 0);
  ASSERT_EQ(CngInitDecoder(cng), 0);
  NetEqCodecDef cn = coding_test::Def(kNetEqCNG, 13);
  cn.state = cng;
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &cn), 0);
  ASSERT_EQ(Insert(13, 1, 8000, {30}), 0);  // level only: white noise 30 dB down
  double energy = 0;
  for (int call = 0; call < 10; ++call) {
    int16_t block[80];
    int16_t n = 0;
    ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
    for (int16_t s : block) energy += double(s) * s;
  }
  int type = -1;
  ASSERT_EQ(neteq::GetSpeechOutputType(inst_, &type), 0);
  EXPECT_EQ(type, 2);
  EXPECT_GT(energy / 800, 1000.0);
  NetEqNetworkStatistics s{};
  ASSERT_EQ(neteq::getNetworkStatistics(inst_, &s), 0);
  EXPECT_EQ(s.expandRate, 0);  // comfort noise is not concealment
  std::free(cng);
}

TEST_F(NetEqTest, G722PlaysAtSixteenKilohertzFromEightKilohertzTimestamps) {
  NetEqCodecDef g722 =
      coding_test::Def(kNetEqG722, 9, 16000, [](void* s, const uint8_t* p, int16_t len, int16_t* out, int16_t* type) {
        return G722Decode(static_cast<G722State*>(s), p, len, out, type);
      });
  G722State* dec = G722Init(nullptr, 64000, 0);
  g722.state = dec;
  g722.init = [](void* s) -> int16_t { return G722InitState(static_cast<G722State*>(s)); };
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &g722), 0);
  ASSERT_EQ(neteq::Init(inst_, 16000), 0);

  std::vector<int16_t> pcm(960);
  for (int i = 0; i < 960; ++i) pcm[i] = static_cast<int16_t>(5000 * std::sin(i * 0.1));
  G722State* enc = G722Init(nullptr, 64000, 0);
  std::vector<uint8_t> stream(480);
  ASSERT_EQ(G722Encode(enc, pcm.data(), 960, stream.data()), 480);
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> payload(stream.begin() + 160 * k, stream.begin() + 160 * (k + 1));
    ASSERT_EQ(Insert(9, static_cast<uint16_t>(k), 90000u + 160u * k, payload), 0);
  }
  std::vector<int16_t> out;
  for (int call = 0; call < 6; ++call) {
    int16_t block[160];
    int16_t n = 0;
    ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
    ASSERT_EQ(n, 160);
    out.insert(out.end(), block, block + 160);
  }
  G722State* ref = G722Init(nullptr, 64000, 0);
  std::vector<int16_t> expected(960);
  ASSERT_EQ(G722Decode(ref, stream.data(), 480, expected.data(), nullptr), 960);
  // Behind the 10-sample overlap at 16 kHz.
  EXPECT_EQ(std::vector<int16_t>(out.begin() + 10, out.end()),
            std::vector<int16_t>(expected.begin(), expected.end() - 10));
  uint32_t ts = 0;
  ASSERT_EQ(neteq::GetSpeechTimeStamp(inst_, &ts), 0);
  EXPECT_EQ(ts, 90000u + 395u);  // the last block started 790 decoded samples in
  G722Free(enc);
  G722Free(dec);
  G722Free(ref);
}
