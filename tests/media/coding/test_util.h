// Helpers shared by the coding tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_tree.h"

namespace coding_test {

inline std::vector<int16_t> LoadSpeech16k() {
  std::vector<int16_t> out;
  std::FILE* f = std::fopen(test_tree::Source("tests/media/coding/data/speech16k.raw").c_str(), "rb");
  if (!f) return out;
  int16_t buf[512];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 512, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Signal-to-noise ratio in dB of `test` against `ref`, skipping `delay` samples of
// codec delay in `test`.
inline double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t delay) {
  double sig = 0;
  double err = 0;
  for (size_t i = 0; i + delay < test.size() && i < ref.size(); ++i) {
    double r = ref[i];
    double d = r - test[i + delay];
    sig += r * r;
    err += d * d;
  }
  if (err == 0) return 200.0;
  return 10.0 * std::log10(sig / err);
}

// Best SNR over a small range of delays (filter-bank delay of a wideband codec).
inline double BestSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t* bestDelay) {
  double best = -1e9;
  for (size_t d = 0; d < 64; ++d) {
    double s = SnrDb(ref, test, d);
    if (s > best) {
      best = s;
      if (bestDelay) *bestDelay = d;
    }
  }
  return best;
}

}  // namespace coding_test
