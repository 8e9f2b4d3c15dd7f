// The synthesis filter of orders 8 and 16 with memory: every column against generic over every
// length, in place or not, and every column on clipping and zero input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnSynthesis, ColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts({64}))
    if (l.n >= 8 && l.n <= 64) layouts.push_back(l);
  layouts = SampledUnderSanitizers(layouts);
  using Fn = decltype(&g729_generic::KrnSynthesisFilter8or16);
  ExpectColumnsAgree(G729_COLUMNS(KrnSynthesisFilter8or16), layouts, [](Fn f, Scenario& s) {
    const int32_t n = s.n() >= 16 && s.Pick(0, 1) ? 16 : 8;
    const int16_t* a = s.In16(n + 1);
    const int16_t* mem = s.In16(n);
    int16_t* x = s.InOut16();
    alignas(16) int32_t scratch[92];
    const bool inPlace = s.Pick(0, 1);
    return f(a, mem + n, x, inPlace ? nullptr : s.Out16(), n, s.n(), 12, 2048, scratch);
  });
}

TEST(KrnSynthesis, ClippingZeroInputAndInPlaceInEveryColumn) {
  ForEachColumn([](int column) {
    const auto filter = G729_COLUMNS(KrnSynthesisFilter8or16)[column];
    alignas(16) int32_t scratch[92];
    for (int32_t n : {8, 16}) {
      std::vector<int16_t> a(n + 1, 0), mem(n, 0), x(40, 0), y(40, 7);
      a[0] = 4096;
      EXPECT_EQ(filter(a.data(), mem.data() + n, x.data(), y.data(), n, 40, 12, 2048, scratch), 0) << n;
      EXPECT_EQ(y, std::vector<int16_t>(40, 0));
      // y[i] = x[i] + y[i - n] (a[n] = -4096): memory 30000 and input 10000 clip, and the clipped
      // value feeds the next period; the memory stays as it was.
      a[n] = -4096;
      mem.assign(n, 30000);
      x.assign(40, 10000);
      EXPECT_NE(filter(a.data(), mem.data() + n, x.data(), y.data(), n, 40, 12, 2048, scratch), 0) << n;
      for (int i = 0; i < 40; ++i) EXPECT_EQ(y[i], 32767) << n << " " << i;
      EXPECT_EQ(mem, std::vector<int16_t>(n, 30000));
      // In place gives the same as a separate output.
      mem.assign(n, -3);
      for (int i = 0; i < 40; ++i) x[i] = static_cast<int16_t>(i * 97 - 2000);
      a[1] = 3000;
      filter(a.data(), mem.data() + n, x.data(), y.data(), n, 37, 12, 2048, scratch);
      filter(a.data(), mem.data() + n, x.data(), nullptr, n, 37, 12, 2048, scratch);
      EXPECT_EQ(std::vector<int16_t>(x.begin(), x.begin() + 37), std::vector<int16_t>(y.begin(), y.begin() + 37)) << n;
    }
  });
}

}  // namespace
