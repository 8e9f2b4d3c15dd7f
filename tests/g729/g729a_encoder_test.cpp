#include "g729/g729a_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "g729/g729a_bitstream.h"
#include "g729/g729a_decoder.h"

namespace {

TEST(G729Encoder, TamingTestZones) {
  // Zone k covers delays 40k..40k+39; the test spans t1 - 50 to t1 + 8.
  const struct {
    int32_t hotZone, t1, result;
  } cases[] = {{0, 20, 1}, {1, 20, 0},  {0, 31, 1},  {1, 32, 1},  {0, 90, 0}, {1, 90, 1},
               {2, 90, 1}, {3, 143, 1}, {2, 143, 1}, {1, 143, 0}, {0, 143, 0}};
  for (const auto& c : cases) {
    int32_t e[4] = {16384, 16384, 16384, 16384};
    e[c.hotZone] = 983040001;
    EXPECT_EQ(G729TamingTest(c.t1, e), c.result) << c.hotZone << " " << c.t1;
    e[c.hotZone] = 983040000;  // the limit itself is not too large
    EXPECT_EQ(G729TamingTest(c.t1, e), 0);
  }
}

TEST(G729Encoder, TamingUpdate) {
  // Gain 1.0 (Q14) adds the error to 16384; the memory shifts by one zone.
  int32_t e[4] = {100000, 200000, 300000, 400000};
  G729TamingUpdate(16384, 45, e);  // delays 5..44: zones 0 and 1, the worst is zone 1
  EXPECT_EQ(e[0], 16384 + 200000);
  EXPECT_EQ(e[1], 100000);
  EXPECT_EQ(e[3], 300000);
  int32_t f[4] = {100000, 200000, 300000, 400000};
  G729TamingUpdate(16384, 100, f);  // zones 1 and 2: the worst is zone 2
  EXPECT_EQ(f[0], 16384 + 300000);
  int32_t s[4] = {100000, 0, 0, 0};
  G729TamingUpdate(16384, 30, s);  // short delay: applied twice
  EXPECT_EQ(s[0], 16384 + 16384 + 100000);
  int32_t big[4] = {INT32_MAX, 0, 0, 0};
  G729TamingUpdate(16384, 30, big);
  EXPECT_EQ(big[0], INT32_MAX);  // saturates
  int32_t z[4] = {5, 5, 5, 5};
  G729TamingUpdate(0, 60, z);  // no gain: only the base remains
  EXPECT_EQ(z[0], 16384);
}

TEST(G729Encoder, FilteredCodeVector) {
  int16_t h[40];
  for (int i = 0; i < 40; ++i) h[i] = static_cast<int16_t>(1000 - 20 * i);
  int16_t code[40] = {};
  // Index with p0 = 10, p1 = 1, p2 = 22, p3 = 3 + 5 * 1 + 1 = 9 (bit 9 set).
  const int32_t index = 2 | (0 << 3) | (4 << 6) | (1 << 9) | (1 << 10);
  code[10] = 8191, code[1] = -8192, code[22] = 8191, code[9] = -8192;
  int16_t out[40];
  G729FilteredCodeVector(index, code, h, out);
  for (int i = 0; i < 40; ++i) {
    int32_t want = 0;
    if (i >= 1) want -= h[i - 1];
    if (i >= 9) want -= h[i - 9];
    if (i >= 10) want += h[i - 10];
    if (i >= 22) want += h[i - 22];
    ASSERT_EQ(out[i], want) << i;
  }
  // Saturation when the pulses add up.
  for (auto& v : h) v = 20000;
  for (auto& v : code) v = 1;
  G729FilteredCodeVector(0, code, h, out);  // positions 0, 1, 2, 3
  EXPECT_EQ(out[0], 20000);
  EXPECT_EQ(out[39], 32767);
}

}  // namespace

namespace {

// A voiced-like test signal: a 125 Hz pulse train through a resonance, with some noise.
std::vector<int16_t> TestSignal(int frames) {
  std::vector<int16_t> x(static_cast<size_t>(frames) * 80);
  std::mt19937 rng(3);
  double y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double in = (n % 64 == 0 ? 6000.0 : 0.0) + static_cast<double>(static_cast<int>(rng() % 401) - 200);
    const double y = in + 1.6 * y1 - 0.81 * y2;
    y2 = y1, y1 = y;
    x[n] = static_cast<int16_t>(std::clamp(y * 0.25, -32000.0, 32000.0));
  }
  return x;
}

TEST(G729Encoder, StatusesAndFrameType) {
  G729EncoderState st;
  EXPECT_EQ(G729EncoderInit(&st, 7, 0), -5);
  EXPECT_EQ(G729EncoderInit(&st, 1, 2), -1);
  EXPECT_EQ(G729SetVad(&st, 2), -3);
  ASSERT_EQ(G729EncoderInit(&st, 1, 0), 0);
  int16_t pcm[80] = {};
  uint8_t frame[10];
  int32_t type = -9;
  EXPECT_EQ(G729EncodeFrame(&st, nullptr, frame, &type), -1);
  EXPECT_EQ(G729EncodeFrame(&st, pcm, frame, &type), 0);
  EXPECT_EQ(type, kG729FrameSpeech);
}

TEST(G729Encoder, ExcitationMatchesDecoderAndSpeechSurvives) {
  const auto x = TestSignal(100);
  G729EncoderState enc;
  G729DecoderState dec;
  ASSERT_EQ(G729EncoderInit(&enc, 1, 0), 0);
  ASSERT_EQ(G729DecoderInit(&dec, 1), 0);
  std::vector<int16_t> y;
  for (size_t f = 0; f < x.size() / 80; ++f) {
    uint8_t frame[10];
    int32_t type = 0;
    ASSERT_EQ(G729EncodeFrame(&enc, &x[f * 80], frame, &type), 0);
    int16_t out[80];
    ASSERT_EQ(G729DecodeFrame(&dec, frame, 10, type, out), 0);
    y.insert(y.end(), out, out + 80);
    ASSERT_EQ(0, std::memcmp(enc.exc, dec.exc, sizeof enc.exc)) << "frame " << f;
  }
  // Segmental SNR against the input, which the coder delays by 40 samples.
  constexpr size_t kDelay = 40;
  double sum = 0;
  int count = 0;
  for (size_t f = 10; f < x.size() / 80 - 1; ++f) {
    double s = 0, e = 0;
    for (size_t i = 0; i < 80; ++i) {
      const double ref = x[f * 80 + i], got = y[f * 80 + i + kDelay];
      s += ref * ref, e += (ref - got) * (ref - got);
    }
    if (s > 0 && e > 0) sum += 10 * std::log10(s / e), ++count;
  }
  const double segSnr = sum / count;
  std::printf("segmental SNR of the test signal: %.2f dB\n", segSnr);
  EXPECT_GT(segSnr, 3.0);
}

}  // namespace
