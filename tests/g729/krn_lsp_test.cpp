// LSP kernels: every column against generic, and the generic bodies on the cases where the
// interval limit, the clamps and the wrapping sums decide the result.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnLsp, LspToLpcColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 10) layouts.push_back(l);
  using Poly = decltype(&g729_generic::KrnLspPolynomials);
  ExpectColumnsAgree(G729_COLUMNS(KrnLspPolynomials), layouts, [](Poly f, Scenario& s) {
    const int16_t* lsp = s.In16(10);
    f(lsp, s.Out32(6), s.Out32(6));
    return 0;
  });
  using ToLpc = decltype(&g729_generic::KrnPolynomialsToLpc);
  ExpectColumnsAgree(G729_COLUMNS(KrnPolynomialsToLpc), layouts, [](ToLpc f, Scenario& s) {
    const int32_t* f1 = s.In32(6);
    const int32_t* f2 = s.In32(6);
    f(s.Out16(11), f1, f2);
    return 0;
  });
  using Cos = decltype(&g729_generic::KrnLsfToLsp);
  ExpectColumnsAgree(G729_COLUMNS(KrnLsfToLsp), layouts, [](Cos f, Scenario& s) {
    const int16_t* freq = s.In16(10);
    return f(g729_tables::kSlopeCos, s.Pick(11, 13), freq, s.InOut16(10));
  });
}

TEST(KrnLsp, GenericResults) {
  using namespace g729_generic;
  // Equally spaced frequencies are the flat filter.
  const int16_t flat[10] = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
  int32_t f1[6], f2[6];
  KrnLspPolynomials(flat, f1, f2);
  std::array<int16_t, 11> a;
  KrnPolynomialsToLpc(a.data(), f1, f2);
  EXPECT_EQ(a, (std::array<int16_t, 11>{4096}));
  // Sums of coefficients 1 to 4 clamp before the rounding term, the fifth wraps.
  const int32_t g1[6] = {0, INT32_MIN, 0, 0, 0, INT32_MIN}, g2[6] = {0, INT32_MIN, 0, 0, 0, INT32_MIN};
  KrnPolynomialsToLpc(a.data(), g1, g2);
  EXPECT_EQ(a[1], -32768);
  EXPECT_EQ(a[5], 0);

  const struct {
    int16_t freq;
    int16_t lsp;
  } cosines[] = {{0, 32767}, {8192, 0}, {16384, -32729}, {16380, -32768}, {16383, -32768}, {32767, -32768}};
  for (const auto& c : cosines) {
    int16_t freq[10], lsp[10];
    for (int16_t& v : freq) v = c.freq;
    ASSERT_EQ(KrnLsfToLsp(g729_tables::kSlopeCos, 12, freq, lsp), 0);
    EXPECT_EQ(lsp[9], c.lsp) << c.freq;
  }
  // A negative frequency stops the conversion: the cosines before it are written.
  int16_t freq[10] = {100, 200, 300, 400, -1, 600, 700, 800, 900, 1000}, lsp[10];
  for (int16_t& v : lsp) v = 7;
  EXPECT_EQ(KrnLsfToLsp(g729_tables::kSlopeCos, 12, freq, lsp), -12);
  EXPECT_NE(lsp[3], 7);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(lsp[i], 7) << i;
}

}  // namespace
