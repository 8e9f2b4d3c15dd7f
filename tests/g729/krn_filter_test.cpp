// Residual, pole-zero and tilt filter kernels: every column against generic, and every column on
// the wrap-around and saturation that decide their outputs.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// Covers filters that carry state between calls, then plain convolutions and sliding correlations.
// Kernels with a fixed block of 40 samples take no length, so this helper keeps just the layouts
// of that size; the others filter the layouts for themselves. Past samples reach a kernel either
// as extra samples in front of the input or through a separate memory argument that it also
// updates, and the buffer sizes below follow from that. After the comparisons between columns,
// short inputs with known results fix the rounding, the wrap-around, the clamping and the number
// of outputs written.
std::vector<Layout> SubframeLayouts() {
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40) out.push_back(l);
  return out;
}

TEST(KrnFilter, ColumnsAgree) {
  using Fir = decltype(&g729_generic::KrnResidualFilter10);
  for (const auto& fns : {G729_COLUMNS(KrnResidualFilter10), G729_COLUMNS(KrnPoleZeroNumerator10)})
    ExpectColumnsAgree(fns, SubframeLayouts(), [](Fir f, Scenario& s) {
      // Ten samples of history precede the 40 to filter, so the kernel gets x + 10 and may read
      // back to x[0].
      const int16_t* x = s.In16(50);
      const int16_t* a = s.In16(11);
      f(x + 10, a, s.Out16(40));
      return 0;
    });
  using PoleZero = decltype(&g729_generic::KrnPoleZeroFilter10);
  ExpectColumnsAgree(G729_COLUMNS(KrnPoleZeroFilter10), SubframeLayouts(), [](PoleZero f, Scenario& s) {
    // Two sets of 11 coefficients lie back to back, the feedback set from c[11] on. Here x is
    // passed from its first history sample, not from x + 10 as above.
    const int16_t* c = s.In16(22);
    const int16_t* x = s.In16(50);
    alignas(16) int16_t scratch[48];
    f(c, x, s.Out16(40), s.InOut16(10), scratch);
    return 0;
  });
  std::vector<Layout> shortLayouts;
  for (const Layout& l : StandardLayouts())
    if (l.n <= 48) shortLayouts.push_back(l);
  using Pre = decltype(&g729_generic::KrnPreemphasis);
  ExpectColumnsAgree(G729_COLUMNS(KrnPreemphasis), shortLayouts, [](Pre f, Scenario& s) {
    // The lowest gain is forced when the first draw is 0, because only -32768 times a sample of
    // -32768 makes a term of 32768, which does not fit 16 bits.
    const int32_t g = s.Pick(0, 3) ? s.Pick(-32768, 32767) : -32768;
    int16_t* x = s.InOut16();
    // Half of the choices filter in place, which is why x is taken as a buffer that may be
    // written.
    f(x, s.Pick(0, 1) ? x : s.Out16(), g, s.n(), s.InOut16(1));
    return 0;
  });
  using Tilt = decltype(&g729_generic::KrnTiltFilter);
  ExpectColumnsAgree(G729_COLUMNS(KrnTiltFilter), shortLayouts, [](Tilt f, Scenario& s) {
    f(s.InOut16(), s.Pick(-32768, 32767), s.n(), s.InOut16(1));
    return 0;
  });
  using Checked = decltype(&g729_generic::KrnPreemphasisInPlace);
  ExpectColumnsAgree(G729_COLUMNS(KrnPreemphasisInPlace), shortLayouts, [](Checked f, Scenario& s) {
    // Lengths of -1 and 0, and a null memory pointer below, are mixed in so that the error returns
    // are compared as well.
    const int32_t n = s.Pick(0, 7) ? s.n() : s.Pick(-1, 0);
    return f(s.Pick(-32768, 32767), s.InOut16(), n, s.Pick(0, 9) ? s.InOut16(1) : nullptr);
  });
}

TEST(KrnFilter, ResidualAndPoleZeroWrapInEveryColumn) {
  ForEachColumn([](int column) {
    std::array<int16_t, 50> x{};
    for (int i = 0; i < 50; ++i) x[i] = static_cast<int16_t>(i * 997 - 20000);
    std::array<int16_t, 11> unit{4096};
    std::array<int16_t, 40> y{};
    G729_COLUMNS(KrnResidualFilter10)[column](x.data() + 10, unit.data(), y.data());
    EXPECT_EQ(0, std::memcmp(y.data(), x.data() + 10, sizeof y));
    // Eleven products of 2^30 wrap to 3 * 2^30, whose bits 12 to 27 are 0.
    std::array<int16_t, 50> low;
    std::array<int16_t, 11> lowest;
    low.fill(-32768);
    lowest.fill(-32768);
    G729_COLUMNS(KrnResidualFilter10)[column](low.data() + 10, lowest.data(), y.data());
    EXPECT_EQ(y, (std::array<int16_t, 40>{}));
    std::array<int16_t, 50> impulse{};
    impulse[10] = 32767, impulse[9] = 2048;
    const std::array<int16_t, 11> a{4096, 1};
    G729_COLUMNS(KrnPoleZeroNumerator10)[column](impulse.data() + 10, a.data(), y.data());
    // 4096 * 32767 + 2048, with 2^11 added for rounding, is exactly 2^27; shifted by 12 that is
    // 32768, which wraps. The next output is (32767 + 2048) >> 12 = 8, where plain truncation
    // would give 7.
    EXPECT_EQ(y[0], -32768);  // wraps, not saturated
    EXPECT_EQ(y[1], 8);

    // Pole-zero: identity filters pass the input and keep its tail; q[1] = -32768 feeds back
    // exactly (+32768 times the previous output), so y[0] wraps to -32768.
    alignas(16) int16_t scratch[48];
    std::array<int16_t, 22> c{4096};
    c[11] = 4096;
    std::array<int16_t, 10> m{};
    G729_COLUMNS(KrnPoleZeroFilter10)[column](c.data(), x.data(), y.data(), m.data(), scratch);
    EXPECT_EQ(0, std::memcmp(y.data(), x.data() + 10, sizeof y));
    // The memory ends up holding the last ten outputs, oldest first, which here equal the last ten
    // inputs.
    EXPECT_EQ(0, std::memcmp(m.data(), x.data() + 40, sizeof m));
    c.fill(0);
    c[12] = -32768;
    std::array<int16_t, 50> zero{};
    m.fill(0);
    // m[9] is the newest past output: 32768 * 4096 >> 12 = 32768 wraps to -32768. Fed back in
    // turn, that gives -2^30 >> 12 = -2^18, whose low 16 bits are the 0 expected in y[1].
    m[9] = 4096;
    G729_COLUMNS(KrnPoleZeroFilter10)[column](c.data(), zero.data(), y.data(), m.data(), scratch);
    EXPECT_EQ(y[0], -32768);
    EXPECT_EQ(y[1], 0);
  });
}

TEST(KrnFilter, TiltSaturatesInEveryColumn) {
  struct Case {
    int32_t g;
    int16_t mem;
    std::vector<int16_t> x, y;
  };
  // Each output is x[i] minus g times the previous input, shifted by 15; mem stands in for the
  // input before x[0]. First case: 22938 * 1000 >> 15 = 700, so 2000 becomes 1300. Last case: 10 -
  // (16384 * 100 >> 15) = -40.
  const Case cases[] = {
      {22938, 0, {1000, 2000}, {1000, 1300}},
      {0, 5, {7, -7, 9}, {7, -7, 9}},
      {32767, 0, {32767, -32768}, {32767, -32768}},  // 1 - 32766 leaves the range: saturated
      {32767, 0, {16000, -32768}, {16000, -32768}},
      {-32768, -32768, {0}, {32767}},  // the term is -32768 (low 16 bits of 32768)
      {16384, 100, {10}, {-40}},
  };
  ForEachColumn([&](int column) {
    for (const Case& c : cases) {
      std::vector<int16_t> y(c.x.size());
      int16_t m = c.mem;
      G729_COLUMNS(KrnPreemphasis)[column](c.x.data(), y.data(), c.g, static_cast<int32_t>(c.x.size()), &m);
      EXPECT_EQ(y, c.y) << c.g;
      // The memory keeps the last input, not the last output, so that the next block can continue
      // from it.
      EXPECT_EQ(m, c.x.back());
      std::vector<int16_t> t = c.x;
      // The call above overwrote m, so it must be reset before the same case runs in place.
      m = c.mem;
      EXPECT_EQ(G729_COLUMNS(KrnPreemphasisInPlace)[column](c.g, t.data(), static_cast<int32_t>(t.size()), &m), 0);
      EXPECT_EQ(t, c.y) << c.g;
    }
    int16_t v = 1, m = 0;
    EXPECT_EQ(G729_COLUMNS(KrnPreemphasisInPlace)[column](1, nullptr, 1, &m), -8);
    EXPECT_EQ(G729_COLUMNS(KrnPreemphasisInPlace)[column](1, &v, 1, nullptr), -8);
    EXPECT_EQ(G729_COLUMNS(KrnPreemphasisInPlace)[column](1, &v, 0, &m), -6);
  });
}

TEST(KrnFilter, DirectConvolutionsAndSlidingCorrelationsAgreeWithGeneric) {
  std::vector<Layout> layouts;  // the sums grow with n squared: up to 256 outputs
  for (const Layout& l : StandardLayouts())
    if (l.n <= 256) layouts.push_back(l);
  layouts = SampledUnderSanitizers(layouts);
  // n <= 0 still gives one output.
  auto count = [](Scenario& s) { return s.Pick(0, 9) == 0 ? s.Pick(-2, 0) : s.n(); };
  using Direct = decltype(&g729_generic::KrnConvolveDirect);
  ExpectColumnsAgree(G729_COLUMNS(KrnConvolveDirect), layouts, [&](Direct f, Scenario& s) {
    // Buffers are sized by outputs, not n: with n = -2 a kernel still writes one value, which
    // needs room.
    const int32_t n = count(s), outputs = n < 1 ? 1 : n;
    const int16_t* a = s.In16(outputs);
    const int16_t* b = s.In16(outputs);
    f(a, b, s.Out16(outputs), n, s.Pick(0, 40));
    return 0;
  });
  using Direct32 = decltype(&g729_generic::KrnConvolveDirect32);
  ExpectColumnsAgree(G729_COLUMNS(KrnConvolveDirect32), layouts, [&](Direct32 f, Scenario& s) {
    const int32_t n = count(s), outputs = n < 1 ? 1 : n;
    const int16_t* a = s.In16(outputs);
    const int16_t* b = s.In16(outputs);
    f(a, b, s.Out32(outputs), n);
    return 0;
  });
  using Round = decltype(&g729_generic::KrnFirRound);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirRound), layouts, [&](Round f, Scenario& s) {
    const int32_t n = count(s), outputs = n < 1 ? 1 : n, taps = s.Pick(1, 24);
    const int16_t* a = s.In16(taps);
    const int16_t* b = s.In16(outputs + taps - 1);  // taps - 1 samples of history
    // The pointer passed is the first current sample; the kernel reaches back taps - 1 samples
    // from it, to b[0] at the earliest.
    f(a, b + taps - 1, taps, s.Out16(outputs), n, s.Pick(0, 31));
    return 0;
  });
  using Sliding = decltype(&g729_generic::KrnSlidingCorr80);
  // Both kernels have the same signature and differ in the number of terms per sum. The lambda
  // copies terms by an init-capture because a structured binding could not be captured directly
  // before C++20.
  for (const auto& [columns, terms] : {std::pair{G729_COLUMNS(KrnSlidingCorr80), 80},
                                       std::pair{G729_COLUMNS(KrnSlidingCorr160), 160}})
    ExpectColumnsAgree(columns, layouts, [&, terms = terms](Sliding f, Scenario& s) {
      // Positions come in pairs: n = 5 gives 4, and n = 1 or less gives 2.
      const int32_t n = count(s), positions = n >= 2 ? n / 2 * 2 : 2;
      const int16_t* x = s.In16(terms);
      const int16_t* sig = s.In16(positions + terms - 1);
      f(x, sig, s.Out32(positions), n);
      return 0;
    });
}

TEST(KrnFilter, DirectConvolutionsAndSlidingCorrelationsInEveryColumn) {
  ForEachColumn([](int column) {
    // n = 0 writes y[0]; the shift counts modulo 32.
    const int16_t a[3] = {1000, -2, 3}, b[3] = {-1000, 5, 7};
    int16_t y[3] = {9, 9, 9};
    // A shift of 32 acts as 0. Were it limited to 31 instead, -10^6 would come out as -1.
    G729_COLUMNS(KrnConvolveDirect)[column](a, b, y, 0, 32);
    EXPECT_EQ((std::vector<int16_t>(y, y + 3)), (std::vector<int16_t>{-16960, 9, 9}));  // low half of -10^6
    int32_t y32[3];
    G729_COLUMNS(KrnConvolveDirect32)[column](a, b, y32, 3);
    EXPECT_EQ((std::vector<int32_t>(y32, y32 + 3)), (std::vector<int32_t>{-1000000, 7000, -3000 + 7000 - 10}));
    // Rounded filter: 2 (1000 * 7 - 2 * 5 + 3 * -1000) = 7980, + 2^3 >> 4 = 499.
    G729_COLUMNS(KrnFirRound)[column](a, b + 2, 3, y, 1, 4);
    EXPECT_EQ(y[0], 499);

    // x = 1 then zeros passes 2 s[i]; full-scale sums wrap; n below 2 gives two positions.
    std::vector<int16_t> x(160, 0), s(200);
    for (int i = 0; i < 200; ++i) s[i] = static_cast<int16_t>(100 * i - 9000);
    x[0] = 1;
    std::vector<int32_t> out(8, 7);
    G729_COLUMNS(KrnSlidingCorr80)[column](x.data(), s.data(), out.data(), 5);
    EXPECT_EQ(out, (std::vector<int32_t>{-18000, -17800, -17600, -17400, 7, 7, 7, 7}));
    for (int32_t n : {-3, 0, 1}) {
      out.assign(8, 7);
      G729_COLUMNS(KrnSlidingCorr160)[column](x.data(), s.data(), out.data(), n);
      EXPECT_EQ(out, (std::vector<int32_t>{-18000, -17800, 7, 7, 7, 7, 7, 7})) << n;
    }
    x.assign(160, 32767);
    s.assign(200, 32767);
    G729_COLUMNS(KrnSlidingCorr80)[column](x.data(), s.data(), out.data(), 2);
    // 32767^2 is 2^30 - 2^16 + 1. Doubled and summed 80 times, the 2^30 parts make 40 * 2^32 and
    // vanish, leaving -160 * 65536 + 160 = -10485600.
    EXPECT_EQ(out[1], -10485600);
    G729_COLUMNS(KrnSlidingCorr160)[column](x.data(), s.data(), out.data(), 2);
    EXPECT_EQ(out[0], -20971200);
    x.assign(160, -32768);
    s.assign(200, -32768);
    G729_COLUMNS(KrnSlidingCorr160)[column](x.data(), s.data(), out.data(), 2);
    // 160 doubled products of 2^30 make 80 * 2^32, which wraps to exactly 0.
    EXPECT_EQ(out[0], 0);
  });
}

}  // namespace
