// Gain scaling and tilt kernels of the full post-filter: every column against generic on any
// arguments, and every column on the recursion, the clamps and the derived coefficients.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "g729/kernels.h"
#include "g729/prim_status.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnPostFilter, ColumnsAgree) {
  const std::vector<Layout> all = SampledUnderSanitizers(StandardLayouts());
  using Mul = decltype(&g729_generic::KrnMulInPlaceScaled16);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulInPlaceScaled16), all, [](Mul f, Scenario& s) {
    const int16_t* factors = s.In16();
    return f(factors, s.InOut16(), s.n(), s.Pick(-1, 33));
  });
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40) layouts.push_back(l);
  using Apply = decltype(&g729_generic::KrnPostFilterGainApply40);
  ExpectColumnsAgree(G729_COLUMNS(KrnPostFilterGainApply40), layouts, [](Apply f, Scenario& s) {
    f(s.InOut16(40), s.Pick(INT32_MIN, INT32_MAX), s.Pick(INT32_MIN, INT32_MAX), s.Out16(1));
    return 0;
  });
  using Tilt = decltype(&g729_generic::KrnTiltFilter40);
  ExpectColumnsAgree(G729_COLUMNS(KrnTiltFilter40), layouts, [](Tilt f, Scenario& s) {
    const int16_t* x = s.In16(41);
    f(x, s.Out16(40), s.Pick(INT32_MIN, INT32_MAX), s.Pick(0, 32767), s.Pick(1, 30), s.Pick(INT32_MIN, INT32_MAX));
    return 0;
  });
  using Comp = decltype(&g729_generic::KrnTiltCompensate40);
  ExpectColumnsAgree(G729_COLUMNS(KrnTiltCompensate40), layouts, [](Comp f, Scenario& s) {
    const int16_t* x = s.In16(41);
    f(x, s.Out16(40), s.Pick(INT32_MIN, INT32_MAX));
    return 0;
  });
}

TEST(KrnPostFilter, GainRecursionAndClampsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto apply = G729_COLUMNS(KrnPostFilterGainApply40)[column];
    std::vector<int16_t> x(40, 1000);
    int16_t last = 0;
    apply(x.data(), 16384, 205, &last);  // a steady gain of 1.0
    EXPECT_EQ(x, std::vector<int16_t>(40, 1000));
    EXPECT_EQ(last, 16384);
    apply(x.data(), 16384, 0, &last);  // decay; sample k scaled by the gain just computed
    EXPECT_EQ(last, 9903);
    EXPECT_EQ(x[0], (1000 * ((16384 * 32358 + 16384) >> 15) + 8192) >> 14);
    x.assign(40, 32767);
    x[1] = -32768;
    apply(x.data(), 32767, 410, &last);
    EXPECT_EQ(x[0], 32767);
    EXPECT_EQ(x[1], -32768);
    apply(x.data(), 0, 0, &last);
    EXPECT_EQ(x, std::vector<int16_t>(40, 0));
    EXPECT_EQ(last, 0);

    const auto mul = G729_COLUMNS(KrnMulInPlaceScaled16)[column];
    int16_t f[9] = {300, 300, -300, 32767, 1, 1, 1, 1, 1}, v[9] = {200, 200, 200, 32767, 0, 0, 0, 0, 5};
    ASSERT_EQ(mul(f, v, 9, 0), kPrimOk);
    EXPECT_EQ(v[0], 32767);  // the plain product, clamped
    EXPECT_EQ(v[2], -32768);
    EXPECT_EQ(v[8], 5);
    EXPECT_EQ(mul(nullptr, v, 0, 0), kPrimNullPointer);
    EXPECT_EQ(mul(f, v, 0, 0), kPrimBadLength);
    EXPECT_EQ(mul(f, v, 9, -1), kPrimBadScale);
  });
}

TEST(KrnPostFilter, TiltCoefficientsAndClampsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto tilt = G729_COLUMNS(KrnTiltCompensate40)[column];
    std::vector<int16_t> x(41), y(40);
    for (int i = 0; i < 41; ++i) x[i] = static_cast<int16_t>(i * 777 - 15000);
    for (int32_t parcor : {0, 1}) {  // mu 0: a copy
      tilt(x.data(), y.data(), parcor);
      EXPECT_EQ(y, std::vector<int16_t>(x.begin() + 1, x.end())) << parcor;
    }
    // A constant 1000: kept by parcor -16384 (ga 3723), raised to 1222 by 16384 (ga 18204).
    x.assign(41, 1000);
    tilt(x.data(), y.data(), -16384);
    EXPECT_EQ(y[5], 1000);
    tilt(x.data(), y.data(), 16384);
    EXPECT_EQ(y[5], 1222);
    // Both clamps at the edge of the range.
    x[0] = -32768, x[1] = 32767;
    tilt(x.data(), y.data(), -32768);
    EXPECT_EQ(y[0], 32767);
    // The filter itself with parcor -32768's coefficients (mu -29491, ga 20478).
    const auto filter = G729_COLUMNS(KrnTiltFilter40)[column];
    std::vector<int16_t> z(40);
    tilt(x.data(), y.data(), -32768);
    filter(x.data(), z.data(), -29491 >> 1, 20478, 12, 2048);
    EXPECT_EQ(z, y);
  });
}

}  // namespace
