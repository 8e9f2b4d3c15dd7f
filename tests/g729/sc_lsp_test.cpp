// LPC/LSP/LSF conversions, LSP quantisation and decoding: known answers in every column, and
// every column against the generic one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/kernels.h"
#include "g729/prim_dispatch.h"
#include "g729/sc.h"
#include "g729/sc_columns.h"
#include "harness.h"

namespace {

using namespace g729test;

// The name supplies only the signature and the row picks the table entry, so the two must be
// changed together. A row whose function has other parameters would be called through the wrong
// type.
#define SC_AT(name, row, column) PrimEntryAs<decltype(&g729_generic::name)>(row, column)
#define SC_FN(name) decltype(&g729_generic::name)

using V16 = std::vector<int16_t>;

// Ten-value layouts: every alignment and fill.
std::vector<Layout> TenLayouts() {
  // The vectors tested here hold ten values, so layouts of other lengths are dropped.
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts())
    if (l.n == 10) out.push_back(l);
  return out;
}

// A plausible ordered LSF vector (Q13 radians), varied by seed.
V16 OrderedLsf(uint32_t seed) {
  V16 lsf(10);
  // The step of 2300 exceeds the largest offset of 899, so neighbours stay at least 1401 apart and
  // the order holds for every seed. Seed 1 starts 2719, 5150. The top value cannot pass 23599,
  // which is below pi (25736).
  for (int i = 0; i < 10; ++i)
    lsf[i] = static_cast<int16_t>(2000 + i * 2300 + static_cast<int>((seed * 7919u + i * 131u) % 900));
  return lsf;
}

TEST(ScLspConversions, FlatFilterGivesPublishedRoots) {
  // Eleven coefficients with 4096 as 1.0 in Q12, so A(z) = 1. Its roots lie at multiples of pi/11,
  // and the ideal LSPs are 32768 * cos(k * pi / 11), for example 31441 for k = 1.
  const V16 flat = {4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Sevens cannot be mistaken for roots, so a fallback to the old LSPs shows in the output.
  const V16 old(10, 7);
  const V16 want60 = {31441, 27567, 21458, 13612, 4664, -4662, -13612, -21458, -27566, -31440};
  // This differs from want60 by a few units, such as 27563 against 27567, so swapping rows 43 and
  // 57 would fail.
  const V16 want50 = {31441, 27563, 21458, 13611, 4664, -4663, -13611, -21458, -27564, -31440};
  ForEachColumn([&](int c) {
    V16 lsp(10);
    EXPECT_EQ(SC_AT(ScLpcToLsp60, 43, c)(flat.data(), old.data(), lsp.data()), 0);
    EXPECT_EQ(lsp, want60);
    EXPECT_EQ(SC_AT(ScLpcToLsp50, 57, c)(flat.data(), old.data(), lsp.data()), 0);
    EXPECT_EQ(lsp, want50);
    // A strongly unstable filter has too few sign changes: the old LSPs come back.
    const V16 unstable = {4096, 30000, -30000, 30000, -30000, 30000, -30000, 30000, -30000, 30000, -30000};
    // The status is 0 here too, so a caller cannot tell from it that the old LSPs were reused.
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
      // ASSERT rather than EXPECT, because each later step consumes the output of the one before.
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
      // If the root search fell back, it would return these zeros. The first LSP is above 30000
      // for these inputs, so the tolerance of 40 below would catch it.
      const V16 old(10, 0);
      ASSERT_EQ(SC_AT(ScLpcToLsp60, 43, c)(a.data(), old.data(), lsp3.data()), 0);
      // The tolerance is wider than the 8 used above because the path now runs through rounded Q12
      // coefficients and a root search.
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
    // Fills the middle with 24000 down to -18000, so the cosines fall steadily between the two
    // extremes.
    for (int i = 1; i < 9; ++i) lsp[i] = static_cast<int16_t>(30000 - 6000 * i);
    ASSERT_EQ(SC_AT(ScLspToLsfNorm, 39, c)(lsp.data(), lsf.data()), 0);
    EXPECT_EQ(lsf[0], 0);
    // On this normalised scale pi is 16384, while the Q13 radian conversions use 25736 for it.
    EXPECT_EQ(lsf[9], 16384);  // extrapolated past the last grid point

    V16 in(10, 0), out(10, 5);
    in[9] = 25736;  // pi
    ASSERT_EQ(SC_AT(ScLsfToLsp, 54, c)(in.data(), out.data()), 0);
    EXPECT_EQ(out[0], 32767);
    // The conversion is not exact at pi: the expected value is 39 above -32768.
    EXPECT_EQ(out[9], -32729);

    // A negative frequency is refused before anything is written.
    in[3] = -1;
    // The bad value is the fourth, so a conversion that checked as it went would already have
    // overwritten three of these fives.
    V16 untouched(10, 5);
    EXPECT_EQ(SC_AT(ScLsfToLsp, 54, c)(in.data(), untouched.data()), kPrimNegativeLsf);
    EXPECT_EQ(untouched, V16(10, 5));
    // in[3] is still -1, so this also fixes the order of the checks: null pointers come before the
    // range of the values.
    EXPECT_EQ(SC_AT(ScLsfToLsp, 54, c)(in.data(), nullptr), kPrimNullPointer);
    EXPECT_EQ(SC_AT(ScLspToLpc, 40, c)(nullptr, out.data()), kPrimNullPointer);
  });
}

TEST(ScLspColumns, Conversions) {
  const std::vector<Layout> layouts = TenLayouts();
  using ToLsp = SC_FN(ScLpcToLsp60);
  // Both rows share one signature, so a single lambda serves them.
  for (int row : {43, 57}) {
    ExpectColumnsAgree(RowColumns<ToLsp>(row), layouts, [](ToLsp f, Scenario& s) {
      // Half the runs use a stable filter built from ordered LSFs, so the roots are found.
      int16_t* a = s.InOut16(11);
      if (s.Pick(0, 1)) {
        const V16 lsf = OrderedLsf(static_cast<uint32_t>(s.Pick(0, 1000)));
        V16 lsp(10), aa(11);
        // The generic column builds the filter whichever f is under test. Using f's own column
        // would give the columns different inputs to compare.
        g729_generic::ScLsfToLsp(lsf.data(), lsp.data());
        g729_generic::ScLspToLpc(lsp.data(), aa.data());
        // 22 bytes are the eleven 16-bit coefficients.
        std::memcpy(a, aa.data(), 22);
      }
      const int16_t* old = s.In16(10);
      return f(a, old, s.Out16(10));
    });
  }
  using Conv = SC_FN(ScLspToLpc);
  // Four conversions share the in/out signature, but row 40 writes eleven coefficients where the
  // others write ten values.
  for (int row : {39, 40, 54, 56}) {
    ExpectColumnsAgree(RowColumns<Conv>(row), layouts, [row](Conv f, Scenario& s) {
      const int16_t* in = s.In16(10);
      return f(in, s.Out16(row == 40 ? 11 : 10));
    });
  }
}

// A memory as the encoder has it after a few frames: rows near a mid-band LSF vector.
V16 SomeMemory(uint32_t seed) {
  // Four rows of ten, with row k starting at 10 * k. The offset is 0 to 320 in steps of 20 and
  // varies by row: with seed 1, column 0 holds 1520 in row 0 and 1700 in row 3.
  V16 mem(40);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 10; ++j)
      mem[10 * k + j] = static_cast<int16_t>(2300 * j + 1500 + ((seed + 3 * k + j) % 17) * 20);
  return mem;
}

TEST(ScLspQuantiser, DecodeOfQuantisedRecordGivesEncoderResult) {
  ForEachColumn([](int c) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(seed);
      V16 lsp(10);
      const V16 lsf = OrderedLsf(seed);
      g729_generic::ScLsfToLsp(lsf.data(), lsp.data());
      const V16 mem0 = SomeMemory(seed);
      // mem0 stays constant so that the encoder, the decoder and the variant without update all
      // start from the same memory.
      V16 encMem = mem0, lspq(10), packed(2);
      ASSERT_EQ(SC_AT(ScLspQuantize, 42, c)(lsp.data(), encMem.data(), lspq.data(), packed.data()), 0);
      // The unsigned cast makes a negative word fail as well. The first word has 8 bits and the
      // second 10.
      EXPECT_LE(static_cast<uint16_t>(packed[0]), 255);
      EXPECT_LE(static_cast<uint16_t>(packed[1]), 1023);

      // Splits the words into the decoder's four fields: 1 and 7 bits, then 5 and 5. A first word
      // of 133 gives 1 and 5; a second word of 103 gives 3 and 7.
      const int16_t rec[4] = {static_cast<int16_t>(packed[0] >> 7), static_cast<int16_t>(packed[0] & 127),
                              static_cast<int16_t>(packed[1] >> 5), static_cast<int16_t>(packed[1] & 31)};
      V16 decMem = mem0, lsfq(10), lspd(10);
      const int32_t st = SC_AT(ScLspDecode, 87, c)(rec, decMem.data(), lsfq.data());
      // 13 to 15 are warnings, and the output is still valid and compared below.
      EXPECT_TRUE(st == 0 || st == 13 || st == 14 || st == 15);
      // The decoder returns LSFs and the encoder LSPs, so the decoded vector is converted before
      // the comparison.
      ASSERT_EQ(SC_AT(ScLsfToLsp, 54, c)(lsfq.data(), lspd.data()), 0);
      EXPECT_EQ(lspd, lspq);
      // Later frames are predicted from this memory, so any difference here would make the two
      // sides drift apart.
      EXPECT_EQ(decMem, encMem);
      // The quantised LSFs are close to the input.
      for (int i = 0; i < 10; ++i) EXPECT_NEAR(lsfq[i], lsf[i], 600) << i;

      // Without the update: same words and LSPs, memory untouched, row = the new row 0.
      V16 row(10), lspq2(10), packed2(2);
      ASSERT_EQ(SC_AT(ScLspQuantizeNoUpdate, 67, c)(lsp.data(), mem0.data(), row.data(), lspq2.data(), packed2.data()),
                0);
      EXPECT_EQ(lspq2, lspq);
      EXPECT_EQ(packed2, packed);
      EXPECT_EQ(row, V16(encMem.begin(), encMem.begin() + 10));
      // The update moves old rows 0 to 2 down into rows 1 to 3 and drops old row 3.
      EXPECT_EQ(V16(encMem.begin() + 10, encMem.end()), V16(mem0.begin(), mem0.begin() + 30));
    }
    V16 mem = SomeMemory(1), out(10, 3);
    EXPECT_EQ(SC_AT(ScLspQuantizeNoUpdate, 67, c)(out.data(), mem.data(), nullptr, out.data(), out.data()),
              kPrimNullPointer);
    EXPECT_EQ(SC_AT(ScLspQuantize, 42, c)(out.data(), mem.data(), out.data(), nullptr), kPrimNullPointer);
    EXPECT_EQ(mem, SomeMemory(1));
  });
}

TEST(ScLspQuantiser, WeightsSaturateInsteadOfWrapping) {
  const auto speech = G729_COLUMNS(KrnLspWeights);
  const auto sid = G729_COLUMNS(KrnSidWeights);
  for (int c : SupportedColumns()) {
    SCOPED_TRACE(PrimColumnName(c));
    // Ninth frequency 25518: the last weight is 32765 (no normalisation shift).
    V16 x = {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 25518, 25600}, w(10);
    for (auto* f : {speech[c], sid[c]}) {
      f(x.data(), w.data());
      EXPECT_EQ(w[9], 32765);
    }
    // One unit more in x[8] takes the last weight from 32765 to the clamp at 32767.
    x[8] = 25519;
    for (auto* f : {speech[c], sid[c]}) {
      f(x.data(), w.data());
      EXPECT_EQ(w[9], 32767);
    }
    // Every neighbour distance exactly 8192 (in 16-bit differences): every weight 2048 and
    // 2457 at 4 and 5, so the largest is 2457 and everything is shifted up by 3.
    const V16 gaps = {-17283, 9221, -9091, 17413, -899, 25605, 7293, -31739, 15485, -23547};
    for (auto* f : {speech[c], sid[c]}) {
      f(gaps.data(), w.data());
      // 2048 << 3 is 16384 and 2457 << 3 is 19656. One more shift would take 2457 to 39312, past
      // 16 bits.
      EXPECT_EQ(w, V16({16384, 16384, 16384, 16384, 19656, 19656, 16384, 16384, 16384, 16384}));
    }
  }
}

TEST(ScLspDecoder, StabilityWarningsAndChecks) {
  ForEachColumn([](int c) {
    const int16_t rec[4] = {0, 5, 3, 7};
    struct Case {
      int16_t first, last;
      int32_t status;
    } cases[] = {{-30000, 20000, 13}, {6000, 32000, 14}, {-30000, 32000, 15}};
    for (const Case& k : cases) {
      // All four rows are alike, so the extreme first and last columns dominate the prediction
      // whatever the row weights.
      V16 mem(40), lsfq(10);
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 10; ++j)
          mem[10 * r + j] = static_cast<int16_t>(j == 0 ? k.first : (j == 9 ? k.last : 2300 * j));
      EXPECT_EQ(SC_AT(ScLspDecode, 87, c)(rec, mem.data(), lsfq.data()), k.status);
      // The low bit is set in 13 and 15, the cases where the first LSF is raised to its floor of
      // 40.
      if (k.status & 1) {
        EXPECT_EQ(lsfq[0], 40);
      }
      // 14 and 15 report the last LSF being held at its ceiling of 25681.
      if (k.status != 13) {
        EXPECT_EQ(lsfq[9], 25681);
      }
      // Neighbours keep a distance of 321. The last pair is exempt when the ceiling applies, since
      // lowering lsfq[9] can bring it closer to lsfq[8].
      for (int j = 0; j < 9; ++j)
        if (j < 8 || k.status == 13) {
          EXPECT_GE(lsfq[j + 1] - lsfq[j], 321) << j;
        }
    }
    // Bad modes and indices change nothing.
    const int16_t bad[][4] = {{2, 0, 0, 0}, {-1, 0, 0, 0}, {0, 128, 0, 0}, {0, 0, 32, 0}, {1, 0, 0, -1}};
    for (const auto& b : bad) {
      V16 mem = SomeMemory(2), lsfq(10, 9);
      EXPECT_EQ(SC_AT(ScLspDecode, 87, c)(b, mem.data(), lsfq.data()), kPrimBadIndex);
      EXPECT_EQ(mem, SomeMemory(2));
      EXPECT_EQ(lsfq, V16(10, 9));
    }
    // Comfort-noise records have three fields, with limits of 1, 31 and 15.
    const int16_t badSid[][3] = {{2, 0, 0}, {0, 32, 0}, {0, 0, 16}, {0, -1, 0}};
    for (const auto& b : badSid) {
      V16 mem = SomeMemory(2), lsfq(10, 9);
      EXPECT_EQ(SC_AT(ScLspDecodeSid, 88, c)(b, mem.data(), lsfq.data()), kPrimBadIndex);
      EXPECT_EQ(mem, SomeMemory(2));
    }
    V16 mem = SomeMemory(3);
    const V16 lsf = OrderedLsf(3);
    // 0x10002 is refused because its low 16 bits are 2, just as 0x10001 below counts as mode 1.
    for (int32_t mode : {2, -1, 0x10002})
      EXPECT_EQ(SC_AT(ScLspErasureUpdate, 86, c)(mode, mem.data(), lsf.data()), kPrimBadIndex);
    EXPECT_EQ(mem, SomeMemory(3));
    // A lost frame, then a good one: row 1 holds the extracted vector, row 0 the new one.
    ASSERT_EQ(SC_AT(ScLspErasureUpdate, 86, c)(0x10001, mem.data(), lsf.data()), 0);  // low 16 bits: mode 1
    const V16 extracted(mem.begin(), mem.begin() + 10);
    V16 lsfq(10);
    SC_AT(ScLspDecode, 87, c)(rec, mem.data(), lsfq.data());
    EXPECT_EQ(V16(mem.begin() + 10, mem.begin() + 20), extracted);
    // The extracted vector reproduces the LSFs through the mode-1 predictor (to rounding).
    V16 m2 = SomeMemory(3), out(10);
    g729_generic::ScLspErasureUpdate(1, m2.data(), lsf.data());
    for (int j = 0; j < 10; ++j) {
      // The new row 0 is weighted by kFgSum and the four rows from before the update by kFg. m2
      // has already been shifted, so the old rows come from a fresh SomeMemory(3). The shift by 15
      // removes the scale of the weights.
      int32_t acc = g729_tables::kFgSum[1][j] * m2[j];
      for (int k = 0; k < 4; ++k) acc += g729_tables::kFg[1][k][j] * SomeMemory(3)[10 * k + j];
      EXPECT_NEAR(acc >> 15, lsf[j], 2) << j;
    }
  });
}

TEST(ScLspQuantiser, ComfortNoiseRoundTrip) {
  ForEachColumn([](int c) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      const V16 lsf = OrderedLsf(seed);
      // -5 is outside every field's range, so a field left unwritten fails the check below.
      V16 mem = SomeMemory(seed), lsfq(10), rec(3, -5);
      const int32_t st = SC_AT(ScLsfQuantizeSid, 55, c)(lsf.data(), mem.data(), lsfq.data(), rec.data());
      EXPECT_TRUE(st == 0 || st == 13 || st == 14 || st == 15);
      ASSERT_TRUE(rec[0] >= 0 && rec[0] <= 1 && rec[1] >= 0 && rec[1] < 32 && rec[2] >= 0 && rec[2] < 16);
      V16 mem2 = SomeMemory(seed), lsfq2(10);
      EXPECT_EQ(SC_AT(ScLspDecodeSid, 88, c)(rec.data(), mem2.data(), lsfq2.data()), st);
      EXPECT_EQ(lsfq2, lsfq);
      EXPECT_EQ(mem2, mem);
      // The tolerance is wider than for speech frames because the record carries 10 bits (1, 5 and
      // 4) instead of 18.
      for (int i = 0; i < 10; ++i) EXPECT_NEAR(lsfq[i], lsf[i], 1500) << i;
    }
    V16 mem = SomeMemory(1), out(10);
    EXPECT_EQ(SC_AT(ScLsfQuantizeSid, 55, c)(out.data(), mem.data(), out.data(), nullptr), kPrimNullPointer);
    EXPECT_EQ(mem, SomeMemory(1));
  });
}

TEST(ScLspColumns, QuantiseAndDecode) {
  const std::vector<Layout> layouts = TenLayouts();
  using Q = SC_FN(ScLspQuantize);
  ExpectColumnsAgree(RowColumns<Q>(42), layouts, [](Q f, Scenario& s) {
    const int16_t* lsp = s.In16(10);
    return f(lsp, s.InOut16(40), s.Out16(10), s.Out16(2));
  });
  using QN = SC_FN(ScLspQuantizeNoUpdate);
  // The memory is an input here, while row 42 above takes it as in/out because it updates it.
  ExpectColumnsAgree(RowColumns<QN>(67), layouts, [](QN f, Scenario& s) {
    const int16_t* lsp = s.In16(10);
    const int16_t* mem = s.In16(40);
    return f(lsp, mem, s.Out16(10), s.Out16(10), s.Out16(2));
  });
  using Sid = SC_FN(ScLsfQuantizeSid);
  ExpectColumnsAgree(RowColumns<Sid>(55), layouts, [](Sid f, Scenario& s) {
    const int16_t* lsf = s.In16(10);
    return f(lsf, s.InOut16(40), s.Out16(10), s.Out16(3));
  });
  using Dec = SC_FN(ScLspDecode);
  for (int row : {87, 88}) {
    ExpectColumnsAgree(RowColumns<Dec>(row), layouts, [row](Dec f, Scenario& s) {
      int16_t* rec = s.InOut16(4);
      // Mostly valid records, sometimes the raw fill (mostly out of range).
      if (s.Pick(0, 3)) {
        // The index limits follow the row: 127 and 31 for speech, 31 and 15 for comfort noise. The
        // fourth value matters for row 87.
        const int16_t r[4] = {static_cast<int16_t>(s.Pick(0, 1)), static_cast<int16_t>(s.Pick(0, row == 87 ? 127 : 31)),
                              static_cast<int16_t>(s.Pick(0, row == 87 ? 31 : 15)),
                              static_cast<int16_t>(s.Pick(0, 31))};
        std::memcpy(rec, r, sizeof(r));
      }
      return f(rec, s.InOut16(40), s.Out16(10));
    });
  }
  using Er = SC_FN(ScLspErasureUpdate);
  ExpectColumnsAgree(RowColumns<Er>(86), layouts, [](Er f, Scenario& s) {
    // -1 and 2 are refused modes, so the columns must agree on refusals as well as on results.
    const int32_t mode = s.Pick(-1, 2);
    int16_t* mem = s.InOut16(40);
    return f(mode, mem, s.In16(10));
  });
  using W = decltype(&g729_generic::KrnLspWeights);
  // The weight kernels are reached through their own column arrays, not through a row number. The
  // lambda returns a constant 0 because the weights are all there is to compare.
  for (const auto& fns : {G729_COLUMNS(KrnLspWeights), G729_COLUMNS(KrnSidWeights)}) {
    ExpectColumnsAgree(fns, layouts, [](W f, Scenario& s) {
      const int16_t* x = s.In16(10);
      f(x, s.Out16(10));
      return 0;
    });
  }
}

}  // namespace
