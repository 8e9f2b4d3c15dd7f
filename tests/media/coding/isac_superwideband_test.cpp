// The adaptive speech codec at 32 kHz: speech through both bands at the three coded
// bandwidths, the upper-band section's check word and the muting after payloads without
// upper band, bandwidth switches, redundant and transcoded payloads and the super-wideband
// settings (the payload caps at 32 kHz are in isac_codec_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "isac_test_util.h"
#include "media/coding/codecs/isac/filterbank.h"
#include "media/coding/codecs/isac/isac.h"
#include "speech_fixture.h"

using namespace dederi;
using namespace isac_test;

namespace {

// Energy of a 32 kHz signal's lower (0-8 kHz) and upper (8-16 kHz) halves.
struct Halves {
  double low = 0, high = 0;
};

// Splits the signal in 10 ms blocks of 320 samples and sums the squares of each half; a shorter
// rest at the end is dropped. The filter states start from zero on each call, so the first samples
// include a short settling. The results are sums and not averages, so compare them only over equal
// lengths or as a ratio of high to low.
Halves HalfEnergies(const int16_t* x, size_t count) {
  Halves h;
  float s1[2] = {}, s2[2] = {}, low[160], high[160];
  for (size_t at = 0; at + 320 <= count; at += 320) {
    IsacQmfAnalysis(x + at, low, high, s1, s2);
    for (int k = 0; k < 160; ++k) {
      h.low += static_cast<double>(low[k]) * low[k];
      h.high += static_cast<double>(high[k]) * high[k];
    }
  }
  return h;
}

// A 1 kHz and a 9.5 kHz tone at 32 kHz: one for each band, the upper one inside 12 kHz.
std::vector<int16_t> TwoTones(size_t count) {
  // The peaks add up to at most 6000, well inside 16 bits. The upper tone has half the amplitude
  // and so a quarter of the lower one's energy, which is why the tests below accept high-to-low
  // ratios of 0.1 or 0.05 as a band that is present.
  std::vector<int16_t> x(count);
  for (size_t n = 0; n < count; ++n)
    x[n] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 1000 * n / 32000.0) +
                                2000 * std::sin(2 * M_PI * 9500 * n / 32000.0));
  return x;
}

// Encodes 32 kHz input in instantaneous mode at a rate; every payload of the run.
std::vector<std::vector<uint8_t>> Encode32(const std::vector<int16_t>& in, int32_t rate) {
  Instance enc = Make(1, 32, 32);
  EXPECT_EQ(IsacSetRateAndFrameSize(enc.get(), rate, 30), 0);
  std::vector<std::vector<uint8_t>> payloads;
  uint8_t payload[600];
  for (size_t at = 0; at + 320 <= in.size(); at += 320) {
    // Each call takes 10 ms, and a result of 0 means that the frame is not complete yet, so only
    // calls with a positive length add a payload.
    const int n = IsacEncode(enc.get(), in.data() + at, payload);
    EXPECT_GE(n, 0) << IsacGetErrorCode(enc.get());
    if (n > 0) payloads.emplace_back(payload, payload + n);
  }
  return payloads;
}

}  // namespace

TEST(IsacSuperWideband, BandSplitSeparatesAndJoinRestoresTheHalves) {
  // 2 kHz stays in the lower half; 10 kHz lands in the upper half mirrored at 6 kHz.
  for (double f : {2000.0, 10000.0}) {
    std::vector<int16_t> x(3200);
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * f * n / 32000.0));
    // The split and the join each keep their own pair of filter states, carried from block to
    // block. Sharing or clearing them would put a break at every block edge.
    float s1[2] = {}, s2[2] = {}, t1[2] = {}, t2[2] = {}, low[160], high[160];
    std::vector<int16_t> joined(x.size());
    double lowEnergy = 0, highEnergy = 0, crossings = 0;
    for (size_t at = 0; at < x.size(); at += 320) {
      IsacQmfAnalysis(x.data() + at, low, high, s1, s2);
      int16_t l[160], h[160];
      for (int k = 0; k < 160; ++k) {
        lowEnergy += low[k] * low[k];
        highEnergy += high[k] * high[k];
        // A sign change between two blocks is not counted, so at most 159 of 160 steps per block
        // can add to the sum; the tolerance of 1 absorbs that.
        if (k > 0 && (high[k] > 0) != (high[k - 1] > 0)) ++crossings;
        l[k] = static_cast<int16_t>(std::lround(low[k]));
        h[k] = static_cast<int16_t>(std::lround(high[k]));
      }
      IsacQmfSynthesis(l, h, joined.data() + at, t1, t2);
    }
    if (f < 8000) {
      EXPECT_GT(lowEnergy, 1000 * highEnergy);
    } else {
      EXPECT_GT(highEnergy, 1000 * lowEnergy);
      // 6 kHz at 16 kHz crosses zero 12 times per ms: 10 blocks of 10 ms.
      EXPECT_NEAR(crossings / 100.0, 12.0, 1.0);
    }
    double in = 0, out = 0;
    // The first two blocks are left out while the filters settle. Comparing energies instead of
    // samples means that the delay of the split and join needs no alignment.
    for (size_t n = 640; n < x.size(); ++n) {
      in += static_cast<double>(x[n]) * x[n];
      out += static_cast<double>(joined[n]) * joined[n];
    }
    EXPECT_NEAR(out / in, 1.0, 0.02) << "the join keeps the level of " << f << " Hz";
  }
}

TEST(IsacSuperWideband, SpeechRoundTripAtEachBandwidth) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  const coding_test::Speech s = coding_test::SpeechWithPauses(32000, 300);
  const Halves input = HalfEnergies(s.samples.data(), s.samples.size());
  struct Case {
    int32_t rate;
    int bandwidth;
    // The rate alone selects the bandwidth, and the allowed spectral distance shrinks as the rate
    // grows.
    double maxLsd;
  } cases[] = {{20000, 8, 9.0}, {40000, 12, 6.0}, {56000, 16, 5.0}};
  // Starts far above any real distance, so the first case has nothing to beat.
  double previous = 1e9;
  for (const Case& c : cases) {
    const Coded coded = RoundTrip(s.samples, c.rate, 30, 32);
    ASSERT_FALSE(coded.decoded.empty());
    const size_t delay = Delay(s.samples, coded.decoded, 800);
    const double lsd = LogSpectralDistance(s.samples, coded.decoded, delay, 512);
    const Halves output = HalfEnergies(coded.decoded.data(), coded.decoded.size());
    size_t bytes = 0;
    for (const auto& p : coded.payloads) bytes += p.size();
    // Bits per millisecond equal kbit/s: 100 payloads of 150 bytes give 120000 bits over 3000 ms,
    // or 40 kbit/s.
    const double kbps = bytes * 8.0 / (coded.payloads.size() * 30);
    // The added 1 keeps the logarithm finite when the decoded upper half is completely silent, as
    // it may be at 8 kHz.
    const double upperDb = 10 * std::log10((output.high + 1) / input.high);
    std::printf("32 kHz at %d: delay %zu, LSD %.2f dB, %.1f kbit/s, upper half %.1f dB\n", c.rate, delay, lsd, kbps,
                upperDb);
    EXPECT_LT(lsd, c.maxLsd) << c.rate;
    EXPECT_LE(lsd, previous + 0.3) << "quality falls as the rate rises";
    // Speech varies from frame to frame, so the mean rate may exceed the target by a quarter: 50
    // kbit/s for a target of 40000.
    EXPECT_LT(kbps, c.rate / 1000.0 * 1.25) << c.rate;
    if (c.bandwidth == 8) {
      EXPECT_LT(upperDb, -20.0) << "the lower band alone leaves the upper half silent";
    } else {
      EXPECT_NEAR(upperDb, 0.0, 4.0) << "the upper half keeps its level at " << c.bandwidth << " kHz";
    }
    previous = lsd;
  }
}

TEST(IsacSuperWideband, BadCheckWordSilencesOnlyTheUpperBand) {
  const std::vector<int16_t> x = TwoTones(32000);
  const auto payloads = Encode32(x, 56000);
  ASSERT_GT(payloads.size(), 20u);
  Instance good = Make(1, 32, 32), bad = Make(1, 32, 32);
  int16_t outGood[1920], outBad[1920];
  for (size_t i = 0; i < payloads.size(); ++i) {
    std::vector<uint8_t> p = payloads[i];
    ASSERT_GT(LowerBandLength(p), 0u) << "payload " << i << " carries an upper band";
    // The check word closes the upper-band section at the end of the payload, so one flipped bit
    // in the last byte spoils the word and leaves the coded bands as they were.
    p.back() ^= 0x40;
    ASSERT_EQ(IsacDecode(good.get(), payloads[i].data(), static_cast<int16_t>(payloads[i].size()), outGood, nullptr),
              960);
    ASSERT_EQ(IsacDecode(bad.get(), p.data(), static_cast<int16_t>(p.size()), outBad, nullptr), 960)
        << "a wrong check word is no error";
    if (i < 5) continue;  // the filters settle
    const Halves g = HalfEnergies(outGood, 960), b = HalfEnergies(outBad, 960);
    EXPECT_GT(g.high, 0.1 * g.low);
    // Both decoders saw the same lower band, so the upper energy can be held against the intact
    // decoder's: it must be at least 30 dB weaker.
    EXPECT_LT(b.high, 1e-3 * g.high) << "payload " << i;
    EXPECT_NEAR(b.low / g.low, 1.0, 0.05) << "the lower band stays intact";
  }
}

TEST(IsacSuperWideband, PayloadWithoutUpperBandMutesTheNextTwelveKilohertzBands) {
  const std::vector<int16_t> x = TwoTones(32000);
  const auto payloads = Encode32(x, 44000);  // 12 kHz bandwidth
  ASSERT_GT(payloads.size(), 12u);
  Instance dec = Make(1, 32, 32);
  int16_t out[1920];
  std::vector<double> high;
  for (size_t i = 0; i < 12; ++i) {
    std::vector<uint8_t> p = payloads[i];
    if (i == 6) p.resize(LowerBandLength(p));  // the lower band alone
    ASSERT_EQ(IsacDecode(dec.get(), p.data(), static_cast<int16_t>(p.size()), out, nullptr), 960) << i;
    const Halves h = HalfEnergies(out, 960);
    high.push_back(h.high / h.low);
  }
  for (size_t i = 3; i < 12; ++i) {
    // Payload 6 was cut, yet 7 and 8 arrive whole and must still be silent: after a gap the
    // decoder mutes two more 12 kHz upper bands and lets the sound return with payload 9.
    if (i >= 6 && i <= 8) {
      EXPECT_LT(high[i], 1e-3) << "payload " << i << " has a silent upper band";
    } else {
      EXPECT_GT(high[i], 0.05) << "payload " << i << " has its upper band";
    }
  }
  // A 16 kHz decoder takes the same payloads and ignores their upper-band sections.
  Instance wide = Make(1, 16, 16);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(IsacDecode(wide.get(), payloads[i].data(), static_cast<int16_t>(payloads[i].size()), out, nullptr),
              480);
  }
}

TEST(IsacSuperWideband, ReceiverFollowsBandwidthSwitches) {
  const std::vector<int16_t> x = TwoTones(64000);
  Instance enc = Make(1, 32, 32), dec = Make(1, 32, 32);
  uint8_t payload[600];
  int16_t out[1920];
  // 16 kHz, then 12 kHz, the lower band alone and 16 kHz again.
  const int32_t rates[] = {56000, 44000, 30000, 52000};
  const int expected[] = {16, 12, 8, 16};
  int packets = 0;
  for (size_t at = 0; at + 320 <= x.size(); at += 320) {
    // Maps the position to a quarter of the input: 64000 samples give phase 1 from sample 16000
    // on. A quarter is 50 calls, not a multiple of the three calls in a frame, so switches also
    // fall inside a frame, and the first payload after each one is already held to the new
    // bandwidth.
    const int phase = static_cast<int>(at * 4 / x.size());
    if (at % (x.size() / 4) == 0) {
      ASSERT_EQ(IsacSetRateAndFrameSize(enc.get(), rates[phase], 30), 0);
    }
    const int n = IsacEncode(enc.get(), x.data() + at, payload);
    ASSERT_GE(n, 0);
    if (n == 0) continue;
    ++packets;
    const std::vector<uint8_t> p(payload, payload + n);
    const size_t lower = LowerBandLength(p);
    if (expected[phase] == 8) {
      EXPECT_EQ(lower, 0u) << "no upper band at " << rates[phase];
    } else {
      ASSERT_GT(lower, 0u);
      // The upper-band stream opens with the jitter flag and the bandwidth symbol.
      IsacBitStream s;
      // The section's first byte is its length and counts itself and the 4-byte check word, so the
      // arithmetic-coded stream starts one byte later and is 5 bytes shorter: a length of 60
      // leaves 55.
      IsacLoadBitStream(&s, payload + lower + 1, payload[lower] - 5u);
      const uint16_t binary[3] = {0, 32768, 65535};
      const uint16_t* cdfs[2] = {binary, binary};
      // Index 1 is the middle point of the table, where the stepwise search begins.
      const int init[2] = {1, 1};
      int symbols[2];
      ASSERT_GT(IsacDecodeSymbolsStepwise(symbols, &s, cdfs, init, 2), 0);
      // The second symbol is 1 for 16 kHz and 0 for 12 kHz. The jitter flag has to be decoded
      // first because the symbols can only be read in order.
      EXPECT_EQ(symbols[1], expected[phase] == 16 ? 1 : 0);
    }
    ASSERT_EQ(IsacDecode(dec.get(), payload, static_cast<int16_t>(n), out, nullptr), 960) << IsacGetErrorCode(dec.get());
  }
  EXPECT_GT(packets, 60);
}

TEST(IsacSuperWideband, RedundantAndTranscodedPayloads) {
  const std::vector<int16_t> x = TwoTones(64000);
  for (int32_t rate : {44000, 56000}) {
    // One encoder feeds two decoders that keep separate histories, so the normal and the redundant
    // stream each decode as a continuous signal and their energies can be compared.
    Instance enc = Make(1, 32, 32), normal = Make(1, 32, 32), redundant = Make(1, 32, 32);
    ASSERT_EQ(IsacSetRateAndFrameSize(enc.get(), rate, 30), 0);
    uint8_t payload[600], extra[600], lower[600];
    int16_t out[1920], outRed[1920];
    Halves normalEnergy, redundantEnergy;
    size_t normalBytes = 0, lowerBytes = 0;
    for (size_t at = 0; at + 320 <= x.size(); at += 320) {
      const int n = IsacEncode(enc.get(), x.data() + at, payload);
      if (n <= 0) continue;
      // Asked for right after the call that completed a frame, so that the copy and the normal
      // payload describe the same 30 ms.
      const int r = IsacGetRedundantPayload(enc.get(), extra);
      ASSERT_GT(r, 0);
      EXPECT_GT(LowerBandLength(std::vector<uint8_t>(extra, extra + r)), 0u) << "the redundant copy has both bands";
      // A lower rate within the same bandwidth (a 16 kHz coder cannot go down to 12 kHz).
      const int t = IsacTranscode(enc.get(), 5, 0, rate == 44000 ? 40000 : 50000, lower, 0);
      ASSERT_GT(t, 0);
      normalBytes += static_cast<size_t>(n);
      lowerBytes += static_cast<size_t>(t);
      // A fresh decoder for each transcoded payload: it has to decode without any history from
      // earlier ones.
      Instance check = Make(1, 32, 32);
      ASSERT_EQ(IsacDecode(check.get(), lower, static_cast<int16_t>(t), out, nullptr), 960) << "transcoded";
      ASSERT_EQ(IsacDecode(normal.get(), payload, static_cast<int16_t>(n), out, nullptr), 960);
      ASSERT_EQ(IsacDecodeRedundant(redundant.get(), extra, static_cast<int16_t>(r), outRed, nullptr), 960);
      // Leaves out the first 200 ms while the encoder and both decoders settle.
      if (at < 6400) continue;
      const Halves a = HalfEnergies(out, 960), b = HalfEnergies(outRed, 960);
      normalEnergy.low += a.low;
      normalEnergy.high += a.high;
      redundantEnergy.low += b.low;
      redundantEnergy.high += b.high;
    }
    const double lowDb = 10 * std::log10(redundantEnergy.low / normalEnergy.low);
    const double highDb = 10 * std::log10(redundantEnergy.high / normalEnergy.high);
    std::printf("%d: redundant lower band %.2f dB, upper band %.2f dB; transcoded %zu of %zu bytes\n", rate, lowDb,
                highDb, lowerBytes, normalBytes);
    // 3 dB allows the redundant copy's total energy to be between half and twice that of the
    // normal stream.
    EXPECT_NEAR(lowDb, 0.0, 3.0);
    EXPECT_NEAR(highDb, 0.0, 3.0);
    EXPECT_LT(lowerBytes, normalBytes);
  }
}

TEST(IsacSuperWideband, SettingsAtThirtyTwoKilohertz) {
  Instance inst = Make(1, 32, 32);
  EXPECT_EQ(inst->bandwidthKHz, 16);
  EXPECT_EQ(IsacGetNextFrameLength(inst.get()), 960) << "30 ms at 32 kHz";
  EXPECT_EQ(IsacSetRateAndFrameSize(inst.get(), 40000, 60), -1) << "the upper band codes 30 ms only";
  EXPECT_EQ(IsacGetErrorCode(inst.get()), kIsacFrameLengthNotAllowed);
  // Accepted because 30000 selects the 8 kHz bandwidth, so the same call that fails at 40000
  // succeeds here and doubles the frame to 1920 samples.
  EXPECT_EQ(IsacSetRateAndFrameSize(inst.get(), 30000, 60), 0) << "the lower band alone may take 60 ms";
  EXPECT_EQ(inst->bandwidthKHz, 8);
  EXPECT_EQ(IsacGetNextFrameLength(inst.get()), 1920);
  EXPECT_EQ(IsacSetRateAndFrameSize(inst.get(), 60000, 30), -1) << "above 56000";
  EXPECT_EQ(IsacSetMaxPayloadSize(inst.get(), 700), -1);
  EXPECT_EQ(inst->maxPayloadSizeBytes, 600);
  // A refused limit still takes effect, moved to the nearest allowed value: 200000 ends at 600
  // bytes per 30 ms (160 kbit/s), and 20000 below ends at 120 bytes (32 kbit/s).
  EXPECT_EQ(IsacSetMaxRate(inst.get(), 200000), -1);
  EXPECT_EQ(inst->maxRateBytesPer30Ms, 600);
  EXPECT_EQ(IsacSetMaxRate(inst.get(), 20000), -1);
  EXPECT_EQ(inst->maxRateBytesPer30Ms, 120);
  EXPECT_EQ(IsacSetMaxRate(inst.get(), 64000), 0);
  // 64000 bit/s * 0.03 s / 8 = 240 bytes.
  EXPECT_EQ(inst->maxRateBytesPer30Ms, 240);

  Instance adaptive = Make(0, 32, 32);
  // The adaptive mode follows the same rule: 40000 needs an upper band, so 60 ms is refused and 30
  // ms selects 12 kHz.
  EXPECT_EQ(IsacConfigBandwidthEstimator(adaptive.get(), 40000, 60, 0), -1);
  EXPECT_EQ(IsacConfigBandwidthEstimator(adaptive.get(), 40000, 30, 0), 0);
  EXPECT_EQ(adaptive->bandwidthKHz, 12);

  // Switching the input rate after init: back to 16 kHz codes the lower band alone.
  ASSERT_EQ(IsacSetEncoderSampleRate(inst.get(), 16), 0);
  EXPECT_EQ(inst->bandwidthKHz, 8);
  // The payload cap follows the input rate, 400 bytes at 16 kHz and 600 at 32 kHz, so a switch
  // replaces the cap that was in force before.
  EXPECT_EQ(inst->maxPayloadSizeBytes, 400);
  ASSERT_EQ(IsacSetEncoderSampleRate(inst.get(), 32), 0);
  EXPECT_EQ(IsacGetEncoderSampleRate(inst.get()), 32);
  EXPECT_EQ(inst->maxPayloadSizeBytes, 600);
}
