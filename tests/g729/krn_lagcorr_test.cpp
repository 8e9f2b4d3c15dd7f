// Lag correlations against an aligned vector (maximum over lags, lag autocorrelation with its
// shift): every column against generic at every phase of the delayed operand, and every column on
// ties, saturation and lags without products.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnLagCorr, ColumnsAgree) {
  // The vector aligned (as the callers' copies are); the delayed signal at every even offset.
  std::vector<Layout> layouts;
  for (Layout l : StandardLayouts({80, 240, 256}))
    if (l.n <= 70 || l.n == 80 || l.n == 240 || l.n == 256) {
      l.align[0] &= 16;
      l.align[1] &= ~1;
      layouts.push_back(l);
    }
  layouts = SampledUnderSanitizers(layouts);
  using Max = decltype(&g729_generic::KrnMaxCorrLags);
  ExpectColumnsAgree(G729_COLUMNS(KrnMaxCorrLags), layouts, [](Max f, Scenario& s) {
    const int32_t lags = s.Pick(0, 70), padded = (s.n() + 7) / 8 * 8;
    const int16_t* x = s.In16(padded);
    const int16_t* y = s.In16(s.n() + lags + 1);
    return f(x, s.n(), y + lags, lags, s.Out32(1));
  });
  using Auto = decltype(&g729_generic::KrnAutocorrShiftLags);
  ExpectColumnsAgree(G729_COLUMNS(KrnAutocorrShiftLags), layouts, [](Auto f, Scenario& s) {
    const int32_t count = s.Pick(1, s.n() + 3);
    const int16_t* x = s.In16(s.n() + 16);
    f(x, s.n() - 1, s.Out32(count), count, s.Pick(0, 31));
    return 0;
  });
}

TEST(KrnLagCorr, TiesSaturationAndEmptyLagsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto max = G729_COLUMNS(KrnMaxCorrLags)[column];
    alignas(16) int16_t x[16] = {};
    std::vector<int16_t> past(64, 0);
    int16_t* y = past.data() + 40;  // y[-40 .. 23]
    int32_t best = 0;
    // Equal sums at k = 2 and 5: the smaller; all negative: the least negative, doubled.
    x[0] = 100;
    y[-2] = y[-5] = 7;
    EXPECT_EQ(max(x, 1, y, 8, &best), 2);
    EXPECT_EQ(best, 1400);
    for (int k = 0; k < 8; ++k) y[-k] = static_cast<int16_t>(-10 - k);
    y[-6] = -3;
    EXPECT_EQ(max(x, 1, y, 8, &best), 6);
    EXPECT_EQ(best, -600);
    // 2^30 saturates; nlags below 1 still evaluates lag 0; n = 0 gives index 0 and 0.
    x[0] = -32768;
    y[0] = -32768;
    EXPECT_EQ(max(x, 1, y, 0, &best), 0);
    EXPECT_EQ(best, INT32_MAX);
    EXPECT_EQ(max(x, 0, y, 3, &best), 0);
    EXPECT_EQ(best, 0);

    const auto lags = G729_COLUMNS(KrnAutocorrShiftLags)[column];
    alignas(16) int16_t a[24] = {1, 2, 3};
    int32_t out[5];
    // Lags past the last product give 0; the shift saturates.
    lags(a, 2, out, 5, 0);
    EXPECT_EQ((std::vector<int32_t>(out, out + 5)), (std::vector<int32_t>{8, 3, 0, 0, 0}));
    lags(a, 2, out, 2, 28);
    EXPECT_EQ(out[0], INT32_MAX);
    EXPECT_EQ(out[1], 3 << 28);
  });
}

}  // namespace
