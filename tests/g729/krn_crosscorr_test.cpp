// Backward correlation of a target with an impulse response: the dispatching kernel and its three
// bodies in every column against generic, around the lengths where the bodies change, and every
// column on the wraps and shifts of the sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "g729/kernels.h"
#include "g729/prim_status.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnCrossCorr, ColumnsAgree) {
  std::vector<Layout> layouts;
  for (Layout l : StandardLayouts({8, 9, 80, 81, 736, 737})) {
    if (l.n > 90 && l.n != 736 && l.n != 737 && l.n != 127) continue;
    l.align[1] &= ~1;  // x at an even address
    layouts.push_back(l);
  }
  layouts = SampledUnderSanitizers(layouts);
  using Impulse = decltype(&g729_generic::KrnCrossCorrImpulse);
  ExpectColumnsAgree(G729_COLUMNS(KrnCrossCorrImpulse), layouts, [](Impulse f, Scenario& s) {
    const int16_t* h = s.In16();
    const int16_t* x = s.In16();
    return f(h, x, s.n(), s.Out32(), s.Pick(-31, 31));
  });
  using Direct = decltype(&g729_generic::KrnCrossCorrDirect);
  ExpectColumnsAgree(G729_COLUMNS(KrnCrossCorrDirect), layouts, [](Direct f, Scenario& s) {
    const int16_t* h = s.In16();
    const int16_t* x = s.In16();
    f(h, x, s.n(), s.Out32(), s.Pick(-40, 40));
    return 0;
  });
  alignas(16) static int16_t area[744];
  using Block = decltype(&g729_generic::KrnCrossCorrBlock);
  ExpectColumnsAgree(G729_COLUMNS(KrnCrossCorrBlock), layouts, [](Block f, Scenario& s) {
    if (s.n() > 736) return 0;
    const int16_t* h = s.In16();
    const int16_t* x = s.In16();
    f(h, s.n(), x, s.Out32(), s.Pick(-31, 31), area);
    return 0;
  });
  using Window = decltype(&g729_generic::KrnCrossCorrWindow);
  ExpectColumnsAgree(G729_COLUMNS(KrnCrossCorrWindow), layouts, [](Window f, Scenario& s) {
    if (s.n() < 8 || s.n() > 80) return 0;
    const int16_t* h = s.In16();
    const int16_t* x = s.In16();
    f(h, x, s.Out32(), s.n(), s.Pick(-31, 31), area);
    return 0;
  });
}

TEST(KrnCrossCorr, SumsWrapAndShiftInEveryColumn) {
  ForEachColumn([](int column) {
    const auto corr = G729_COLUMNS(KrnCrossCorrImpulse)[column];
    const int16_t m[2] = {-32768, -32768};
    int32_t out[2] = {};
    const struct {
      int32_t n, s, out0;
    } cases[] = {{1, 0, 1073741824}, {1, 1, 536870912}, {1, -1, INT32_MIN}, {2, 0, INT32_MIN}};
    for (const auto& c : cases) {
      ASSERT_EQ(corr(m, m, c.n, out, c.s), kPrimOk);
      EXPECT_EQ(out[0], c.out0) << "n=" << c.n << " s=" << c.s;
    }
    EXPECT_EQ(out[1], 1073741824);
    // A unit impulse returns the target; a shift of 31 leaves the sign of every sum.
    std::vector<int16_t> h(40), x(40);
    h[0] = 1;
    for (int i = 0; i < 40; ++i) x[i] = static_cast<int16_t>(i % 2 ? -1000 * i : 777 * i);
    std::vector<int32_t> d(40);
    ASSERT_EQ(corr(h.data(), x.data(), 40, d.data(), 0), kPrimOk);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(d[i], x[i]) << i;
    corr(h.data(), x.data(), 40, d.data(), 31);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(d[i], x[i] < 0 ? -1 : 0) << i;
    EXPECT_EQ(corr(h.data(), x.data(), 0, nullptr, 0), kPrimNullPointer);
    EXPECT_EQ(corr(h.data(), x.data(), 0, d.data(), 0), kPrimBadLength);
  });
}

}  // namespace
