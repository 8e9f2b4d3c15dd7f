// Autocorrelation kernels: every column against generic, over the aligned and the general
// route, and the saturation and rounding of the scaled lag sums.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// Checks the autocorrelation kernels in two ways. Drawn scenarios take their buffers from the
// harness, call a kernel through a function pointer and leave the comparison to
// ExpectColumnsAgree, so those lambdas hold no expected values. Fixed inputs with results worked
// out by hand then run through the columns by index, which also catches a mistake that the columns
// share. Outputs there are often preset to a marker such as -1 or 7, so that an entry left alone
// differs from one that was written.
TEST(KrnCorr, AutocorrColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts({240, 384, 385}))
    if (l.n <= 24 || l.n >= 64) layouts.push_back(l);
  using Lags = decltype(&g729_generic::KrnAutocorrLags);
  for (const auto& fns : {G729_COLUMNS(KrnAutocorrLags), G729_COLUMNS(KrnLagSums)})
    ExpectColumnsAgree(fns, layouts, [](Lags f, Scenario& s) {
      const int32_t count = s.Pick(1, 13), sh = s.Pick(0, 31), first = s.Pick(0, 3) ? 1 : s.Pick(0, 3);
      const int16_t* x = s.In16();
      f(x, s.n(), s.Out32(count), count, sh, first);
      return 0;
    });
  using Block = decltype(&g729_generic::KrnAutocorrLagsBlock);
  std::vector<Layout> aligned;
  for (Layout l : layouts) {
    // Keeps only the 16 bit of the first buffer's offset, so 18 becomes 16 and 6 becomes 0: the
    // block kernel's input starts on a 16-byte boundary.
    l.align[0] &= 16;
    aligned.push_back(l);
  }
  ExpectColumnsAgree(G729_COLUMNS(KrnAutocorrLagsBlock), aligned, [](Block f, Scenario& s) {
    const int32_t count = s.Pick(1, 13), sh = s.Pick(0, 31);
    const int16_t* x = s.In16();
    f(x, s.n() - 1, s.Out32(count), count, sh);
    return 0;
  });
  using Round = decltype(&g729_generic::KrnAutocorrLagsRound);
  ExpectColumnsAgree(G729_COLUMNS(KrnAutocorrLagsRound), layouts, [](Round f, Scenario& s) {
    const int32_t lags = s.Pick(2, 13), sh = s.Pick(0, 30);
    const int16_t* x = s.In16();
    f(x, s.Out16(lags), s.n(), lags, sh);
    return 0;
  });
}

TEST(KrnCorr, SaturationAndRoundingInEveryColumn) {
  ForEachColumn([](int column) {
    const auto lags = G729_COLUMNS(KrnAutocorrLags)[column];
    const auto round = G729_COLUMNS(KrnAutocorrLagsRound)[column];
    // Empty overlaps and silence give 0 on both routes.
    const std::vector<int16_t> zero(240, 0), one{12345};
    std::vector<int32_t> r(12, -1);
    lags(zero.data(), 240, r.data(), 12, 5, 1);
    EXPECT_EQ(r, std::vector<int32_t>(12, 0));
    // With one sample and first = 1 no lag has a product. Had r[0] been lag 0, it would come from
    // 12345 * 12345 = 152399025.
    lags(one.data(), 1, r.data(), 12, 5, 1);
    EXPECT_EQ(r, std::vector<int32_t>(12, 0));
    // A lag sum past the shifted range clamps.
    const std::vector<int16_t> loud(100, 20000);
    // Lag 1 has 99 products of 4 * 10^8, in all 3.96 * 10^10, which is past 2^31 - 1 even before
    // the shift.
    lags(loud.data(), 100, r.data(), 2, 8, 1);
    EXPECT_EQ(r[0], INT32_MAX);
    // Exact lag-1 sum 2147450881, doubled past 2^31 - 1: 32767, also where a pair of products
    // is 2^31.
    const std::vector<int16_t> x{32767, 32767, -32768, -32768, -32768};
    std::vector<int16_t> r16(2, 7);
    round(x.data(), r16.data(), 5, 2, 1);
    EXPECT_EQ(r16[1], 32767);
    EXPECT_EQ(r16[0], 7);
    // Rounding ends: 2147450879 >> 16 after rounding, and the clamp from 0x7FFF8000 up.
    const std::vector<int16_t> a{1, 32767, 0}, b{-32768, -32768, 0};
    round(a.data(), r16.data(), 2, 2, 16);  // 32767 * 2^16 = 2147418112 rounds to 32767
    EXPECT_EQ(r16[1], 32767);
    round(b.data(), r16.data(), 2, 2, 1);  // 2^30 * 2 = 2^31 clamps
    EXPECT_EQ(r16[1], 32767);
    const std::vector<int16_t> c{-32768, 32767};
    round(c.data(), r16.data(), 2, 2, 1);  // -1073709056 * 2 rounds to -32767
    EXPECT_EQ(r16[1], -32767);
  });
}

TEST(KrnCorr, EnergyNormalisedAutocorrelation) {
  using Norm = decltype(&g729_generic::KrnAutocorrEnergyNorm);
  ExpectColumnsAgree(G729_COLUMNS(KrnAutocorrEnergyNorm), SampledUnderSanitizers(StandardLayouts()),
                     [](Norm f, Scenario& s) {
                       const int32_t n = s.n() + 4, lags = s.Pick(2, n - 3);
                       int16_t* x = s.InOut16(n);
                       const int32_t down = s.Pick(0, 15);  // energies on both sides of 2^30
                       Rewrite(x, n, [&](int16_t v) { return v >> down; });
                       return f(x, n, s.Out32(lags), lags, s.Out32(1));
                     });
  ForEachColumn([](int column) {
    const auto norm = G729_COLUMNS(KrnAutocorrEnergyNorm)[column];
    int32_t r[2] = {7, 7}, shift = 7;
    std::vector<int16_t> x(20, 1);
    EXPECT_EQ(norm(x.data(), 20, r, 2, &shift), 0);
    EXPECT_EQ(shift, 25);
    // r[0] is (2 * 20 + 1) * 2^25 = 41 * 2^25, and one more shift would pass 2^31. Lag 1 has 19
    // products and no added 1: 38 * 2^25.
    EXPECT_EQ(r[0], 1375731712);
    EXPECT_EQ(r[1], 1275068416);
    x.assign(20, 0);
    EXPECT_EQ(norm(x.data(), 20, r, 2, &shift), 0);
    EXPECT_EQ(shift, 30);
    // The added 1 is all that silence leaves in r[0], so it still normalises: 1 shifted by 30.
    EXPECT_EQ(r[0], 1 << 30);
    EXPECT_EQ(r[1], 0);
    x.assign(64, 4096);  // an energy of exactly 2^30: nothing written
    r[0] = r[1] = shift = 7;
    EXPECT_EQ(norm(x.data(), 64, r, 2, &shift), 12);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(shift, 7);
    x[63] = 4095;
    EXPECT_EQ(norm(x.data(), 64, r, 2, &shift), 0);
    EXPECT_EQ(shift, 0);
    // The energy is now 1073733633, just under 2^30; doubled plus 1 it is 2147467267, which fits
    // without a shift.
    EXPECT_EQ(r[0], 2147467267);
    EXPECT_EQ(r[1], 2113921024);
  });
}

}  // namespace
