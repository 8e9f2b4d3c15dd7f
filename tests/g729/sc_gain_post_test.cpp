// Fixed-codebook search, gain quantisation and decoding, the reduced-complexity post-filter
// stages and the phase-dispersion record: known answers in every column, and every column
// against the generic one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/kernels.h"
#include "g729/prim_dispatch.h"
#include "g729/sc.h"
#include "g729/sc_columns.h"
#include "harness.h"

namespace {

using namespace g729test;

// The type comes from the name and the function from the row number, and nothing in the macro ties
// the two together. A row that belongs to another primitive would be called through the wrong
// signature, so change both arguments together.
#define SC_AT(name, row, column) PrimEntryAs<decltype(&g729_generic::name)>(row, column)
// The pointer type of the generic function. The column comparison at the end names it as the
// template argument of RowColumns, so a changed signature in the generic column carries over to
// the tests.
#define SC_FN(name) decltype(&g729_generic::name)

using V16 = std::vector<int16_t>;

template <class Fn>
Fn At(const std::array<Fn, kPrimColumns>& fns, int c) {
  return fns[c];
}

// Uniform values from -amp to amp, fixed by the seed so that a failure can be repeated. With amp
// 20 the remainder runs over 0..40 and the shift gives -20..20. The remainder is cast to int
// before the subtraction, since unsigned arithmetic would wrap below zero. amp must not exceed
// 32767 or the result no longer fits.
V16 Random16(int n, int amp, uint32_t seed) {
  std::mt19937 rng(seed);
  V16 v(n);
  for (int16_t& x : v) x = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
  return v;
}

// The correlation matrix of a response with a single tap at 0. Shifted copies of such a response
// overlap only when the shifts are equal, so pulses do not influence one another and a search is
// decided by dn alone. That is what lets the tests below plant pulses and predict the answer.
std::vector<int32_t> UnitMatrix(int c) {
  V16 h(40, 0);
  h[0] = 4096;
  std::vector<int32_t> rr(616);
  EXPECT_EQ(SC_AT(ScImpulseCorrMatrix, 31, c)(h.data(), rr.data()), 0);
  return rr;
}

TEST(ScCodebookSearchC, DefaultCodewordPlantedPulsesAndChecks) {
  ForEachColumn([](int c) {
    const auto search = SC_AT(ScAlgebraicCodebookSearchC, 70, c);
    // Nothing beats the start: pulses at 0, 1, 2, 3, all positive.
    V16 dn(40, 0), code(40, 7), out(2, 7);
    // With target and matrix both zero, every candidate scores the same, so the result shows the
    // codeword the search starts from. The outputs begin at 7 so that a word left unwritten shows
    // up.
    std::vector<int32_t> rr(616, 0);
    ASSERT_EQ(search(dn.data(), rr.data(), code.data(), out.data()), 0);
    V16 want(40, 0);
    for (int i = 0; i < 4; ++i) want[i] = 8191;
    EXPECT_EQ(code, want);
    // The sign word has one bit for each pulse, set for positive: 1 + 2 + 4 + 8 = 15. The position
    // word is 0 because each pulse sits at the first place of its track.
    EXPECT_EQ(out, (V16{15, 0}));

    // Planted pulses, one per track with the fourth in track 3 or 4, over small noise.
    struct Case {
      // p0 to p3 are places 0..7 within a track, not sample positions. t is the track of the
      // fourth pulse, 3 or 4, and a0 to a3 are the target values planted there.
      int p0, p1, p2, t, p3;
      int16_t a0, a1, a2, a3;
    };
    for (const Case& k : {Case{3, 6, 1, 4, 5, 8000, -6000, 5000, -7000}, Case{0, 7, 7, 3, 0, -3000, 3000, -3000, 3000},
                          Case{5, 2, 4, 3, 7, 8191, 8191, -8192, 8191}}) {
      dn = Random16(40, 200, static_cast<uint32_t>(k.p0 * 7 + k.p3));
      // Tracks interleave with a step of 5. The first case gives samples 15, 1 + 30 = 31, 2 + 5 =
      // 7 and 4 + 25 = 29.
      const int at[4] = {5 * k.p0, 1 + 5 * k.p1, 2 + 5 * k.p2, k.t + 5 * k.p3};
      const int16_t amp[4] = {k.a0, k.a1, k.a2, k.a3};
      // The planted values are at least 3000 in size against noise of at most 200, so the best
      // codeword is not in doubt.
      for (int i = 0; i < 4; ++i) dn[at[i]] = amp[i];
      // Built again for each case because the search takes the matrix through a writable pointer;
      // the column comparison likewise passes it as an in/out buffer.
      rr = UnitMatrix(c);
      ASSERT_EQ(search(dn.data(), rr.data(), code.data(), out.data()), 0);
      want.assign(40, 0);
      int signs = 0;
      for (int i = 0; i < 4; ++i) {
        // Pulses are not symmetric: 8192 for a positive one is stored as 8191, while the negative
        // one is -8192.
        want[at[i]] = amp[i] > 0 ? 8191 : -8192;
        if (amp[i] > 0) signs |= 1 << i;
      }
      EXPECT_EQ(code, want);
      EXPECT_EQ(out[0], signs);
      // Three bits for each of the first three places, then one bit for the track of the fourth
      // pulse and three for its place. First case: 3 + 48 + 64 + 512 * (10 + 4 - 3) = 5747. The
      // largest value is 8191, so the word takes 13 bits.
      EXPECT_EQ(out[1], k.p0 + 8 * k.p1 + 64 * k.p2 + 512 * (2 * k.p3 + k.t - 3));
    }
    // A null pointer gives -8, whichever argument it is. Out-of-range values give -7 in the tests
    // further down.
    EXPECT_EQ(search(nullptr, rr.data(), code.data(), out.data()), -8);
    EXPECT_EQ(search(dn.data(), rr.data(), code.data(), nullptr), -8);
  });
}

// The codeword a random search returns always agrees with its words.
TEST(ScCodebookSearchC, WordsDescribeTheCodeword) {
  ForEachColumn([](int c) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      // Every third seed uses a nearly silent target, where many candidates score almost alike;
      // the others are loud.
      V16 dn = Random16(40, seed % 3 == 0 ? 20 : 8000, seed);
      std::vector<int32_t> rr(616);
      // An arbitrary response, unlike UnitMatrix, so the pulses do interact. The best codeword is
      // not known here, and only the agreement of words and codeword is checked.
      const V16 h = Random16(40, 3000, seed + 100);
      ASSERT_EQ(SC_AT(ScImpulseCorrMatrix, 31, c)(h.data(), rr.data()), 0);
      V16 code(40), out(2);
      ASSERT_EQ(SC_AT(ScAlgebraicCodebookSearchC, 70, c)(dn.data(), rr.data(), code.data(), out.data()), 0);
      // Read as unsigned so that the shifts below work on plain bits.
      const int idx = static_cast<uint16_t>(out[1]);
      const int t = 3 + ((idx >> 9) & 1);
      // The inverse of the packing. 5747 gives places 3, 6 and 1, track bit 1 for track 4, and
      // 5747 >> 10 = 5, hence samples 15, 31, 7 and 29 again.
      const int at[4] = {5 * (idx & 7), 1 + 5 * ((idx >> 3) & 7), 2 + 5 * ((idx >> 6) & 7), t + 5 * (idx >> 10)};
      V16 want(40, 0);
      for (int i = 0; i < 4; ++i) want[at[i]] = (out[0] >> i) & 1 ? 8191 : -8192;
      EXPECT_EQ(code, want) << seed;
    }
  });
}

TEST(ScGainKernels, LogPowAndPredictorGoldenValues) {
  ForEachColumn([](int c) {
    const auto log2 = G729_COLUMNS(KrnLog2)[c];
    struct L {
      int32_t in;
      int16_t e, f;
    };
    // The result is a whole part and a fraction in units of 1/32768. For 1000 the whole part is 9
    // and the exact fraction, log2(1000 / 512), is about 31647 units, so the golden value lies a
    // few units below it. Zero and negative input give 0, 0, the same as input 1.
    for (const L& k :
         {L{0, 0, 0}, L{-5, 0, 0}, L{1, 0, 0}, L{INT32_MAX, 30, 32766}, L{1000, 9, 31644}, L{3, 1, 19167}}) {
      int16_t e = -1, f = -1;
      log2(k.in, &e, &f);
      EXPECT_EQ(e, k.e) << k.in;
      EXPECT_EQ(f, k.f) << k.in;
    }
    const auto pow2 = G729_COLUMNS(KrnPow2)[c];
    // The inverse form: a whole exponent and a fraction in 1/32768. An exponent of 14 with
    // fraction 16384 means 2 to the 14.5, which is 23170 once the fraction is dropped.
    EXPECT_EQ(pow2(14, 0), 16384);
    EXPECT_EQ(pow2(14, 32767), 32766);
    EXPECT_EQ(pow2(14, 16384), 23170);
    EXPECT_EQ(pow2(30, 0), 16384 << 16);

    const auto predict = G729_COLUMNS(KrnGainPredict)[c];
    int16_t m, k;
    // -14336 is the floor that the predictor memory sinks to under repeated erasures, as the
    // ScGainDecode test shows. The encoder and decoder tests start from it too.
    int16_t q[4] = {-14336, -14336, -14336, -14336};
    predict(q, 0, &m, &k);
    EXPECT_EQ(m, 32080);
    EXPECT_EQ(k, -2);
    predict(q, 1 << 30, &m, &k);  // doubles to 0 or less: treated like 0
    EXPECT_EQ(m, 32080);
    EXPECT_EQ(k, -2);
    int16_t z[4] = {0, 0, 0, 0};
    predict(z, 0, &m, &k);
    EXPECT_EQ(m, 17922);
    EXPECT_EQ(k, -7);

    const auto update = G729_COLUMNS(KrnGainPredictorUpdate)[c];
    struct U {
      int32_t gamma;
      int16_t q0;
    };
    // 8192 stands for a factor of 1, whose logarithm is 0. 131072 is a factor of 16, and 20 *
    // log10(16) * 1024 is about 24660. Anything below 512, a factor of 1/16, gets the same value
    // as 512, which also covers zero and negative input.
    for (const U& u : {U{8192, 0}, U{131072, 24659}, U{131071, 24659}, U{512, -24660}, U{511, -24660}, U{0, -24660},
                       U{-3, -24660}}) {
      // Four distinct values show the shift: the new entry goes to the front, the others move back
      // one place and the 4 drops out.
      int16_t p[4] = {1, 2, 3, 4};
      update(p, u.gamma);
      EXPECT_EQ(p[0], u.q0) << u.gamma;
      EXPECT_EQ(p[1], 1);
      EXPECT_EQ(p[2], 2);
      EXPECT_EQ(p[3], 3);
    }

    const auto erasure = G729_COLUMNS(KrnGainPredictorUpdateErasure)[c];
    struct E {
      int16_t in[4], out[4];
    };
    // The new entry is the mean of the four, less 4096, and not below -14336. For 1, 2, 3, 4 the
    // sum 10 gives a mean of 2 and so -4094. For -1, -1, -1, -2 the sum -5 gives -2 and not -1,
    // because the shift rounds down, hence -4098. In the first row -18432 is raised to the floor.
    for (const E& e :
         {E{{-14336, -14336, -14336, -14336}, {-14336, -14336, -14336, -14336}}, E{{0, 0, 0, 0}, {-4096, 0, 0, 0}},
          E{{1, 2, 3, 4}, {-4094, 1, 2, 3}}, E{{-1, -1, -1, -2}, {-4098, -1, -1, -1}}}) {
      int16_t p[4];
      std::memcpy(p, e.in, sizeof(p));
      erasure(p);
      EXPECT_EQ(0, std::memcmp(p, e.out, sizeof(p))) << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
    }
  });
}

// One subframe of encoder input that fits together: xn is close to a scaled sum of y1 and y2, and
// y2 is code filtered by a random response.
struct GainFixture {
  V16 xn, y1, code, y2;
};

GainFixture MakeGainFixture(uint32_t seed) {
  std::mt19937 rng(seed);
  GainFixture f;
  f.code.assign(40, 0);
  // One pulse in each of tracks 0 to 3, so no two can share a sample and the codeword has four
  // non-zero entries.
  for (int k = 0; k < 4; ++k) f.code[k + 5 * (rng() % 8)] = rng() % 2 ? 8191 : -8192;
  const V16 h = Random16(40, 1500, seed + 1);
  f.y2.assign(40, 0);
  for (int n = 0; n < 40; ++n) {
    int32_t s = 0;
    // The shift by 13 turns a pulse of about 8192 into a factor of about 1. Four pulses with taps
    // of at most 1500 reach at most 6000, so the clamp below is a guard that does not act at these
    // levels.
    for (int i = 0; i <= n; ++i) s += (f.code[i] * h[n - i]) >> 13;
    f.y2[n] = static_cast<int16_t>(std::max(-32768, std::min(32767, s)));
  }
  f.y1 = Random16(40, 4000, seed + 2);
  // The planted gains stay below 1: pitch is scaled by 16384 and reaches 0.92, fixed is scaled by
  // 4096 and reaches 0.73. The mixed target therefore stays well inside 16 bits.
  const int pitch = static_cast<int>(rng() % 15000), fixed = static_cast<int>(rng() % 3000);
  f.xn.assign(40, 0);
  const V16 noise = Random16(40, 300, seed + 3);
  for (int n = 0; n < 40; ++n)
    f.xn[n] = static_cast<int16_t>(((f.y1[n] * pitch) >> 14) + ((f.y2[n] * fixed) >> 12) + noise[n]);
  return f;
}

// Quantise, map the rows to the transmitted fields, decode: the same gains and memory.
TEST(ScGainQuantize, DecodeReproducesTheEncoderAndTameLimits) {
  using namespace g729_tables;
  ForEachColumn([](int c) {
    const auto quantize = SC_AT(ScGainQuantize, 29, c);
    const auto decode = SC_AT(ScGainDecode, 85, c);
    // Encoder and decoder each keep their own predictor memory, equal at the start and carried
    // through all 40 rounds. A single difference would therefore spread into later rounds.
    int16_t enc[4] = {-14336, -14336, -14336, -14336}, dec[4];
    std::memcpy(dec, enc, sizeof(dec));
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      const GainFixture f = MakeGainFixture(seed);
      const int32_t tame = seed % 4 == 0;
      int16_t gains[2], idx[2];
      ASSERT_EQ(quantize(f.xn.data(), f.y1.data(), f.code.data(), f.y2.data(), enc, gains, idx, tame), 0);
      // A hard stop, because both indices are used to look up the mapping tables a few lines
      // below.
      ASSERT_TRUE(idx[0] >= 0 && idx[0] < 8 && idx[1] >= 0 && idx[1] < 16);
      if (tame) {
        // With taming on, the pitch gain has to stay under 1.0, which is 16384 here.
        EXPECT_LT(gains[0], 16383);
      }
      // The decoder takes the energy of the codeword instead of the codeword. Four pulses of 8192
      // squared sum to 2^28, which fits in 32 bits.
      int32_t energy = 0;
      for (int16_t v : f.code) energy += v * v;
      // Fields beyond their widths are masked.
      const int16_t fields[2] = {static_cast<int16_t>(kMap1[idx[0]] + 8 * (seed % 3)),
                                 static_cast<int16_t>(kMap2[idx[1]] + 16 * (seed % 2))};
      int16_t got[2] = {0, 0};
      ASSERT_EQ(decode(energy, dec, fields, got), 0);
      EXPECT_EQ(got[0], gains[0]) << seed;
      EXPECT_EQ(got[1], gains[1]) << seed;
      // Equal gains are not enough: a memory that differs would only show in the gains of a later
      // subframe.
      EXPECT_EQ(0, std::memcmp(enc, dec, sizeof(enc))) << seed;
    }
    // A well-matched target: the pitch gain comes out near the planted 0.6.
    GainFixture f = MakeGainFixture(99);
    for (int n = 0; n < 40; ++n) f.xn[n] = static_cast<int16_t>((f.y1[n] * 9830) >> 14);
    int16_t p[4] = {-14336, -14336, -14336, -14336}, gains[2], idx[2];
    ASSERT_EQ(quantize(f.xn.data(), f.y1.data(), f.code.data(), f.y2.data(), p, gains, idx, 0), 0);
    // The tolerance is about 0.07, since the gain can only take the values the quantiser offers.
    EXPECT_NEAR(gains[0], 9830, 1200);
    // Checks: nothing written.
    const int16_t before[2] = {gains[0], gains[1]};
    // The flag has to be exactly 0 or 1; the values on either side of that range are refused.
    for (int32_t tame : {-1, 2}) {
      EXPECT_EQ(quantize(f.xn.data(), f.y1.data(), f.code.data(), f.y2.data(), p, gains, idx, tame), -7);
    }
    // Both the pointer and the flag are wrong here, and the answer is -8: the null check comes
    // before the range check.
    EXPECT_EQ(quantize(f.xn.data(), f.y1.data(), nullptr, f.y2.data(), p, gains, idx, 3), -8);
    EXPECT_EQ(gains[0], before[0]);
    EXPECT_EQ(gains[1], before[1]);
  });
}

TEST(ScGainDecode, ErasureAttenuationAndChecks) {
  ForEachColumn([](int c) {
    const auto decode = SC_AT(ScGainDecode, 85, c);
    int16_t p[4] = {0, 0, 0, 0}, g[2] = {32767, 32767};
    // A null field pointer marks an erased subframe and is not an error. The old gains are then
    // scaled down, the pitch gain by about 0.9 and the code gain by about 0.98, and the predictor
    // memory takes the erasure update: mean 0 less 4096.
    ASSERT_EQ(decode(0, p, nullptr, g), 0);
    EXPECT_EQ(g[0], 29490);
    EXPECT_EQ(g[1], 32110);
    EXPECT_EQ(p[0], -4096);
    // Each erasure lowers the newest entry further until the floor stops it. Forty more rounds are
    // ample for all four entries to reach it.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(decode(0, p, nullptr, g), 0);
    for (int16_t v : p) EXPECT_EQ(v, -14336);
    EXPECT_EQ(decode(0, nullptr, nullptr, g), -8);
    EXPECT_EQ(decode(0, p, nullptr, nullptr), -8);
  });
}

TEST(ScPostFilterA, PitchPostFilterGoldenCases) {
  ForEachColumn([](int c) {
    const auto krn = G729_COLUMNS(KrnPitchPostFilter40)[c];
    V16 buf(183, 0), y(40);
    // x points at the current 40 samples, with 143 samples of past before them, so negative
    // indices are valid.
    int16_t* x = buf.data() + 143;
    // Silence is copied.
    y.assign(40, 5);
    krn(40, x, y.data());
    EXPECT_EQ(y, V16(40, 0));
    // A constant 4000: lag 37, weights 21846 and 10921, every output 3999.
    buf.assign(183, 4000);
    krn(40, x, y.data());
    // The two products are cut separately: 4000 * 21846 >> 15 = 2666 and 4000 * 10921 >> 15 =
    // 1333, which together give 3999 and not 4000.
    EXPECT_EQ(y, V16(40, 3999));
    // Single pulses one period apart, with the weights that go with each size.
    struct P {
      int16_t now;
      int32_t g0, gain;
    };
    // The weights match 1 / (1 + g/2) and its complement, where g is now / 8000 held to at most 1.
    // Both 8000 and 16000 give about 2/3 and 1/3, while 4000 gives g = 0.5 and so 0.8 and 0.2.
    for (const P& p : {P{8000, 21845, 10922}, P{16000, 21845, 10923}, P{4000, 26214, 6553}}) {
      buf.assign(183, 0);
      // With one pulse in the past and one now, exactly 50 samples apart, lag 50 is the only one
      // with any correlation, and only sample 0 of the output is non-zero.
      x[-50] = 8000;
      x[0] = p.now;
      krn(50, x, y.data());
      V16 want(40, 0);
      // Each product is shifted before the sum, and the order matters for the last unit. For 8000
      // this is 5333 + 2666 = 7999.
      want[0] = static_cast<int16_t>(((p.g0 * p.now) >> 15) + ((p.gain * 8000) >> 15));
      EXPECT_EQ(y, want) << p.now;
    }
    // Through the primitive: delay range and null checks, nothing written.
    const auto prim = SC_AT(ScPostFilterPitchSearch, 84, c);
    // Ten samples of past go before the 40 of speech, which is why the calls pass data() + 10.
    V16 speech(50, 0), res(194, 0), out(40, 9);
    const int16_t a[11] = {4096};
    // 17 and 146 lie just outside the accepted delays, 18 to 145.
    EXPECT_EQ(prim(17, speech.data() + 10, a, res.data(), out.data()), -7);
    EXPECT_EQ(prim(146, speech.data() + 10, a, res.data(), out.data()), -7);
    // Only the low 16 bits of the delay count, so this one is a valid 40 and the null coefficients
    // are the sole error. The call with 0x10000 + 145 succeeds for the same reason.
    EXPECT_EQ(prim(0x10000 + 40, speech.data() + 10, nullptr, res.data(), out.data()), -8);
    EXPECT_EQ(out, V16(40, 9));
    EXPECT_EQ(prim(0x10000 + 145, speech.data() + 10, a, res.data(), out.data()), 0);
    EXPECT_EQ(out, V16(40, 0));
  });
}

TEST(ScPostFilterA, GainControlGoldenCases) {
  ForEachColumn([](int c) {
    const auto inc = G729_COLUMNS(KrnAgcGainIncrement)[c];
    struct G {
      int32_t eOut, eIn;
      int16_t g0;
    };
    // For moderate ratios the increment is about 409.6 * sqrt(eIn / eOut): 409 for equal energies,
    // 819 for a ratio of 4 and 204 for 1/4. The two extreme ratios do not follow the rule and pin
    // down its limits, and an input energy of 0 gives 0.
    for (const G& g : {G{1 << 20, 1 << 20, 409}, G{1000, 1000, 409}, G{1 << 20, 1 << 22, 819}, G{1 << 22, 1 << 20, 204},
                       G{2, 1 << 30, 3275}, G{1 << 30, 2, 18}, G{12345, 0, 0}}) {
      int16_t g0 = -1;
      inc(g.eOut, g.eIn, &g0);
      EXPECT_EQ(g0, g.g0) << g.eOut << " " << g.eIn;
    }
    const auto apply = G729_COLUMNS(KrnAgcApply40)[c];
    V16 x(40, 4096);
    int16_t gain = 4096;
    apply(x.data(), 0, &gain);
    // The gain moves before it is used, so the first sample already sees 4096 * 0.9 = 3686. Since
    // 4096 is also 1.0 for this gain, samples of 4096 simply read out the gain: 3686, 3317, 2985.
    EXPECT_EQ(x[0], 3686);
    EXPECT_EQ(x[1], 3317);
    EXPECT_EQ(x[2], 2985);
    // Equal energies settle at 4089.
    gain = 4096;
    for (int i = 0; i < 10; ++i) apply(x.data(), 409, &gain);
    // The fixed point lies below 4096 because both terms are cut: 4089 * 29491 >> 15 = 3680, and
    // 3680 + 409 = 4089 again.
    EXPECT_EQ(gain, 4089);
    // Saturation at twice the level.
    x.assign(40, 0);
    x[0] = 30000;
    x[1] = -30000;
    // Runs the decay step backwards, rounding up. This gives 9103, and 9103 * 29491 >> 15 is
    // exactly 8192, a factor of 2 that takes 30000 beyond 16 bits.
    gain = static_cast<int16_t>(((8192 - 0) * 32768 + 29490) / 29491);  // the first step gives 8192
    apply(x.data(), 0, &gain);
    EXPECT_EQ(x[0], 32767);
    EXPECT_EQ(x[1], -32768);
    // A step outside the codec's range wraps the gain to 16 bits: 30000 + 29490 is -6046.
    x.assign(40, 4096);
    gain = 32767;
    apply(x.data(), 30000, &gain);
    EXPECT_EQ(x[0], -6046);
    // The wrapped gain is carried on: -6046 * 29491 >> 15 rounds down to -5442, and adding 30000
    // gives 24558.
    EXPECT_EQ(x[1], 24558);

    // Through the primitive: a quiet output is left alone and clears the gain; a silent input
    // decays the gain by 0.9 a sample.
    const auto norm = SC_AT(ScEnergyNormalize40, 82, c);
    // Samples of 0..3 have no energy after the 2-bit shift (a negative one keeps -1).
    V16 in = Random16(40, 1000, 5), out = Random16(40, 3, 6);
    for (int16_t& v : out) v = static_cast<int16_t>(v < 0 ? -v : v);
    const V16 quiet = out;
    gain = 1234;
    ASSERT_EQ(norm(in.data(), out.data(), &gain), 0);
    EXPECT_EQ(gain, 0);
    EXPECT_EQ(out, quiet);
    in.assign(40, 0);
    out.assign(40, 4096);
    gain = 4096;
    ASSERT_EQ(norm(in.data(), out.data(), &gain), 0);
    EXPECT_EQ(out[0], 3686);
    EXPECT_EQ(out[2], 2985);
    EXPECT_EQ(norm(in.data(), nullptr, &gain), -8);
  });
}

TEST(ScPostFilterA, TiltCompensation) {
  ForEachColumn([](int c) {
    const auto pre = G729_COLUMNS(KrnPreemphasisInPlace)[c];
    int16_t x[3] = {-32768, 32767, 100}, mem = 0;
    ASSERT_EQ(pre(26214, x, 3, &mem), 0);
    EXPECT_EQ(x[1], 32767);  // 32767 + 26214 clamps
    // The memory receives the last input sample, not the last filtered one.
    EXPECT_EQ(mem, 100);
    int16_t one[1] = {1000};
    mem = 2000;
    ASSERT_EQ(pre(16384, one, 1, &mem), 0);
    // The previous sample comes from the memory: 1000 - (16384 * 2000 >> 15) = 0. The memory then
    // holds the unfiltered 1000.
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(mem, 1000);
    // A null pointer wins over a zero length, which alone gives -6. Neither error touches the
    // memory.
    EXPECT_EQ(pre(0, nullptr, 0, &mem), -8);
    EXPECT_EQ(pre(0, one, 0, &mem), -6);
    EXPECT_EQ(mem, 1000);

    const auto tilt = SC_AT(ScPostFilterTilt22, 83, c);
    // Equal numerator and denominator: a unit impulse response, only the memory moves.
    int16_t a[22] = {4096, -2000, 1000, -500, 250, 0, 0, 0, 0, 0, 0};
    std::memcpy(a + 11, a, 11 * sizeof(int16_t));
    // Element 0 is the sample before the block. The filter is given data() + 1, reads that earlier
    // sample and leaves the block's last input sample in its place for the next call.
    V16 sig = Random16(41, 8000, 3);
    const V16 before = sig;
    ASSERT_EQ(tilt(a, sig.data() + 1), 0);
    EXPECT_EQ(V16(sig.begin() + 1, sig.end()), V16(before.begin() + 1, before.end()));
    EXPECT_EQ(sig[0], before[40]);
    // A low-pass response: x[n] - g x[n-1] with 0 < g <= 0.8.
    int16_t lp[22] = {4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4096, -2048};
    sig.assign(41, 1000);
    ASSERT_EQ(tilt(lp, sig.data() + 1), 0);
    // The bounds follow from the range of g on a constant signal: the output is 1000 * (1 - g),
    // more than 200 and less than 1000. Sample 5 is far enough in that its predecessor is 1000
    // too.
    EXPECT_GT(sig[5], 1000 - 26215 * 1000 / 32768);
    EXPECT_LT(sig[5], 1000);
    EXPECT_EQ(sig[0], 1000);
    EXPECT_EQ(tilt(nullptr, sig.data() + 1), -8);
  });
}

TEST(ScHistState, SizeInitAndUpdate) {
  ForEachColumn([](int c) {
    int32_t size = 0;
    ASSERT_EQ(SC_AT(ScHistStateSize, 75, c)(&size), 0);
    // Twenty bytes are ten 16-bit words. The column comparison relies on this when it passes
    // ten-word buffers as the state.
    EXPECT_EQ(size, 20);
    EXPECT_EQ(SC_AT(ScHistStateSize, 75, c)(nullptr), -8);
    PhaseDispersionState s;
    // The record is filled with junk so that the zeros expected in the history further down can
    // only come from the init call.
    std::memset(&s, 0x5A, sizeof(s));
    ASSERT_EQ(SC_AT(ScHistStateInit, 89, c)(&s), 0);
    const auto update = SC_AT(ScHistStateUpdate, 92, c);
    s.onset = 2;
    s.prevStrength = 0;
    // Only the low 16 bits of the first argument are stored, here 9000. The onset and strength set
    // just before are chosen to differ from what the update leaves, 0 and 2.
    ASSERT_EQ(update(0x10000 + 9000, 300, &s), 0);
    EXPECT_EQ(s.gainHistory[0], 9000);
    for (int k = 1; k < 6; ++k) EXPECT_EQ(s.gainHistory[k], 0);
    EXPECT_EQ(s.prevStrength, 2);
    EXPECT_EQ(s.prevCodeGain, 300);
    EXPECT_EQ(s.onset, 0);
    // Seven updates go into a history of six, newest first. It ends as 7, 6, 5, 4, 3, 2, with the
    // 1 and the earlier 9000 pushed out.
    for (int g = 1; g <= 7; ++g) ASSERT_EQ(update(g, 0, &s), 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.gainHistory[k], 7 - k);
    EXPECT_EQ(update(1, 1, nullptr), -8);
    EXPECT_EQ(SC_AT(ScHistStateInit, 89, c)(nullptr), -8);
  });
}

TEST(ScGainQuantizeMR, DecodeReproducesTheEncoderAndErasureFactor) {
  using namespace g729_tables;
  ForEachColumn([](int c) {
    const auto quantize = SC_AT(ScGainQuantizeMR, 60, c);
    const auto decode = SC_AT(ScGainDecodeMR, 91, c);
    int16_t enc[4] = {-14336, -14336, -14336, -14336}, dec[4];
    std::memcpy(dec, enc, sizeof(dec));
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      const GainFixture f = MakeGainFixture(seed + 500);
      const int32_t tame = seed % 4 == 0;
      int16_t gains[2], idx[2];
      ASSERT_EQ(quantize(f.xn.data(), f.y1.data(), f.code.data(), f.y2.data(), enc, gains, idx, tame), 0);
      // Both indices stop at 8 here, whereas the second index of ScGainQuantize goes up to 15.
      ASSERT_TRUE(idx[0] >= 0 && idx[0] < 8 && idx[1] >= 0 && idx[1] < 8);
      if (tame) {
        EXPECT_LT(gains[0], 16383);
      }
      int32_t energy = 0;
      for (int16_t v : f.code) energy += v * v;
      const int16_t fields[2] = {kMap1_6k[idx[0]], kMap2_6k[idx[1]]};
      int16_t got[2] = {0, 0};
      // The factor 1 would reduce the gains to almost nothing if it were applied. The match below
      // shows that it counts only when the fields are missing.
      ASSERT_EQ(decode(energy, 1, dec, fields, got), 0);
      EXPECT_EQ(got[0], gains[0]) << seed;
      EXPECT_EQ(got[1], gains[1]) << seed;
      EXPECT_EQ(0, std::memcmp(enc, dec, sizeof(enc))) << seed;
    }
    int16_t gains[2], idx[2];
    const GainFixture f = MakeGainFixture(7);
    EXPECT_EQ(quantize(f.xn.data(), f.y1.data(), f.code.data(), f.y2.data(), enc, gains, idx, 2), -7);
    // Erased subframes: factor 32767 takes one unit off a positive gain only; 0 clears.
    int16_t p[4] = {0, 0, 0, 0}, g[2] = {1000, -1000};
    ASSERT_EQ(decode(0, 32767, p, nullptr, g), 0);
    // The arithmetic shift rounds down: 1000 * 32767 >> 15 is 999, while -999.97 becomes -1000 and
    // so looks unchanged.
    EXPECT_EQ(g[0], 999);
    EXPECT_EQ(g[1], -1000);
    EXPECT_EQ(p[0], -4096);
    ASSERT_EQ(decode(0, 0x10000, p, nullptr, g), 0);  // low 16 bits: factor 0
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(decode(0, 1, nullptr, nullptr, g), -8);
  });
}

TEST(ScPhaseDispersion, StrengthsOnsetAndPulses) {
  ForEachColumn([](int c) {
    const auto disperse = SC_AT(ScPhaseDispersion40, 90, c);
    PhaseDispersionState s{};
    s.prevStrength = 2;
    s.prevCodeGain = 1000;
    // A history of high gains and an unchanged code gain of 1000 mean neither weak pitch nor an
    // onset, so the strength stays at 2.
    for (int16_t& g : s.gainHistory) g = 16000;
    // Strength 2: the filter is 32767, so +8192 becomes 8191 and -8192 stays.
    V16 code(40, 0), exc = Random16(40, 2000, 4), out(40);
    code[3] = 8192;
    code[17] = -8192;
    ASSERT_EQ(disperse(exc.data(), out.data(), 1000, 15000, code.data(), &s), 0);
    V16 want(40, 0);
    want[3] = 8191;
    want[17] = -8192;
    EXPECT_EQ(code, want);
    // The fourth argument is the one that enters the gain history; the third is the code gain that
    // is compared with prevCodeGain.
    EXPECT_EQ(s.gainHistory[0], 15000);
    EXPECT_EQ(s.prevStrength, 2);
    EXPECT_EQ(s.onset, 0);
    // A zero codeword leaves code zero and gives out = exc.
    code.assign(40, 0);
    ASSERT_EQ(disperse(exc.data(), out.data(), 1000, 5000, code.data(), &s), 0);
    EXPECT_EQ(code, V16(40, 0));
    EXPECT_EQ(out, exc);
    EXPECT_EQ(s.prevStrength, 0);  // a low gain: strong dispersion at once
    // A code gain more than doubled is an onset: strength 0 is raised to 1.
    ASSERT_EQ(disperse(exc.data(), out.data(), 2004, 5000, code.data(), &s), 0);
    // 2004 is just above twice the previous 1000. The onset counter starts at 2 and drops by one
    // with each call that brings no new onset.
    EXPECT_EQ(s.onset, 2);
    EXPECT_EQ(s.prevStrength, 1);
    EXPECT_EQ(s.prevCodeGain, 2004);
    // Three low gains in the history and no onset: strength 0, the strong filter.
    ASSERT_EQ(disperse(exc.data(), out.data(), 2004, 5000, code.data(), &s), 0);
    EXPECT_EQ(s.onset, 1);
    // The code gain has stayed at 2004, so there is no new onset. The counter runs out and the low
    // gains in the history take the strength back to 0.
    ASSERT_EQ(disperse(exc.data(), out.data(), 2004, 5000, code.data(), &s), 0);
    EXPECT_EQ(s.onset, 0);
    EXPECT_EQ(s.prevStrength, 0);
    code.assign(40, 0);
    code[0] = 8192;
    ASSERT_EQ(disperse(exc.data(), out.data(), 2004, 5000, code.data(), &s), 0);
    // A single pulse at 0 reads out the filter itself, scaled by 8192 / 32768, a quarter of each
    // table entry rounded down.
    for (int n = 0; n < 40; ++n) EXPECT_EQ(code[n], (8192 * g729_tables::kPhImpLow[n]) >> 15) << n;
    EXPECT_EQ(disperse(exc.data(), out.data(), 1, 1, code.data(), nullptr), -8);
  });
}

TEST(ScPostFilterFull, GainControlAndTilt) {
  ForEachColumn([](int c) {
    const auto control = SC_AT(ScPostFilterGainControl, 76, c);
    V16 in = Random16(40, 3000, 8), out(40, 0);
    // A non-zero start value, so the 0 expected below shows that a silent output clears the gain.
    int16_t gain = 777;
    ASSERT_EQ(control(in.data(), out.data(), &gain), 0);
    EXPECT_EQ(gain, 0);
    EXPECT_EQ(out, V16(40, 0));
    // Silent input: the gain decays from 1.0.
    in.assign(40, 0);
    out.assign(40, 16384);
    gain = 16384;
    ASSERT_EQ(control(in.data(), out.data(), &gain), 0);
    // Here 1.0 is 16384, so samples of 16384 read out the gain. It falls by about 0.9875 a sample,
    // and 16179 * 0.9875 = 15976.8 appears as 15977: this step rounds to nearest, unlike the cut
    // in KrnAgcApply40.
    EXPECT_EQ(out[0], 16179);
    EXPECT_EQ(out[1], 15977);
    EXPECT_EQ(out[2], 15777);
    EXPECT_EQ(gain, out[39]);
    // Steady state: equal levels keep 1.0.
    in = Random16(40, 3000, 9);
    out = in;
    gain = 16384;
    ASSERT_EQ(control(in.data(), out.data(), &gain), 0);
    EXPECT_EQ(out, in);
    EXPECT_EQ(gain, 16384);

    const auto tiltc = SC_AT(ScTiltCompensation, 77, c);
    V16 src = Random16(41, 20000, 10), dst(40);
    // A coefficient of 0, one too small to matter and one whose low 16 bits are 0 must all pass
    // the signal through. The source begins one sample early, hence the comparison from begin() +
    // 1.
    for (int32_t rc : {0, 1, 0x10000}) {
      ASSERT_EQ(tiltc(rc, src.data(), dst.data()), 0);
      EXPECT_EQ(dst, V16(src.begin() + 1, src.end())) << rc;
    }
    src.assign(41, 1000);
    ASSERT_EQ(tiltc(32767, src.data(), dst.data()), 0);
    // 1000 plus 6554 * 1000 >> 15 = 200 gives 1200, and 1200 * 20480 >> 14 = 1500. A positive
    // coefficient therefore adds part of the previous sample.
    EXPECT_EQ(dst[0], 1500);  // mu 6554, gain 20480
    EXPECT_EQ(tiltc(0, nullptr, dst.data()), -8);

    // The fixed-factor filter: a flat polynomial passes the input unscaled and unfiltered,
    // into a separate buffer whatever it held.
    const auto tilt20 = SC_AT(ScPostFilterTilt20, 81, c);
    const int16_t flat[11] = {4096};
    V16 io(50, 1234), h(20, 7);
    in = Random16(40, 10000, 11);
    ASSERT_EQ(tilt20(flat, in.data(), io.data() + 10, h.data()), 0);
    V16 impulse(20, 0);
    impulse[0] = 4096;
    EXPECT_EQ(h, impulse);
    EXPECT_EQ(V16(io.begin() + 10, io.end()), in);
    EXPECT_EQ(tilt20(flat, in.data(), nullptr, h.data()), -8);

    // The reflection coefficient's sign: a smooth response boosts an alternating signal, an
    // alternating one boosts a constant signal, through the tilt filter.
    const auto ac20 = SC_AT(ScAutocorr20, 80, c);
    V16 smooth(20), alternating(20);
    for (int n = 0; n < 20; ++n) {
      // Neighbouring values are positive (4096, 4096, 2048, 2048, ...), so the correlation at lag
      // 1 is positive. The other response flips its sign at every step and makes it negative.
      smooth[n] = static_cast<int16_t>(4096 >> (n / 2));
      alternating[n] = static_cast<int16_t>(n % 2 ? -(4096 >> n) : (4096 >> n));
    }
    V16 x(41);
    for (int n = 0; n < 41; ++n) x[n] = static_cast<int16_t>(n % 2 ? -1000 : 1000);
    ASSERT_EQ(ac20(smooth.data(), x.data() + 1), 0);
    // The filter subtracts a share of the previous sample. That sample has the opposite sign here,
    // so the size grows. In the constant case below, the share itself is negative and the sample
    // grows as well.
    EXPECT_GT(std::abs(x[20]), 1000);
    x.assign(41, 1000);
    ASSERT_EQ(ac20(alternating.data(), x.data() + 1), 0);
    EXPECT_GT(x[20], 1000);
    EXPECT_EQ(ac20(nullptr, x.data() + 1), -8);
  });
}

TEST(ScCodebookSearch, FullSearchDefaultBudgetAndPlantedPulses) {
  ForEachColumn([](int c) {
    const auto search = SC_AT(ScAlgebraicCodebookSearch, 30, c);
    V16 dn(40, 0), code(40), out(2);
    std::vector<int32_t> rr(616, 0);
    V16 want(40, 0);
    for (int i = 0; i < 4; ++i) want[i] = 8191;
    struct B {
      int32_t subframe;
      int16_t in, left;
    };
    // On subframe 0 the incoming budget is ignored and the search starts from 105. Otherwise 75 is
    // added to what was left, so 10 becomes 85. The zero target uses none of it. 0x10000 counts as
    // subframe 0 because its low 16 bits are zero.
    for (const B& b : {B{0, 99, 105}, B{0x10000, 99, 105}, B{1, 10, 85}}) {
      int16_t budget = b.in;
      ASSERT_EQ(search(dn.data(), rr.data(), code.data(), out.data(), &budget, b.subframe), 0);
      EXPECT_EQ(code, want);
      EXPECT_EQ(out, (V16{15, 0}));
      EXPECT_EQ(budget, b.left) << b.subframe;
    }
    int16_t budget = 5;
    code.assign(40, 3);
    // 0x8000 is negative as a 16-bit number and is refused as out of range, before the budget or
    // the codeword is touched.
    EXPECT_EQ(search(dn.data(), rr.data(), code.data(), out.data(), &budget, 0x8000), -7);
    EXPECT_EQ(budget, 5);
    EXPECT_EQ(code, V16(40, 3));
    EXPECT_EQ(search(dn.data(), rr.data(), code.data(), out.data(), nullptr, 0), -8);

    // Loud random targets: every triple loop counts against the budget.
    dn = Random16(40, 8000, 21);
    // -70 + 75 leaves 5, and the search stops when they are used up, at 0. -80 + 75 is already
    // negative, yet one loop is still run and counted, which gives -6.
    for (const B& b : {B{1, -70, 0}, B{1, -80, -6}}) {
      rr = UnitMatrix(c);
      budget = b.in;
      ASSERT_EQ(search(dn.data(), rr.data(), code.data(), out.data(), &budget, b.subframe), 0);
      EXPECT_EQ(budget, b.left) << b.in;
    }

    // Planted pulses over small noise are found within the first subframe's budget.
    dn = Random16(40, 200, 22);
    // These are samples 10, 36, 2 and 34. Pulses 0 and 2 are positive, so the sign word is 1 + 4 =
    // 5, and the last factor in the position word is 13 = 2 * 6 + 4 - 3.
    const int at[4] = {5 * 2, 1 + 5 * 7, 2 + 5 * 0, 4 + 5 * 6};
    const int16_t amp[4] = {7000, -6000, 6500, -8000};
    for (int i = 0; i < 4; ++i) dn[at[i]] = amp[i];
    rr = UnitMatrix(c);
    budget = 0;
    ASSERT_EQ(search(dn.data(), rr.data(), code.data(), out.data(), &budget, 0), 0);
    want.assign(40, 0);
    for (int i = 0; i < 4; ++i) want[at[i]] = amp[i] > 0 ? 8191 : -8192;
    EXPECT_EQ(code, want);
    EXPECT_EQ(out, (V16{5, static_cast<int16_t>(2 + 8 * 7 + 0 + 512 * 13)}));
  });
}

TEST(ScCodebookSearchMR1, DefaultSharedPositionAndPlantedPair) {
  using namespace g729_tables;
  // Gray code, in which neighbouring numbers differ in one bit. Both place numbers are sent this
  // way: 25 becomes 21 and 2 becomes 3, so the shared-position index below is 16 * 21 + 3 = 339.
  auto gray = [](int n) { return n ^ (n >> 1); };
  ForEachColumn([&](int c) {
    const auto search = SC_AT(ScAlgebraicCodebookSearchMR1, 61, c);
    V16 dn(40, 0), h(40, 0), code(40), y(40, 5);
    int16_t sign = -1, index = -1;
    ASSERT_EQ(search(dn.data(), h.data(), code.data(), y.data(), &sign, &index), 0);
    V16 want(40, 0);
    // A zero target again shows the starting choice, pulses at 0 and 1, both positive. The zero
    // response makes y zero whatever the pulses are.
    want[0] = want[1] = 8191;
    EXPECT_EQ(code, want);
    EXPECT_EQ(y, V16(40, 0));
    EXPECT_EQ(sign, 3);
    EXPECT_EQ(index, 0);

    // One strong track-1 position takes both pulses: the code adds, y doubles and saturates.
    dn = Random16(40, 100, 31);
    dn[6] = 9000;
    h[0] = 20000;
    h[1] = 3000;
    ASSERT_EQ(search(dn.data(), h.data(), code.data(), y.data(), &sign, &index), 0);
    want.assign(40, 0);
    want[6] = 16382;
    EXPECT_EQ(code, want);
    // Two pulses on one sample count the response twice: 40000 is held at 32767, while 6000 at the
    // next sample still fits.
    EXPECT_EQ(y[6], 32767);
    EXPECT_EQ(y[7], 6000);
    EXPECT_EQ(sign, 3);
    EXPECT_EQ(index, 16 * gray(25) + gray(2));

    // A planted pair in tracks 0 and 3 with opposite signs.
    dn = Random16(40, 100, 32);
    dn[15] = -9000;  // pulse A
    dn[13] = 8000;   // pulse B
    h.assign(40, 0);
    h[0] = 4096;
    ASSERT_EQ(search(dn.data(), h.data(), code.data(), y.data(), &sign, &index), 0);
    want.assign(40, 0);
    want[15] = -8192;
    want[13] = 8191;
    EXPECT_EQ(code, want);
    EXPECT_EQ(y[15], -4096);
    // The full 4096, although the positive pulse is stored as 8191: y follows a pulse of exactly
    // one unit, not the product with the stored value.
    EXPECT_EQ(y[13], 4096);
    // A set bit means positive. Only pulse B is positive here, so bit 0 belongs to B and bit 1 to
    // A.
    EXPECT_EQ(sign, 1);
    int iA = 0, jB = 0;
    // Looks up which table row holds the position instead of writing the row number down. If a
    // position occurred twice the last row would win, and one not found would leave 0.
    for (int k = 0; k < 32; ++k) iA = kTrackTable1[k] == 15 ? k : iA;
    for (int k = 0; k < 16; ++k) jB = kTrackTable0[k] == 13 ? k : jB;
    EXPECT_EQ(index, 16 * gray(iA) + gray(jB));
    EXPECT_EQ(search(dn.data(), nullptr, code.data(), y.data(), &sign, &index), -8);
  });
}

TEST(ScLongTermPostFilter, ChecksSilenceAndPeriodicInput) {
  ForEachColumn([](int c) {
    const auto ltp = SC_AT(ScLongTermPostFilter, 79, c);
    V16 buf(192, 0), out(40, 9);
    // 152 samples of past stand before the 40 current ones. The filter reads them through negative
    // indices.
    const int16_t* in = buf.data() + 152;
    int16_t delay = 99;
    struct A {
      int32_t gamma, T;
    };
    // One step outside each limit: the delay may be 18 to 143 and gamma 0 to 16384.
    for (const A& a : {A{0, 17}, A{0, 144}, A{-1, 40}, A{16385, 40}}) {
      EXPECT_EQ(ltp(a.gamma, a.T, in, out.data(), &delay), -7) << a.gamma << " " << a.T;
    }
    // Gamma and the delay are out of range too, but the null input decides the code.
    EXPECT_EQ(ltp(99999, 5, nullptr, out.data(), &delay), -8);
    EXPECT_EQ(out, V16(40, 9));
    EXPECT_EQ(delay, 99);
    // Silence: out = 0, delay 0.
    ASSERT_EQ(ltp(0, 18, in, out.data(), &delay), 0);
    EXPECT_EQ(out, V16(40, 0));
    EXPECT_EQ(delay, 0);
    // No correlation with the (silent) past: out = in, delay 0.
    const V16 now = Random16(40, 9000, 41);
    std::copy(now.begin(), now.end(), buf.begin() + 152);
    delay = 99;
    ASSERT_EQ(ltp(16384, 60, in, out.data(), &delay), 0);
    EXPECT_EQ(out, now);
    EXPECT_EQ(delay, 0);
    // A periodic signal: the integer period wins and the mix leaves the signal as it was.
    V16 pattern = Random16(50, 8000, 42);
    for (int i = 0; i < 192; ++i) {
      const int k = i % 50;
      // Smooths each sample with its two neighbours, taken around the end of the pattern, so the
      // result still repeats exactly every 50 samples.
      buf[i] = static_cast<int16_t>((pattern[(k + 49) % 50] + 2 * pattern[k] + pattern[(k + 1) % 50]) / 4);
    }
    for (int32_t gamma : {16384, 8192, 0}) {
      ASSERT_EQ(ltp(gamma, 50, in, out.data(), &delay), 0);
      EXPECT_EQ(delay, 50) << gamma;
      // One unit is allowed for the rounding of the two mixed parts.
      for (int n = 0; n < 40; ++n) EXPECT_NEAR(out[n], in[n], 1) << n;
    }
    // A period between samples: a fractional delay is chosen and the mix stays close to the
    // signal it predicts.
    for (int i = 0; i < 192; ++i) {
      // The period is 40 and 3/8 samples, so no whole delay fits. The two sines together stay
      // within 9000, inside 16 bits.
      const double ph = 2 * 3.14159265358979 * i / 40.375;
      buf[i] = static_cast<int16_t>(6000 * std::sin(ph) + 3000 * std::sin(2 * ph + 1));
    }
    ASSERT_EQ(ltp(16384, 40, in, out.data(), &delay), 0);
    EXPECT_TRUE(delay == 40 || delay == 41) << delay;
    for (int n = 0; n < 40; ++n) EXPECT_NEAR(out[n], in[n], 200) << n;
  });
}

// The pulses a 35-bit index describes, as a codeword.
V16 Decode35(const int16_t* index) {
  // Each of the five words covers one track with two pulses: bits 0 to 2 are the first place, bit
  // 3 its sign and bits 4 to 6 the second place.
  V16 code(40, 0);
  for (int t = 0; t < 5; ++t) {
    const int w = index[t], q0 = w & 7, q1 = (w >> 4) & 7;
    // The second sign is not sent but follows from the order of the places. Word 45 has places 5
    // and 2 and bit 3 set, and as 2 <= 5 both pulses are negative. Word 90 has places 2 and 5, so
    // the second is positive.
    const bool neg0 = (w & 8) != 0, neg1 = q1 <= q0 ? neg0 : !neg0;
    code[t + 5 * q0] = static_cast<int16_t>(code[t + 5 * q0] + (neg0 ? -4096 : 4096));
    // Added rather than assigned, because both pulses may share a sample. Equal places imply equal
    // signs, so they double to 8192 in size and do not cancel.
    code[t + 5 * q1] = static_cast<int16_t>(code[t + 5 * q1] + (neg1 ? -4096 : 4096));
  }
  return code;
}

TEST(ScCodebookSearchMR2, CodewordFilteredVectorAndIndexAgree) {
  ForEachColumn([](int c) {
    const auto search = SC_AT(ScAlgebraicCodebookSearchMR2, 62, c);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      const V16 x = Random16(40, seed % 4 == 0 ? 0 : 6000, seed), cn = Random16(40, 4000, seed + 50);
      const V16 h = Random16(40, 600, seed + 90);
      // Mode 0 places ten pulses and mode 1 twelve. 0x10000 has to act like 0, since only the low
      // 16 bits count.
      for (int32_t mode : {0, 1, 0x10000}) {
        V16 code(40), y(40), index(5);
        ASSERT_EQ(search(mode, x.data(), cn.data(), h.data(), code.data(), y.data(), index.data()), 0);
        // y is the codeword filtered by h / 2 (no saturation at these levels).
        int pulses = 0;
        // Stacked pulses are counted by their height: a sample of -8192 counts as two.
        for (int p = 0; p < 40; ++p) pulses += std::abs(code[p]) / 4096;
        const bool twelve = (mode & 0xFFFF) != 0;
        EXPECT_EQ(pulses, twelve ? 12 : 10);
        for (int n = 0; n < 40; ++n) {
          int32_t want = 0;
          // Each tap is halved before it is summed, so odd taps are rounded down one at a time.
          // Halving the finished sum would give other values.
          for (int p = 0; p <= n; ++p) want += (code[p] / 4096) * (h[n - p] >> 1);
          ASSERT_EQ(y[n], want) << n;
        }
        if (!twelve) {
          // With ten pulses the index can be decoded in full. The twelve-pulse index is only
          // checked against the range of each word below.
          EXPECT_EQ(Decode35(index.data()), code) << seed;
        } else {
          EXPECT_LT(index[0], 5 * 1024);
          for (int k = 1; k < 5; ++k) EXPECT_LT(index[k], k == 1 ? 1024 : 128);
        }
      }
    }
    // Planted pulses through a unit response are found.
    V16 x(40, 0), h(40, 0);
    h[0] = 4096;
    // Two samples in each of the five tracks, as the ten-pulse layout needs: 0 and 10 in track 0,
    // 6 and 21 in track 1, and so on.
    const int at[10] = {0, 10, 6, 21, 12, 37, 3, 28, 9, 34};
    for (int k = 0; k < 10; ++k) x[at[k]] = static_cast<int16_t>(k % 3 ? 9000 : -9000);
    V16 code(40), y(40), index(5);
    // The planted signal serves as both inputs, so the two targets agree on places and signs.
    ASSERT_EQ(search(0, x.data(), x.data(), h.data(), code.data(), y.data(), index.data()), 0);
    V16 want(40, 0);
    for (int k = 0; k < 10; ++k) want[at[k]] = static_cast<int16_t>(k % 3 ? 4096 : -4096);
    EXPECT_EQ(code, want);
    EXPECT_EQ(Decode35(index.data()), want);
    EXPECT_EQ(search(0, x.data(), nullptr, h.data(), code.data(), y.data(), index.data()), -8);
  });
}

// The primitives and most kernels here work on fixed blocks of 40, so layouts of another length
// are left out.
std::vector<Layout> Layouts40() {
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40) out.push_back(l);
  return out;
}

TEST(ScGainPostColumns, EveryRowAndKernel) {
  const std::vector<Layout> layouts = Layouts40();
  using Search = SC_FN(ScAlgebraicCodebookSearchC);
  ExpectColumnsAgree(RowColumns<Search>(70), layouts, [](Search f, Scenario& s) {
    const int16_t* dn = s.In16();
    int32_t* rr = s.InOut32(616);
    if (s.Pick(0, 1)) {  // a matrix of the codec's range half the time
      std::vector<int32_t> m(616);
      const V16 h = Random16(40, 4000, static_cast<uint32_t>(s.Pick(0, 1 << 30)));
      // The generic function is used on purpose: every column must search the same matrix, and an
      // error in a column's own matrix code would otherwise spoil this comparison.
      g729_generic::ScImpulseCorrMatrix(h.data(), m.data());
      std::memcpy(rr, m.data(), sizeof(int32_t) * 616);
    }
    return f(dn, rr, s.Out16(), s.Out16(2));
  });
  using Quant = SC_FN(ScGainQuantize);
  ExpectColumnsAgree(RowColumns<Quant>(29), layouts, [](Quant f, Scenario& s) {
    const int16_t* xn = s.In16();
    const int16_t* y1 = s.In16();
    const int16_t* code = s.In16();
    const int16_t* y2 = s.In16();
    int16_t* past = s.InOut16(4);
    // The flag runs from -1 to 2, so the refusals are compared between columns as well as the
    // results.
    return f(xn, y1, code, y2, past, s.Out16(2), s.Out16(2), s.Pick(-1, 2));
  });
  using Decode = SC_FN(ScGainDecode);
  ExpectColumnsAgree(RowColumns<Decode>(85), layouts, [](Decode f, Scenario& s) {
    const int32_t energy = s.Pick(INT32_MIN, INT32_MAX);
    int16_t* past = s.InOut16(4);
    // A draw of 0 passes null fields, which takes the erasure path.
    const int16_t* idx = s.Pick(0, 3) ? s.In16(2) : nullptr;
    return f(energy, past, idx, s.InOut16(2));
  });
  using Pitch = SC_FN(ScPostFilterPitchSearch);
  ExpectColumnsAgree(RowColumns<Pitch>(84), layouts, [](Pitch f, Scenario& s) {
    const int16_t* x = s.In16(50);
    // Requested as in/out so that the random coefficients can be overwritten with a fixed,
    // moderate polynomial. The random ones stay in use the rest of the time to exercise overflow.
    int16_t* a = s.InOut16(11);
    if (s.Pick(0, 1)) {
      const int16_t stable[11] = {4096, -3000, 1500, -700, 300, -100, 50, -20, 10, -5, 2};
      std::memcpy(a, stable, sizeof(stable));
    }
    // Delays from 15 to 148 go beyond both ends of the accepted 18 to 145.
    return f(s.Pick(15, 148), x + 10, a, s.InOut16(194), s.Out16());
  });
  using Tilt = SC_FN(ScPostFilterTilt22);
  ExpectColumnsAgree(RowColumns<Tilt>(83), layouts, [](Tilt f, Scenario& s) {
    int16_t* a = s.InOut16(22);
    if (s.Pick(0, 1)) {
      // Eleven numerator coefficients followed by eleven of the denominator, each set starting
      // with 4096.
      const int16_t pair[22] = {4096, -2400, 900,  -300, 100, 0,    0, 0, 0, 0, 0,
                                4096, -3400, 1900, -800, 300, -100, 0, 0, 0, 0, 0};
      std::memcpy(a, pair, sizeof(pair));
    }
    return f(a, s.InOut16(41) + 1);
  });
  using Agc = SC_FN(ScEnergyNormalize40);
  ExpectColumnsAgree(RowColumns<Agc>(82), layouts, [](Agc f, Scenario& s) {
    const int16_t* in = s.In16();
    int16_t* gain = s.InOut16(1);
    if (s.Pick(0, 1)) {
      const int16_t g = static_cast<int16_t>(s.Pick(0, 32767));
      std::memcpy(gain, &g, sizeof(g));
    }
    return f(in, s.InOut16(), gain);
  });
  using Size = SC_FN(ScHistStateSize);
  ExpectColumnsAgree(RowColumns<Size>(75), layouts, [](Size f, Scenario& s) { return f(s.Out32(1)); });
  using Init = SC_FN(ScHistStateInit);
  ExpectColumnsAgree(RowColumns<Init>(89), layouts,
                     [](Init f, Scenario& s) { return f(reinterpret_cast<PhaseDispersionState*>(s.InOut16(10))); });
  using Update = SC_FN(ScHistStateUpdate);
  ExpectColumnsAgree(RowColumns<Update>(92), layouts, [](Update f, Scenario& s) {
    return f(s.Pick(INT32_MIN, INT32_MAX), s.Pick(INT32_MIN, INT32_MAX),
             reinterpret_cast<PhaseDispersionState*>(s.InOut16(10)));
  });

  using QuantMR = SC_FN(ScGainQuantizeMR);
  ExpectColumnsAgree(RowColumns<QuantMR>(60), layouts, [](QuantMR f, Scenario& s) {
    const int16_t* xn = s.In16();
    const int16_t* y1 = s.In16();
    const int16_t* code = s.In16();
    const int16_t* y2 = s.In16();
    int16_t* past = s.InOut16(4);
    return f(xn, y1, code, y2, past, s.Out16(2), s.Out16(2), s.Pick(-1, 2));
  });
  using DecodeMR = SC_FN(ScGainDecodeMR);
  ExpectColumnsAgree(RowColumns<DecodeMR>(91), layouts, [](DecodeMR f, Scenario& s) {
    const int32_t energy = s.Pick(INT32_MIN, INT32_MAX), factor = s.Pick(INT32_MIN, INT32_MAX);
    int16_t* past = s.InOut16(4);
    const int16_t* idx = s.Pick(0, 3) ? s.In16(2) : nullptr;
    return f(energy, factor, past, idx, s.InOut16(2));
  });
  using Disperse = SC_FN(ScPhaseDispersion40);
  ExpectColumnsAgree(RowColumns<Disperse>(90), layouts, [](Disperse f, Scenario& s) {
    const int16_t* exc = s.In16();
    int16_t* code = s.InOut16();
    int16_t* st = s.InOut16(10);
    if (s.Pick(0, 1)) {  // a sparse codeword and a state of the codec's ranges
      int16_t sparse[40] = {};
      // The positions may coincide, so the codeword has at most four pulses.
      for (int k = 0; k < 4; ++k) sparse[s.Pick(0, 39)] = static_cast<int16_t>(s.Pick(0, 1) ? 8191 : -8192);
      std::memcpy(code, sparse, sizeof(sparse));
      // Six gains, newest first, then the strength, the previous code gain, the onset counter and
      // a last word that stays 0. The gains are mixed low and high so that different strengths
      // come up.
      const int16_t rec[10] = {static_cast<int16_t>(s.Pick(0, 16384)),
                               9000,
                               12000,
                               15000,
                               3000,
                               10000,
                               static_cast<int16_t>(s.Pick(0, 2)),
                               static_cast<int16_t>(s.Pick(0, 4000)),
                               static_cast<int16_t>(s.Pick(0, 2)),
                               0};
      std::memcpy(st, rec, sizeof(rec));
    }
    return f(exc, s.Out16(), s.Pick(INT32_MIN, INT32_MAX), s.Pick(INT32_MIN, INT32_MAX), code,
             reinterpret_cast<PhaseDispersionState*>(st));
  });
  using Control = SC_FN(ScPostFilterGainControl);
  ExpectColumnsAgree(RowColumns<Control>(76), layouts, [](Control f, Scenario& s) {
    const int16_t* in = s.In16();
    return f(in, s.InOut16(), s.InOut16(1));
  });
  using TiltC = SC_FN(ScTiltCompensation);
  ExpectColumnsAgree(RowColumns<TiltC>(77), layouts, [](TiltC f, Scenario& s) {
    const int16_t* src = s.In16(41);
    return f(s.Pick(INT32_MIN, INT32_MAX), src, s.Out16());
  });
  using Ac20 = SC_FN(ScAutocorr20);
  ExpectColumnsAgree(RowColumns<Ac20>(80), layouts, [](Ac20 f, Scenario& s) {
    const int16_t* h = s.In16(20);
    return f(h, s.InOut16(41) + 1);
  });
  using Tilt20 = SC_FN(ScPostFilterTilt20);
  ExpectColumnsAgree(RowColumns<Tilt20>(81), layouts, [](Tilt20 f, Scenario& s) {
    int16_t* a = s.InOut16(11);
    if (s.Pick(0, 1)) {
      const int16_t stable[11] = {4096, -3000, 1500, -700, 300, -100, 50, -20, 10, -5, 2};
      std::memcpy(a, stable, sizeof(stable));
    }
    int16_t* io = s.InOut16(50);
    // Half the runs filter in place, with input and output the same samples, and the other half
    // use a separate input.
    const int16_t* in = s.Pick(0, 1) ? io + 10 : s.In16();
    return f(a, in, io + 10, s.Out16(20));
  });

  using Full = SC_FN(ScAlgebraicCodebookSearch);
  ExpectColumnsAgree(RowColumns<Full>(30), layouts, [](Full f, Scenario& s) {
    const int16_t* dn = s.In16();
    int32_t* rr = s.InOut32(616);
    if (s.Pick(0, 1)) {
      std::vector<int32_t> m(616);
      const V16 h = Random16(40, 4000, static_cast<uint32_t>(s.Pick(0, 1 << 30)));
      g729_generic::ScImpulseCorrMatrix(h.data(), m.data());
      std::memcpy(rr, m.data(), sizeof(int32_t) * 616);
    }
    // Subframe 0 is forced half the time because a random 32-bit value would rarely have 16 zero
    // low bits. The random values also cover the refused negative ones.
    return f(dn, rr, s.Out16(), s.Out16(2), s.InOut16(1), s.Pick(0, 1) ? 0 : s.Pick(INT32_MIN, INT32_MAX));
  });
  using Two = SC_FN(ScAlgebraicCodebookSearchMR1);
  ExpectColumnsAgree(RowColumns<Two>(61), layouts, [](Two f, Scenario& s) {
    const int16_t* dn = s.In16();
    const int16_t* h = s.In16();
    return f(dn, h, s.Out16(), s.Out16(), s.Out16(1), s.Out16(1));
  });

  using Ltp = SC_FN(ScLongTermPostFilter);
  ExpectColumnsAgree(RowColumns<Ltp>(79), layouts, [](Ltp f, Scenario& s) {
    int16_t* in = s.InOut16(192);
    if (s.Pick(0, 2) == 0) {  // a periodic input, so the filter engages
      const int period = s.Pick(20, 140);
      int16_t v[192];
      std::memcpy(v, in, sizeof(v));
      // Copying forwards in place repeats the first period through the whole buffer, since later
      // samples read ones already replaced.
      for (int i = period; i < 192; ++i) v[i] = v[i - period];
      std::memcpy(in, v, sizeof(v));
    }
    // Gamma is sometimes set to exactly 16384, which a wide random range would seldom hit. Both
    // ranges reach two steps past their limits, so refusals are compared too.
    return f(s.Pick(-1, 3) == 3 ? 16384 : s.Pick(-2, 16386), s.Pick(16, 145), in + 152, s.Out16(), s.Out16(1));
  });

  using Ten = SC_FN(ScAlgebraicCodebookSearchMR2);
  ExpectColumnsAgree(RowColumns<Ten>(62), layouts, [](Ten f, Scenario& s) {
    const int16_t* x = s.In16();
    const int16_t* cn = s.In16();
    const int16_t* h = s.In16();
    return f(s.Pick(-1, 1), x, cn, h, s.Out16(), s.Out16(), s.Out16(5));
  });

  // Kernels with no row of their own.
  const auto log2 = G729_COLUMNS(KrnLog2);
  ExpectColumnsAgree(log2, layouts, [](decltype(log2[0]) f, Scenario& s) {
    int16_t* out = s.Out16(2);
    int16_t e, fr;
    f(s.Pick(INT32_MIN, INT32_MAX), &e, &fr);
    // The kernel writes to locals and memcpy moves the results, so the kernel's own pointers are
    // always aligned whatever the layout of the buffer.
    std::memcpy(out, &e, 2);
    std::memcpy(out + 1, &fr, 2);
    return 0;
  });
  const auto pow2 = G729_COLUMNS(KrnPow2);
  ExpectColumnsAgree(pow2, layouts, [](decltype(pow2[0]) f, Scenario& s) {
    const int32_t r = f(s.Pick(0, 30), s.Pick(0, 32767));
    std::memcpy(s.Out32(1), &r, 4);
    return 0;
  });
  const auto erasure = G729_COLUMNS(KrnGainPredictorUpdateErasure);
  ExpectColumnsAgree(erasure, layouts, [](decltype(erasure[0]) f, Scenario& s) {
    int16_t p[4];
    int16_t* q = s.InOut16(4);
    std::memcpy(p, q, sizeof(p));
    f(p);
    std::memcpy(q, p, sizeof(p));
    return 0;
  });
  const auto inc = G729_COLUMNS(KrnAgcGainIncrement);
  ExpectColumnsAgree(inc, layouts, [](decltype(inc[0]) f, Scenario& s) {
    int16_t g0;
    // The output energy starts at 1 while the input energy may be 0, the case the golden test
    // covers.
    f(s.Pick(1, INT32_MAX), s.Pick(0, INT32_MAX), &g0);
    std::memcpy(s.Out16(1), &g0, 2);
    return 0;
  });
  const auto pre = G729_COLUMNS(KrnPreemphasisInPlace);
  // This kernel takes a length, so it runs on every standard layout and not just those of 40.
  ExpectColumnsAgree(pre, StandardLayouts(), [](decltype(pre[0]) f, Scenario& s) {
    int16_t* x = s.InOut16(s.n() + 1);
    // The memory word lies directly before the samples, the same arrangement the tilt filters use.
    return f(s.Pick(-32768, 32767), x + 1, s.n(), x);
  });
  const auto ltp = G729_COLUMNS(KrnPitchPostFilter40);
  ExpectColumnsAgree(ltp, layouts, [](decltype(ltp[0]) f, Scenario& s) {
    const int16_t* x = s.In16(183);
    // The kernel returns no status, so only delays the primitive would accept are drawn.
    f(s.Pick(18, 145), x + 143, s.Out16());
    return 0;
  });
  const auto mix = G729_COLUMNS(KrnPitchPostFilterMix40);  // any weights, sums that wrap included
  ExpectColumnsAgree(mix, layouts, [](decltype(mix[0]) f, Scenario& s) {
    const int16_t* x = s.In16(183);
    // Lags stop at 143, the number of past samples before the block, so the oldest sample read is
    // the first of the buffer.
    f(s.Pick(INT32_MIN, INT32_MAX), s.Pick(INT32_MIN, INT32_MAX), s.Pick(1, 143), x + 143, s.Out16());
    return 0;
  });
}

}  // namespace
