// Kernels of the depth-first four-pulse search: the pair stage and its vector search against
// generic on any values (also where sums leave 16 bits), the sign fold on its edge entries, and the
// search on ties and degenerate inputs, in every column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// A 616-entry matrix of the scenario: mostly the encoder's 16-bit range, sometimes anything.
void FillMatrix(Scenario& s, int32_t* rr) {
  const bool small = s.Pick(0, 3) != 0;
  for (int i = 0; i < 616; ++i) {
    const int32_t v = small ? s.Pick(-32768, 32767) : s.Pick(INT32_MIN, INT32_MAX);
    std::memcpy(rr + i, &v, sizeof(v));
  }
}

TEST(KrnAcelp, PairStageAndSearchColumnsAgree) {
  // The matrix at every 4-byte offset: aligned (vector search) and not (scalar stage).
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40 && l.align[0] % 4 == 0) layouts.push_back(l);
  using Stage = decltype(&g729_generic::KrnAcelpPairStage);
  ExpectColumnsAgree(G729_COLUMNS(KrnAcelpPairStage), layouts, [](Stage f, Scenario& s) {
    int32_t* rr = s.InOut32(616);
    FillMatrix(s, rr);
    alignas(16) int16_t mag[16];
    const int32_t top = s.Pick(0, 2) ? 8191 : 32767;  // the encoder's range, or any magnitude
    for (int16_t& m : mag) m = static_cast<int16_t>(s.Pick(0, top));
    const int32_t a = s.Pick(0, 7), b = s.Pick(0, 7), t = s.Pick(3, 4);
    const int32_t ps = s.Pick(-32768, 32767), alp = s.Pick(-32768, 32767);
    int32_t* outs = s.InOut32(2);
    int16_t* best = s.InOut16(2);
    if (s.Pick(0, 1))  // search A: tracks 0 and 1
      return f(mag, ps, alp, rr + 104 + a, rr + (t == 3 ? 168 : 232) + b, rr, rr + 40, 8, outs, outs + 1, best,
               best + 1);
    return f(mag, ps, alp, rr + (t == 3 ? 360 : 424) + a, rr + 40 + 8 * b, rr + 8, rr + 296, 1, outs, outs + 1, best,
             best + 1);
  });
  using Search = decltype(&g729_generic::KrnPulsePairSearchC);
  ExpectColumnsAgree(G729_COLUMNS(KrnPulsePairSearchC), layouts, [](Search f, Scenario& s) {
    alignas(16) int32_t m[616];
    FillMatrix(s, m);
    alignas(16) int16_t mag[16];
    for (int16_t& x : mag) x = static_cast<int16_t>(s.Pick(0, 32767));
    int32_t* outs = s.InOut32(2);
    int16_t* best = s.InOut16(2);
    return f(mag, s.Pick(INT32_MIN, INT32_MAX), s.Pick(-32768, 32767), m + 96, m + 8 * s.Pick(0, 1), m + 40, m + 200,
             best, best + 1, outs, outs + 1);
  });
  using Depth = decltype(&g729_generic::KrnAcelpDepthFirstSearch);
  ExpectColumnsAgree(G729_COLUMNS(KrnAcelpDepthFirstSearch), layouts, [](Depth f, Scenario& s) {
    const int16_t* dn = s.In16(40);
    int32_t* rr = s.InOut32(616);
    FillMatrix(s, rr);
    f(dn, rr, s.Out16(40), s.Out16(2));
    return 0;
  });
}

TEST(KrnAcelp, PairSearchTiesAndWrapsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnPulsePairSearchC)[column];
    alignas(16) int32_t cols[16] = {}, E[8] = {}, R[64] = {}, v[8] = {};
    alignas(16) int16_t mag[16] = {};
    auto run = [&](int16_t psk, int16_t alpk, int32_t* a, int32_t* b, int16_t* sq, int16_t* al) {
      int16_t best[2] = {psk, alpk};
      *a = *b = -9;
      const int32_t changed = search(mag, 0, 0, cols, E, R, v, &best[0], &best[1], b, a);
      *sq = best[0], *al = best[1];
      return changed;
    };
    int32_t a, b;
    int16_t sq, al;
    // Nothing beats (32767, 1): no output is written.
    for (int32_t& e : E) e = 16;
    EXPECT_EQ(run(32767, 1, &a, &b, &sq, &al), 0);
    EXPECT_EQ(a, -9);
    EXPECT_EQ(sq, 32767);
    // Equal merit everywhere: the first pair; a larger magnitude in row 5, column 2 and row 6,
    // column 2: the earlier row.
    for (int16_t& m : mag) m = 1000;
    EXPECT_EQ(run(-1, 1, &a, &b, &sq, &al), 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    mag[5] = mag[6] = 2000;
    EXPECT_EQ(run(-1, 1, &a, &b, &sq, &al), 1);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 0);
    // ps1 + magB = 40000 keeps bits 15 .. 30 of its own square (-16708); alp wraps to 16 bits.
    mag[0] = 20000, mag[8] = 20000;
    for (int32_t& e : E) e = 0;
    E[0] = 0x7FFFF * 16;  // (E + 8) >> 4 = 0x7FFFF: low 16 bits -1
    EXPECT_EQ(run(1, -1, &a, &b, &sq, &al), 1);
    EXPECT_EQ(sq, -16708);
    EXPECT_EQ(al, -1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
  });
}

TEST(KrnAcelp, SignFoldEdgesInEveryColumn) {
  ForEachColumn([](int column) {
    const auto fold = G729_COLUMNS(KrnAcelpSignFold)[column];
    alignas(16) int32_t sign[40], inv[40];
    for (int i = 0; i < 40; ++i) sign[i] = i == 8 ? -32768 : 32767, inv[i] = sign[i] == 32767 ? -32768 : 32767;
    // Block (0,1): row 0 same signs but column 0 (track 1, index 0) negative.
    const struct {
      int32_t e, same, differ;
    } cases[] = {
        {100, 99, -100}, {-100, -100, 100}, {-32768, -32767, 32768}, {65536, 65534, -65536}, {65535, 65533, -65535}};
    for (bool aligned : {true, false}) {
      for (const auto& c : cases) {
        alignas(16) int32_t buf[580] = {};
        int32_t* cross = buf + (aligned ? 0 : 1);
        cross[0] = cross[1] = c.e;
        fold(sign, inv, cross);
        EXPECT_EQ(cross[1], c.same) << c.e << (aligned ? " aligned" : "");
        EXPECT_EQ(cross[0], c.differ) << c.e << (aligned ? " aligned" : "");
      }
    }
  });
}

TEST(KrnAcelp, DepthFirstSearchDegenerateInputsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnAcelpDepthFirstSearch)[column];
    // dn all zero, positive energies, zero cross terms: the first pair of the first phase B.
    std::vector<int16_t> dn(40, 0), cod(40, 5), out(2, 5);
    alignas(16) int32_t rr[616] = {};
    for (int i = 0; i < 40; ++i) rr[i] = 100;
    search(dn.data(), rr, cod.data(), out.data());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(cod[i], i < 4 ? 8191 : 0) << i;
    EXPECT_EQ(out, (std::vector<int16_t>{15, 0}));
    // Equal magnitudes in track 2 rank the lower index first: pulses at the planted positions of
    // tracks 0, 1 and 3, and the lower of the two equal ones in track 2.
    dn.assign(40, 0);
    dn[5 * 3] = -32768 / 4;
    dn[1 + 5 * 6] = 8000;
    dn[2 + 5 * 2] = dn[2 + 5 * 6] = -5000;
    dn[3 + 5 * 4] = 7000;
    std::fill(std::begin(rr), std::end(rr), 0);
    for (int i = 0; i < 40; ++i) rr[i] = 2000;
    search(dn.data(), rr, cod.data(), out.data());
    EXPECT_EQ(cod[15], -8192);
    EXPECT_EQ(cod[31], 8191);
    EXPECT_EQ(cod[12], -8192);
    EXPECT_EQ(cod[23], 8191);
    EXPECT_EQ(out[0], 0b1010);
    EXPECT_EQ(out[1], 3 + 8 * 6 + 64 * 2 + 512 * (2 * 4));
  });
}

TEST(KrnAcelp, CodebookPairSearch) {
  std::vector<Layout> few;  // fixed sizes: every alignment and fill of the first lengths
  for (const Layout& l : StandardLayouts())
    if (l.n <= 6) few.push_back(l);
  using Search = decltype(&g729_generic::KrnCodebookPairSearch);
  ExpectColumnsAgree(G729_COLUMNS(KrnCodebookPairSearch), SampledUnderSanitizers(few), [](Search f, Scenario& s) {
    const int16_t* dn = s.In16(16);
    const int32_t* r02 = s.In32(8);
    const int32_t* r12 = s.In32(8);
    const int32_t* r22 = s.In32(8);
    const int32_t* r23 = s.In32(64);
    const int32_t* r33 = s.In32(8);
    int16_t* best = s.Out16(2);
    const int16_t start[2] = {static_cast<int16_t>(s.Pick(-3, 3000)), static_cast<int16_t>(s.Pick(-3, 32767))};
    std::memcpy(best, start, sizeof start);  // the buffer may sit at an odd address
    return f(dn, s.Pick(INT32_MIN, INT32_MAX), s.Pick(-70000, 70000), r02, r12, r22, r23, nullptr, best, best + 1, r33);
  });
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnCodebookPairSearch)[column];
    // Every pair alike (ps 200, alp 16): the first pair beats a weaker best; an equal best stands.
    std::vector<int16_t> dn(16, 50);
    std::vector<int32_t> zero(64, 0), r33(8, 256 - 8);
    int16_t sq = 1, alp = 32767;
    EXPECT_EQ(
        search(dn.data(), 0, 100, zero.data(), zero.data(), zero.data(), zero.data(), nullptr, &sq, &alp, r33.data()),
        0);
    EXPECT_EQ(sq, (200 * 200) >> 15);
    EXPECT_EQ(alp, 16);
    EXPECT_EQ(
        search(dn.data(), 0, 100, zero.data(), zero.data(), zero.data(), zero.data(), nullptr, &sq, &alp, r33.data()),
        -1);
    // A larger correlation at third-pulse 3, fourth-pulse 6: 10k + i; the alp sum saturates.
    dn[3] = 3000, dn[8 + 6] = 3000;
    std::vector<int32_t> r23(64, 0);
    r23[8 * 5 + 1] = 0x10000000;  // alp far above 16 bits at (5, 1): saturated, never the best
    EXPECT_EQ(
        search(dn.data(), 0, 100, zero.data(), zero.data(), zero.data(), r23.data(), nullptr, &sq, &alp, r33.data()),
        36);
  });
}

}  // namespace
