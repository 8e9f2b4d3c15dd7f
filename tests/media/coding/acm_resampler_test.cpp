// The module's 10 ms resampler: output counts, quality on a sine, and clean restarts when the
// rates change.
#include "media/coding/acm_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "acm_test_util.h"

using namespace dederi;
using coding_test::Sine;

TEST(ResamplerTest, TenMillisecondsInGiveTenMillisecondsOut) {
  ACMAudioResampler r;
  struct Case {
    int in, out, channels;
  } cases[] = {{48000, 16000, 1}, {16000, 48000, 1}, {48000, 32000, 1}, {32000, 48000, 2},
               {8000, 48000, 2},  {48000, 8000, 1},  {16000, 16000, 2}, {32000, 8000, 1}};
  std::vector<int16_t> in(2 * 480, 100);
  int16_t out[2 * ACMAudioResampler::kMaxOutSamplesPerChannel];
  for (const Case& c : cases) {
    for (int call = 0; call < 3; ++call) {
      EXPECT_EQ(r.Resample10Msec(in.data(), c.in, out, c.out, static_cast<uint8_t>(c.channels)), c.out / 100)
          << c.in << " to " << c.out << " x" << c.channels;
    }
  }
  EXPECT_EQ(r.Resample10Msec(in.data(), 44100, out, 48000, 1), -1);
  EXPECT_EQ(r.Resample10Msec(in.data(), 16000, out, 48000, 3), -1);
}

TEST(ResamplerTest, SineDownAndUpAgainKeepsItsShape) {
  ACMAudioResampler down, up;
  const int frames = 100;
  const std::vector<int16_t> in = Sine(48000, 1000, 12000, 480 * frames);
  std::vector<int16_t> out;
  for (int f = 0; f < frames; ++f) {
    int16_t mid[480], back[480];
    ASSERT_EQ(down.Resample10Msec(in.data() + 480 * f, 48000, mid, 16000, 1), 160);
    ASSERT_EQ(up.Resample10Msec(mid, 16000, back, 48000, 1), 480);
    out.insert(out.end(), back, back + 480);
  }
  // Best alignment for the filters' delay, then the error against the input.
  double bestSnr = -100;
  for (size_t delay = 0; delay < 400; ++delay) {
    double sig = 0, err = 0;
    for (size_t i = 4800; i + delay < out.size(); ++i) {
      const double d = double(out[i + delay]) - in[i];
      sig += double(in[i]) * in[i];
      err += d * d;
    }
    bestSnr = std::max(bestSnr, 10 * std::log10(sig / std::max(err, 1.0)));
  }
  std::printf("48 -> 16 -> 48 kHz, 1 kHz sine: SNR %.1f dB\n", bestSnr);
  EXPECT_GT(bestSnr, 60.0);
}

TEST(ResamplerTest, ARateChangeStartsAfreshWithoutTheOldStream) {
  ACMAudioResampler r;
  const std::vector<int16_t> loud = Sine(48000, 1000, 20000, 4800);
  int16_t out[480];
  for (int f = 0; f < 10; ++f) ASSERT_EQ(r.Resample10Msec(loud.data() + 480 * f, 48000, out, 16000, 1), 160);
  // Silence at a new input rate: nothing of the sine may come out.
  const std::vector<int16_t> silence(480, 0);
  ASSERT_EQ(r.Resample10Msec(silence.data(), 32000, out, 16000, 1), 160);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(out[i], 0) << i;
  // And back: the 48 kHz state starts over too.
  ASSERT_EQ(r.Resample10Msec(silence.data(), 48000, out, 16000, 1), 160);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(out[i], 0) << i;
  // The two channel counts keep states of their own.
  int16_t stereo[960];
  ASSERT_EQ(r.Resample10Msec(loud.data(), 48000, stereo, 16000, 2), 160);
}
