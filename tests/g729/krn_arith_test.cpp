// Element-wise kernels: every column against generic, and the generic bodies on the cases where
// wrapping, saturation or the shift count decide the result.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

int32_t Round(int32_t s) {
  return s == 0 ? 0 : 1 << (s - 1);
}

TEST(KrnArith, ScaledProductsColumnsAgree) {
  const auto layouts = StandardLayouts({240});
  using Mul = decltype(&g729_generic::KrnMulScaled16);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulScaled16), layouts, [](Mul f, Scenario& s) {
    const int32_t sf = s.Pick(0, 3) ? 15 : s.Pick(0, 31);
    const int16_t* a = s.In16();
    int16_t* b = s.InOut16();
    f(a, b, s.Pick(0, 1) ? b : s.Out16(), s.n(), sf, Round(sf));  // in place half of the time
    return 0;
  });
  using InPlace = decltype(&g729_generic::KrnMulConstInPlace);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulConstInPlace), layouts, [](InPlace f, Scenario& s) {
    const int32_t sf = s.Pick(0, 31), k = s.Pick(INT32_MIN, INT32_MAX);
    f(k, s.InOut16(), s.n(), sf, Round(sf));
    return 0;
  });
  using Into = decltype(&g729_generic::KrnMulConstScaled16);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulConstScaled16), layouts, [](Into f, Scenario& s) {
    const int32_t sf = s.Pick(0, 1) ? 15 : s.Pick(0, 31), k = s.Pick(0, 3) ? s.Pick(-32768, 32767) : -32768;
    const int16_t* src = s.In16();
    f(src, k, s.Out16(), s.n(), sf, Round(sf));
    return 0;
  });
}

TEST(KrnArith, ScaledProductsRoundAndSaturateInEveryColumn) {
  const struct {
    int16_t a, b;
    int32_t s, r, out;
  } cases[] = {
      {200, 200, 0, 0, 32767},
      {200, -200, 0, 0, -32768},
      {16384, 16384, 15, 16384, 8192},
      {-32768, -32768, 15, 16384, 32767},
      {-32768, 32767, 15, 16384, -32767},
      {-5, 16384, 15, 16384, -2},
      {5, 16384, 15, 16384, 3},
      {1, 32768 - 32767, 16, 32768, 0},
      {128, 256, 16, 32768, 1},
      {2, 20000, 0, 0, 32767},
      {3, 16384, 15, 16384, 2},
      {-3, 16384, 15, 16384, -1},
      {1000, 7, 3, 4, 875},
      {-1000, 7, 3, 4, -875},
  };
  ForEachColumn([&](int column) {
    for (const auto& c : cases) {
      // 17 equal elements reach every block and tail size.
      std::vector<int16_t> a(17, c.a), b(17, c.b), out(17);
      G729_COLUMNS(KrnMulScaled16)[column](a.data(), b.data(), out.data(), 17, c.s, c.r);
      EXPECT_EQ(out, std::vector<int16_t>(17, static_cast<int16_t>(c.out))) << c.a << "*" << c.b << ">>" << c.s;
      G729_COLUMNS(KrnMulConstScaled16)[column](a.data(), c.b, out.data(), 17, c.s, c.r);
      EXPECT_EQ(out, std::vector<int16_t>(17, static_cast<int16_t>(c.out))) << c.a << "*" << c.b << ">>" << c.s;
      G729_COLUMNS(KrnMulConstInPlace)[column](c.b, a.data(), 17, c.s, c.r);
      EXPECT_EQ(a, std::vector<int16_t>(17, static_cast<int16_t>(c.out))) << c.a << "*" << c.b << ">>" << c.s;
    }
  });
}

TEST(KrnArith, ShiftSat32To16) {
  using Fn = decltype(&g729_generic::KrnShiftSat32To16);
  ExpectColumnsAgree(G729_COLUMNS(KrnShiftSat32To16), StandardLayouts({320}), [](Fn f, Scenario& s) {
    const int32_t shifts[] = {0, 1, 15, 16, 31, 32, 40, -1, INT32_MIN};
    const int32_t* src = s.In32();
    f(src, s.Out16(), s.n(), shifts[s.Pick(0, 8)]);
    return 0;
  });
  const struct {
    std::vector<int32_t> src;
    int32_t shift;
    std::vector<int16_t> dst;
  } cases[] = {
      {{65536, -65536, 32767 * 32768, INT32_MIN}, 15, {2, -2, 32767, -32768}},
      {{-1, 1, -3}, 1, {-1, 0, -2}},  // no rounding: towards minus infinity
      {{INT32_MAX, -5}, 40, {0, -1}},
      {{5, -5}, -1, {0, -1}},  // a negative count reads as a large unsigned one
      {{70000, -70000}, 0, {32767, -32768}},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> out(c.src.size());
    g729_generic::KrnShiftSat32To16(c.src.data(), out.data(), static_cast<int32_t>(c.src.size()), c.shift);
    EXPECT_EQ(out, c.dst) << c.shift;
  }
}

}  // namespace
