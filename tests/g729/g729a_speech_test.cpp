#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "g729/g729a_coding.h"
#include "g729/prim_cpu.h"
#include "harness.h"
#include "test_tree.h"

namespace {

TEST(G729Speech, SpeechFixtureSurvivesCoding) {
  // data/speech_8k.wav: espeak-ng speech resampled with sox to 8 kHz, 16-bit mono.
  const auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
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

namespace {

// FNV-1a over everything the codec produced for the speech fixture: the frames and types of the
// encoder with detection off and on, and the decoder's output with every 17th frame erased.
uint64_t FixtureDigest() {
  const auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  for (int32_t vad : {0, 1}) {
    G729EncoderState enc;
    G729DecoderState dec;
    G729EncoderInit(&enc, 1, vad);
    G729DecoderInit(&dec, 1);
    for (size_t i = 0, k = 0; i + 80 <= x.size(); i += 80, ++k) {
      uint8_t frame[10] = {};
      int32_t type = 0;
      G729EncodeFrame(&enc, &x[i], frame, &type);
      mix(frame, sizeof frame);
      mix(&type, sizeof type);
      int16_t out[80];
      G729DecodeFrame(&dec, frame, G729FrameBytes(type), k % 17 == 5 ? kG729FrameErased : type, out);
      mix(out, sizeof out);
    }
  }
  return h;
}

// The bits of the codec are fixed: every column, and every change that only moves work between
// primitives and kernels, must give exactly these. A deliberate change of the coding says so
// here, with the new digest.
TEST(G729Speech, FixtureBitsAreTheSameInEveryColumn) {
  const int32_t saved = PrimDispatchIndex.load();
  g729test::ForEachColumn([](int column) {
    PrimDispatchIndex.store(column);
    EXPECT_EQ(FixtureDigest(), 0x9b0ee72fd9637d7dull);
  });
  PrimDispatchIndex.store(saved);
}

}  // namespace
