/*
 * Codes and decodes the band above the lower one as an order-4 spectral shape, sub-frame gains and
 * a whitened spectrum. The encoder gathers three blocks of 160 samples, quantises shape and gains,
 * filters with those quantised values, then codes the spectrum and retries with lower gains if the
 * payload is too long. The decoder reads the same fields in the same order and runs the inverse
 * filter; its caller must first read the header from the same stream. Filter states carry over
 * between frames, so frames must be processed in sequence. Data stored from the last encoded frame
 * lets it be recoded or sent redundantly without new analysis.
 */
#include "media/coding/codecs/isac/upper_band.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/coding/codecs/isac/rate_control.h"
#include "media/coding/codecs/isac/spectrum.h"
#include "media/coding/codecs/isac/tables.h"

namespace dederi {

namespace {

constexpr int kOrder = kIsacUpperOrder;
constexpr int kSetLength = kOrder + 1;  // gain and a1..a4 per sub-frame
constexpr int kMaxVectors = 4;
constexpr int kMaxSubFrames = 12;
constexpr int kMaxSets = 13;

// Two equal halves, so each header flag costs about one bit.
const uint16_t kBinaryCdf[3] = {0, 32768, 65535};
constexpr int kBinaryInit = 1;

constexpr double kMean12[kOrder] = {0.03748928306641, 0.09453441192543, -0.01112522344398, 0.03800237516842};
constexpr double kMean16[kOrder] = {0.454978, 0.364747, 0.102999, 0.104523};
constexpr double kShapeStep = 0.15;
// Value of index 0 for each shape component: 13 levels from -0.9 in steps of 0.15 end at 0.9.
constexpr double kShapeMinimum12[8] = {-0.9, -1.05, -1.35, -1.8, -1.35, -1.65, -2.25, -3.45};
constexpr double kShapeMinimum16[16] = {-0.825, -0.975, -1.125, -2.175, -0.975, -1.125, -1.425, -2.625,
                                        -1.425, -1.275, -1.875, -3.675, -1.725, -1.875, -2.325, -5.475};
constexpr double kGainLogOffset = 3.3822;
constexpr double kGainStep = 0.1;
constexpr double kGainMinimum[6] = {-0.8, -1.0, -1.2, -2.2, -3.0, -12.7};

// Decorrelation within one LAR vector (rows n, columns j).
constexpr double kWithin12[kOrder][kOrder] = {
    {-0.00075365493856, -0.05809964887743, -0.23397966154116, 0.97050367376411},
    {0.00625021257734, -0.17299965610679, 0.95977735920651, 0.22104179375008},
    {0.20543384258374, -0.96202143495696, -0.15301870801552, -0.09432375099565},
    {-0.97865075648479, -0.20300322280841, -0.02581111653779, -0.01913568980258}};
constexpr double kWithin16[kOrder][kOrder] = {{-0.020528, -0.085858, -0.002431, 0.996093},
                                              {-0.033155, 0.036102, 0.998786, 0.004866},
                                              {0.202627, 0.974853, -0.02894, 0.088132},
                                              {-0.978479, 0.202454, -0.039785, -0.002811}};
// Decorrelation across the vectors of a frame (rows u, columns v).
constexpr double kAcross12[2][2] = {{0.7065059797046, -0.70770707262373}, {-0.70770707262373, -0.7065059797046}};
constexpr double kAcross16[4][4] = {{0.291675, -0.515786, 0.644927, 0.482658},
                                    {-0.64722, 0.479712, 0.289556, 0.516856},
                                    {0.643084, 0.485489, -0.289307, 0.516763},
                                    {-0.287185, -0.517823, -0.645389, 0.482553}};
// Transform of six log gains (rows r, columns c).
constexpr double kGainTransform[6][6] = {{-0.15086, 0.327872, 0.36722, 0.504613, 0.55927, 0.409234},
                                         {0.457128, -0.613591, -0.289283, -0.029734, 0.39376, 0.41824},
                                         {-0.626043, 0.136489, -0.439118, -0.448323, 0.135987, 0.420869},
                                         {0.526617, 0.480187, 0.242552, -0.488754, -0.158713, 0.411331},
                                         {-0.302587, -0.494953, 0.588112, -0.063035, -0.40429, 0.38751},
                                         {0.086378, 0.147714, -0.428875, 0.5483, -0.570121, 0.401391}};

// What differs between the two bandwidths.
struct Mode {
  bool wide;                    // 16 kHz bandwidth
  int vectors;                  // LAR vectors per frame (the first is the previous frame's last at 16 kHz)
  int subFrames;                // 40-sample sub-frames (and gains)
  int sets;                     // interpolated parameter sets
  // At 16 kHz set 0 belongs to the previous frame's last vector, so sub-frame 0 takes set 1.
  int firstSet;                 // set of sub-frame 0
  const double* mean;           // LAR means
  const double (*within)[kOrder];
  const double* across;         // vectors x vectors
  const double* shapeMinimum;
  const int* shapeAlphabet;
  IsacBand band;
};

const Mode kMode12 = {false, 2, 6, 6, 0, kMean12, kWithin12, &kAcross12[0][0], kShapeMinimum12,
                      kIsacUpper12ShapeAlphabet, IsacBand::kUpper12};
const Mode kMode16 = {true, 4, 12, 13, 1, kMean16, kWithin16, &kAcross16[0][0], kShapeMinimum16,
                      kIsacUpper16ShapeAlphabet, IsacBand::kUpper16};

const Mode& ModeOf(int bandwidthKHz) {
  return bandwidthKHz == 16 ? kMode16 : kMode12;
}

int Quantise(double v, double minimum, double step, int levels) {
  const int index = static_cast<int>(std::floor((v - minimum) / step + 0.5));
  return std::clamp(index, 0, levels - 1);
}

const uint16_t* ShapeCdf(const Mode& m, int k) {
  const IsacTables& t = IsacTablesInUse();
  return m.wide ? t.upper16ShapeCdf[k] : t.upper12ShapeCdf[k];
}

const uint16_t* GainCdf(const Mode& m, int k) {
  const IsacTables& t = IsacTablesInUse();
  return m.wide ? t.upper16GainCdf[k] : t.upper12GainCdf[k];
}

// The decoder reads these two symbols in this order before anything else in the payload.
void CodeHeader(IsacBitStream* s, int jitterFlag, bool wide) {
  const int symbols[2] = {jitterFlag != 0 ? 1 : 0, wide ? 1 : 0};
  const uint16_t* cdfs[2] = {kBinaryCdf, kBinaryCdf};
  IsacEncodeSymbols(s, symbols, cdfs, 2);
}

// LARs (vectors x 4) to shape indices.
void QuantiseShape(const Mode& m, const double* lars, int* indices) {
  // Removes the mean, decorrelates the four LARs inside each vector, then decorrelates each
  // component across the vectors. Index k = v * 4 + c is also the coding order and the index into
  // the minimum, alphabet and distribution tables.
  double within[kMaxVectors][kOrder];
  for (int v = 0; v < m.vectors; ++v)
    for (int n = 0; n < kOrder; ++n) {
      double s = 0.0;
      for (int j = 0; j < kOrder; ++j) s += m.within[n][j] * (lars[v * kOrder + j] - m.mean[j]);
      within[v][n] = s;
    }
  for (int v = 0; v < m.vectors; ++v)
    for (int c = 0; c < kOrder; ++c) {
      double s = 0.0;
      for (int u = 0; u < m.vectors; ++u) s += within[u][c] * m.across[u * m.vectors + v];
      const int k = v * kOrder + c;
      indices[k] = Quantise(s, m.shapeMinimum[k], kShapeStep, m.shapeAlphabet[k]);
    }
}

// Shape indices back to LARs (vectors x 4).
void ReconstructShape(const Mode& m, const int* indices, double* lars) {
  // Runs the two transforms of QuantiseShape backwards, across the vectors first and then within
  // each one, and adds the mean last.
  double levels[kMaxVectors][kOrder], within[kMaxVectors][kOrder];
  for (int k = 0; k < m.vectors * kOrder; ++k) levels[k / kOrder][k % kOrder] = indices[k] * kShapeStep + m.shapeMinimum[k];
  for (int u = 0; u < m.vectors; ++u)
    for (int c = 0; c < kOrder; ++c) {
      double s = 0.0;
      for (int v = 0; v < m.vectors; ++v) s += levels[v][c] * m.across[u * m.vectors + v];
      within[u][c] = s;
    }
  for (int v = 0; v < m.vectors; ++v)
    for (int j = 0; j < kOrder; ++j) {
      double s = 0.0;
      for (int n = 0; n < kOrder; ++n) s += m.within[n][j] * within[v][n];
      lars[v * kOrder + j] = s + m.mean[j];
    }
}

// The LAR vectors interpolated linearly into the frame's parameter sets, as polynomials
// (a0 = 1 first).
void Interpolate(const Mode& m, const double* lars, double (*polys)[kOrder + 1]) {
  const int segments = m.vectors - 1;
  // Points per segment, both ends included. At 16 kHz 13 sets over 3 segments give 5, so
  // neighbouring segments share an end point; at 12 kHz the one segment has all 6.
  const int points = segments == 1 ? m.sets : (m.sets - 1) / segments + 1;
  for (int p = 0; p < m.sets; ++p) {
    // The cap puts the final set at the end of the last segment: at 16 kHz p = 12 gives segment 2
    // with t = 1.
    const int segment = std::min(p / (points - 1), segments - 1);
    const double t = static_cast<double>(p - segment * (points - 1)) / (points - 1);
    double lar[kOrder];
    for (int j = 0; j < kOrder; ++j) {
      const double a = lars[segment * kOrder + j], b = lars[(segment + 1) * kOrder + j];
      lar[j] = a + (b - a) * t;
    }
    // Interpolation is done on LARs and only the result is turned into a polynomial, since any
    // finite LAR maps to a reflection coefficient below 1 in magnitude.
    IsacLarToPoly(lar, kOrder, polys[p]);
  }
}

// Six gains to indices; gains receives their quantised values.
void QuantiseGains(double* gains, int* indices) {
  double x[6], q[6];
  // The floor keeps the logarithm finite for a zero gain.
  for (int r = 0; r < 6; ++r) x[r] = std::log(std::max(gains[r], 1e-30)) + kGainLogOffset;
  for (int c = 0; c < 6; ++c) {
    double s = 0.0;
    for (int r = 0; r < 6; ++r) s += x[r] * kGainTransform[r][c];
    indices[c] = Quantise(s, kGainMinimum[c], kGainStep, kIsacUpperGainAlphabet[c]);
  }
  for (int c = 0; c < 6; ++c) q[c] = indices[c] * kGainStep + kGainMinimum[c];
  for (int r = 0; r < 6; ++r) {
    double s = 0.0;
    for (int c = 0; c < 6; ++c) s += kGainTransform[r][c] * q[c];
    // Gains are overwritten by what the decoder will compute in ReconstructGains, so the encoder
    // filters with identical values.
    gains[r] = std::exp(s - kGainLogOffset);
  }
}

void ReconstructGains(const int* indices, double* gains) {
  for (int r = 0; r < 6; ++r) {
    double s = 0.0;
    for (int c = 0; c < 6; ++c) s += kGainTransform[r][c] * (indices[c] * kGainStep + kGainMinimum[c]);
    gains[r] = std::exp(s - kGainLogOffset);
  }
}

void CodeIndices(const Mode& m, IsacBitStream* s, const int* indices, int count, bool gains) {
  const uint16_t* cdfs[16];
  // Twelve gains form two groups of six that share distributions, hence k % 6. The local array
  // limits count to 16, which the 16 kHz shape fills exactly.
  for (int k = 0; k < count; ++k) cdfs[k] = gains ? GainCdf(m, k % 6) : ShapeCdf(m, k);
  IsacEncodeSymbols(s, indices, cdfs, count);
}

// Quantises and codes the gains of a frame (6 per group); gains become their quantised values.
void CodeGains(const Mode& m, IsacBitStream* s, double* gains, int* indices) {
  for (int g = 0; g < m.subFrames; g += 6) QuantiseGains(gains + g, indices + g);
  CodeIndices(m, s, indices, m.subFrames, true);
}

int DecodeIndices(const Mode& m, IsacBitStream* s, int* indices, int count, bool gains) {
  const uint16_t* cdfs[16];
  int init[16];
  for (int k = 0; k < count; ++k) {
    cdfs[k] = gains ? GainCdf(m, k % 6) : ShapeCdf(m, k);
    // The step search starts at the middle of each alphabet.
    init[k] = (gains ? kIsacUpperGainAlphabet[k % 6] : m.shapeAlphabet[k]) / 2;
  }
  return IsacDecodeSymbolsStepwise(indices, s, cdfs, init, count);
}

// Level factor of 240 samples against the last quarter of the previous ones.
double LevelFactor(const double* x, double* previousEnergy) {
  double e[4];
  for (int q = 0; q < 4; ++q) {
    // The small offset keeps the ratios and logarithms below finite on silence.
    e[q] = 0.0001;
    for (int n = 60 * q; n < 60 * q + 60; ++n) e[q] += x[n] * x[n];
  }
  // Mean absolute level change in dB over the four steps between quarters, the first measured
  // against the previous call's last quarter. Calls must therefore follow signal order.
  const double change = 0.25 * (std::fabs(10.0 * std::log10(e[3] / e[2])) + std::fabs(10.0 * std::log10(e[2] / e[1])) +
                                std::fabs(10.0 * std::log10(e[1] / e[0])) +
                                std::fabs(10.0 * std::log10(e[0] / *previousEnergy)));
  *previousEnergy = e[3];
  // A steady signal gives exp(-1.4), about 0.25; a mean change of 10 dB gives exp(-0.28), about
  // 0.76, and larger changes approach 1.
  return std::exp(-1.4 / (1.0 + 0.4 * change));
}

// Per sub-frame the windowed correlation of the analysis signal (lags 0..4); at the
// sub-frames that end a vector an order-4 filter, as LARs after bandwidth expansion.
void Analyse(const Mode& m, const double* x, IsacMaskingState* masking, double* lars, double (*correlation)[kOrder + 1],
             double* levels) {
  const IsacTables& t = IsacTablesInUse();
  const int halves = m.subFrames / kIsacSubFrames;
  for (int h = 0; h < halves; ++h) levels[h] = LevelFactor(x + kIsacSubBand * h, &masking->previousEnergy);
  // At 16 kHz slot 0 already holds the previous frame's last vector, so new ones start at 1.
  int vector = m.wide ? 1 : 0;
  for (int sf = 0; sf < m.subFrames; ++sf) {
    double* buffer = masking->lowBuffer;
    // The 256-sample window slides by 40 samples and keeps its past in the masking state, so every
    // sub-frame must pass through here even if it yields no filter.
    std::memmove(buffer, buffer + 40, (kIsacLpcWindowLength - 40) * sizeof(double));
    std::memcpy(buffer + kIsacLpcWindowLength - 40, x + 40 * sf, 40 * sizeof(double));
    double windowed[kIsacLpcWindowLength];
    for (int n = 0; n < kIsacLpcWindowLength; ++n) windowed[n] = buffer[n] * t.lpcWindow[n];
    IsacAutocorrelation(windowed, kIsacLpcWindowLength, kOrder, correlation[sf]);
    // At 16 kHz sub-frames 3, 7 and 11 fill vectors 1 to 3; at 12 kHz the first and last
    // sub-frames fill vectors 0 and 1.
    const bool ends = m.wide ? sf % 4 == 3 : (sf == 0 || sf == m.subFrames - 1);
    if (!ends) continue;
    double r[kOrder + 1], a[kOrder + 1];
    // Works on a copy, because FrameGains needs the correlation without the offset added to r[0].
    std::memcpy(r, correlation[sf], sizeof r);
    r[0] += 1e-6;
    IsacLevinson(r, a, nullptr, kOrder);
    double f = 1.0;
    // Coefficients are scaled by 0.9, 0.81, 0.729 and 0.6561, which widens the spectral peaks.
    for (int n = 1; n <= kOrder; ++n) a[n] *= (f *= 0.9);
    IsacPolyToLar(a, kOrder, lars + kOrder * vector++);
  }
}

// The gain of each sub-frame: the signal-to-noise target over the residual level that its
// interpolated polynomial leaves of its correlation.
void FrameGains(const Mode& m, double (*polys)[kOrder + 1], double (*correlation)[kOrder + 1], const double* levels,
                double signalToNoise, double* gains) {
  // This constant, about 0.04, bounds the gain when the residual vanishes.
  const double hearing = std::pow(10.0, -1.4);
  const double snrFactor = std::pow(10.0, 0.05 * signalToNoise) / 3.46;
  for (int sf = 0; sf < m.subFrames; ++sf) {
    const double* a = polys[sf + m.firstSet];
    double e = 0.0;
    for (int i = 0; i <= kOrder; ++i)
      for (int j = 0; j <= kOrder; ++j) e += a[i] * correlation[sf][i > j ? i - j : j - i] * a[j];
    // Rounding can push the energy slightly below zero, hence the guard on the root. A steady
    // signal has a small level factor, which enlarges the residual term and lowers the gain.
    gains[sf] = snrFactor / (hearing + std::sqrt(e > 0.0 ? e : 0.0) / levels[sf / kIsacSubFrames]);
  }
}

void FillSets(const Mode& m, double (*polys)[kOrder + 1], const double* gains, double (*sets)[kSetLength]) {
  for (int sf = 0; sf < m.subFrames; ++sf) {
    // Each row is the gain followed by a1 to a4; a0 is left out because it is 1.
    sets[sf][0] = gains[sf];
    for (int n = 1; n <= kOrder; ++n) sets[sf][n] = polys[sf + m.firstSet][n];
  }
}

void ScaleSpectrum(int16_t* re, int16_t* im, double scale) {
  for (int i = 0; i < kIsacCoefficients; ++i) {
    re[i] = static_cast<int16_t>(re[i] * scale + 0.5);
    im[i] = static_cast<int16_t>(im[i] * scale + 0.5);
  }
}

// Codes one frame from the analysis signal (look-ahead) and the signal to whiten (two
// halves of 240 for 16 kHz, one for 12 kHz).
int EncodeFrame(const Mode& m, IsacUpperBandEncoder* e, int jitterFlag, const double* analysis, const double* signal) {
  IsacBitStream* s = &e->bitStream;
  IsacResetBitStream(s);
  CodeHeader(s, jitterFlag, m.wide);
  const double signalToNoise = IsacSignalToNoise(e->bottleneck, kIsacHalfFrame);

  double lars[kMaxVectors * kOrder], correlation[kMaxSubFrames][kOrder + 1], levels[2];
  // The last vector of the previous frame becomes vector 0, so the shape continues without a jump
  // between frames.
  if (m.wide) std::memcpy(lars, e->lastLar, sizeof e->lastLar);
  Analyse(m, analysis, &e->masking, lars, correlation, levels);
  // Must come before ReconstructShape overwrites lars: the unquantised vector is what carries
  // over, so quantisation error does not build up from frame to frame.
  if (m.wide) std::memcpy(e->lastLar, lars + kOrder * (m.vectors - 1), sizeof e->lastLar);

  IsacUpperStoredData& st = e->stored;
  st.bandwidthKHz = m.wide ? 16 : 12;
  int indices[16];
  QuantiseShape(m, lars, indices);
  CodeIndices(m, s, indices, m.vectors * kOrder, false);
  std::copy(indices, indices + m.vectors * kOrder, st.shapeIndices);
  // From here on the encoder uses the shape as the decoder will see it.
  ReconstructShape(m, indices, lars);
  double polys[kMaxSets][kOrder + 1];
  Interpolate(m, lars, polys);

  double gains[kMaxSubFrames];
  FrameGains(m, polys, correlation, levels, signalToNoise, gains);
  // A retry returns to this point, so header and shape are coded once while gains and spectrum are
  // coded again.
  const IsacBitStream beforeGains = *s;
  // Unquantised gains. Retries scale these, so that rounding from an earlier round is not
  // compounded.
  double reference[kMaxSubFrames];
  for (int k = 0; k < m.subFrames; ++k) reference[k] = gains[k];
  int gainIndices[kMaxSubFrames];
  CodeGains(m, s, gains, gainIndices);

  // Three bytes of the budget are held back, as IsacTerminate runs after the size has been
  // checked.
  const int limit = e->maxPayload - e->bytesUsed - 3;
  double sets[kMaxSubFrames][kSetLength];
  FillSets(m, polys, gains, sets);
  double x1[kIsacSubBand], x2[kIsacSubBand];
  // Filtering happens once per frame, since it advances the filter state. Retries scale the
  // finished spectrum instead of filtering again.
  IsacLatticeAnalysis(kOrder, &e->masking.preLow, signal, &sets[0][0], x1);
  if (m.wide)
    IsacLatticeAnalysis(kOrder, &e->masking.preLow, signal + kIsacSubBand, &sets[kIsacSubFrames][0], x2);
  else
    std::fill(x2, x2 + kIsacSubBand, 0.0);
  IsacTimeToSpectrum(x1, x2, st.re, st.im);

  // The stream as it stands after the gains and before the spectrum; IsacRedundantUpperBand
  // resumes from here.
  st.snapshot = *s;
  int err = IsacEncodeSpectrum(st.re, st.im, 0, m.band, s);
  for (int iteration = 0; static_cast<int>(s->position) > limit || err == kIsacStreamFull; ++iteration) {
    if (err < 0 && err != kIsacStreamFull) break;
    const int room = limit - static_cast<int>(beforeGains.position);
    // Five retries are allowed. With no room left after header and shape, no scaling could help.
    if (iteration == 5 || room <= 0) return -6450;
    // The first retry assumes size is proportional to level: room for 100 bytes against 125 used
    // gives 0.8. After a full stream the true size is unknown, so a fixed 600 and an extra half
    // take its place.
    double scale = err == kIsacStreamFull
                       ? room / 600.0 * 0.5
                       : static_cast<double>(room) / (static_cast<int>(s->position) - beforeGains.position);
    // Later rounds cut harder, with factors 1, 0.82, 0.64, 0.46 and 0.28, and they multiply onto
    // earlier cuts.
    scale *= 1.0 - 0.9 * iteration / 5.0;
    // Gains and spectrum shrink by the same factor, so they still describe the same signal level.
    for (int k = 0; k < m.subFrames; ++k) gains[k] = reference[k] *= scale;
    ScaleSpectrum(st.re, st.im, scale);
    *s = beforeGains;
    CodeGains(m, s, gains, gainIndices);
    st.snapshot = *s;
    err = IsacEncodeSpectrum(st.re, st.im, 0, m.band, s);
  }
  if (err < 0 && err != kIsacStreamFull) return err;
  // Saved after the last round, so these gains match the scaled spectrum already in st.
  std::copy(gainIndices, gainIndices + m.subFrames, st.gainIndices);
  std::copy(gains, gains + m.subFrames, st.gains);
  return IsacTerminate(s);
}

int DecodeFrame(const Mode& m, IsacUpperBandDecoder* d, bool redundant, double* x1) {
  IsacBitStream* s = &d->bitStream;
  int indices[16], gainIndices[kMaxSubFrames];
  if (DecodeIndices(m, s, indices, m.vectors * kOrder, false) < 0) return -6680;
  if (DecodeIndices(m, s, gainIndices, m.subFrames, true) < 0) return -6680;
  double lars[kMaxVectors * kOrder], polys[kMaxSets][kOrder + 1], gains[kMaxSubFrames];
  ReconstructShape(m, indices, lars);
  Interpolate(m, lars, polys);
  for (int g = 0; g < m.subFrames; g += 6) ReconstructGains(gainIndices + g, gains + g);
  double sets[kMaxSubFrames][kSetLength];
  FillSets(m, polys, gains, sets);

  double re[kIsacCoefficients], im[kIsacCoefficients];
  const int bytes = IsacDecodeSpectrum(s, 0, m.band, re, im);
  if (bytes < 0) return -6690;
  // Reverses the halving that IsacRedundantUpperBand applied to the spectrum alone.
  if (redundant)
    for (int i = 0; i < kIsacCoefficients; ++i) {
      re[i] *= 2.0;
      im[i] *= 2.0;
    }
  double r1[kIsacSubBand], r2[kIsacSubBand];
  IsacSpectrumToTime(re, im, r1, r2);
  IsacLatticeSynthesis(kOrder, &d->masking.postLow, r1, &sets[0][0], x1);
  // The second half needs the filter state left by the first. At 12 kHz r2 is not used and x1
  // receives a single half.
  if (m.wide) IsacLatticeSynthesis(kOrder, &d->masking.postLow, r2, &sets[kIsacSubFrames][0], x1 + kIsacSubBand);
  return bytes;
}

}  // namespace

void IsacInitUpperBandEncoder(IsacUpperBandEncoder* e, int bandwidthKHz) {
  std::memset(e, 0, sizeof *e);
  IsacResetBitStream(&e->bitStream);
  IsacInitMaskingState(&e->masking);
  e->bottleneck = 32000.0;
  e->maxPayload = 400;
  // Starting from the mean makes vector 0 of the first frame zero once the mean is removed.
  std::copy(kMean16, kMean16 + kOrder, e->lastLar);
  e->bufferPosition = bandwidthKHz == 16 ? kIsacUpperLookAhead : 0;
}

void IsacInitUpperBandDecoder(IsacUpperBandDecoder* d) {
  std::memset(d, 0, sizeof *d);
  IsacResetBitStream(&d->bitStream);
  IsacInitMaskingState(&d->masking);
}

void IsacAlignUpperBandEncoder(IsacUpperBandEncoder* e, int bandwidthKHz, int lowerBandPosition) {
  std::fill(e->buffer, e->buffer + kIsacUpperBufferLength, 0.0f);
  // Starts at the lower band's fill level, so both bands complete their frames on the same block
  // of input.
  e->bufferPosition = lowerBandPosition + (bandwidthKHz == 16 ? kIsacUpperLookAhead : 0);
  if (bandwidthKHz == 16) std::copy(kMean16, kMean16 + kOrder, e->lastLar);
}

// Takes 160 samples per call and returns 0 until the third block completes a frame; only then does
// it return the coder's result.
int IsacEncodeUpperBand16(const float* in, IsacUpperBandEncoder* e, int jitterFlag) {
  std::memcpy(e->buffer + e->bufferPosition, in, 160 * sizeof(float));
  if (e->bufferPosition < 320) {
    e->bufferPosition += 160;
    return 0;
  }
  constexpr int kFrame = kIsacHalfFrame + kIsacUpperLookAhead;
  double x[kFrame];
  for (int n = 0; n < kFrame; ++n) x[n] = e->buffer[n];
  // The newest samples open the next frame, so the coded signal lags the input by the look-ahead.
  std::memmove(e->buffer, e->buffer + kIsacHalfFrame, kIsacUpperLookAhead * sizeof(float));
  e->bufferPosition = kIsacUpperLookAhead;
  // The analysis starts half the look-ahead later than the signal being whitened, so the filters
  // see slightly ahead of it.
  return EncodeFrame(kMode16, e, jitterFlag, x + kIsacUpperLookAhead / 2, x);
}

int IsacEncodeUpperBand12(const float* in, IsacUpperBandEncoder* e, int jitterFlag) {
  std::memcpy(e->buffer + e->bufferPosition, in, 160 * sizeof(float));
  if (e->bufferPosition < 320) {
    e->bufferPosition += 160;
    return 0;
  }
  e->bufferPosition = 0;
  float low[kIsacSubBand], high[kIsacSubBand], lookAheadLow[kIsacSubBand], lookAheadHigh[kIsacSubBand];
  // Only the upper half of the split is coded; the two low outputs are discarded. The look-ahead
  // version drives the analysis and the other one is whitened.
  IsacSplitBands(e->buffer, low, high, lookAheadLow, lookAheadHigh, &e->preFilterBank);
  double analysis[kIsacSubBand], signal[kIsacSubBand];
  for (int n = 0; n < kIsacSubBand; ++n) {
    analysis[n] = lookAheadHigh[n];
    signal[n] = high[n];
  }
  return EncodeFrame(kMode12, e, jitterFlag, analysis, signal);
}

// Must be called before IsacDecodeUpperBand12 or IsacDecodeUpperBand16, both of which start
// reading at the shape indices. The outputs are written only on success.
int IsacDecodeUpperBandHeader(IsacBitStream* s, int* jitterFlag, int* bandwidthKHz) {
  int symbols[2] = {0, 0};
  const uint16_t* cdfs[2] = {kBinaryCdf, kBinaryCdf};
  const int init[2] = {kBinaryInit, kBinaryInit};
  if (IsacDecodeSymbolsStepwise(symbols, s, cdfs, init, 2) < 0) return -6740;
  if (symbols[1] != 0 && symbols[1] != 1) return -6750;
  *jitterFlag = symbols[0];
  *bandwidthKHz = symbols[1] == 1 ? 16 : 12;
  return 0;
}

int IsacDecodeUpperBand16(float* out, IsacUpperBandDecoder* d, bool redundant) {
  double x[kIsacHalfFrame];
  const int bytes = DecodeFrame(kMode16, d, redundant, x);
  if (bytes < 0) return bytes;
  for (int n = 0; n < kIsacHalfFrame; ++n) out[n] = static_cast<float>(x[n]);
  return bytes;
}

int IsacDecodeUpperBand12(float* out, IsacUpperBandDecoder* d, bool redundant) {
  double x[kIsacSubBand];
  const int bytes = DecodeFrame(kMode12, d, redundant, x);
  if (bytes < 0) return bytes;
  // The low half was not sent in this payload, so the bands are joined with zeros in its place.
  float zeros[kIsacSubBand] = {}, high[kIsacSubBand];
  for (int n = 0; n < kIsacSubBand; ++n) high[n] = static_cast<float>(x[n]);
  IsacJoinBands(zeros, high, out, &d->postFilterBank);
  return bytes;
}

int IsacRecodeStoredUpperBand(const IsacUpperStoredData& stored, IsacBitStream* s, int jitterFlag, double scale,
                              int bandwidthKHz, double spectrumScale) {
  if (bandwidthKHz != 12 && bandwidthKHz != 16) return -6460;
  const Mode& m = ModeOf(bandwidthKHz);
  IsacResetBitStream(s);
  CodeHeader(s, jitterFlag, m.wide);
  int indices[16];
  // Shape indices are reused unchanged; no scaling touches the shape.
  std::copy(stored.shapeIndices, stored.shapeIndices + m.vectors * kOrder, indices);
  CodeIndices(m, s, indices, m.vectors * kOrder, false);
  int16_t re[kIsacCoefficients], im[kIsacCoefficients];
  std::memcpy(re, stored.re, sizeof re);
  std::memcpy(im, stored.im, sizeof im);
  int gainIndices[kMaxSubFrames];
  // A scale strictly between 0 and 1 requantises the gains and lowers the spectrum with them. Any
  // other value resends the stored gain indices exactly.
  if (scale > 0.0 && scale < 1.0) {
    double gains[kMaxSubFrames];
    for (int k = 0; k < m.subFrames; ++k) gains[k] = stored.gains[k] * scale;
    CodeGains(m, s, gains, gainIndices);
    ScaleSpectrum(re, im, scale);
  } else {
    std::copy(stored.gainIndices, stored.gainIndices + m.subFrames, gainIndices);
    CodeIndices(m, s, gainIndices, m.subFrames, true);
  }
  // Applied to the spectrum alone, on top of the scale above, so unlike that one it changes the
  // decoded level.
  if (spectrumScale != 1.0) ScaleSpectrum(re, im, spectrumScale);
  const int err = IsacEncodeSpectrum(re, im, 0, m.band, s);
  if (err < 0 && err != kIsacStreamFull) return err;
  return IsacTerminate(s);
}

// Continues from the snapshot, which already contains header, shape and full gains, and codes the
// spectrum at half level to save bytes. The decoder must be told the frame is redundant so that it
// doubles the spectrum. bandwidthKHz has to match the stored frame, since the snapshot's header is
// already fixed.
int IsacRedundantUpperBand(const IsacUpperStoredData& stored, IsacBitStream* s, int bandwidthKHz) {
  if (bandwidthKHz != 12 && bandwidthKHz != 16) return -6460;
  *s = stored.snapshot;
  int16_t re[kIsacCoefficients], im[kIsacCoefficients];
  std::memcpy(re, stored.re, sizeof re);
  std::memcpy(im, stored.im, sizeof im);
  ScaleSpectrum(re, im, 0.5);
  const int err = IsacEncodeSpectrum(re, im, 0, ModeOf(bandwidthKHz).band, s);
  if (err < 0 && err != kIsacStreamFull) return err;
  return IsacTerminate(s);
}

}  // namespace dederi
