// Kernels of the full decoder's long-term post-filter: the justification shift, the Q15
// interpolation filters, the best of three delays and the lag correlations, every column against
// generic (wrapping sums, outputs out of range, every alignment) and on the cases that matter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// The added lengths 384 and 500 are there for the s.n() >= 384 branch of the lag correlation test.
// Tests whose cost grows with the tap count replace such long runs by 41 or 17 outputs.
std::vector<Layout> Layouts() {
  return SampledUnderSanitizers(StandardLayouts({120, 384, 500}));
}

TEST(KrnLongTerm, FiltersAgreeWithGeneric) {
  using Fir = decltype(&g729_generic::KrnFirQ15);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirQ15), Layouts(), [](Fir f, Scenario& s) {
    // Mostly the short filters, a quarter of the runs up to 600 taps.
    const int32_t taps = s.Pick(0, 3) == 0 ? s.Pick(1, 600) : s.Pick(1, 40);
    // With up to 600 taps a long run would cost too much, so it shrinks to 41 outputs, which is 5
    // * 8 + 1 and so still leaves a tail after blocks of 8.
    const int32_t n = s.n() > 200 ? 41 : s.n();
    const int16_t* h = s.In16(taps);
    // Output i reads x[i] to x[i + taps - 1], so n outputs need n + taps - 1 samples: 4 taps and
    // 41 outputs read 44.
    const int16_t* x = s.In16(n + taps - 1);
    return f(h, x, taps, s.Out16(n), n);
  });
  // The bodies that only some columns' filter reaches.
  using Four = decltype(&g729_generic::KrnFirQ15Taps4);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirQ15Taps4), Layouts(), [](Four f, Scenario& s) {
    const int16_t* h = s.In16(4);
    const int16_t* x = s.In16(s.n() + 3);
    // The work area is a plain local and not a scenario buffer, so what a column leaves in it is
    // not compared.
    alignas(16) int16_t scratch[40];
    f(h, x, 4, s.Out16(), s.n(), scratch);
    return 0;
  });
  using Small = decltype(&g729_generic::KrnFirCorr16);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirCorr16), Layouts(), [](Small f, Scenario& s) {
    // This kernel is exercised with 4 and 16 taps only; other counts belong to the general
    // filters.
    const int32_t taps = s.Pick(0, 1) ? 4 : 16;
    const int16_t* h = s.In16(taps);
    const int16_t* x = s.In16(s.n() + taps - 1);
    f(h, x, taps, s.Out16(), s.n());
    return 0;
  });
  using Block = decltype(&g729_generic::KrnFirQ15Any);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirQ15Any), Layouts(), [](Block f, Scenario& s) {
    const int32_t taps = s.Pick(1, 512), n = s.n() > 100 ? 17 : s.n();
    const int16_t* h = s.In16(taps);
    const int16_t* x = s.In16(n + taps - 1);
    // The array holds 512 entries, as many as the largest tap count picked above; raise both
    // together.
    alignas(16) int16_t scratch[512];
    f(h, x, taps, s.Out16(n), n, scratch);
    return 0;
  });
  using Fixed = decltype(&g729_generic::KrnFirQ15Taps16x40);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirQ15Taps16x40), Layouts(), [](Fixed f, Scenario& s) {
    const int16_t* h = s.In16(16);
    // 55 is 40 outputs plus 16 - 1 samples of overlap.
    const int16_t* x = s.In16(55);
    f(h, x, s.Out16(40));
    return 0;
  });
}

TEST(KrnLongTerm, CorrelationsAgreeWithGeneric) {
  using Lags = decltype(&g729_generic::KrnCrossCorrLags);
  ExpectColumnsAgree(G729_COLUMNS(KrnCrossCorrLags), Layouts(), [](Lags f, Scenario& s) {
    // The fixed shapes, their neighbours and any other.
    struct Shape {
      int32_t len, nlags;
    };
    constexpr Shape kShapes[] = {{40, 2}, {60, 7}, {120, 125}, {40, 3}, {60, 2}, {120, 7}};
    const int32_t pick = s.Pick(0, 8);
    // Picks 0 to 5 take a listed shape; 6 to 8 take a free one, whose n - 1 makes a length of 0
    // occur when n is 1.
    Shape shape = pick < 6 ? kShapes[pick] : Shape{s.n() - 1, s.Pick(1, 12)};
    // Long layouts override the pick, so the correlation is also run over at least 384 samples.
    if (s.n() >= 384) shape = {s.n(), s.Pick(1, 9)};
    const int16_t* a = s.In16(shape.len > 0 ? shape.len : 1);
    const int16_t* b = s.In16((shape.len > 0 ? shape.len : 0) + shape.nlags);
    // Lag k pairs a[i] with b[i - k], so the pointer starts nlags - 1 samples into the buffer and
    // the largest lag begins at its first sample. For 40 samples and 3 lags it is b + 2.
    f(a, b + shape.nlags - 1, shape.len, s.Out32(shape.nlags), shape.nlags);
    return 0;
  });
  using Long = decltype(&g729_generic::KrnCrossCorrLagsLong);
  ExpectColumnsAgree(G729_COLUMNS(KrnCrossCorrLagsLong), Layouts(), [](Long f, Scenario& s) {
    const int32_t last = s.Pick(0, 9);
    const int16_t* a = s.In16();
    const int16_t* b = s.In16(s.n() + last);
    // Here the delayed signal comes first and the last lag is inclusive: last = 9 writes ten sums,
    // hence last + 1 outputs.
    f(b + last, a, s.Out32(last + 1), last, s.n());
    return 0;
  });
  // The bodies that only some columns' correlation reaches.
  using Any = decltype(&g729_generic::KrnCrossCorrLagsVec);
  // Both kernels share one signature and one contract, so the same body drives them.
  for (const auto& columns : {G729_COLUMNS(KrnCrossCorrLagsVec), G729_COLUMNS(KrnCrossCorrLagsMmx)})
    ExpectColumnsAgree(columns, Layouts(), [](Any f, Scenario& s) {
      const int32_t nlags = s.Pick(1, 9);
      const int16_t* a = s.In16();
      const int16_t* b = s.In16(s.n() + nlags - 1);
      f(a, b + nlags - 1, s.Out32(nlags), s.n(), nlags);
      return 0;
    });
  using Fixed = decltype(&g729_generic::KrnCrossCorr40x2);
  struct Shape {
    std::array<Fixed, kPrimColumns> columns;
    int32_t len, nlags;
  };
  // The three kernels below take their length from the shape and ignore s.n(), so the shortest
  // layouts are enough to vary the alignment.
  std::vector<Layout> few;
  for (const Layout& l : Layouts())
    if (l.n <= 3) few.push_back(l);
  for (const Shape& shape : {Shape{G729_COLUMNS(KrnCrossCorr40x2), 40, 2}, Shape{G729_COLUMNS(KrnCrossCorr60x7), 60, 7},
                             Shape{G729_COLUMNS(KrnCrossCorr120x125), 120, 125}})
    ExpectColumnsAgree(shape.columns, few, [&shape](Fixed f, Scenario& s) {
      const int16_t* a = s.In16(shape.len);
      const int16_t* b = s.In16(shape.len + shape.nlags - 1);
      f(a, b + shape.nlags - 1, s.Out32(shape.nlags));
      return 0;
    });
  using Max = decltype(&g729_generic::KrnMaxCorr3Lags40);
  std::vector<Layout> aligned = Layouts();
  // Masking with 16 leaves an offset of 0 or 16, which keeps the first buffer, x, on a 16-byte
  // boundary; y may lie anywhere.
  for (Layout& l : aligned) l.align[0] &= 16;
  ExpectColumnsAgree(G729_COLUMNS(KrnMaxCorr3Lags40), aligned, [](Max f, Scenario& s) {
    const int16_t* x = s.In16(40);
    // 40 samples at delays 0, 1 and 2 reach back two samples before y, hence 42 and the pointer y
    // + 2.
    const int16_t* y = s.In16(42);
    return f(x, y + 2, s.Out32(1));
  });
  using Justify = decltype(&g729_generic::KrnJustifyShift13);
  ExpectColumnsAgree(G729_COLUMNS(KrnJustifyShift13), Layouts(), [](Justify f, Scenario& s) {
    int16_t* x = s.InOut16(192);
    // Scale the samples down so that every shift occurs.
    const int32_t down = s.Pick(0, 16);
    // Unscaled random samples nearly always peak near full scale and would give the same shift
    // each time. A shift of 16 leaves just 0 and -1.
    Rewrite(x, 192, [&](int16_t v) { return v >> down; });
    f(x, s.Out16(1));
    return 0;
  });
}

TEST(KrnLongTerm, EdgeCasesInEveryColumn) {
  ForEachColumn([](int column) {
    const auto justify = G729_COLUMNS(KrnJustifyShift13)[column];
    struct Peak {
      int16_t value;
      int16_t shift;
    };
    // For a nonzero peak the shift is the bit length of its magnitude minus 12, at most 3: 8192
    // has 14 bits and gives 2, 8191 has 13 and gives 1, 1 gives -11. -32768 would give 4 and is
    // held at 3. Silence also gives 3.
    for (const Peak& p : {Peak{0, 3}, Peak{16384, 3}, Peak{-32768, 3}, Peak{32767, 3}, Peak{8192, 2}, Peak{-8192, 2},
                          Peak{8191, 1}, Peak{1, -11}, Peak{-1, -11}}) {
      std::vector<int16_t> x(192, 0);
      // The peak is the last of the 192 samples, so a column that stops its scan early fails.
      x[191] = p.value;
      int16_t shift = 99;
      justify(x.data(), &shift);
      EXPECT_EQ(shift, p.shift) << p.value;
    }

    const auto fir = G729_COLUMNS(KrnFirQ15)[column];
    int16_t h[16] = {}, x[64] = {}, out[41] = {};
    EXPECT_EQ(fir(h, x, 0, out, 4), -6);
    EXPECT_EQ(fir(h, x, 4, out, 0), -6);
    // Null pointers are reported before bad sizes: both counts are 0 here, yet the result is -8
    // and not -6.
    EXPECT_EQ(fir(h, x, 0, nullptr, 0), -8);
    EXPECT_EQ(fir(nullptr, x, 4, out, 4), -8);
    // Rounding towards minus infinity after the 16384; 2^30 keeps its low 16 bits; four full-scale
    // products wrap before the shift.
    h[0] = 1;
    x[0] = -16385;
    x[1] = 16384;
    h[1] = -32768;
    x[2] = 16384;
    EXPECT_EQ(fir(h, x, 1, out, 1), 0);
    // -16385 + 16384 = -1, and the arithmetic shift by 15 keeps -1; a division would give 0.
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(fir(h + 1, x + 1, 1, out, 2), 0);
    EXPECT_EQ(out[0], -16384);
    h[1] = 0;
    for (int i = 0; i < 64; ++i) x[i] = 32767;
    for (int j = 0; j < 4; ++j) h[j] = 32767;
    EXPECT_EQ(fir(h, x, 4, out, 41), 0);
    // 4 * 32767 * 32767 = 4294705156 wraps to -262140; adding 16384 and shifting by 15 gives -8.
    for (int i = 0; i < 41; ++i) ASSERT_EQ(out[i], -8) << i;
    int16_t two[2] = {-32768, -32768}, big[41];
    for (int16_t& v : big) v = -32768;
    EXPECT_EQ(fir(two, big, 2, out, 40), 0);  // 2 * 2^30 wraps to -2^31: -65536, low 16 bits 0
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(fir(two, big, 1, out, 40), 0);  // 2^30 + 16384 >> 15 = 32768, low 16 bits
    EXPECT_EQ(out[39], -32768);
    // Taps (0, 32767, 0, 0) pass x[n + 1] through, one less above 16384.
    const int16_t pass[4] = {0, 32767, 0, 0};
    const int16_t sig[6] = {7, 100, 30000, -5, 0, 0};
    EXPECT_EQ(fir(pass, sig, 4, out, 3), 0);
    EXPECT_EQ(out[0], 100);
    // 32767 * 30000 + 16384 = 983026384, and shifted right by 15 that is 29999.
    EXPECT_EQ(out[1], 29999);
    EXPECT_EQ(out[2], -5);

    const auto max3 = G729_COLUMNS(KrnMaxCorr3Lags40)[column];
    alignas(16) int16_t a[40] = {};
    int16_t past[42] = {};
    int32_t best = 0;
    a[0] = 100;
    past[2] = past[1] = 3;  // y[0] = y[-1]: the first of equal correlations
    EXPECT_EQ(max3(a, past + 2, &best), 0);
    EXPECT_EQ(best, 600);
    past[2] = -9, past[1] = -2, past[0] = -4;  // all negative: the least negative, doubled
    EXPECT_EQ(max3(a, past + 2, &best), 1);
    EXPECT_EQ(best, -400);
    a[0] = a[1] = -32768;
    past[0] = 0, past[1] = past[2] = past[3] = -32768;  // 2^31 wraps at k = 0, 1; 2^30 saturates
    // The sums wrap before they are compared, so delays 0 and 1 count as -2^31 and delay 2 wins
    // with half their true correlation.
    EXPECT_EQ(max3(a, past + 2, &best), 2);
    EXPECT_EQ(best, INT32_MAX);

    const auto lags = G729_COLUMNS(KrnCrossCorrLags)[column];
    std::vector<int16_t> u(40, 0), v(44, 0);
    u[39] = 1000;
    v[43] = 7, v[42] = -3, v[41] = 5;  // b = v + 4: b[39] = 7, b[38] = -3, b[37] = 5
    int32_t r[3];
    lags(u.data(), v.data() + 4, 40, r, 3);
    // Each sum is doubled: 2 * 1000 * 7 = 14000. The only nonzero sample of u is the last, so a
    // lost tail shows up as 0.
    EXPECT_EQ((std::vector<int32_t>(r, r + 3)), (std::vector<int32_t>{14000, -6000, 10000}));
    lags(u.data(), v.data() + 4, 40, r, 1);
    EXPECT_EQ(r[0], 14000);
    lags(u.data(), v.data() + 4, 0, r, 2);
    // A length of 0 must still store its zeros, since r holds results of the calls before.
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    for (int16_t& s : u) s = -32768;
    for (int16_t& s : v) s = 32767;
    // Two products of -32768 * 32767 sum to -2147418112, which cannot be doubled in 32 bits.
    lags(u.data(), v.data() + 4, 2, r, 2);  // below -2^30: saturated low
    EXPECT_EQ(r[0], INT32_MIN);
  });
}

}  // namespace
