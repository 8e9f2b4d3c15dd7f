/*
 * Sums of products are gathered in 64 bits and brought back to 16 or 32 bits by shifts and
 * saturation. Autocorrelation yields the r that LevinsonDurbin turns into a Q12 predictor, the
 * form that AnalysisFilter and SynthesisFilter take. The functions keep no state of their own;
 * filter and resampler memory belongs to the caller.
 */
#include "media/coding/signal_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dederi {

int64_t Energy(const int16_t* x, int count) {
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += static_cast<int64_t>(x[i]) * x[i];
  return sum;
}

int64_t Dot(const int16_t* a, const int16_t* b, int count) {
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += static_cast<int64_t>(a[i]) * b[i];
  return sum;
}

int Autocorrelation(const int16_t* x, int count, int lags, int32_t* r) {
  int64_t wide[32] = {};
  if (lags > 32) lags = 32;
  if (lags <= 0) return 0;
  for (int k = 0; k < lags; ++k) {
    wide[k] = k < count ? Dot(x + k, x, count - k) : 0;
  }
  // Lag 0 has the largest magnitude, so the shift that fits it fits the others: 2^33 needs a shift
  // of 3, giving 2^30.
  int shift = 0;
  while ((wide[0] >> shift) > INT32_MAX) ++shift;
  for (int k = 0; k < lags; ++k) r[k] = static_cast<int32_t>(wide[k] >> shift);
  return shift;
}

// Works in double precision and raises the predictor order by one per round. With r = {1000, 500}
// and order 1, km is -0.5, k[0] is -16384 and lpc is {4096, -2048}. r must hold order + 1 values;
// after false, k and lpc may be partly written.
bool LevinsonDurbin(const int32_t* r, int order, int16_t* k, int16_t* lpc) {
  double a[33] = {1.0};
  double tmp[33];
  if (order > 32) return false;
  double err = r[0];
  if (err <= 0) return false;
  for (int m = 1; m <= order; ++m) {
    double acc = r[m];
    for (int i = 1; i < m; ++i) acc += a[i] * r[m - i];
    double km = -acc / err;
    // A reflection coefficient of magnitude 1 or more would make the synthesis filter unstable.
    if (std::fabs(km) >= 1.0) return false;
    std::memcpy(tmp, a, sizeof(a));
    for (int i = 1; i < m; ++i) a[i] = tmp[i] + km * tmp[m - i];
    a[m] = km;
    err *= 1.0 - km * km;
    k[m - 1] = Sat16(static_cast<int32_t>(std::lround(km * 32768.0)));
  }
  if (lpc) {
    for (int i = 0; i <= order; ++i) {
      double v = std::round(a[i] * 4096.0);
      if (v > 32767 || v < -32768) return false;  // the Q12 form cannot hold it
      lpc[i] = static_cast<int16_t>(v);
    }
  }
  return true;
}

int16_t NormalisedCorrelationQ14(int64_t x, int64_t ea, int64_t eb) {
  if (x <= 0 || ea <= 0 || eb <= 0) return 0;
  // Converting before multiplying keeps the product of two large energies from overflowing 64
  // bits.
  double c = static_cast<double>(x) / std::sqrt(static_cast<double>(ea) * static_cast<double>(eb));
  int32_t q = static_cast<int32_t>(c * 16384.0);
  return static_cast<int16_t>(q > 16384 ? 16384 : q);
}

void AnalysisFilter(const int16_t* x, int count, const int16_t* lpc, int order, int16_t* residual) {
  for (int n = 0; n < count; ++n) {
    int64_t acc = 0;
    for (int i = 0; i <= order; ++i) acc += static_cast<int64_t>(lpc[i]) * x[n - i];
    residual[n] = Sat16((acc + 2048) >> 12);
  }
}

void SynthesisFilter(const int16_t* in, int count, const int16_t* lpc, int order, int16_t* state, int16_t* out) {
  for (int n = 0; n < count; ++n) {
    int64_t acc = static_cast<int64_t>(in[n]) * 4096;
    // lpc[0] is taken as 1.0 (4096) and not read, which is why the input is scaled by 4096 above.
    for (int i = 1; i <= order; ++i) acc -= static_cast<int64_t>(lpc[i]) * state[i - 1];
    int16_t y = Sat16((acc + 2048) >> 12);
    for (int i = order - 1; i > 0; --i) state[i] = state[i - 1];
    if (order > 0) state[0] = y;
    out[n] = y;
  }
}

namespace {

// Blackman-windowed sinc low pass at 14.5 kHz (for 48 kHz input), Q15, each phase summing to
// 32768. The first phase lands halfway between two inputs, the second on an input.
constexpr int32_t kResample48To32Phase0[8] = {53, -1076, 1272, 16135, 16135, 1272, -1076, 53};
constexpr int32_t kResample48To32Phase1[8] = {29, -251, -1372, 8080, 19825, 8080, -1372, -251};

}  // namespace

void Resample48khzTo32khz(const int32_t* in, int32_t* out, int blocks) {
  // Block k reads inputs 3k..3k+8 and then writes outputs 2k and 2k+1, below every input a
  // later block reads, so the work can be done in place.
  for (int k = 0; k < blocks; ++k) {
    const int32_t* x = in + 3 * k;
    int64_t a = 0;
    int64_t b = 0;
    // The first output lies at input position 3.5 and the second at 5, the next block's at 6.5 and
    // 8, an even step of 1.5 inputs.
    for (int i = 0; i < 8; ++i) {
      a += static_cast<int64_t>(kResample48To32Phase0[i]) * x[i];
      b += static_cast<int64_t>(kResample48To32Phase1[i]) * x[i + 1];
    }
    out[2 * k] = static_cast<int32_t>(std::clamp<int64_t>(a, INT32_MIN, INT32_MAX));
    out[2 * k + 1] = static_cast<int32_t>(std::clamp<int64_t>(b, INT32_MIN, INT32_MAX));
  }
}

}  // namespace dederi
