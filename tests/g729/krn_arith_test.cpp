// Element-wise kernels: every column against generic, and the generic bodies on the cases where
// wrapping, saturation or the shift count decide the result.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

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
