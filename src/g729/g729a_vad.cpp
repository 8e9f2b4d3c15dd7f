/*
 * Measures a frame's full-band and low-band log energy, spectral distance and zero-crossing rate,
 * and tests how far they lie from running background averages. The first 31 frames only gather
 * starting averages. From frame 32 on, a set of linear thresholds gives a first decision, hangover
 * rules smooth it, and frames near the background pull the averages towards themselves. A
 * separately tracked minimum energy restarts the energy average when it drifts.
 */
#include "g729/g729a_vad.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "g729/g729a_dtx.h"
#include "g729/vec.h"

namespace {

constexpr int16_t kLowBandAutocorr[13] = {7869, 7011, 4838, 2299, 321, -660, -782, -484, -164, 3, 39, 21, 4};
// Turn the sums over the first 32 frames into means, by the number of low-energy frames.
constexpr int16_t kMeanFactor[33] = {32767, 16913, 17476, 18079, 18725, 19418, 20165, 20972, 21845, 22795, 23831,
                                     24966, 26214, 27594, 29127, 30840, 32767, 17476, 18725, 20165, 21845, 23831,
                                     26214, 29127, 32767, 18725, 21845, 26214, 32767, 21845, 32767, 32767, 0};
// Factor over 2^shift is 32 / (32 - k), because each low-energy frame added nothing: k = 24 gives
// 32767 / 2^13, about 4.
constexpr int16_t kMeanShift[33] = {15, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                    13, 13, 13, 13, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 10, 15};
constexpr int16_t kUpdate[6][6] = {{24576, 8192, 26214, 6554, 19661, 13017}, {31130, 1638, 30147, 2621, 21299, 11469},
                                   {31785, 983, 30802, 1966, 22938, 9830},   {32440, 328, 31457, 1311, 24576, 8192},
                                   {32604, 164, 32440, 328, 24576, 8192},    {32604, 164, 32702, 66, 24576, 8192}};

// Energy in the detector's log scale from a 32-bit power and the autocorrelation exponent.
int16_t LogEnergy(int32_t power, int32_t exponent) {
  int16_t e, f;
  G729Log2(power, &e, &f);
  // Doubling the power adds 9864 / 16 = 616.5, so a factor of ten is 2048 units; the energy
  // thresholds 614 and 3072 below are in this scale.
  const int32_t v = (((e + exponent) * 9864 + ((f * 9864) >> 15)) >> 4) - 6108;
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

int16_t Mix(int32_t c1, int32_t mean, int32_t c2, int32_t x) {
  return static_cast<int16_t>((c1 * mean + c2 * x) >> 15);
}

}  // namespace

void G729VadInit(G729VadState* st) {
  std::memset(st, 0, sizeof *st);
  st->prevDecision = 1;
  st->prevPrevDecision = 1;
  st->prevMin = 32767;
  st->nextMin = 32767;
  st->min = 32767;
  st->prevEnergy = 32767;
  st->flag = 1;
}

int32_t G729ZeroCrossings(const int16_t* x) {
  int32_t n = 0;
  for (int i = 0; i < 80; ++i) n += static_cast<int32_t>(x[i]) * x[i + 1] < 0;
  return n;
}

int32_t G729VadDecision(int16_t dSLE, int16_t dSE, int16_t sd, int16_t dSZC) {
  const int32_t X = dSZC, E = dSE, L = dSLE, S = sd;
  // Each test is a linear boundary and the first one crossed decides; with X = 0 this one fires
  // from S = 28 up.
  if (((-233644032 - 14680 * X) >> 7) > -65536 * S) return 1;
  if (((19065 * X - 159301632) >> 6) > -65536 * S) return 1;
  if (((20480 * X + 134217728) >> 1) < -65536 * E) return 1;
  if ((((9830 - X) * 16384) >> 1) < -65536 * E) return 1;
  if (32767 * E < -31541248) return 1;
  if (1279232 - 28160 * S < -512 * E) return 1;
  if (32767 * S > 966368) return 1;
  if (((187908096 - 20480 * X) >> 1) < -65536 * E) return 1;
  if (((23831 * X + 129335296) >> 1) < -65536 * E) return 1;
  if (32767 * E < -35567616) return 1;
  if (812640 - 22400 * S < -256 * L) return 1;
  // This test and the next bound how the two bands move against each other: at E = 0 they give
  // speech for L above 234 or below -438.
  if (-7669504 - 30427 * E > -32768 * L) return 1;
  if (14380544 - 23406 * E < -32768 * L) return 1;
  if (24576 * E + 30198784 < -16384 * L) return 1;
  return 0;
}

void G729Vad(const int16_t* speech, int16_t rc1, const int16_t* lsf, const int32_t* r, int32_t exponent,
             G729VadState* st, int16_t* decision) {
  // Going back to 256 keeps the count above 128 and a multiple of 8, as 32768 would be, so the
  // blocks of 8 stay in step.
  st->frameCount = static_cast<int16_t>(st->frameCount == 32767 ? 256 : st->frameCount + 1);
  const int32_t frame = st->frameCount;

  const int16_t energy = LogEnergy(r[0], exponent);
  int16_t hi[13];
  for (int i = 0; i < 13; ++i) hi[i] = static_cast<int16_t>(r[i] >> 16);
  int32_t dot = 0;
  VecDotProdScaled16(hi + 1, kLowBandAutocorr + 1, 12, &dot, 0);
  // Lags 1 to 12 stand for both signs of the lag, so they weigh twice as much as lag 0; 64 bits
  // hold the sum until it is clamped.
  const int64_t low = static_cast<int64_t>(dot) * 4 + 2 * static_cast<int64_t>(r[0] >> 16) * 7869;
  const int16_t lowEnergy = LogEnergy(static_cast<int32_t>(std::clamp<int64_t>(low, INT32_MIN, INT32_MAX)), exponent);

  // The doubled sum saturates at 32 bits before its high half is taken, so a spectrum far from
  // the background reads as the largest distortion instead of wrapping to a small or negative one.
  int64_t sdAcc = 0;
  for (int i = 0; i < 10; ++i) {
    const int32_t d = static_cast<int16_t>(lsf[i] - st->meanLsf[i]);
    sdAcc += d * d;
  }
  const int16_t sd = static_cast<int16_t>(std::min<int64_t>(sdAcc >> 15, 32767));
  const int16_t zc = static_cast<int16_t>(410 * G729ZeroCrossings(speech + 120));

  // Track the minimum energy over the last 128 frames in blocks of 8.
  if (frame <= 128) {
    if (energy < st->min) {
      st->min = energy;
      st->prevMin = energy;
    }
    if ((frame & 7) == 0) {
      st->minBuffer[frame / 8 - 1] = st->min;
      st->min = 32767;
    }
  }
  if ((frame & 7) == 0) VecMin16(st->minBuffer, 16, &st->prevMin);
  if (frame > 128) {
    if ((frame & 7) == 1) {
      // Each block starts from the minimum of the 16 finished ones, first complete at frame 128,
      // so an old low value drops out within 136 frames and the floor can rise.
      st->min = st->prevMin;
      st->nextMin = 32767;
    }
    if (energy < st->min) st->min = energy;
    if (energy < st->nextMin) st->nextMin = energy;
    if ((frame & 7) == 0) {
      std::memmove(st->minBuffer, st->minBuffer + 1, 15 * sizeof(int16_t));
      st->minBuffer[15] = st->nextMin;
      VecMin16(st->minBuffer, 16, &st->prevMin);
    }
  }

  int16_t d;
  if (frame <= 32) {
    if (energy < 3072) {
      d = 0;
      ++st->lowEnergyCount;
    } else {
      d = 1;
      st->meanE = static_cast<int16_t>(st->meanE + (energy >> 5));
      st->meanSZC = static_cast<int16_t>(st->meanSZC + (zc >> 5));
      for (int i = 0; i < 10; ++i) st->meanLsf[i] = static_cast<int16_t>(st->meanLsf[i] + (lsf[i] >> 5));
    }
    // No background exists yet, so these frames skip the smoothing; frame 32 goes on and is judged
    // against the averages it completes.
    if (frame < 32) {
      st->prevEnergy = energy;
      *decision = d;
      return;
    }
  }
  if (frame == 32) {
    const int32_t k = std::clamp<int32_t>(st->lowEnergyCount, 0, 32);
    const int32_t f = kMeanFactor[k], s = kMeanShift[k];
    st->meanE = static_cast<int16_t>((st->meanE * f) >> s);
    st->meanSZC = static_cast<int16_t>((st->meanSZC * f) >> s);
    for (int i = 0; i < 10; ++i) st->meanLsf[i] = static_cast<int16_t>((st->meanLsf[i] * f) >> s);
    st->meanSE = static_cast<int16_t>(st->meanE - 2048);
    st->meanSLE = static_cast<int16_t>(st->meanE - 2458);
  }

  // Average minus current value: a frame louder than the background gives negative differences.
  const int16_t dSE = static_cast<int16_t>(st->meanSE - energy);
  const int16_t dSLE = static_cast<int16_t>(st->meanSLE - lowEnergy);
  const int16_t dSZC = static_cast<int16_t>(st->meanSZC - zc);
  d = energy < 3072 ? 0 : static_cast<int16_t>(G729VadDecision(dSLE, dSE, sd, dSZC));

  // Smoothing: keep speech through short dips and let long silences end cleanly.
  int16_t forced = 0;
  if (st->prevDecision == 1 && d == 0 && dSE < -410 && energy > 3072) {
    d = 1;
    forced = 1;
  }
  if (st->flag == 1) {
    if (st->prevPrevDecision == 1 && st->prevDecision == 1 && d == 0 && std::abs(st->prevEnergy - energy) <= 614) {
      d = 1;
      forced = 1;
      ++st->countExt;
      // The fifth extension still yields speech, but clearing flag skips this rule on the next
      // frame. countExt carries over between separate dips, as it is cleared only here.
      if (st->countExt > 4) {
        st->flag = 0;
        st->countExt = 0;
      }
    }
  } else {
    st->flag = 1;
  }
  if (d == 0) {
    ++st->countSil;
  } else if (st->countSil > 10 && energy - st->prevEnergy <= 614) {
    // After more than 10 noise frames, one speech decision without an energy jump is overruled;
    // the cleared counter lets the next one past this rule.
    d = 0;
    st->countSil = 0;
  } else {
    st->countSil = 0;
  }
  if (energy < st->meanSE + 614 && frame > 128 && !forced && rc1 < 19661) d = 0;

  // Does not look at the decision, so the averages also learn from frames reported as speech that
  // lie close to the background.
  if (energy < st->meanSE + 614 && rc1 < 24576 && sd < 83) {
    ++st->countUpdate;
    // For example, 45 updates pick row 45 / 10 - 1 = 3, and 60 or more stay on row 5.
    const int16_t* c = kUpdate[std::min<int32_t>(st->countUpdate < 20 ? 0 : st->countUpdate / 10 - 1, 5)];
    st->meanSE = Mix(c[0], st->meanSE, c[1], energy);
    st->meanSLE = Mix(c[0], st->meanSLE, c[1], lowEnergy);
    st->meanSZC = Mix(c[2], st->meanSZC, c[3], zc);
    for (int i = 0; i < 10; ++i) st->meanLsf[i] = Mix(c[4], st->meanLsf[i], c[5], lsf[i]);
  }
  // An average that left the tracked range restarts from the minimum, and the zeroed counter
  // brings back the fast first-row weights.
  if (frame > 128 && ((st->meanSE < st->min && sd < 83) || st->meanSE > st->min + 2048)) {
    st->meanSE = st->min;
    st->countUpdate = 0;
  }
  st->prevEnergy = energy;
  *decision = d;
}
