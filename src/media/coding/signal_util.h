// Fixed-point signal helpers shared by the comfort-noise codec, NetEq's concealment and
// time-stretching, and the Opus adapter (library-internal).
#pragma once

#include <cstdint>

namespace dederi {

inline int16_t Sat16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

inline int16_t Sat16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// Sum of squares of count samples (64 bits: never overflows for int16 input).
int64_t Energy(const int16_t* x, int count);
// Cross product of two vectors.
int64_t Dot(const int16_t* a, const int16_t* b, int count);
// r[k] = sum x[i] x[i - k] over the vector, k = 0..lags-1, scaled down by a common
// shift so that r[0] fits 31 bits; returns the shift.
int Autocorrelation(const int16_t* x, int count, int lags, int32_t* r);
// Levinson-Durbin recursion: Q15 reflection coefficients k[order] and, when lpc is
// given, the Q12 predictor lpc[order + 1] (lpc[0] = 4096). False when unstable.
bool LevinsonDurbin(const int32_t* r, int order, int16_t* k, int16_t* lpc = nullptr);
// Normalised correlation x / sqrt(ea * eb) in Q14, limited to 0..16384.
int16_t NormalisedCorrelationQ14(int64_t x, int64_t ea, int64_t eb);
// Prediction error of x[0..count) under the Q12 predictor of order `order`; x must
// have `order` valid samples before x[0].
void AnalysisFilter(const int16_t* x, int count, const int16_t* lpc, int order, int16_t* residual);
// All-pole synthesis filter with a Q12 predictor; state holds the last `order`
// outputs (state[0] the newest).
void SynthesisFilter(const int16_t* in, int count, const int16_t* lpc, int order, int16_t* state, int16_t* out);

// 48 kHz to 32 kHz: every three input samples give two output samples. in holds the last
// kResample48To32History samples of the previous call followed by 3 x blocks new samples;
// out receives 2 x blocks values in Q15 (shift right by 15 for samples). out may equal in.
constexpr int kResample48To32History = 7;
void Resample48khzTo32khz(const int32_t* in, int32_t* out, int blocks);

}  // namespace dederi
