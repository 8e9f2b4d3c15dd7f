// Pitch kernels: every column against generic, and every column on the recursions and
// saturations that decide their results.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnPitch, SharpenColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n <= 40) layouts.push_back(l);
  using Fn = decltype(&g729_generic::KrnPitchSharpen4);
  for (int least : {4, 8}) {
    ExpectColumnsAgree(least == 4 ? G729_COLUMNS(KrnPitchSharpen4) : G729_COLUMNS(KrnPitchSharpen8), layouts,
                       [least](Fn f, Scenario& s) {
                         const int32_t T = s.Pick(least, 39), g = s.Pick(INT32_MIN, INT32_MAX);
                         int16_t* v = s.InOut16(s.n() + T);
                         f(g, T, v + T, s.n());
                         return 0;
                       });
  }
}

TEST(KrnPitch, SharpenRecursesAndSaturatesInEveryColumn) {
  ForEachColumn([](int column) {
    for (int32_t T : {4, 5, 7, 8, 13}) {
      auto sharpen = T >= 8 ? G729_COLUMNS(KrnPitchSharpen8)[column] : G729_COLUMNS(KrnPitchSharpen4)[column];
      // An impulse halves at every delay: each group sees the samples the previous one wrote.
      std::vector<int16_t> v(40);
      v[0] = 8192;
      sharpen(16384, T, v.data() + T, 40 - T);
      for (int i = 0; i < 40; ++i) EXPECT_EQ(v[i], i % T ? 0 : 8192 >> (i / T)) << "T=" << T << " i=" << i;
      const struct {
        int32_t g;
        int16_t past, cur, out;
      } cases[] = {{1, -1, 100, 99},
                   {32767, 30000, 30000, 32767},
                   {32767, -30000, -30000, -32768},
                   {0, 555, 9, 9},
                   {-32768, -32768, 0, -32768}};
      for (const auto& c : cases) {
        std::vector<int16_t> w(T + 17, c.cur);
        for (int i = 0; i < T; ++i) w[i] = c.past;
        sharpen(c.g, T, w.data() + T, 1);
        EXPECT_EQ(w[T], c.out) << "T=" << T << " g=" << c.g;
      }
    }
  });
}

}  // namespace
