// The k-step maps of the Gaussian noise generator seed' = 31821 seed + 13849 (mod 2^16), as the
// noise kernel takes them: seed_k = mul[e] seed + add[e]; entries 4g .. 4g+3 hold the map for
// k = g + 1 (g = 0 .. 10), entries 44 .. 47 those for k = 12, 24, 36 and 48.
#pragma once

#include <cstdint>

namespace g729 {

struct GaussJumps {
  uint16_t mul[48];
  uint16_t add[48];
};

constexpr GaussJumps MakeGaussJumps() {
  GaussJumps t{};
  uint16_t am[49] = {}, bm[49] = {};
  uint16_t a = 1, b = 0;
  for (int k = 1; k <= 48; ++k) {
    a = static_cast<uint16_t>(a * 31821u);
    b = static_cast<uint16_t>(b * 31821u + 13849u);
    am[k] = a;
    bm[k] = b;
  }
  for (int g = 0; g < 11; ++g)
    for (int j = 0; j < 4; ++j) {
      t.mul[4 * g + j] = am[g + 1];
      t.add[4 * g + j] = bm[g + 1];
    }
  for (int j = 0; j < 4; ++j) {
    t.mul[44 + j] = am[12 * (j + 1)];
    t.add[44 + j] = bm[12 * (j + 1)];
  }
  return t;
}

// One copy per unit that includes this header (constants have internal linkage).
constexpr GaussJumps kGaussJumps = MakeGaussJumps();

}  // namespace g729
