/*
 * Finds one lag and one gain for each of four 60-sample sub-frames, runs the long-term prediction
 * filter with them, and quantises and codes both sets. The analysis makes two signals from the
 * high-passed frame: a weighted one for the open-loop lag search and a whitened one on which the
 * gains are refined by Newton steps. One filter routine serves analysis, encoder and decoder, and
 * its state carries history, last lag and last gain from frame to frame. Gains have to be
 * quantised or decoded before lags, because their mean selects the lag tables.
 */
#include "media/coding/codecs/isac/pitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/coding/codecs/isac/lpc.h"
#include "media/coding/codecs/isac/tables.h"

namespace dederi {

namespace {

constexpr int kFrame = 240;
// The 240 samples of a frame plus 24 of look-ahead.
constexpr int kLookAheadTotal = 264;
constexpr int kSubFrame = 60;
// The taps sum to 1 and are symmetric, so this smoothing keeps the prediction level and adds a
// delay of two samples, which the filter's offset has to make up for.
constexpr double kDamping[5] = {-0.07, 0.25, 0.64, 0.25, -0.07};
constexpr double kFractionalRow0[9] = {-0.022392, 0.066533, -0.165159, 0.607013, 0.646714,
                                       -0.202490, 0.099265, -0.047659, 0.017542};
// Weights of a quadratic penalty on gain changes. Row and column 0 stand for the previous frame's
// last gain, 1 to 4 for the current sub-frames. Each row sums to about zero, so five equal gains
// cost nothing.
constexpr double kGainWeights[5][5] = {{0.297142857, -0.308571429, -0.057142857, 0.051428571, 0.017142857},
                                       {-0.308571429, 0.674285714, -0.271428571, -0.145714286, 0.051428571},
                                       {-0.057142857, -0.271428571, 0.657142857, -0.271428571, -0.057142857},
                                       {0.051428571, -0.145714286, -0.271428571, 0.674285714, -0.308571429},
                                       {0.017142857, 0.051428571, -0.057142857, -0.308571429, 0.297142857}};
// Decorrelating transform of four per-sub-frame values (orthonormal rows).
constexpr double kTransform[4][4] = {{-0.5, -0.5, -0.5, -0.5},
                                     {0.67082039, 0.2236068, -0.2236068, -0.67082039},
                                     {0.5, -0.5, -0.5, 0.5},
                                     {0.2236068, -0.67082039, 0.67082039, -0.2236068}};
// Limits of the three quantised gain coefficients: 8, 6 and 3 values, hence the factors 18 and 3
// when they are packed, and a largest packed index of 18 * 7 + 3 * 5 + 2 = 143.
constexpr int kGainLower[3] = {-7, -2, -1};
constexpr int kGainUpper[3] = {0, 3, 1};
constexpr int kGainIndexInit = 0;  // unused by the bisection decoder
constexpr int kPitchGainTableSize = 256;

// The 9-tap filter of fraction row r (0..7): row 4 is a pure delay, rows 5-7 mirror 3-1.
void FractionalRow(int r, double* taps) {
  // The table holds rows 1 to 3 at positions 0 to 2. Row 5, for example, reads position 8 - 5 - 1
  // = 2, the one row 3 uses, from its last tap to its first.
  const IsacTables& t = IsacTablesInUse();
  for (int j = 0; j < 9; ++j) {
    if (r == 0)
      taps[j] = kFractionalRow0[j];
    else if (r == 4)
      taps[j] = j == 4 ? 1.0 : 0.0;
    else if (r < 4)
      taps[j] = t.fractionalDelay[r - 1][j];
    else
      taps[j] = t.fractionalDelay[8 - r - 1][8 - j];
  }
}

// Solves h * x = -q on a copy, so h and q stay as they were. With q as gradient and h as
// curvature, x is the Newton step to add to the gains.
void Solve4(double h[4][4], double* q, double* x) {
  // Gaussian elimination with the symmetric matrix; a vanishing pivot leaves that step 0.
  double a[4][5];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) a[i][j] = h[i][j];
    a[i][4] = -q[i];
  }
  for (int c = 0; c < 4; ++c) {
    if (std::fabs(a[c][c]) < 1e-12) continue;
    for (int r = c + 1; r < 4; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int j = c; j < 5; ++j) a[r][j] -= f * a[c][j];
    }
  }
  // Back-substitution runs from the last row up because x[r] needs every later x.
  for (int r = 3; r >= 0; --r) {
    double s = a[r][4];
    for (int j = r + 1; j < 4; ++j) s -= a[r][j] * x[j];
    x[r] = std::fabs(a[r][r]) < 1e-12 ? 0.0 : s / a[r][r];
  }
}

// --- Initial lags -------------------------------------------------------------------------

constexpr int kRows = 25, kCols = 69, kMargin = 80;
// The taps sum to 1, and the interpolated point lies midway between the fourth and fifth.
constexpr double kHalfSample[8] = {-0.0006755602864, 0.02184247643159,  -0.12203175715679, 0.6008648410116,
                                   0.6008648410116,  -0.12203175715679, 0.02184247643159,  -0.0006755602864};

// Correlation over pairs of decimated lags, one per half frame: column col means lag1 = col + 6,
// row means lag2 = lag1 + 11 - row. So p + 70 raises lag1 by one with lag2 fixed, and p + 69
// lowers lag2 by one with lag1 fixed. The margins are zeroed with the rest, so neighbours and
// interpolation taps beyond the first or last row read zeros.
struct Surface {
  double v[kRows * kCols + 2 * kMargin];
  double& at(int p) { return v[p + kMargin]; }
  // Value at a lag offset given in half samples (x2, y2 both even: an entry; both odd: the
  // half-sample value between two neighbouring entries of a row).
  double Value(int p, int x2, int y2) {
    // x2 and y2 must have the same parity; the callers get this by moving only along the
    // diagonals.
    if ((x2 & 1) == 0) return at(p + 69 * ((x2 - y2) / 2) + x2 / 2);
    const int x = (x2 - 1) / 2, y = (y2 - 1) / 2;
    // Stepping by one within a row raises both lags by one, so the midpoint of two row neighbours
    // is half a lag up in each.
    const int left = p + 69 * (x - y) + x;
    double s = 0.0;
    for (int i = 0; i < 8; ++i) s += kHalfSample[i] * at(left - 3 + i);
    return s;
  }
};

// Correlates 60 samples at xStart with 65 delayed segments. Both calls keep xStart - yStart = 72,
// so the lag is 72 - k and c[i] belongs to decimated lag i + 8, from 8 to 72.
void NormalisedCorrelation(const double* b, int xStart, int yStart, double* c) {
  const double* x = b + xStart;
  double energy = 0.0;
  for (int n = 0; n < kSubFrame; ++n) energy += b[yStart + n] * b[yStart + n];
  for (int k = 0; k <= 64; ++k) {
    const double* y = b + yStart + k;
    // The energy slides along with the segment: the newest square enters and the oldest leaves.
    if (k > 0) energy += y[kSubFrame - 1] * y[kSubFrame - 1] - y[-1] * y[-1];
    double dot = 0.0;
    for (int n = 0; n < kSubFrame; ++n) dot += x[n] * y[n];
    // The absolute value covers a running energy that rounding has pushed below zero, and the
    // small constant prevents division by zero in silence.
    c[64 - k] = dot / std::sqrt(1e-13 + std::fabs(energy));
  }
}

// Searches at half the sampling rate for two lags, one per half frame, and gives each to two
// sub-frames. The work buffer is 72 samples of history followed by 120 new ones.
void InitialPitch(const double* weighted, IsacPitchAnalysisState* s, double* lags) {
  // Decimate by 2 with the polyphase all-pass pair, then low-pass the new samples.
  static const float kBranchA[2] = {0.0347f, 0.3826f}, kBranchB[2] = {0.1544f, 0.744f};
  double* b = s->decimated;
  double buffer[72 + 120];
  std::memcpy(buffer, b, sizeof s->decimated);
  for (int n = 0; n < 120; ++n) {
    double even = weighted[2 * n];
    // The second branch runs one sample behind the first, so at n = 0 it needs the last sample of
    // the previous frame.
    double odd = n == 0 ? s->decimatorPrevious : weighted[2 * n - 1];
    for (int j = 0; j < 2; ++j) {
      const float t = static_cast<float>(s->decimatorStates[j] + kBranchA[j] * even);
      s->decimatorStates[j] = static_cast<float>(even - kBranchA[j] * t);
      even = t;
      const float u = static_cast<float>(s->decimatorStates[2 + j] + kBranchB[j] * odd);
      s->decimatorStates[2 + j] = static_cast<float>(odd - kBranchB[j] * u);
      odd = u;
    }
    buffer[72 + n] = even + odd;
  }
  s->decimatorPrevious = weighted[kFrame - 1];
  // This works in place, so the two terms on the right are already filtered outputs; at k = 72
  // they come from the saved history. That is why the history is stored only after this loop.
  for (int k = 72; k < 192; ++k) buffer[k] += 0.75 * buffer[k - 1] - 0.25 * buffer[k - 2];
  std::memcpy(b, buffer + 120, sizeof s->decimated);

  double c1[65], c2[65];
  NormalisedCorrelation(buffer, 72, 0, c1);
  NormalisedCorrelation(buffer, 132, 60, c2);
  const double previousLag = s->weighted.previousLag;
  // Favours lags near the previous frame's, more strongly the higher its last gain: 0.3 gives
  // 0.36, and the bias stops growing at 0.8. The distance is a log ratio, with the previous lag
  // halved to the decimated scale. Only the first half, which adjoins the previous frame, is
  // biased.
  const double bias = std::min(4.0 * s->weighted.previousGain * s->weighted.previousGain, 0.8);
  for (int k = 0; k <= 64; ++k) {
    const double r = std::log(k + 8.0) - std::log(previousLag / 2.0);
    c1[k] *= 1.0 + bias * std::exp(-5.0 * r * r);
  }
  // Lowers the correlations at both ends of the lag range so that the boundary seldom wins.
  static const double kTaper[3] = {0.2, 0.5, 0.98};
  for (int i = 0; i < 3; ++i) {
    c1[i] *= kTaper[i];
    c1[64 - i] *= kTaper[i];
    c2[i] *= kTaper[i];
    c2[64 - i] *= kTaper[i];
  }

  Surface sf;
  std::memset(&sf, 0, sizeof sf);
  for (int k = 0; k <= 64; ++k) sf.at(11 * kCols + k + 2) = c1[k] + c2[k];
  for (int m = 1; m <= 11; ++m) {
    const double w = m == 11 ? 0.2 : (m == 10 ? 0.9 : 1.0);
    for (int i = 0; i + m <= 64; ++i) {
      // Lag changes between the halves are discounted by their ratio. For i = 28 and m = 10, q =
      // 40 / 50 = 0.8, q * (2 - q) = 0.96, and w = 0.9 makes it 0.864.
      const double q = (i + 12.0) / (i + m + 12.0);
      const double a = w * q * (2.0 - q);
      sf.at((11 - m) * kCols + i + 2) = a * (c1[i] + c2[i + m]);
      sf.at((11 + m) * kCols + i + m + 2) = a * (c1[i + m] + c2[i]);
    }
  }
  int best = 11 * kCols + 2;
  for (int p = 0; p < kRows * kCols; ++p)
    if (sf.at(p) > sf.at(best)) best = p;

  const double threshold = 0.6 * sf.at(best);
  int peaks[10], count = 0;
  auto scan = [&](int row, int from, int to) {
    for (int col = from; col <= to && count < 10; ++col) {
      const int p = row * kCols + col;
      const double v = sf.at(p);
      // A peak must beat its four neighbours strictly, each one lag away in lag1 or lag2; a flat
      // top therefore yields none.
      if (v > threshold && v > sf.at(p - 70) && v > sf.at(p - 69) && v > sf.at(p + 69) && v > sf.at(p + 70))
        peaks[count++] = p;
    }
  };
  for (int row = 1; row <= 11; ++row) scan(row, 2, 52 + row);
  for (int row = 12; row <= 21; ++row) scan(row, 2 + row - 11, 62);

  double lag1 = 0, lag2 = 0;
  // The scan skips the outermost lag differences and the last columns, so the maximum may not
  // count as a peak; it is then used without refinement. An all-zero surface ends here with lag 8
  // for both halves, which becomes 16 and is clamped to 20.
  if (count == 0) {
    const int row = best / kCols, col = best % kCols;
    lag1 = col + 6;
    lag2 = lag1 + 11 - row;
  } else {
    double bestScore = -1e300;
    for (int i = 0; i < count; ++i) {
      const int p = peaks[i];
      const int row = p / kCols, col = p % kCols;
      double l1 = col + 6, l2 = l1 + 11 - row;
      // Centre: the peak, or the largest half-step value around it (a, b, c, d).
      static const int kHalfX[4] = {-1, -1, 1, 1}, kHalfY[4] = {1, -1, 1, -1};
      int cx = 0, cy = 0;
      const double centre = sf.at(p);
      int top = 0;
      double topValue = sf.Value(p, kHalfX[0], kHalfY[0]);
      for (int h = 1; h < 4; ++h) {
        const double v = sf.Value(p, kHalfX[h], kHalfY[h]);
        if (v > topValue) {
          topValue = v;
          top = h;
        }
      }
      if (topValue >= centre) {
        cx = kHalfX[top];
        cy = kHalfY[top];
        l1 += 0.5 * cx;
        l2 += 0.5 * cy;
      }
      // 3 x 3 neighbourhood on the diagonal grid: T[i][j] at (i - 1) U + (j - 1) V,
      // U = (+0.5, +0.5), V = (+0.5, -0.5) in lags.
      double t[3][3];
      for (int a = 0; a < 3; ++a)
        for (int bb = 0; bb < 3; ++bb) t[a][bb] = sf.Value(p, cx + (a - 1) + (bb - 1), cy + (a - 1) - (bb - 1));
      double value = t[1][1];
      // Fits f(d) = t[1][1] + b.d - d'Ad around the centre, with d = (d1, d2) in decimated lags;
      // b0 and b1 are the slopes along lag1 and lag2, and a00, a01, a11 form A.
      const double t1 = (t[0][0] + t[2][2]) / 2 - t[1][1];
      const double t2 = (t[2][0] + t[0][2]) / 2 - t[1][1];
      const double hh = (t[0][1] + t[1][2] + t[1][0] + t[2][1] - 4 * t[1][1] - t1 - t2) / 2;
      const double a00 = -t1 - hh, a11 = -t2 - hh;
      const double a01 = -(t[0][1] + t[2][1] - t[1][0] - t[1][2]) / 2;
      const double b0 = (t[1][2] + t[2][1] - t[0][1] - t[1][0]) / 2;
      const double b1 = (t[1][0] + t[2][1] - t[0][1] - t[1][2]) / 2;
      // Only a positive definite A has a maximum, and the square roots below rely on it. Otherwise
      // the centre and its value stand.
      if (a00 >= 1e-7 && a00 * a11 - a01 * a01 >= 1e-7) {
        // Cholesky solution of d = A^-1 b / 2, the top of the fit, where its value is t[1][1] +
        // b.d / 2.
        const double o = std::sqrt(a00), mm = a01 / o, r = std::sqrt(a11 - mm * mm);
        const double u = b0 / o, w = (b1 - u * mm) / r;
        double d2 = w / r;
        double d1 = 0.5 * (u - d2 * mm) / o;
        d2 *= 0.5;
        const double ss = d1 * d1 + d2 * d2;
        // Steps longer than one lag are not trusted to the fit: dividing by the squared length
        // turns a step of 2 into 0.5.
        if (ss > 1.0) {
          d1 /= ss;
          d2 /= ss;
        }
        value = t[1][1] + 0.5 * (b0 * d1 + b1 * d2);
        l1 += d1;
        l2 += d2;
      }
      // Prefers short lags over their multiples: doubling l1 + l2 multiplies the score by 0.85^ln
      // 2, about 0.89.
      const double score = value * std::pow(0.85, std::log(std::max(l1 + l2, 1.0)));
      if (score > bestScore) {
        bestScore = score;
        lag1 = l1;
        lag2 = l2;
      }
    }
  }
  // Doubling returns from the decimated scale to full-rate samples.
  lag1 = std::clamp(2.0 * lag1, 20.0, 140.0);
  lag2 = std::clamp(2.0 * lag2, 20.0, 140.0);
  lags[0] = lags[1] = lag1;
  lags[2] = lags[3] = lag2;
}

}  // namespace

void IsacInitPitchFilterState(IsacPitchFilterState* s) {
  std::memset(s, 0, sizeof *s);
  // The lag must not start at zero: the lag search takes its logarithm.
  s->previousLag = 50.0;
}

void IsacInitPitchAnalysisState(IsacPitchAnalysisState* s) {
  std::memset(s, 0, sizeof *s);
  // This has to follow the memset, which would otherwise wipe the nonzero starting lags.
  IsacInitPitchFilterState(&s->weighted);
  IsacInitPitchFilterState(&s->lookAhead);
}

// Computes y = x - g P(x + y), where P is the delayed, interpolated and damped history. kPre and
// kPost handle 240 samples; kLookAhead and kGainDerivative handle 264, so in and out need that
// length. Derivatives are written only in kGainDerivative mode, as four rows of 264, one per
// sub-frame gain.
void IsacPitchFilter(const double* in, IsacPitchFilterState* s, const double* lags, const double* gains,
                     IsacPitchMode mode, double* out, double* derivatives) {
  const bool derive = mode == IsacPitchMode::kGainDerivative;
  const int total = mode == IsacPitchMode::kLookAhead || derive ? kLookAheadTotal : kFrame;
  double buf[kIsacPitchBuffer + kLookAheadTotal];
  std::memcpy(buf, s->buffer, sizeof s->buffer);
  double damp[5];
  std::memcpy(damp, s->damping, sizeof damp);
  // The negative sign turns removal of the periodic part into its restoration; at 1.3 it is
  // stronger than an exact inverse.
  double g[4];
  for (int m = 0; m < 4; ++m) g[m] = mode == IsacPitchMode::kPost ? -1.3 * gains[m] : gains[m];

  static thread_local double dbuf[4][kIsacPitchBuffer + kLookAheadTotal];
  double ddamp[4][5] = {};
  double weights[4] = {0, 0, 0, 0};
  // Samples of earlier frames do not depend on the current gains, so their derivatives are zero at
  // the start of each call.
  if (derive) std::memset(dbuf, 0, sizeof dbuf);

  double lag = s->previousLag, gain = s->previousGain;
  // A large lag jump is taken at once instead of gliding. From 50, a first lag of 80 exceeds 75
  // and applies immediately, while 70 is reached in steps of 4.
  if (lags[0] > 1.5 * lag || lags[0] < 0.67 * lag) {
    lag = lags[0];
    gain = g[0];
    if (derive) weights[0] = 1.0;
  }
  int offset = 0, row = 4, n = 0;
  auto runSamples = [&](int count) {
    double taps[9];
    FractionalRow(row, taps);
    for (int i = 0; i < count; ++i, ++n) {
      for (int j = 4; j > 0; --j) damp[j] = damp[j - 1];
      const double* src = buf + kIsacPitchBuffer + n - offset;
      double p = 0.0;
      for (int j = 0; j < 9; ++j) p += src[j] * taps[j];
      damp[0] = gain * p;
      double y = in[n];
      for (int j = 0; j < 5; ++j) y -= kDamping[j] * damp[j];
      out[n] = y;
      // The history holds input plus output, which is the same sum on both sides: y = x - gP(x +
      // y) rearranges to x = y + gP(x + y). This lets one loop serve both directions.
      buf[kIsacPitchBuffer + n] = in[n] + y;
      if (derive) {
        for (int q = 0; q < 4; ++q) {
          for (int j = 4; j > 0; --j) ddamp[q][j] = ddamp[q][j - 1];
          const double* dsrc = dbuf[q] + kIsacPitchBuffer + n - offset;
          double dp = 0.0;
          for (int j = 0; j < 9; ++j) dp += dsrc[j] * taps[j];
          // Product rule: the gain's own change times the prediction, plus the gain times the
          // change in the fed-back history.
          ddamp[q][0] = weights[q] * p + gain * dp;
          double dy = 0.0;
          for (int j = 0; j < 5; ++j) dy -= kDamping[j] * ddamp[q][j];
          derivatives[q * kLookAheadTotal + n] = dy;
          dbuf[q][kIsacPitchBuffer + n] = dy;
        }
      }
    }
  };
  for (int m = 0; m < 4; ++m) {
    // Lag and gain ramp over five blocks of 12 samples, reaching the sub-frame's values in the
    // last block.
    const double lagStep = (lags[m] - lag) / 5.0, gainStep = (g[m] - gain) / 5.0;
    for (int step = 0; step < 5; ++step) {
      lag += lagStep;
      gain += gainStep;
      if (derive) {
        // The weights are the derivatives of the ramped gain: as it moves from g[m - 1] to g[m], a
        // fifth of the influence passes over per block.
        weights[m] = std::min(1.0, weights[m] + 0.2);
        if (m > 0) weights[m - 1] = std::max(0.0, weights[m - 1] - 0.2);
      }
      // Lags from a damaged payload stay inside the buffer.
      const double safeLag = std::clamp(lag, 10.0, 180.0);
      // Tap 4 of 9 is the centre and damping delays by 2, so the total delay is offset - 2. Lag 50
      // gives offset 52 and row 4, the pure delay; lag 50.25 keeps 52 and gives row 2. With lag at
      // least 10, the newest tap reads sample n - 4, which is already written.
      offset = static_cast<int>(std::lround(safeLag + 2.0));
      row = std::clamp(static_cast<int>(std::lround(8.0 * (offset - (safeLag + 1.5)) - 0.5)), 0, 7);
      runSamples(12);
    }
  }
  // State is saved after exactly 240 samples, before the look-ahead part changes the damping
  // memory, so the next frame continues at the right place. Derivative runs leave the state alone
  // and can be repeated.
  if (mode != IsacPitchMode::kGainDerivative) {
    std::memcpy(s->buffer, buf + kFrame, sizeof s->buffer);
    std::memcpy(s->damping, damp, sizeof damp);
    s->previousLag = lag;
    s->previousGain = gain;
  }
  // The look-ahead samples keep the last block's lag and gain.
  if (total > kFrame) runSamples(total - kFrame);
}

// Outputs the lags, the unquantised gains and 264 filtered samples, and advances the state by one
// frame, so it must run once per frame in order.
void IsacPitchAnalysis(const double* in, double* filteredLookAhead, IsacPitchAnalysisState* s, double* lags,
                       double* gains) {
  static const double* window = [] {
    static double w[240];
    for (int k = 0; k < 240; ++k) {
      const double t = k + 0.5;
      // The quadratic term skews the window: it peaks near sample 158 of 240 and so favours recent
      // signal.
      const double v = std::sin(3.14159265 * (0.3 * t / 240.0 + 0.7 * t * t / 57600.0));
      w[k] = v * v;
    }
    return w;
  }();

  double hp[kFrame];
  for (int n = 0; n < kFrame; ++n) {
    const double x = in[n];
    const double y = x + s->highPass[1];
    // highPass[1] takes the old highPass[0], so it must be updated first.
    s->highPass[1] = s->highPass[0] - 1.9952459171827 * x + 1.86864659625574 * y;
    s->highPass[0] = 0.996004 * x - 0.8836 * y;
    hp[n] = y;
  }

  double weighted[kFrame], whitened[kLookAheadTotal];
  std::memcpy(whitened, s->whitenedLookAhead, sizeof s->whitenedLookAhead);
  for (int q = 0; q < 4; ++q) {
    // Each sub-frame's prediction filter is computed from its own 60 samples and the 180 before
    // them.
    std::memmove(s->weightingInput, s->weightingInput + kSubFrame, (240 - kSubFrame) * sizeof(double));
    std::memcpy(s->weightingInput + 240 - kSubFrame, hp + kSubFrame * q, kSubFrame * sizeof(double));
    double windowed[240], r[7], a[7], aw[7];
    for (int k = 0; k < 240; ++k) windowed[k] = s->weightingInput[k] * window[k];
    IsacAutocorrelation(windowed, 240, 6, r);
    // The added energy keeps the recursion well conditioned, and r[0] stays at least 1 even in
    // silence.
    r[0] = 1.01 * r[0] + 1.0;
    IsacLevinson(r, a, nullptr, 6);
    double f = 1.0;
    // aw is the prediction filter with its coefficients faded by 0.9^k. The whitened signal passes
    // through aw alone; the weighted one passes through a and is then divided by aw.
    for (int k = 0; k <= 6; ++k, f *= 0.9) aw[k] = a[k] * f;
    for (int i = 0; i < kSubFrame; ++i) {
      const double x = hp[kSubFrame * q + i];
      double v = x, wh = x;
      for (int k = 1; k <= 6; ++k) {
        v += a[k] * s->weightingZeros[k - 1];
        wh += aw[k] * s->weightingZeros[k - 1];
      }
      double y = v;
      for (int k = 1; k <= 6; ++k) y -= aw[k] * s->weightingPoles[k - 1];
      for (int k = 5; k > 0; --k) {
        s->weightingZeros[k] = s->weightingZeros[k - 1];
        s->weightingPoles[k] = s->weightingPoles[k - 1];
      }
      s->weightingZeros[0] = x;
      s->weightingPoles[0] = y;
      weighted[kSubFrame * q + i] = y;
      // Whitened samples start after 24 kept from the previous frame, so this signal lags the
      // input by 24 samples.
      whitened[24 + kSubFrame * q + i] = wh;
    }
  }
  std::memcpy(s->whitenedLookAhead, whitened + kFrame, sizeof s->whitenedLookAhead);

  // Must precede the filter run that updates s->weighted, since it reads the previous frame's lag
  // and gain there.
  InitialPitch(weighted, s, lags);

  double energy = 0.0;
  for (double v : whitened) energy += v * v;
  energy = std::max(energy, 1e-10);
  for (int m = 0; m < 4; ++m) gains[m] = 0.27;
  double e[kLookAheadTotal], d[4 * kLookAheadTotal];
  // Two Newton steps with fixed lags minimise the residual energy relative to the input, plus the
  // penalty on gain changes and a barrier that grows as a gain nears 1.
  for (int iter = 0; iter < 2; ++iter) {
    IsacPitchFilter(whitened, &s->weighted, lags, gains, IsacPitchMode::kGainDerivative, e, d);
    double q[4], h[4][4];
    for (int k = 0; k < 4; ++k) {
      double v = 0.0;
      for (int n = 0; n < kLookAheadTotal; ++n) v += e[n] * d[k * kLookAheadTotal + n];
      q[k] = v / energy;
      for (int m = 0; m <= k; ++m) {
        double w = 0.0;
        for (int n = 0; n < kLookAheadTotal; ++n) w += d[k * kLookAheadTotal + n] * d[m * kLookAheadTotal + n];
        // Products of first derivatives stand in for the full curvature, which keeps this part of
        // the matrix from having negative eigenvalues.
        h[k][m] = h[m][k] = w / energy;
      }
    }
    for (int k = 0; k < 4; ++k) {
      double fluct = kGainWeights[k + 1][0] * s->weighted.previousGain;
      for (int m = 0; m < 4; ++m) {
        fluct += kGainWeights[k + 1][m + 1] * gains[m];
        h[k][m] += 3.0 * kGainWeights[k + 1][m + 1];
      }
      q[k] += 3.0 * fluct;
      const double c = k == 3 ? 1.33 : 1.0;
      const double one = 1.0 - gains[k];
      // First derivative of the barrier c * 0.005 / (1 - g); the next addition to h is its second
      // derivative. The clamp at 0.45 keeps the divisor well above zero.
      q[k] += c * 0.005 / (one * one);
      h[k][k] += c * 0.01 / (one * one * one);
    }
    double x[4];
    Solve4(h, q, x);
    for (int k = 0; k < 4; ++k) gains[k] = std::clamp(gains[k] + x[k], 0.0, 0.45);
  }
  // Run for its effect on s->weighted: the derivative runs saved nothing, so this one stores the
  // history, lag and gain for the next frame. The output in e is not used.
  IsacPitchFilter(whitened, &s->weighted, lags, gains, IsacPitchMode::kPre, e, nullptr);

  double lookAheadIn[kLookAheadTotal];
  std::memcpy(lookAheadIn, s->inputLookAhead, sizeof s->inputLookAhead);
  std::memcpy(lookAheadIn + 24, in, kFrame * sizeof(double));
  // The final filtering takes the input itself, without the high-pass, and has its own state.
  IsacPitchFilter(lookAheadIn, &s->lookAhead, lags, gains, IsacPitchMode::kLookAhead, filteredLookAhead, nullptr);
  std::memcpy(s->inputLookAhead, in + kFrame - 24, sizeof s->inputLookAhead);
}

// --- Quantisation ---------------------------------------------------------------------------

int IsacQuantisePitchGains(int* gainsQ12) {
  double sv[4];
  for (int k = 0; k < 4; ++k) sv[k] = std::asin(std::clamp(gainsQ12[k] / 4096.0, -1.0, 1.0));
  int idx[3];
  for (int r = 0; r < 3; ++r) {
    double c = 0.0;
    for (int k = 0; k < 4; ++k) c += kTransform[r][k] * sv[k];
    idx[r] = std::clamp(static_cast<int>(std::lround(c / 0.125)), kGainLower[r], kGainUpper[r]) - kGainLower[r];
  }
  const int index = 18 * idx[0] + 3 * idx[1] + idx[2];
  const IsacTables& t = IsacTablesInUse();
  for (int k = 0; k < 4; ++k) gainsQ12[k] = t.pitchGains[index][k];
  return index;
}

void IsacEncodePitchGains(IsacBitStream* s, int index) {
  const uint16_t* cdf = IsacTablesInUse().pitchGainCdf;
  IsacEncodeSymbols(s, &index, &cdf, 1);
}

double IsacMeanPitchGain(const int* gainsQ12) {
  return (gainsQ12[0] + gainsQ12[1] + gainsQ12[2] + gainsQ12[3]) / 4.0 / 4096.0;
}

namespace {

// The class selects step, limits and probability tables, so encoder and decoder must use the mean
// of the same quantised gains.
int LagClass(double meanGain) {
  return meanGain < 0.2 ? 0 : (meanGain < 0.4 ? 1 : 2);
}

// The transform's rows are orthonormal, so its transpose inverts it. The third coefficient is
// always rebuilt as 0, whatever indices[2] holds.
void ReconstructLags(int cls, const int* indices, double* lags) {
  const IsacTables& t = IsacTablesInUse();
  const double step = kIsacLagStep[cls];
  const double c[4] = {(indices[0] + kIsacLagLower[cls][0]) * step, t.lagLevels1[cls][indices[1]], 0.0,
                       t.lagLevels3[cls][indices[3]]};
  for (int k = 0; k < 4; ++k) {
    double v = 0.0;
    for (int r = 0; r < 4; ++r) v += kTransform[r][k] * c[r];
    lags[k] = v;
  }
}

}  // namespace

void IsacQuantisePitchLags(double* lags, double meanGain, int* indices) {
  const int cls = LagClass(meanGain);
  const double step = kIsacLagStep[cls];
  for (int r = 0; r < 4; ++r) {
    double c = 0.0;
    for (int k = 0; k < 4; ++k) c += kTransform[r][k] * lags[k];
    const int lower = kIsacLagLower[cls][r];
    indices[r] =
        std::clamp(static_cast<int>(std::lround(c / step)), lower, lower + kIsacLagAlphabet[cls][r] - 1) - lower;
  }
  // The caller's lags become the values the decoder will rebuild.
  ReconstructLags(cls, indices, lags);
}

void IsacEncodePitchLags(IsacBitStream* s, double meanGain, const int* indices) {
  const int cls = LagClass(meanGain);
  const IsacTables& t = IsacTablesInUse();
  // A single interval over the whole range, so the third index has to be 0.
  static const uint16_t kOne[2] = {0, 65535};
  const uint16_t* cdfs[4] = {t.lagCdf0[cls], t.lagCdf1[cls], kOne, t.lagCdf3[cls]};
  IsacEncodeSymbols(s, indices, cdfs, 4);
}

int IsacDecodePitchGains(IsacBitStream* s, int* gainsQ12) {
  const IsacTables& t = IsacTablesInUse();
  const uint16_t* cdf = t.pitchGainCdf;
  int index = kGainIndexInit;
  if (IsacDecodeSymbolsBisect(&index, s, &cdf, &kPitchGainTableSize, 1) < 0) return -6660;
  // The search is given a size of 256, more than there are packed indices, so the result is
  // checked before it selects a table row.
  if (index < 0 || index >= kIsacPitchGainIndices) return -6660;
  for (int k = 0; k < 4; ++k) gainsQ12[k] = t.pitchGains[index][k];
  return 0;
}

// Needs the gains already decoded from the same frame. The symbols are read in the order they were
// coded: the first by bisection, the other three stepwise.
int IsacDecodePitchLags(IsacBitStream* s, const int* gainsQ12, double* lags) {
  const int cls = LagClass(IsacMeanPitchGain(gainsQ12));
  const IsacTables& t = IsacTablesInUse();
  int indices[4] = {0, 0, 0, 0};
  const uint16_t* first = t.lagCdf0[cls];
  if (IsacDecodeSymbolsBisect(indices, s, &first, &kIsacLagBisectSize[cls], 1) < 0) return -6670;
  static const uint16_t kOne[2] = {0, 65535};
  const uint16_t* cdfs[3] = {t.lagCdf1[cls], kOne, t.lagCdf3[cls]};
  if (IsacDecodeSymbolsStepwise(indices + 1, s, cdfs, &kIsacLagInit[cls][1], 3) < 0) return -6670;
  if (indices[0] >= kIsacLagAlphabet[cls][0]) return -6670;
  ReconstructLags(cls, indices, lags);
  return 0;
}

}  // namespace dederi
