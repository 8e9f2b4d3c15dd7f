// Pitch searches, adaptive-codebook vector, target update, sharpening, pitch gain and the
// impulse-response correlations: known answers in every column, and every column against
// the generic one.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "g729/prim_dispatch.h"
#include "g729/sc.h"
#include "g729/sc_columns.h"
#include "harness.h"

namespace {

using namespace g729test;

// As with any cast of a table entry, the row and the name must describe the same function: the row
// selects it and the name gives its signature.
#define SC_AT(name, row, column) PrimEntryAs<decltype(&g729_generic::name)>(row, column)
#define SC_FN(name) decltype(&g729_generic::name)

using V16 = std::vector<int16_t>;

// A signal repeating a random pattern of the given period, amplitude up to amp.
V16 Periodic(int period, int count, int amp, uint32_t seed) {
  // Raw mt19937 output is fixed by the C++ standard, so a seed gives the same pattern on every
  // platform. The remainder maps it to -amp..amp: amp 300 gives 0..600 minus 300.
  std::mt19937 rng(seed);
  V16 pattern(period);
  for (int16_t& v : pattern) v = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
  V16 out(count);
  for (int i = 0; i < count; ++i) out[i] = pattern[i % period];
  return out;
}

// The same with a smoothed pattern, like voiced speech: neighbouring delays correlate too.
V16 SmoothPeriodic(int period, int count, int amp, uint32_t seed) {
  const V16 white = Periodic(period, period, amp, seed);
  V16 out(count);
  for (int i = 0; i < count; ++i) {
    const int k = i % period;
    // Weights of 1, 2 and 1 over 4 cannot exceed amp. The neighbours wrap around the pattern, so
    // the seam is smoothed too and the period stays exact.
    out[i] = static_cast<int16_t>((white[(k + period - 1) % period] + 2 * white[k] + white[(k + 1) % period]) / 4);
  }
  return out;
}

V16 Impulse(int16_t h0) {
  // With h0 = 4096, which is 1.0 in Q12, filtering returns its input unchanged.
  V16 h(40, 0);
  h[0] = h0;
  return h;
}

int16_t Sat16(int v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

TEST(ScPitchOpenLoop, PlantedPeriodsSilenceAndChecks) {
  ForEachColumn([](int c) {
    for (int period : {25, 37, 57, 100, 131}) {
      SCOPED_TRACE(period);
      for (int amp : {300, 3000, 30000}) {  // scaled up, copied, scaled down
        // 143 samples of history and 80 current ones. The searches get a pointer to the first
        // current sample and look back from there.
        const V16 x = SmoothPeriodic(period, 223, amp, static_cast<uint32_t>(period));
        int16_t lag = 0;
        ASSERT_EQ(SC_AT(ScOpenLoopPitch, 37, c)(x.data() + 143, &lag), 0);
        // For period 25, delays such as 50 and 75 match just as well, so this also checks that the
        // shortest one is preferred.
        EXPECT_EQ(lag, period);
        ASSERT_EQ(SC_AT(ScOpenLoopPitchA, 74, c)(x.data() + 143, &lag), 0);
        EXPECT_EQ(lag, period);
      }
    }
    // With silence no delay beats another, and the two searches settle on different values: 80 and
    // 20.
    const V16 silent(223, 0);
    int16_t lag = 0;
    SC_AT(ScOpenLoopPitch, 37, c)(silent.data() + 143, &lag);
    EXPECT_EQ(lag, 80);
    SC_AT(ScOpenLoopPitchA, 74, c)(silent.data() + 143, &lag);
    EXPECT_EQ(lag, 20);
    // A distinctive value, to show that refused calls do not write the lag.
    lag = 77;
    EXPECT_EQ(SC_AT(ScOpenLoopPitch, 37, c)(nullptr, &lag), kPrimNullPointer);
    EXPECT_EQ(SC_AT(ScOpenLoopPitchA, 74, c)(silent.data() + 143, nullptr), kPrimNullPointer);
    EXPECT_EQ(lag, 77);
  });
}

// An excitation buffer whose past repeats with the period, the target the next 40 samples of
// that repetition, and a unit impulse response, so the filtered past equals the past.
struct ClosedLoopCase {
  explicit ClosedLoopCase(int period) : exc(Periodic(period, 194, 4000, static_cast<uint32_t>(period) + 5)) {
    // The target must be copied before the subframe is cleared. Clearing it means that a search
    // can find the samples only by looking back one period.
    xn.assign(exc.begin() + 154, exc.end());
    std::fill(exc.begin() + 154, exc.end(), int16_t{0});
  }
  V16 exc, xn, h = Impulse(4096);
};

TEST(ScPitchClosedLoop, PlantedPeriodsRangesAndChecks) {
  ForEachColumn([](int c) {
    // The periods sit at the edges of what each T can reach. With flag 0, T = 19 must find 26 and
    // T = 145 must find both 137 and 143; with flag 1, T = 145 must find 134. T = 18 and 145 are
    // themselves the ends of the accepted range.
    struct Case {
      int period, T, flag;
    } cases[] = {{40, 41, 0},   {84, 82, 0},   {100, 99, 0},  {20, 18, 0}, {26, 19, 0},
                 {143, 145, 0}, {137, 145, 0}, {134, 145, 1}, {60, 57, 1}, {20, 25, 1}};
    for (const Case& k : cases) {
      // Packs the case into one number for the failure message: period 40, T 41 and flag 0 give
      // 40410.
      SCOPED_TRACE(k.period * 1000 + k.T * 10 + k.flag);
      for (int row : {36, 72}) {
        // Each row needs a fresh case because the search writes the chosen vector into the
        // excitation buffer.
        ClosedLoopCase cl(k.period);
        V16 delay(2, -9), vec(40);
        auto f = PrimEntryAs<SC_FN(ScClosedLoopPitch)>(row, c);
        ASSERT_EQ(f(k.T, cl.xn.data(), cl.h.data(), cl.exc.data(), delay.data(), vec.data(), k.flag), 0);
        EXPECT_EQ(delay, V16({static_cast<int16_t>(k.period), 0})) << row;
        // The vector is delivered twice, in vec and in the last 40 samples of the buffer, and both
        // copies must match.
        EXPECT_EQ(vec, V16(cl.exc.begin() + 154, cl.exc.end()));
      }
      ClosedLoopCase cl(k.period);
      V16 delay(2);
      // Row 63 returns no vector and takes the flag before the delay, so it cannot share the
      // signature of rows 36 and 72.
      ASSERT_EQ(SC_AT(ScClosedLoopPitchMR, 63, c)(k.T, cl.xn.data(), cl.h.data(), cl.exc.data(), k.flag, delay.data()),
                0);
      EXPECT_EQ(delay, V16({static_cast<int16_t>(k.period), 0}));
      EXPECT_EQ(cl.exc, ClosedLoopCase(k.period).exc);  // row 63 leaves the buffer alone
    }
    ClosedLoopCase cl(50);
    V16 delay(2, 7), vec(40, 7);
    for (int row : {36, 72}) {
      auto f = PrimEntryAs<SC_FN(ScClosedLoopPitch)>(row, c);
      // 17 and 146 lie one step outside the accepted T, and 2 and -1 just outside the flag's 0 and
      // 1.
      for (auto [T, flag] : {std::pair{17, 0}, {146, 0}, {50, 2}, {50, -1}})
        EXPECT_EQ(f(T, cl.xn.data(), cl.h.data(), cl.exc.data(), delay.data(), vec.data(), flag), kPrimBadArgument);
      // T is also out of range here, so this fixes that null pointers are reported first.
      EXPECT_EQ(f(17, cl.xn.data(), nullptr, cl.exc.data(), delay.data(), vec.data(), 0), kPrimNullPointer);
    }
    EXPECT_EQ(SC_AT(ScClosedLoopPitchMR, 63, c)(146, cl.xn.data(), cl.h.data(), cl.exc.data(), 0, delay.data()),
              kPrimBadArgument);
    EXPECT_EQ(delay, V16(2, 7));
    EXPECT_EQ(vec, V16(40, 7));
    EXPECT_EQ(cl.exc, ClosedLoopCase(50).exc);
  });
}

// The in-place interpolation, written out: outputs from the ninth on read earlier outputs.
const int16_t kInter3l[31] = {29443, 25207, 14701, 3143, -4402, -5850, -2783, 1211, 3130, 2259, 0,
                              -1652, -1666, -464,  756,  1099,  550,   -245,  -634, -451, 0,    308,
                              296,   78,    -120,  -165, -79,   34,    91,    70,   0};

// The buffer is taken by value, so the caller's copy survives while this one is filled in place.
V16 AdaptiveReference(V16 e, int T0, int fr) {
  const int16_t* kI = kInter3l;
  // The delay is T0 + fr / 3. For T0 = 18, fr = -1 gives B = 136 and phase 1, which is position
  // 136 1/3; fr = 1 gives B = 135 and phase 2, which is 135 2/3. Counted back from 154 these are
  // delays of 17 2/3 and 18 1/3.
  const int phase = fr <= 0 ? -fr : 2, B = fr <= 0 ? 154 - T0 : 153 - T0;
  for (int j = 0; j < 40; ++j) {
    int64_t s = 0;
    // Ten taps on each side, at every third table entry. The reads run from B + j - 9 to B + j +
    // 10, so T0 = 144 with fr = 1 starts exactly at e[0].
    for (int i = 0; i < 10; ++i) s += e[B + j - i] * kI[phase + 3 * i] + e[B + j + 1 + i] * kI[3 - phase + 3 * i];
    // Doubles the sum, rounds and keeps the upper half. The cast does not clamp, so this reference
    // suits moderate amplitudes such as the 2000 used below.
    e[154 + j] = static_cast<int16_t>((2 * s + 0x8000) >> 16);
  }
  return e;
}

TEST(ScPitchAdaptiveVector, InPlaceOverlapSaturationAndChecks) {
  ForEachColumn([](int c) {
    for (int fr : {-1, 0, 1}) {
      V16 exc = Periodic(31, 194, 2000, 3);
      const V16 want = AdaptiveReference(exc, 18, fr);
      const int16_t delay[2] = {18, static_cast<int16_t>(fr)};
      ASSERT_EQ(SC_AT(ScAdaptiveVectorFrac3, 53, c)(delay, exc.data()), 0);
      EXPECT_EQ(exc, want);
    }
    // Reading the original subframe instead of the outputs written so far differs.
    V16 exc = Periodic(31, 194, 2000, 3);
    const V16 original = exc;
    const int16_t d18[2] = {18, 0};
    SC_AT(ScAdaptiveVectorFrac3, 53, c)(d18, exc.data());
    V16 fromOriginals = original;
    for (int j = 0; j < 40; ++j) fromOriginals[154 + j] = AdaptiveReference(original, 18, 0)[154 + j];
    EXPECT_EQ(fromOriginals, exc);  // the reference is in place too
    // Computes the same filter from a copy that never receives the outputs, to show where reading
    // in place starts to matter.
    V16 detached = original;
    for (int j = 0; j < 40; ++j) {
      V16 copy = original;
      std::copy(original.begin() + 154, original.end(), copy.begin() + 154);
      int64_t acc = 0;
      // 136 is 154 - 18, the base for a delay of 18 with fraction 0.
      for (int i = 0; i < 10; ++i) acc += copy[136 + j - i] * kInter3l[3 * i] + copy[137 + j + i] * kInter3l[3 + 3 * i];
      detached[154 + j] = static_cast<int16_t>((2 * acc + 0x8000) >> 16);
    }
    // Output j reads up to 146 + j, so the first eight stay below 154 and agree. Later ones reach
    // into the new subframe, and the two versions part.
    EXPECT_EQ(V16(exc.begin() + 154, exc.begin() + 162), V16(detached.begin() + 154, detached.begin() + 162));
    EXPECT_NE(V16(exc.begin() + 162, exc.end()), V16(detached.begin() + 162, detached.end()));

    // Full-scale samples whose signs follow the filter: the value beyond 16 bits is clamped.
    for (int sign : {1, -1}) {
      V16 loud(194, 0);
      for (int i = 0; i < 10; ++i) {
        // A delay of 144 puts B at 10, so these twenty samples are the ones the first output
        // reads. Each sign follows its tap, so all products add up in one direction.
        loud[10 - i] = static_cast<int16_t>(sign * (kInter3l[3 * i] < 0 ? -32767 : 32767));
        loud[11 + i] = static_cast<int16_t>(sign * (kInter3l[3 + 3 * i] < 0 ? -32767 : 32767));
      }
      const int16_t d[2] = {144, 0};
      SC_AT(ScAdaptiveVectorFrac3, 53, c)(d, loud.data());
      EXPECT_EQ(loud[154], sign > 0 ? 32767 : -32768);
    }
    // A loud first output whose running sum passes the 32-bit rail and comes back: the
    // saturating form keeps the clamp, the exact sum does not, and every column gives the former.
    for (int fr : {-1, 0, 1}) {
      // p is the base position for a delay of 144: 10, or 9 when the fraction is 1.
      const int phase = fr <= 0 ? -fr : 2, p = fr <= 0 ? 10 : 9;
      V16 e(194, 0);
      int64_t partial = 0;
      // Visits the taps in the order of accumulation, back and forward in turn, because the result
      // of a clamped sum depends on that order.
      for (int k = 0; k < 20; ++k) {
        const int i = k / 2, at = k % 2 == 0 ? p - i : p + 1 + i;
        const int tap = kInter3l[k % 2 == 0 ? phase + 3 * i : 3 - phase + 3 * i];
        // partial is not doubled, so 2^30 here corresponds to the 32-bit limit of the doubled sum.
        // Below it the next product pushes up, above it down.
        const int toward = partial < (int64_t{1} << 30) ? 1 : -1;  // up to the rail, then down
        e[at] = static_cast<int16_t>(tap == 0 ? 0 : (tap > 0 ? toward : -toward) * 32767);
        partial += int64_t{e[at]} * tap;
      }
      ASSERT_GE(std::abs(e[p] + e[p + 1]), 9656);  // the saturating form applies
      int32_t a = 0;
      for (int i = 0; i < 10; ++i) {
        // Replays the sum with a clamp after every single product. Clamping once at the end would
        // give a different value.
        a = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{a} + 2 * e[p - i] * kInter3l[phase + 3 * i], INT32_MIN, INT32_MAX));
        a = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{a} + 2 * e[p + 1 + i] * kInter3l[3 - phase + 3 * i], INT32_MIN, INT32_MAX));
      }
      const int16_t want = Sat16(static_cast<int>((int64_t{a} + 0x8000) >> 16));
      // Guards the test itself: if the exact sum gave the same output, the case could not tell the
      // two forms apart.
      ASSERT_NE(want, Sat16(static_cast<int>((2 * partial + 0x8000) >> 16)));
      const int16_t d[2] = {144, static_cast<int16_t>(fr)};
      SC_AT(ScAdaptiveVectorFrac3, 53, c)(d, e.data());
      EXPECT_EQ(e[154], want) << "fraction " << fr;
    }
    // 17 and 145 lie just outside the accepted delays, and 2 and -2 just outside the fractions.
    for (auto [t0, fr] : {std::pair{17, 0}, {145, 0}, {40, 2}, {40, -2}}) {
      V16 untouched(194, 5);
      const int16_t d[2] = {static_cast<int16_t>(t0), static_cast<int16_t>(fr)};
      EXPECT_EQ(SC_AT(ScAdaptiveVectorFrac3, 53, c)(d, untouched.data()), kPrimBadIndex);
      EXPECT_EQ(untouched, V16(194, 5));
    }
  });
}

TEST(ScPitchTargetAndSharpening, KnownValues) {
  ForEachColumn([](int c) {
    V16 x(40, 1234), out(40, 9);
    // 16384 is a gain of 1.0 in Q14, and y and x are the same vector, so the difference is zero.
    ASSERT_EQ(SC_AT(ScUpdateTarget40, 33, c)(16384, x.data(), x.data(), out.data()), 0);
    EXPECT_EQ(out, V16(40, 0));
    const V16 top(40, 32767), bottom(40, -32768);
    // 19661 is about 1.2, so the exact result is 32767 + 39322 = 72089, which would wrap to 6553.
    SC_AT(ScUpdateTarget40, 33, c)(19661, bottom.data(), top.data(), out.data());
    EXPECT_EQ(out, V16(40, 32767));  // saturates instead of wrapping to 6553
    EXPECT_EQ(SC_AT(ScUpdateTarget40, 33, c)(1, nullptr, top.data(), out.data()), kPrimNullPointer);

    // 0.8 of the sample one delay back, already sharpened when the delay is short.
    for (int T : {20, 5}) {
      V16 v(40);
      for (int i = 0; i < 40; ++i) v[i] = static_cast<int16_t>(i % 7 == 0 ? 20000 : 100 * i - 2000);
      V16 want = v;
      // Runs upwards so that short delays reuse sharpened samples: with T = 5, sample 10 reads the
      // updated sample 5. With T = 20, sample 21 is 20000 and sample 1 is -1900, giving 20000 -
      // 1520 = 18480.
      for (int i = T; i < 40; ++i) want[i] = Sat16(want[i] + ((26214 * want[i - T]) >> 15));
      // The function reads T samples before the pointer it gets, so it starts at v + T with 40 - T
      // samples left.
      ASSERT_EQ(SC_AT(ScPitchSharpen, 34, c)(26214, T, v.data() + T, 40 - T), 0);
      EXPECT_EQ(v, want) << T;
    }
    V16 v(40, 3);
    EXPECT_EQ(SC_AT(ScPitchSharpen, 34, c)(26214, 20, v.data() + 20, 0), kPrimBadLength);
    EXPECT_EQ(SC_AT(ScPitchSharpen, 34, c)(26214, 0, v.data() + 20, 20), kPrimBadArgument);
    EXPECT_EQ(SC_AT(ScPitchSharpen, 34, c)(26214, -3, v.data() + 20, 20), kPrimBadArgument);
    EXPECT_EQ(v, V16(40, 3));
  });
}

TEST(ScPitchGain, KnownGains) {
  const V16 unit = Impulse(4096);
  V16 a(11, 0);
  a[0] = 4096;
  // The gain is the ratio x / v in Q14, limited to 0..19661. A ratio of 2 is cut to 19661, a
  // negative one to 0, and a zero vector gives 0. From 8192 up the energy no longer fits 32 bits
  // (40 * 8192^2 is about 2.7e9), yet the gain must still be 16384.
  struct Case {
    int16_t v, x;
    int16_t gain;
  } cases[] = {{0, 100, 0},         {100, 100, 16384},     {100, 200, 19661},      {100, -100, 0},
               {8192, 8192, 16384}, {16384, 16384, 16384}, {-32768, -32768, 16384}};
  ForEachColumn([&](int c) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(k.v) + "," + std::to_string(k.x));
      const V16 v(40, k.v), x(40, k.x);
      V16 y(40), y2(40);
      // Starts at -1 because 0 is one of the expected gains.
      int16_t g = -1, g2 = -1;
      ASSERT_EQ(SC_AT(ScConvolvePitchGain, 35, c)(x.data(), unit.data(), v.data(), y.data(), &g), 0);
      EXPECT_EQ(y, v);
      EXPECT_EQ(g, k.gain);
      // The coefficients are 1.0 followed by zeros, so the synthesis filter also passes v through,
      // and both routes must give the same gain.
      ASSERT_EQ(SC_AT(ScSynthesisPitchGain, 71, c)(x.data(), a.data(), v.data(), y2.data(), &g2), 0);
      EXPECT_EQ(y2, v);
      EXPECT_EQ(g2, k.gain);
    }
    int16_t g = 0;
    V16 y(40);
    EXPECT_EQ(SC_AT(ScSynthesisPitchGain, 71, c)(unit.data(), nullptr, unit.data(), y.data(), &g), kPrimNullPointer);
  });
}

// r(i, j) of the normalised response, by its definition.
int32_t Corr(const V16& hs, int i, int j) {
  // The lag is the distance between the positions, and the later one limits the length: i = 3 and
  // j = 5 give lag 2 and 35 terms.
  const int d = std::abs(i - j), m = std::max(i, j);
  // Unsigned, so that a large sum wraps in a defined way instead of overflowing a signed type.
  uint32_t s = 0;
  for (int n = 0; n < 40 - m; ++n) s += static_cast<uint32_t>(hs[n] * hs[n + d]);
  return static_cast<int32_t>(s);
}

TEST(ScImpulseCorrelations, MatrixLayoutAndScaling) {
  ForEachColumn([](int c) {
    // 616 is 40 diagonal values plus nine blocks of 64. The sevens expose entries that are not
    // written.
    std::vector<int32_t> rr(616, 7);
    ASSERT_EQ(SC_AT(ScImpulseCorrMatrix, 31, c)(Impulse(4096).data(), rr.data()), 0);
    // The response is scaled up to 16384 first, and 16384^2 is 268435456. A single impulse has no
    // correlation at other lags, so everything after the diagonal is 0.
    for (int k = 0; k < 616; ++k) EXPECT_EQ(rr[k], k < 40 ? 268435456 : 0) << k;
    V16 h = Impulse(128);
    h[1] = 128;  // energy 32768: shifted left by 7
    SC_AT(ScImpulseCorrMatrix, 31, c)(h.data(), rr.data());
    // 128 << 7 is 16384, and two such squares make 2^29.
    EXPECT_EQ(rr[0], 1 << 29);
    // An energy of 1000 (40 * 25) gives an all-zero matrix instead of a scaled-up one.
    SC_AT(ScImpulseCorrMatrix, 31, c)(V16(40, 5).data(), rr.data());
    EXPECT_EQ(rr, std::vector<int32_t>(616, 0));

    // A decaying response (energy about 2^26, shifted left by 2): every block in its place.
    V16 decay(40), hs(40);
    for (int i = 0; i < 40; ++i) decay[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (4000 >> (i / 5)) + i);
    int64_t e = 0;
    for (int16_t v : decay) e += v * v;
    // The shift is half the spare bits of the energy, because scaling h by 2^k scales the products
    // by 2^(2k). An energy of 32768 has 15 redundant sign bits, so k = (15 - 1) >> 1 = 7.
    const int k = (__builtin_clrsb(static_cast<int32_t>(e)) - 1) >> 1;
    for (int i = 0; i < 40; ++i) hs[i] = static_cast<int16_t>(decay[i] * (1 << k));
    SC_AT(ScImpulseCorrMatrix, 31, c)(decay.data(), rr.data());
    int idx = 0;
    // The diagonal comes first, grouped by track: position t + 5 * p for tracks 0 to 4, eight
    // values each.
    for (int t = 0; t < 5; ++t)
      for (int p = 0; p < 8; ++p, ++idx) EXPECT_EQ(rr[idx], Corr(hs, t + 5 * p, t + 5 * p)) << idx;
    // The pair 3 and 4 has no block. Within a block the second position moves fastest, so index 40
    // pairs positions 0 and 1, and index 41 pairs 0 and 6.
    for (auto [t1, t2] : {std::pair{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}})
      for (int p = 0; p < 8; ++p)
        for (int q = 0; q < 8; ++q, ++idx) EXPECT_EQ(rr[idx], Corr(hs, t1 + 5 * p, t2 + 5 * q)) << idx;
    EXPECT_EQ(SC_AT(ScImpulseCorrMatrix, 31, c)(nullptr, rr.data()), kPrimNullPointer);
  });
}

TEST(ScImpulseCorrelations, BackwardFilteredTarget) {
  ForEachColumn([](int c) {
    V16 dn(40, 9);
    ASSERT_EQ(SC_AT(ScTargetImpulseCorr, 32, c)(V16(40, 0).data(), V16(40, 0).data(), 40, dn.data()), 0);
    EXPECT_EQ(dn, V16(40, 0));
    const int16_t h1 = 30, x1 = -20;
    int16_t d1 = 0;
    // One sample gives -600, doubled to -1200, and the shift by 2 leaves -300.
    SC_AT(ScTargetImpulseCorr, 32, c)(&h1, &x1, 1, &d1);
    EXPECT_EQ(d1, (2 * 30 * -20) >> 2);  // below 2^15: shift 2
    // The largest magnitude lands in 4096..8192.
    const V16 h = Periodic(40, 40, 20000, 1), x = Periodic(40, 40, 20000, 2);
    SC_AT(ScTargetImpulseCorr, 32, c)(h.data(), x.data(), 40, dn.data());
    int m = 0;
    for (int16_t v : dn) m = std::max(m, std::abs(static_cast<int>(v)));
    EXPECT_GE(m, 4096);
    EXPECT_LE(m, 8192);
    // A doubled sum of exactly -2^31 is left out of the maximum and saturates on output.
    const int16_t h2[2] = {-32768, -32768}, x2[2] = {32767, 1};
    int16_t d2[2];
    SC_AT(ScTargetImpulseCorr, 32, c)(h2, x2, 2, d2);
    EXPECT_EQ(d2[0], -32768);
    EXPECT_EQ(d2[1], (2 * -32768) >> 4);
    // The length is 0 as well, so the null pointer is reported before the length.
    EXPECT_EQ(SC_AT(ScTargetImpulseCorr, 32, c)(nullptr, x2, 0, d2), kPrimNullPointer);
    EXPECT_EQ(SC_AT(ScTargetImpulseCorr, 32, c)(h2, x2, 0, d2), kPrimBadLength);
  });
}

std::vector<Layout> PitchLayouts40() {
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40) out.push_back(l);
  return out;
}

TEST(ScPitchColumns, EveryRow) {
  const std::vector<Layout> layouts = SampledUnderSanitizers(PitchLayouts40());
  // Functions with a length argument run over every length, while the others work on fixed
  // 40-sample subframes.
  const std::vector<Layout> all = SampledUnderSanitizers(StandardLayouts());
  using Open = SC_FN(ScOpenLoopPitch);
  for (int row : {37, 74}) {
    ExpectColumnsAgree(RowColumns<Open>(row), layouts, [](Open f, Scenario& s) {
      const int16_t* src = s.In16(223);
      return f(src + 143, s.Out16(1));
    });
  }
  using Closed = SC_FN(ScClosedLoopPitch);
  for (int row : {36, 72}) {
    ExpectColumnsAgree(RowColumns<Closed>(row), layouts, [](Closed f, Scenario& s) {
      // T runs two steps past both ends of the accepted 18..145, so refusals are compared too. The
      // flag always comes out as 0 or 1.
      const int32_t T = s.Pick(16, 147), flag = s.Pick(-1, 2) == 2 ? 1 : s.Pick(0, 1);
      const int16_t* xn = s.In16(40);
      const int16_t* h = s.In16(40);
      return f(T, xn, h, s.InOut16(194), s.Out16(2), s.Out16(40), flag);
    });
  }
  using MR = SC_FN(ScClosedLoopPitchMR);
  ExpectColumnsAgree(RowColumns<MR>(63), layouts, [](MR f, Scenario& s) {
    const int32_t T = s.Pick(16, 147), flag = s.Pick(0, 1);
    const int16_t* xn = s.In16(40);
    const int16_t* h = s.In16(40);
    const int16_t* exc = s.In16(194);
    return f(T, xn, h, exc, flag, s.Out16(2));
  });
  using Adaptive = SC_FN(ScAdaptiveVectorFrac3);
  ExpectColumnsAgree(RowColumns<Adaptive>(53), layouts, [](Adaptive f, Scenario& s) {
    int16_t* delay = s.InOut16(2);
    // Includes the refused delays 17 and 145 and the refused fractions -2 and 2.
    const int16_t d[2] = {static_cast<int16_t>(s.Pick(17, 145)), static_cast<int16_t>(s.Pick(-2, 2))};
    std::memcpy(delay, d, sizeof(d));
    return f(delay, s.InOut16(194));
  });
  using Update = SC_FN(ScUpdateTarget40);
  ExpectColumnsAgree(RowColumns<Update>(33), layouts, [](Update f, Scenario& s) {
    // Any 32-bit gain may come in, so the columns must agree even far outside the Q14 range.
    const int32_t g = s.Pick(INT32_MIN, INT32_MAX);
    const int16_t* y = s.In16();
    int16_t* x = s.InOut16();
    return f(g, y, x, s.Pick(0, 1) ? x : s.Out16());  // in place half the time
  });
  using Sharpen = SC_FN(ScPitchSharpen);
  ExpectColumnsAgree(RowColumns<Sharpen>(34), all, [](Sharpen f, Scenario& s) {
    const int32_t g = s.Pick(INT32_MIN, INT32_MAX), T = s.Pick(-1, 45);
    // The 46 samples before v + 46 cover the longest delay drawn, 45.
    int16_t* v = s.InOut16(s.n() + 46);
    return f(g, T, v + 46, s.n());
  });
  using Gain = SC_FN(ScConvolvePitchGain);
  for (int row : {35, 71}) {
    ExpectColumnsAgree(RowColumns<Gain>(row), layouts, [row](Gain f, Scenario& s) {
      const int16_t* xn = s.In16();
      // Row 35 takes a 40-sample impulse response and row 71 eleven filter coefficients, through
      // the same parameter.
      int16_t* filter = s.InOut16(row == 35 ? 40 : 11);
      if (row == 71) {
        // Half the runs of row 71 use this filter, whose coefficients shrink steadily; the others
        // keep the raw fill.
        const int16_t a[11] = {4096, -3000, 1500, -700, 300, -100, 50, -20, 10, -5, 2};
        if (s.Pick(0, 1)) std::memcpy(filter, a, sizeof(a));
      }
      const int16_t* v = s.In16();
      return f(xn, filter, v, s.Out16(), s.Out16(1));
    });
  }
  using Matrix = SC_FN(ScImpulseCorrMatrix);
  ExpectColumnsAgree(RowColumns<Matrix>(31), layouts, [](Matrix f, Scenario& s) {
    const int16_t* h = s.In16();
    // Room for the whole matrix, 40 + 9 * 64 values.
    return f(h, s.Out32(616));
  });
  using Target = SC_FN(ScTargetImpulseCorr);
  ExpectColumnsAgree(RowColumns<Target>(32), all, [](Target f, Scenario& s) {
    const int16_t* h = s.In16();
    const int16_t* x = s.In16();
    return f(h, x, s.n(), s.Out16());
  });
}

}  // namespace
