// Pitch kernels: every column against generic, and every column on the recursions and
// saturations that decide their results.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnPitch, SharpenColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n <= 40) layouts.push_back(l);
  using Fn = decltype(&g729_generic::KrnPitchSharpen4);
  // The number is the shortest delay a kernel accepts: a group of 4 or 8 samples may only read
  // samples that earlier groups have finished.
  for (int least : {4, 8}) {
    ExpectColumnsAgree(least == 4 ? G729_COLUMNS(KrnPitchSharpen4) : G729_COLUMNS(KrnPitchSharpen8), layouts,
                       [least](Fn f, Scenario& s) {
                         const int32_t T = s.Pick(least, 39), g = s.Pick(INT32_MIN, INT32_MAX);
                         // The kernel works in place and reads v[i - T], so T samples of history
                         // stand in front of the n it changes.
                         int16_t* v = s.InOut16(s.n() + T);
                         f(g, T, v + T, s.n());
                         return 0;
                       });
  }
}

TEST(KrnPitch, SharpenRecursesAndSaturatesInEveryColumn) {
  ForEachColumn([](int column) {
    for (int32_t T : {4, 5, 7, 8, 13}) {
      // Delays 4, 5 and 7 need the kernel with groups of 4; 8 and 13 allow the wider one.
      auto sharpen = T >= 8 ? G729_COLUMNS(KrnPitchSharpen8)[column] : G729_COLUMNS(KrnPitchSharpen4)[column];
      // An impulse halves at every delay: each group sees the samples the previous one wrote.
      std::vector<int16_t> v(40);
      // The impulse sits in the history, and the gain of 16384 is 0.5 in Q15. With T = 4 the
      // samples at 4, 8 and 12 become 4096, 2048 and 1024; the last, at 36, is 16, so no halving
      // is inexact.
      v[0] = 8192;
      sharpen(16384, T, v.data() + T, 40 - T);
      for (int i = 0; i < 40; ++i) EXPECT_EQ(v[i], i % T ? 0 : 8192 >> (i / T)) << "T=" << T << " i=" << i;
      // The scaled past sample is shifted down before the saturating addition: 1 * -1 >> 15 is -1,
      // so 100 becomes 99. In the last case 2^30 >> 15 = 32768 is kept as the 16-bit value -32768
      // and not saturated, so 0 becomes -32768.
      const struct {
        int32_t g;
        int16_t past, cur, out;
      } cases[] = {{1, -1, 100, 99},
                   {32767, 30000, 30000, 32767},
                   {32767, -30000, -30000, -32768},
                   {0, 555, 9, 9},
                   {-32768, -32768, 0, -32768}};
      for (const auto& c : cases) {
        std::vector<int16_t> w(T + 17, c.cur);
        for (int i = 0; i < T; ++i) w[i] = c.past;
        // A single sample bypasses the full groups and tests the tail.
        sharpen(c.g, T, w.data() + T, 1);
        EXPECT_EQ(w[T], c.out) << "T=" << T << " g=" << c.g;
      }
    }
  });
}

}  // namespace

namespace {

TEST(KrnPitch, MaxCorrColumnsAgree) {
  std::vector<Layout> layouts;
  // The longest layouts are costly here, so the middle lengths are thinned out; short tails, the
  // 40-sample subframe and the lengths around 256 stay.
  for (const Layout& l : StandardLayouts({80, 256, 257}))
    if (l.n <= 16 || l.n == 40 || l.n >= 64) layouts.push_back(l);
  using Search = decltype(&g729_generic::KrnPitchMaxCorr);
  ExpectColumnsAgree(G729_COLUMNS(KrnPitchMaxCorr), layouts, [](Search f, Scenario& s) {
    // The range spans 1 to 64 lags and reaches 80 + 63 = 143 at most. The buffer holds hi samples
    // of history, so lag hi starts at its first sample.
    const int32_t lo = s.Pick(1, 80), hi = lo + s.Pick(0, 63);
    const int16_t* buf = s.In16(s.n() + hi);
    return f(buf + hi, s.n(), lo, hi, s.Out32(1), s.Out32(1));
  });
  using Direct = decltype(&g729_generic::KrnPitchMaxCorrDirect);
  for (const auto& fns : {G729_COLUMNS(KrnPitchMaxCorrDirect), G729_COLUMNS(KrnPitchMaxCorrForward)})
    ExpectColumnsAgree(fns, layouts, [&fns](Direct f, Scenario& s) {
      // Column 0 is the generic one, so comparing it tells which of the two kernels this round
      // runs. They read in opposite directions: the forward one takes the delayed samples after
      // its pointer, the other before it.
      const bool forward = fns[0] == &g729_generic::KrnPitchMaxCorrForward;
      // A pick of -1 gives hi = lo - 1, a range without lags. The largest hi is 60, which the 61
      // extra samples cover on either side.
      const int32_t lo = s.Pick(0, 40), hi = lo + s.Pick(-1, 20);
      const int16_t* buf = s.In16(s.n() + 61);
      f(forward ? buf : buf + 61, lo, hi, s.n(), s.Out32(1), s.Out32(1));
      return 0;
    });
  using Block = decltype(&g729_generic::KrnPitchMaxCorrBlock);
  std::vector<Layout> aligned;
  for (Layout l : layouts)
    if (l.n <= 256) {
      // Only the first buffer, cur, must be on a 16-byte boundary; the delayed samples may start
      // anywhere.
      l.align[0] &= 16;
      aligned.push_back(l);
    }
  ExpectColumnsAgree(G729_COLUMNS(KrnPitchMaxCorrBlock), aligned, [](Block f, Scenario& s) {
    const int32_t lags = s.Pick(1, 64);
    const int16_t* cur = s.In16();
    // The history is a buffer of its own here, apart from cur, with room for the largest lag in
    // front.
    const int16_t* past = s.In16(s.n() + lags);
    return f(cur, s.n(), past + lags, lags, s.Out32(1));
  });
  using Mul = decltype(&g729_generic::KrnMul32Vec);
  ExpectColumnsAgree(G729_COLUMNS(KrnMul32Vec), layouts, [](Mul f, Scenario& s) {
    const int32_t* a = s.In32();
    const int32_t* b = s.In32();
    f(a, b, s.Out16(), s.n());
    return 0;
  });
}

TEST(KrnPitch, MaxCorrPicksTheLowestBestLagInEveryColumn) {
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnPitchMaxCorr)[column];
    // A period of 50 at moderate amplitude.
    std::vector<int16_t> v(80 + 143);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>((i % 50) * 37 - 900);
    int32_t max = 0, lag = 0;
    // Samples run from -900 to 913, so 80 products cannot overflow. Of the lags 40 to 79 only 50
    // is a whole period; 100 lies outside the range.
    ASSERT_EQ(search(v.data() + 143, 80, 40, 79, &max, &lag), 0);
    EXPECT_EQ(lag, 50);
    const struct {
      int16_t cur;
      std::vector<int16_t> past;  // x[-1], x[-2], ...
      int32_t lo, hi, max, lag;
    } cases[] = {
        {1000, {0, 5, 0, 5}, 1, 4, 10000, 2},            // equal best sums: the lower lag
        {-32768, {0, -32768}, 1, 2, INT32_MAX, 2},       // 2^30 doubles to the saturated maximum
        {-32768, {32767, 1}, 1, 1, -2147418112, 1},      // -1073709056 doubles exactly
        {-32768, {32767, 32767}, 2, 2, -2147418112, 2},  // one lag
        {1, {-7}, 3, 2, INT32_MIN, 0},                   // no lag in the range
    };
    for (const auto& c : cases) {
      // The cases list the past newest first, so it is reversed to put x[-1] directly before the
      // current sample.
      std::vector<int16_t> buf(c.past.rbegin(), c.past.rend());
      buf.push_back(c.cur);
      ASSERT_EQ(search(buf.data() + c.past.size(), 1, c.lo, c.hi, &max, &lag), 0);
      EXPECT_EQ(max, c.max) << c.lo << ".." << c.hi;
      EXPECT_EQ(lag, c.lag) << c.lo << ".." << c.hi;
    }
    // A largest sum of 2^30 - 1 doubles exactly; a sum below -2^30 gives -2^31.
    const int16_t exact[3] = {32767, 32767, 2}, low[3] = {32767, -32768, 32767};  // x[-1], x[0], x[1]
    // 32767 * 32767 + 2 * 32767 = 1073741823, which is 2^30 - 1, the largest sum that doubles
    // without saturating.
    ASSERT_EQ(search(exact + 1, 2, 1, 1, &max, &lag), 0);
    EXPECT_EQ(max, 2147483646);
    // Two products of -32768 * 32767 sum to -2147418112, below -2^30.
    ASSERT_EQ(search(low + 1, 2, 1, 1, &max, &lag), 0);
    EXPECT_EQ(max, INT32_MIN);
    int32_t untouched = 5;
    // A length of 0 returns -6 before anything is stored, so the caller's maximum stays as it was.
    EXPECT_EQ(search(v.data() + 143, 0, 1, 2, &untouched, &lag), -6);
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(search(nullptr, 80, 1, 2, &max, &lag), -8);
    EXPECT_EQ(search(v.data() + 143, 80, 1, 2, nullptr, &lag), -8);

    const int32_t a[3] = {100 * 65536, -3 * 65536, 0x40000000}, b[3] = {65536, 5 * 65536, 0x40000000};
    int16_t out[3];
    // Each output is the low 16 bits of the product shifted right by 31: 100 * 2^32 gives 200 and
    // -15 * 2^32 gives -30. 2^60 gives 2^29, whose low 16 bits are 0, so nothing saturates.
    G729_COLUMNS(KrnMul32Vec)[column](a, b, out, 3);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], -30);
    EXPECT_EQ(out[2], 0);
  });
}

}  // namespace

namespace {

TEST(KrnPitch, ConvolutionAndClosedLoopColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts({160, 161, 170}))
    if (l.n <= 12 || l.n == 40 || l.n >= 64) layouts.push_back(l);
  using Conv = decltype(&g729_generic::KrnConvolve);
  ExpectColumnsAgree(G729_COLUMNS(KrnConvolve), layouts, [](Conv f, Scenario& s) {
    // Three runs in four use the codec's shift of 12. The others go from -1 to 40 to cover the
    // rejected shifts and the very large ones.
    const int32_t shift = s.Pick(0, 3) ? 12 : s.Pick(-1, 40);
    const int16_t* x = s.In16();
    const int16_t* h = s.In16();
    // One run in sixteen passes a length of -1 or 0, to compare the error status as well.
    return f(x, h, s.Out16(), s.Pick(0, 15) ? s.n() : s.Pick(-1, 0), shift);
  });
  std::vector<Layout> frames;
  for (const Layout& l : layouts)
    if (l.n == 40) frames.push_back(l);
  using Update = decltype(&g729_generic::KrnFilteredExcUpdate40);
  ExpectColumnsAgree(G729_COLUMNS(KrnFilteredExcUpdate40), frames, [](Update f, Scenario& s) {
    // Three runs in four take b = 0 or 2, and the shift below is then mostly 12 + b; the others
    // mix unrelated values of the two.
    const int32_t b = s.Pick(0, 3) ? 2 * s.Pick(0, 1) : s.Pick(0, 15);
    const int16_t* h = s.In16();
    f(h, s.InOut16(), s.Pick(-32768, 32767), s.Pick(0, 3) ? 12 + b : s.Pick(0, 16), b);
    return 0;
  });
  using Norm = decltype(&g729_generic::KrnNormCorr);
  ExpectColumnsAgree(G729_COLUMNS(KrnNormCorr), frames, [](Norm f, Scenario& s) {
    const int32_t tlo = s.Pick(20, 130), thi = tlo + s.Pick(-1, 17);
    const int32_t back = thi > tlo ? thi : tlo;  // the first filtering reads exc[-tlo ..] even for no lag
    const int16_t* past = s.In16(back + 40);
    // The history covers the largest lag and the 40 samples after it: with lags 130 to 147 that is
    // 187 samples. The output gets back + 1 entries so that an index equal to the largest lag
    // still fits.
    const int16_t* xn = s.In16();
    const int16_t* h = s.In16();
    f(past + back, xn, h, tlo, thi, s.Out16(back + 1), 40);
    return 0;
  });
  using Frac = decltype(&g729_generic::KrnPitchFracSearch);
  ExpectColumnsAgree(G729_COLUMNS(KrnPitchFracSearch), frames, [](Frac f, Scenario& s) {
    const int32_t tmin = s.Pick(20, 134), tmax = tmin + s.Pick(0, 9), flag = s.Pick(0, 1);
    // Interpolation needs four correlations on either side of the range, so tmax - tmin + 1 lags
    // take eight more. c[4] belongs to tmin.
    const int16_t* c = s.In16(tmax - tmin + 9);
    f(c, flag, tmin, tmax, s.Out32(1), s.Out32(1));
    return 0;
  });
}

TEST(KrnPitch, ConvolutionAndFractionsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto conv = G729_COLUMNS(KrnConvolve)[column];
    int16_t x[40], h[40] = {4096}, y[40], unit[40] = {1};
    for (int i = 0; i < 40; ++i) x[i] = static_cast<int16_t>(i * 811 - 16000);
    // With h = 1.0 in Q12 the convolution returns its input. The next call swaps the roles: a unit
    // impulse as x yields h shifted right by 3, rounded towards minus infinity.
    ASSERT_EQ(conv(x, h, y, 40, 12), 0);
    EXPECT_EQ(0, std::memcmp(x, y, sizeof y));
    ASSERT_EQ(conv(unit, x, y, 40, 3), 0);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(y[i], x[i] >> 3) << i;
    // These three calls fix the order of the checks: null pointers come first (-8), then the shift
    // (-5), then the length (-6).
    EXPECT_EQ(conv(x, h, y, 0, -1), -5);
    EXPECT_EQ(conv(x, h, y, 0, 12), -6);
    EXPECT_EQ(conv(nullptr, h, y, 40, -1), -8);
    int16_t big[40] = {32767};
    ASSERT_EQ(conv(big, big, y, 40, 12), 0);
    EXPECT_EQ(y[0], 32767);  // 262128 saturates

    const auto frac = G729_COLUMNS(KrnPitchFracSearch)[column];
    std::vector<int16_t> flat(30, 1000);
    int32_t f = 9, T = 0;
    frac(flat.data(), 0, 90, 100, &f, &T);  // all equal: the highest lag, unrefined above 84
    EXPECT_EQ(T, 100);
    EXPECT_EQ(f, 0);
    std::vector<int16_t> peak(30, 0);
    // Index 4 stands for lag 79, so index 9 is lag 84.
    peak[4 + 5] = 20000;  // lag 84 with flag 0 is still refined
    frac(peak.data(), 0, 79, 89, &f, &T);
    EXPECT_EQ(T, 84);
    EXPECT_EQ(f, 0);
    std::vector<int16_t> ramp(30);
    // The triangle peaks with 9000 at index 9, which is lag 100 + 5, and falls by 1000 per lag on
    // both sides.
    for (int i = 0; i < 30; ++i) ramp[i] = static_cast<int16_t>(i < 10 ? 1000 * i : 9000 - 1000 * (i - 9));
    frac(ramp.data(), 1, 100, 110, &f, &T);  // best at lag 105, refined by interpolation
    // Refinement may carry the fraction over to a neighbouring lag, so one lag either way is
    // accepted here.
    EXPECT_GE(T, 104);
    EXPECT_LE(T, 106);
  });
}

}  // namespace
