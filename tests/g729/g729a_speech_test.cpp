#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "g729/g729a_coding.h"

namespace {

TEST(G729Speech, SpeechFixtureSurvivesCoding) {
  // data/speech_8k.wav: espeak-ng speech resampled with sox to 8 kHz, 16-bit mono.
  const auto x = g729test::ReadWavSamples(G729_TEST_DATA "/speech_8k.wav");
  ASSERT_GT(x.size(), 8000u);
  const auto y = g729test::Decode(g729test::Encode(x));
  ASSERT_EQ(y.size(), x.size() / 80 * 80);
  const double snr = g729test::SegmentalSnr(x, y, 40);
  std::printf("speech fixture: segmental SNR %.2f dB\n", snr);
  EXPECT_GT(snr, 2.0);  // the post-filter reshapes the waveform; 2.8 dB on this fixture
  // The coder delays by 40 samples; a wrong alignment loses most of the match.
  EXPECT_GT(snr, g729test::SegmentalSnr(x, y, 0) + 3.0);
}

TEST(G729Speech, NoiseFixtureKeepsItsLevel) {
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0, 1500);
  std::vector<int16_t> x(8000);
  for (auto& v : x) v = static_cast<int16_t>(n(rng));
  const auto y = g729test::Decode(g729test::Encode(x));
  double ex = 0, ey = 0;
  for (size_t i = 800; i < 7920; ++i)
    ex += static_cast<double>(x[i]) * x[i], ey += static_cast<double>(y[i + 40]) * y[i + 40];
  const double snr = g729test::SegmentalSnr(x, y, 40);
  std::printf("noise fixture: segmental SNR %.2f dB, level %.2f dB\n", snr, 10 * std::log10(ey / ex));
  // Noise is not coded waveform-exactly, but its level must roughly hold.
  EXPECT_GT(ey, ex / 4);
  EXPECT_LT(ey, ex * 4);
}

}  // namespace
