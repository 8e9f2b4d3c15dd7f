// LPC/LSP/LSF conversions, LSP quantisation and decoding: known answers in every column, and
// every column against the generic one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/prim_dispatch.h"
#include "g729/sc.h"
#include "g729/sc_columns.h"
#include "harness.h"

namespace {

using namespace g729test;

#define SC_AT(name, row, column) PrimEntryAs<decltype(&g729_generic::name)>(row, column)
#define SC_FN(name) decltype(&g729_generic::name)

using V16 = std::vector<int16_t>;

// Ten-value layouts: every alignment and fill.
std::vector<Layout> TenLayouts() {
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts())
    if (l.n == 10) out.push_back(l);
  return out;
}

// A plausible ordered LSF vector (Q13 radians), varied by seed.
V16 OrderedLsf(uint32_t seed) {
  V16 lsf(10);
  for (int i = 0; i < 10; ++i)
    lsf[i] = static_cast<int16_t>(2000 + i * 2300 + static_cast<int>((seed * 7919u + i * 131u) % 900));
  return lsf;
}

TEST(ScLspConversions, FlatFilterGivesPublishedRoots) {
  const V16 flat = {4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const V16 old(10, 7);
  const V16 want60 = {31441, 27567, 21458, 13612, 4664, -4662, -13612, -21458, -27566, -31440};
  const V16 want50 = {31441, 27563, 21458, 13611, 4664, -4663, -13611, -21458, -27564, -31440};
  ForEachColumn([&](int c) {
    V16 lsp(10);
    EXPECT_EQ(SC_AT(ScLpcToLsp60, 43, c)(flat.data(), old.data(), lsp.data()), 0);
    EXPECT_EQ(lsp, want60);
    EXPECT_EQ(SC_AT(ScLpcToLsp50, 57, c)(flat.data(), old.data(), lsp.data()), 0);
    EXPECT_EQ(lsp, want50);
    // A strongly unstable filter has too few sign changes: the old LSPs come back.
    const V16 unstable = {4096, 30000, -30000, 30000, -30000, 30000, -30000, 30000, -30000, 30000, -30000};
    EXPECT_EQ(SC_AT(ScLpcToLsp60, 43, c)(unstable.data(), old.data(), lsp.data()), 0);
    EXPECT_EQ(lsp, old);
    EXPECT_EQ(SC_AT(ScLpcToLsp50, 57, c)(nullptr, old.data(), lsp.data()), kPrimNullPointer);
  });
}

TEST(ScLspConversions, RoundTrips) {
  ForEachColumn([](int c) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(seed);
      const V16 lsf = OrderedLsf(seed);
      V16 lsp(10), lsf2(10), lsp2(10), a(11), a2(11), lsp3(10);
      ASSERT_EQ(SC_AT(ScLsfToLsp, 54, c)(lsf.data(), lsp.data()), 0);
      ASSERT_EQ(SC_AT(ScLspToLsf, 56, c)(lsp.data(), lsf2.data()), 0);
      ASSERT_EQ(SC_AT(ScLsfToLsp, 54, c)(lsf2.data(), lsp2.data()), 0);
      for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(lsf2[i], lsf[i], 8) << i;
        EXPECT_NEAR(lsp2[i], lsp[i], 8) << i;
      }
      // LSP -> LPC -> LSP -> LPC.
      ASSERT_EQ(SC_AT(ScLspToLpc, 40, c)(lsp.data(), a.data()), 0);
      EXPECT_EQ(a[0], 4096);
      const V16 old(10, 0);
      ASSERT_EQ(SC_AT(ScLpcToLsp60, 43, c)(a.data(), old.data(), lsp3.data()), 0);
      for (int i = 0; i < 10; ++i) EXPECT_NEAR(lsp3[i], lsp[i], 40) << i;
      ASSERT_EQ(SC_AT(ScLspToLpc, 40, c)(lsp3.data(), a2.data()), 0);
      for (int i = 0; i < 11; ++i) EXPECT_NEAR(a2[i], a[i], 24) << i;
    }
  });
}

TEST(ScLspConversions, GridEndsAndNegativeFrequency) {
  ForEachColumn([](int c) {
    V16 lsp(10, 32767), lsf(10, 99);
    lsp[9] = -32768;
    for (int i = 1; i < 9; ++i) lsp[i] = static_cast<int16_t>(30000 - 6000 * i);
    ASSERT_EQ(SC_AT(ScLspToLsfNorm, 39, c)(lsp.data(), lsf.data()), 0);
    EXPECT_EQ(lsf[0], 0);
    EXPECT_EQ(lsf[9], 16384);  // extrapolated past the last grid point

    V16 in(10, 0), out(10, 5);
    in[9] = 25736;  // pi
    ASSERT_EQ(SC_AT(ScLsfToLsp, 54, c)(in.data(), out.data()), 0);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[9], -32729);

    // A negative frequency is refused before anything is written.
    in[3] = -1;
    V16 untouched(10, 5);
    EXPECT_EQ(SC_AT(ScLsfToLsp, 54, c)(in.data(), untouched.data()), kPrimNegativeLsf);
    EXPECT_EQ(untouched, V16(10, 5));
    EXPECT_EQ(SC_AT(ScLsfToLsp, 54, c)(in.data(), nullptr), kPrimNullPointer);
    EXPECT_EQ(SC_AT(ScLspToLpc, 40, c)(nullptr, out.data()), kPrimNullPointer);
  });
}

TEST(ScLspColumns, Conversions) {
  const std::vector<Layout> layouts = TenLayouts();
  using ToLsp = SC_FN(ScLpcToLsp60);
  for (int row : {43, 57}) {
    ExpectColumnsAgree(RowColumns<ToLsp>(row), layouts, [](ToLsp f, Scenario& s) {
      // Half the runs use a stable filter built from ordered LSFs, so the roots are found.
      int16_t* a = s.InOut16(11);
      if (s.Pick(0, 1)) {
        const V16 lsf = OrderedLsf(static_cast<uint32_t>(s.Pick(0, 1000)));
        V16 lsp(10), aa(11);
        g729_generic::ScLsfToLsp(lsf.data(), lsp.data());
        g729_generic::ScLspToLpc(lsp.data(), aa.data());
        std::memcpy(a, aa.data(), 22);
      }
      const int16_t* old = s.In16(10);
      return f(a, old, s.Out16(10));
    });
  }
  using Conv = SC_FN(ScLspToLpc);
  for (int row : {39, 40, 54, 56}) {
    ExpectColumnsAgree(RowColumns<Conv>(row), layouts, [row](Conv f, Scenario& s) {
      const int16_t* in = s.In16(10);
      return f(in, s.Out16(row == 40 ? 11 : 10));
    });
  }
}

}  // namespace
