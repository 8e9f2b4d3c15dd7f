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

}  // namespace
