#include "g729/g729a_encoder.h"

#include <algorithm>

namespace {

constexpr int32_t kTamingLimit = 983040000;

int32_t Zone(int32_t k) {
  return k / 40;
}

int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// 16384 + the error grown by the pitch gain, from the high and low halves of e.
int32_t GrownError(int32_t g, int32_t e) {
  const int64_t hi = e >> 16;
  const int64_t lo = (e & 0xFFFF) >> 1;
  return Sat32(16384 + (hi * g + ((lo * g) >> 15)) * 4);
}

}  // namespace

int32_t G729TamingTest(int32_t t1, const int32_t err[4]) {
  const int32_t z1 = Zone(std::max(t1 - 50, 0));
  const int32_t z2 = std::min(Zone(t1 + 8), 3);
  for (int32_t z = z2; z >= z1; --z)
    if (err[z] > kTamingLimit) return 1;
  return 0;
}

void G729TamingUpdate(int32_t g, int32_t t0, int32_t err[4]) {
  int32_t worst = -1;
  if (t0 < 40) {
    const int32_t x = GrownError(g, err[0]);
    worst = std::max(worst, x);
    worst = std::max(worst, GrownError(g, x));
  } else {
    const int32_t z2 = std::min(Zone(t0 - 1), 3);
    for (int32_t z = Zone(t0 - 40); z <= z2; ++z) worst = std::max(worst, GrownError(g, err[z]));
  }
  err[3] = err[2];
  err[2] = err[1];
  err[1] = err[0];
  err[0] = worst;
}

void G729FilteredCodeVector(int32_t index, const int16_t* code, const int16_t* h, int16_t* out) {
  int32_t pos[4] = {5 * (index & 7), 5 * ((index >> 3) & 7) + 1, 5 * ((index >> 6) & 7) + 2,
                    5 * ((index >> 10) & 7) + 3 + ((index >> 9) & 1)};
  std::sort(pos, pos + 4);
  for (int32_t i = 0; i < 40; ++i) {
    int32_t acc = 0;
    for (int32_t k = 0; k < 4 && pos[k] <= i; ++k) acc += code[pos[k]] >= 0 ? h[i - pos[k]] : -h[i - pos[k]];
    out[i] = static_cast<int16_t>(std::clamp(acc, -32768, 32767));
  }
}
