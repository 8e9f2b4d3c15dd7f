// Level of the comfort noise: with voice activity detection on, what the decoder plays in the
// pauses must sound as loud as the noise the encoder heard there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "g729/g729a_bitstream.h"
#include "g729/g729a_coding.h"
#include "g729/g729a_decoder.h"
#include "g729/g729a_encoder.h"
#include "test_tree.h"

namespace {

double LevelDb(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(std::max(e / static_cast<double>(n), 1e-9) / (32768.0 * 32768.0));
}

// Gaussian noise, white or pink (a sum of first-order sections with poles spread over the
// band, then two 100 Hz high-pass sections: the codec carries nothing below its 140 Hz input
// filter, and pink noise from DC would put half its energy there), scaled to the given level in
// dB of full scale.
std::vector<int16_t> Noise(bool pink, double dbfs, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> v(n);
  double b[7] = {};
  double hx[2] = {}, hy[2] = {};
  for (double& s : v) {
    const double w = g(rng);
    if (!pink) {
      s = w;
      continue;
    }
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    s = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    for (int k = 0; k < 2; ++k) {
      const double in = s;
      s = in - hx[k] + 0.9215 * hy[k];
      hx[k] = in, hy[k] = s;
    }
  }
  double e = 0;
  for (double s : v) e += s * s;
  const double k = 32768.0 * std::pow(10.0, dbfs / 20) / std::sqrt(e / static_cast<double>(n));
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(std::clamp(std::lround(v[i] * k), -32768L, 32767L));
  return x;
}

struct NoiseRun {
  double inDb = 0, outDb = 0;  // over the settled noise frames
  int noiseFrames = 0;
  std::vector<int> sidIndex;  // gain index of every SID frame
};

// Encodes with detection on, decodes, and compares levels over the frames that were coded as
// noise and followed at least five other noise frames (so that the gain smoothing has settled).
NoiseRun RunDtx(const std::vector<int16_t>& x, const std::vector<bool>* isNoise = nullptr) {
  G729EncoderState enc;
  G729DecoderState dec;
  EXPECT_EQ(G729EncoderInit(&enc, 1, 1), 0);
  EXPECT_EQ(G729DecoderInit(&dec, 1), 0);
  NoiseRun r;
  std::vector<int16_t> in, out;
  int run = 0;
  for (size_t f = 0; f + 80 <= x.size(); f += 80) {
    uint8_t frame[10] = {};
    int32_t type = 0;
    EXPECT_EQ(G729EncodeFrame(&enc, &x[f], frame, &type), 0);
    if (type == kG729FrameSid) {
      int16_t w[4];
      G729UnpackSid(frame, w);
      r.sidIndex.push_back(w[3]);
    }
    int16_t y[80];
    EXPECT_EQ(G729DecodeFrame(&dec, frame, G729FrameBytes(type), type, y), 0);
    run = type == kG729FrameSpeech ? 0 : run + 1;
    if (run > 5 && (!isNoise || (*isNoise)[f / 80])) {
      in.insert(in.end(), &x[f], &x[f] + 80);
      out.insert(out.end(), y, y + 80);
      ++r.noiseFrames;
    }
  }
  if (!in.empty()) r.inDb = LevelDb(in.data(), in.size()), r.outDb = LevelDb(out.data(), out.size());
  return r;
}

TEST(G729ComfortNoise, LevelFollowsInputNoise) {
  for (bool pink : {false, true}) {
    std::vector<int> indexAtLevel;
    for (double level : {-60.0, -45.0, -30.0}) {
      const NoiseRun r = RunDtx(Noise(pink, level, 8000 * 4, 7));
      std::printf("%s noise at %.0f dBFS: %d noise frames, in %.1f dB, comfort noise %.1f dB\n",
                  pink ? "pink" : "white", level, r.noiseFrames, r.inDb, r.outDb);
      ASSERT_GT(r.noiseFrames, 100) << level;
      EXPECT_NEAR(r.outDb, r.inDb, 3.0) << (pink ? "pink " : "white ") << level;
      ASSERT_FALSE(r.sidIndex.empty());
      indexAtLevel.push_back(*std::max_element(r.sidIndex.begin(), r.sidIndex.end()));
    }
    // The gain index tracks the level: 15 dB louder is several steps up, never the top.
    EXPECT_LT(indexAtLevel[0] + 3, indexAtLevel[1]);
    EXPECT_LT(indexAtLevel[1] + 3, indexAtLevel[2]);
    EXPECT_LT(indexAtLevel[2], 31);
  }
}

TEST(G729ComfortNoise, DigitalSilenceGivesTheLowestGain) {
  const NoiseRun r = RunDtx(std::vector<int16_t>(8000, 0));
  ASSERT_FALSE(r.sidIndex.empty());
  for (int i : r.sidIndex) EXPECT_EQ(i, 0);
}

TEST(G729ComfortNoise, SpeechPausesKeepTheirNoiseLevel) {
  // The speech fixture with noise at -50 dBFS added throughout; pauses are where the fixture
  // itself is silent.
  const auto speech = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  ASSERT_GT(speech.size(), 40000u);
  const auto noise = Noise(false, -50, speech.size(), 3);
  std::vector<int16_t> x(speech.size());
  std::vector<bool> pause(speech.size() / 80 + 1);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(std::clamp(speech[i] + noise[i], -32768, 32767));
  for (size_t f = 0; f + 80 <= speech.size(); f += 80) pause[f / 80] = LevelDb(&speech[f], 80) < -70;
  const NoiseRun r = RunDtx(x, &pause);
  std::printf("speech pauses: %d noise frames, in %.1f dB, comfort noise %.1f dB\n", r.noiseFrames, r.inDb, r.outDb);
  ASSERT_GT(r.noiseFrames, 20);
  EXPECT_NEAR(r.outDb, r.inDb, 3.0);
}

}  // namespace

namespace {

TEST(G729ComfortNoise, GainAfterSpeechComesFromItsExcitation) {
  // An untransmitted frame right after speech (no SID in between) derives the gain from the
  // last speech frame's excitation: mean square times 4, quantised in steps of 2 to 4 dB.
  const auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  const auto bits = g729test::Encode(x);
  int checked = 0;
  for (size_t stop = 40; stop * 10 + 10 <= bits.size(); stop += 37) {
    G729DecoderState dec;
    ASSERT_EQ(G729DecoderInit(&dec, 1), 0);
    int16_t y[80];
    for (size_t f = 0; f < stop; ++f) ASSERT_EQ(G729DecodeFrame(&dec, &bits[f * 10], 10, kG729FrameSpeech, y), 0);
    const double rmsDb = LevelDb(dec.exc + 74, 80) + 20 * std::log10(32768.0);
    if (rmsDb < 20) continue;  // too quiet for the table's resolution to show the scale
    ASSERT_EQ(G729DecodeFrame(&dec, nullptr, 0, kG729FrameNoData, y), 0);
    const double gainDb = 20 * std::log10(dec.sidGain / 8.0);
    // The gain table holds 8 times the excitation's rms; 4 times the mean square is +6 dB.
    EXPECT_NEAR(gainDb, rmsDb + 6, 2.5) << "frame " << stop;
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

}  // namespace
