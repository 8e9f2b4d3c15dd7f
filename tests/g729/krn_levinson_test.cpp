// Levinson-Durbin step kernels: every column against generic over every order and block tail,
// and every column on the wraps and roundings of the double-precision product.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// Orders 1 to 30 (every tail of the blocks of 8, 4, 2 and 1), the coefficient arrays on 16-byte
// boundaries, the others anywhere.
std::vector<Layout> Orders() {
  std::vector<Layout> out;
  for (Layout l : StandardLayouts())
    if (l.n <= 30) {
      l.align[0] &= 16;
      l.align[1] &= 16;
      out.push_back(l);
    }
  return out;
}

TEST(KrnLevinson, ColumnsAgree) {
  const std::vector<Layout> layouts = Orders();
  using Corr = decltype(&g729_generic::KrnLevinsonCorr);
  ExpectColumnsAgree(G729_COLUMNS(KrnLevinsonCorr), layouts, [](Corr f, Scenario& s) {
    const int32_t* A = s.In32();
    const int32_t* R = s.In32(s.n() + 1);
    f(R, A, s.n(), s.Out32(1));
    return 0;
  });
  using Update = decltype(&g729_generic::KrnLevinsonUpdate);
  ExpectColumnsAgree(G729_COLUMNS(KrnLevinsonUpdate), layouts, [](Update f, Scenario& s) {
    const int32_t* A = s.In32();
    f(A, s.Out32(), s.Pick(INT32_MIN, INT32_MAX) >> 1, s.n());
    return 0;
  });
  using Copy = decltype(&g729_generic::KrnCopy32Aligned);
  ExpectColumnsAgree(G729_COLUMNS(KrnCopy32Aligned), layouts, [](Copy f, Scenario& s) {
    const int32_t* src = s.In32();
    f(src, s.Out32(), s.n());
    return 0;
  });
  using Round = decltype(&g729_generic::KrnRoundShift15To16);
  ExpectColumnsAgree(G729_COLUMNS(KrnRoundShift15To16), layouts, [](Round f, Scenario& s) {
    const int32_t* src = s.In32();
    f(src, s.Out16(), s.n());
    return 0;
  });
}

TEST(KrnLevinson, ProductsWrapAndRoundingSaturatesInEveryColumn) {
  ForEachColumn([](int column) {
    alignas(16) int32_t A[8] = {}, Anew[8] = {};
    alignas(16) int32_t R[9] = {};
    int32_t t = 0;
    // hi = -32768 on both sides: the doubled product 2^31 wraps to -2^31.
    R[1] = INT32_MIN;
    A[0] = INT32_MIN;
    G729_COLUMNS(KrnLevinsonCorr)[column](R, A, 1, &t);
    EXPECT_EQ(t, INT32_MIN);
    // K = 0.5 (Q31) passed halved; against 0x08000000 it adds 0x04000000. n = 7 runs 4 + 2 + 1.
    for (int j = 0; j < 7; ++j) A[j] = 0x08000000;
    G729_COLUMNS(KrnLevinsonUpdate)[column](A, Anew, 0x40000000 >> 1, 7);
    for (int j = 0; j < 7; ++j) EXPECT_EQ(Anew[j], 0x0C000000) << j;
    EXPECT_EQ(Anew[7], 0);
    // Negative K, n = 5: Anew[j] = A[j] + Mpy32(-0.25, A[4 - j]).
    for (int j = 0; j < 5; ++j) A[j] = (j + 1) << 24;
    G729_COLUMNS(KrnLevinsonUpdate)[column](A, Anew, -0x20000000 >> 1, 5);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(Anew[j], ((j + 1) << 24) - ((5 - j) << 22)) << j;
    // Rounding: the addition never wraps, so 0x7FFFC000 saturates high.
    alignas(16) int32_t src[8] = {0x3FFF8000, 0x3FFFC000, -0x40008000, 0x4000, 0x3FFF, 0x7FFFC000, -0x4001, -0x4000};
    int16_t out[9] = {};
    G729_COLUMNS(KrnRoundShift15To16)[column](src, out + 1, 8);
    const int16_t want[8] = {32767, 32767, -32768, 1, 0, 32767, -1, 0};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(out[j + 1], want[j]) << j;
    EXPECT_EQ(out[0], 0);
  });
}

}  // namespace
