// Known answers of the vector primitives, checked in every column this machine runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "g729/prim_dispatch.h"
#include "g729/prim_status.h"
#include "g729/vec_columns.h"
#include "harness.h"

namespace {

using g729test::ForEachColumn;
using V = std::vector<int16_t>;

// Fn is the signature the caller expects at that row. The row is a plain int, so nothing in this
// helper ties the two together: a changed row number needs its decltype changed with it. Rows that
// share a signature, such as 12 and 16, are called through one type.
template <class Fn>
Fn Row(int row, int column) {
  return PrimEntryAs<Fn>(row, column);
}

// Repeats a short pattern to 45 elements so that the block paths of every column run too.
V Tile(const V& pattern, size_t n = 45) {
  V out(n);
  // The last repetition is cut when the pattern does not divide n: 45 elements of a two-value
  // pattern are 22 full pairs and one more first value. The pattern must not be empty, because its
  // size is the divisor.
  for (size_t i = 0; i < n; ++i) out[i] = pattern[i % pattern.size()];
  return out;
}

// Each input puts a result beyond the 16-bit range beside ordinary ones, so that a wrapped result
// shows up as a wrong value. A failed ASSERT returns from the lambda and so skips the remaining
// checks of that call.
TEST(VecCases, SaturatingSubtractAddAndAbs) {
  ForEachColumn([](int c) {
    // The fill value 7 appears in none of the expected results below, so an element the primitive
    // skips makes the comparison fail.
    V d(45, 7);
    // The difference is the second vector minus the first.
    ASSERT_EQ(Row<decltype(&g729_generic::VecSubSat16)>(6, c)(Tile({1, -1}).data(), Tile({-32768, 32767}).data(),
                                                              d.data(), 45),
              kPrimOk);
    // -32768 - 1 and 32767 - (-1) both leave the range and clamp, which leaves the second input
    // unchanged. Subtracting the other way round would give 32767 and -32768.
    EXPECT_EQ(d, Tile({-32768, 32767}));
    // The vector is source and destination at once. Each x - x must be 0, so an element that is
    // read after it was overwritten would still have to cancel.
    V same = Tile({-32768, 5, 32767});
    ASSERT_EQ(Row<decltype(&g729_generic::VecSubInPlaceSat16)>(3, c)(same.data(), same.data(), 45), kPrimOk);
    EXPECT_EQ(same, V(45, 0));

    ASSERT_EQ(Row<decltype(&g729_generic::VecAddSat16)>(11, c)(Tile({32767, -32768, 100}).data(),
                                                               Tile({1, -1, -300}).data(), d.data(), 45),
              kPrimOk);
    // 32767 + 1 and -32768 - 1 clamp to the limits, while 100 - 300 = -200 passes through
    // unchanged.
    EXPECT_EQ(d, Tile({32767, -32768, -200}));

    // -32768 has no positive counterpart in 16 bits, so its absolute value clamps to 32767, the
    // same result as for -32767.
    V abs = Tile({-32768, -32767, -1, 0, 32767});
    ASSERT_EQ(Row<decltype(&g729_generic::VecAbsInPlaceSat16)>(10, c)(abs.data(), 45), kPrimOk);
    EXPECT_EQ(abs, Tile({32767, 32767, 1, 0, 32767}));
    ASSERT_EQ(G729_COLUMNS(VecAbsSat16)[c](Tile({-32768, 0, -3}).data(), d.data(), 45), kPrimOk);
    EXPECT_EQ(d, Tile({32767, 0, 3}));

    V acc = Tile({30000, -30000, 1});
    ASSERT_EQ(G729_COLUMNS(VecAddInPlaceSat16)[c](Tile({30000, -30000, 2}).data(), acc.data(), 45), kPrimOk);
    // 30000 + 30000 = 60000 clamps to 32767 and its mirror image to -32768; 1 + 2 = 3 shows that
    // the old contents of the destination take part in the sum.
    EXPECT_EQ(acc, Tile({32767, -32768, 3}));
  });
}

// The constant arrives as an int32_t, but its low half, read as a signed 16-bit number, is what
// gets added. The calls work on the same vector in turn, so each expected result builds on the one
// before.
TEST(VecCases, AddConstantUsesOnlyTheLow16Bits) {
  using Fn = decltype(&g729_generic::VecAddConstInPlaceSat16);
  ForEachColumn([](int c) {
    const V extremes = Tile({-32768, 32767, 0, -1});
    V v = extremes;
    EXPECT_EQ(Row<Fn>(13, c)(0, v.data(), 45), kPrimOk);
    EXPECT_EQ(v, extremes);
    // The low half of 0x10000 is zero, so nothing changes. Clamping the constant to 32767 instead
    // of cutting it would move the values.
    EXPECT_EQ(Row<Fn>(13, c)(0x10000, v.data(), 45), kPrimOk);
    EXPECT_EQ(v, extremes);
    EXPECT_EQ(Row<Fn>(13, c)(0x10001, v.data(), 45), kPrimOk);
    // 0x10001 counts as 1: -32768 becomes -32767, 32767 stays clamped, 0 becomes 1 and -1 becomes
    // 0.
    EXPECT_EQ(v, Tile({-32767, 32767, 1, 0}));
    EXPECT_EQ(Row<Fn>(13, c)(-2, v.data(), 45), kPrimOk);
    // The vector now holds -32767, 32767, 1, 0. Adding -2 clamps the first to -32768 and gives
    // 32765, -1 and -2 for the others.
    EXPECT_EQ(v, Tile({-32768, 32765, -1, -2}));
    // Adding zero changes nothing, yet the pointer is still checked, so a shortcut for zero must
    // come after the checks.
    EXPECT_EQ(Row<Fn>(13, c)(0, nullptr, 45), kPrimNullPointer);
  });
}

// The result is (a + b) / 2^sf, with ties going to the even neighbour and the clamp applied last.
// A negative sf multiplies instead.
TEST(VecCases, ScaledAddRoundsHalfToEvenAndSaturates) {
  using Fn = decltype(&g729_generic::VecAddInPlaceScaled16);
  // a is the starting content of the destination and b the source. The expected pattern has the
  // same length as both, so the three stay in step when tiled.
  struct Case {
    int32_t sf;
    V a, b, expect;
  };
  // With sf 1, 3 / 2 = 1.5 gives 2 but 5 / 2 = 2.5 also gives 2. The sum must be kept wider than
  // 16 bits: 32767 + 32767 = 65534 halves to 32767, where an early clamp would give 16384. With sf
  // 16, 32768 / 65536 is a tie and gives 0, while -32769 just passes the half and gives -1. From
  // 17 on the largest sum, 65536 in magnitude, is at most one half, so the result is 0.
  const Case cases[] = {
      {1, {3, 1, -1, -3, 5}, {0, 0, 0, 0, 0}, {2, 0, 0, -2, 2}},
      {1, {32767, -32768, -32768}, {32767, -32768, 0}, {32767, -32768, -16384}},
      {2, {6, 10, -6, 7}, {0, 0, 0, 0}, {2, 2, -2, 2}},
      {16,
       {32767, -32768, 16384, 32767, -16384, -16385},
       {32767, -32768, 16384, 32767, -16384, -16384},
       {1, -1, 0, 1, 0, -1}},
      {17, {32767, -32768}, {32767, 5}, {0, 0}},
      {1000, {1}, {2}, {0}},
      {0, {32767, -32768, 3}, {1, -1, 4}, {32767, -32768, 7}},
      {-1, {16383, 16384, 20000, -16385}, {0, 0, 0, 0}, {32766, 32767, 32767, -32768}},
      {-15, {1, -1, 2}, {0, 0, 0}, {32767, -32768, 32767}},
      {-16, {1, -1, 0, -32768}, {0, 0, 0, 32767}, {32767, -32768, 0, -32768}},
      {-1000, {32767}, {32767}, {32767}},
  };
  ForEachColumn([&](int c) {
    for (const Case& k : cases) {
      // The primitive overwrites its destination, so a fresh one is built for each case and
      // column.
      V dst = Tile(k.a);
      EXPECT_EQ(Row<Fn>(17, c)(Tile(k.b).data(), dst.data(), 45, k.sf), kPrimOk);
      EXPECT_EQ(dst, Tile(k.expect)) << "sf " << k.sf;
    }
  });
}

// Right shifts keep the sign and round towards minus infinity; left shifts drop the high bits and
// do not saturate. Counts at or above the width of the element are valid and have a defined
// result, unlike the plain C++ shift operators.
TEST(VecCases, Shifts) {
  using InPlace = decltype(&g729_generic::VecShiftRightInPlace16);
  using Into = decltype(&g729_generic::VecShiftRight16);
  // The row decides the signature as well as the operation: 7 and 14 shift in place, 15 and 18
  // write to a separate destination.
  struct Case {
    int row;
    int32_t shift;
    V in, expect;
  };
  // Right by 1 turns -3 into -2, not -1. From 15 upwards only the sign is left, 0 or -1, so 16, 17
  // and 1000 agree with 15. Left by 1 turns 16384 into -32768, and left by 15 keeps just the
  // lowest bit, so 3 gives -32768 and 2 gives 0.
  const Case cases[] = {
      {7, 16, {-5, 5, -32768, 32767, 0}, {-1, 0, -1, 0, 0}},
      {7, 17, {-5, 5, -32768, 32767, 0}, {-1, 0, -1, 0, 0}},
      {7, 1000, {-5, 5, -32768, 32767, 0}, {-1, 0, -1, 0, 0}},
      {7, 15, {-5, 5, -32768, 32767, 0}, {-1, 0, -1, 0, 0}},
      {7, 1, {-1, -3, 3}, {-1, -2, 1}},
      {7, 0, {-1, -3, 3}, {-1, -3, 3}},
      {14, 1, {16384, -32768, 1}, {-32768, 0, 2}},
      {14, 15, {1, 3, 2}, {-32768, -32768, 0}},
      {14, 16, {1, -3, 2}, {0, 0, 0}},
      {14, 0, {1, -3, 2}, {1, -3, 2}},
      {15, 16, {-5, 5, -32768, 32767, 0}, {-1, 0, -1, 0, 0}},
      {15, 2, {-5, 5, -32768, 32767}, {-2, 1, -8192, 8191}},
      {15, 0, {-5, 5}, {-5, 5}},
      {18, 1, {0x4000, -32768, 3}, {-32768, 0, 6}},
      {18, 16, {1, 2}, {0, 0}},
      {18, 0, {-5, 5}, {-5, 5}},
  };
  ForEachColumn([&](int c) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "row " << k.row << " shift " << k.shift);
      // A new in-place row added to the table above must be named here too, or it would be called
      // through the wrong signature.
      if (k.row == 7 || k.row == 14) {
        V v = Tile(k.in);
        EXPECT_EQ(Row<InPlace>(k.row, c)(k.shift, v.data(), 45), kPrimOk);
        EXPECT_EQ(v, Tile(k.expect));
      } else {
        const V src = Tile(k.in);
        // 99 is not among the expected values, so elements left unwritten are noticed.
        V dst(45, 99);
        EXPECT_EQ(Row<Into>(k.row, c)(src.data(), k.shift, dst.data(), 45), kPrimOk);
        EXPECT_EQ(dst, Tile(k.expect));
        V same = Tile(k.in);  // destination equal to the source
        EXPECT_EQ(Row<Into>(k.row, c)(same.data(), k.shift, same.data(), 45), kPrimOk);
        EXPECT_EQ(same, Tile(k.expect));
      }
    }
    std::vector<int32_t> w = {-1, INT32_MAX, INT32_MIN, 5, -6};
    auto shift32 = G729_COLUMNS(VecShiftRightInPlace32)[c];
    EXPECT_EQ(shift32(0, w.data(), 5), kPrimOk);
    EXPECT_EQ(w, (std::vector<int32_t>{-1, INT32_MAX, INT32_MIN, 5, -6}));
    // The shift by 0 left w unchanged, so the original five values are the input here. After 31
    // places only the sign remains.
    EXPECT_EQ(shift32(31, w.data(), 5), kPrimOk);
    EXPECT_EQ(w, (std::vector<int32_t>{-1, 0, -1, 0, -1}));
    w = {7, -7, 0, INT32_MIN};
    // A count of 40 behaves like 31: 7 gives 0 and -7 gives -1.
    EXPECT_EQ(shift32(40, w.data(), 4), kPrimOk);
    EXPECT_EQ(w, (std::vector<int32_t>{0, -1, 0, -1}));
  });
}

// Checks come in one order, and a failed call writes nothing.
TEST(VecCases, StatusPrecedenceAndFailedCallsWriteNothing) {
  using InPlace = decltype(&g729_generic::VecShiftRightInPlace16);
  using Into = decltype(&g729_generic::VecShiftRight16);
  using Scaled = decltype(&g729_generic::VecAddInPlaceScaled16);
  using Dot = decltype(&g729_generic::VecDotProdScaled16);
  using Sum = decltype(&g729_generic::VecSumScaled16);
  using MinMax = decltype(&g729_generic::VecMin16);
  // Null pointers are reported first, then a length below 1, then a negative shift. Many calls
  // break two rules at once to pin that order: a null source with length -1 reports the null, and
  // a shift of -1 with length 0 reports the length.
  ForEachColumn([](int c) {
    const V src(8, 3);
    V dst(8, 77);
    // A copy taken before the calls, against which the destination is compared once they have run.
    const V untouched = dst;
    int16_t* d = dst.data();
    const int16_t* s = src.data();
    int32_t r32 = 1234;
    int16_t r16 = 99;
    int32_t index = 42;
    // got is filled while the array is being initialised, so the primitives have already run, in
    // the order written, before the first status is compared.
    struct Call {
      const char* what;
      int32_t status;
      int32_t got;
    };
    // Shifts of 0 and of 16 and a scale of 17 have results that need no real arithmetic; they are
    // here with bad arguments because shortcuts for them must not skip the checks. The 32-bit
    // shift borrows the 16-bit buffer: its 8 elements are 16 bytes, hence the length 4.
    const Call calls[] = {
        {"zero: null with zero length", kPrimNullPointer, Row<decltype(&g729_generic::VecZero16)>(2, c)(nullptr, 0)},
        {"zero: zero length", kPrimBadLength, Row<decltype(&g729_generic::VecZero16)>(2, c)(d, 0)},
        {"copy: null source", kPrimNullPointer, Row<decltype(&g729_generic::VecCopy16)>(4, c)(nullptr, d, -1)},
        {"move: negative length", kPrimBadLength, Row<decltype(&g729_generic::VecMove16)>(5, c)(s, d, -3)},
        {"sub: null second source", kPrimNullPointer,
         Row<decltype(&g729_generic::VecSubSat16)>(6, c)(s, nullptr, d, 8)},
        {"right in place: null before negative shift", kPrimNullPointer, Row<InPlace>(7, c)(-1, nullptr, 8)},
        {"right in place: length before negative shift", kPrimBadLength, Row<InPlace>(7, c)(-1, d, 0)},
        {"right in place: negative shift", kPrimNegativeShift, Row<InPlace>(7, c)(-1, d, 8)},
        {"left in place: shift 16, null", kPrimNullPointer, Row<InPlace>(14, c)(16, nullptr, 8)},
        {"left in place: shift 16, length 0", kPrimBadLength, Row<InPlace>(14, c)(16, d, 0)},
        {"left in place: negative shift", kPrimNegativeShift, Row<InPlace>(14, c)(-3, d, 8)},
        {"right into: null destination, negative shift", kPrimNullPointer, Row<Into>(15, c)(s, -1, nullptr, 8)},
        {"right into: negative shift", kPrimNegativeShift, Row<Into>(15, c)(s, -1, d, 8)},
        {"right into: shift 0, null source", kPrimNullPointer, Row<Into>(15, c)(nullptr, 0, d, 8)},
        {"left into: shift 16, null source", kPrimNullPointer, Row<Into>(18, c)(nullptr, 16, d, 8)},
        {"left into: shift 16, null destination", kPrimNullPointer, Row<Into>(18, c)(s, 16, nullptr, 8)},
        {"left into: negative shift, length 0", kPrimBadLength, Row<Into>(18, c)(s, -1, d, 0)},
        {"left into: negative shift, length 1", kPrimNegativeShift, Row<Into>(18, c)(s, -1, d, 1)},
        {"scaled add: null, sf 17", kPrimNullPointer, Row<Scaled>(17, c)(nullptr, d, 8, 17)},
        {"scaled add: length 0, sf 17", kPrimBadLength, Row<Scaled>(17, c)(s, d, 0, 17)},
        {"dot: null result with length 0", kPrimNullPointer, Row<Dot>(8, c)(s, s, 0, nullptr, 0)},
        {"dot: length 0", kPrimBadLength, Row<Dot>(8, c)(s, s, 0, &r32, 0)},
        {"sum: null result with length 0", kPrimNullPointer, Row<Sum>(9, c)(s, 0, nullptr, 0)},
        {"sum: negative length", kPrimBadLength, Row<Sum>(9, c)(s, -1, &r32, 0)},
        {"min: null result", kPrimNullPointer, Row<MinMax>(12, c)(s, 8, nullptr)},
        {"max: length 0", kPrimBadLength, Row<MinMax>(16, c)(s, 0, &r16)},
        {"add const: length 0", kPrimBadLength, Row<decltype(&g729_generic::VecAddConstInPlaceSat16)>(13, c)(5, d, 0)},
        {"abs: null", kPrimNullPointer, Row<decltype(&g729_generic::VecAbsInPlaceSat16)>(10, c)(nullptr, 0)},
        {"shift32: length before shift", kPrimBadLength,
         G729_COLUMNS(VecShiftRightInPlace32)[c](-1, reinterpret_cast<int32_t*>(d), 0)},
        {"shift32: negative shift", kPrimNegativeShift,
         G729_COLUMNS(VecShiftRightInPlace32)[c](-1, reinterpret_cast<int32_t*>(d), 4)},
        {"min index: null minimum", kPrimNullPointer, G729_COLUMNS(VecMinIndex16)[c](s, 8, nullptr, &index)},
        {"min index: length 0", kPrimBadLength, G729_COLUMNS(VecMinIndex16)[c](s, 0, &r16, &index)},
        {"max abs: null source", kPrimNullPointer, G729_COLUMNS(VecMaxAbs32)[c](nullptr, 0, &r32)},
        {"abs into: null destination", kPrimNullPointer, G729_COLUMNS(VecAbsSat16)[c](s, nullptr, 0)},
        {"add in place: null source", kPrimNullPointer, G729_COLUMNS(VecAddInPlaceSat16)[c](nullptr, d, 0)},
    };
    for (const Call& k : calls) EXPECT_EQ(k.got, k.status) << k.what;
    // The outputs are compared once after the whole table, so a failure here does not tell which
    // call wrote.
    EXPECT_EQ(dst, untouched);
    EXPECT_EQ(r32, 1234);
    EXPECT_EQ(r16, 99);
    EXPECT_EQ(index, 42);
  });
}

// The sum of products is formed at full width, then divided by 2^sf with ties to even, then
// clamped to 32 bits.
TEST(VecCases, DotProductIsExactThenScaled) {
  using Dot = decltype(&g729_generic::VecDotProdScaled16);
  const V big(65536, -32768);   // S = 2^46
  const V sixteen(16, -32768);  // eight pair sums of 2^31 each
  // The operands are pointers to the vectors above, which must outlive the table. Where a and b
  // are the same vector, the primitive gets the same address twice.
  struct Case {
    const V* a;
    const V* b;
    int32_t sf;
    int32_t expect;
  };
  const V three{3}, five{5}, m3{-3}, m5{-5}, one{1}, seven{7}, unit{1}, minus{-32768}, zero{0};
  // 2^46 / 2^16 = 2^30 fits, while sf 15 leaves 2^31 and clamps. Scales above 31 act as 31: sf 40
  // gives 2^46 / 2^31 = 32768, not 64. The 16-element sum is 2^34, so sf 4 gives 2^30 and sf 31
  // gives 8. A large negative scale clamps 1 but leaves 0 at 0.
  const Case cases[] = {
      {&big, &big, 0, INT32_MAX},
      {&big, &big, 15, INT32_MAX},
      {&big, &big, 16, 1073741824},
      {&big, &big, 17, 536870912},
      {&big, &big, 31, 32768},
      {&big, &big, 40, 32768},
      {&sixteen, &sixteen, 4, 1 << 30},
      {&sixteen, &sixteen, 31, 8},
      {&sixteen, &sixteen, 0, INT32_MAX},
      {&three, &unit, 1, 2},
      {&five, &unit, 1, 2},
      {&m3, &unit, 1, -2},
      {&m5, &unit, 1, -2},
      {&one, &unit, 1, 0},
      {&seven, &unit, 2, 2},
      {&minus, &minus, -1, INT32_MAX},
      {&one, &unit, -40, INT32_MAX},
      {&zero, &zero, -40, 0},
      {&minus, &minus, 0, 1 << 30},
  };
  ForEachColumn([&](int c) {
    for (const Case& k : cases) {
      int32_t r = 0;
      EXPECT_EQ(Row<Dot>(8, c)(k.a->data(), k.b->data(), static_cast<int32_t>(k.a->size()), &r, k.sf), kPrimOk);
      EXPECT_EQ(r, k.expect) << "n " << k.a->size() << " sf " << k.sf;
    }
  });
}

// Unlike the dot product, the sum does not limit its scale to 31, so large scales go on shrinking
// the result to 0.
TEST(VecCases, SumIsExactThenScaled) {
  using Sum = decltype(&g729_generic::VecSumScaled16);
  struct Case {
    V v;
    int32_t sf;
    int32_t expect;
  };
  // 131072 values of 32767 add up to 4294836224, beyond 32 bits, yet half of that, 2147418112,
  // fits; a total clamped or wrapped too early would fail. 65537 values of 32767 make 2147450879,
  // just below INT32_MAX, while as many of -32768 pass INT32_MIN and clamp. 131072 values of
  // -32768 are -2^32, which gives exactly -1 at sf 32.
  const std::vector<Case> cases = {
      {V(131072, 32767), 0, INT32_MAX},
      {V(131072, 32767), 1, 2147418112},
      {V(65537, 32767), 0, 2147450879},
      {V(65537, -32768), 0, INT32_MIN},
      {V(32768, -32768), -1, INT32_MIN},  // -2^30 doubled fits exactly
      {V(131072, 32767), 33, 0},          // just under one half
      {V(131072, 32767), 49, 0},
      {V(131072, -32768), 60, 0},
      {V(131072, -32768), 2000000000, 0},
      {V(131072, -32768), 32, -1},  // exactly -1
      {V(131072, -32768), 34, 0},   // -0.25
      {V(131072, -32768), 33, 0},   // -0.5 goes to the even 0
      {V{1}, 1, 0},
      {V{3}, 1, 2},
      {V{-3}, 1, -2},
      {V{-5}, 1, -2},
      {V{7}, 2, 2},
      {V{1}, -31, INT32_MAX},
      {V{-1}, -2000000000, INT32_MIN},
      {V{0}, -40, 0},
      {V{1, 1, 1}, -1, 6},
  };
  ForEachColumn([&](int c) {
    for (const Case& k : cases) {
      int32_t r = 0;
      EXPECT_EQ(Row<Sum>(9, c)(k.v.data(), static_cast<int32_t>(k.v.size()), &r, k.sf), kPrimOk);
      EXPECT_EQ(r, k.expect) << "n " << k.v.size() << " first " << k.v[0] << " sf " << k.sf;
    }
  });
}

TEST(VecCases, MinimumAndMaximumFoundWherever) {
  using MinMax = decltype(&g729_generic::VecMin16);
  ForEachColumn([](int c) {
    // The extreme value visits each position of each length, so it falls in whole blocks as well
    // as in the leftover elements, whatever the block size of a column.
    for (int32_t n : {1, 2, 3, 5, 7, 8, 9, 40, 41}) {
      for (int32_t at = 0; at < n; ++at) {
        V v(n, 100);
        v[at] = -32768;
        int16_t r = 0;
        EXPECT_EQ(Row<MinMax>(12, c)(v.data(), n, &r), kPrimOk);
        EXPECT_EQ(r, -32768) << n << "@" << at;
        // The same element goes from smallest to largest while the others stay at 100, so one
        // vector serves both searches.
        v[at] = 32767;
        EXPECT_EQ(Row<MinMax>(16, c)(v.data(), n, &r), kPrimOk);
        EXPECT_EQ(r, 32767) << n << "@" << at;
      }
    }
    // 40 values two bytes past a 16-byte boundary, the minimum last.
    alignas(16) int16_t buf[48];
    // The values fall steadily, so the minimum is the last of the 40, buf[40] = 960. The element
    // after it is 959, so reading one too far would also change the answer.
    for (int i = 0; i < 48; ++i) buf[i] = static_cast<int16_t>(1000 - i);
    int16_t r = 0;
    EXPECT_EQ(Row<MinMax>(12, c)(buf + 1, 40, &r), kPrimOk);
    EXPECT_EQ(r, 1000 - 40);
    const V equal(33, -7);
    EXPECT_EQ(Row<MinMax>(16, c)(equal.data(), 33, &r), kPrimOk);
    EXPECT_EQ(r, -7);
  });
}

TEST(VecCases, MinimumIndexIsTheFirstOccurrence) {
  ForEachColumn([](int c) {
    auto fn = G729_COLUMNS(VecMinIndex16)[c];
    int16_t m = 0;
    int32_t at = -1;
    // 3 stands at positions 1 and 3; the first one must be reported.
    const V small{5, 3, 7, 3};
    EXPECT_EQ(fn(small.data(), 4, &m, &at), kPrimOk);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(at, 1);
    const V equal(100, 12);
    EXPECT_EQ(fn(equal.data(), 100, &m, &at), kPrimOk);
    EXPECT_EQ(at, 0);
    alignas(16) int16_t aligned[64];
    // The other values lie between 0 and 6, so the two copies of -9 are the minimum, and 20 must
    // win over 50.
    for (int i = 0; i < 64; ++i) aligned[i] = static_cast<int16_t>(i % 7);
    aligned[20] = aligned[50] = -9;
    EXPECT_EQ(fn(aligned, 64, &m, &at), kPrimOk);
    EXPECT_EQ(m, -9);
    EXPECT_EQ(at, 20);
    // Across several 4096-value blocks, and a later block that only ties.
    V many(10000, 50);
    // The call starts one element into the vector, so position 5000 is reported as 4999. The ties
    // at 9000 and 9999 must not replace it.
    many[5000] = many[9000] = -1;
    many[9999] = -1;
    EXPECT_EQ(fn(many.data() + 1, 9999, &m, &at), kPrimOk);
    EXPECT_EQ(at, 4999);
    at = 77;
    m = 0;
    // The index pointer may be null when the caller wants just the minimum; a null minimum is
    // rejected. m was reset to 0, so the 3 comes from this call.
    EXPECT_EQ(fn(small.data(), 4, &m, nullptr), kPrimOk);
    EXPECT_EQ(m, 3);
  });
}

TEST(VecCases, MaxAbs32) {
  ForEachColumn([](int c) {
    auto fn = G729_COLUMNS(VecMaxAbs32)[c];
    int32_t r = 0;
    std::vector<int32_t> v = {INT32_MIN};
    EXPECT_EQ(fn(v.data(), 1, &r), kPrimOk);
    // The magnitude of INT32_MIN is 2^31, one more than fits, so it clamps to INT32_MAX.
    EXPECT_EQ(r, INT32_MAX);
    v = {3, -7, 5};
    EXPECT_EQ(fn(v.data(), 3, &r), kPrimOk);
    EXPECT_EQ(r, 7);
    v.assign(37, -100);
    // Position 36 is the last of 37 and falls outside whole groups of 4 or 8 values, so the
    // leftover path has to find it.
    v[36] = INT32_MIN;
    EXPECT_EQ(fn(v.data(), 37, &r), kPrimOk);
    EXPECT_EQ(r, INT32_MAX);
  });
}

TEST(VecCases, MultiplyByConstantScaled) {
  // The generic function is called directly here, so the dispatch table and the other columns play
  // no part.
  auto fn = &g729_generic::VecMulConstInPlaceScaled16;
  struct Case {
    int16_t x, val;
    int32_t sf;
    int16_t expect;
  };
  // The product is kept at full width, scaled with ties to even, then clamped: -32768 * -32768 =
  // 2^30 clamps to 32767 at sf 0 but gives 1 at sf 30. 7 / 4 = 1.75 gives 2, and 1 scaled up by 16
  // places is 65536 and clamps.
  const Case cases[] = {
      {1234, 0, 0, 0},
      {-5, 1, 0, -5},
      {-32768, -32768, 0, 32767},
      {3, 1, 1, 2},
      {5, 1, 1, 2},
      {-3, 1, 1, -2},
      {7, 1, 2, 2},
      {1000, 8, 31, 0},
      {1, 1, -16, 32767},
      {-1, 1, -16, -32768},
      {16384, 2, -1, 32767},
      {100, 4, 0, 400},
      {-32768, 2, 0, -32768},
      {-32768, -32768, 30, 1},
  };
  for (const Case& k : cases) {
    int16_t v[3] = {k.x, k.x, k.x};
    EXPECT_EQ(fn(k.val, v, 3, k.sf), kPrimOk);
    EXPECT_EQ(v[0], k.expect) << k.x << "*" << k.val << " sf " << k.sf;
    EXPECT_EQ(v[2], k.expect);
  }
  int16_t v = 9;
  EXPECT_EQ(fn(0, nullptr, 1, 0), kPrimNullPointer);
  EXPECT_EQ(fn(0, &v, 0, 0), kPrimBadLength);
  EXPECT_EQ(v, 9);
}

TEST(VecCases, CopyMoveAndZeroAtAnySize) {
  using Copy = decltype(&g729_generic::VecCopy16);
  ForEachColumn([](int c) {
    // The lengths run from just around 32 elements to over a megabyte, so that paths chosen by
    // size are exercised as well.
    for (int32_t n : {31, 32, 33, 65536, 262144, 524288, 600001}) {
      V src(static_cast<size_t>(n));
      // 31 is odd, so the values cut to 16 bits repeat only after 65536 elements. A block copied
      // to the wrong nearby place is therefore noticed.
      for (int32_t i = 0; i < n; ++i) src[i] = static_cast<int16_t>(i * 31 + 7);
      for (int row : {4, 5}) {
        // One guard element on each side must keep its -1. Starting at the second element also
        // puts the destination two bytes off the start of the buffer.
        V dst(static_cast<size_t>(n) + 2, -1);
        EXPECT_EQ(Row<Copy>(row, c)(src.data(), dst.data() + 1, n), kPrimOk);
        EXPECT_EQ(0, std::memcmp(src.data(), dst.data() + 1, static_cast<size_t>(n) * 2)) << row << " n " << n;
        EXPECT_EQ(dst.front(), -1);
        EXPECT_EQ(dst.back(), -1);
      }
      // Overlapping moves, one element (two bytes) up and down.
      for (int dir : {1, -1}) {
        V buf(static_cast<size_t>(n) + 1);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int16_t>(i);
        const int16_t* from = buf.data() + (dir > 0 ? 0 : 1);
        int16_t* to = buf.data() + (dir > 0 ? 1 : 0);
        // The expected values are copied out first, because the move overwrites most of its own
        // source. Moving up by one with a plain forward loop would smear the first value over the
        // whole range.
        const V expect(from, from + n);
        EXPECT_EQ(Row<Copy>(5, c)(from, to, n), kPrimOk);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), to)) << "dir " << dir << " n " << n;
      }
      V z(static_cast<size_t>(n) + 2, 5);
      EXPECT_EQ(Row<decltype(&g729_generic::VecZero16)>(2, c)(z.data() + 1, n), kPrimOk);
      // Exactly n zeros, with both guards still 5, means that the cleared range neither stops
      // short nor runs over.
      EXPECT_EQ(std::count(z.begin(), z.end(), 0), n);
      EXPECT_EQ(z.front(), 5);
      EXPECT_EQ(z.back(), 5);
    }
    // One element at an odd address clears exactly two bytes.
    unsigned char bytes[8];
    std::memset(bytes, 0xEE, sizeof bytes);
    EXPECT_EQ(Row<decltype(&g729_generic::VecZero16)>(2, c)(reinterpret_cast<int16_t*>(bytes + 3), 1), kPrimOk);
    const unsigned char expect[8] = {0xEE, 0xEE, 0xEE, 0, 0, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(bytes, expect, 8));
  });
}

}  // namespace
