// Helpers of the adaptive speech codec's tests: instances that free themselves, a round
// trip through encoder and decoder, delay alignment and the log-spectral distance.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/coding/codecs/isac/isac.h"

namespace isac_test {

using namespace dederi;

struct InstanceDeleter {
  void operator()(IsacInstance* i) const { IsacFree(i); }
};
using Instance = std::unique_ptr<IsacInstance, InstanceDeleter>;

// An instance with both sides initialised for the given rates (kHz).
inline Instance Make(int16_t codingMode, int encoderKHz = 16, int decoderKHz = 16) {
  IsacInstance* raw = nullptr;
  EXPECT_EQ(IsacCreate(&raw), 0);
  Instance inst(raw);
  EXPECT_EQ(IsacSetEncoderSampleRate(raw, encoderKHz), 0);
  EXPECT_EQ(IsacSetDecoderSampleRate(raw, decoderKHz), 0);
  EXPECT_EQ(IsacInitEncoder(raw, codingMode), 0);
  EXPECT_EQ(IsacInitDecoder(raw), 0);
  return inst;
}

struct Coded {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<int16_t> decoded;
};

// Encodes everything (instantaneous mode) and decodes every payload with a second instance;
// kHz is the rate of both.
inline Coded RoundTrip(const std::vector<int16_t>& in, int rate, int frameMs, int kHz = 16) {
  Coded c;
  Instance enc = Make(1, kHz, kHz), dec = Make(1, kHz, kHz);
  EXPECT_EQ(IsacSetRateAndFrameSize(enc.get(), rate, static_cast<int16_t>(frameMs)), 0);
  uint8_t payload[600];
  int16_t out[1920];
  const size_t block = static_cast<size_t>(kHz) * 10;
  for (size_t at = 0; at + block <= in.size(); at += block) {
    const int n = IsacEncode(enc.get(), in.data() + at, payload);
    EXPECT_GE(n, 0);
    if (n <= 0) continue;
    c.payloads.emplace_back(payload, payload + n);
    int16_t type = -1;
    const int samples = IsacDecode(dec.get(), payload, static_cast<int16_t>(n), out, &type);
    EXPECT_EQ(samples, frameMs * kHz) << IsacGetErrorCode(dec.get());
    if (samples > 0) c.decoded.insert(c.decoded.end(), out, out + samples);
  }
  return c;
}

// Delay of b against a that maximises their correlation (0..maxDelay samples).
inline size_t Delay(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t maxDelay) {
  size_t best = 0;
  double bestValue = -1e300;
  for (size_t d = 0; d <= maxDelay; ++d) {
    double s = 0;
    for (size_t i = 0; i + d < b.size() && i < a.size(); ++i) s += static_cast<double>(a[i]) * b[i + d];
    if (s > bestValue) {
      bestValue = s;
      best = d;
    }
  }
  return best;
}

// Mean log-spectral distance (dB) over frames of `points` samples (256 at 16 kHz, 512 at
// 32 kHz) that carry speech, with a floor 50 dB below the loudest frame so that quiet bins
// do not dominate.
inline double LogSpectralDistance(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t delay,
                                  int points = 256) {
  std::vector<std::vector<double>> refSpectra, testSpectra;
  double loudest = 0;
  for (size_t at = 0; at + points + delay <= test.size() && at + points <= ref.size(); at += points) {
    std::vector<double> rs(points / 2), ts(points / 2);
    for (int k = 1; k < points / 2; ++k) {
      std::complex<double> r = 0, t = 0;
      for (int n = 0; n < points; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / points);
        const std::complex<double> e = std::polar(1.0, -2 * M_PI * k * n / points);
        r += w * ref[at + n] * e;
        t += w * test[at + delay + n] * e;
      }
      rs[k] = std::norm(r);
      ts[k] = std::norm(t);
      loudest = std::max(loudest, rs[k]);
    }
    refSpectra.push_back(rs);
    testSpectra.push_back(ts);
  }
  const double floor = loudest * 1e-5;
  double sum = 0;
  int frames = 0;
  for (size_t f = 0; f < refSpectra.size(); ++f) {
    double energy = 0;
    for (double v : refSpectra[f]) energy += v;
    if (energy < floor * points) continue;  // a pause
    double d = 0;
    for (int k = 1; k < points / 2; ++k) {
      const double x = 10 * std::log10(std::max(refSpectra[f][k], floor) / std::max(testSpectra[f][k], floor));
      d += x * x;
    }
    sum += std::sqrt(d / (points / 2 - 1));
    ++frames;
  }
  return frames ? sum / frames : 100.0;
}

// Length of the lower-band stream of a payload with an upper-band section: the offset whose
// section byte reaches the end and whose check word holds.
inline size_t LowerBandLength(const std::vector<uint8_t>& p) {
  for (size_t l = 1; l + 6 <= p.size(); ++l) {
    if (l + p[l] != p.size() || p[l] <= 5) continue;
    uint32_t word = 0;
    IsacChecksum(p.data() + l + 1, p[l] - 5u, &word);
    const size_t at = p.size() - 4;
    if (word == (uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3])) return l;
  }
  return 0;
}

}  // namespace isac_test
