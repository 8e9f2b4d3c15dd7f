/*
 * Turns background-noise energies into a 5-bit gain index and builds the random excitation that
 * fills a noise subframe. G729SidGain brings its energies to one exponent and passes them to
 * G729QuantEnergy, which picks an index on a log2 scale; G729SidGainValue maps that index back to
 * a gain. G729NoiseExcitation mixes adaptive, Gaussian and pulse parts in the caller's buffer,
 * then solves for the pulse gain that meets an energy target. Seed, counter and past excitation
 * belong to the caller, so subframes must be generated in order, with the draws in an unchanged
 * sequence.
 */
#include "g729/g729a_dtx.h"

#include <cstring>

#include "g729/g729_tables.h"
#include "g729/sc.h"
#include "g729/vec.h"

namespace {

constexpr int kDtxPast = 154;
constexpr int kDtxSub = 40;

constexpr int16_t kLog2Table[33] = {0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549, 11716, 12855,
                                    13967, 15054, 16117, 17156, 18172, 19167, 20142, 21097, 22033, 22951, 23852,
                                    24735, 25603, 26455, 27291, 28113, 28922, 29716, 30497, 31266, 32023, 32767};
constexpr int16_t kEnergyFactor[3] = {820, 52, 26};
constexpr int16_t kShiftMargin[3] = {0, 0, 1};

int16_t Draw(int16_t* seed) {
  *seed = static_cast<int16_t>(*seed * 31821 + 13849);
  return *seed;
}

int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Integer square root by a bit search from the top.
int64_t Isqrt(int64_t v) {
  int64_t r = 0;
  // The root is built from bit 31 down, so v must stay below 2^62 or t * t would overflow. The
  // result is rounded down: 10 gives 3.
  for (int64_t bit = int64_t{1} << 31; bit > 0; bit >>= 1) {
    const int64_t t = r + bit;
    if (t * t <= v) r = t;
  }
  return r;
}

// Gain f of the four pulses that brings sum (x + f p)^2 to the target: the smaller root of
// 4 f^2 + 2 b f + c = 0, or false when there is none.
bool SolvePulseGain(int64_t b, int64_t c, int16_t* gain) {
  const int64_t d = b * b - 4 * c;
  if (d < 0) return false;
  const int64_t s = Isqrt(d);
  // The sign of b selects the root nearer zero. With b = 6 and c = -16, d is 100, s is 10 and f is
  // 1; the other root is -4.
  int64_t f = b >= 0 ? (-b + s) / 4 : (-b - s) / 4;
  f = f > 5000 ? 5000 : (f < -5000 ? -5000 : f);
  *gain = static_cast<int16_t>(f);
  return true;
}

}  // namespace

int32_t G729Norm32(int32_t x) {
  return x <= 0 ? 0 : __builtin_clz(static_cast<uint32_t>(x)) - 1;
}

void G729Log2(int32_t x, int16_t* exponent, int16_t* fraction) {
  if (x <= 0) {
    *exponent = 0;
    *fraction = 0;
    return;
  }
  const int32_t n = G729Norm32(x);
  const uint32_t xn = static_cast<uint32_t>(x) << n;
  // Bit 30 is set after normalising, so i stays in 0..31 and i + 1 inside the table. For x = 3 the
  // exponent is 1, i is 16 and the fraction 19167, about 0.585.
  const int32_t i = static_cast<int32_t>((xn >> 25) & 63) - 32;
  const int32_t a = static_cast<int32_t>((xn >> 10) & 0x7FFF);
  *exponent = static_cast<int16_t>(30 - n);
  *fraction = static_cast<int16_t>((kLog2Table[i] * 32768 - (kLog2Table[i] - kLog2Table[i + 1]) * a) >> 15);
}

void G729QuantEnergy(int32_t value, int32_t shift, int16_t* energy, int16_t* index) {
  int16_t e, f;
  G729Log2(value, &e, &f);
  // x is the logarithm in steps of 1/1024. A value of 1000 with shift 0 gives x = 10205, index 13
  // and energy 30.
  const int32_t x = (e - shift) * 1024 + (f + 16) / 32;
  int32_t idx, en;
  if (x <= -2721) {
    idx = 0, en = -12;
  } else if (x > 22111) {
    idx = 31, en = 66;
  } else if (x > 4762) {
    idx = ((x - 340) * 193 >> 17) - 1;
    if (idx < 6) idx = 6;
    en = 2 * idx + 4;
  } else {
    idx = (x + 3401) * 24 >> 15;
    if (idx < 1) idx = 1;
    en = 4 * idx - 8;
  }
  *index = static_cast<int16_t>(idx);
  *energy = static_cast<int16_t>(en);
}

void G729SidGain(const int16_t* energies, const int16_t* exponents, int32_t count, int16_t* energy, int16_t* index) {
  // The energy factors are Q15 fractions, so the total shift carries their 15 bits.
  int64_t value;
  int32_t shift;
  if (count == 0) {
    // A saved excitation energy is its mantissa times 2^exponent.
    value = int64_t{energies[0]} * kEnergyFactor[0];
    shift = 15 - exponents[0];
  } else {
    // Residual energies are their mantissa times 2^-exponent: align them to the smallest.
    int32_t least = exponents[0];
    for (int32_t k = 1; k < count; ++k) least = exponents[k] < least ? exponents[k] : least;
    // The margin lowers least and shift together, so the result keeps its scale. Mantissas 800 and
    // 200 with exponents 5 and 3 give least = 2, right shifts of 3 and 1, and a sum of 200.
    least -= kShiftMargin[count];
    int64_t sum = 0;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t d = exponents[k] - least;
      sum += d >= 31 ? 0 : energies[k] >> d;
    }
    value = sum * kEnergyFactor[count];
    shift = least + 15;
  }
  if (value > INT32_MAX) value = INT32_MAX;
  G729QuantEnergy(static_cast<int32_t>(value), shift, energy, index);
}

int16_t G729SidGainValue(int32_t index) {
  return g729_tables::kTabSidgain[index & 31];
}

void G729NoiseExcitation(int16_t gain, int16_t* exc, int16_t* seed, int16_t* counter, int16_t* pitch_gain,
                         int16_t* delay) {
  // Random pitch, pulses and pitch gain.
  const uint16_t r1 = static_cast<uint16_t>(Draw(seed));
  int16_t frac = static_cast<int16_t>((r1 & 3) - 1);
  if (frac == 2) frac = 0;
  const int16_t t0 = static_cast<int16_t>(((r1 >> 2) & 63) + 40);
  int32_t pos[4], sign[4];
  // Each pulse has its own remainder modulo 5, the last one taking 3 or 4, so positions never
  // coincide. The 4 f^2 term in SolvePulseGain depends on that.
  pos[0] = 5 * ((r1 >> 8) & 7), sign[0] = (r1 >> 11) & 1;
  pos[1] = 5 * ((r1 >> 12) & 7) + 1, sign[1] = (r1 >> 15) & 1;
  const uint16_t r2 = static_cast<uint16_t>(Draw(seed));
  pos[2] = 5 * (r2 & 7) + 2, sign[2] = (r2 >> 3) & 1;
  pos[3] = 5 * ((r2 >> 5) & 7) + 3 + ((r2 >> 4) & 1), sign[3] = (r2 >> 8) & 1;
  int16_t gp = static_cast<int16_t>(static_cast<uint16_t>(Draw(seed)) & 8191);

  const int16_t d[2] = {t0, frac};
  ScAdaptiveVectorFrac3(d, exc);
  int16_t* x = exc + kDtxPast;

  // Gaussian vector normalised by its energy and scaled to the noise gain.
  int16_t g[kDtxSub];
  ScGaussNoise(seed, g, kDtxSub);
  if (*counter < 32) ++*counter;
  int32_t inv = 0;
  VecDotProdScaled16(g, g, kDtxSub, &inv, 0);
  ScInvSqrt32(&inv, 1);
  const int32_t t = gain + ((gain * 19043 + 16384) >> 15);
  const int32_t p = (inv >> 16) * t + ((((inv & 0xFFFF) >> 1) * t) >> 15);
  // c keeps the leading bits of p and s makes up the remaining shift, so g is scaled by p / 65536
  // overall. For p = 2^20, n is 10, c is 2^14 and the final left shift of 5 completes a factor of
  // 16.
  const int32_t n = G729Norm32(p);
  const int32_t c = static_cast<int32_t>((static_cast<int64_t>(p) << n) >> 16);
  ScMulConstScaled16(g, c, g, kDtxSub, 15);
  const int32_t s = n - 15;
  if (s < 0) {
    VecShiftLeftInPlace16(-s, g, kDtxSub);
  } else if (s > 0) {
    VecAddConstInPlaceSat16(1 << (s - 1), g, kDtxSub);
    VecShiftRightInPlace16(s, g, kDtxSub);
  }
  int64_t eg = 0;
  for (int16_t v : g) eg += int64_t{v} * v;
  const int64_t target = 4 * eg;  // the Gaussian part carries a quarter of the noise energy

  ScMulConstInPlace(gp, x, kDtxSub, 14);
  VecAddInPlaceScaled16(g, x, kDtxSub, 0);
  int64_t e = 0, b = 0;
  for (int i = 0; i < kDtxSub; ++i) e += int64_t{x[i]} * x[i];
  for (int k = 0; k < 4; ++k) b += sign[k] ? x[pos[k]] : -x[pos[k]];
  int16_t f = 0;
  if (!SolvePulseGain(b, e - target, &f)) {
    // Too much adaptive energy: keep the Gaussian part alone.
    std::memcpy(x, g, sizeof g);
    gp = 0;
    b = 0;
    for (int k = 0; k < 4; ++k) b += sign[k] ? x[pos[k]] : -x[pos[k]];
    // The Gaussian part already holds a quarter of the target, so c is minus three quarters of it
    // (24576 / 32768). As c is not positive, a real root exists.
    if (!SolvePulseGain(b, -(target * 24576 >> 15), &f)) f = 0;
  }
  for (int k = 0; k < 4; ++k) x[pos[k]] = Sat16(sign[k] ? int64_t{x[pos[k]]} + f : int64_t{x[pos[k]]} - f);
  if (pitch_gain) *pitch_gain = gp;
  if (delay) *delay = t0;
}
