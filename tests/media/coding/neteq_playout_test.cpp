// Playout: deterministic arrival traces through the whole receiver, and the signal
// operations (expand, merge, accelerate, preemptive expand, normal) on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/pcm16b/pcm16b.h"
#include "media/coding/neteq/dsp.h"
#include "media/coding/neteq/mcu.h"
#include "neteq_fixture.h"

namespace coding_test {
namespace {

// A speech-like test signal: a vowel (pitch 5 ms, a few harmonics) with a slow envelope.
int16_t Vowel(int n, int fs, double amplitude = 8000) {
  // The three sines peak at 1, 0.5 and 0.25 at most, so dividing by 1.75 keeps the result within
  // the amplitude; the envelope moves between 0.6 and 1. The index counts from the start of the
  // stream, so neighbouring payloads join without a break in phase. At 8 kHz the 200 Hz pitch
  // repeats every 40 samples.
  const double t = static_cast<double>(n) / fs;
  double v = std::sin(2 * M_PI * 200 * t) + 0.5 * std::sin(2 * M_PI * 400 * t + 0.3) +
             0.25 * std::sin(2 * M_PI * 600 * t + 1.1);
  return static_cast<int16_t>(amplitude * v * (0.8 + 0.2 * std::sin(2 * M_PI * 1.3 * t)) / 1.75);
}

enum class Codec { Ulaw, L16 };

// One packet and the moment it reaches the receiver. A negative call is allowed and means delivery
// before the first output.
struct TracePacket {
  int call;  // delivered before this output call
  uint16_t seq;
  uint32_t ts;
  int pt = 0;
  uint32_t ssrc = 0x1234;
  std::vector<uint8_t> payload;
};

// Drives a receiver through scripted arrivals and records what it plays. One output call is 10 ms,
// which is 80 samples at 8 kHz, so sample i of a result belongs to call i / 80.
class PlayoutTest : public NetEqTest {
 public:
  void SetUp() override { Fresh(); }

  // A new receiver with u-law (payload type 0) and L16 (96) at 8 kHz.
  void Fresh() {
    // Builds the receiver again in the same vectors, so no history, statistics or registered
    // codecs carry over. A test that needs further codecs must add them after this call.
    Create(8000, {kNetEqPCMu, kNetEqPCM16B});
    NetEqCodecDef l16 = Def(kNetEqPCM16B, 96, 8000, Pcm16bDecode);
    ASSERT_EQ(neteq::CodecDB_Add(inst_, &l16), 0);
  }

  // The 20 ms payload number k of the test signal, and what its decoder gives back.
  std::vector<uint8_t> Payload(Codec codec, int k, int samples = 160) {
    std::vector<int16_t> pcm(samples);
    // Payload k starts at sample k * 160 of the signal with the default size, so its content
    // depends only on its number and not on when it is sent.
    for (int i = 0; i < samples; ++i) pcm[i] = Vowel(k * samples + i, 8000);
    std::vector<uint8_t> p;
    if (codec == Codec::Ulaw) {
      for (int16_t s : pcm) p.push_back(G711LinearToUlaw(s));
    } else {
      p.resize(2 * samples);
      Pcm16bEncode(pcm.data(), samples, p.data());
    }
    return p;
  }
  std::vector<int16_t> Decoded(Codec codec, int k, int samples = 160) {
    // Encodes and decodes the same samples, so a comparison with the receiver's output already
    // contains the rounding of the u-law steps.
    std::vector<uint8_t> p = Payload(codec, k, samples);
    std::vector<int16_t> out(samples);
    int16_t type = 0;
    if (codec == Codec::Ulaw) {
      G711DecodeU(nullptr, p.data(), static_cast<int16_t>(p.size()), out.data(), &type);
    } else {
      Pcm16bDecode(nullptr, p.data(), static_cast<int16_t>(p.size()), out.data(), &type);
    }
    return out;
  }

  // Modes and timestamps have one entry for each output call, while audio holds the blocks of
  // those calls one after another.
  struct Result {
    std::vector<int16_t> audio;
    std::vector<int> modes;
    std::vector<uint32_t> timestamps;
    int errors = 0;
  };

  Result Run(std::vector<TracePacket> trace, int calls) {
    Result r;
    size_t next = 0;
    // The sort must be stable: packets due at the same call keep their order in the trace, and the
    // reordered traces depend on that.
    std::stable_sort(trace.begin(), trace.end(),
                     [](const TracePacket& a, const TracePacket& b) { return a.call < b.call; });
    for (int call = 0; call < calls; ++call) {
      while (next < trace.size() && trace[next].call <= call) {
        const TracePacket& p = trace[next++];
        // The arrival clock advances by 80 samples for each call. The result of the insert is not
        // checked, so only failures of the output calls are counted as errors.
        Insert(p.pt, p.seq, p.ts, p.payload, p.ssrc, static_cast<uint32_t>(call * 80));
      }
      int16_t block[320];
      int16_t n = 0;
      if (neteq::RecOut(inst_, block, &n) != 0) ++r.errors;
      // A full block is expected even when the call reports an error, since the audio device needs
      // its samples either way.
      EXPECT_EQ(n, I()->dsp.samplesPerCall);
      r.audio.insert(r.audio.end(), block, block + n);
      // Only the low byte is kept, so any flags above it do not disturb comparisons with the mode
      // constants.
      r.modes.push_back(I()->dsp.mode & 0xFF);
      uint32_t ts = 0;
      neteq::GetSpeechTimeStamp(inst_, &ts);
      r.timestamps.push_back(ts);
    }
    return r;
  }

  // Speech packets k = 0..count-1 of 20 ms, each arriving at call 2k + delay(k).
  Result InOrder(Codec codec, int pt) {
    // Plays the reference for the traces that must be reproduced exactly. The receiver is rebuilt
    // before the run and again after it, so the caller can start its own run at once.
    Fresh();
    Result r = Run(PairsInOrder(Stream(codec, 50, pt)), 110);
    Fresh();
    return r;
  }

  // Packets arriving two at a time, every 40 ms.
  static std::vector<TracePacket> PairsInOrder(std::vector<TracePacket> s) {
    // Moves the first packet of a pair to the time of the second: packets 0 and 1 both arrive at
    // call 2, packets 2 and 3 at call 6. With an odd count the last packet keeps its own time.
    for (size_t k = 0; k + 1 < s.size(); k += 2) s[k].call = s[k + 1].call;
    return s;
  }

  std::vector<TracePacket> Stream(Codec codec, int count, int pt, std::function<int(int)> delay = nullptr) {
    std::vector<TracePacket> t;
    for (int k = 0; k < count; ++k) {
      // A packet holds 20 ms, which is two output calls and 160 timestamp ticks. A delay is
      // counted in calls and may be negative.
      t.push_back({2 * k + (delay ? delay(k) : 0), static_cast<uint16_t>(100 + k), 8000u + 160u * k, pt, 0x1234,
                   Payload(codec, k)});
    }
    return t;
  }
};

bool Monotonic(const std::vector<uint32_t>& ts) {
  for (size_t i = 1; i < ts.size(); ++i) {
    // The signed difference keeps the test valid across a wrap of the 32-bit timestamp. Equal
    // neighbours pass, because concealment may hold the position.
    if (static_cast<int32_t>(ts[i] - ts[i - 1]) < 0) return false;
  }
  return true;
}

// Energy of the tone at `freq` in a block (Goertzel), relative to the block energy.
double GoertzelShare(const int16_t* x, int n, double freq, int fs) {
  // The recursion collects the signal at one frequency without a full transform. The scale makes a
  // pure tone come out near 1: amplitude A over n samples gives a power of (A * n / 2)^2 and a
  // total of n * A^2 / 2. Two equally strong tones give about 0.5 each.
  const double w = 2 * M_PI * freq / fs;
  const double c = 2 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  double total = 0;
  for (int i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += static_cast<double>(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // A silent block has no energy to divide by and counts as holding no tone.
  return total > 0 ? 2.0 * power / (n * total) : 0;
}

TEST_F(PlayoutTest, PerfectTimingReproducesTheDecoderAfterTheStartDelay) {
  for (Codec codec : {Codec::Ulaw, Codec::L16}) {
    SCOPED_TRACE(codec == Codec::Ulaw ? "u-law" : "L16");
    Fresh();
    const int pt = codec == Codec::Ulaw ? 0 : 96;
    // Fifty packets of two calls each cover exactly the 100 calls, so the run ends before the
    // receiver has to conceal the end of the stream.
    Result r = Run(Stream(codec, 50, pt), 100);
    EXPECT_EQ(r.errors, 0);
    std::vector<int16_t> expected;
    for (int k = 0; k < 50; ++k) {
      std::vector<int16_t> d = Decoded(codec, k);
      expected.insert(expected.end(), d.begin(), d.end());
    }
    // The receiver first builds up its level by stretching; from then on it plays
    // the decoder's samples unchanged, behind the 5-sample overlap and what was added.
    const int delay = 5 + static_cast<int>(I()->dsp.preemptiveSamples) - static_cast<int>(I()->dsp.acceleratedSamples);
    EXPECT_GT(delay, 5);
    // The growth at the start must stay below 320 samples, which is two packets or 40 ms.
    EXPECT_LT(delay, 5 + 320);
    for (int call = 40; call < 100; ++call) EXPECT_EQ(r.modes[call], kNetEqModeNormal) << call;
    // The comparison begins at call 40, after the start-up stretching, so one fixed delay holds
    // for the samples compared.
    for (size_t i = 40 * 80; i < 100 * 80 && i - delay < expected.size(); ++i) {
      ASSERT_EQ(r.audio[i], expected[i - delay]) << i;
    }
    EXPECT_TRUE(Monotonic(r.timestamps));
  }
}

// Arrival patterns with G.711 and L16: each must play without errors and with
// timestamps that never go back; the orderly ones must reproduce the decoder.
TEST_F(PlayoutTest, ArrivalTraces) {
  struct Case {
    const char* name;
    std::function<std::vector<TracePacket>(PlayoutTest*, Codec, int)> trace;
    bool exact;  // the output equals that of the same packets in order, once each
    std::vector<int> modesSeen;
  };
  // A trace is built afresh for each codec. The modes listed with a case have to occur at least
  // once, while an error mode is refused in every case.
  const std::vector<Case> cases = {
      {"jitter",
       [](PlayoutTest* t, Codec c, int pt) { return t->Stream(c, 50, pt, [](int k) { return (k * 7) % 3; }); },
       false,
       {}},
      {"reordered pairs",
       [](PlayoutTest* t, Codec c, int pt) {
         auto s = PairsInOrder(t->Stream(c, 50, pt));
         // Both packets of a pair share an arrival call, so swapping them reverses only the order
         // of insertion. The receiver must sort by timestamp to match the reference.
         for (size_t k = 0; k + 1 < s.size(); k += 2) std::swap(s[k], s[k + 1]);
         return s;
       },
       true,
       {}},
      {"late duplicates",
       [](PlayoutTest* t, Codec c, int pt) {
         auto s = PairsInOrder(t->Stream(c, 50, pt));
         auto copy = s;
         // The copies come 160 ms later, when their originals have been played, and must be
         // discarded without a trace in the audio.
         for (auto& p : copy) p.call += 16;
         s.insert(s.end(), copy.begin(), copy.end());
         return s;
       },
       true,
       {}},
      {"burst loss",
       [](PlayoutTest* t, Codec c, int pt) {
         auto s = t->Stream(c, 50, pt);
         // Six packets are missing, a hole of 120 ms, which is long enough to need concealment and
         // then a merge back into speech.
         s.erase(s.begin() + 20, s.begin() + 26);
         return s;
       },
       false,
       {kNetEqModeExpand, kNetEqModeMerge}},
      {"ssrc change",
       [](PlayoutTest* t, Codec c, int pt) {
         auto s = t->Stream(c, 50, pt);
         // From packet 25 on the source number, timestamps and sequence numbers change together,
         // as they do when another sender takes over.
         for (size_t k = 25; k < s.size(); ++k) {
           s[k].ssrc = 0x9999;
           s[k].ts += 700000;
           s[k].seq = static_cast<uint16_t>(s[k].seq + 5000);
         }
         return s;
       },
       false,
       {}},
      {"codec change",
       [](PlayoutTest* t, Codec c, int) {
         auto s = t->Stream(c, 50, c == Codec::Ulaw ? 0 : 96);
         Codec other = c == Codec::Ulaw ? Codec::L16 : Codec::Ulaw;
         // Only the payload type and the coding change at packet 25. Sequence numbers, timestamps
         // and the signal itself run on, so this is no loss.
         for (size_t k = 25; k < s.size(); ++k) {
           s[k].pt = other == Codec::Ulaw ? 0 : 96;
           s[k].payload = t->Payload(other, static_cast<int>(k));
         }
         return s;
       },
       false,
       {}},
  };
  for (Codec codec : {Codec::Ulaw, Codec::L16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (codec == Codec::Ulaw ? " u-law" : " L16"));
      const int pt = codec == Codec::Ulaw ? 0 : 96;
      const Result inOrder = InOrder(codec, pt);
      Result r = Run(c.trace(this, codec, pt), 110);
      EXPECT_EQ(r.errors, 0);
      // A new source brings its own timestamps, so their order across the change is not checked.
      if (std::string(c.name) != "ssrc change") {
        EXPECT_TRUE(Monotonic(r.timestamps));
      }
      for (int m : c.modesSeen) EXPECT_NE(std::find(r.modes.begin(), r.modes.end(), m), r.modes.end()) << m;
      EXPECT_EQ(std::find(r.modes.begin(), r.modes.end(), kNetEqModeError), r.modes.end());
      if (c.exact) {
        ASSERT_EQ(r.audio.size(), inOrder.audio.size());
        for (size_t i = 0; i < r.audio.size(); ++i)
          ASSERT_EQ(r.audio[i], inOrder.audio[i])
              << i << " mode " << r.modes[i / 80] << " vs " << inOrder.modes[i / 80];
      }
      // Speech is still playing near the end of the stream.
      double energy = 0;
      // Calls 90 to 94 are 400 samples just before the last packets arrive, so a receiver that
      // fell silent after the disturbance fails here.
      for (int i = 90 * 80; i < 95 * 80; ++i) energy += double(r.audio[i]) * r.audio[i];
      EXPECT_GT(energy / 400, 1e5);
    }
  }
}

TEST_F(PlayoutTest, OneLostPacketExpandsTwiceThenMerges) {
  auto trace = Stream(Codec::Ulaw, 30, 0);
  // One packet is two output calls. Both must be expanded, and the third finds the packet after
  // the gap and merges into it.
  trace.erase(trace.begin() + 10);
  Result r = Run(trace, 60);
  EXPECT_EQ(r.errors, 0);
  const auto first = std::find(r.modes.begin(), r.modes.end(), kNetEqModeExpand);
  ASSERT_NE(first, r.modes.end());
  EXPECT_EQ(std::vector<int>(first, first + 3),
            (std::vector<int>{kNetEqModeExpand, kNetEqModeExpand, kNetEqModeMerge}));
  EXPECT_EQ(std::count(r.modes.begin(), r.modes.end(), kNetEqModeExpand), 2);
  const int at = static_cast<int>(first - r.modes.begin());
  EXPECT_TRUE(Monotonic(r.timestamps));
  // The concealment continues the vowel: no silence gap, no large jump.
  for (int i = at * 80; i < (at + 4) * 80; ++i) ASSERT_LT(std::abs(r.audio[i] - r.audio[i - 1]), 4000) << i;
  NetEqNetworkStatistics s{};
  ASSERT_EQ(neteq::getNetworkStatistics(inst_, &s), 0);
  EXPECT_GT(s.expandRate, 0);
  EXPECT_GT(s.packetLossRate, 0);
}

TEST_F(PlayoutTest, GrowingBufferAccelerates) {
  // Half a second arrives at once, then the stream runs on time.
  auto trace = Stream(Codec::L16, 150, 96, [](int k) { return k < 25 ? -2 * k : 0; });
  Result r = Run(trace, 300);
  EXPECT_EQ(r.errors, 0);
  EXPECT_NE(std::find(r.modes.begin(), r.modes.end(), kNetEqModeAccelerateSuccess), r.modes.end());
  EXPECT_TRUE(Monotonic(r.timestamps));
  NetEqNetworkStatistics s{};
  ASSERT_EQ(neteq::getNetworkStatistics(inst_, &s), 0);
  EXPECT_GT(s.accelerateRate, 0);
}

TEST_F(PlayoutTest, AccelerateRemovesOnePitchPeriod) {
  NetEqDsp* d = &I()->dsp;
  NetEqMasterSlaveInfo mono{};
  // The operation is called without an output call around it, so the test has to supply the master
  // and slave information itself. The last lines show that a null pointer is an error.
  d->msInfo = &mono;
  std::vector<int16_t> out(400);
  int outLength = 0;
  struct Row {
    const char* name;
    std::function<int16_t(int)> signal;
    int16_t mode;
    // A value of -1 leaves the number of removed samples unchecked, so for the quiet noise only
    // the mode counts.
    int removed;
  };
  uint32_t seed = 1;
  auto noise = [&seed](int amplitude) {
    // A fixed seed makes the noise repeatable. The remainder spans 2 * amplitude + 1 values, so
    // the result lies between -amplitude and +amplitude with both ends included.
    seed = seed * 1103515245u + 12345u;
    return static_cast<int16_t>(static_cast<int>((seed >> 16) % (2 * amplitude + 1)) - amplitude);
  };
  const std::vector<Row> rows = {
      {"vowel", [](int n) { return Vowel(n, 8000); }, kNetEqModeAccelerateSuccess, 40},
      {"loud noise", [&](int) { return noise(12000); }, kNetEqModeAccelerateFail, 0},
      {"quiet noise", [&](int) { return noise(100); }, kNetEqModeAccelerateLowEnergy, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<int16_t> in(240);
    for (int i = 0; i < 240; ++i) in[i] = row.signal(i);
    // The input is 30 ms long, 240 samples; the 200 samples tried after the loop are too short for
    // the operation.
    ASSERT_EQ(Accelerate(d, in.data(), 240, out.data(), &outLength), 0);
    EXPECT_EQ(d->mode, row.mode);
    if (row.removed >= 0) {
      EXPECT_EQ(240 - outLength, row.removed);
    }
    if (row.mode == kNetEqModeAccelerateSuccess) {
      // Samples after the removed period continue unchanged.
      for (int i = 120; i < outLength; ++i) ASSERT_EQ(out[i], in[i + 40]);
      for (int i = 0; i < 80; ++i) ASSERT_EQ(out[i], in[i]);
    }
  }
  EXPECT_EQ(Accelerate(d, std::vector<int16_t>(200).data(), 200, out.data(), &outLength), -kNetEqOtherErrorNumber);
  // A refused frame still reports its input length, so the caller can go on with samples that were
  // not shortened.
  EXPECT_EQ(outLength, 200);
  d->msInfo = nullptr;
  EXPECT_EQ(Accelerate(d, std::vector<int16_t>(240).data(), 240, out.data(), &outLength), -kNetEqMasterSlaveError);
}

TEST_F(PlayoutTest, PreemptiveExpandKeepsPlayedSamples) {
  NetEqDsp* d = &I()->dsp;
  NetEqMasterSlaveInfo mono{};
  d->msInfo = &mono;
  std::vector<int16_t> in(240);
  for (int i = 0; i < 240; ++i) in[i] = Vowel(i, 8000);
  // The value counts the input samples that were already heard. They cannot be changed any more,
  // so the stretching must start behind them.
  for (int played : {0, 100, 150}) {
    SCOPED_TRACE(played);
    std::vector<int16_t> out(600, 0);
    int outLength = 0;
    ASSERT_EQ(PreemptiveExpand(d, in.data(), 240, played, out.data(), &outLength), 0);
    EXPECT_EQ(d->mode, kNetEqModePreemptiveSuccess);
    // One pitch period of 40 samples is added to the 240.
    EXPECT_EQ(outLength, 280);
    // Either the first 120 samples or everything already played stays as it was, whichever is
    // longer. With 150 played that is 150 samples, and the last 240 - 150 = 90 must match the end
    // of the input.
    for (int i = 0; i < std::max(played, 120); ++i) ASSERT_EQ(out[i], in[i]) << i;
    for (int i = 0; i < 240 - std::max(played, 120); ++i) ASSERT_EQ(out[outLength - 1 - i], in[239 - i]);
  }
  std::vector<int16_t> out(600);
  int outLength = 0;
  // Only four samples are still unplayed, too few to work with. The call reports an error, yet it
  // sets the fail mode and passes the length through.
  EXPECT_EQ(PreemptiveExpand(d, in.data(), 240, 236, out.data(), &outLength), -kNetEqOtherErrorNumber);
  EXPECT_EQ(d->mode, kNetEqModePreemptiveFail);
  EXPECT_EQ(outLength, 240);
}

TEST_F(PlayoutTest, OnsetMergeAndNormalAfterComfortNoise) {
  NetEqDsp* d = &I()->dsp;
  NetEqMasterSlaveInfo mono{};
  d->msInfo = &mono;
  const int end = d->endPosition;

  // Rising energy (x1.6 per pitch period): the first expansion is neither scaled nor muted.
  for (int i = 0; i < end; ++i) {
    // The exponent is zero at the end of the buffer, and one pitch period earlier the factor is 1
    // / 1.6 = 0.625. The peak stays near 1500 * 10 = 15000, within the 16-bit range.
    d->speechBuffer[i] = static_cast<int16_t>(Vowel(i, 8000, 1500) * std::exp((i - end) * std::log(1.6) / 40.0) * 10);
  }
  std::vector<int16_t> out(2000);
  int n = 0;
  ASSERT_EQ(Expand(d, out.data(), &n, 0), 0);
  EXPECT_EQ(d->expand.onset, 1);
  // The factor has 14 fractional bits, so 16384 means full level. The second expansion must fall
  // below it, because the rise earns an exception only once.
  EXPECT_EQ(d->expand.expandMuteFactor, 16384);
  ASSERT_EQ(Expand(d, out.data(), &n, 0), 0);
  EXPECT_LT(d->expand.expandMuteFactor, 16384);

  // A merge rewrites the unplayed part of the buffer and ends in the decoded frame.
  for (int i = 0; i < end; ++i) d->speechBuffer[i] = Vowel(i, 8000);
  // Leaves 85 samples that were decoded but not yet played, which the merge may still rewrite.
  d->currentPosition = end - 85;
  // Clears the count left by the two expansions above, so the merge does not start from their
  // state.
  d->expand.consecutiveExpands = 0;
  std::vector<int16_t> decoded(160);
  // The new frame starts 80 samples, two whole pitch periods, after the end of the buffer, so it
  // is in phase with the signal that has to be continued.
  for (int i = 0; i < 160; ++i) decoded[i] = Vowel(end + 80 + i, 8000);
  // Merge gets a writable pointer to the frame, so the comparison needs its own copy.
  const std::vector<int16_t> frame = decoded;
  ASSERT_EQ(Merge(d, decoded.data(), 160, out.data(), &n), 0);
  EXPECT_EQ(d->mode, kNetEqModeMerge);
  // The result also replaces the 85 unplayed samples, so at least 160 - 85 = 75 new ones must
  // remain.
  EXPECT_GE(n, 160 - 85);
  int same = 0;
  // Near its end the frame may still differ slightly in level. A sample counts as equal when it
  // lies within a quarter of its size plus 2, which keeps rounding near zero from failing the
  // check.
  for (int i = 0; i < 40; ++i) same += std::abs(out[n - 1 - i] - frame[159 - i]) <= std::abs(frame[159 - i]) / 4 + 2;
  EXPECT_EQ(same, 40);

  // After comfort noise the decoded frame takes over within 8 samples, unscaled.
  CngDecState* cng = nullptr;
  ASSERT_EQ(CngCreateDecoder(&cng), 0);
  ASSERT_EQ(CngInitDecoder(cng), 0);
  uint8_t sid[] = {20};
  ASSERT_EQ(CngUpdateSid(cng, sid, 1), 0);
  d->cngDecoder = cng;
  // Places the receiver right after a comfort-noise block, with a low mute factor left over. If
  // that factor were applied, the constant 1000 would not come through from sample 8 on.
  d->mode = kNetEqModeRfc3389Cng;
  d->muteFactor = 5000;
  std::vector<int16_t> speech(80, 1000);
  ASSERT_EQ(Normal(d, speech.data(), 80, out.data(), &n), 0);
  EXPECT_EQ(n, 80);
  // The first sample must still contain some of the noise, or there would be an audible step.
  EXPECT_NE(out[0], 1000);
  for (int i = 8; i < 80; ++i) ASSERT_EQ(out[i], 1000) << i;
  // The test owns the noise decoder, so the receiver's pointer is cleared before the memory is
  // freed.
  d->cngDecoder = nullptr;
  std::free(cng);
}

TEST_F(PlayoutTest, TelephoneEventTonesHaveTheirFrequencies) {
  NetEqCodecDef avt = Def(kNetEqAVT, 101);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &avt), 0);
  ASSERT_EQ(neteq::SetAVTPlayout(inst_, 1), 0);
  auto trace = Stream(Codec::Ulaw, 30, 0);
  // Key 5 (770 Hz and 1336 Hz) for 100 ms from packet 10 on, sent as start, update and end.
  const uint32_t start = 8000 + 160 * 10;
  for (int u = 0; u < 3; ++u) {
    // The durations are 133, 266 and 400 samples. The last is five blocks of 80, and the bounds of
    // 4 and 7 leave room for blocks that the tone fills only in part.
    const int duration = 400 * (u + 1) / 3;
    trace.push_back({18 + u,
                     static_cast<uint16_t>(500 + u),
                     start,
                     101,
                     0x1234,
                     {5, static_cast<uint8_t>((u == 2 ? 0x80 : 0) | 10), static_cast<uint8_t>(duration >> 8),
                      static_cast<uint8_t>(duration & 0xFF)}});
  }
  Result r = Run(trace, 50);
  EXPECT_EQ(r.errors, 0);
  int toneBlocks = 0;
  for (int call = 0; call < 50; ++call) {
    const int16_t* b = r.audio.data() + 80 * call;
    const double row = GoertzelShare(b, 80, 770, 8000);
    const double col = GoertzelShare(b, 80, 1336, 8000);
    // Two equal tones have about half of the energy each, so a share above 0.2 in both marks a key
    // block, while speech mixed into the block can still lower the shares.
    if (row > 0.2 && col > 0.2) {
      ++toneBlocks;
      // The neighbouring row and column frequencies must be weaker, which rules out a wrong key.
      EXPECT_LT(GoertzelShare(b, 80, 697, 8000), row);
      EXPECT_LT(GoertzelShare(b, 80, 1209, 8000), col);
    }
  }
  EXPECT_GE(toneBlocks, 4);
  EXPECT_LE(toneBlocks, 7);
  EXPECT_TRUE(Monotonic(r.timestamps));
}

// A stream may open with a key: its first packets are the event (an update every 20 ms, the end
// sent three times) and its audio follows once the key is over. The receiver has played for a
// while on a clock of its own; the key is played for its whole length wherever the stream's
// timestamps lie on that clock, also when it opens a new source's stream or reaches the receiver
// late, at once with the audio after it, and a key the old source left without an end is not
// played on into the new stream.
TEST_F(PlayoutTest, AKeyThatOpensAStreamIsPlayedForItsWholeLength) {
  struct Case {
    const char* name;
    uint32_t start;  // the new stream's first timestamp
    bool afterOtherSource;
    bool oldKeyUnended;
    int late;  // calls before the receiver reads what arrived meanwhile
  } cases[] = {
      {"ahead of the receiver's clock", 8000, false, false, 0},
      {"behind it", 0xF0000000u, false, false, 0},
      {"just behind it", 0u, false, false, 0},
      {"a new source after another's speech", 0x40000000u, true, false, 0},
      {"a new source after another's unended key", 0xC0000000u, true, true, 0},
      {"read 260 ms late", 8000, false, false, 26},
      {"a new source read 260 ms late", 0x70000000u, true, false, 26},
  };
  // Builds the four event bytes: the key, the end bit with a volume of 10, and the duration with
  // its high byte first.
  auto event = [](int key, bool end, int duration) {
    return std::vector<uint8_t>{static_cast<uint8_t>(key), static_cast<uint8_t>((end ? 0x80 : 0) | 10),
                                static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration & 0xFF)};
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fresh();
    NetEqCodecDef avt = Def(kNetEqAVT, 101);
    ASSERT_EQ(neteq::CodecDB_Add(inst_, &avt), 0);
    ASSERT_EQ(neteq::SetAVTPlayout(inst_, 1), 0);
    std::vector<TracePacket> trace;
    int first = 16;  // the receiver has played 160 ms when the stream starts
    if (k.afterOtherSource) {
      // The other source speaks for 200 ms with timestamps up to 9600, where its key then starts
      // with the next sequence numbers.
      trace = Stream(Codec::Ulaw, 10, 0);
      if (k.oldKeyUnended) {
        // Key 1 (697 Hz and 1209 Hz) begins and its source goes silent.
        for (int u = 0; u < 2; ++u)
          trace.push_back(
              {20 + 2 * u, static_cast<uint16_t>(110 + u), 9600, 101, 0x1234, event(1, false, 160 * (u + 1))});
      }
      // Moves the new stream's start back, past the other source's 200 ms of speech and its key
      // updates.
      first = 40;
    }
    // Key 5 (770 Hz and 1336 Hz) for 160 ms from the new stream's first timestamp on.
    uint16_t seq = 3000;
    // Seven updates grow from 160 to 1120 samples, one for each packet time. The end follows at
    // 1280 and is sent three times in the same call, so the repeats must not lengthen the key.
    for (int u = 0; u < 7; ++u) {
      trace.push_back({first + 2 * u, seq++, k.start, 101, 0x5678, event(5, false, 160 * (u + 1))});
    }
    for (int u = 0; u < 3; ++u) trace.push_back({first + 14, seq++, k.start, 101, 0x5678, event(5, true, 1280)});
    for (int n = 0; n < 20; ++n) {
      // Audio starts at 1440, which is 160 samples after the key ends at 1280, and the sequence
      // numbers run on without a gap.
      trace.push_back({first + 16 + 2 * n, seq++, k.start + 1440 + 160u * n, 0, 0x5678, Payload(Codec::Ulaw, n)});
    }
    for (TracePacket& p : trace) {
      // Only packets of the new source are held back. Those due before the late moment arrive
      // together then, and the later ones keep their own times.
      if (p.ssrc == 0x5678) p.call = std::max(p.call, first + k.late);
    }
    const int calls = first + k.late + 60;
    Result r = Run(trace, calls);
    EXPECT_EQ(r.errors, 0);
    auto blocks = [&](double low, double high) {
      int n = 0;
      for (int call = first; call < calls; ++call) {
        const int16_t* b = r.audio.data() + 80 * call;
        n += GoertzelShare(b, 80, low, 8000) > 0.2 && GoertzelShare(b, 80, high, 8000) > 0.2;
      }
      return n;
    };
    // 16 blocks of key, less a block or two of the first update's way through the buffer.
    EXPECT_GE(blocks(770, 1336), 14);
    EXPECT_LE(blocks(770, 1336), 17);
    // Counting begins when the new stream starts, so the unended key of the old source must be
    // silent from that call on.
    EXPECT_EQ(blocks(697, 1209), 0);
  }
}

// The sender stalls for 300 ms in mid-stream and then sends what it owed at once: the audio
// before a key, the key's events and the audio after it. The receiver concealed the gap; the key
// is still played for its whole length once the late audio before it has played.
TEST_F(PlayoutTest, AKeyInABurstAfterAStallIsPlayedForItsWholeLength) {
  NetEqCodecDef avt = Def(kNetEqAVT, 101);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &avt), 0);
  ASSERT_EQ(neteq::SetAVTPlayout(inst_, 1), 0);
  std::vector<TracePacket> trace;
  uint16_t seq = 100;
  // The key takes the place of audio packets 16 to 23. Its eight packet times are 1280 samples, so
  // packet 24 continues exactly where the key ends.
  const uint32_t key = 8000 + 160 * 16;
  for (int k = 0; k < 40; ++k) {
    // Packets 10 to 25 all arrive at call 52, the moment at which packet 26 is due anyway, so the
    // stream is on time again from there.
    const int sent = 2 * k, arrives = k >= 10 && k < 26 ? 52 : sent;
    if (k >= 16 && k < 24) {
      const int duration = 160 * (k - 15);
      trace.push_back({arrives,
                       seq++,
                       key,
                       101,
                       0x1234,
                       {5, static_cast<uint8_t>((k == 23 ? 0x80 : 0) | 10), static_cast<uint8_t>(duration >> 8),
                        static_cast<uint8_t>(duration & 0xFF)}});
    } else {
      trace.push_back({arrives, seq++, 8000u + 160u * k, 0, 0x1234, Payload(Codec::Ulaw, k)});
    }
  }
  Result r = Run(trace, 120);
  EXPECT_EQ(r.errors, 0);
  int toneBlocks = 0;
  for (int call = 0; call < 120; ++call) {
    const int16_t* b = r.audio.data() + 80 * call;
    toneBlocks += GoertzelShare(b, 80, 770, 8000) > 0.2 && GoertzelShare(b, 80, 1336, 8000) > 0.2;
  }
  // The 1280 samples are 16 blocks. Up to three may be missing, since the receiver has to find its
  // way back from concealment when the burst arrives.
  EXPECT_GE(toneBlocks, 13);
}

TEST_F(PlayoutTest, ComfortNoisePeriodBetweenTalkspurts) {
  CngDecState* cng = nullptr;
  ASSERT_EQ(CngCreateDecoder(&cng), 0);
  ASSERT_EQ(CngInitDecoder(cng), 0);
  NetEqCodecDef cn = Def(kNetEqCNG, 13);
  // The receiver gets only a pointer to the noise decoder. The test keeps ownership and frees it
  // after the last output call.
  cn.state = cng;
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &cn), 0);
  // No new receiver is made between the codecs, since that would drop the comfort-noise
  // registration. The second round therefore runs on a receiver that has already played the first.
  for (Codec codec : {Codec::Ulaw, Codec::L16}) {
    SCOPED_TRACE(codec == Codec::Ulaw ? "u-law" : "L16");
    const int pt = codec == Codec::Ulaw ? 0 : 96;
    auto trace = Stream(codec, 10, pt);
    // A SID after 200 ms of speech, then silence until speech resumes at 1.2 s.
    trace.push_back({20, 110, 8000 + 1600, 13, 0x1234, {40}});
    for (int k = 60; k < 80; ++k) {
      // The first packet after the pause has sequence number 51 + 60 = 111, right behind the SID's
      // 110, while its timestamp is far ahead. This tells the receiver that the gap is silence and
      // not loss.
      trace.push_back({2 * k, static_cast<uint16_t>(51 + k), 8000u + 160u * k, pt, 0x1234, Payload(codec, k)});
    }
    Result r = Run(trace, 170);
    EXPECT_EQ(r.errors, 0);
    EXPECT_TRUE(Monotonic(r.timestamps));
    int cngCalls = 0;
    // Of the 90 calls between the SID and the return of speech, more than 80 must play comfort
    // noise. Call 140 lies 20 calls after the return and must be normal again.
    for (int call = 25; call < 115; ++call) cngCalls += r.modes[call] == kNetEqModeRfc3389Cng;
    EXPECT_GT(cngCalls, 80);
    EXPECT_EQ(r.modes[140], kNetEqModeNormal);
    double noise = 0;
    for (int i = 40 * 80; i < 100 * 80; ++i) noise += double(r.audio[i]) * r.audio[i];
    // The mean square must show that noise is really produced, but at a level well below speech.
    EXPECT_GT(noise / (60 * 80), 1.0);
    EXPECT_LT(noise / (60 * 80), 1e5);
    NetEqNetworkStatistics s{};
    ASSERT_EQ(neteq::getNetworkStatistics(inst_, &s), 0);
    EXPECT_LT(s.expandRate, 1000);  // comfort noise is not concealment
  }
  std::free(cng);
}

// Quiet noise teaches the background model; the stream then stops for 10 s. In
// fade mode the noise fades out over 4 s once 200 expansions have been made.
TEST_F(PlayoutTest, BackgroundNoiseModesDuringLongLoss) {
  uint32_t seed = 7;
  std::vector<int16_t> noise(8000);
  int32_t prev = 0;
  for (int16_t& v : noise) {
    seed = seed * 1103515245u + 12345u;
    int32_t w = static_cast<int32_t>((seed >> 16) % 801) - 400;
    // Averaging with the previous value keeps the result within -400 to 400 and takes away some of
    // the high frequencies.
    prev = (w + prev) / 2;  // mildly low-pass
    v = static_cast<int16_t>(prev);
  }
  struct Row {
    int mode;
    bool audibleAtEnd;
  };
  for (Row row : {Row{0, true}, Row{1, false}, Row{2, false}}) {
    SCOPED_TRACE(row.mode);
    Fresh();
    ASSERT_EQ(neteq::SetBGNMode(inst_, row.mode), 0);
    std::vector<TracePacket> trace;
    for (int k = 0; k < 50; ++k) {
      std::vector<uint8_t> p(320);
      // Fifty packets of 160 samples use up the 8000 noise samples exactly.
      Pcm16bEncode(noise.data() + 160 * k, 160, p.data());
      trace.push_back({2 * k, static_cast<uint16_t>(k), 160u * k, 96, 0x1234, p});
    }
    Result r = Run(trace, 100 + 1000);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(I()->dsp.bgn.initialised, 1);
    int type = -1;
    ASSERT_EQ(neteq::GetSpeechOutputType(inst_, &type), 0);
    EXPECT_EQ(type, kNetEqOutputPlcCng);
    double early = 0;
    double late = 0;
    // The first window covers 0.5 to 1.5 s after the stream stops, the second the last 200 ms. In
    // fade mode 200 expansions take 2 s and the fade 4 s, so silence is reached well before the
    // second window.
    for (int i = 150 * 80; i < 250 * 80; ++i) early += double(r.audio[i]) * r.audio[i];
    for (int i = 1080 * 80; i < 1100 * 80; ++i) late += double(r.audio[i]) * r.audio[i];
    // Mode 2 must be silent already in the early window, and mode 0 must be audible in both.
    if (row.mode == 2) {
      EXPECT_EQ(early, 0.0);
    }
    if (row.mode == 0) {
      EXPECT_GT(early / 8000, 100.0);
    }
    if (row.audibleAtEnd) {
      EXPECT_GT(late / 1600, 100.0);
    } else {
      EXPECT_EQ(late, 0.0);
    }
  }
}

TEST_F(PlayoutTest, LoudToneNeverBecomesBackgroundNoise) {
  std::vector<TracePacket> trace;
  for (int k = 0; k < 50; ++k) {
    std::vector<int16_t> pcm(160);
    for (int i = 0; i < 160; ++i)
      pcm[i] = static_cast<int16_t>(500 * std::sin(2 * M_PI * 1000 * (160 * k + i) / 8000.0));
    std::vector<uint8_t> p(320);
    Pcm16bEncode(pcm.data(), 160, p.data());
    trace.push_back({2 * k, static_cast<uint16_t>(k), 160u * k, 96, 0x1234, p});
  }
  Result r = Run(trace, 100);
  EXPECT_EQ(r.errors, 0);
  // The run is as long as the one that taught the model above, and the level is of the same order.
  // The flag staying at 0 shows that the tone was not accepted as background.
  EXPECT_EQ(I()->dsp.bgn.initialised, 0);
}

// Feeds the decision function directly, so one table row changes only the inputs it is about. The
// target timestamp is 1000, and 1160 means a packet that is 160 samples too early.
TEST(NetEqDecision, BufferStatsDecisions) {
  struct Row {
    const char* name;
    int32_t level;       // 8 kHz samples; 160 = one packet, the optimal level
    uint32_t available;  // relative to the target 1000
    int noPacket;
    int cngPacket;
    int lastMode;
    int playoutMode;
    int expandCalls;
    int cngState;
    uint32_t holdOff;
    int playTone;
    int expected;
  };
  // The same early packet leads to an expansion after one expansion but to a merge after two,
  // because two calls of 80 samples cover the 160 missing ones. A level of 400 is two and a half
  // packets and needs the hold-off to be over, while 1800 is high enough to override it.
  const Row rows[] = {
      {"on time at the optimal level", 160, 1000, 0, 0, 0, 0, 0, 0, 0, 0, kDecisionNormal},
      {"on time, level above the upper limit", 400, 1000, 0, 0, 0, 0, 0, 0, 0, 0, kDecisionAccelerate},
      {"above the limit within the hold-off", 400, 1000, 0, 0, 0, 0, 0, 0, 8, 0, kDecisionNormal},
      {"four times the limit within the hold-off", 1800, 1000, 0, 0, 0, 0, 0, 0, 8, 0, kDecisionAccelerate},
      {"on time, level low", 40, 1000, 0, 0, 0, 0, 0, 0, 0, 0, kDecisionPreemptive},
      {"on time after an expansion", 40, 1000, 0, 0, 1, 0, 1, 0, 0, 0, kDecisionNormal},
      {"behind the target", 160, 900, 0, 0, 0, 0, 0, 0, 0, 0, kDecisionRestart},
      {"future packet, one expansion so far", 160, 1160, 0, 0, 1, 0, 1, 0, 0, 0, kDecisionExpand},
      {"future packet, two expansions so far", 160, 1160, 0, 0, 1, 0, 2, 0, 0, 0, kDecisionMerge},
      {"future packet after normal", 160, 1160, 0, 0, 0, 0, 0, 0, 0, 0, kDecisionExpand},
      {"no packet", 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, kDecisionExpand},
      {"no packet, tone", 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, kDecisionDtmfOnly},
      {"no packet, comfort noise running", 0, 0, 1, 0, 5, 0, 0, 1, 0, 0, kDecisionCngNoPacket},
      {"no packet, codec noise running", 0, 0, 1, 0, 9, 0, 0, 2, 0, 0, kDecisionCodecCng},
      {"101 expansions with a packet", 160, 1160, 0, 0, 1, 0, 101, 0, 0, 0, kDecisionResetDecoder},
      {"after an error without a packet", 0, 0, 1, 0, 16, 0, 0, 0, 0, 0, kDecisionExpand},
      {"after an error with a packet", 160, 1160, 0, 0, 16, 0, 0, 0, 0, 0, kDecisionRestart},
      {"playout off, empty", 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, kDecisionCodecPlc},
      {"playout off, packet later", 160, 1160, 0, 0, 0, 1, 0, 0, 0, 0, kDecisionCodecPlcAdvance},
      {"fax, empty", 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, kDecisionFaxRepeat},
      {"comfort-noise packet due", 160, 1000, 0, 1, 0, 0, 0, 0, 0, 0, kDecisionCngPacket},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    NetEqAutomode a{};
    AutomodeReset(&a, 100);
    // The level has 8 fractional bits, so 256 stands for one packet of 160 samples.
    a.optimalLevel = 256;
    a.packetLengthSamples = 160;
    a.levelFilterFactor = 0;  // the filtered level follows the current one
    a.timeStretchHoldOff = r.holdOff * 2;
    NetEqBufferStats s{};
    s.cngState = static_cast<int16_t>(r.cngState);
    int d = BufferStatsDecision(&s, &a, 160, r.level, 1000, r.available, r.noPacket, r.cngPacket, r.lastMode,
                                r.playoutMode, 80, r.expandCalls, 1, 0, r.playTone);
    EXPECT_EQ(d, r.expected);
  }
}

namespace {
// The codec callbacks are plain function pointers, so their lambdas cannot capture anything and
// share their data through these globals. Each test sets the one it uses before it runs.
int16_t g_errorCode = 0;
int g_concealCalls = 0;
}  // namespace

TEST_F(PlayoutTest, DecoderFailureFadesToBackgroundNoiseAndReportsTheError) {
  NetEqCodecDef bad = Def(kNetEqPCM16B, 96, 8000, [](void*, const uint8_t* p, int16_t len, int16_t* out, int16_t* t) {
    // A first byte of 0xEE makes the decoder fail; other payloads are decoded as usual. The length
    // is tested first, so an empty payload is not read.
    if (len > 0 && p[0] == 0xEE) return static_cast<int16_t>(-1);
    return Pcm16bDecode(nullptr, p, len, out, t);
  });
  bad.getErrorCode = [](void*) { return g_errorCode; };
  ASSERT_EQ(neteq::CodecDB_Remove(inst_, kNetEqPCM16B), 0);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &bad), 0);
  auto trace = Stream(Codec::L16, 20, 96);
  // Damages only packet 10, so one failure is expected and the rest of the stream must still play.
  trace[10].payload[0] = 0xEE;
  g_errorCode = 6543;
  std::vector<int> failures;
  size_t next = 0;
  for (int call = 0; call < 40; ++call) {
    while (next < trace.size() && trace[next].call <= call) {
      const TracePacket& p = trace[next++];
      ASSERT_EQ(Insert(p.pt, p.seq, p.ts, p.payload, p.ssrc, call * 80u), 0);
    }
    int16_t block[80];
    // The block is filled with a marker value. Finding none of it afterwards shows that all 80
    // samples were written, also in the call that failed.
    std::fill(block, block + 80, 12345);
    int16_t n = 0;
    if (neteq::RecOut(inst_, block, &n) != 0) {
      failures.push_back(call);
      // The code reported by the codec's own callback has to reach the caller unchanged.
      EXPECT_EQ(neteq::GetErrorCode(inst_), 6543);
      EXPECT_EQ(I()->dsp.mode, kNetEqModeFadeToBgn);
      int type = -1;
      ASSERT_EQ(neteq::GetSpeechOutputType(inst_, &type), 0);
      EXPECT_EQ(type, kNetEqOutputPlcCng);
    }
    ASSERT_EQ(n, 80);
    for (int16_t v : block) ASSERT_NE(v, 12345);
  }
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(PlayoutTest, PlayoutOffAsksTheCodecToConceal) {
  NetEqCodecDef l16 = Def(kNetEqPCM16B, 96, 8000, Pcm16bDecode);
  // Returns a constant block, so samples made by the codec can be told from the receiver's own
  // concealment.
  l16.conceal = [](void*, int16_t* out, int16_t) -> int16_t {
    ++g_concealCalls;
    std::fill(out, out + 80, 77);
    return 80;
  };
  ASSERT_EQ(neteq::CodecDB_Remove(inst_, kNetEqPCM16B), 0);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &l16), 0);
  ASSERT_EQ(neteq::SetPlayoutMode(inst_, 1), 0);
  g_concealCalls = 0;
  // Five packets last for ten calls. The other calls find the buffer empty, so the codec is asked
  // to conceal and the very last sample must be its 77.
  Result r = Run(Stream(Codec::L16, 5, 96), 20);
  EXPECT_EQ(r.errors, 0);
  EXPECT_GT(g_concealCalls, 5);
  EXPECT_EQ(std::count(r.modes.begin(), r.modes.end(), kNetEqModeExpand), 0);
  EXPECT_EQ(r.audio.back(), 77);
}

TEST_F(PlayoutTest, FlushThenConcealmentAndThirtyTwoKilohertzBlocks) {
  Result r = Run(Stream(Codec::Ulaw, 5, 0), 10);
  ASSERT_EQ(neteq::FlushBuffers(inst_), 0);
  int16_t block[320];
  int16_t n = 0;
  ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
  int type = -1;
  ASSERT_EQ(neteq::GetSpeechOutputType(inst_, &type), 0);
  EXPECT_TRUE(type == kNetEqOutputPlc || type == kNetEqOutputPlcCng) << type;
  // The flush also has to clear the speech history, since otherwise the expansion would continue
  // the vowel that was just played.
  for (int i = 0; i < n; ++i) ASSERT_EQ(block[i], 0);  // concealment of silence

  // At 32 kHz a block is 320 samples and the post-decode detector stays off.
  static int decides = 0;
  int vadState = 0;
  ASSERT_EQ(neteq::setVADinstance(
                inst_, &vadState, [](void*) { return 0; }, [](void*, int) { return 0; },
                [](void*, int, int16_t*, int) { return ++decides, 0; }),
            0);
  NetEqCodecDef l16swb = Def(kNetEqPCM16Bswb32, 98, 32000, Pcm16bDecode);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &l16swb), 0);
  ASSERT_EQ(neteq::Init(inst_, 32000), 0);
  // Installed once more after the change of rate, so the calls below run with a detector set on a
  // 32 kHz receiver.
  ASSERT_EQ(neteq::setVADinstance(
                inst_, &vadState, [](void*) { return 0; }, [](void*, int) { return 0; },
                [](void*, int, int16_t*, int) { return ++decides, 0; }),
            0);
  // At two bytes a sample this is 640 samples, or 20 ms at 32 kHz, which is enough for the two
  // output calls that follow each insert.
  std::vector<uint8_t> payload(1280, 0x10);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(Insert(98, static_cast<uint16_t>(k), 640u * k, payload), 0);
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(neteq::RecOut(inst_, block, &n), 0);
      ASSERT_EQ(n, 320);
    }
  }
  EXPECT_EQ(decides, 0);
  EXPECT_EQ(I()->dsp.vad.active, 0);
}

// Two channels of one stream: the slave follows the master's decisions, so equal
// channels give equal output even through a loss and time stretching.
TEST_F(PlayoutTest, SlaveFollowsTheMaster) {
  // The master keeps its memory while a second receiver is made for the slave.
  std::vector<uint64_t> masterMem = std::move(mem_);
  std::vector<uint64_t> masterBuf = std::move(buf_);
  void* master = inst_;
  Fresh();
  void* slave = inst_;
  // The first ten packets arrive at once and make the master accelerate; the packet erased below
  // makes it expand.
  auto trace = Stream(Codec::L16, 40, 96, [](int k) { return k < 10 ? -2 * k : 0; });
  trace.erase(trace.begin() + 20);
  NetEqMasterSlaveInfo ms{};
  size_t next = 0;
  int differing = 0;
  for (int call = 0; call < 90; ++call) {
    while (next < trace.size() && trace[next].call <= call) {
      const TracePacket& p = trace[next++];
      for (void* receiver : {master, slave}) {
        // Insert works on inst_, so the pointer is switched to give both receivers the same
        // packet.
        inst_ = receiver;
        ASSERT_EQ(Insert(p.pt, p.seq, p.ts, p.payload, p.ssrc, call * 80u), 0);
      }
    }
    int16_t a[80];
    int16_t b[80];
    int16_t n = 0;
    // The master has to run first in each round, because it writes into ms the decision that the
    // slave reads.
    ASSERT_EQ(neteq::RecOutMasterSlave(master, a, &n, &ms, 1), 0);
    ASSERT_EQ(neteq::RecOutMasterSlave(slave, b, &n, &ms, 0), 0);
    EXPECT_EQ(static_cast<NetEqInstance*>(master)->dsp.mode, static_cast<NetEqInstance*>(slave)->dsp.mode) << call;
    if (!std::equal(a, a + 80, b)) ++differing;
  }
  EXPECT_EQ(differing, 0);
  const NetEqDsp* m = &static_cast<NetEqInstance*>(master)->dsp;
  // Shows that stretching and concealment really happened, since equal output from undisturbed
  // speech would prove little.
  EXPECT_GT(m->acceleratedSamples, 0u);
  EXPECT_GT(m->expandedSamples, 0u);
}

TEST_F(PlayoutTest, MutatedPayloadsAndHeadersNeverCrash) {
  CngDecState* cng = nullptr;
  ASSERT_EQ(CngCreateDecoder(&cng), 0);
  ASSERT_EQ(CngInitDecoder(cng), 0);
  NetEqCodecDef cn = Def(kNetEqCNG, 13);
  cn.state = cng;
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &cn), 0);
  NetEqCodecDef avt = Def(kNetEqAVT, 101);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &avt), 0);
  NetEqCodecDef red = Def(kNetEqRED, 127);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &red), 0);
  ASSERT_EQ(neteq::SetAVTPlayout(inst_, 1), 0);
  uint32_t seed = 99;
  // A fixed seed makes a crash repeatable. The lowest bits of such a generator repeat after short
  // periods, so they are shifted away before the remainder is taken.
  auto rnd = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // Type 55 is not registered, so the path for unknown payload types is taken as well.
  const int pts[] = {0, 96, 13, 101, 127, 55};
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int call = 0; call < 3000; ++call) {
    for (uint32_t p = rnd(3); p > 0; --p) {
      // About one payload in five may have up to 1999 bytes and the others up to 399. Length zero
      // can occur in both cases.
      std::vector<uint8_t> payload(rnd(5) == 0 ? rnd(2000) : rnd(400));
      for (uint8_t& b : payload) b = static_cast<uint8_t>(rnd(256));
      const int pt = pts[rnd(6)];
      // One packet in ten jumps to a random sequence number, and the timestamp jumps
      // independently, so the two often disagree.
      seq = static_cast<uint16_t>(seq + (rnd(10) == 0 ? rnd(65536) : 1));
      ts += rnd(10) == 0 ? rnd(0xFFFFFFFFu) : 160;
      Insert(pt, seq, ts, payload, rnd(50) == 0 ? rnd(4) : 0x1234, call * 80u);
    }
    if (rnd(200) == 0) neteq::SetPlayoutMode(inst_, static_cast<int>(rnd(4)));
    if (rnd(300) == 0) neteq::FlushBuffers(inst_);
    int16_t block[320];
    int16_t n = 0;
    // Errors are allowed here, and the result is ignored. What must hold is that each call returns
    // a full block of 80 samples.
    neteq::RecOut(inst_, block, &n);
    ASSERT_EQ(n, 80);
  }
  std::free(cng);
}

}  // namespace
}  // namespace coding_test
