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
  // The LSP order is fixed at 10 and the buffers are sized by hand, so only layouts of that length
  // are kept, for their alignments.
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
    // The output is an in-out buffer because a negative frequency ends the conversion early and
    // leaves the remaining entries as they were; they need defined contents to compare. Random
    // frequencies make that common, and the status is compared too.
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
  // 4096 is 1.0 in Q12, and the initializer makes the other ten coefficients 0. The round trip
  // through both polynomials has to cancel exactly.
  EXPECT_EQ(a, (std::array<int16_t, 11>{4096}));
  // Sums of coefficients 1 to 4 clamp before the rounding term, the fifth wraps.
  const int32_t g1[6] = {0, INT32_MIN, 0, 0, 0, INT32_MIN}, g2[6] = {0, INT32_MIN, 0, 0, 0, INT32_MIN};
  KrnPolynomialsToLpc(a.data(), g1, g2);
  EXPECT_EQ(a[1], -32768);
  // Both coefficients meet as INT32_MIN + INT32_MIN = -2^32. For a[1] that clamps to INT32_MIN and
  // ends at -32768, while for a[5] it wraps to 0.
  EXPECT_EQ(a[5], 0);

  const struct {
    int16_t freq;
    int16_t lsp;
  } cosines[] = {{0, 32767}, {8192, 0}, {16384, -32729}, {16380, -32768}, {16383, -32768}, {32767, -32768}};
  // The expected values do not fall steadily at the top: 16383 gives -32768, 16384 steps back to
  // -32729, and 32767 again gives the value of 16383. A change to the interval limit has to keep
  // this.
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

// LSF vectors the quantiser meets (ascending, from the reset values with jitter), or any values.
void FillLsf(Scenario& s, int16_t* lsf) {
  // Three runs in four look like real input; the rest use the full 16-bit range to reach clamps
  // and wraps.
  const bool ordered = s.Pick(0, 3) != 0;
  int16_t v[10];
  // The values are built in an aligned local first. Neighbours lie 2339 apart with up to 1200 of
  // jitter each, so in the extreme they cross by 61; the largest value is 23390 + 1200 = 24590,
  // which fits 16 bits.
  for (int j = 0; j < 10; ++j)
    v[j] = static_cast<int16_t>(ordered ? 2339 * (j + 1) + s.Pick(-1200, 1200) : s.Pick(-32768, 32767));
  std::memcpy(lsf, v, sizeof v);  // the buffer may sit at an odd address
}

TEST(KrnLsp, QuantiserColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 10) layouts.push_back(l);
  using Weights = decltype(&g729_generic::KrnLspWeights);
  for (const auto& fns : {G729_COLUMNS(KrnLspWeights), G729_COLUMNS(KrnSidWeights)})
    ExpectColumnsAgree(fns, layouts, [](Weights f, Scenario& s) {
      int16_t* lsf = s.InOut16(10);
      FillLsf(s, lsf);
      f(lsf, s.Out16(10));
      return 0;
    });
  using Residual = decltype(&g729_generic::KrnLspTargetResidual);
  ExpectColumnsAgree(G729_COLUMNS(KrnLspTargetResidual), layouts, [](Residual f, Scenario& s) {
    int16_t* lsf = s.InOut16(10);
    FillLsf(s, lsf);
    // Half the runs use a predictor table of the codec and half random coefficients; the inverse
    // sums below are drawn independently, so the two need not match. Four rows of ten make up the
    // 40 values, as in the memory.
    const int16_t* fg = s.Pick(0, 1) ? &g729_tables::kFg[s.Pick(0, 1)][0][0] : s.In16(40);
    const int16_t* inv = s.Pick(0, 1) ? g729_tables::kFgSumInv[s.Pick(0, 1)] : s.In16(10);
    const int16_t* mem = s.In16(40);
    f(lsf, s.Out16(10), fg, mem, inv);
    return 0;
  });
  using Expand = decltype(&g729_generic::KrnLspExpand);
  ExpectColumnsAgree(G729_COLUMNS(KrnLspExpand), layouts, [](Expand f, Scenario& s) {
    // The range starts at 1 because entry j is compared with entry j - 1. Picking end from first
    // upwards includes the empty range first = end.
    const int32_t first = s.Pick(1, 10), end = s.Pick(first, 10);
    // The gap is a 32-bit argument, so the picks go beyond 16 bits on purpose.
    f(s.InOut16(10), s.Pick(0, 1) ? 10 : s.Pick(-40000, 40000), first, end);
    return 0;
  });
  using Distance = decltype(&g729_generic::KrnLspWeightedDistance);
  ExpectColumnsAgree(G729_COLUMNS(KrnLspWeightedDistance), layouts, [](Distance f, Scenario& s) {
    const int16_t* w = s.In16(10);
    const int16_t* cand = s.In16(10);
    const int16_t* r = s.In16(10);
    const int16_t* sum = s.Pick(0, 1) ? g729_tables::kFgSum[s.Pick(0, 1)] : s.In16(10);
    f(w, cand, s.Out32(1), r, sum);
    return 0;
  });
  using Stage1 = decltype(&g729_generic::KrnLspVqStage1);
  ExpectColumnsAgree(G729_COLUMNS(KrnLspVqStage1), layouts, [](Stage1 f, Scenario& s) {
    const int16_t* r = s.In16(10);
    f(r, s.Out16(1));
    return 0;
  });
  using Stage2 = decltype(&g729_generic::KrnLspVqStage2);
  ExpectColumnsAgree(G729_COLUMNS(KrnLspVqStage2), layouts, [](Stage2 f, Scenario& s) {
    const int16_t* r = s.In16(10);
    const int16_t* w = s.In16(10);
    f(r, w, s.Pick(0, 127), s.Out16(1), s.Out16(1));
    return 0;
  });
  using Quantize = decltype(&g729_generic::KrnLspQuantize);
  ExpectColumnsAgree(G729_COLUMNS(KrnLspQuantize), layouts, [](Quantize f, Scenario& s) {
    int16_t* lsf = s.InOut16(10);
    FillLsf(s, lsf);
    int16_t* mem = s.InOut16(40);
    // Random memory alone would mostly drive the quantiser into its limits, so half the runs hold
    // four rows near the reset values, within 300. As the buffer may be unaligned, the rows are
    // built locally and copied.
    if (s.Pick(0, 1)) {
      int16_t m[40];
      for (int k = 0; k < 40; ++k) m[k] = static_cast<int16_t>(2339 * (k % 10 + 1) + s.Pick(-300, 300));
      std::memcpy(mem, m, sizeof m);
    }
    return f(lsf, mem, s.Out16(10), s.Out16(4));
  });
}

TEST(KrnLsp, QuantiserStepsInEveryColumn) {
  ForEachColumn([](int column) {
    // Equal outer neighbours weigh 22528 (27033 at positions 4 and 5), needing no scaling.
    int16_t lsf[10], w[10];
    for (int j = 0; j < 10; ++j) lsf[j] = static_cast<int16_t>(j % 2 ? 12000 : 11000);
    lsf[1] = 12000;  // t0 = 12000 - 9221 > 0
    // Even entries are 11000 and odd ones 12000, so the two neighbours of an inner entry are
    // equal. That gives 11 * 2048 = 22528, and 1.2 times that, cut to 27033, in the middle. The
    // first entry gets the floor of 2048 because t0 = 2779 is positive. With 27033 above 16384,
    // one more doubling would leave 16 bits.
    G729_COLUMNS(KrnLspWeights)[column](lsf, w);
    EXPECT_EQ(w[0], 2048);
    EXPECT_EQ(w[2], 22528);
    EXPECT_EQ(w[4], 27033);
    EXPECT_EQ(w[5], 27033);
    // Expansion: equal values move 5 each; a distance of gap - 1 does not move; first = end is a no-op.
    int16_t v[10] = {100, 100, 300, 309, 500, 600, 700, 800, 900, 1000};
    // The first pair is 0 apart with a gap of 10, so each value moves (0 + 10) / 2 = 5, to 95 and
    // 105. For 300 and 309 the shortfall is 1, which halves to 0.
    G729_COLUMNS(KrnLspExpand)[column](v, 10, 1, 10);
    EXPECT_EQ(v[0], 95);
    EXPECT_EQ(v[1], 105);
    EXPECT_EQ(v[2], 300);
    EXPECT_EQ(v[3], 309);
    // A gap of 10000 would shift these values far if the empty range were not respected.
    G729_COLUMNS(KrnLspExpand)[column](v, 10000, 4, 4);
    EXPECT_EQ(v[4], 500);
    // A candidate equal to the residual has no error.
    int32_t dist = -1;
    G729_COLUMNS(KrnLspWeightedDistance)[column](w, lsf, &dist, lsf, g729_tables::kFgSum[0]);
    // Starting at -1 proves that the kernel stores the zero itself.
    EXPECT_EQ(dist, 0);
    // Quantising shifts the memory: the new residual becomes row 0.
    int16_t mem[40], before[40], lsfq[10], idx[4];
    for (int k = 0; k < 40; ++k) mem[k] = static_cast<int16_t>(2339 * (k % 10 + 1));
    std::memcpy(before, mem, sizeof mem);
    for (int j = 0; j < 10; ++j) lsf[j] = static_cast<int16_t>(2339 * (j + 1) + 100 * (j % 3));
    ASSERT_EQ(G729_COLUMNS(KrnLspQuantize)[column](lsf, mem, lsfq, idx), 0);
    // Rows 0 to 2 have moved to rows 1 to 3 and the oldest row is gone, so 30 values must match
    // the copy taken before.
    EXPECT_EQ(0, std::memcmp(mem + 10, before, 30 * sizeof(int16_t)));
    int16_t cand[10];
    // Row 0 can be rebuilt from idx[1] to idx[3] alone; idx[0] takes no part in it.
    G729_COLUMNS(KrnLspBuildCandidate)[column](idx[1], idx[2], idx[3], cand);
    EXPECT_EQ(0, std::memcmp(mem, cand, sizeof cand));
    // A null input is reported as -8.
    EXPECT_EQ(G729_COLUMNS(KrnLspQuantize)[column](nullptr, mem, lsfq, idx), -8);
  });
}

// LPC of a stable filter (from ten random, well spread cosines) or any eleven values.
void FillLpc(Scenario& s, int16_t* a) {
  // One run in three gets arbitrary coefficients, for which the search may find fewer than ten
  // roots.
  if (s.Pick(0, 2) == 0) {
    for (int k = 0; k < 11; ++k) a[k] = static_cast<int16_t>(s.Pick(-32768, 32767));
    return;
  }
  int16_t lsp[10];
  int32_t x = 32000;
  // Ten steps of 1500 to 6000 down from 32000 end between 17000 and -28000, so the cosines
  // strictly decrease and stay within 16 bits.
  for (int k = 0; k < 10; ++k) lsp[k] = static_cast<int16_t>(x -= s.Pick(1500, 6000));
  int32_t f1[6], f2[6];
  // The generic kernels build the input whichever column is under test, so a fault in another
  // column cannot change what it is fed.
  g729_generic::KrnLspPolynomials(lsp, f1, f2);
  g729_generic::KrnPolynomialsToLpc(a, f1, f2);
}

TEST(KrnLsp, RootSearchColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 11) layouts.push_back(l);
  using Search = decltype(&g729_generic::KrnLpcToLsp);
  ExpectColumnsAgree(G729_COLUMNS(KrnLpcToLsp), layouts, [](Search f, Scenario& s) {
    int16_t a[11];
    FillLpc(s, a);
    int16_t* lpc = s.InOut16(11);
    std::memcpy(lpc, a, 11 * sizeof(int16_t));
    // The codec's grids and bisection counts, and others that end the scan early or bisect an
    // odd number of times.
    const int32_t grid = s.Pick(0, 1), bisections = s.Pick(0, 3) ? (grid ? 2 : 4) : s.Pick(0, 5);
    // Grid 0 goes with 60 points and 4 bisections, grid 1 with 50 and 2. A quarter of the runs
    // take fewer points, never more than the grid's own count.
    const int32_t n = s.Pick(0, 3) ? (grid ? 50 : 60) : s.Pick(1, grid ? 50 : 60);
    return f(n, bisections, grid, lpc, s.Out16(10), 12);
  });
  using Pair = decltype(&g729_generic::KrnChebEvalPair);
  ExpectColumnsAgree(G729_COLUMNS(KrnChebEvalPair), layouts, [](Pair f, Scenario& s) {
    int16_t a[11];
    FillLpc(s, a);
    int32_t blocks[40];
    // The four blocks of ten values lie back to back in one array, and the returned q has to go to
    // the evaluation together with them. One block is then picked at random.
    const int32_t q = g729_generic::KrnLspPolyCoeffs(a, blocks, blocks + 10, blocks + 20, blocks + 30, 12);
    // Two 16-bit points travel in one 64-bit value, one in each 32-bit half. The lower is cast to
    // unsigned so that its sign does not spill into the upper: -1 and -1 become
    // 0xFFFFFFFF0000FFFF.
    const int64_t x = (int64_t{s.Pick(-32768, 32767)} << 32) | static_cast<uint16_t>(s.Pick(-32768, 32767));
    return f(blocks + 10 * s.Pick(0, 3), x, q, s.Out16(1), 12);
  });
}

TEST(KrnLsp, FlatFilterRootsInEveryColumn) {
  ForEachColumn([](int column) {
    const int16_t flat[11] = {4096};
    int16_t lsp[10];
    // The return value is the number of roots found. Four bisections land within 1 of the exact
    // cosines in GenericResults; the coarser setting below, with two, is off by up to 3 (27563 for
    // 27566). The values are compared exactly, so every column has to reproduce the same rounding.
    ASSERT_EQ(G729_COLUMNS(KrnLpcToLsp)[column](60, 4, 0, flat, lsp, 12), 10);
    EXPECT_EQ(std::vector<int16_t>(lsp, lsp + 10),
              (std::vector<int16_t>{31441, 27567, 21458, 13612, 4664, -4662, -13612, -21458, -27566, -31440}));
    ASSERT_EQ(G729_COLUMNS(KrnLpcToLsp)[column](50, 2, 1, flat, lsp, 12), 10);
    EXPECT_EQ(std::vector<int16_t>(lsp, lsp + 10),
              (std::vector<int16_t>{31441, 27563, 21458, 13611, 4664, -4663, -13611, -21458, -27564, -31440}));
    // Coefficients too large for Q11 polynomials switch to Q10.
    const int16_t loud[11] = {4096, 32767, -32768, 0, 0, 0, 0, 0, 0, -32768, 32767};
    int16_t f1[6], f2[6];
    // a[2] + a[9] = -65536 in Q12 is -32768 in Q11, already at the edge of 16 bits, but -16384 in
    // Q10. The leading 1.0 is 1024 in Q10, where Q11 would have 2048.
    EXPECT_EQ(G729_COLUMNS(KrnLpcToChebPolys)[column](loud, f1, f2, 12), 7);
    EXPECT_EQ(f1[0], 1024);
  });
}

}  // namespace
