// Codebook-preparation kernels: every column against generic, and every column on the
// saturation, scaling and matrix layout that decide their outputs.
#include <gtest/gtest.h>

#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// Adds four lengths to the standard layouts, then drops those above the limit.
// KrnTargetCorrNormalize below depends on the limit: its scratch array has 80 words, so 81 and 100
// must not reach it.
std::vector<Layout> Lengths(int32_t most) {
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts({61, 80, 81, 100}))
    if (l.n <= most) out.push_back(l);
  return out;
}

TEST(KrnCodebook, ColumnsAgree) {
  std::vector<Layout> frames, aligned;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40) {
      frames.push_back(l);
      Layout a = l;
      // Masking with 16 leaves 0 or 16: an offset of 20 becomes 16 and one of 6 becomes 0. The
      // aligned kernel thus gets 16-byte boundaries only, while the unaligned one runs on the
      // untouched frames.
      for (int& v : a.align) v &= 16;
      aligned.push_back(a);
    }
  using Update = decltype(&g729_generic::KrnUpdateTarget40Aligned);
  for (const auto& [fns, layouts] : {std::pair{G729_COLUMNS(KrnUpdateTarget40Aligned), aligned},
                                     std::pair{G729_COLUMNS(KrnUpdateTarget40Unaligned), frames}})
    ExpectColumnsAgree(fns, layouts, [](Update f, Scenario& s) {
      const int32_t g = s.Pick(INT32_MIN, INT32_MAX);
      const int16_t* y = s.In16();
      int16_t* x = s.InOut16();
      f(y, x, s.Pick(0, 1) ? x : s.Out16(), g);
      return 0;
    });
  using Corr = decltype(&g729_generic::KrnTargetImpulseCorr);
  ExpectColumnsAgree(G729_COLUMNS(KrnTargetImpulseCorr), Lengths(100), [](Corr f, Scenario& s) {
    const int32_t base = 2;
    const int16_t* h = s.In16();
    const int16_t* x = s.In16();
    f(h, x, s.Out16(), s.n(), &base);
    return 0;
  });
  using Norm = decltype(&g729_generic::KrnTargetCorrNormalize);
  ExpectColumnsAgree(G729_COLUMNS(KrnTargetCorrNormalize), Lengths(80), [](Norm f, Scenario& s) {
    alignas(16) int32_t scratch[80];
    const int16_t* h = s.In16();
    const int16_t* x = s.In16();
    f(h, x, s.Out16(), s.n(), scratch);
    return 0;
  });
  using Narrow = decltype(&g729_generic::KrnSat32To16);
  ExpectColumnsAgree(G729_COLUMNS(KrnSat32To16), StandardLayouts({320}), [](Narrow f, Scenario& s) {
    const int32_t* src = s.In32();
    // Shift counts run past both ends of 0 to 31, so the columns must agree on negative counts and
    // on 32 and 33 too.
    f(src, s.Out16(), s.n(), s.Pick(-2, 33));
    return 0;
  });
  using Matrix = decltype(&g729_generic::KrnImpulseCorrMatrix);
  ExpectColumnsAgree(G729_COLUMNS(KrnImpulseCorrMatrix), frames, [](Matrix f, Scenario& s) {
    const int16_t* h = s.In16();
    // The 616 words are 40 diagonal entries, eight per track, followed by nine 8 by 8 blocks of
    // cross entries.
    f(h, s.Out32(616));
    return 0;
  });
}

TEST(KrnCodebook, SaturationAndScalingInEveryColumn) {
  ForEachColumn([](int column) {
    // The result is x - ((y * g) >> 14), so g = 16384 is a gain of one. The shift floors: -1 * 1
    // >> 14 is -1, and 5 becomes 6. Saturation happens twice: 32767 * 19661 >> 14 is 39320, which
    // is clamped to 32767 before the subtraction, so the last row gives -32767 and not -32768.
    const struct {
      int16_t x, y;
      int32_t g;
      int16_t out;
    } updates[] = {
        {123, 456, 0, 123}, {100, 30, 16384, 70}, {5, -1, 1, 6}, {-32768, 16384, 1, -32768}, {0, 32767, 19661, -32767}};
    for (const auto& c : updates) {
      alignas(16) int16_t y[40], x[40], out[40];
      for (int i = 0; i < 40; ++i) y[i] = c.y, x[i] = c.x;
      G729_COLUMNS(KrnUpdateTarget40Aligned)[column](y, x, out, c.g);
      EXPECT_EQ(out[39], c.out) << c.g;
      // Runs in place and so destroys x; it must follow the aligned call, which needs the original
      // values.
      G729_COLUMNS(KrnUpdateTarget40Unaligned)[column](y, x, x, c.g);
      EXPECT_EQ(x[0], c.out) << c.g;
    }
    const int32_t base = 2;
    int16_t h[40] = {-32768}, x[40] = {-32768, 1}, d[40];
    // y[0] wraps to -2^31, which stays out of the maximum (s = 4) and saturates.
    G729_COLUMNS(KrnTargetImpulseCorr)[column](h, x, d, 40, &base);
    EXPECT_EQ(d[0], -32768);
    // Here the sum is 1 * -32768, doubled to -65536, and >> 4 makes it -4096.
    EXPECT_EQ(d[1], -4096);
    const int16_t zero[40] = {};
    G729_COLUMNS(KrnTargetImpulseCorr)[column](h, zero, d, 40, &base);
    EXPECT_EQ(std::vector<int16_t>(d, d + 40), std::vector<int16_t>(40, 0));
    int16_t small[40] = {100}, one[40] = {1};
    // The shift follows the largest sum: 200 is shifted by 2 here, 65536 took 4 above, and 2^30
    // takes 18 below.
    G729_COLUMNS(KrnTargetImpulseCorr)[column](one, small, d, 40, &base);
    EXPECT_EQ(d[0], 50);  // 200 >> 2
    int16_t big[40] = {-32768}, half[40] = {-16384};
    G729_COLUMNS(KrnTargetImpulseCorr)[column](big, half, d, 40, &base);
    EXPECT_EQ(d[0], 4096);  // 2^30 >> 18

    // The matrix: a unit impulse correlates only with itself; a last sample only at position 0.
    std::vector<int32_t> rr(616, -1);
    int16_t unit[40] = {1};
    G729_COLUMNS(KrnImpulseCorrMatrix)[column](unit, rr.data());
    for (int e = 0; e < 616; ++e) EXPECT_EQ(rr[e], e < 40 ? 1 : 0) << e;
    int16_t last[40] = {};
    last[39] = 300;
    G729_COLUMNS(KrnImpulseCorrMatrix)[column](last, rr.data());
    // Position i sees only h[0] to h[39 - i], so h[39] enters the sum for position 0 alone: 300 *
    // 300 = 90000.
    for (int e = 0; e < 616; ++e) EXPECT_EQ(rr[e], e == 0 ? 90000 : 0) << e;
    int16_t ramp[40];
    for (int i = 0; i < 40; ++i) ramp[i] = static_cast<int16_t>(i + 1);
    G729_COLUMNS(KrnImpulseCorrMatrix)[column](ramp, rr.data());
    // Reference correlation of the response delayed by i and by j: the products h[k] * h[k + |i -
    // j|], summed while the later copy is still inside the 40 samples. phi(37, 39) is the single
    // product 1 * 3 = 3, and phi(35, 35) is 1 + 4 + 9 + 16 + 25 = 55.
    auto phi = [&](int i, int j) {
      const int dd = j > i ? j - i : i - j, top = 39 - (i > j ? i : j);
      int32_t s = 0;
      for (int k = 0; k <= top; ++k) s += ramp[k] * ramp[k + dd];
      return s;
    };
    // These four pin the layout. A diagonal entry sits at 8 * track + position / 5, so 35 is entry
    // 7. Within a cross block the row steps the first track: entry 48 is row 1, column 0 of the
    // block at 40, which is positions 5 and 1.
    EXPECT_EQ(rr[40], phi(0, 1));
    EXPECT_EQ(rr[48], phi(5, 1));
    EXPECT_EQ(rr[615], phi(37, 39));
    EXPECT_EQ(rr[7], phi(35, 35));
  });
}

}  // namespace

namespace {

// Sign records {Q15 sign, unit sign} of random signs, in a 16-byte aligned array.
struct Records {
  alignas(16) int16_t v[80];
  explicit Records(Scenario& s) {
    for (int k = 0; k < 40; ++k) {
      const bool negative = s.Pick(0, 1);
      v[2 * k] = static_cast<int16_t>(negative ? -32768 : 32767);
      v[2 * k + 1] = static_cast<int16_t>(negative ? -1 : 1);
    }
  }
};

// 616 matrix entries, in the 16-bit range most of the time (as the codec's are).
void FillCodebookMatrix(Scenario& s, int32_t* rr) {
  const bool small = s.Pick(0, 3) != 0;
  std::vector<int32_t> v(616);
  for (int32_t& x : v) x = small ? s.Pick(-32768, 32767) : s.Pick(INT32_MIN, INT32_MAX);
  // The values are built in a vector and copied as bytes, so rr needs no particular alignment
  // here.
  std::memcpy(rr, v.data(), v.size() * sizeof(int32_t));
}

TEST(KrnCodebook, FourPulseSearchColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40 && l.align[0] % 4 == 0) layouts.push_back(l);
  using Signs = decltype(&g729_generic::KrnCorrMatrixSigns);
  ExpectColumnsAgree(G729_COLUMNS(KrnCorrMatrixSigns), layouts, [](Signs f, Scenario& s) {
    const Records r(s);
    int32_t* rr = s.InOut32(616);
    FillCodebookMatrix(s, rr);
    // The kernel starts past the 40 diagonal entries, since signs cancel where a position meets
    // itself.
    f(r.v, rr + 40);
    return 0;
  });
  using SignsC = decltype(&g729_generic::KrnAcelpSignFold);
  ExpectColumnsAgree(G729_COLUMNS(KrnAcelpSignFold), layouts, [](SignsC f, Scenario& s) {
    alignas(16) int32_t S[40], N[40];
    // N holds the opposite sign of S at each position, again as 32767 or -32768.
    for (int k = 0; k < 40; ++k) S[k] = s.Pick(0, 1) ? 32767 : -32768, N[k] = S[k] == 32767 ? -32768 : 32767;
    int32_t* rr = s.InOut32(616);
    FillCodebookMatrix(s, rr);
    f(S, N, rr + 40);
    return 0;
  });
  using Fourth = decltype(&g729_generic::KrnFourthPulseSearch);
  ExpectColumnsAgree(G729_COLUMNS(KrnFourthPulseSearch), layouts, [](Fourth f, Scenario& s) {
    alignas(16) int16_t m34[16];
    for (int16_t& m : m34) m = static_cast<int16_t>(s.Pick(0, 32767));
    int32_t* rr = s.InOut32(616);
    FillCodebookMatrix(s, rr);
    int16_t* best = s.InOut16(2);
    // The first pointer is the diagonal of track 3. The other three each pick one row of 8 from a
    // different 64-entry block, for three pulses already placed; row 7 of the block at 488 ends at
    // 552, inside the 616 words.
    return f(m34, rr + 24, rr + 168 + 8 * s.Pick(0, 7), rr + 360 + 8 * s.Pick(0, 7), rr + 488 + 8 * s.Pick(0, 7), best,
             best + 1, s.Pick(-32768, 32767), s.Pick(INT32_MIN, INT32_MAX));
  });
  using Search = decltype(&g729_generic::KrnAlgebraicCodebookSearch);
  ExpectColumnsAgree(G729_COLUMNS(KrnAlgebraicCodebookSearch), layouts, [](Search f, Scenario& s) {
    const int16_t* dn = s.In16(40);
    int32_t* rr = s.InOut32(616);
    FillCodebookMatrix(s, rr);
    int16_t* budget = s.InOut16(1);
    f(dn, rr, s.Out16(40), s.Pick(0, 1) ? 0 : 40, budget, s.Out16(2));
    return 0;
  });
}

TEST(KrnCodebook, FourPulseSearchInEveryColumn) {
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnAlgebraicCodebookSearch)[column];
    struct Result {
      std::vector<int16_t> code;
      int16_t budget, index[2];
    };
    // The matrix is taken by value because the search rewrites the signs of its cross entries;
    // each run therefore starts from an unchanged plain.
    auto run = [&](const std::vector<int16_t>& dn, std::vector<int32_t> rr, int32_t offset, int16_t budget) {
      Result r{std::vector<int16_t>(40), budget, {}};
      search(dn.data(), rr.data(), r.code.data(), offset, &r.budget, r.index);
      return r;
    };
    std::vector<int32_t> plain(616, 0);
    for (int k = 0; k < 40; ++k) plain[k] = 1000;
    // Silence: no triple passes, the first positions with positive pulses.
    Result r = run(std::vector<int16_t>(40, 0), plain, 0, 77);
    // At offset 0 the incoming word has no effect and the count starts at 105; at offset 40 the
    // word is carried on with 75 added, so 10 becomes 85. Each triple that passes takes one off:
    // 105 - 22 = 83 in the five-position case below.
    EXPECT_EQ(r.budget, 105);
    // One bit per pulse, set when it is positive: 15 for four positive pulses, 0 for the
    // all-negative target below.
    EXPECT_EQ(r.index[0], 15);
    EXPECT_EQ(r.index[1], 0);
    for (int p = 0; p < 40; ++p) EXPECT_EQ(r.code[p], p < 4 ? 8191 : 0) << p;
    r = run(std::vector<int16_t>(40, -1000), plain, 40, 10);
    EXPECT_EQ(r.budget, 85);
    EXPECT_EQ(r.index[0], 0);
    EXPECT_EQ(r.code[3], -8192);
    // Five strong positions: 22 triples pass the threshold of 7124; candidate 2 (position 8)
    // keeps the place against its equal, candidate 3 (position 9).
    std::vector<int16_t> dn(40, 0);
    for (int p : {0, 1, 2, 8, 9}) dn[p] = 5000;
    r = run(dn, plain, 0, 0);
    EXPECT_EQ(r.budget, 83);
    EXPECT_EQ(r.index[0], 15);
    // The fourth pulse's candidate number sits from bit 9 up: 2 << 9 = 1024. Its equal, candidate
    // 3, would have given 1536.
    EXPECT_EQ(r.index[1], 1024);
    EXPECT_EQ(r.code[8], 8191);
    // A budget word far below zero still allows one pass.
    r = run(dn, plain, 40, -80);
    // -80 + 75 is -5, and the one pass allowed takes it to -6.
    EXPECT_EQ(r.budget, -6);
    // The sign step: 1000 between two positive or two negative positions becomes 999, between
    // opposite ones -1000.
    std::vector<int16_t> mixed(40, 100);
    mixed[1] = -100, mixed[2] = -100;  // track 1 and track 2, row 0
    std::vector<int32_t> rr(616, 1000);
    std::vector<int16_t> code(40);
    int16_t budget = 0, index[2];
    search(mixed.data(), rr.data(), code.data(), 0, &budget, index);
    // The factor is 32767 for equal signs and -32768 for opposite ones, followed by >> 15. 1000 *
    // 32767 >> 15 floors to 999, whereas 1000 * -32768 >> 15 is exactly -1000.
    EXPECT_EQ(rr[40], -1000);    // positions 0 and 1
    EXPECT_EQ(rr[104], -1000);   // positions 0 and 2
    EXPECT_EQ(rr[296], 999);     // positions 1 and 2, both negative
    EXPECT_EQ(rr[40 + 2], 999);  // positions 0 and 11, both positive
    EXPECT_EQ(rr[7], 1000);      // the diagonal is left alone
  });
}

}  // namespace

namespace {

TEST(KrnCodebook, MultiRateColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40 && l.align[0] % 4 == 0) layouts.push_back(l);
  using Matrix = decltype(&g729_generic::KrnImpulseMatrix2Pulse);
  ExpectColumnsAgree(G729_COLUMNS(KrnImpulseMatrix2Pulse), layouts, [](Matrix f, Scenario& s) {
    const int16_t* h = s.In16();
    return f(h, s.Out32(552));
  });
  using Slots = decltype(&g729_generic::KrnCorrMatrix2Pulse);
  ExpectColumnsAgree(G729_COLUMNS(KrnCorrMatrix2Pulse), layouts, [](Slots f, Scenario& s) {
    int32_t* slots = s.InOut32(40);
    f(slots, s.Out32(552));
    return 0;
  });
  using Signs = decltype(&g729_generic::KrnSignAbs40);
  ExpectColumnsAgree(G729_COLUMNS(KrnSignAbs40), layouts, [](Signs f, Scenario& s) {
    const int16_t* x = s.In16();
    f(x, s.Out16(), s.Out16());
    return 0;
  });
  using Pair = decltype(&g729_generic::KrnPairSearch2Pulse);
  ExpectColumnsAgree(G729_COLUMNS(KrnPairSearch2Pulse), layouts, [](Pair f, Scenario& s) {
    const int16_t* mag = s.In16();
    // 104 words are the 40 diagonal entries plus one 64-entry cross block, which starts at rr +
    // 40.
    const int32_t* rr = s.In32(104);
    int16_t* best = s.InOut16(2);
    const int32_t xs = s.Pick(0, 4), ys = s.Pick(0, 4);
    return f(mag, rr, rr + 40, rr + 16, xs, ys, s.Out16(1), s.Out16(1), best, best + 1);
  });
  using Track = decltype(&g729_generic::KrnTrackCorrMatrix);
  ExpectColumnsAgree(G729_COLUMNS(KrnTrackCorrMatrix), layouts, [](Track f, Scenario& s) {
    const int32_t* slots = s.In32(40);
    f(slots, s.Out16(40), s.Out32(320));
    return 0;
  });
  using TrackPair = decltype(&g729_generic::KrnTrackPairSearch);
  ExpectColumnsAgree(G729_COLUMNS(KrnTrackPairSearch), layouts, [](TrackPair f, Scenario& s) {
    const int16_t tracks[2] = {static_cast<int16_t>(s.Pick(0, 4)), static_cast<int16_t>(s.Pick(0, 4))};
    const int16_t* dn = s.In16();
    const int16_t* cx = s.In16(8);
    const int16_t* cy = s.In16(8);
    const int16_t* rr = s.In16(64);
    int16_t* alp = s.InOut16(1);
    f(tracks, s.Pick(-32768, 32767), alp, s.Out16(1), s.Out16(1), dn, cx, cy, rr);
    return 0;
  });
}

TEST(KrnCodebook, MultiRateKernelsInEveryColumn) {
  ForEachColumn([](int column) {
    std::vector<int32_t> rr(552, -1);
    int16_t h[40] = {100};
    G729_COLUMNS(KrnImpulseMatrix2Pulse)[column](h, rr.data());  // energy below 32768: all zero
    EXPECT_EQ(rr, std::vector<int32_t>(552, 0));
    h[0] = 4096;  // scaled by 4: every diagonal entry 2^28, cross entries 0 but a position with itself
    G729_COLUMNS(KrnImpulseMatrix2Pulse)[column](h, rr.data());
    for (int e = 0; e < 552; ++e) {
      // In the block from 104 to 167 row and column run over the same track, so equal row and
      // column mean one position twice: entry 113 is row 1, column 1.
      const bool self = e >= 104 && e < 168 && (e - 104) / 8 == (e - 104) % 8;
      EXPECT_EQ(rr[e], e < 40 || self ? 1 << 28 : 0) << e;
    }
    h[0] = 32381, h[1] = 217;  // energy >> 15 is 32000: kept as it is
    G729_COLUMNS(KrnImpulseMatrix2Pulse)[column](h, rr.data());
    EXPECT_EQ(rr[0], 1048576250);
    h[1] = 1000;  // energy >> 15 is 32029: halved
    G729_COLUMNS(KrnImpulseMatrix2Pulse)[column](h, rr.data());
    // Samples are halved before they are squared, and 32381 >> 1 drops its odd bit to give 16190.
    // Just below the limit, 32381 * 32381 + 217 * 217 = 1048576250 came through unscaled.
    EXPECT_EQ(rr[0], 16190 * 16190 + 500 * 500);

    int16_t x[40] = {0, -32768, 5, -5}, sign[40], mag[40];
    G729_COLUMNS(KrnSignAbs40)[column](x, sign, mag);
    EXPECT_EQ(sign[0], 1);
    EXPECT_EQ(mag[0], 0);
    EXPECT_EQ(sign[1], -1);
    // Negating -32768 wraps in 16 bits, so this one magnitude stays negative.
    EXPECT_EQ(mag[1], -32768);
    EXPECT_EQ(mag[3], 5);

    std::vector<int16_t> mags(40, 1000);
    std::vector<int32_t> diag(8, 800), cross(64, 100);
    int16_t py = -1, px = -1, sq = 0, alp = 32767;
    const auto pair = G729_COLUMNS(KrnPairSearch2Pulse)[column];
    // With equal magnitudes the first position of each track wins. The square is 2000 * 2000 * 2
    // >> 16 = 122 and the energy (800 + 800 + 2 * 100) >> 4 = 112. Both are written back as the
    // new best, so the same call repeated below only ties and returns 0.
    EXPECT_EQ(pair(mags.data(), diag.data(), cross.data(), diag.data(), 1, 3, &py, &px, &sq, &alp), 1);
    EXPECT_EQ(px, 1);
    EXPECT_EQ(py, 3);
    EXPECT_EQ(sq, 122);
    EXPECT_EQ(alp, 112);
    EXPECT_EQ(pair(mags.data(), diag.data(), cross.data(), diag.data(), 1, 3, &py, &px, &sq, &alp), 0);

    // Track matrices: a single sample of 1 leaves the rounding constants; 182^2 + 32768 carries.
    int32_t slots[40] = {1};
    int16_t d[40];
    std::vector<int32_t> c(320);
    G729_COLUMNS(KrnTrackCorrMatrix)[column](slots, d, c.data());
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(c, std::vector<int32_t>(320, 16384));
    slots[0] = 181;
    // 181 * 181 + 32768 is 65529, just short of 65536, so >> 16 still gives 0; 182 gives 65892 and
    // the first 1.
    G729_COLUMNS(KrnTrackCorrMatrix)[column](slots, d, c.data());
    EXPECT_EQ(d[0], 0);
    slots[0] = 182;
    G729_COLUMNS(KrnTrackCorrMatrix)[column](slots, d, c.data());
    EXPECT_EQ(d[0], 1);
    slots[0] = 100, slots[1] = 200;
    G729_COLUMNS(KrnTrackCorrMatrix)[column](slots, d, c.data());
    // Positions 38 and 39 overlap in one product, 100 * 200 + 16384 = 36384. Positions 39 and 35
    // would need the sample at distance 4, which is zero, so only the constant is left. For
    // position 38 the energy is 10000 + 40000 + 32768 = 82768, and >> 16 gives 1.
    EXPECT_EQ(c[64 * 3 + 63], 36384);  // positions 38 and 39
    EXPECT_EQ(c[64 * 4 + 63], 16384);  // positions 39 and 35
    EXPECT_EQ(d[8 * 3 + 7], 1);        // position 38

    const auto track = G729_COLUMNS(KrnTrackPairSearch)[column];
    alignas(16) int16_t zero8[8] = {}, zero64[64] = {}, dn[40] = {};
    const int16_t tracks[2] = {2, 3};
    int16_t a = 100, ix = -1, iy = -1;
    track(tracks, 0, &a, &ix, &iy, dn, zero8, zero8, zero64);
    // With nothing to gain, both outputs are still written, with the first position of each track
    // in place of the -1 they held.
    EXPECT_EQ(ix, 2);
    EXPECT_EQ(iy, 3);
    EXPECT_EQ(a, 100);
    // The inner sum saturates before alp1 is added.
    alignas(16) int16_t cy[8], rr2[64], dn2[40];
    for (int16_t& v : cy) v = 10000;
    for (int16_t& v : rr2) v = 30000;
    for (int16_t& v : dn2) v = 100;
    a = -5000;
    track(tracks, 0, &a, &ix, &iy, dn2, zero8, cy, rr2);
    // 10000 + 30000 is clamped to 32767, and -5000 then gives 27767. Clamping only at the end
    // would turn 35000 into 32767.
    EXPECT_EQ(a, 27767);
  });
}

}  // namespace
