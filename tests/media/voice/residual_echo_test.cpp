// The residual echo suppression by bands on its own: frames without an echo of the far end pass
// bit for bit, and an echo that follows the far end at a delay goes while a steady noise under it
// stays at its level.
#include "media/voice/residual_echo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace dederi {
namespace {

constexpr int kDelays = 28;

// A far end of noise under a syllable envelope (3 per second) that talks 400 ms and pauses 300 ms,
// `seconds` long. (A far end that never pauses leaves an echo that a noise tracker takes for the
// noise after a while.)
std::vector<int16_t> FarEnd(int rate, int seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> d(0, 1);
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    if (std::fmod(t, 0.7) >= 0.4) continue;
    const double envelope = 0.3 + 0.7 * std::fabs(std::sin(2 * M_PI * 3 * t));
    out[i] = static_cast<int16_t>(std::lround(3000 * envelope * d(random)));
  }
  return out;
}

std::vector<double> WhiteNoise(size_t samples, double rms, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> d(0, rms);
  std::vector<double> out(samples);
  for (double& v : out) v = d(random);
  return out;
}

double Power(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return e / static_cast<double>(to - from);
}

struct PassCase {
  const char* what;
  int rate;
  bool farPlays;   // else the far end is silent (and nothing is learned)
  double nearRms;  // a capture of noise unrelated to the far end; 0: silence
};

TEST(ResidualEchoSuppression, ACaptureWithoutTheFarEndInItPassesBitForBit) {
  const PassCase cases[] = {
      {"unrelated noise, 8 kHz", 8000, true, 700},
      {"unrelated noise, 16 kHz", 16000, true, 700},
      {"unrelated noise, 32 kHz", 32000, true, 200},
      {"a silent capture", 16000, true, 0},
      {"a silent far end", 8000, false, 700},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.rate / 100;
    const std::vector<int16_t> far = FarEnd(c.rate, 4, 1);
    const std::vector<double> near = WhiteNoise(far.size(), c.nearRms, 2);
    ResidualEchoSuppressor res;
    res.Init(n, kDelays);
    res.SetStrength(-25, 3);
    const std::vector<int16_t> nothing(static_cast<size_t>(n), 0);
    for (size_t at = 0; at + static_cast<size_t>(n) <= far.size(); at += static_cast<size_t>(n)) {
      int16_t x[480], in[480];
      for (int i = 0; i < n; ++i) x[i] = in[i] = static_cast<int16_t>(std::lround(near[at + static_cast<size_t>(i)]));
      res.Process(x, c.farPlays ? &far[at] : nothing.data(), nothing.data(), c.farPlays);
      ASSERT_FALSE(res.EchoFound()) << "frame " << at / static_cast<size_t>(n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(x[i], in[i]) << "frame " << at / static_cast<size_t>(n) << " sample " << i;
    }
  }
}

struct EchoCase {
  int rate;
  int delayFrames;  // of the echo, within the delays followed
};

// The echo 10 dB under the far end, a white noise 20 dB under the echo: once found (within 2 s)
// the echo is seen at its delay, and over the next 4 s the capture sent is the noise, within 3 dB
// (the echo taken out, what the suppression takes of the noise given back).
TEST(ResidualEchoSuppression, AnEchoGoesAndTheNoiseUnderItStays) {
  const EchoCase cases[] = {{8000, 3}, {8000, 25}, {16000, 12}, {32000, 6}};
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, echo of " + std::to_string(c.delayFrames) + " frames");
    const int n = c.rate / 100;
    const std::vector<int16_t> far = FarEnd(c.rate, 6, 3);
    const std::vector<double> noise = WhiteNoise(far.size(), 70, 4);
    const size_t delay = static_cast<size_t>(c.delayFrames * n);
    ResidualEchoSuppressor res;
    res.Init(n, kDelays);
    res.SetStrength(-25, 3);
    const std::vector<int16_t> nothing(static_cast<size_t>(n), 0);
    std::vector<int16_t> sent(far.size()), noiseAlone(far.size());
    for (size_t at = 0; at + static_cast<size_t>(n) <= far.size(); at += static_cast<size_t>(n)) {
      int16_t x[480];
      for (size_t i = at; i < at + static_cast<size_t>(n); ++i) {
        const double echo = i >= delay ? 0.3 * far[i - delay] : 0.0;
        x[i - at] = static_cast<int16_t>(std::lround(echo + noise[i]));
        noiseAlone[i] = static_cast<int16_t>(std::lround(noise[i]));
      }
      res.Process(x, &far[at], nothing.data(), true);
      std::copy(x, x + n, sent.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_TRUE(res.EchoFound());
    EXPECT_NEAR(res.EchoDelayFrames(), c.delayFrames, 1);
    const size_t from = static_cast<size_t>(2 * c.rate), to = far.size();
    const double db = 10 * std::log10(Power(sent, from, to) / Power(noiseAlone, from, to));
    EXPECT_LT(std::fabs(db), 3.0) << "the capture sent lies " << db << " dB off the noise";
  }
}

// An echo that moves (here from 250 to 60 ms and back, the far end's pauses included) is followed
// to its new delay within 0.5 s once told that the path changed: the means learnt of the old path
// no longer outweigh the new one for a second.
TEST(ResidualEchoSuppression, AnEchoThatMovesIsFollowedOnceRelearnt) {
  const int rate = 8000, n = rate / 100;
  const int paths[] = {25, 6, 25};  // delays in frames, 4 s each
  const std::vector<int16_t> far = FarEnd(rate, 12, 5);
  const std::vector<double> noise = WhiteNoise(far.size(), 70, 6);
  ResidualEchoSuppressor res;
  res.Init(n, kDelays);
  res.SetStrength(-25, 3);
  const std::vector<int16_t> nothing(static_cast<size_t>(n), 0);
  int followedAt = -1;
  for (size_t at = 0; at + static_cast<size_t>(n) <= far.size(); at += static_cast<size_t>(n)) {
    const int frame = static_cast<int>(at / static_cast<size_t>(n)), path = frame / 400, delay = paths[path];
    if (path > 0 && frame % 400 == 0) {
      res.Relearn();
      followedAt = -1;
    }
    int16_t x[480];
    for (size_t i = at; i < at + static_cast<size_t>(n); ++i) {
      const size_t d = static_cast<size_t>(delay * n);
      const double echo = i >= d ? 0.3 * far[i - d] : 0.0;
      x[i - at] = static_cast<int16_t>(std::lround(echo + noise[i]));
    }
    res.Process(x, &far[at], nothing.data(), true);
    if (path == 0) continue;
    ASSERT_TRUE(res.EchoFound()) << "frame " << frame;
    if (std::abs(res.EchoDelayFrames() - delay) > 1) {
      followedAt = -1;
    } else if (followedAt < 0) {
      followedAt = frame % 400;
    }
    if (frame % 400 == 399) {
      SCOPED_TRACE("moved to " + std::to_string(delay) + " frames");
      EXPECT_GE(followedAt, 0) << "the delay did not settle on the new echo";
      std::printf("moved to %d frames: followed after %d frames\n", delay, followedAt);
      EXPECT_LE(followedAt, 50) << "the delay settled on the new echo " << followedAt << " frames after the move";
    }
  }
}

// A loudspeaker's distortion: beside the echo of a far end that plays only low tones, a noise over
// the whole band whose power follows the far end's at the echo's delay (a clipped echo's products,
// which no filter of the far end models). Once the echo is found (2 s), what is sent of the high
// band over the next 4 s lies at least 9 dB under the distortion there.
TEST(ResidualEchoSuppression, AnEchoDistortedOverTheBandsGoes) {
  for (const int rate : {8000, 16000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const int n = rate / 100;
    const std::vector<int16_t> white = FarEnd(rate, 6, 5);
    const std::vector<double> spread = WhiteNoise(white.size(), 1, 6);
    // Low tones, and a faint hiss of a rhythm of its own in the high band.
    const std::vector<double> hiss = WhiteNoise(white.size(), 1, 7);
    std::vector<int16_t> far(white.size());
    double low = 0;
    for (size_t i = 0; i < far.size(); ++i) {
      const double t = static_cast<double>(i) / rate, step = i > 0 ? hiss[i] - hiss[i - 1] : 0.0;
      low += 0.1 * (white[i] - low);
      far[i] = static_cast<int16_t>(std::lround(low + 100 * std::fabs(std::sin(2 * M_PI * 5.3 * t)) * step));
    }
    const size_t delay = static_cast<size_t>(8 * n);
    ResidualEchoSuppressor res;
    res.Init(n, kDelays);
    res.SetStrength(-25, 3);
    const std::vector<int16_t> nothing(static_cast<size_t>(n), 0);
    std::vector<int16_t> sent(far.size()), distortion(far.size());
    for (size_t at = 0; at + static_cast<size_t>(n) <= far.size(); at += static_cast<size_t>(n)) {
      int16_t x[480];
      for (size_t i = at; i < at + static_cast<size_t>(n); ++i) {
        const double played = i >= delay ? far[i - delay] : 0.0;
        distortion[i] = static_cast<int16_t>(std::lround(0.5 * std::fabs(played) * spread[i]));
        x[i - at] = static_cast<int16_t>(std::lround(0.3 * played + distortion[i]));
      }
      res.Process(x, &far[at], nothing.data(), true);
      std::copy(x, x + n, sent.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_TRUE(res.EchoFound());
    // The high band by a sample's step (+6 dB at half the rate, -20 dB under a tenth of it).
    double eSent = 0, eDistortion = 0;
    for (size_t i = static_cast<size_t>(2 * rate) + 1; i < far.size(); ++i) {
      eSent += std::pow(double(sent[i]) - sent[i - 1], 2);
      eDistortion += std::pow(double(distortion[i]) - distortion[i - 1], 2);
    }
    const double db = 10 * std::log10(eSent / eDistortion);
    std::printf("%d Hz: the high band sent %+.1f dB against the distortion\n", rate, db);
    EXPECT_LT(db, -9.0);
  }
}

}  // namespace
}  // namespace dederi
