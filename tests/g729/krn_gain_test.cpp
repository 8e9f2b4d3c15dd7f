// Gain codebook kernels: every column against generic, and the order and taming rules of the
// multi-rate search in every column.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnGain, MultiRateSearchColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 5) layouts.push_back(l);
  using Search = decltype(&g729_generic::KrnGainCodebookSearchMR);
  ExpectColumnsAgree(G729_COLUMNS(KrnGainCodebookSearchMR), layouts, [](Search f, Scenario& s) {
    const int32_t* hi = s.In32(5);
    const int32_t* lo = s.In32(5);
    f(s.Pick(0, 32767), s.Pick(0, 2), s.Pick(0, 2), hi, lo, s.Out16(1), s.Out16(1), s.Pick(0, 1));
    return 0;
  });
}

TEST(KrnGain, MultiRateSearchInEveryColumn) {
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnGainCodebookSearchMR)[column];
    int16_t i = -1, j = -1;
    // Only the pitch-gain term counts, positively: the smallest pitch gain wins, which the
    // taming never excludes (every window's smallest is below 16383).
    const int32_t hi[5] = {0, 1, 0, 0, 0}, lo[5] = {};
    search(10000, 0, 0, hi, lo, &i, &j, 1);
    EXPECT_EQ(i, 1);  // 2929 + 0 is the smallest sum of rows 0..5 x 0..5
    EXPECT_EQ(j, 0);
    // The largest pitch gain wins when the term counts negatively, unless the taming excludes it.
    const int32_t neg[5] = {0, -1, 0, 0, 0};
    search(10000, 2, 2, neg, lo, &i, &j, 0);
    EXPECT_EQ(i, 2);  // 9425 + 16423 = 25848
    EXPECT_EQ(j, 7);
    search(10000, 2, 2, neg, lo, &i, &j, 1);
    EXPECT_FALSE(i == 2 && j == 7);
    // All distances equal (no term counts): the first pair of the window.
    const int32_t none[5] = {};
    search(10000, 1, 2, none, none, &i, &j, 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(j, 2);
  });
}

}  // namespace
