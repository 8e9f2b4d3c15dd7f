// What the echo tests share: espeak-ng talkers at a set level and steady noise of a set level,
// for the capture processing driven frame by frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "media/coding/speech_fixture.h"

namespace dederi::echo_rig {

constexpr double kFullScale = 32768.0;

template <typename T>
inline double Level(const T* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return e / static_cast<double>(n);
}

inline double ActiveLevelDbov(const coding_test::Speech& s) {
  const size_t n = static_cast<size_t>(s.rate / 100);
  double e = 0;
  size_t count = 0;
  for (size_t f = 0; f < s.frames.size() && (f + 1) * n <= s.samples.size(); ++f) {
    if (s.frames[f] != coding_test::FrameLabel::kSpeech) continue;
    e += Level(&s.samples[f * n], n);
    ++count;
  }
  return count == 0 ? -100 : 10 * std::log10(e / static_cast<double>(count) / (kFullScale * kFullScale));
}

// `voice` at `levelDbov` over its speech frames.
inline coding_test::Speech Talker(const char* voice, double levelDbov, int rate, int pauseMs) {
  coding_test::Speech s = coding_test::SpeechWithPauses(rate, pauseMs, voice);
  if (s.samples.empty()) return s;
  const double scale = std::pow(10.0, (levelDbov - ActiveLevelDbov(s)) / 20.0);
  for (int16_t& v : s.samples) v = static_cast<int16_t>(std::lround(std::clamp(v * scale, -32768.0, 32767.0)));
  return s;
}

// The processing's delay, if any, in what a talker's part of the output (`part`) holds of the
// talker (`talker`), matched from sample `from` on: the lag of 0..`most` samples where they match best.
inline size_t BestLag(const std::vector<double>& part, const std::vector<int16_t>& talker, size_t from, size_t most) {
  size_t lag = 0;
  double best = -1;
  for (size_t l = 0; l <= most; ++l) {
    double xy = 0;
    for (size_t i = from; i + l < part.size() && i < talker.size(); ++i) xy += part[i + l] * talker[i];
    if (xy > best) {
      best = xy;
      lag = l;
    }
  }
  return lag;
}

// Steady white or pink noise at `levelDbov`.
inline std::vector<double> Noise(size_t samples, bool pink, double levelDbov, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> d(0, 1);
  std::vector<double> out(samples);
  double b[7] = {};
  for (double& v : out) {
    const double w = d(random);
    if (!pink) {
      v = w;
      continue;
    }
    // A sum of first-order low passes spread over the band: -3 dB per octave within 1%.
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
  }
  double e = 0;
  for (const double v : out) e += v * v;
  const double scale = kFullScale * std::pow(10.0, levelDbov / 20.0) / std::sqrt(e / static_cast<double>(samples));
  for (double& v : out) v *= scale;
  return out;
}

}  // namespace dederi::echo_rig
