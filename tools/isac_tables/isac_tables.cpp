// isac_tables: makes the adaptive speech codec's own tables from training speech.
//
// Usage: isac_tables OUT.cpp FILE16.raw... [-- FILE32.raw...]
//   (16-bit little-endian mono; the files after -- at 32 kHz train the upper band)
//
// 1. Closed-form tables: the LPC analysis window, the envelope cosines and the fractional
//    delay filters.
// 2. The codec's analysis stages (band split, pitch analysis, LPC analysis) run over the
//    training audio; the LAR and log-gain vectors give the means and the decorrelating
//    transforms (eigenvectors of their covariances, by ascending variance), and the
//    transformed values give each quantiser cell's reconstruction level (its centroid: the
//    cells are fixed by the step and the alphabet, so one Lloyd pass is the optimum). The
//    pitch gain and lag reconstruction tables are centroids the same way.
// 3. With those tables in use the whole encoder codes the audio at several rates and frame
//    lengths; the histograms of the coded symbols, each count raised by one so that every
//    symbol stays codable, give the distributions. The upper band's distributions come the
//    same way from the 32 kHz files coded at 12 and 16 kHz bandwidth.
// The program is deterministic: the same inputs give the same file, byte for byte.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/coding/codecs/isac/isac.h"
#include "media/coding/codecs/isac/tables.h"

using namespace dederi;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> ReadRaw(const char* path) {
  std::vector<int16_t> out;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return out;
  uint8_t b[2];
  while (std::fread(b, 1, 2, f) == 2) out.push_back(static_cast<int16_t>(b[0] | (b[1] << 8)));
  std::fclose(f);
  return out;
}

// Eigenvectors of a symmetric n x n matrix by Jacobi rotations; rows of vectors are the
// eigenvectors sorted by ascending eigenvalue, each with its largest element positive.
void Eigen(std::vector<std::vector<double>> a, std::vector<std::vector<double>>* vectors) {
  const int n = static_cast<int>(a.size());
  std::vector<std::vector<double>> v(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-22) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] < a[y][y]; });
  vectors->assign(n, std::vector<double>(n));
  for (int r = 0; r < n; ++r) {
    int big = 0;
    for (int k = 1; k < n; ++k)
      if (std::fabs(v[k][order[r]]) > std::fabs(v[big][order[r]])) big = k;
    const double sign = v[big][order[r]] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < n; ++k) (*vectors)[r][k] = sign * v[k][order[r]];
  }
}

// Distribution over alphabet symbols from counts raised by one; strictly increasing,
// ending at 65535, padded with 65535 to size entries.
void MakeCdf(const std::vector<uint64_t>& counts, int alphabet, uint16_t* cdf, int size) {
  uint64_t total = 0;
  for (int i = 0; i < alphabet; ++i) total += counts[i] + 1;
  uint64_t cum = 0;
  cdf[0] = 0;
  for (int i = 0; i < alphabet; ++i) {
    cum += counts[i] + 1;
    cdf[i + 1] = static_cast<uint16_t>(cum * (65535 - alphabet) / total + i + 1);
  }
  cdf[alphabet] = 65535;
  for (int i = alphabet + 1; i < size; ++i) cdf[i] = 65535;
}

void UniformCdf(int alphabet, uint16_t* cdf, int size) {
  MakeCdf(std::vector<uint64_t>(alphabet, 0), alphabet, cdf, size);
}

// Tables that need no training, and untrained stand-ins for the rest.
void ClosedForm(IsacTables* t) {
  // Analysis window: rises over 201 samples, falls over the last 55, peak 0.00949.
  for (int n = 0; n < kIsacLpcWindowLength; ++n) {
    double w = n <= 201 ? 0.5 * (1.0 - std::cos(kPi * n / 201.0)) : std::cos(0.5 * kPi * (n - 201) / 56.0);
    t->lpcWindow[n] = 0.00949 * w;
  }
  for (int k = 0; k < 6; ++k)
    for (int n = 0; n < 60; ++n)
      t->envelopeCos[k][n] = static_cast<int16_t>(std::lround(512.0 * std::cos((k + 1) * kPi * (n + 0.5) / 120.0)));
  // Fractional delays 1/8, 2/8 and 3/8 before the pure delay: Hann-windowed sinc.
  for (int r = 1; r <= 3; ++r) {
    const double centre = 3.5 + r / 8.0;
    double sum = 0.0;
    for (int j = 0; j < 9; ++j) {
      const double x = j - centre;
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double win = 0.5 * (1.0 + std::cos(kPi * x / 5.0));
      t->fractionalDelay[r - 1][j] = sinc * win;
      sum += sinc * win;
    }
    for (int j = 0; j < 9; ++j) t->fractionalDelay[r - 1][j] /= sum;
  }
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j < 18; ++j) t->shapeT1[i][j] = i == j;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) t->shapeT2[i][j] = t->gainT6[i][j] = i == j;
  t->gainT2[0][0] = t->gainT2[1][1] = 1.0;
  for (int p = 0; p < kIsacShapeValues; ++p) {
    const int a = kIsacShapeAlphabet[p];
    t->shapeOffset[p] = static_cast<int16_t>((a - 1) / 2);
    for (int i = 0; i < a; ++i) t->shapeLevels[p][i] = i - t->shapeOffset[p];
    UniformCdf(a, t->shapeCdf[p], kIsacMaxShapeAlphabet + 1);
  }
  for (int p = 0; p < kIsacGainValues; ++p) {
    const int a = kIsacGainAlphabet[p];
    t->gainOffset[p] = static_cast<int16_t>((a - 1) / 2);
    for (int i = 0; i < a; ++i) t->gainLevels[p][i] = i - t->gainOffset[p];
    UniformCdf(a, t->gainCdf[p], kIsacMaxGainAlphabet + 1);
  }
  // Pitch gains: the grid point of each index (sin of the inverse transform).
  static const double kT[4][4] = {{-0.5, -0.5, -0.5, -0.5},
                                  {0.67082039, 0.2236068, -0.2236068, -0.67082039},
                                  {0.5, -0.5, -0.5, 0.5},
                                  {0.2236068, -0.67082039, 0.67082039, -0.2236068}};
  for (int index = 0; index < kIsacPitchGainIndices; ++index) {
    const double c[4] = {(index / 18 - 7) * 0.125, (index / 3 % 6 - 2) * 0.125, (index % 3 - 1) * 0.125, 0.0};
    for (int k = 0; k < 4; ++k) {
      double s = 0.0;
      for (int r = 0; r < 4; ++r) s += kT[r][k] * c[r];
      t->pitchGains[index][k] = static_cast<int16_t>(std::lround(4096.0 * std::max(0.0, std::sin(s))));
    }
  }
  UniformCdf(kIsacPitchGainIndices, t->pitchGainCdf, 256);
  for (int c = 0; c < kIsacLagClasses; ++c) {
    UniformCdf(kIsacLagAlphabet[c][0], t->lagCdf0[c], kIsacLagBisectSize[c]);
    UniformCdf(kIsacLagAlphabet[c][1], t->lagCdf1[c], 68);
    UniformCdf(kIsacLagAlphabet[c][3], t->lagCdf3[c], 35);
    for (int i = 0; i < 67; ++i) t->lagLevels1[c][i] = (i + kIsacLagLower[c][1]) * kIsacLagStep[c];
    for (int i = 0; i < 34; ++i) t->lagLevels3[c][i] = (i + kIsacLagLower[c][3]) * kIsacLagStep[c];
  }
  for (int i = 0; i < 6; ++i) UniformCdf(11, t->reflectionCdf[i], 12);
  UniformCdf(18, t->spectrumGainCdf, 19);
  for (int i = 0; i < 8; ++i) UniformCdf(kIsacUpper12ShapeAlphabet[i], t->upper12ShapeCdf[i], 49);
  for (int i = 0; i < 16; ++i) UniformCdf(kIsacUpper16ShapeAlphabet[i], t->upper16ShapeCdf[i], 71);
  for (int i = 0; i < 6; ++i) {
    UniformCdf(kIsacUpperGainAlphabet[i], t->upper12GainCdf[i], 171);
    UniformCdf(kIsacUpperGainAlphabet[i], t->upper16GainCdf[i], 171);
  }
}

struct Half {
  double lars[kIsacShapeValues];
  double logGains[kIsacGainValues];  // at 0 dB target
  int gainsQ12[4];
  double lags[4];
};

// The analysis stages over one file, half by half.
void Analyse(const std::vector<int16_t>& audio, std::vector<Half>* halves) {
  auto bank = std::make_unique<IsacPreFilterBank>();
  auto pitch = std::make_unique<IsacPitchAnalysisState>();
  auto masking = std::make_unique<IsacMaskingState>();
  std::memset(bank.get(), 0, sizeof *bank);
  IsacInitPitchAnalysisState(pitch.get());
  IsacInitMaskingState(masking.get());
  for (size_t start = 0; start + kIsacHalfFrame <= audio.size(); start += kIsacHalfFrame) {
    float in[kIsacHalfFrame], low[240], high[240], laLow[240], laHigh[240];
    for (int n = 0; n < kIsacHalfFrame; ++n) in[n] = audio[start + n];
    IsacSplitBands(in, low, high, laLow, laHigh, bank.get());
    double laLowD[240], laHighD[240], filtered[264], gains[4];
    for (int n = 0; n < 240; ++n) {
      laLowD[n] = laLow[n];
      laHighD[n] = laHigh[n];
    }
    Half h;
    IsacPitchAnalysis(laLowD, filtered, pitch.get(), h.lags, gains);
    for (int k = 0; k < 4; ++k) h.gainsQ12[k] = static_cast<int>(gains[k] * 4096.0);
    int quantised[4];
    std::memcpy(quantised, h.gainsQ12, sizeof quantised);
    IsacQuantisePitchGains(quantised);
    IsacLpcSets sets;
    IsacLpcAnalysis(filtered, laHighD, masking.get(), 0.0, quantised, &sets);
    IsacLpcShapeVector(sets, h.lars);
    IsacLpcGainVector(sets, h.logGains);
    halves->push_back(h);
  }
}

int Clamp(int v, int lo, int hi) {
  return std::max(lo, std::min(hi, v));
}

// Means, transforms, offsets and centroids of the LPC shape and gains.
void TrainLpc(const std::vector<Half>& halves, IsacTables* t) {
  const double n = static_cast<double>(halves.size());
  for (int p = 0; p < kIsacShapeValues; ++p) {
    double s = 0.0;
    for (const Half& h : halves) s += h.lars[p];
    t->shapeMean[p] = s / n;
  }
  std::vector<std::vector<double>> c18(18, std::vector<double>(18, 0.0)), c6(6, std::vector<double>(6, 0.0));
  auto scaled = [&](const Half& h, int sf, int c) {
    return (h.lars[18 * sf + c] - t->shapeMean[18 * sf + c]) * (c < 12 ? 2.1 : 0.45);
  };
  for (const Half& h : halves)
    for (int sf = 0; sf < 6; ++sf)
      for (int i = 0; i < 18; ++i)
        for (int j = 0; j < 18; ++j) c18[i][j] += scaled(h, sf, i) * scaled(h, sf, j);
  std::vector<std::vector<double>> v;
  Eigen(c18, &v);
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j < 18; ++j) t->shapeT1[i][j] = v[i][j];
  for (const Half& h : halves) {
    double y[6][18];
    for (int sf = 0; sf < 6; ++sf)
      for (int i = 0; i < 18; ++i) {
        double s = 0.0;
        for (int c = 0; c < 18; ++c) s += t->shapeT1[i][c] * scaled(h, sf, c);
        y[sf][i] = s;
      }
    for (int i = 0; i < 18; ++i)
      for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) c6[a][b] += y[a][i] * y[b][i];
  }
  Eigen(c6, &v);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) t->shapeT2[i][j] = v[i][j];

  // Log gains at the targets of several rates.
  static const double kRates[4] = {10000, 16000, 24000, 32000};
  std::vector<std::vector<double>> gains;
  for (const Half& h : halves)
    for (double rate : kRates) {
      const double lnS = std::log(std::pow(10.0, 0.05 * IsacSignalToNoise(rate, 480)) / 3.46);
      std::vector<double> g(kIsacGainValues);
      for (int p = 0; p < kIsacGainValues; ++p) g[p] = h.logGains[p] + lnS;
      gains.push_back(g);
    }
  for (int p = 0; p < kIsacGainValues; ++p) {
    double s = 0.0;
    for (const auto& g : gains) s += g[p];
    t->gainMean[p] = s / static_cast<double>(gains.size());
  }
  std::vector<std::vector<double>> c2(2, std::vector<double>(2, 0.0));
  for (const auto& g : gains)
    for (int sf = 0; sf < 6; ++sf)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          c2[a][b] += (g[2 * sf + a] - t->gainMean[2 * sf + a]) * (g[2 * sf + b] - t->gainMean[2 * sf + b]) * 16.0;
  Eigen(c2, &v);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) t->gainT2[i][j] = v[i][j];
  std::vector<std::vector<double>> g6(6, std::vector<double>(6, 0.0));
  for (const auto& g : gains) {
    double y[6][2];
    for (int sf = 0; sf < 6; ++sf)
      for (int i = 0; i < 2; ++i)
        y[sf][i] = t->gainT2[i][0] * (g[2 * sf] - t->gainMean[2 * sf]) * 4.0 +
                   t->gainT2[i][1] * (g[2 * sf + 1] - t->gainMean[2 * sf + 1]) * 4.0;
    for (int i = 0; i < 2; ++i)
      for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) g6[a][b] += y[a][i] * y[b][i];
  }
  Eigen(g6, &v);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) t->gainT6[i][j] = v[i][j];

  // Reconstruction levels: the centroid of each cell (the grid point when a cell is empty).
  IsacUseTables(t);
  std::vector<std::vector<double>> sum(kIsacShapeValues, std::vector<double>(kIsacMaxShapeAlphabet, 0.0));
  std::vector<std::vector<double>> cnt = sum;
  for (const Half& h : halves) {
    double z[kIsacShapeValues];
    IsacTransformShape(h.lars, z);
    for (int p = 0; p < kIsacShapeValues; ++p) {
      const int i = Clamp(static_cast<int>(std::floor(z[p] + 0.5)) + t->shapeOffset[p], 0, kIsacShapeAlphabet[p] - 1);
      sum[p][i] += z[p];
      cnt[p][i] += 1.0;
    }
  }
  for (int p = 0; p < kIsacShapeValues; ++p)
    for (int i = 0; i < kIsacShapeAlphabet[p]; ++i)
      t->shapeLevels[p][i] = cnt[p][i] > 0 ? sum[p][i] / cnt[p][i] : i - t->shapeOffset[p];
  std::vector<std::vector<double>> gs(kIsacGainValues, std::vector<double>(kIsacMaxGainAlphabet, 0.0));
  std::vector<std::vector<double>> gc = gs;
  for (const auto& g : gains) {
    double z[kIsacGainValues];
    IsacTransformGains(g.data(), z);
    for (int p = 0; p < kIsacGainValues; ++p) {
      const int i = Clamp(static_cast<int>(std::floor(z[p] + 0.5)) + t->gainOffset[p], 0, kIsacGainAlphabet[p] - 1);
      gs[p][i] += z[p];
      gc[p][i] += 1.0;
    }
  }
  for (int p = 0; p < kIsacGainValues; ++p)
    for (int i = 0; i < kIsacGainAlphabet[p]; ++i)
      t->gainLevels[p][i] = gc[p][i] > 0 ? gs[p][i] / gc[p][i] : i - t->gainOffset[p];
}

void TrainPitch(const std::vector<Half>& halves, IsacTables* t) {
  std::vector<std::array<double, 4>> sum(kIsacPitchGainIndices, {0, 0, 0, 0});
  std::vector<int> cnt(kIsacPitchGainIndices, 0);
  for (const Half& h : halves) {
    int q[4];
    std::memcpy(q, h.gainsQ12, sizeof q);
    const int index = IsacQuantisePitchGains(q);
    for (int k = 0; k < 4; ++k) sum[index][k] += h.gainsQ12[k];
    ++cnt[index];
  }
  for (int i = 0; i < kIsacPitchGainIndices; ++i)
    if (cnt[i] >= 4)
      for (int k = 0; k < 4; ++k) t->pitchGains[i][k] = static_cast<int16_t>(std::lround(sum[i][k] / cnt[i]));
  IsacUseTables(t);
  // Lag components 1 and 3 per class: centroids of their cells.
  static const double kT[4][4] = {{-0.5, -0.5, -0.5, -0.5},
                                  {0.67082039, 0.2236068, -0.2236068, -0.67082039},
                                  {0.5, -0.5, -0.5, 0.5},
                                  {0.2236068, -0.67082039, 0.67082039, -0.2236068}};
  double s1[3][67] = {}, n1[3][67] = {}, s3[3][34] = {}, n3[3][34] = {};
  for (const Half& h : halves) {
    int q[4];
    std::memcpy(q, h.gainsQ12, sizeof q);
    IsacQuantisePitchGains(q);
    const double mean = IsacMeanPitchGain(q);
    const int c = mean < 0.2 ? 0 : (mean < 0.4 ? 1 : 2);
    double comp[4];
    for (int r = 0; r < 4; ++r) {
      comp[r] = 0.0;
      for (int k = 0; k < 4; ++k) comp[r] += kT[r][k] * h.lags[k];
    }
    for (int r : {1, 3}) {
      const int lower = kIsacLagLower[c][r];
      const int i =
          Clamp(static_cast<int>(std::lround(comp[r] / kIsacLagStep[c])), lower, lower + kIsacLagAlphabet[c][r] - 1) -
          lower;
      (r == 1 ? s1[c][i] : s3[c][i]) += comp[r];
      (r == 1 ? n1[c][i] : n3[c][i]) += 1.0;
    }
  }
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < kIsacLagAlphabet[c][1]; ++i)
      if (n1[c][i] >= 4) t->lagLevels1[c][i] = s1[c][i] / n1[c][i];
    for (int i = 0; i < kIsacLagAlphabet[c][3]; ++i)
      if (n3[c][i] >= 4) t->lagLevels3[c][i] = s3[c][i] / n3[c][i];
  }
}

struct Histograms {
  std::vector<std::vector<uint64_t>> shape, gain, lag0, lag1, lag3, reflection;
  std::vector<uint64_t> pitchGain, spectrumGain;
  Histograms()
      : shape(kIsacShapeValues, std::vector<uint64_t>(kIsacMaxShapeAlphabet)),
        gain(kIsacGainValues, std::vector<uint64_t>(kIsacMaxGainAlphabet)),
        lag0(3, std::vector<uint64_t>(473)),
        lag1(3, std::vector<uint64_t>(67)),
        lag3(3, std::vector<uint64_t>(34)),
        reflection(6, std::vector<uint64_t>(11)),
        pitchGain(kIsacPitchGainIndices),
        spectrumGain(18) {}
  void Add(const IsacStoredHalf& h) {
    for (int p = 0; p < kIsacShapeValues; ++p) ++shape[p][h.shapeIndices[p]];
    for (int p = 0; p < kIsacGainValues; ++p) ++gain[p][h.gainIndices[p]];
    ++pitchGain[h.pitchGainIndex];
    const int c = h.meanPitchGain < 0.2 ? 0 : (h.meanPitchGain < 0.4 ? 1 : 2);
    ++lag0[c][h.pitchLagIndices[0]];
    ++lag1[c][h.pitchLagIndices[1]];
    ++lag3[c][h.pitchLagIndices[3]];
    for (int i = 0; i < 6; ++i) ++reflection[i][h.envelopeIndices[i]];
    ++spectrumGain[h.envelopeIndices[6]];
  }
};

// The whole encoder over one file; every coded half goes into the histograms.
void Encode(const std::vector<int16_t>& audio, int rate, int frameMs, Histograms* hist) {
  IsacInstance* inst = nullptr;
  if (IsacCreate(&inst) != 0) return;
  IsacInitEncoder(inst, 1);
  IsacSetRateAndFrameSize(inst, rate, static_cast<int16_t>(frameMs));
  uint8_t payload[600];
  for (size_t start = 0; start + 160 <= audio.size(); start += 160) {
    if (IsacEncode(inst, audio.data() + start, payload) > 0) {
      const IsacStoredEncoderData& st = inst->lowerBandEncoder.stored;
      for (int h = 0; h <= st.startIndex; ++h) hist->Add(st.half[h]);
    }
  }
  IsacFree(inst);
}

void TrainDistributions(const std::vector<std::vector<int16_t>>& files, IsacTables* t) {
  Histograms hist;
  for (const auto& audio : files)
    for (int rate : {12000, 20000, 32000})
      for (int frameMs : {30, 60}) Encode(audio, rate, frameMs, &hist);
  for (int p = 0; p < kIsacShapeValues; ++p)
    MakeCdf(hist.shape[p], kIsacShapeAlphabet[p], t->shapeCdf[p], kIsacMaxShapeAlphabet + 1);
  for (int p = 0; p < kIsacGainValues; ++p)
    MakeCdf(hist.gain[p], kIsacGainAlphabet[p], t->gainCdf[p], kIsacMaxGainAlphabet + 1);
  MakeCdf(hist.pitchGain, kIsacPitchGainIndices, t->pitchGainCdf, 256);
  for (int c = 0; c < 3; ++c) {
    MakeCdf(hist.lag0[c], kIsacLagAlphabet[c][0], t->lagCdf0[c], kIsacLagBisectSize[c]);
    MakeCdf(hist.lag1[c], kIsacLagAlphabet[c][1], t->lagCdf1[c], 68);
    MakeCdf(hist.lag3[c], kIsacLagAlphabet[c][3], t->lagCdf3[c], 35);
  }
  for (int i = 0; i < 6; ++i) MakeCdf(hist.reflection[i], 11, t->reflectionCdf[i], 12);
  MakeCdf(hist.spectrumGain, 18, t->spectrumGainCdf, 19);
}

// The upper band's shape and gain symbols of 32 kHz audio coded at both upper bandwidths.
void TrainUpperBand(const std::vector<std::vector<int16_t>>& files, IsacTables* t) {
  std::vector<std::vector<uint64_t>> shape12(8, std::vector<uint64_t>(49)), shape16(16, std::vector<uint64_t>(71));
  std::vector<std::vector<uint64_t>> gain12(6, std::vector<uint64_t>(171)), gain16(6, std::vector<uint64_t>(171));
  for (const auto& audio : files)
    for (int rate : {40000, 44000, 52000, 56000}) {
      IsacInstance* inst = nullptr;
      if (IsacCreate(&inst) != 0) return;
      IsacSetEncoderSampleRate(inst, 32);
      IsacInitEncoder(inst, 1);
      IsacSetRateAndFrameSize(inst, rate, 30);
      uint8_t payload[600];
      for (size_t start = 0; start + 320 <= audio.size(); start += 320) {
        if (IsacEncode(inst, audio.data() + start, payload) <= 0) continue;
        const IsacUpperStoredData& st = inst->upperBandEncoder.stored;
        const bool wide = st.bandwidthKHz == 16;
        for (int p = 0; p < (wide ? 16 : 8); ++p) ++(wide ? shape16 : shape12)[p][st.shapeIndices[p]];
        for (int p = 0; p < (wide ? 12 : 6); ++p) ++(wide ? gain16 : gain12)[p % 6][st.gainIndices[p]];
      }
      IsacFree(inst);
    }
  for (int i = 0; i < 8; ++i) MakeCdf(shape12[i], kIsacUpper12ShapeAlphabet[i], t->upper12ShapeCdf[i], 49);
  for (int i = 0; i < 16; ++i) MakeCdf(shape16[i], kIsacUpper16ShapeAlphabet[i], t->upper16ShapeCdf[i], 71);
  for (int i = 0; i < 6; ++i) {
    MakeCdf(gain12[i], kIsacUpperGainAlphabet[i], t->upper12GainCdf[i], 171);
    MakeCdf(gain16[i], kIsacUpperGainAlphabet[i], t->upper16GainCdf[i], 171);
  }
}

// --- Output ---------------------------------------------------------------------------------

struct Writer {
  std::string text;
  void Line(const std::string& s) { text += s + "\n"; }
  template <typename T>
  void Values(const T* v, int n, const char* format) {
    std::string line = "    {";
    for (int i = 0; i < n; ++i) {
      char b[40];
      std::snprintf(b, sizeof b, format, v[i]);
      std::string item = std::string(b) + (i + 1 < n ? ", " : "");
      if (line.size() + item.size() > 112) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
        line = "     ";
      }
      line += item;
    }
    text += line + "},\n";
  }
  void Doubles(const double* v, int n) { Values(v, n, "%.10g"); }
  void Ints(const int16_t* v, int n) { Values(v, n, "%d"); }
  void Cdf(const uint16_t* v, int n) {
    std::vector<unsigned> u(v, v + n);
    Values(u.data(), n, "%u");
  }
  template <typename Row, typename F>
  void Rows(const Row* rows, int count, F each) {
    text += "    {\n";
    for (int r = 0; r < count; ++r) each(rows[r]);
    text += "    },\n";
  }
};

std::string Emit(const IsacTables& t) {
  Writer w;
  w.Line("// Made by tools/isac_tables/isac_tables from the speech of tools/isac_tables/training.sh");
  w.Line("// (espeak-ng voices in several languages and sox-made noise, 16 and 32 kHz): run");
  w.Line("// tools/isac_tables/training.sh BUILD_DIR to make them again. Do not edit by hand.");
  w.Line("// The distributions come from symbol counts of the encoder, the transforms and means from");
  w.Line("// the statistics of the LPC vectors, the levels are cell centroids; window, cosines and");
  w.Line("// fractional delays are closed form. Only a codec with these tables reads our payloads.");
  w.Line("#include \"media/coding/codecs/isac/tables.h\"");
  w.Line("");
  w.Line("namespace dederi {");
  w.Line("");
  w.Line("// clang-format off");
  w.Line("const IsacTables kIsacCommittedTables = {");
  w.Doubles(t.lpcWindow, kIsacLpcWindowLength);
  w.Doubles(t.shapeMean, kIsacShapeValues);
  w.Rows(t.shapeT1, 18, [&](const double* r) { w.Doubles(r, 18); });
  w.Rows(t.shapeT2, 6, [&](const double* r) { w.Doubles(r, 6); });
  w.Ints(t.shapeOffset, kIsacShapeValues);
  w.Rows(t.shapeLevels, kIsacShapeValues, [&](const double* r) { w.Doubles(r, kIsacMaxShapeAlphabet); });
  w.Rows(t.shapeCdf, kIsacShapeValues, [&](const uint16_t* r) { w.Cdf(r, kIsacMaxShapeAlphabet + 1); });
  w.Doubles(t.gainMean, kIsacGainValues);
  w.Rows(t.gainT2, 2, [&](const double* r) { w.Doubles(r, 2); });
  w.Rows(t.gainT6, 6, [&](const double* r) { w.Doubles(r, 6); });
  w.Ints(t.gainOffset, kIsacGainValues);
  w.Rows(t.gainLevels, kIsacGainValues, [&](const double* r) { w.Doubles(r, kIsacMaxGainAlphabet); });
  w.Rows(t.gainCdf, kIsacGainValues, [&](const uint16_t* r) { w.Cdf(r, kIsacMaxGainAlphabet + 1); });
  w.Rows(t.pitchGains, kIsacPitchGainIndices, [&](const int16_t* r) { w.Ints(r, 4); });
  w.Cdf(t.pitchGainCdf, 256);
  w.Rows(t.lagCdf0, 3, [&](const uint16_t* r) { w.Cdf(r, 512); });
  w.Rows(t.lagCdf1, 3, [&](const uint16_t* r) { w.Cdf(r, 68); });
  w.Rows(t.lagCdf3, 3, [&](const uint16_t* r) { w.Cdf(r, 35); });
  w.Rows(t.lagLevels1, 3, [&](const double* r) { w.Doubles(r, 67); });
  w.Rows(t.lagLevels3, 3, [&](const double* r) { w.Doubles(r, 34); });
  w.Rows(t.fractionalDelay, 3, [&](const double* r) { w.Doubles(r, 9); });
  w.Rows(t.reflectionCdf, 6, [&](const uint16_t* r) { w.Cdf(r, 12); });
  w.Cdf(t.spectrumGainCdf, 19);
  w.Rows(t.envelopeCos, 6, [&](const int16_t* r) { w.Ints(r, 60); });
  w.Rows(t.upper12ShapeCdf, 8, [&](const uint16_t* r) { w.Cdf(r, 49); });
  w.Rows(t.upper16ShapeCdf, 16, [&](const uint16_t* r) { w.Cdf(r, 71); });
  w.Rows(t.upper12GainCdf, 6, [&](const uint16_t* r) { w.Cdf(r, 171); });
  w.Rows(t.upper16GainCdf, 6, [&](const uint16_t* r) { w.Cdf(r, 171); });
  w.Line("};");
  w.Line("// clang-format on");
  w.Line("");
  w.Line("}  // namespace dederi");
  return w.text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: isac_tables OUT.cpp FILE16.raw... [-- FILE32.raw...]\n");
    return 2;
  }
  std::vector<std::vector<int16_t>> files, superFiles;
  bool super = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      super = true;
      continue;
    }
    std::vector<std::vector<int16_t>>& into = super ? superFiles : files;
    into.push_back(ReadRaw(argv[i]));
    if (into.back().empty()) {
      std::fprintf(stderr, "isac_tables: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  auto tables = std::make_unique<IsacTables>();
  std::memset(tables.get(), 0, sizeof *tables);
  ClosedForm(tables.get());
  IsacUseTables(tables.get());
  std::vector<Half> halves;
  for (const auto& audio : files) Analyse(audio, &halves);
  TrainPitch(halves, tables.get());
  TrainLpc(halves, tables.get());
  TrainDistributions(files, tables.get());
  TrainUpperBand(superFiles, tables.get());
  IsacUseTables(nullptr);
  const std::string text = Emit(*tables);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "isac_tables: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
