// The adaptive speech codec end to end: speech through encoder and decoder at several rates
// and frame lengths, rate control and payload caps, redundant and transcoded payloads,
// operations and their error codes, and damaged payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "isac_test_util.h"
#include "media/coding/codecs/isac/isac.h"
#include "speech_fixture.h"

using namespace dederi;
using namespace isac_test;

// Each frame length is coded at rising rates. The huge starting value of previous lets the first
// rate pass; after that the spectral distance may grow by at most 0.3 dB from one rate to the
// next.
TEST(IsacCodec, SpeechRoundTripAtSixteenKilohertz) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  const coding_test::Speech s = coding_test::SpeechWithPauses(16000, 300);
  for (int frameMs : {30, 60}) {
    double previous = 1e9;
    for (int rate : {10000, 20000, 32000}) {
      const Coded c = RoundTrip(s.samples, rate, frameMs);
      ASSERT_FALSE(c.decoded.empty());
      const size_t delay = Delay(s.samples, c.decoded, 400);
      const double lsd = LogSpectralDistance(s.samples, c.decoded, delay);
      size_t bytes = 0;
      for (const auto& p : c.payloads) bytes += p.size();
      // Bits divided by milliseconds is already kbit/s: 75 bytes per 30 ms payload is 600 / 30 =
      // 20. The bound below leaves 25 percent above the requested rate.
      const double kbps = bytes * 8.0 / (c.payloads.size() * frameMs);
      std::printf("frame %d ms rate %d: delay %zu, LSD %.2f dB, %.1f kbit/s\n", frameMs, rate, delay, lsd, kbps);
      EXPECT_LT(lsd, rate == 10000 ? 6.0 : 4.5) << frameMs << " ms at " << rate;
      EXPECT_LE(lsd, previous + 0.3) << "quality falls as the rate rises";
      EXPECT_LT(kbps, rate / 1000.0 * 1.25) << "rate " << rate;
      previous = lsd;
    }
  }
}

// One instance runs through the calls and their order matters: first the calls that need an
// initialised side, then adaptive mode 0, then mode 1. An error code is read straight after the
// failing call, because a later failure replaces it.
TEST(IsacCodec, OperationsAndErrorCodes) {
  IsacInstance* raw = nullptr;
  ASSERT_EQ(IsacCreate(&raw), 0);
  Instance inst(raw);
  int16_t samples[160] = {};
  uint8_t payload[600];
  const uint8_t some[4] = {1, 2, 3, 4};
  int16_t out[960];
  EXPECT_EQ(IsacDecode(raw, some, 4, out, nullptr), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacDecoderNotInitialised);
  EXPECT_EQ(IsacSetMaxRate(raw, 40000), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacEncoderNotInitialised);
  EXPECT_EQ(IsacEncode(raw, samples, payload), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacEncoderNotInitialised);
  EXPECT_EQ(IsacUpdateBandwidthEstimate(raw, some, 4, 1, 0, 0), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacDecoderNotInitialised);
  EXPECT_EQ(IsacInitEncoder(raw, 2), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacCodingModeInvalid);
  EXPECT_EQ(IsacSetEncoderSampleRate(raw, 8), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacSampleRateNotSupported);

  ASSERT_EQ(IsacInitEncoder(raw, 0), 0);
  ASSERT_EQ(IsacInitDecoder(raw), 0);
  EXPECT_EQ(IsacDecode(raw, some, 0, out, nullptr), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacEmptyPayload);
  // Mode 0 takes its rate from the estimator, so fixing it is refused; mode 1 is the reverse, and
  // there the estimator cannot be configured.
  EXPECT_EQ(IsacSetRateAndFrameSize(raw, 20000, 30), -1) << "instantaneous settings in adaptive mode";
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacDisallowedInMode);
  EXPECT_EQ(IsacSetUplinkBandwidthIndex(raw, 24), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacBandwidthIndexOutOfRange);
  EXPECT_EQ(IsacConfigBandwidthEstimator(raw, 20000, 45, 0), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacFrameLengthNotAllowed);
  EXPECT_EQ(IsacConfigBandwidthEstimator(raw, 60000, 30, 0), -1) << "above 56000";
  EXPECT_EQ(IsacGetRedundantPayload(raw, payload), -1) << "nothing coded yet";

  ASSERT_EQ(IsacInitEncoder(raw, 1), 0);
  EXPECT_EQ(IsacConfigBandwidthEstimator(raw, 20000, 30, 0), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacDisallowedInMode);
  EXPECT_EQ(IsacSetRateAndFrameSize(raw, 9000, 30), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacRateOutOfRange);
  EXPECT_EQ(IsacSetRateAndFrameSize(raw, 20000, 45), -1);
  EXPECT_EQ(IsacGetErrorCode(raw), kIsacFrameLengthNotAllowed);
  EXPECT_EQ(IsacSetRateAndFrameSize(raw, 20000, 60), 0);
  EXPECT_EQ(IsacGetNextFrameLength(raw), 960);
  int32_t bottleneck = 0;
  IsacGetUplinkBottleneck(raw, &bottleneck);
  EXPECT_EQ(bottleneck, 20000);
}

// An out-of-range value returns -1 but still stores the nearest limit, so -1 does not mean that
// nothing changed. Rates are kept as bytes per 30 ms: 40000 * 30 / 8000 = 150, and 53400 gives
// 200.25, cut to 200. Payload sizes are held between 120 and 400 bytes here.
TEST(IsacCodec, SettersClampTheirValues) {
  struct Case {
    bool payloadSize;
    int32_t value;
    int rc;
    int16_t stored;
  } cases[] = {
      {false, 60000, -1, 200}, {false, 40000, 0, 150}, {false, 31999, -1, 120}, {false, 53400, 0, 200},
      {true, 100, -1, 120},    {true, 700, -1, 400},   {true, 250, 0, 250},
  };
  for (const Case& c : cases) {
    Instance inst = Make(1);
    const int rc = c.payloadSize ? IsacSetMaxPayloadSize(inst.get(), static_cast<int16_t>(c.value))
                                 : IsacSetMaxRate(inst.get(), c.value);
    EXPECT_EQ(rc, c.rc) << c.value;
    EXPECT_EQ(c.payloadSize ? inst->maxPayloadSizeBytes : inst->maxRateBytesPer30Ms, c.stored) << c.value;
    EXPECT_EQ(IsacGetErrorCode(inst.get()), 0) << "clamping sets no error code";
  }
}

TEST(IsacCodec, RateAllocationAndReportedBottleneck) {
  struct Case {
    int32_t rate;
    double lower, upper;
    int bandwidth;
  } cases[] = {
      {20000, 20000, 0, 8},      {37999, 32000, 0, 8},      {38000, 29000, 25000, 12}, {44000, 32000, 29428, 12},
      {47000, 32000, 32000, 12}, {50000, 31000, 28000, 16}, {56000, 32000, 31999, 16},  // x = 4.99999998 with the given
                                                                                        // factor: one short of the top
  };
  // The band widens at cut points: 37999 stays at 8 kHz with no upper rate, 38000 opens 12 kHz,
  // and 50000 already has 16 kHz. The two rates are not shares of the total, as 38000 yields 29000
  // and 25000, so their sum must not be checked against the input.
  for (const Case& c : cases) {
    double lower = 0, upper = 0;
    int bandwidth = 0;
    ASSERT_EQ(IsacAllocateRate(c.rate, &lower, &upper, &bandwidth), 0) << c.rate;
    EXPECT_EQ(lower, c.lower) << c.rate;
    EXPECT_EQ(upper, c.upper) << c.rate;
    EXPECT_EQ(bandwidth, c.bandwidth) << c.rate;
  }
  double lower, upper;
  int bandwidth;
  EXPECT_EQ(IsacAllocateRate(56001, &lower, &upper, &bandwidth), -1);

  struct Report {
    float estimate;
    int32_t reported;
  } reports[] = {{32001, 32000}, {37999, 32000}, {38000, 38000}, {45001, 45000}, {49999, 45000}, {30000, 30000}};
  for (const Report& r : reports) {
    Instance inst = Make(0);
    // Setting the average directly avoids feeding many indices through its smoothing. Estimates in
    // the gap from 32000 to 38000 are reported as 32000 and those between 45000 and 50000 as
    // 45000, while 30000 and 38000 pass unchanged.
    inst->bandwidthEstimator.sendBandwidthAverage = r.estimate;
    int32_t b = 0;
    IsacGetUplinkBottleneck(inst.get(), &b);
    EXPECT_EQ(b, r.reported) << r.estimate;
  }
}

TEST(IsacCodec, PacketsLeaveAtTheEndOfEachFrame) {
  for (int frameMs : {30, 60}) {
    Instance inst = Make(1);
    ASSERT_EQ(IsacSetRateAndFrameSize(inst.get(), 24000, static_cast<int16_t>(frameMs)), 0);
    std::vector<int16_t> tone(160);
    uint8_t payload[600];
    std::vector<int> results;
    for (int block = 0; block < 2 * frameMs / 10; ++block) {
      for (int n = 0; n < 160; ++n) tone[n] = static_cast<int16_t>(3000 * std::sin(0.2 * (block * 160 + n)));
      results.push_back(IsacEncode(inst.get(), tone.data(), payload));
    }
    // Each call takes 10 ms, so a 30 ms frame returns 0, 0, then a payload length; with 60 ms the
    // sixth call does. A caller must treat 0 as more input needed, not as an error.
    const int per = frameMs / 10;
    for (int i = 0; i < static_cast<int>(results.size()); ++i) {
      if ((i + 1) % per == 0)
        EXPECT_GT(results[i], 0) << frameMs << " ms, call " << i;
      else
        EXPECT_EQ(results[i], 0) << frameMs << " ms, call " << i;
    }
  }
}

TEST(IsacCodec, SilenceCodesToAValidQuietPayload) {
  Instance enc = Make(1), dec = Make(1);
  ASSERT_EQ(IsacSetRateAndFrameSize(enc.get(), 32000, 30), 0);
  std::vector<int16_t> silence(160, 0);
  uint8_t payload[600];
  int16_t out[960];
  // 30 calls of 10 ms fill ten 30 ms frames, decoded by one instance so that its state builds up
  // over the run. Samples may reach 64 in size, as silence need not decode to exact zeros.
  for (int i = 0; i < 30; ++i) {
    const int n = IsacEncode(enc.get(), silence.data(), payload);
    if (n <= 0) continue;
    ASSERT_EQ(IsacDecode(dec.get(), payload, static_cast<int16_t>(n), out, nullptr), 480);
    for (int k = 0; k < 480; ++k) ASSERT_LE(std::abs(out[k]), 64) << k;
  }
}

TEST(IsacCodec, PayloadsStayUnderTheCaps) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  // Loud speech at the highest rate against each cap: the limit loop holds every payload; at
  // 32 kHz the upper band still fits in most of them.
  struct Case {
    int kHz, frameMs;
    int16_t maxPayload;
    int32_t maxRate;
    size_t cap;
  } cases[] = {{16, 30, 120, 0, 120},   {16, 60, 120, 0, 120}, {16, 30, 0, 32000, 120}, {16, 60, 0, 32000, 240},
               {16, 30, 150, 53400, 150}, {32, 30, 120, 0, 120}, {32, 30, 200, 0, 200},   {32, 30, 0, 40000, 150},
               {32, 30, 0, 64000, 240}};
  // A cap of 0 is left unset. A rate cap scales with the frame: 32000 bits/s is 120 bytes in 30 ms
  // and 240 in 60 ms, while a payload cap holds whatever the frame length. Where both are given
  // the smaller wins: 53400 would allow 200 bytes, but 150 binds.
  for (const Case& c : cases) {
    const coding_test::Speech s = coding_test::SpeechWithPauses(c.kHz * 1000, 200);
    std::vector<int16_t> loud(s.samples);
    for (auto& v : loud) v = static_cast<int16_t>(std::max(-32768, std::min(32767, v * 3)));
    Instance enc = Make(1, c.kHz, c.kHz), dec = Make(1, c.kHz, c.kHz);
    ASSERT_EQ(IsacSetRateAndFrameSize(enc.get(), c.kHz == 16 ? 32000 : 56000, static_cast<int16_t>(c.frameMs)), 0);
    if (c.maxPayload) IsacSetMaxPayloadSize(enc.get(), c.maxPayload);
    if (c.maxRate) IsacSetMaxRate(enc.get(), c.maxRate);
    uint8_t payload[600];
    int16_t out[1920];
    size_t largest = 0, packets = 0, withUpper = 0;
    const size_t block = static_cast<size_t>(c.kHz) * 10;
    for (size_t at = 0; at + block <= loud.size(); at += block) {
      const int n = IsacEncode(enc.get(), loud.data() + at, payload);
      if (n <= 0) continue;
      ++packets;
      largest = std::max(largest, static_cast<size_t>(n));
      if (LowerBandLength(std::vector<uint8_t>(payload, payload + n)) > 0) ++withUpper;
      ASSERT_EQ(IsacDecode(dec.get(), payload, static_cast<int16_t>(n), out, nullptr), c.frameMs * c.kHz);
    }
    EXPECT_GT(packets, 10u);
    EXPECT_LE(largest, c.cap) << c.kHz << " kHz, " << c.frameMs << " ms, payload cap " << c.maxPayload
                              << ", rate cap " << c.maxRate;
    if (c.kHz == 32) {
      EXPECT_GT(withUpper, packets / 2) << "the upper band fits under cap " << c.cap;
    }
  }
}

namespace {

// Two instances over a simulated path: A sends speech in channel-adaptive mode through a
// link of linkRate bits/s (payload plus 35 header bytes); B estimates the path and its own
// payloads carry the estimate back to A. Returns A's mean payload rate over the last 5 s.
double AdaptiveSendRate(const std::vector<int16_t>& speech, double linkRate, int seconds, int kHz = 16) {
  // Both instances run in mode 0. Each pass covers 10 ms: A encodes, B updates its estimate from a
  // finished payload and decodes it, then B encodes and A does the same. The payload buffer is
  // shared, so B must finish with A's bytes before its own encoder overwrites them.
  Instance a = Make(0, kHz, kHz), b = Make(0, kHz, kHz);
  uint8_t payload[600];
  int16_t out[1920];
  double linkFree = 0;
  uint32_t aTimestamp = 0, bTimestamp = 0;
  uint16_t aSeq = 0, bSeq = 0;
  size_t bytes = 0;
  const size_t blocks = static_cast<size_t>(seconds) * 100;
  const size_t block = static_cast<size_t>(kHz) * 10;
  std::vector<int16_t> quiet(block, 0);
  for (size_t i = 0; i < blocks; ++i) {
    // The modulus keeps start plus block inside the speech, which then repeats; the speech must be
    // longer than one block.
    const int16_t* samples = speech.data() + (i * block) % (speech.size() - block);
    const double now = static_cast<double>(i * block);  // samples at the codec's rate
    const int n = IsacEncode(a.get(), samples, payload);
    aTimestamp += static_cast<uint32_t>(block);
    if (n > 0) {
      // A packet waits until the link has sent the one before, so sending too fast makes arrivals
      // drift later, which the estimator can see. With n = 65, 100 bytes are 800 bits: 27.3 ms at
      // 29333 bits/s, or 436 samples at 16 kHz.
      const double start = std::max(now, linkFree);
      linkFree = start + (n + 35) * 8.0 / linkRate * kHz * 1000.0;
      EXPECT_EQ(IsacUpdateBandwidthEstimate(b.get(), payload, n, aSeq++, aTimestamp, static_cast<uint32_t>(linkFree)),
                0);
      EXPECT_GT(IsacDecode(b.get(), payload, static_cast<int16_t>(n), out, nullptr), 0);
      // Only the second half counts, so the estimate has time to settle; the final division uses
      // seconds / 2 to match.
      if (i >= blocks / 2) bytes += static_cast<size_t>(n);
    }
    const int m = IsacEncode(b.get(), quiet.data(), payload);
    bTimestamp += static_cast<uint32_t>(block);
    if (m > 0) {
      // The way back has no bottleneck, as arrival equals send time. B codes silence because only
      // the estimate inside its payloads matters here.
      EXPECT_EQ(IsacUpdateBandwidthEstimate(a.get(), payload, m, bSeq++, bTimestamp, bTimestamp), 0);
      EXPECT_GT(IsacDecode(a.get(), payload, static_cast<int16_t>(m), out, nullptr), 0);
    }
  }
  return bytes * 8.0 / (seconds / 2.0);
}

}  // namespace

TEST(IsacCodec, AdaptiveModeFollowsTheBottleneck) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  const coding_test::Speech s = coding_test::SpeechWithPauses(16000, 100);
  // The link leaves 20 (or 30) kbit/s for payload after the headers of 30 ms packets.
  const double narrow = AdaptiveSendRate(s.samples, 20000 + 9333, 10);
  const double wide = AdaptiveSendRate(s.samples, 30000 + 9333, 10);
  std::printf("payload rate over a 20 kbit/s path %.0f, over a 30 kbit/s path %.0f bits/s\n", narrow, wide);
  EXPECT_LT(narrow, 20000 * 1.15);
  EXPECT_GT(narrow, 20000 * 0.55);
  EXPECT_GT(wide, narrow * 1.15);

  // Super-wideband: a 40 kbit/s path keeps the sender in the 12 kHz band, a wide one lets it
  // use the whole 16 kHz.
  const coding_test::Speech s32 = coding_test::SpeechWithPauses(32000, 100);
  const double middle = AdaptiveSendRate(s32.samples, 40000 + 9333, 10, 32);
  const double open = AdaptiveSendRate(s32.samples, 80000, 10, 32);
  std::printf("32 kHz: payload rate over a 40 kbit/s path %.0f, over an 80 kbit/s path %.0f bits/s\n", middle, open);
  EXPECT_LT(middle, 40000 * 1.15);
  EXPECT_GT(middle, 40000 * 0.5);
  EXPECT_GT(open, middle * 1.1);
}

TEST(IsacCodec, RedundantAndTranscodedPayloads) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  const coding_test::Speech s = coding_test::SpeechWithPauses(16000, 100);
  Instance enc = Make(1), normal = Make(1), redundant = Make(1);
  ASSERT_EQ(IsacSetRateAndFrameSize(enc.get(), 32000, 30), 0);
  uint8_t payload[600], extra[600], lower[600];
  int16_t out[960], outRed[960];
  double energy = 0, energyRed = 0;
  size_t normalBytes = 0, lowerBytes = 0;
  for (size_t at = 0; at + 160 <= s.samples.size(); at += 160) {
    const int n = IsacEncode(enc.get(), s.samples.data() + at, payload);
    if (n <= 0) continue;
    // The redundant copy and the transcoded one both come from the frame the encoder has just
    // finished, so they are fetched only after a call that returned a payload and before the next
    // block goes in.
    const int r = IsacGetRedundantPayload(enc.get(), extra);
    ASSERT_GT(r, 0);
    EXPECT_LT(r, n + 1) << "the redundant copy is coarser";
    const int t = IsacTranscode(enc.get(), 5, 0, 12000, lower, 0);
    ASSERT_GT(t, 0);
    normalBytes += static_cast<size_t>(n);
    lowerBytes += static_cast<size_t>(t);
    // A new decoder each time shows that a transcoded payload decodes without earlier ones. Its
    // samples go to out, which the next call overwrites, so the energy sum below covers only the
    // normal payload.
    Instance check = Make(1);
    ASSERT_EQ(IsacDecode(check.get(), lower, static_cast<int16_t>(t), out, nullptr), 480) << "transcoded";
    ASSERT_EQ(IsacDecode(normal.get(), payload, static_cast<int16_t>(n), out, nullptr), 480);
    ASSERT_EQ(IsacDecodeRedundant(redundant.get(), extra, static_cast<int16_t>(r), outRed, nullptr), 480);
    for (int k = 0; k < 480; ++k) {
      energy += static_cast<double>(out[k]) * out[k];
      energyRed += static_cast<double>(outRed[k]) * outRed[k];
    }
  }
  const double levelDb = 10 * std::log10(energyRed / energy);
  std::printf("redundant level %.2f dB, transcoded %zu of %zu bytes\n", levelDb, lowerBytes, normalBytes);
  EXPECT_NEAR(levelDb, 0.0, 3.0);
  EXPECT_LT(lowerBytes, normalBytes * 0.8);
}

TEST(IsacCodec, FillerAndSectionBytes) {
  Instance enc = Make(1), dec = Make(1), dec2 = Make(1), refusing = Make(1);
  ASSERT_EQ(IsacSetRateAndFrameSize(enc.get(), 20000, 30), 0);
  std::vector<int16_t> tone(160);
  uint8_t payload[600], padded[600];
  int16_t out[960], outPadded[960];
  for (int block = 0; block < 30; ++block) {
    for (int n = 0; n < 160; ++n) tone[n] = static_cast<int16_t>(4000 * std::sin(0.13 * (block * 160 + n)));
    const int n = IsacEncode(enc.get(), tone.data(), payload);
    if (n <= 0) continue;
    std::memcpy(padded, payload, n);
    // The byte after the coded part gives the section's length and counts itself: 7 is this byte
    // plus the six of 0xA5, making n + 7 in all.
    padded[n] = 7;  // a filler section of 7 bytes
    std::memset(padded + n + 1, 0xA5, 6);
    ASSERT_EQ(IsacDecode(dec.get(), payload, static_cast<int16_t>(n), out, nullptr), 480);
    ASSERT_EQ(IsacDecode(dec2.get(), padded, static_cast<int16_t>(n + 7), outPadded, nullptr), 480);
    // Exact equality needs dec and dec2 to have decoded the same history, which is why the refused
    // payloads go to a separate instance.
    ASSERT_EQ(std::memcmp(out, outPadded, 480 * sizeof(int16_t)), 0) << "filler changes nothing";
    padded[n] = 0;
    EXPECT_EQ(IsacDecode(refusing.get(), padded, static_cast<int16_t>(n + 7), outPadded, nullptr), -1);
    EXPECT_EQ(IsacGetErrorCode(refusing.get()), kIsacLengthMismatch) << "a zero section byte";
  }
}

TEST(IsacCodec, DamagedPayloadsAreRefusedSafely) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  for (int kHz : {16, 32}) {
    const coding_test::Speech s = coding_test::SpeechWithPauses(kHz * 1000, 100);
    // Wideband: 60 and 30 ms frames; super-wideband: both upper bandwidths.
    std::vector<std::vector<uint8_t>> payloads = RoundTrip(s.samples, kHz == 16 ? 24000 : 56000, kHz == 16 ? 60 : 30, kHz).payloads;
    const auto more = RoundTrip(s.samples, kHz == 16 ? 12000 : 44000, 30, kHz).payloads;
    payloads.insert(payloads.end(), more.begin(), more.end());
    ASSERT_GT(payloads.size(), 20u);
    // A fixed seed makes the damage repeat from run to run. One decoder takes the 3000 trials, so
    // what a bad payload leaves in its state must not upset the next ones.
    std::mt19937 rng(40);
    Instance dec = Make(1, kHz, kHz);
    int16_t out[1920];
    int refused = 0, decoded = 0;
    for (int trial = 0; trial < 3000; ++trial) {
      std::vector<uint8_t> p = payloads[rng() % payloads.size()];
      switch (trial % 3) {
        case 0:  // bit flips
          // The bound is drawn again on each pass, so there are 1 to 4 flips, and each extra draw
          // shifts the rest of the random sequence.
          for (int f = 0; f < 1 + static_cast<int>(rng() % 4); ++f) p[rng() % p.size()] ^= 1 << (rng() % 8);
          break;
        case 1:  // truncation
          // Lengths run from 0 to one byte short of the full payload, so the empty payload is
          // covered as well.
          p.resize(rng() % p.size());
          break;
        default:  // extension with random bytes
          // Here too the bound is redrawn: up to 300 bytes can be added, but about twenty is
          // typical.
          for (int e = 0; e < 1 + static_cast<int>(rng() % 300); ++e) p.push_back(static_cast<uint8_t>(rng()));
          break;
      }
      const int16_t length = static_cast<int16_t>(std::min<size_t>(p.size(), 600));
      const int n = IsacDecode(dec.get(), p.data(), length, out, nullptr);
      // Success must be a full frame, 480 or 960 samples at 16 kHz and 960 or 1920 at 32 kHz; the
      // largest exactly fills out.
      ASSERT_TRUE(n == -1 || n == 30 * kHz || n == 60 * kHz) << n;
      IsacUpdateBandwidthEstimate(dec.get(), p.data(), length, static_cast<uint16_t>(trial), trial * 480u,
                                  trial * 480u);
      (n < 0 ? refused : decoded)++;
    }
    EXPECT_GT(refused, 500) << kHz << " kHz";
  }
}
