// Block searches and sums of the vector kernels: every column against generic, and the generic
// bodies on the cases where the order of work shows (first occurrences, signed zeros, float
// rounding, ties of the scaling).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "g729/vec_columns.h"
#include "harness.h"

namespace {

using namespace g729test;

// Layouts of the given lengths with every buffer at a byte offset that is a multiple of `align`.
std::vector<Layout> AlignedLayouts(std::vector<int32_t> lengths, int align) {
  // Gives one layout for each combination of length, start offset below 32 and fill. An align of
  // 16 yields offsets 0 and 16, an align of 8 yields 0, 8, 16 and 24. The align must be positive,
  // or the offset loop would not advance.
  std::vector<Layout> out;
  // Restarts at 1 on each call, so equal arguments give the same layouts, while no two layouts of
  // one call share a seed.
  uint32_t seed = 1;
  for (int32_t n : lengths)
    for (int a = 0; a < 32; a += align)
      for (Fill f : kAllFills) {
        Layout l;
        l.n = n;
        l.fill = f;
        l.seed = seed++;
        // Neighbouring buffers start 16 bytes apart modulo 32, so they differ in their 32-byte
        // alignment. With align 8, a = 24 and k = 1, 40 % 32 gives 8. The division and
        // multiplication round down, which matters when align does not divide 16: with align 32,
        // offset 16 becomes 0.
        for (int k = 0; k < kMaxBuffers; ++k) l.align[k] = (a + 16 * k) % 32 / align * align;
        out.push_back(l);
      }
  return out;
}

// Floats with many repeats, both zeros and a wide range of magnitudes, written over a buffer
// that the harness then compares like an output.
float* FloatBuffer(Scenario& s, int32_t n) {
  int32_t* raw = s.InOut32(n);
  for (int32_t i = 0; i < n; ++i) {
    int32_t bits;
    std::memcpy(&bits, raw + i, 4);
    // Multiples of 7 become zeros, negative when odd: 21 gives -0.0. Otherwise 1234 gives 234 *
    // 2^14. The remainders keep the sign of bits, so the exponent lies between -59 and 19 and the
    // result is finite.
    const float f =
        bits % 7 == 0 ? (bits & 1 ? -0.0f : 0.0f) : std::ldexp(static_cast<float>(bits % 1000), bits % 40 - 20);
    std::memcpy(raw + i, &f, 4);
  }
  return reinterpret_cast<float*>(raw);
}

// The double version of FloatBuffer: n values take 2n words. The tests here pass it layouts with
// offsets that are multiples of 8.
double* DoubleBuffer(Scenario& s, int32_t n) {
  int32_t* raw = s.InOut32(2 * n);
  std::vector<double> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    int32_t bits;
    // Only the first word of each pair shapes the value; the copy after the loop overwrites both.
    std::memcpy(&bits, raw + 2 * i, 4);
    v[static_cast<size_t>(i)] =
        bits % 5 == 0 ? (bits & 1 ? -0.0 : 0.0) : std::ldexp(static_cast<double>(bits % 100000), bits % 120 - 60);
  }
  std::memcpy(raw, v.data(), v.size() * sizeof(double));
  return reinterpret_cast<double*>(raw);
}

TEST(VecBlockKernels, SearchesAgree) {
  const auto blocks = AlignedLayouts({16, 32, 48, 160, 4096}, 16);
  using Block = decltype(&g729_generic::KrnMinBlock16);
  // Minimum and maximum share a signature, so one lambda drives both sets of columns.
  for (const auto& fns : {G729_COLUMNS(KrnMinBlock16), G729_COLUMNS(KrnMaxBlock16)})
    ExpectColumnsAgree(fns, blocks, [](Block f, Scenario& s) { return f(s.In16(), s.n()); });
  using Match = decltype(&g729_generic::KrnFirstMatch16);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirstMatch16), blocks, [](Match f, Scenario& s) {
    const int16_t* x = s.In16();
    // The key is taken from the searched data, so a match exists. An equal value may also stand
    // before the picked index, and the columns must then agree on which one they report.
    return f(x, x[s.Pick(0, s.n() - 1)]);
  });
  using Match32 = decltype(&g729_generic::KrnFirstMatch32);
  ExpectColumnsAgree(G729_COLUMNS(KrnFirstMatch32), blocks, [](Match32 f, Scenario& s) {
    const int32_t* x = s.In32();
    // Unlike the 16-bit search, the key goes in by address, and that address lies inside the
    // searched array.
    return f(x, x + s.Pick(0, s.n() - 1));
  });
  using BlockF = decltype(&g729_generic::KrnMinBlockF32);
  for (const auto& fns : {G729_COLUMNS(KrnMinBlockF32), G729_COLUMNS(KrnMaxBlockF32)})
    ExpectColumnsAgree(fns, AlignedLayouts({8, 16, 24, 96}, 16), [](BlockF f, Scenario& s) {
      const float* x = FloatBuffer(s, s.n());
      float v;
      f(x, s.n(), &v);
      // Storing the bits as an integer keeps -0.0 and 0.0 apart, which a floating-point comparison
      // would treat as equal.
      std::memcpy(s.Out32(1), &v, sizeof v);
      return 0;
    });
  using IndexF = decltype(&g729_generic::KrnMinIndexF64);
  for (const auto& fns : {G729_COLUMNS(KrnMinIndexF64), G729_COLUMNS(KrnMaxIndexF64)})
    ExpectColumnsAgree(fns, AlignedLayouts({1, 2, 3, 4, 5, 7, 8, 9, 33, 100}, 8), [](IndexF f, Scenario& s) {
      const double* x = DoubleBuffer(s, s.n());
      double v;
      int32_t at;
      f(x, s.n(), &v, &at);
      // Word 0 holds the index and words 1 and 2 the double. The double is copied bytewise because
      // out + 1 need not be aligned for it.
      int32_t* out = s.Out32(3);
      std::memcpy(out, &at, sizeof at);
      std::memcpy(out + 1, &v, sizeof v);
      return 0;
    });
}

TEST(VecBlockKernels, SumsAgree) {
  // Short sums at every alignment, and a few past a block of 65,536 or 32,768 values.
  std::vector<Layout> any;
  // Lengths from 41 to 65536 are dropped, and longer ones stay only for some offsets. The added
  // length 65576 is one block of 65,536 or two of 32,768, plus 40 values.
  for (const Layout& l : StandardLayouts({65536 + 40}))
    if (l.n <= 40 || (l.n > 65536 && l.align[0] % 3 == 0)) any.push_back(l);
  using SumF = decltype(&g729_generic::KrnSumF32);
  ExpectColumnsAgree(G729_COLUMNS(KrnSumF32), any, [](SumF f, Scenario& s) {
    const double v = f(FloatBuffer(s, s.n()), s.n());
    std::memcpy(s.Out32(2), &v, sizeof v);
    return 0;
  });
  using PairF = decltype(&g729_generic::KrnSumComplexF32);
  ExpectColumnsAgree(G729_COLUMNS(KrnSumComplexF32), any, [](PairF f, Scenario& s) {
    double sums[2];
    // The count passed is in pairs, so the buffer holds twice as many floats; the two double sums
    // fill four output words.
    f(FloatBuffer(s, 2 * s.n()), s.n(), sums);
    std::memcpy(s.Out32(4), sums, sizeof sums);
    return 0;
  });
  using Block = decltype(&g729_generic::KrnSumBlockF32);
  ExpectColumnsAgree(G729_COLUMNS(KrnSumBlockF32), AlignedLayouts({1, 15, 16, 17, 33, 1000}, 16),
                     [](Block f, Scenario& s) {
                       float sums[2];
                       f(FloatBuffer(s, s.n()), s.n(), sums);
                       std::memcpy(s.Out32(2), sums, sizeof sums);
                       return 0;
                     });
  // Same signature as the block sum above, but run on the standard layouts instead of those
  // limited to 16-byte offsets.
  ExpectColumnsAgree(G729_COLUMNS(KrnSumBlockF32Any), any, [](Block f, Scenario& s) {
    float sums[2];
    f(FloatBuffer(s, s.n()), s.n(), sums);
    std::memcpy(s.Out32(2), sums, sizeof sums);
    return 0;
  });
  const auto eight = AlignedLayouts({1, 2, 7, 8, 9, 15, 16, 17, 63, 1000}, 8);
  using SumD = decltype(&g729_generic::KrnSumF64);
  ExpectColumnsAgree(G729_COLUMNS(KrnSumF64), eight, [](SumD f, Scenario& s) {
    const double v = f(DoubleBuffer(s, s.n()), s.n());
    std::memcpy(s.Out32(2), &v, sizeof v);
    return 0;
  });
  using PairD = decltype(&g729_generic::KrnSumComplexF64);
  ExpectColumnsAgree(G729_COLUMNS(KrnSumComplexF64), eight, [](PairD f, Scenario& s) {
    double sums[2];
    f(DoubleBuffer(s, 2 * s.n()), s.n(), sums);
    std::memcpy(s.Out32(4), sums, sizeof sums);
    return 0;
  });
  using Pair16 = decltype(&g729_generic::KrnSumComplex16ToF64);
  ExpectColumnsAgree(G729_COLUMNS(KrnSumComplex16ToF64), any, [](Pair16 f, Scenario& s) {
    double sums[2];
    f(s.In16(2 * s.n()), s.n(), sums);
    std::memcpy(s.Out32(4), sums, sizeof sums);
    return 0;
  });
}

TEST(VecBlockKernels, GenericResults) {
  using namespace g729_generic;
  const double pos = 0.0, neg = -0.0;
  // Expected results worked out by hand. A repeated extreme reports its first index: in {5, 3, 7,
  // 3} the minimum is at 1, not 3.
  struct {
    std::vector<double> x;
    double min, max;
    int32_t minAt, maxAt;
  } cases[] = {
      {{5, 3, 7, 3}, 3, 7, 1, 2},
      {{neg, pos, 2}, neg, 2, 0, 2},
      {{pos, neg, -1, 9, 9}, -1, 9, 2, 3},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    double v;
    int32_t at;
    KrnMinIndexF64(c.x.data(), static_cast<int32_t>(c.x.size()), &v, &at);
    // The comparison below accepts 0.0 for -0.0, so the sign needs its own check. The maxima are
    // nonzero and need none.
    EXPECT_EQ(std::signbit(v), std::signbit(c.min));
    EXPECT_EQ(v, c.min);
    EXPECT_EQ(at, c.minAt);
    KrnMaxIndexF64(c.x.data(), static_cast<int32_t>(c.x.size()), &v, &at);
    EXPECT_EQ(v, c.max);
    EXPECT_EQ(at, c.maxAt);
  }
  // The lane order decides the rounding: 2^53 + 14, where adding in index order gives 2^53.
  std::vector<double> big(16, 1.0);
  // At 2^53 adjacent doubles are 2 apart, so adding a single 1 is a tie that rounds back to 2^53.
  // The expected sum loses just one of the fifteen ones; the others must be added together before
  // they meet the large value.
  big[0] = 9007199254740992.0;
  EXPECT_EQ(KrnSumF64(big.data(), 16), 9007199254740992.0 + 14.0);
  // Integral sums scale with ties to even and saturate.
  int32_t r[2];
  // The second argument divides by a power of two: 3 / 2 = 1.5 rounds to 2 and 1 / 2 = 0.5 rounds
  // to 0, both to the even neighbour.
  KrnScaleF64PairToInt32(r, 1, 3, 1);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[1], 0);
  // A negative shift multiplies: 2^31 is one too large and saturates, while -2^31 fits exactly.
  KrnScaleF64PairToInt32(r, -31, 1, -1);
  EXPECT_EQ(r[0], std::numeric_limits<int32_t>::max());
  EXPECT_EQ(r[1], std::numeric_limits<int32_t>::min());
  KrnScaleF64PairToInt32(r, 60, 123456789, -5);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  const int16_t pairs[6] = {-32768, 32767, -32768, 32767, 5, -6};
  double sums[2];
  // The count is 3 pairs, not 6 values. Even positions give -32768 - 32768 + 5 = -65531 and odd
  // ones 32767 + 32767 - 6 = 65528, both outside the 16-bit range.
  KrnSumComplex16ToF64(pairs, 3, sums);
  EXPECT_EQ(sums[0], -65531.0);
  EXPECT_EQ(sums[1], 65528.0);
}

}  // namespace
