// Energies and dot products: every column against generic over every alignment, and every
// column on the cases where saturation and wrap-around decide the value.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// Tests two families of sums that treat overflow differently: KrnEnergy16 clamps and reports it,
// while the dot products and KrnEnergyWrap16 add modulo 2^32. The drawn scenarios pick their
// shifts from this table and compare columns; kernels with a status return it to the harness, and
// the others return 0. The fixed cases then pin the exact values at which clamping or wrapping
// begins. Operands are fetched in separate statements, x before y, which keeps the order of the
// buffers fixed.
const int32_t kShifts[] = {0, 2, 1, 15, 16, 31, -1};

TEST(KrnEnergy, ColumnsAgree) {
  const auto layouts = StandardLayouts({80, 160});
  using Energy = decltype(&g729_generic::KrnEnergy16);
  for (const auto& fns : {G729_COLUMNS(KrnEnergy16), G729_COLUMNS(KrnSumSquaresShift16)})
    ExpectColumnsAgree(fns, layouts, [](Energy f, Scenario& s) {
      const int16_t* x = s.In16();
      const int32_t shift = kShifts[s.Pick(0, 5)];  // no negative shift: the two bodies read it apart
      return f(x, s.n(), shift, s.Out32(1));
    });
  using Dot = decltype(&g729_generic::KrnDotProd16);
  for (const auto& fns : {G729_COLUMNS(KrnDotProd16), G729_COLUMNS(KrnDotProdWrapOdd16)})
    ExpectColumnsAgree(fns, layouts, [](Dot f, Scenario& s) {
      const int16_t* x = s.In16();
      const int16_t* y = s.In16();
      f(x, y, s.n(), s.Out32(1));
      return 0;
    });
  // The even-address body only ever sees even addresses.
  std::vector<Layout> even;
  for (Layout l : layouts) {
    // Clearing the low bit of each offset turns 17 into 16 and leaves 16 alone, for x, y and the
    // output alike.
    for (int& a : l.align) a &= ~1;
    even.push_back(l);
  }
  ExpectColumnsAgree(G729_COLUMNS(KrnDotProdWrap16), even, [](Dot f, Scenario& s) {
    const int16_t* x = s.In16();
    const int16_t* y = s.In16();
    f(x, y, s.n(), s.Out32(1));
    return 0;
  });
}

TEST(KrnEnergy, SaturationAndWrapInEveryColumn) {
  struct EnergyCase {
    int16_t value;
    int32_t n, shift, out, status;
  };
  // The shift applies to each sample before squaring: -32768 >> 2 is -8192, whose square is 2^26,
  // so 31 samples give 31 * 2^26 = 2080374784 and 32 would already reach 2^31. A negative shift
  // acts as 0 here: 7 * 25 = 175.
  const EnergyCase energies[] = {
      {0, 40, 0, 0, 0},
      {-32768, 40, 0, 0x7FFFFFFF, 12},  // 10 * 2^32: saturated, never wrapped
      {-32768, 40, 2, 0x7FFFFFFF, 12},
      {-32768, 31, 2, 2080374784, 0},
      {-32768, 2, 0, 0x7FFFFFFF, 12},
      {32767, 40, 0, 0x7FFFFFFF, 12},
      {-5, 7, 16, 7, 0},  // only the signs are left
      {-5, 7, -3, 175, 0},
  };
  ForEachColumn([&](int column) {
    for (const EnergyCase& c : energies) {
      std::vector<int16_t> x(static_cast<size_t>(c.n), c.value);
      int32_t out = -1;
      const int32_t status = G729_COLUMNS(KrnEnergy16)[column](x.data(), c.n, c.shift, &out);
      EXPECT_EQ(out, c.out) << c.value << " x" << c.n << " >>" << c.shift;
      EXPECT_EQ(status, c.status) << c.value << " x" << c.n << " >>" << c.shift;
    }
    const std::vector<int16_t> big(40, 32767), small(40, -32768);
    int32_t d = 0;
    G729_COLUMNS(KrnDotProd16)[column](small.data(), small.data(), 2, &d);
    EXPECT_EQ(d, INT32_MIN);
    // Each product is -2^30 + 2^15. Forty of them are -10 * 2^32 + 40 * 32768, and modulo 2^32
    // only 1310720 remains.
    G729_COLUMNS(KrnDotProd16)[column](big.data(), small.data(), 40, &d);
    EXPECT_EQ(d, 1310720);
    G729_COLUMNS(KrnDotProd16)[column](big.data(), small.data(), 0, &d);
    EXPECT_EQ(d, 0);
  });
}

TEST(KrnEnergy, WrappingEnergyAndDotProduct) {
  using Energy = decltype(&g729_generic::KrnEnergyWrap16);
  ExpectColumnsAgree(G729_COLUMNS(KrnEnergyWrap16), SampledUnderSanitizers(StandardLayouts()),
                     [](Energy f, Scenario& s) {
                       const int16_t* x = s.In16();
                       return f(x, s.n(), s.Out32(1));
                     });
  using Dot = decltype(&g729_generic::KrnDotProdAligned16);
  // Unlike the even-address kernel above, this one runs on layouts whose offsets are not masked
  // first.
  ExpectColumnsAgree(G729_COLUMNS(KrnDotProdAligned16), SampledUnderSanitizers(StandardLayouts()),
                     [](Dot f, Scenario& s) {
                       const int16_t* x = s.In16();
                       const int16_t* y = s.In16();
                       f(x, y, s.n(), s.Out32(1));
                       return 0;
                     });
  ForEachColumn([](int column) {
    const auto energy = G729_COLUMNS(KrnEnergyWrap16)[column];
    // 10 * 2^32 wraps to 0; 2^31 reads negative and is reported; 5 * 2^30 wraps to 2^30.
    std::vector<int16_t> x(40, -32768);
    int32_t e = 7;
    EXPECT_EQ(energy(x.data(), 40, &e), 0);
    EXPECT_EQ(e, 0);
    // Only the sign of the final wrapped sum decides the status. Forty samples overflow many times
    // and still return 0, so a status of 0 does not mean that the sum was exact.
    EXPECT_EQ(energy(x.data(), 2, &e), 12);
    EXPECT_EQ(e, INT32_MAX);
    EXPECT_EQ(energy(x.data(), 5, &e), 0);
    EXPECT_EQ(e, 1 << 30);
    EXPECT_EQ(energy(x.data(), 0, &e), 0);
    EXPECT_EQ(e, 0);
    int32_t d = 7;
    G729_COLUMNS(KrnDotProdAligned16)[column](x.data(), x.data(), 0, &d);
    EXPECT_EQ(d, 0);
  });
}

}  // namespace
