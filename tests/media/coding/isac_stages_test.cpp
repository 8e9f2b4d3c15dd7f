// The adaptive speech codec's signal stages one by one: band split and join, the lattice
// filter pair, the transform pair, the pitch filter pair and the LPC recursions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/coding/codecs/isac/filterbank.h"
#include "media/coding/codecs/isac/lpc.h"
#include "media/coding/codecs/isac/pitch.h"
#include "media/coding/codecs/isac/spectrum.h"

using namespace dederi;

namespace {

// Compares ref[i] with test[i + delay] and returns signal energy over error energy in dB. Only
// test bounds the loop, so ref must hold at least test.size() - delay samples. The 1e-30 floor
// keeps two identical signals from dividing by zero.
double Snr(const std::vector<double>& ref, const std::vector<double>& test, size_t delay, size_t skip) {
  double s = 0, e = 0;
  for (size_t i = skip; i + delay < test.size(); ++i) {
    s += ref[i] * ref[i];
    e += (ref[i] - test[i + delay]) * (ref[i] - test[i + delay]);
  }
  return 10 * std::log10(s / std::max(e, 1e-30));
}

}  // namespace

TEST(IsacStages, BandSplitAndJoinReconstructWithTheLookAheadDelay) {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1000);
  const int halves = 20;
  std::vector<double> in(480 * halves), out;
  for (size_t n = 0; n < in.size(); ++n) in[n] = 2000 * std::sin(0.4 * n) + 2000 * std::sin(2.3 * n) + noise(rng);
  // Both states start zeroed and live across all blocks, so the blocks must pass through in order.
  IsacPreFilterBank pre{};
  IsacPostFilterBank post{};
  for (int h = 0; h < halves; ++h) {
    float block[480], low[240], high[240], laLow[240], laHigh[240], joined[480];
    for (int n = 0; n < 480; ++n) block[n] = static_cast<float>(in[480 * h + n]);
    IsacSplitBands(block, low, high, laLow, laHigh, &pre);
    IsacJoinBands(low, high, joined, &post);
    out.insert(out.end(), joined, joined + 480);
  }
  double best = -100;
  size_t delay = 0;
  // Tries every shift below 100 samples. The skip of 960 leaves the first two blocks, where the
  // filters start from silence, out of the score.
  for (size_t d = 0; d < 100; ++d)
    if (Snr(in, out, d, 960) > best) {
      best = Snr(in, out, d, 960);
      delay = d;
    }
  EXPECT_EQ(delay, 48u) << "the 3 ms look-ahead";
  EXPECT_GT(best, 18.0);
}

TEST(IsacStages, LatticeSynthesisUndoesAnalysis) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-0.9, 0.9);
  for (int order : {6, 12}) {
    IsacLatticeState a{}, s{};
    std::vector<double> in(240 * 3), white(in.size()), back(in.size());
    for (auto& v : in) v = u(rng) * 1000;
    for (int block = 0; block < 3; ++block) {
      double sets[6][13];
      for (int sf = 0; sf < 6; ++sf) {
        double k[12], poly[13];
        // Reflection coefficients below 1 in magnitude keep the synthesis filter stable, so
        // rounding errors die out instead of growing.
        for (int i = 0; i < order; ++i) k[i] = u(rng);
        IsacReflectionToPoly(k, order, poly);
        // Slot 0 does not take poly[0]: it gets 0.5 to 5.5, a different value in each of the six
        // sets.
        sets[sf][0] = 0.5 + sf;
        for (int i = 1; i <= order; ++i) sets[sf][i] = poly[i];
      }
      // Sets of this order packed one after another.
      std::vector<double> packed;
      // Rows are 13 wide to fit order 12, but the filters get a stride of order + 1, so the unused
      // tail must go: 6 * 7 = 42 values at order 6, 6 * 13 = 78 at order 12.
      for (int sf = 0; sf < 6; ++sf) packed.insert(packed.end(), sets[sf], sets[sf] + order + 1);
      IsacLatticeAnalysis(order, &a, in.data() + 240 * block, packed.data(), white.data() + 240 * block);
      IsacLatticeSynthesis(order, &s, white.data() + 240 * block, packed.data(), back.data() + 240 * block);
    }
    for (size_t n = 0; n < in.size(); ++n) ASSERT_NEAR(back[n], in[n], 0.05) << order << " at " << n;
  }
}

TEST(IsacStages, TransformPairRoundsToQ7) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0, 50);
  std::vector<double> x1(240), x2(240), y1(240), y2(240), re(240), im(240);
  for (int n = 0; n < 240; ++n) {
    x1[n] = g(rng);
    x2[n] = g(rng);
  }
  int16_t qre[240], qim[240];
  IsacTimeToSpectrum(x1.data(), x2.data(), qre, qim);
  for (int k = 0; k < 240; ++k) {
    // Q7 holds 1.0 as 128. The spectrum was rounded to that grid, so the signals come back with a
    // high SNR and not exactly.
    re[k] = qre[k] / 128.0;
    im[k] = qim[k] / 128.0;
  }
  IsacSpectrumToTime(re.data(), im.data(), y1.data(), y2.data());
  EXPECT_GT(Snr(x1, y1, 0, 0), 35.0);
  EXPECT_GT(Snr(x2, y2, 0, 0), 35.0);
}

TEST(IsacStages, PitchPostFilterRestoresWhatThePreFilterTookOut) {
  // A periodic signal (period 57.3): the pre-filter removes much of it, the post-filter with
  // the same lags and gains brings it back (and enhances it, hence a loose bound).
  IsacPitchFilterState pre, post;
  IsacInitPitchFilterState(&pre);
  IsacInitPitchFilterState(&post);
  const double lags[4] = {57.3, 57.3, 57.3, 57.3}, gains[4] = {0.4, 0.4, 0.4, 0.4};
  std::vector<double> in(240 * 8), mid(in.size()), out(in.size());
  for (size_t n = 0; n < in.size(); ++n)
    in[n] = 1000 * std::sin(2 * M_PI * n / 57.3) + 300 * std::sin(4 * M_PI * n / 57.3);
  for (int b = 0; b < 8; ++b) {
    IsacPitchFilter(in.data() + 240 * b, &pre, lags, gains, IsacPitchMode::kPre, mid.data() + 240 * b, nullptr);
    IsacPitchFilter(mid.data() + 240 * b, &post, lags, gains, IsacPitchMode::kPost, out.data() + 240 * b, nullptr);
  }
  double ein = 0, emid = 0;
  // Starts at the third block, once both filters have a history of the periodic signal to work on.
  for (size_t n = 480; n < in.size(); ++n) {
    ein += in[n] * in[n];
    emid += mid[n] * mid[n];
  }
  EXPECT_LT(emid, 0.3 * ein) << "the pre-filter removes periodicity";
  EXPECT_GT(Snr(in, out, 0, 480), 6.0);
}

TEST(IsacStages, LevinsonAndLarConversionsAgree) {
  // Autocorrelation of an AR(2) process: Levinson finds its polynomial; LARs round trip.
  const double r[3] = {1.0, 0.5, 0.1};
  double a[3], k[2];
  const double e = IsacLevinson(r, a, k, 2);
  // By hand: k1 = -0.5 leaves an error of 0.75, then k2 = 0.15 / 0.75 = 0.2 gives a = {1, -0.6,
  // 0.2} and an error of 0.75 * 0.96 = 0.72, which equals -0.6 * 0.5 + 0.2 * 0.1 + 1.
  EXPECT_NEAR(a[1] * r[1] + a[2] * r[2] + r[0], e, 1e-12);
  double lar[2], back[3];
  IsacPolyToLar(a, 2, lar);
  IsacLarToPoly(lar, 2, back);
  EXPECT_NEAR(back[1], a[1], 1e-9);
  EXPECT_NEAR(back[2], a[2], 1e-9);
  // Silence has no energy to divide by, so the recursion has to return zero error and zero
  // coefficients instead of NaN.
  const double zero[3] = {0, 0, 0};
  EXPECT_EQ(IsacLevinson(zero, a, k, 2), 0.0);
  EXPECT_EQ(a[1], 0.0);
}
