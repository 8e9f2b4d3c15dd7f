/*
 * Condenses background sound into a few bytes and grows similar noise from them. The encoder
 * measures the energy and reflection coefficients of each frame, smooths them in its state and
 * writes a SID when the interval has run out or the caller forces one. CngUpdateSid only stores
 * targets in the decoder state; CngGenerate moves the values in use towards them on each call and
 * filters random numbers accordingly. Both sides use the same level table. Filter history and seed
 * persist between calls, so consecutive blocks join without a break.
 */
#include "media/coding/codecs/cng/cng.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/coding/signal_util.h"

namespace dederi {

namespace {

constexpr int kLevels = 94;

// Each step is 1 dB of power, so ten steps divide by ten: v[0] is 1081109975 and v[20] is
// 10811100.
struct LevelTable {
  int32_t v[kLevels];
  LevelTable() {
    for (int i = 0; i < kLevels; ++i) {
      double x = std::round(1081109975.0 * std::pow(10.0, -i / 10.0));
      v[i] = x < 1 ? 1 : static_cast<int32_t>(x);
    }
  }
};

// The table is built on the first call and is read-only afterwards.
const LevelTable& Levels() {
  static const LevelTable table;
  return table;
}

// Bandwidth-expansion window applied to the autocorrelation (Q15).
constexpr int32_t kCorrWindow[kCngMaxOrder] = {32702, 32636, 32570, 32505, 32439, 32374,
                                               32309, 32244, 32179, 32114, 32049, 31985};

// Energy per sample of a frame, kept within 32 bits.
int32_t EnergyPerSample(const int16_t* x, int count) {
  if (count <= 0) return 0;
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += static_cast<int64_t>(x[i]) * x[i];
  int64_t e = sum / count;
  return e > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e);
}

// Gaussian values with a standard deviation of 8192 (Q13 unit variance), from a
// linear congruential generator kept in the state's seed.
int16_t NextGaussian(uint32_t* seed) {
  // Each call advances the seed by two steps. Adding 0.5 keeps the result strictly between 0 and
  // 1, so the logarithm below stays finite.
  auto uniform = [seed]() {
    *seed = *seed * 69069u + 1u;
    return ((*seed >> 8) + 0.5) / 16777216.0;
  };
  double u1 = uniform();
  double u2 = uniform();
  // Box-Muller transform. The smallest u1 gives nearly 5.9 standard deviations, about 48000, which
  // is why the result is saturated to 16 bits.
  double g = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2) * 8192.0;
  return Sat16(static_cast<int32_t>(std::lround(g)));
}

}  // namespace

int32_t CngLevel(int index) {
  if (index < 0) index = 0;
  if (index >= kLevels) index = kLevels - 1;
  return Levels().v[index];
}

// Raises the model order by one per pass. With k = {16384, 8192} the first pass gives a[1] = 2048
// (0.5 in Q12); the second gives a[2] = 1024 and a[1] = 2048 + 512 = 2560.
void ReflectionToLpc(const int16_t* k, int order, int16_t* a) {
  int16_t any[kCngMaxOrder + 1];
  a[0] = 4096;
  if (order <= 0) return;
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  for (int m = 1; m < order; ++m) {
    any[0] = a[0];
    any[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    for (int i = 1; i <= m; ++i) {
      // Each new value needs a[i] and its mirror a[m + 1 - i] from the previous order, so results
      // collect in a scratch array and are copied back after the pass.
      any[i] = Sat16(a[i] + ((a[m + 1 - i] * k[m] + 16384) >> 15));
    }
    for (int i = 0; i <= m + 1; ++i) a[i] = any[i];
  }
}

// The block is zeroed, so initialised is 0 and CngEncode refuses it until CngInitEncoder has run.
int16_t CngCreateEncoder(CngEncState** state) {
  if (state == nullptr) return -1;
  *state = static_cast<CngEncState*>(std::calloc(1, sizeof(CngEncState)));
  return *state == nullptr ? -1 : 0;
}

int16_t CngCreateDecoder(CngDecState** state) {
  if (state == nullptr) return -1;
  *state = static_cast<CngDecState*>(std::calloc(1, sizeof(CngDecState)));
  return *state == nullptr ? -1 : 0;
}

int16_t CngInitEncoder(CngEncState* s, uint16_t sampleRate, int16_t sidIntervalMs, int16_t order) {
  if (s == nullptr) return -1;
  // The order is checked before the state is cleared, so a refused call changes nothing but
  // errorCode and an earlier setup stays usable.
  if (order < 1 || order > kCngMaxOrder) {
    s->errorCode = kCngDisallowedLpcOrder;
    return -1;
  }
  std::memset(s, 0, sizeof(*s));
  s->order = order;
  s->sampleRate = sampleRate;
  s->sidIntervalMs = sidIntervalMs;
  s->seed = 7777;
  s->initialised = 1;
  return 0;
}

int16_t CngInitDecoder(CngDecState* s) {
  if (s == nullptr) return -1;
  std::memset(s, 0, sizeof(*s));
  s->seed = 7777;
  s->order = 5;
  s->initialised = 1;
  return 0;
}

int16_t CngEncode(CngEncState* s, const int16_t* speech, int16_t count, uint8_t* sid, int16_t* bytes,
                  int16_t forceSid) {
  if (s == nullptr) return -1;
  if (bytes) *bytes = 0;
  if (s->initialised != 1) {
    s->errorCode = kCngEncoderNotInitialized;
    return -1;
  }
  if (count > kCngMaxSamples) {
    s->errorCode = kCngTooManySamples;
    return -1;
  }
  if (count < 0) count = 0;
  const int order = s->order;

  // Below an energy of 2 the analysis is skipped and the coefficients stay 0, which lets the
  // smoothed ones decay.
  int32_t e = EnergyPerSample(speech, count);
  int16_t refl[kCngMaxOrder + 1] = {};
  if (e >= 2) {
    // Hanning window, then autocorrelation with bandwidth expansion.
    int16_t w[kCngMaxSamples];
    for (int i = 0; i < count; ++i) {
      // Dividing by count + 1 keeps both end weights above 0. The weight is Q14, so its product
      // with a sample fits in 32 bits.
      double h = 0.5 * (1.0 - std::cos(6.283185307179586 * (i + 1) / (count + 1)));
      w[i] = static_cast<int16_t>((speech[i] * static_cast<int32_t>(h * 16384.0 + 0.5)) >> 14);
    }
    int64_t acf[kCngMaxOrder + 1] = {};
    for (int k = 0; k <= order; ++k) {
      int64_t sum = 0;
      for (int i = k; i < count; ++i) sum += static_cast<int64_t>(w[i]) * w[i - k];
      acf[k] = sum;
    }
    // All lags are shifted by the same amount, which preserves their ratios. Lag 0 is the largest
    // in magnitude, so once it fits in 32 bits the others do too.
    int shift = 0;
    while ((acf[0] >> shift) > INT32_MAX) ++shift;
    int32_t corr[kCngMaxOrder + 1] = {};
    for (int k = 0; k <= order; ++k) corr[k] = static_cast<int32_t>(acf[k] >> shift);
    // Windowing can truncate each sample to 0; the recursion then still gets a non-zero lag 0.
    if (corr[0] == 0) corr[0] = 32767;
    for (int k = 1; k <= order; ++k) {
      int64_t v = static_cast<int64_t>(corr[k]) * kCorrWindow[k - 1];
      corr[k] = static_cast<int32_t>(v / 32768);  // sign kept
    }
    std::memcpy(s->correlation, corr, sizeof(int32_t) * (order + 1));
    // On failure the call ends before the smoothed values and the timer change, and no SID is
    // written even when forced.
    if (!LevinsonDurbin(corr, order, refl)) return 0;
  }

  if (forceSid) {
    for (int i = 0; i < order; ++i) s->reflection[i] = refl[i];
    s->energy = e;
  } else {
    // Weights of about 0.4 for the new value and 0.6 for the old one. The energy below moves by a
    // quarter: 1000 followed by 2000 gives 250 + 500 + 500 = 1250.
    for (int i = 0; i < order; ++i)
      s->reflection[i] = static_cast<int16_t>((refl[i] * 13107 + s->reflection[i] * 19661) >> 15);
    s->energy = (s->energy >> 2) + (s->energy >> 1) + (e >> 2);
  }
  if (s->energy <= 0) s->energy = 1;

  // Duration of this frame in ms: 160 samples at 8000 Hz give 20. A zero rate gives 0 and avoids
  // the division.
  int16_t msStep = s->sampleRate ? static_cast<int16_t>(count * 1000 / s->sampleRate) : 0;
  // The timer is tested before this frame is added. With 20 ms frames and a 100 ms interval, a SID
  // frame leaves 20 and the fifth frame after it sends the next.
  if (s->msSinceSid >= s->sidIntervalMs || forceSid) {
    int index = 94;
    // Picks the first level below the energy: 1000000 lies between v[30] and v[31] = 858756, so 31
    // is sent. If none qualifies, 94 stays, which CngUpdateSid lowers to 93.
    for (int i = 1; i <= 92; ++i) {
      if (Levels().v[i] < s->energy) {
        index = i;
        break;
      }
    }
    sid[0] = static_cast<uint8_t>(index);
    for (int i = 0; i < order; ++i) {
      // Rounds Q15 to 8 bits. Order 12 sends a signed byte and lower orders add 127, so 8192
      // travels as 32 or as 159; CngUpdateSid must undo the same mapping.
      int32_t q = (s->reflection[i] + 128) >> 8;
      sid[i + 1] = static_cast<uint8_t>(order == kCngMaxOrder ? q : q + 127);
    }
    s->msSinceSid = 0;
    if (bytes) *bytes = static_cast<int16_t>(order + 1);
    s->msSinceSid = static_cast<int16_t>(s->msSinceSid + msStep);
    return static_cast<int16_t>(order + 1);
  }
  s->msSinceSid = static_cast<int16_t>(s->msSinceSid + msStep);
  return 0;
}

int16_t CngUpdateSid(CngDecState* s, uint8_t* sid, int16_t length) {
  if (s == nullptr) return -1;
  if (s->initialised != 1) {
    s->errorCode = kCngDecoderNotInitialized;
    return -1;
  }
  // A SID carries at least its level byte.
  if (sid == nullptr || length < 1) return -1;
  // The order is not transmitted; it follows from the payload length and also selects the byte
  // format. Coefficients past 12 are ignored.
  int order = length - 1;
  if (order > kCngMaxOrder) order = kCngMaxOrder;
  if (sid[0] > 93) sid[0] = 93;
  int32_t v = Levels().v[sid[0]];
  // Takes five eighths of the table level, so index 31 gives 429378 + 107344 = 536722.
  s->targetEnergy = (v >> 1) + ((v >> 1) >> 2);
  for (int i = 0; i < order; ++i) {
    int32_t k = order == kCngMaxOrder ? static_cast<int8_t>(sid[i + 1]) * 256 : (sid[i + 1] - 127) * 256;
    s->targetReflection[i] = static_cast<int16_t>(k);
  }
  // CngGenerate runs the full order, so coefficients left from a longer SID must be cleared.
  for (int i = order; i <= kCngMaxOrder; ++i) s->targetReflection[i] = 0;
  s->order = static_cast<int16_t>(order);
  return 0;
}

int16_t CngGenerate(CngDecState* s, int16_t* out, int16_t count, int16_t newPeriod) {
  if (s == nullptr) return -1;
  if (count > kCngMaxSamples) {
    s->errorCode = kCngTooManySamples;
    return -1;
  }
  if (count <= 0) return 0;
  // Weights of about 0.4 new and 0.6 old at the start of a period, otherwise 0.2 and 0.8. The
  // change is made per call, not per sample, so its speed depends on the block length.
  int32_t wNew = newPeriod ? 13107 : 6553;
  int32_t wOld = newPeriod ? 19661 : 26214;
  // Halves the distance to the target on each call: from 0 towards 536722 it reaches 268361, then
  // 402541.
  s->usedEnergy = s->targetEnergy / 2 + s->usedEnergy / 2;
  for (int i = 0; i < kCngMaxOrder; ++i) {
    s->usedReflection[i] = static_cast<int16_t>((wNew * s->targetReflection[i] + wOld * s->usedReflection[i]) >> 15);
  }

  int16_t lpc[kCngMaxOrder + 1];
  ReflectionToLpc(s->usedReflection, kCngMaxOrder, lpc);

  // Residual gain of the model, Q13.
  int32_t g = 8192;
  // Multiplies g by 1 - k squared for each coefficient, which offsets the gain the all-pole filter
  // adds. A k of 16384 takes 8192 down to 6143.
  for (int i = 0; i < kCngMaxOrder; ++i) {
    int32_t k = s->usedReflection[i];
    int32_t t = 32767 - ((k * k) >> 15);
    g = (g * t) >> 15;
  }
  int32_t sqrtG = static_cast<int32_t>(std::sqrt(static_cast<double>(g)) * 64.0);
  sqrtG = static_cast<int16_t>(sqrtG > 32767 ? 32767 : sqrtG);
  int32_t sqrtE = static_cast<int32_t>(std::sqrt(static_cast<double>(s->usedEnergy)));
  // With no reflection and an energy of 10000, sqrtG is 5792 and sqrtE is 100, so scale is 212 and
  // the excitation has a standard deviation of about 106.
  int64_t scale = ((static_cast<int64_t>(sqrtG) * 3 / 2) * sqrtE) >> 12;
  s->usedScale = Sat16(static_cast<int32_t>(scale));

  for (int n = 0; n < count; ++n) {
    int32_t x = (static_cast<int64_t>(NextGaussian(&s->seed) >> 1) * scale) >> 13;
    // All-pole filter in Q12; filterStateLow keeps the fraction the 16-bit history drops.
    int64_t acc = static_cast<int64_t>(x) * 4096;
    for (int k = 1; k <= kCngMaxOrder; ++k) {
      // The low part is 0 to 4095 even for negative values, so the sum restores the exact Q12
      // output: -1 is stored as -1 and 4095.
      int32_t past = s->filterState[k - 1] * 4096 + s->filterStateLow[k - 1];
      acc -= (static_cast<int64_t>(lpc[k]) * past) >> 12;
    }
    int64_t y = acc;  // Q12
    // Clamped before being stored, so the integer part fits the 16-bit history.
    if (y > 32767LL * 4096) y = 32767LL * 4096;
    if (y < -32768LL * 4096) y = -32768LL * 4096;
    // Runs from the oldest entry down so that none is overwritten before it has moved.
    for (int k = kCngMaxOrder - 1; k > 0; --k) {
      s->filterState[k] = s->filterState[k - 1];
      s->filterStateLow[k] = s->filterStateLow[k - 1];
    }
    int32_t yi = static_cast<int32_t>(y);
    s->filterState[0] = static_cast<int16_t>(yi >> 12);
    s->filterStateLow[0] = static_cast<int16_t>(yi & 4095);
    out[n] = static_cast<int16_t>((yi + 2048) >> 12 > 32767 ? 32767 : (yi + 2048) >> 12);
  }
  return 0;
}

// No successful call resets the code; it stays until a later error replaces it or an
// initialisation clears the state.
int16_t CngGetErrorCode(const CngDecState* s) {
  return s ? s->errorCode : -1;
}
int16_t CngGetEncoderErrorCode(const CngEncState* s) {
  return s ? s->errorCode : -1;
}

}  // namespace dederi
