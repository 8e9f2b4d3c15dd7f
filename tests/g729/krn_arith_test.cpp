// Element-wise kernels: every column against generic, and the generic bodies on the cases where
// wrapping, saturation or the shift count decide the result.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "g729/kernels.h"
#include "g729/kernels/gauss_jumps.h"
#include "g729/sc_columns.h"
#include "harness.h"

namespace {

using namespace g729test;

// Half of 1 << s, so that adding it before the shift rounds to nearest: s = 15 gives 16384. A
// count of zero is handled apart because 1 << -1 is undefined; s = 31 gives 1 << 30, which still
// fits int32_t.
int32_t Round(int32_t s) {
  return s == 0 ? 0 : 1 << (s - 1);
}

TEST(KrnArith, ScaledProductsColumnsAgree) {
  const auto layouts = StandardLayouts({240});
  using Mul = decltype(&g729_generic::KrnMulScaled16);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulScaled16), layouts, [](Mul f, Scenario& s) {
    const int32_t sf = s.Pick(0, 3) ? 15 : s.Pick(0, 31);
    const int16_t* a = s.In16();
    int16_t* b = s.InOut16();
    f(a, b, s.Pick(0, 1) ? b : s.Out16(), s.n(), sf, Round(sf));  // in place half of the time
    return 0;
  });
  using InPlace = decltype(&g729_generic::KrnMulConstInPlace);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulConstInPlace), layouts, [](InPlace f, Scenario& s) {
    // k takes the whole 32-bit range here, unlike the 16-bit k of KrnMulConstScaled16 below, so
    // the columns must also agree where the product leaves 32 bits.
    const int32_t sf = s.Pick(0, 31), k = s.Pick(INT32_MIN, INT32_MAX);
    f(k, s.InOut16(), s.n(), sf, Round(sf));
    return 0;
  });
  using Into = decltype(&g729_generic::KrnMulConstScaled16);
  ExpectColumnsAgree(G729_COLUMNS(KrnMulConstScaled16), layouts, [](Into f, Scenario& s) {
    // A quarter of the runs force k to -32768, the one value whose product with a sample of -32768
    // is 2^30, the largest magnitude two 16-bit factors can reach.
    const int32_t sf = s.Pick(0, 1) ? 15 : s.Pick(0, 31), k = s.Pick(0, 3) ? s.Pick(-32768, 32767) : -32768;
    const int16_t* src = s.In16();
    f(src, k, s.Out16(), s.n(), sf, Round(sf));
    return 0;
  });
}

TEST(KrnArith, ScaledProductsRoundAndSaturateInEveryColumn) {
  // The expected value is (a * b + r) >> s, clamped to 16 bits. Halves go up: -5 * 16384 + 16384
  // is -65536 and >> 15 gives -2, while 5 * 16384 + 16384 is 98304 and gives 3.
  const struct {
    int16_t a, b;
    int32_t s, r, out;
  } cases[] = {
      {200, 200, 0, 0, 32767},
      {200, -200, 0, 0, -32768},
      {16384, 16384, 15, 16384, 8192},
      {-32768, -32768, 15, 16384, 32767},
      {-32768, 32767, 15, 16384, -32767},
      {-5, 16384, 15, 16384, -2},
      {5, 16384, 15, 16384, 3},
      {1, 32768 - 32767, 16, 32768, 0},
      {128, 256, 16, 32768, 1},
      {2, 20000, 0, 0, 32767},
      {3, 16384, 15, 16384, 2},
      {-3, 16384, 15, 16384, -1},
      {1000, 7, 3, 4, 875},
      {-1000, 7, 3, 4, -875},
  };
  ForEachColumn([&](int column) {
    for (const auto& c : cases) {
      // 17 equal elements reach every block and tail size.
      std::vector<int16_t> a(17, c.a), b(17, c.b), out(17);
      G729_COLUMNS(KrnMulScaled16)[column](a.data(), b.data(), out.data(), 17, c.s, c.r);
      EXPECT_EQ(out, std::vector<int16_t>(17, static_cast<int16_t>(c.out))) << c.a << "*" << c.b << ">>" << c.s;
      G729_COLUMNS(KrnMulConstScaled16)[column](a.data(), c.b, out.data(), 17, c.s, c.r);
      EXPECT_EQ(out, std::vector<int16_t>(17, static_cast<int16_t>(c.out))) << c.a << "*" << c.b << ">>" << c.s;
      // The in-place form has to come last: it overwrites a, which both calls above read.
      G729_COLUMNS(KrnMulConstInPlace)[column](c.b, a.data(), 17, c.s, c.r);
      EXPECT_EQ(a, std::vector<int16_t>(17, static_cast<int16_t>(c.out))) << c.a << "*" << c.b << ">>" << c.s;
    }
  });
}

TEST(KrnArith, ShiftSat32To16) {
  using Fn = decltype(&g729_generic::KrnShiftSat32To16);
  ExpectColumnsAgree(G729_COLUMNS(KrnShiftSat32To16), StandardLayouts({320}), [](Fn f, Scenario& s) {
    // Negative counts and counts of 32 or more are undefined for >> in C++, so a kernel has to
    // settle them before it shifts, and the columns have to settle them alike.
    const int32_t shifts[] = {0, 1, 15, 16, 31, 32, 40, -1, INT32_MIN};
    const int32_t* src = s.In32();
    f(src, s.Out16(), s.n(), shifts[s.Pick(0, 8)]);
    return 0;
  });
  const struct {
    std::vector<int32_t> src;
    int32_t shift;
    std::vector<int16_t> dst;
  } cases[] = {
      {{65536, -65536, 32767 * 32768, INT32_MIN}, 15, {2, -2, 32767, -32768}},
      {{-1, 1, -3}, 1, {-1, 0, -2}},  // no rounding: towards minus infinity
      {{INT32_MAX, -5}, 40, {0, -1}},
      {{5, -5}, -1, {0, -1}},  // a negative count reads as a large unsigned one
      {{70000, -70000}, 0, {32767, -32768}},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> out(c.src.size());
    // Only the generic body is held to these values; the comparison above ties the other columns
    // to it.
    g729_generic::KrnShiftSat32To16(c.src.data(), out.data(), static_cast<int32_t>(c.src.size()), c.shift);
    EXPECT_EQ(out, c.dst) << c.shift;
  }
}

}  // namespace

namespace {

TEST(KrnNoise, JumpMapsAndColumns) {
  const auto& t = g729::kGaussJumps;
  // Entries jump whole numbers of steps of seed * 31821 + 13849 mod 2^16. Entry 0 is one step,
  // entry 4 two (31821 * 31821 mod 65536 = 44841), entry 40 eleven, entry 44 twelve and entry 47
  // forty-eight. That last add, 57488, is therefore also the end seed after four samples from seed
  // 0 in the test below.
  const struct {
    int entry;
    uint16_t mul, add;
  } maps[] = {{0, 31821, 13849}, {4, 44841, 38814}, {40, 63477, 64279}, {44, 16561, 57348}, {47, 39105, 57488}};
  for (const auto& m : maps) {
    EXPECT_EQ(t.mul[m.entry], m.mul) << m.entry;
    EXPECT_EQ(t.add[m.entry], m.add) << m.entry;
  }
  using Fn = decltype(&g729_generic::KrnGaussNoise);
  ExpectColumnsAgree(G729_COLUMNS(KrnGaussNoise), StandardLayouts({400}), [&](Fn f, Scenario& s) {
    int16_t* seed = s.InOut16(1);
    // The count is rounded down to a multiple of four and the output buffer is sized to match; the
    // primitive below is what runs lengths such as 3 and 5.
    f(seed, s.Out16(s.n() & ~3), t.mul, t.add, s.n() & ~3);
    return 0;
  });
}

TEST(KrnNoise, KnownSequencesThroughThePrimitive) {
  using Noise = decltype(&g729_generic::ScGaussNoise);
  const struct {
    int16_t seed;
    std::vector<int16_t> out;
    uint16_t end;
  } cases[] = {
      {0, {536, -285, -773, 2}, 57488},
      {0, {536, -285, -773, 2, -106}, 9108},
      {12345, {799, 257, 1114, -440, -20, 102, -810, 604}, 62169},
  };
  ForEachColumn([&](int column) {
    for (const auto& c : cases) {
      int16_t seed = c.seed;
      std::vector<int16_t> out(c.out.size());
      ASSERT_EQ(PrimEntryAs<Noise>(52, column)(&seed, out.data(), static_cast<int32_t>(out.size())), 0);
      EXPECT_EQ(out, c.out);
      // The state is 16 bits kept in a signed word: 57488 is stored as -8048, hence the cast
      // before comparing.
      EXPECT_EQ(static_cast<uint16_t>(seed), c.end);
    }
    // Pieces continue one stream: 8 at once, or 3 and 5.
    int16_t a = 777, b = 777, whole[8], parts[8];
    PrimEntryAs<Noise>(52, column)(&a, whole, 8);
    PrimEntryAs<Noise>(52, column)(&b, parts, 3);
    PrimEntryAs<Noise>(52, column)(&b, parts + 3, 5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, std::memcmp(whole, parts, sizeof whole));
  });
}

}  // namespace
