/*
 * Derives the perceptual filters of both sub-bands for each subframe and carries them through the
 * bit stream. Analysis produces polynomials and gains; the polynomials become log area ratios and
 * the gains logarithms, both are decorrelated by matrix transforms, rounded to indices and entropy
 * coded. Encoder and decoder rebuild the filters from the indices with the same functions, so both
 * sides filter with equal values. Only the analysis keeps state between calls, in
 * IsacMaskingState, so it must see the halves in order. Shape is coded before gains, and the
 * decoder relies on that order.
 */
#include "media/coding/codecs/isac/lpc.h"

#include <cmath>
#include <cstring>

namespace dederi {

namespace {

constexpr double kLowLarScale = 2.1;
constexpr double kHighLarScale = 0.45;
constexpr double kGainScale = 4.0;
// A reflection coefficient this close to 1 would make the lattice filters singular.
constexpr double kMaxReflection = 0.9999;

// Three models have room here, but the encoder codes only symbol 0 and the decoder rejects the
// others with -6760. Symbol 0 takes 15434 of 65535, which costs about 2.1 bits per half.
const uint16_t kLpcModelCdf[4] = {0, 15434, 37548, 65535};

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Halves go up: 2.5 becomes 3 and -2.5 becomes -2.
int RoundToInt(double v) {
  return static_cast<int>(std::floor(v + 0.5));
}

}  // namespace

// The start energy must not be 0, because the first analysis divides by it when it measures the
// level change.
void IsacInitMaskingState(IsacMaskingState* m) {
  std::memset(m, 0, sizeof *m);
  m->previousEnergy = 10.0;
}

// Solves for the prediction polynomial by the Levinson-Durbin recursion and returns the remaining
// error energy. For r = {1, 0.5} and order 1 it gives a = {1, -0.5} and 0.75. An input with almost
// no energy yields the polynomial 1 and error 0. k may be null; a needs order + 1 entries, and tmp
// limits the order to 13.
double IsacLevinson(const double* r, double* a, double* k, int order) {
  a[0] = 1.0;
  if (r[0] < 1e-10) {
    for (int i = 1; i <= order; ++i) a[i] = 0.0;
    if (k)
      for (int i = 0; i < order; ++i) k[i] = 0.0;
    return 0.0;
  }
  double tmp[13];
  double kk = -r[1] / r[0];
  a[1] = kk;
  if (k) k[0] = kk;
  double e = r[0] + kk * r[1];
  for (int i = 1; i < order; ++i) {
    double s = r[i + 1];
    for (int j = 1; j <= i; ++j) s += a[j] * r[i + 1 - j];
    kk = e > 0.0 ? -s / e : 0.0;
    if (k) k[i] = kk;
    // The new coefficients go through tmp because each one also needs the old value of its mirror
    // partner.
    for (int j = 1; j <= i; ++j) tmp[j] = a[j] + kk * a[i + 1 - j];
    for (int j = 1; j <= i; ++j) a[j] = tmp[j];
    a[i + 1] = kk;
    // Equal to multiplying e by 1 - kk * kk, so the error shrinks with each order while the
    // reflection coefficient stays below 1 in magnitude.
    e += s * kk;
  }
  return e;
}

// The last lag is included, so r needs lags + 1 entries.
void IsacAutocorrelation(const double* x, int count, int lags, double* r) {
  for (int lag = 0; lag <= lags; ++lag) {
    double s = 0.0;
    for (int n = lag; n < count; ++n) s += x[n] * x[n - lag];
    r[lag] = s;
  }
}

// Undoes IsacReflectionToPoly from the highest order down: the last coefficient is the reflection
// coefficient, and removing its share leaves the polynomial one order shorter. {1, -0.6, 0.2}
// gives 0.2 first, then (-0.6 + 0.12) / 0.96 = -0.5. The order may be 12 at most.
void IsacPolyToReflection(const double* a, int order, double* k) {
  double work[13];
  for (int i = 0; i <= order; ++i) work[i] = a[i];
  double tmp[13];
  for (int m = order; m >= 1; --m) {
    k[m - 1] = work[m];
    const double d = 1.0 - k[m - 1] * k[m - 1];
    // A reflection coefficient of magnitude 1 would make the divisor 0.
    const double denom = d > 1e-12 ? d : 1e-12;
    for (int i = 1; i < m; ++i) tmp[i] = (work[i] - k[m - 1] * work[m - i]) / denom;
    for (int i = 1; i < m; ++i) work[i] = tmp[i];
  }
}

void IsacReflectionToPoly(const double* k, int order, double* a) {
  a[0] = 1.0;
  double tmp[13];
  for (int m = 1; m <= order; ++m) {
    for (int i = 1; i < m; ++i) tmp[i] = a[i] + k[m - 1] * a[m - i];
    for (int i = 1; i < m; ++i) a[i] = tmp[i];
    a[m] = k[m - 1];
  }
}

void IsacPolyToLar(const double* a, int order, double* lar) {
  double k[12];
  IsacPolyToReflection(a, order, k);
  for (int i = 0; i < order; ++i) {
    double v = k[i];
    // Without the limit a coefficient of 1 would divide by zero. At the limit the ratio is about
    // 9.9; a coefficient of 0.5 gives ln 3, about 1.1.
    if (v > kMaxReflection) v = kMaxReflection;
    if (v < -kMaxReflection) v = -kMaxReflection;
    lar[i] = std::log((1.0 + v) / (1.0 - v));
  }
}

void IsacLarToPoly(const double* lar, int order, double* a) {
  double k[12];
  for (int i = 0; i < order; ++i) {
    // The exponent is bounded so that a large ratio cannot overflow and turn the quotient below
    // into infinity over infinity.
    const double e = std::exp(lar[i] > 30.0 ? 30.0 : (lar[i] < -30.0 ? -30.0 : lar[i]));
    double v = (e - 1.0) / (e + 1.0);
    // Keeping each magnitude below 1 makes the rebuilt polynomial give a stable synthesis filter,
    // however coarsely the ratios were quantised.
    if (v > kMaxReflection) v = kMaxReflection;
    if (v < -kMaxReflection) v = -kMaxReflection;
    k[i] = v;
  }
  IsacReflectionToPoly(k, order, a);
}

void IsacLpcAnalysis(const double* lookAheadLow, const double* lookAheadHigh, IsacMaskingState* m, double signalToNoise,
                     const int* pitchGainsQ12, IsacLpcSets* out) {
  const IsacTables& t = IsacTablesInUse();
  const double hearing = std::pow(10.0, -1.4);
  // signalToNoise is in dB: 20 gives 10 / 3.46, about 2.9. A higher value raises the gains and so
  // makes the spectrum quantisation finer.
  const double snrFactor = std::pow(10.0, 0.05 * signalToNoise) / 3.46;

  double energy[4];
  for (int q = 0; q < 4; ++q) {
    // The small start value keeps the logarithms below finite for silence.
    energy[q] = 0.0001;
    for (int n = 12 + 60 * q; n < 72 + 60 * q; ++n) energy[q] += lookAheadLow[n] * lookAheadLow[n];
  }
  // Mean absolute level change in dB between neighbouring quarters, the last quarter of the
  // previous half included. One jump of 10 dB in an otherwise even half gives 2.5.
  const double change = 0.25 * (std::fabs(10.0 * std::log10(energy[3] / energy[2])) +
                                std::fabs(10.0 * std::log10(energy[2] / energy[1])) +
                                std::fabs(10.0 * std::log10(energy[1] / energy[0])) +
                                std::fabs(10.0 * std::log10(energy[0] / m->previousEnergy)));
  m->previousEnergy = energy[3];
  const double pg = (pitchGainsQ12[0] + pitchGainsQ12[1] + pitchGainsQ12[2] + pitchGainsQ12[3]) / 4.0 / 4096.0;
  // Lies between 0 and 1 and approaches 1 for strongly voiced or changing signals. With no pitch
  // gain and no change it is exp(-1.4), about 0.25; with a change of 5 dB it is about 0.63. Lower
  // values reduce the gains further down, and aa varies with it from 0.175 to 0.35.
  const double varscale = std::exp(-1.4 * std::exp(-200.0 * pg * pg * pg) / (1.0 + 0.4 * change));
  const double aa = 0.35 * (0.5 + 0.5 * varscale);

  // Placed so that the first shift by 40 moves them to index 192, directly before the new samples
  // that go in at 216.
  for (int n = 0; n < kIsacLookAhead; ++n) m->lowBuffer[232 + n] = lookAheadLow[n];

  for (int sf = 0; sf < kIsacSubFrames; ++sf) {
    std::memmove(m->lowBuffer, m->lowBuffer + 40, (kIsacLpcWindowLength - 40) * sizeof(double));
    std::memmove(m->highBuffer, m->highBuffer + 40, (kIsacLpcWindowLength - 40) * sizeof(double));
    for (int n = 0; n < 40; ++n) {
      m->lowBuffer[216 + n] = lookAheadLow[kIsacLookAhead + 40 * sf + n];
      m->highBuffer[216 + n] = lookAheadHigh[40 * sf + n];
    }
    double wl[kIsacLpcWindowLength], wh[kIsacLpcWindowLength];
    for (int n = 0; n < kIsacLpcWindowLength; ++n) {
      wl[n] = m->lowBuffer[n] * t.lpcWindow[n];
      wh[n] = m->highBuffer[n] * t.lpcWindow[n];
    }
    double rl[kIsacLowOrder + 2], rh[kIsacHighOrder + 1];
    // One lag more than the filter order, because the tilt below reads rl[n + 1].
    IsacAutocorrelation(wl, kIsacLpcWindowLength, kIsacLowOrder + 1, rl);
    IsacAutocorrelation(wh, kIsacLpcWindowLength, kIsacHighOrder, rh);

    double tilted[kIsacLowOrder + 1];
    // Gives the autocorrelation that the signal would have after the filter 1 - aa * z^-1, without
    // running that filter. At lag 0 both neighbours are rl[1], by symmetry.
    tilted[0] = (1.0 + aa * aa) * rl[0] - 2.0 * aa * rl[1];
    for (int n = 1; n <= kIsacLowOrder; ++n) tilted[n] = (1.0 + aa * aa) * rl[n] - aa * (rl[n - 1] + rl[n + 1]);
    // The upper sub-band gets a constant instead: the power gain of the same tilt filter at the
    // highest frequency. With aa = 0.35 that is 1.8225.
    const double highScale = (1.0 + aa) * (1.0 + aa);
    for (int n = 0; n <= kIsacHighOrder; ++n) rh[n] *= highScale;
    // A small noise floor keeps silence above the energy threshold in IsacLevinson.
    tilted[0] += 1e-6;
    rh[0] += 1e-6;
    for (int n = 0; n <= kIsacLowOrder; ++n) {
      // Light smoothing across subframes. The memory has to be updated first: for a constant input
      // c it settles at c / 0.99, so the result is 0.01 c + 0.99 c = c and the level is kept.
      m->lowCorrelation[n] = 0.01 * m->lowCorrelation[n] + tilted[n];
      tilted[n] = 0.0099 * m->lowCorrelation[n] + 0.99 * tilted[n];
    }
    for (int n = 0; n <= kIsacHighOrder; ++n) {
      m->highCorrelation[n] = 0.01 * m->highCorrelation[n] + rh[n];
      rh[n] = 0.0099 * m->highCorrelation[n] + 0.99 * rh[n];
    }

    double a[kIsacLowOrder + 1];
    IsacLevinson(tilted, a, nullptr, kIsacLowOrder);
    double f = 1.0;
    // Multiplies coefficient n by 0.9 to the power n (0.9, 0.81, ...), which pulls the filter's
    // roots inward and flattens sharp peaks.
    for (int n = 1; n <= kIsacLowOrder; ++n) a[n] *= (f *= 0.9);
    // The error returned by IsacLevinson belongs to the polynomial before the widening, so the
    // residual energy is computed again for the changed one.
    double e = 0.0;
    for (int i = 0; i <= kIsacLowOrder; ++i)
      for (int j = 0; j <= kIsacLowOrder; ++j) e += a[i] * tilted[i > j ? i - j : j - i] * a[j];
    // The gain is roughly inverse to the residual's amplitude. The hearing term bounds it for very
    // quiet input, to about 25 times snrFactor.
    out->low[sf][0] = snrFactor / (std::sqrt(e > 0.0 ? e : 0.0) / varscale + hearing);
    for (int n = 1; n <= kIsacLowOrder; ++n) out->low[sf][n] = a[n];

    double b[kIsacHighOrder + 1];
    IsacLevinson(rh, b, nullptr, kIsacHighOrder);
    f = 1.0;
    for (int n = 1; n <= kIsacHighOrder; ++n) b[n] *= (f *= 0.8);
    e = 0.0;
    for (int i = 0; i <= kIsacHighOrder; ++i)
      for (int j = 0; j <= kIsacHighOrder; ++j) e += b[i] * rh[i > j ? i - j : j - i] * b[j];
    out->high[sf][0] = snrFactor / (std::sqrt(e > 0.0 ? e : 0.0) / varscale + hearing);
    for (int n = 1; n <= kIsacHighOrder; ++n) out->high[sf][n] = b[n];
  }
}

// Writes 18 values per subframe, the low band's ratios first and the high band's after them.
// IsacTransformShape and ReconstructShape depend on this layout.
void IsacLpcShapeVector(const IsacLpcSets& sets, double* lars) {
  for (int sf = 0; sf < kIsacSubFrames; ++sf) {
    double a[kIsacLowOrder + 1];
    a[0] = 1.0;
    for (int n = 1; n <= kIsacLowOrder; ++n) a[n] = sets.low[sf][n];
    IsacPolyToLar(a, kIsacLowOrder, lars + 18 * sf);
    for (int n = 1; n <= kIsacHighOrder; ++n) a[n] = sets.high[sf][n];
    IsacPolyToLar(a, kIsacHighOrder, lars + 18 * sf + kIsacLowOrder);
  }
}

void IsacLpcGainVector(const IsacLpcSets& sets, double* logGains) {
  for (int sf = 0; sf < kIsacSubFrames; ++sf) {
    // The floor avoids the logarithm of 0. Low-band gains go to even positions and high-band gains
    // to odd ones.
    logGains[2 * sf] = std::log(sets.low[sf][0] > 1e-30 ? sets.low[sf][0] : 1e-30);
    logGains[2 * sf + 1] = std::log(sets.high[sf][0] > 1e-30 ? sets.high[sf][0] : 1e-30);
  }
}

// Removes the mean, then transforms across the 18 values of each subframe and after that across
// the six subframes, so that similar neighbouring subframes are not coded separately at full cost.
void IsacTransformShape(const double* lars, double* coefficients) {
  const IsacTables& t = IsacTablesInUse();
  double x[6][18], y[6][18];
  for (int sf = 0; sf < 6; ++sf)
    for (int c = 0; c < 18; ++c)
      x[sf][c] = (lars[18 * sf + c] - t.shapeMean[18 * sf + c]) * (c < kIsacLowOrder ? kLowLarScale : kHighLarScale);
  for (int sf = 0; sf < 6; ++sf)
    for (int i = 0; i < 18; ++i) {
      double s = 0.0;
      for (int c = 0; c < 18; ++c) s += t.shapeT1[i][c] * x[sf][c];
      y[sf][i] = s;
    }
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 18; ++i) {
      double s = 0.0;
      for (int sf = 0; sf < 6; ++sf) s += t.shapeT2[j][sf] * y[sf][i];
      coefficients[18 * j + i] = s;
    }
}

void IsacTransformGains(const double* logGains, double* coefficients) {
  const IsacTables& t = IsacTablesInUse();
  double y[6][2];
  for (int sf = 0; sf < 6; ++sf) {
    const double g0 = (logGains[2 * sf] - t.gainMean[2 * sf]) * kGainScale;
    const double g1 = (logGains[2 * sf + 1] - t.gainMean[2 * sf + 1]) * kGainScale;
    for (int i = 0; i < 2; ++i) y[sf][i] = t.gainT2[i][0] * g0 + t.gainT2[i][1] * g1;
  }
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 2; ++i) {
      double s = 0.0;
      for (int sf = 0; sf < 6; ++sf) s += t.gainT6[j][sf] * y[sf][i];
      coefficients[2 * j + i] = s;
    }
}

namespace {

// Shifts the rounded value by the table's offset into the alphabet: -1.3 with an offset of 3
// becomes index 2. The clamp matters because the index later selects entries in the CDF and level
// tables.
void QuantiseShape(const double* coefficients, int* indices) {
  const IsacTables& t = IsacTablesInUse();
  for (int p = 0; p < kIsacShapeValues; ++p)
    indices[p] = Clamp(RoundToInt(coefficients[p]) + t.shapeOffset[p], 0, kIsacShapeAlphabet[p] - 1);
}

void QuantiseGains(const double* coefficients, int* indices) {
  const IsacTables& t = IsacTablesInUse();
  for (int p = 0; p < kIsacGainValues; ++p)
    indices[p] = Clamp(RoundToInt(coefficients[p]) + t.gainOffset[p], 0, kIsacGainAlphabet[p] - 1);
}

// Inverse transforms of the quantised shape into the polynomials of the sets.
void ReconstructShape(const int* indices, IsacLpcSets* sets) {
  const IsacTables& t = IsacTablesInUse();
  double z[6][18], y[6][18];
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 18; ++i) z[j][i] = t.shapeLevels[18 * j + i][indices[18 * j + i]];
  for (int sf = 0; sf < 6; ++sf)
    for (int i = 0; i < 18; ++i) {
      double s = 0.0;
      for (int j = 0; j < 6; ++j) s += t.shapeT2[j][sf] * z[j][i];
      y[sf][i] = s;
    }
  for (int sf = 0; sf < 6; ++sf) {
    double lar[18];
    for (int c = 0; c < 18; ++c) {
      double s = 0.0;
      for (int i = 0; i < 18; ++i) s += t.shapeT1[i][c] * y[sf][i];
      lar[c] = s / (c < kIsacLowOrder ? kLowLarScale : kHighLarScale) + t.shapeMean[18 * sf + c];
    }
    double a[kIsacLowOrder + 1];
    IsacLarToPoly(lar, kIsacLowOrder, a);
    for (int n = 1; n <= kIsacLowOrder; ++n) sets->low[sf][n] = a[n];
    IsacLarToPoly(lar + kIsacLowOrder, kIsacHighOrder, a);
    for (int n = 1; n <= kIsacHighOrder; ++n) sets->high[sf][n] = a[n];
  }
}

void ReconstructGains(const int* indices, IsacLpcSets* sets) {
  const IsacTables& t = IsacTablesInUse();
  double z[6][2], y[6][2];
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 2; ++i) z[j][i] = t.gainLevels[2 * j + i][indices[2 * j + i]];
  for (int sf = 0; sf < 6; ++sf)
    for (int i = 0; i < 2; ++i) {
      double s = 0.0;
      for (int j = 0; j < 6; ++j) s += t.gainT6[j][sf] * z[j][i];
      y[sf][i] = s;
    }
  for (int sf = 0; sf < 6; ++sf) {
    for (int b = 0; b < 2; ++b) {
      // The exponent is capped at 30 so that extreme indices cannot produce an infinite gain.
      const double g = (t.gainT2[0][b] * y[sf][0] + t.gainT2[1][b] * y[sf][1]) / kGainScale + t.gainMean[2 * sf + b];
      (b == 0 ? sets->low[sf][0] : sets->high[sf][0]) = std::exp(g > 30.0 ? 30.0 : g);
    }
  }
}

void CodeShapeIndices(IsacBitStream* s, const int* indices) {
  const IsacTables& t = IsacTablesInUse();
  const uint16_t* model = kLpcModelCdf;
  const int zero = 0;
  IsacEncodeSymbols(s, &zero, &model, 1);
  const uint16_t* cdfs[kIsacShapeValues];
  for (int p = 0; p < kIsacShapeValues; ++p) cdfs[p] = t.shapeCdf[p];
  IsacEncodeSymbols(s, indices, cdfs, kIsacShapeValues);
}

void CodeGainIndices(IsacBitStream* s, const int* indices) {
  const IsacTables& t = IsacTablesInUse();
  const uint16_t* cdfs[kIsacGainValues];
  for (int p = 0; p < kIsacGainValues; ++p) cdfs[p] = t.gainCdf[p];
  IsacEncodeSymbols(s, indices, cdfs, kIsacGainValues);
}

}  // namespace

// On return the polynomials in sets are the quantised ones, while the gains are still those of the
// analysis.
void IsacEncodeLpcShape(IsacLpcSets* sets, IsacBitStream* s, int* shapeIndices) {
  double lars[kIsacShapeValues], coefficients[kIsacShapeValues];
  IsacLpcShapeVector(*sets, lars);
  IsacTransformShape(lars, coefficients);
  QuantiseShape(coefficients, shapeIndices);
  CodeShapeIndices(s, shapeIndices);
  ReconstructShape(shapeIndices, sets);
}

// Quantises without coding or changing the sets, so a stored frame's scaled gains can be turned
// into indices as well.
void IsacRequantiseLpcGains(const IsacLpcSets& sets, int* gainIndices) {
  double logGains[kIsacGainValues], coefficients[kIsacGainValues];
  IsacLpcGainVector(sets, logGains);
  IsacTransformGains(logGains, coefficients);
  QuantiseGains(coefficients, gainIndices);
}

// Replaces the gains in sets with their quantised values; a caller that wants to scale and code
// again has to keep the originals.
void IsacEncodeLpcGains(IsacLpcSets* sets, IsacBitStream* s, int* gainIndices) {
  IsacRequantiseLpcGains(*sets, gainIndices);
  CodeGainIndices(s, gainIndices);
  ReconstructGains(gainIndices, sets);
}

void IsacEncodeLpcIndices(IsacBitStream* s, const int* shapeIndices, const int* gainIndices) {
  CodeShapeIndices(s, shapeIndices);
  CodeGainIndices(s, gainIndices);
}

int IsacDecodeLpc(IsacBitStream* s, IsacLpcSets* sets) {
  const IsacTables& t = IsacTablesInUse();
  const uint16_t* model = kLpcModelCdf;
  const int modelInit = 1;
  int modelSymbol = -1;
  if (IsacDecodeSymbolsStepwise(&modelSymbol, s, &model, &modelInit, 1) < 0) return -6680;
  if (modelSymbol != 0) return -6760;
  const uint16_t* cdfs[kIsacShapeValues];
  int init[kIsacShapeValues];
  for (int p = 0; p < kIsacShapeValues; ++p) {
    cdfs[p] = t.shapeCdf[p];
    // The search for each symbol starts in the middle of its alphabet.
    init[p] = kIsacShapeAlphabet[p] / 2;
  }
  int shape[kIsacShapeValues];
  if (IsacDecodeSymbolsStepwise(shape, s, cdfs, init, kIsacShapeValues) < 0) return -6680;
  // The arrays are reused, and only their first kIsacGainValues entries count for this call.
  for (int p = 0; p < kIsacGainValues; ++p) {
    cdfs[p] = t.gainCdf[p];
    init[p] = kIsacGainAlphabet[p] / 2;
  }
  int gains[kIsacGainValues];
  if (IsacDecodeSymbolsStepwise(gains, s, cdfs, init, kIsacGainValues) < 0) return -6680;
  // The sets are written only after both groups of indices have been decoded, so a failure leaves
  // them untouched.
  ReconstructShape(shape, sets);
  ReconstructGains(gains, sets);
  return 0;
}

}  // namespace dederi
