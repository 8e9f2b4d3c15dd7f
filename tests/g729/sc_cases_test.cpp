// Known answers of the speech-coding primitives, checked in every column.
#include <array>
#include <cstdint>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/prim_dispatch.h"
#include "g729/sc.h"
#include "g729/sc_columns.h"
#include "harness.h"

namespace {

using namespace g729test;

// The body of a row in one column.
#define SC_AT(name, row, column) PrimEntryAs<decltype(&g729_generic::name)>(row, column)

using V16 = std::vector<int16_t>;

// Builds a full set of 11 coefficients, a[0] to a[10], from the leading ones; the rest stay 0. The
// copy has no bound of its own, so a list longer than 11 would write past the vector.
V16 Coeffs(std::initializer_list<int16_t> head) {
  V16 a(11, 0);
  std::copy(head.begin(), head.end(), a.begin());
  return a;
}

TEST(ScArithmetic, EdgeValuesAndStatuses) {
  ForEachColumn([](int c) {
    int16_t lo = -32768, one = 1, out = 0;
    // (-32768)^2 is 2^30, and shifted by 15 that is 32768, one more than an int16_t holds. The
    // answer must therefore clamp to 32767 rather than wrap to -32768.
    EXPECT_EQ(SC_AT(ScMulScaled16, 24, c)(&lo, &lo, &out, 1, 15), 0);
    EXPECT_EQ(out, 32767);
    int16_t big = 300;
    EXPECT_EQ(SC_AT(ScMulScaled16, 24, c)(&big, &big, &out, 1, 0), 0);
    EXPECT_EQ(out, 32767);

    // With a shift of 1 each product 1 * 1 becomes 0 before the addition, so the sum is 0. The
    // next call takes the same input through the rounding row: (1 + 1 + 1) >> 1 is 1. The pair
    // tells the two rows apart, since they share a signature.
    EXPECT_EQ(SC_AT(ScWeightedSum16, 27, c)(&one, 1, &one, 1, &out, 1, 1), 0);
    EXPECT_EQ(out, 0);  // each product shifted on its own
    EXPECT_EQ(SC_AT(ScWeightedSumRound16, 28, c)(&one, 1, &one, 1, &out, 1, 1), 0);
    EXPECT_EQ(out, 1);  // one rounding on the sum
    // Both products are 2^30, so their sum already passes INT32_MAX before the rounding term is
    // added. A column that adds in plain 32 bits would turn negative here and end at the wrong
    // limit.
    EXPECT_EQ(SC_AT(ScWeightedSumRound16, 28, c)(&lo, -32768, &lo, -32768, &out, 1, 15), 0);
    EXPECT_EQ(out, 32767);  // 2^31 + r saturates rather than wraps

    int16_t hi = 32767;
    // The four expected averages fit halving each operand before adding: 32767 >> 1 is 16383,
    // twice that is 32766; 1 >> 1 is 0; -1 >> 1 is -1, which gives -2. An average taken on the
    // full sum would return 32767, 1 and -1 instead.
    EXPECT_EQ(SC_AT(ScAverage16, 41, c)(&lo, &lo, &out, 1), 0);
    EXPECT_EQ(out, -32768);
    EXPECT_EQ(SC_AT(ScAverage16, 41, c)(&hi, &hi, &out, 1), 0);
    EXPECT_EQ(out, 32766);
    int16_t m1 = -1;
    EXPECT_EQ(SC_AT(ScAverage16, 41, c)(&one, &one, &out, 1), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(SC_AT(ScAverage16, 41, c)(&m1, &m1, &out, 1), 0);
    EXPECT_EQ(out, -2);

    V16 x = {1000, -7, 32767};
    EXPECT_EQ(SC_AT(ScMulConstInPlace, 78, c)(0, x.data(), 3, 9), 0);
    EXPECT_EQ(x, V16({0, 0, 0}));
    x = {1000, -7, 300};
    // At scale 0 the products are stored as they are: 200 * -7 is -1400, while 200000 and 60000
    // both clamp to 32767.
    EXPECT_EQ(SC_AT(ScMulConstInPlace, 78, c)(200, x.data(), 3, 0), 0);
    EXPECT_EQ(x, V16({32767, -1400, 32767}));
    // The constant is the low 16 bits of its argument.
    x = {2, 3, 4};
    // The low half of the constant is 16384, or 0.5 at scale 15, so 2, 3, 4 become 1, 1.5, 2. The
    // 1.5 must come out as 2, which shows that the shift rounds. Source and destination are the
    // same array here.
    EXPECT_EQ(SC_AT(ScMulConstScaled16, 93, c)(x.data(), 0x10000 + 16384, x.data(), 3, 15), 0);
    EXPECT_EQ(x, V16({1, 2, 2}));

    // Checks in order; nothing written on failure.
    out = 77;
    EXPECT_EQ(SC_AT(ScMulScaled16, 24, c)(&one, nullptr, &out, 1, 0), -8);
    // Two arguments are bad at once, so the status shows which check runs first. This row tests
    // the length before the scale and gives -6, whereas the two weighted sums below give -13 for
    // the same pair because they test the scale first. Callers may depend on the code they get, so
    // keep each row's order.
    EXPECT_EQ(SC_AT(ScMulScaled16, 24, c)(&one, &one, &out, 0, -1), -6);
    EXPECT_EQ(SC_AT(ScMulScaled16, 24, c)(&one, &one, &out, 1, -1), -13);
    EXPECT_EQ(SC_AT(ScWeightedSum16, 27, c)(&one, 1, &one, 1, &out, 0, -1), -13);
    EXPECT_EQ(SC_AT(ScWeightedSumRound16, 28, c)(&one, 1, &one, 1, &out, 0, -1), -13);
    EXPECT_EQ(SC_AT(ScWeightedSum16, 27, c)(&one, 1, &one, 1, &out, -3, 0), -6);
    EXPECT_EQ(SC_AT(ScMulConstInPlace, 78, c)(1, &out, 0, -1), -6);
    EXPECT_EQ(SC_AT(ScMulConstScaled16, 93, c)(&one, 1, &out, 1, -1), -13);
    EXPECT_EQ(SC_AT(ScAverage16, 41, c)(nullptr, &one, &out, 1), -8);
    // The value set before the failing calls must survive them; several of those calls had a valid
    // pointer to it.
    EXPECT_EQ(out, 77);
  });
}

TEST(ScArithmetic, InvSqrtEndPoints) {
  ForEachColumn([](int c) {
    std::vector<int32_t> x = {0, -1, INT32_MIN, 1, 4, INT32_MAX, 1 << 30};
    EXPECT_EQ(SC_AT(ScInvSqrt32, 51, c)(x.data(), static_cast<int32_t>(x.size())), 0);
    // The results track 2^30 / sqrt(x): 4 gives just under 2^29, 2^30 gives 32767 and INT32_MAX
    // gives 23170. Zero and negative inputs have no root and share the fixed answer 1073741823, so
    // they are not reported as errors.
    EXPECT_EQ(x, std::vector<int32_t>({1073741823, 1073741823, 1073741823, 1073709056, 536854528, 23170, 32767}));
    EXPECT_EQ(SC_AT(ScInvSqrt32, 51, c)(x.data(), 0), -6);
    EXPECT_EQ(SC_AT(ScInvSqrt32, 51, c)(nullptr, 1), -8);
  });
}

TEST(ScArithmetic, GaussNoiseSequencesAndSeeds) {
  // The plain generator, one step at a time, as the reference.
  auto reference = [](int16_t seed, int n, int16_t* seed_after) {
    V16 out;
    for (int i = 0; i < n; ++i) {
      int32_t sum = 0;
      for (int j = 0; j < 12; ++j) {
        // The product of a 16-bit seed and 31821 stays below 2^31, so the int arithmetic cannot
        // overflow; the cast then keeps the low 16 bits as the next seed. From 0 the seeds run
        // 13849, -26722 and so on.
        seed = static_cast<int16_t>(seed * 31821 + 13849);
        sum += seed;
      }
      // Twelve seeds add up to at most 12 * 32768 = 393216 in magnitude, and shifted by 7 that is
      // 3072, so the cast to 16 bits loses nothing.
      out.push_back(static_cast<int16_t>(sum >> 7));
    }
    *seed_after = seed;
    return out;
  };
  ForEachColumn([&](int c) {
    const auto noise = SC_AT(ScGaussNoise, 52, c);
    int16_t seed = 0;
    V16 out(4);
    EXPECT_EQ(noise(&seed, out.data(), 4), 0);
    // Fixed numbers next to the computed reference: four samples from seed 0 take 48 generator
    // steps and leave the seed at -8048. They would catch a mistake made in both the reference and
    // the columns.
    EXPECT_EQ(out, V16({536, -285, -773, 2}));
    EXPECT_EQ(seed, -8048);

    for (int16_t start : {int16_t{0}, int16_t{11111}, int16_t{-32768}, int16_t{12345}, int16_t{-1}}) {
      // The lengths sit just below, on and just above 4 and 40, so a column that works in groups
      // has to get its leftover samples right as well as the full groups.
      for (int n : {1, 3, 4, 5, 40, 41}) {
        int16_t want_seed = 0, got_seed = start;
        const V16 want = reference(start, n, &want_seed);
        V16 got(n);
        EXPECT_EQ(noise(&got_seed, got.data(), n), 0);
        EXPECT_EQ(got, want) << "seed " << start << " n " << n;
        EXPECT_EQ(got_seed, want_seed);
      }
      // Two calls of 20 continue exactly as one of 40; so do calls of 7 and 33.
      int16_t s1 = start, s2 = start, s3 = start;
      // The seed is all that passes from one call to the next. However 40 samples are split, each
      // call must leave the seed exactly 12 steps per sample further on, even when a part such as
      // 7 or 33 is odd.
      V16 one(40), two(40), odd(40);
      noise(&s1, one.data(), 40);
      noise(&s2, two.data(), 20);
      noise(&s2, two.data() + 20, 20);
      noise(&s3, odd.data(), 7);
      noise(&s3, odd.data() + 7, 33);
      EXPECT_EQ(one, two);
      EXPECT_EQ(one, odd);
      EXPECT_EQ(s1, s2);
      EXPECT_EQ(s1, s3);
    }
    int16_t s = 5;
    EXPECT_EQ(noise(&s, out.data(), 0), -6);
    EXPECT_EQ(noise(nullptr, out.data(), 1), -8);
    // A refused length must not advance the seed, or the caller's noise sequence would slip.
    EXPECT_EQ(s, 5);
  });
}

TEST(ScSynthesis, IdentityImpulseAndWrap) {
  ForEachColumn([](int c) {
    const auto in_place = SC_AT(ScSynthesisFilter10InPlace, 20, c);
    const auto into = SC_AT(ScSynthesisFilter10, 21, c);
    const auto sat_in_place = SC_AT(ScSynthesisFilter10InPlaceSat, 25, c);
    const auto any = SC_AT(ScSynthesisFilter, 66, c);
    // 4096 is 1.0 at scale 12 and the other ten coefficients are 0, so the output equals the input
    // whatever the filter memory holds. That is why the memory can be filled with 1234.
    const V16 identity = Coeffs({4096});
    const V16 mem(10, 1234);
    V16 x(40);
    // The ramp runs from -32768 to 31075 and so covers nearly the whole 16-bit range without
    // wrapping.
    for (int i = 0; i < 40; ++i) x[i] = static_cast<int16_t>(i * 1637 - 32768);
    // Besides a single sample and a subframe of 40, these lengths lie just past the order of 10,
    // where the outputs stop depending on the memory and depend on earlier outputs alone.
    for (int n : {1, 11, 12, 13, 14, 15, 40}) {
      V16 y(n), z(x.begin(), x.begin() + n);
      EXPECT_EQ(into(identity.data(), x.data(), y.data(), n, 12, mem.data()), 0);
      EXPECT_EQ(y, z);
      EXPECT_EQ(in_place(identity.data(), z.data(), n, 12, nullptr), 0);
      EXPECT_EQ(y, z);
      EXPECT_EQ(any(identity.data(), 10, x.data(), y.data(), n, nullptr), 0);
      EXPECT_EQ(y, z);
    }
    // The impulse 2^sf gives a[0] first.
    for (int sf : {12, 13}) {
      const V16 a = Coeffs({3000, -2000, 500, 0, 0, 0, 0, 0, 0, 0, 7});
      V16 imp(12, 0), y(12), h(12);
      // The output is the input times a[0], shifted right by sf, so an input of 2^sf (4096 or
      // 8192) brings out a[0] = 3000 unchanged in y[0]. Twelve samples reach one past the last
      // coefficient, a[10] = 7.
      imp[0] = static_cast<int16_t>(1 << sf);
      EXPECT_EQ(into(a.data(), imp.data(), y.data(), 12, sf, nullptr), 0);
      EXPECT_EQ(y[0], 3000);
      // The impulse response equals the zero-state response to 2^sf.
      EXPECT_EQ(SC_AT(ScImpulseResponse, 73, c)(a.data(), h.data(), 12, sf), 0);
      EXPECT_EQ(h, y);
    }
    // Without a clamp the wrapped value is stored: 32767 * 32767 / 4096 reads -16.
    const V16 loud = Coeffs({32767});
    // 32767 * 32767 >> 12 is 262128, or 0x3FFF0, whose low 16 bits are 0xFFF0 = -16. The feedback
    // coefficients are 0, so each of the 40 samples gives the same value.
    V16 full(40, 32767);
    EXPECT_EQ(in_place(loud.data(), full.data(), 40, 12, mem.data()), 0);
    EXPECT_EQ(full, V16(40, -16));
    full.assign(40, 32767);
    // The saturating row returns 12 to report the clamp, yet it still writes the whole block. 12
    // is thus a warning that goes with valid output, unlike the negative codes.
    EXPECT_EQ(sat_in_place(loud.data(), full.data(), 40, 12, mem.data()), 12);
    EXPECT_EQ(full, V16(40, 32767));
  });
}

TEST(ScSynthesis, EveryClampIsReported) {
  ForEachColumn([](int c) {
    const auto into = SC_AT(ScSynthesisFilter10, 21, c);
    // v = 98303 (0x17FFF): its low 16 bits already equal the clamp value, it is still reported.
    const V16 a = Coeffs({32765});
    const V16 zero_mem(10, 0);
    for (int n : {6, 12, 40}) {
      V16 x(n, 0), y(n);
      // 32765 * 12289 + 2048, shifted by 12, is 98303; without the rounding term it would be
      // 98302. The sample sits at index 5, which is the last one when n is 6 and lies within the
      // first ten outputs for the longer blocks.
      x[5] = 12289;
      // Comparing the stored sample with the unclamped one in 16 bits would miss this case,
      // because both read 32767. The overflow has to be detected on the wide value.
      EXPECT_EQ(into(a.data(), x.data(), y.data(), n, 12, zero_mem.data()), 12) << n;
      EXPECT_EQ(y[5], 32767);
      EXPECT_EQ(into(a.data(), x.data(), y.data(), n, 12, nullptr), 0);
      EXPECT_EQ(y[5], 32767);  // 0x17FFF wraps to the same value
    }
    // An output of 40000: wrapped to -25536 and fed back without a memory, clamped with one.
    const V16 echo = Coeffs({8192, -4096});
    V16 x(40, 0), y(40);
    x[0] = 20000;
    EXPECT_EQ(into(echo.data(), x.data(), y.data(), 40, 12, nullptr), 0);
    EXPECT_EQ(y[0], -25536);
    EXPECT_EQ(y[1], -25536);
    EXPECT_EQ(into(echo.data(), x.data(), y.data(), 40, 12, zero_mem.data()), 12);
    EXPECT_EQ(y[0], 32767);
    EXPECT_EQ(y[1], 32767);
    // Order-10 rows of any order report the same.
    EXPECT_EQ(SC_AT(ScSynthesisFilter, 66, c)(echo.data(), 10, x.data(), y.data(), 40, zero_mem.data()), 12);
    V16 in_place = x;
    // The in-place row must feed back the clamped samples too, so its block has to equal the one
    // the two-buffer row has just written.
    EXPECT_EQ(SC_AT(ScSynthesisFilterInPlace, 65, c)(echo.data(), 10, in_place.data(), 40, zero_mem.data()), 12);
    EXPECT_EQ(in_place, y);
  });
}

TEST(ScSynthesis, MemoryOneSampleAndExtremeCoefficient) {
  ForEachColumn([](int c) {
    const V16 a = Coeffs({4000, 100, -200, 300, -400, 500, -600, 700, -800, 900, -1000});
    V16 mem(10);
    for (int k = 0; k < 10; ++k) mem[k] = static_cast<int16_t>(1000 * (k + 1));
    for (int sf : {12, 13}) {
      int16_t x = 777, y = 0;
      int32_t s = 777 * 4000 + (1 << (sf - 1));
      for (int k = 1; k <= 10; ++k) s -= a[k] * mem[10 - k];
      EXPECT_EQ(SC_AT(ScSynthesisFilter10, 21, c)(a.data(), &x, &y, 1, sf, mem.data()), 0);
      EXPECT_EQ(y, s >> sf);
      EXPECT_EQ(SC_AT(ScSynthesisFilter10, 21, c)(a.data(), &x, &y, 1, sf, nullptr), 0);
      // Without a memory only the input term is left: 777 * 4000 plus half a step. At scale 12
      // that is 3110048 >> 12 = 759, and at scale 13 it is 3112096 >> 13 = 379.
      EXPECT_EQ(y, (777 * 4000 + (1 << (sf - 1))) >> sf);
    }
    // A coefficient of -32768 is used exactly.
    const V16 edge = Coeffs({4096, -32768});
    V16 x(12, 0), y(12), h(12);
    x[0] = 32767;
    EXPECT_EQ(SC_AT(ScSynthesisFilter10InPlace, 20, c)(edge.data(), x.data(), 12, 12, nullptr), 0);
    EXPECT_EQ(x[0], 32767);
    EXPECT_EQ(x[1], -8);
    EXPECT_EQ(x[2], -64);
    EXPECT_EQ(SC_AT(ScImpulseResponse, 73, c)(edge.data(), h.data(), 12, 12), 0);
    EXPECT_EQ(h[0], 4096);
    // The same recursion starting from 4096 gives 32768, which wraps to -32768; eight times that
    // is -262144, whose low 16 bits are 0.
    EXPECT_EQ(h[1], -32768);
    EXPECT_EQ(h[2], 0);
    // n = 1 writes only h[0].
    V16 one = {5, 5};
    EXPECT_EQ(SC_AT(ScImpulseResponse, 73, c)(a.data(), one.data(), 1, 13), 0);
    EXPECT_EQ(one, V16({4000, 5}));
    // Scale factors other than 12 and 13, and lengths, are refused before anything is written.
    for (int sf : {11, 14}) {
      EXPECT_EQ(SC_AT(ScSynthesisFilter10InPlace, 20, c)(a.data(), one.data(), 2, sf, nullptr), -13);
      EXPECT_EQ(SC_AT(ScSynthesisFilter10, 21, c)(a.data(), one.data(), one.data(), 2, sf, nullptr), -13);
      EXPECT_EQ(SC_AT(ScSynthesisFilter10InPlaceSat, 25, c)(a.data(), one.data(), 2, sf, nullptr), -13);
      EXPECT_EQ(SC_AT(ScImpulseResponse, 73, c)(a.data(), one.data(), 2, sf), -13);
    }
    // Scale 11 is bad here as well, yet the length error wins; on the next line the null pointer
    // wins over both. The order is pointers, then length, then scale.
    EXPECT_EQ(SC_AT(ScSynthesisFilter10, 21, c)(a.data(), one.data(), one.data(), 0, 11, nullptr), -6);
    EXPECT_EQ(SC_AT(ScSynthesisFilter10, 21, c)(a.data(), nullptr, one.data(), 0, 11, nullptr), -8);
    EXPECT_EQ(SC_AT(ScSynthesisFilterInPlace, 65, c)(a.data(), 0, one.data(), 2, nullptr), -6);
    EXPECT_EQ(one, V16({4000, 5}));
  });
}

TEST(ScResidual, AnyOrderMatchesTheFixedRow) {
  V16 x(50);
  // The first ten of the 50 samples serve as history: the filters get x + 10 and read back as far
  // as x[0].
  for (int i = 0; i < 50; ++i) x[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
  const V16 a = Coeffs({4096, -5000, 3000, -1000, 200, 0, -50, 10, 0, 3, -1});
  ForEachColumn([&](int c) {
    V16 y40(40), y(40);
    EXPECT_EQ(SC_AT(ScResidualFilter10x40, 22, c)(x.data() + 10, a.data(), y40.data()), 0);
    // Reference sum.
    for (int i = 0; i < 40; ++i) {
      int32_t s = 2048;
      for (int k = 0; k <= 10; ++k) s += a[k] * x[10 + i - k];
      // The coefficients add up to 13360 in magnitude and the samples stay within 10000, so the
      // sum is at most 133602048 and the shifted value at most 32617. Neither the int sum nor the
      // cast can overflow, and the reference needs no clamp.
      EXPECT_EQ(y40[i], static_cast<int16_t>(s >> 12)) << i;
    }
    const auto res = SC_AT(ScResidualFilter, 64, c);
    EXPECT_EQ(res(a.data(), 10, x.data() + 10, y.data(), 40), 0);
    EXPECT_EQ(y, y40);
    // The order is the low 16 bits of its argument.
    EXPECT_EQ(res(a.data(), 0x7000A, x.data() + 10, y.data(), 40), 0);
    EXPECT_EQ(y, y40);
    // With order 10 a length of 9 is refused, and so is order 0 below, both with -6. The
    // comparison after these calls shows that y was left alone.
    EXPECT_EQ(res(a.data(), 10, x.data() + 10, y.data(), 9), -6);
    EXPECT_EQ(res(a.data(), 0, x.data() + 10, y.data(), 40), -6);
    EXPECT_EQ(res(nullptr, 10, x.data() + 10, y.data(), 40), -8);
    EXPECT_EQ(y, y40);
  });
}

TEST(ScSmallFilters, IirGoldenOutputsAndBlocks) {
  const int16_t enc[6] = {4096, 7807, -3733, 1899, -3798, 1899};
  const int16_t dec[6] = {8192, 15836, -7667, 7699, -15398, 7699};
  struct Case {
    const int16_t* taps;
    int sf;
    V16 in, out;
    int32_t y1, y2;  // checked when y1 != 0
  };
  // The last two numbers of a case are the state after its final sample. They carry more precision
  // than the samples: at scale 12 -2406576 / 65536 is -36.7 against an output of -37, and at scale
  // 13 -3683664 / 32768 is -112.4 against -112. Cases with 0, 0 check the samples only.
  const Case cases[] = {
      {enc, 12, {1000, 0, 0, 0, 0, 0}, {464, -44, -42, -40, -39, -37}, -2406576, -2524976},
      {dec, 13, {1000, 0, 0, 0, 0, 0}, {1880, -126, -123, -119, -116, -112}, -3683664, -3798640},
      {enc, 12, V16(8, 10000), {4636, 4200, 3781, 3378, 2993, 2625, 2277, 1947}, 0, 0},
      {dec, 13, {30000, -30000, 30000, -30000}, {32767, -32768, 32767, -32768}, 0, 0},
      {enc, 12, V16(6, 0), V16(6, 0), 0, 0},
  };
  ForEachColumn([&](int c) {
    const auto init = SC_AT(ScIirStateInit, 50, c);
    const auto filter = SC_AT(ScIirFilter2, 47, c);
    for (const Case& k : cases) {
      ScIirState st;
      // Filling the record with junk first shows that the init call sets the history itself. The
      // all-zero input case would otherwise give nonzero output.
      std::memset(&st, 0x5A, sizeof(st));
      ASSERT_EQ(init(k.taps, &st), 0);
      // The filter overwrites its input, so it runs on a copy and the table stays intact for the
      // next column.
      V16 x = k.in;
      EXPECT_EQ(filter(x.data(), static_cast<int32_t>(x.size()), k.sf, &st), 0);
      EXPECT_EQ(x, k.out);
      if (k.y1 != 0) {
        EXPECT_EQ(st.y1, k.y1);
        EXPECT_EQ(st.y2, k.y2);
        EXPECT_EQ(st.x1, 0);
        EXPECT_EQ(st.x2, 0);
      }
      EXPECT_EQ(st.a0, k.taps[0]);
      EXPECT_EQ(st.b2, k.taps[5]);
    }
    // One block of 80 and two of 40 give the same samples and state, for both tap sets.
    for (int sf : {12, 13}) {
      V16 x(80);
      // The multiplication is unsigned and wraps modulo 2^32; its upper 16 bits give samples
      // spread over the full range, the same on every run.
      for (int i = 0; i < 80; ++i) x[i] = static_cast<int16_t>(((i * 2654435761u) >> 16) & 0xFFFF);
      V16 y = x;
      ScIirState one, two;
      init(sf == 12 ? enc : dec, &one);
      init(sf == 12 ? enc : dec, &two);
      EXPECT_EQ(filter(x.data(), 80, sf, &one), 0);
      EXPECT_EQ(filter(y.data(), 40, sf, &two), 0);
      EXPECT_EQ(filter(y.data() + 40, 40, sf, &two), 0);
      EXPECT_EQ(x, y);
      // Comparing whole records covers the taps and history together, including fields that no
      // other line here names.
      EXPECT_EQ(std::memcmp(&one, &two, sizeof(one)), 0);
    }
    // A weighted sum of 0x10000000 or more saturates the state and gives 32767.
    ScIirState st;
    const int16_t unit[6] = {4096, 0, 0, 16384, 0, 0};
    init(unit, &st);
    int16_t big = 8192;  // L = 2 * 16384 * 8192 = 0x10000000
    // 0x10000000 times 8 is 2^31, one more than INT32_MAX, so this is the smallest sum that
    // saturates at scale 12. At scale 13 the same sum is kept at half that size, 0x40000000, and
    // fits; its output of 32768 still clamps to 32767.
    EXPECT_EQ(filter(&big, 1, 12, &st), 0);
    EXPECT_EQ(big, 32767);
    EXPECT_EQ(st.y1, INT32_MAX);
    init(unit, &st);
    big = 8192;
    EXPECT_EQ(filter(&big, 1, 13, &st), 0);
    EXPECT_EQ(big, 32767);         // same output sample
    EXPECT_EQ(st.y1, 0x40000000);  // state at half scale
    EXPECT_EQ(filter(&big, 0, 12, &st), -6);
    EXPECT_EQ(filter(&big, 1, 14, &st), -13);
    // Neither refused call may touch the record, so the value from the last good call is still
    // there.
    EXPECT_EQ(st.y1, 0x40000000);
    int32_t size = 0;
    EXPECT_EQ(SC_AT(ScIirStateSize, 19, c)(&size), 0);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(SC_AT(ScState62Size, 49, c)(&size), 0);
    // 124 bytes are 62 words of 16 bits, the length of the vector that the init call below must
    // clear.
    EXPECT_EQ(size, 124);
    V16 state62(62, 9);
    EXPECT_EQ(SC_AT(ScState62Init, 48, c)(state62.data()), 0);
    EXPECT_EQ(state62, V16(62, 0));
    EXPECT_EQ(SC_AT(ScState62Init, 48, c)(nullptr), -8);
  });
}

TEST(ScSmallFilters, PreemphasisAndPoleZero) {
  ForEachColumn([](int c) {
    const auto pre = SC_AT(ScPreemphasis, 23, c);
    int16_t mem = 1000, x = 500, y = 0;
    // 22938 is about 0.7 at scale 15, so the previous sample 1000 takes away 700 and y is -200.
    // The memory then holds the input sample 500, not the output.
    EXPECT_EQ(pre(22938, &x, &y, 1, &mem), 0);
    EXPECT_EQ(y, 500 - ((22938 * 1000) >> 15));
    EXPECT_EQ(mem, 500);
    V16 v = {10, -20, 30, 32767, -32768};
    V16 w(5);
    mem = 7;
    EXPECT_EQ(pre(0, v.data(), w.data(), 5, &mem), 0);
    EXPECT_EQ(w, v);
    EXPECT_EQ(mem, -32768);
    // In place, from the last sample down; the difference saturates.
    V16 z = {-32768, 32767, -32768, 0};
    mem = 0;
    // Each output needs the input sample before it, so an in-place run has to write the later
    // sample first. The last one is 0 + 32767 = 32767, and the middle two pass the 16-bit range
    // and clamp. The memory ends at 0, the last input sample, although its slot now holds 32767.
    EXPECT_EQ(pre(32767, z.data(), z.data(), 4, &mem), 0);
    EXPECT_EQ(z, V16({-32768, 32767, -32768, 32767}));
    EXPECT_EQ(mem, 0);
    EXPECT_EQ(pre(1, z.data(), z.data(), 0, &mem), -6);
    EXPECT_EQ(pre(1, z.data(), z.data(), 1, nullptr), -8);

    // Unit numerator and denominator copy the input and keep the last ten outputs.
    V16 coef(22, 0);
    // The 22 coefficients are 11 of the numerator followed by 11 of the denominator, so index 11
    // is the denominator's leading one. With 4096 as 1.0 in both and zeros elsewhere, the 99s in
    // the memory have no effect and are replaced by outputs.
    coef[0] = coef[11] = 4096;
    V16 in(50), out(40), pzmem(10, 99);
    // The ramp passes 32767 at i = 48, so the last two samples wrap to -32608 and -31297.
    for (int i = 0; i < 50; ++i) in[i] = static_cast<int16_t>(i * 1311 - 30000);
    EXPECT_EQ(SC_AT(ScPoleZeroFilter10, 38, c)(coef.data(), in.data(), out.data(), pzmem.data()), 0);
    EXPECT_EQ(out, V16(in.begin() + 10, in.end()));
    EXPECT_EQ(pzmem, V16(in.begin() + 40, in.end()));
    EXPECT_EQ(SC_AT(ScPoleZeroFilter10, 38, c)(coef.data(), in.data(), out.data(), nullptr), -8);

    // Weighted LPC polynomials, against the two-stage recursion written out.
    const V16 wc = {4096, -3100, 1900, -800, 420, -160, 90, -40, 20, -8, 3,
                    4096, -2500, 1200, -500, 210, -80,  35, -15, 6,  -2, 1};
    V16 pmem(10), want(40);
    for (int j = 0; j < 10; ++j) pmem[j] = static_cast<int16_t>(j * 900 - 4000);
    // The history starts with the ten memory values, oldest first, and each output is appended.
    // hist[10 + i - k] is therefore the output k samples back, taken from the memory while i is
    // less than k.
    std::vector<int32_t> hist(pmem.begin(), pmem.end());
    for (int i = 0; i < 40; ++i) {
      int32_t u = 2048;
      for (int k = 0; k <= 10; ++k) u += wc[k] * in[10 + i - k];
      // The numerator result is rounded and cut to 16 bits before it enters the second stage.
      // Keeping the wide value would give different low bits, so the two stages cannot be merged
      // into one sum.
      u = static_cast<int16_t>(u >> 12);
      int32_t s = u * wc[11] + 2048;
      for (int k = 1; k <= 10; ++k) s -= wc[11 + k] * hist[10 + i - k];
      want[i] = static_cast<int16_t>(s >> 12);
      hist.push_back(want[i]);
    }
    EXPECT_EQ(SC_AT(ScPoleZeroFilter10, 38, c)(wc.data(), in.data(), out.data(), pmem.data()), 0);
    EXPECT_EQ(out, want);
    EXPECT_EQ(pmem, V16(want.begin() + 30, want.end()));
  });
}

TEST(ScCorrelation, NormalisedAutocorrelation) {
  ForEachColumn([](int c) {
    const auto norm = SC_AT(ScAutocorrNormalize, 46, c);
    V16 zero(240, 0);
    std::vector<int32_t> r(11, 5);
    int32_t scale = -1;
    EXPECT_EQ(norm(zero.data(), 240, r.data(), 11, &scale), 0);
    // Lag 0 is twice the energy plus 1, so it is never zero: silence gives 1, which is shifted up
    // by the reported scale of 30. The other lags get no such offset and stay 0.
    EXPECT_EQ(r[0], 0x40000000);
    EXPECT_EQ(scale, 30);
    EXPECT_EQ(std::vector<int32_t>(r.begin() + 1, r.end()), std::vector<int32_t>(10, 0));
    // 32767^2 + 255^2 + 22^2 + 5^2 = 0x3FFFFFFF exactly.
    V16 edge = {32767, 255, 22, 5};
    EXPECT_EQ(norm(edge.data(), 4, r.data(), 6, &scale), 0);
    EXPECT_EQ(scale, 0);
    // Twice 0x3FFFFFFF plus 1 is exactly INT32_MAX, the largest energy that fits, so the scale is
    // 0 and the other lags appear unshifted.
    EXPECT_EQ(r[0], 0x7FFFFFFF);
    EXPECT_EQ(r[1], 2 * (255 * 32767 + 22 * 255 + 5 * 22));
    EXPECT_EQ(r[3], 2 * 5 * 32767);
    EXPECT_EQ(r[4], 0);  // lags from n on are 0
    EXPECT_EQ(r[5], 0);
    edge.push_back(1);
    r.assign(11, 5);
    scale = -1;
    // One more unit of energy makes the sum 2^30, and twice that no longer fits 32 bits. The call
    // returns 12 and, unlike the clamping filters, writes neither the lags nor the scale.
    EXPECT_EQ(norm(edge.data(), 5, r.data(), 11, &scale), 12);
    EXPECT_EQ(r, std::vector<int32_t>(11, 5));
    EXPECT_EQ(scale, -1);
    EXPECT_EQ(norm(edge.data(), 0, r.data(), 11, &scale), -6);
    EXPECT_EQ(norm(edge.data(), 5, r.data(), 0, &scale), -6);
    EXPECT_EQ(norm(edge.data(), 5, nullptr, 1, &scale), -8);

    const auto scaled = SC_AT(ScAutocorrScaled, 58, c);
    V16 r16(11, 5);
    EXPECT_EQ(scaled(zero.data(), 240, r16.data(), 11, &scale), 0);
    EXPECT_EQ(scale, 0);
    EXPECT_EQ(r16, V16(11, 0));
    V16 ramp = {4096, 2048, 1024};
    EXPECT_EQ(scaled(ramp.data(), 3, r16.data(), 4, &scale), 0);
    // E = 2^24 + 2^22 + 2^20, D = 2E; normalised, rounded to 16 bits.
    EXPECT_EQ(scale, 5);
    // D is 44040192. Shifted by 5 it is 1409286144, and one more shift would pass INT32_MAX, so 5
    // is the full normalisation; rounding gives 21504. Lag 1 uses the same scale, with its
    // doubling folded into the shift of 6, and gives 10240.
    EXPECT_EQ(r16[0], static_cast<int16_t>(((int64_t{2} * (21 << 20) << 5) + 0x8000) >> 16));
    EXPECT_EQ(r16[1], static_cast<int16_t>(((int64_t{4096 * 2048 + 2048 * 1024} << 6) + 0x8000) >> 16));
    EXPECT_EQ(r16[3], 0);

    // 21 * 32767^2 needs rescaling: (0,1), (1,1), (1,2) overflow, (2,2) fits.
    const auto dot = SC_AT(ScDotProdAutoScale, 59, c);
    V16 full(11, 32767);
    int32_t value = 0, shift = 0;
    EXPECT_EQ(dot(full.data(), full.data(), 11, &value, &shift), 0);
    EXPECT_EQ(shift, 4);
    // The first product counts once and the others twice, so 11 samples weigh 1 + 2 * 10 = 21.
    // Each 32767 is shifted by 2 to 8191, and the reported 4 is the sum of both shifts. The small
    // case shows the weights directly: 3 * 3 + 2 * 4 * 4 = 41.
    EXPECT_EQ(value, 21 * 8191 * 8191);
    V16 small = {3, 4};
    EXPECT_EQ(dot(small.data(), small.data(), 2, &value, &shift), 0);
    EXPECT_EQ(value, 9 + 32);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(dot(small.data(), small.data(), 0, &value, &shift), -6);
  });
}

TEST(ScCorrelation, BackwardAnalysisKeepsTheUnclampedState) {
  ForEachColumn([](int c) {
    const auto backward = SC_AT(ScBackwardAutocorr30, 68, c);
    V16 loud(145, 32767);
    std::vector<int32_t> r(31), state(31, 0);
    EXPECT_EQ(backward(loud.data(), r.data(), state.data()), 0);
    EXPECT_EQ(r[0], 0x3FFFFFFF);
    // The output is held at 0x3FFFFFFF but the state keeps the larger sum, so a loud frame goes on
    // decaying from its true level.
    EXPECT_GT(state[0], 0x3FFFFFFF);
    // A quiet frame: r is the state plus the exact tail sums.
    V16 quiet(145, 0);
    quiet[144] = 100;
    quiet[143] = -50;
    std::fill(state.begin(), state.end(), 0);
    EXPECT_EQ(backward(quiet.data(), r.data(), state.data()), 0);
    // The window is indexed back from the newest sample: x[144] meets kHw[0] and x[143] meets
    // kHw[1]. Each product is shifted on its own before the correlation is formed.
    const int32_t w144 = (100 * g729_tables::kHw[0]) >> 15, w143 = (-50 * g729_tables::kHw[1]) >> 15;
    EXPECT_EQ(r[0], w144 * w144 + w143 * w143);
    EXPECT_EQ(r[1], w144 * w143);
    EXPECT_EQ(r[2], 0);
    // The two nonzero samples are in the tail, which counts towards r but has not yet entered the
    // recursive state.
    EXPECT_EQ(state, std::vector<int32_t>(31, 0));
    // The state decays by 10368/32768 per frame.
    std::vector<int32_t> st(31, 1 << 20);
    EXPECT_EQ(backward(quiet.data(), r.data(), st.data()), 0);
    // 2^20 / 32768 is 32, so the expected state is exactly 32 * 10368 = 331776. Dividing first
    // keeps the product within an int.
    EXPECT_EQ(st[5], (1 << 20) / 32768 * 10368);
    EXPECT_EQ(backward(quiet.data(), nullptr, st.data()), -8);
  });
}

TEST(ScLpc, LagWindow) {
  ForEachColumn([](int c) {
    const auto lag = SC_AT(ScLagWindow, 45, c);
    // Thirteen entries, one more than the longest accepted length of 12, so the last can show that
    // nothing is written past the end.
    std::vector<int32_t> r(13, INT32_MAX);
    EXPECT_EQ(lag(r.data(), 13), -7);
    EXPECT_EQ(r, std::vector<int32_t>(13, INT32_MAX));
    EXPECT_EQ(lag(r.data(), 0), -6);
    EXPECT_EQ(lag(nullptr, 1), -8);
    EXPECT_EQ(lag(r.data(), 12), 0);
    for (int i = 0; i < 12; ++i) {
      // The window value is split into a high half and a low half of 15 bits, hence the factors
      // 65536 and 2. The tolerance of 2^17 is two units of the high half.
      const int32_t w = g729_tables::kLagH[i] * 65536 + g729_tables::kLagL[i] * 2;
      // 1.0 (nearly) times the window is the window, to within the dropped low halves.
      EXPECT_NEAR(r[i], w, 1 << 17) << i;
      EXPECT_LT(r[i], w);
    }
    EXPECT_EQ(r[12], INT32_MAX);
    // The lags 11 and 12 of the order-12 analysis.
    std::vector<int32_t> half(12, 1 << 30);
    EXPECT_EQ(lag(half.data(), 12), 0);
    // 2^30 is exactly half of 2^31, so here the product is exactly half the window value and can
    // be compared without a tolerance.
    EXPECT_EQ(half[10], (28645 * 65536 + 22092 * 2) / 2);
    EXPECT_EQ(half[11], (27923 * 65536 + 12924 * 2) / 2);
  });
}

TEST(ScLpc, LevinsonStatuses) {
  ForEachColumn([](int c) {
    const auto lev = SC_AT(ScLevinson30, 69, c);
    const auto lev10 = SC_AT(ScLevinson10, 44, c);
    std::vector<int32_t> r(31, 0);
    r[0] = 0x40000000;
    V16 a(31, 7), rc(30, 7), err(1, 7);
    const V16 untouched(31, 7);
    // Orders 0 and 31 lie just outside the accepted range of 1 to 30. The 7s in the outputs are
    // markers, checked after the whole run of failing calls.
    EXPECT_EQ(lev(r.data(), 0, a.data(), rc.data(), err.data()), -7);
    EXPECT_EQ(lev(r.data(), 31, a.data(), rc.data(), err.data()), -7);
    EXPECT_EQ(lev(r.data(), 10, a.data(), nullptr, err.data()), -8);
    r[0] = 65535;
    EXPECT_EQ(lev(r.data(), 10, a.data(), rc.data(), err.data()), 12);
    r[0] = -65535;
    EXPECT_EQ(lev(r.data(), 10, a.data(), rc.data(), err.data()), 12);
    // A perfectly predictable signal leaves no residual energy for the second order.
    r[0] = r[1] = 1 << 30;
    for (int32_t r2 : {0, 1 << 20, -(1 << 28), INT32_MAX}) {
      r[2] = r2;
      // With r[1] equal to r[0] the first reflection coefficient has magnitude 1 and the remaining
      // energy is nothing, so the second step must fail whatever r[2] is.
      EXPECT_EQ(lev(r.data(), 2, a.data(), rc.data(), err.data()), 12);
    }
    // A second reflection coefficient beyond 32750/32768.
    r = std::vector<int32_t>(31, 0);
    r[0] = 1 << 30;
    r[1] = 0;
    r[2] = -(1 << 30) + 1000;
    // With r[1] = 0 the second coefficient is -r[2] / r[0], just below 1.0 and above the limit.
    // The solver finds this out midway, yet must leave a, rc and err as they were, so results may
    // be copied out only on success.
    EXPECT_EQ(lev(r.data(), 10, a.data(), rc.data(), err.data()), 12);
    EXPECT_EQ(a, untouched);
    EXPECT_EQ(rc, V16(30, 7));
    EXPECT_EQ(err[0], 7);
    EXPECT_EQ(lev10(r.data(), a.data(), rc.data(), err.data()), 12);
    EXPECT_EQ(lev10(r.data(), a.data(), rc.data(), nullptr), -8);
    EXPECT_EQ(lev10(r.data(), a.data(), nullptr, err.data()), -8);
    EXPECT_EQ(rc, V16(30, 7));
    // Order 1 runs no stability test: r1 = -r0 gives K of about +1.
    r[1] = -(1 << 30);
    EXPECT_EQ(lev(r.data(), 1, a.data(), rc.data(), err.data()), 0);
    EXPECT_EQ(a[0], 4096);
    EXPECT_GT(rc[0], 32750);
    // rc[0] is widened to 32 bits with its low half filled with ones, then rounded from scale 2^31
    // to 2^12. For rc[0] = 32767 that gives 4096.
    EXPECT_EQ(a[1], static_cast<int16_t>((((rc[0] * 65536 + 65535) >> 4) + 0x4000) >> 15));
  });
}

TEST(ScLpc, LevinsonSolvesAKnownFilter) {
  // Autocorrelation of a first-order process with coefficient 0.5: r[k] = 0.5^k.
  std::vector<int32_t> r(11);
  // Successive halvings of 0x40000000 are exact down to k = 10, so the input itself carries no
  // rounding error.
  for (int k = 0; k <= 10; ++k) r[k] = (0x40000000 >> k);
  ForEachColumn([&](int c) {
    V16 a(11), rc(10), rc2(2);
    int16_t err = 0, err10 = 0;
    EXPECT_EQ(SC_AT(ScLevinson30, 69, c)(r.data(), 10, a.data(), rc.data(), &err), 0);
    EXPECT_EQ(a[0], 4096);
    // The exact solution is a[1] = -0.5, or -2048 where 4096 is 1.0, and rc[0] = -0.5, or -16384
    // where 32768 is 1.0. Higher terms are 0, and the margin of 2 allows for fixed-point rounding.
    EXPECT_NEAR(a[1], -2048, 2);
    for (int k = 2; k <= 10; ++k) EXPECT_NEAR(a[k], 0, 2) << k;
    EXPECT_NEAR(rc[0], -16384, 2);
    EXPECT_NEAR(rc[1], 0, 2);
    EXPECT_GT(err, 0);
    V16 a10(11);
    EXPECT_EQ(SC_AT(ScLevinson10, 44, c)(r.data(), a10.data(), rc2.data(), &err10), 0);
    // At order 10 the two solvers must match bit for bit, with no tolerance. The order-10 row
    // hands back just the first two reflection coefficients, hence the shorter rc2.
    EXPECT_EQ(a10, a);
    EXPECT_EQ(rc2, V16(rc.begin(), rc.begin() + 2));
    EXPECT_EQ(err10, err);
  });
}

TEST(ScLpc, WeightLpc) {
  ForEachColumn([](int c) {
    const auto weight = SC_AT(ScWeightLpc, 26, c);
    const V16 a = {4096, -8000, 6000, 32767, -32768, 1000, 3, -3, 12345, -12345, 77};
    V16 dst(11, 5);
    EXPECT_EQ(weight(a.data(), 16384, dst.data(), 11, 15), 0);
    // Coefficient i is multiplied by the factor to the power i. For 0.5 the powers are exactly
    // 32768 >> i, so a[1] = -8000 gives -4000 and a[0] is unchanged.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(dst[i], (a[i] * (32768 >> i) + 0x4000) >> 15) << i;
    V16 one(2, 5);
    EXPECT_EQ(weight(a.data(), 16384, one.data(), 1, 15), 0);
    EXPECT_EQ(one, V16({4096, 5}));
    // Length and scale are both bad here, and the scale is reported, so this row tests it first.
    EXPECT_EQ(weight(a.data(), 16384, one.data(), 0, -1), -13);
    EXPECT_EQ(weight(a.data(), 16384, one.data(), 0, 15), -6);
    EXPECT_EQ(weight(nullptr, 16384, one.data(), 1, 15), -8);
    // Scale 0 saturates products and powers.
    EXPECT_EQ(weight(a.data(), 2, dst.data(), 4, 0), 0);
    // The powers of 2 are 2, 4 and 8: -8000 * 2 and 6000 * 4 fit, while 32767 * 8 clamps.
    EXPECT_EQ(V16(dst.begin(), dst.begin() + 4), V16({4096, -16000, 24000, 32767}));
    // The codec's factor 0.75: powers by successive rounded products.
    EXPECT_EQ(weight(a.data(), 24576, dst.data(), 3, 15), 0);
    EXPECT_EQ(dst[1], (-8000 * 24576 + 0x4000) >> 15);
    // The square of 24576 at scale 15 is 18432, or 0.5625, and 6000 times that is 3375. The power
    // is rounded back to 15 bits before it multiplies the coefficient.
    EXPECT_EQ(dst[2], (6000 * ((24576 * 24576 + 0x4000) >> 15) + 0x4000) >> 15);
  });
}

}  // namespace
