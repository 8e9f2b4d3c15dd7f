// Kernels of the backward-adaptive analysis: the window product and the lagged autocorrelation
// over a segment with history, every column against generic and on the edges that decide them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnBackward, ColumnsAgree) {
  const std::vector<Layout> layouts = SampledUnderSanitizers(StandardLayouts({80, 249, 250}));
  using Mul = decltype(&g729_generic::KrnMulShift16);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulShift16), layouts, [](Mul f, Scenario& s) {
    const int16_t* x = s.In16();
    const int16_t* w = s.In16();
    f(x, w, s.Out16(), s.n(), s.Pick(0, 40));
    return 0;
  });
  std::vector<Layout> segments;
  for (const Layout& l : layouts)
    if (l.n <= 300) segments.push_back(l);
  using History = decltype(&g729_generic::KrnAutocorrLagsHistory);
  ExpectColumnsAgree(G729_COLUMNS(KrnAutocorrLagsHistory), segments, [](History f, Scenario& s) {
    const int32_t L = s.Pick(1, 31);
    const int16_t* x = s.In16(s.n() + 30) + 30;
    alignas(16) static int16_t scratch[320];
    f(x, s.n(), s.Out32(L), L, scratch);
    return 0;
  });
  using Select = decltype(&g729_generic::KrnAutocorrLagsSelect);
  ExpectColumnsAgree(G729_COLUMNS(KrnAutocorrLagsSelect), segments, [](Select f, Scenario& s) {
    const int32_t L = s.Pick(1, 31);
    const int16_t* x = s.In16(s.n() + 30) + 30;
    f(x, s.n(), s.Out32(L), L);
    return 0;
  });
}

TEST(KrnBackward, ExactSumsAndTruncatedProductsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto mul = G729_COLUMNS(KrnMulShift16)[column];
    const int16_t m[9] = {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768, 300};
    int16_t out[9] = {};
    mul(m, m, out, 9, 15);
    EXPECT_EQ(out[0], -32768);  // 32768 truncated
    EXPECT_EQ(out[8], (300 * 300) >> 15);
    mul(m + 8, m + 8, out, 1, 0);
    EXPECT_EQ(out[0], 90000 - 65536);  // the low 16 bits of the product
    out[1] = 9;
    mul(m, m, out + 1, 0, 15);
    EXPECT_EQ(out[1], 9);

    // Segments of -32768 reach sums beyond 2^31: exact, then saturated; a single sample at lags
    // into the history; odd and even addresses alike.
    const auto f = G729_COLUMNS(KrnAutocorrLagsSelect)[column];
    {
      std::vector<int16_t> buf(30 + 300, -32768);
      int32_t r[31];
      f(buf.data() + 30, 249, r, 31);
      for (int k = 0; k < 31; ++k) EXPECT_EQ(r[k], INT32_MAX) << k;
      f(buf.data() + 31, 1, r, 2);
      EXPECT_EQ(r[0], 1 << 30);
      std::vector<int16_t> small(40, 0);
      small[30] = 3, small[29] = -7, small[1] = 11;
      f(small.data() + 30, 1, r, 31);
      EXPECT_EQ(r[0], 9);
      EXPECT_EQ(r[1], -21);
      EXPECT_EQ(r[29], 33);
      EXPECT_EQ(r[30], 0);
    }
  });
}

TEST(KrnBackward, UncalledLagKernels) {
  const std::vector<Layout> layouts = SampledUnderSanitizers(StandardLayouts());
  using Shift = decltype(&g729_generic::KrnAutocorrLagsShift);
  ExpectColumnsAgree(G729_COLUMNS(KrnAutocorrLagsShift), layouts, [](Shift f, Scenario& s) {
    const int32_t n = s.n() + 4, m = s.Pick(2, n - 3);
    const int16_t* x = s.In16(n);
    f(x, s.Out32(m), s.Pick(0, 33), m, n);
    return 0;
  });
  using Lags = decltype(&g729_generic::KrnCrossCorrLagsWrap);
  for (const auto& columns : {G729_COLUMNS(KrnCrossCorrLagsWrap), G729_COLUMNS(KrnCrossCorrLagsSat)})
    ExpectColumnsAgree(columns, layouts, [](Lags f, Scenario& s) {
      const int32_t n = s.n() > 300 ? 300 : s.n(), m = s.Pick(1, 12);
      const int16_t* x = s.In16(n);
      const int16_t* y = s.In16(n + m - 1);
      f(x, y, n, s.Out32(m), m, nullptr);
      return 0;
    });
  ForEachColumn([](int column) {
    // Full-scale products: the wrapping forms lose the top, the saturating one clamps at the first
    // overflow and stays there; r[0] of the shifted lags is left alone.
    std::vector<int16_t> x(8, 32767);
    int32_t r[3] = {7, 7, 7};
    G729_COLUMNS(KrnCrossCorrLagsWrap)[column](x.data(), x.data(), 4, r, 1, nullptr);
    EXPECT_EQ(r[0], static_cast<int32_t>(8u * 1073676289u));
    G729_COLUMNS(KrnCrossCorrLagsSat)[column](x.data(), x.data(), 4, r, 1, nullptr);
    EXPECT_EQ(r[0], INT32_MAX);
    // Three products of -2^30 + 2^15 clamp at -2^31; two of 32767^2 then bring it back to -131070.
    const int16_t low[5] = {-32768, -32768, -32768, 32767, 32767};
    G729_COLUMNS(KrnCrossCorrLagsSat)[column](low, x.data(), 5, r, 1, nullptr);
    EXPECT_EQ(r[0], -262140);
    r[0] = 7;
    G729_COLUMNS(KrnAutocorrLagsShift)[column](x.data(), r, 2, 3, 8);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(r[1], static_cast<int32_t>(7u * 1073676289u * 4u));
    EXPECT_EQ(r[2], static_cast<int32_t>(6u * 1073676289u * 4u));
  });
}

}  // namespace
