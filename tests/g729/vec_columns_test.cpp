// Every column of every vector primitive against the generic column.
#include "g729/vec_columns.h"

#include "g729/vec.h"
#include "harness.h"

namespace {

using namespace g729test;

// Each lambda takes its buffers and length from the scenario, makes one call and returns its
// status, so failing calls can be compared in the same way as successful ones.
TEST(VecColumns, MemoryRows) {
  using Zero = decltype(&g729_generic::VecZero16);
  ExpectColumnsAgree(RowColumns<Zero>(2), StandardLayouts(), [](Zero f, Scenario& s) { return f(s.Out16(), s.n()); });

  using Copy = decltype(&g729_generic::VecCopy16);
  for (int row : {4, 5}) {
    ExpectColumnsAgree(RowColumns<Copy>(row), StandardLayouts(), [](Copy f, Scenario& s) {
      // The source is taken in its own statement because C++ leaves the order of evaluating
      // arguments open. Two buffer requests inside one call could come in a different order with
      // another compiler.
      const int16_t* src = s.In16();
      return f(src, s.Out16(), s.n());
    });
  }
  // A copy onto itself leaves the vector as it was.
  ExpectColumnsAgree(RowColumns<Copy>(4), StandardLayouts(), [](Copy f, Scenario& s) {
    // Both arguments are the same pointer, so the input has to be a buffer that may also be
    // written.
    int16_t* v = s.InOut16();
    return f(v, v, s.n());
  });
}

TEST(VecColumns, MoveOverlapsBothWays) {
  using Move = decltype(&g729_generic::VecMove16);
  // One buffer, source and destination placed inside it at distances drawn per layout.
  ExpectColumnsAgree(RowColumns<Move>(5), StandardLayouts(), [](Move f, Scenario& s) {
    const int32_t slack = 40;
    // The slack leaves room for both ranges: with offsets up to 40, the further one ends at n +
    // 40, the end of the buffer. The distance between them can be up to 40 elements in either
    // direction, or zero.
    int16_t* buf = s.InOut16(s.n() + slack);
    const int32_t from = s.Pick(0, slack), to = s.Pick(0, slack);
    return f(buf + from, buf + to, s.n());
  });
}

TEST(VecColumns, SubtractRows) {
  using SubInPlace = decltype(&g729_generic::VecSubInPlaceSat16);
  ExpectColumnsAgree(RowColumns<SubInPlace>(3), StandardLayouts(), [](SubInPlace f, Scenario& s) {
    const int16_t* src = s.In16();
    return f(src, s.InOut16(), s.n());
  });
  using Sub = decltype(&g729_generic::VecSubSat16);
  ExpectColumnsAgree(RowColumns<Sub>(6), StandardLayouts(), [](Sub f, Scenario& s) {
    const int16_t* a = s.In16();
    const int16_t* b = s.In16();
    return f(a, b, s.Out16(), s.n());
  });
  // The destination may be either source.
  ExpectColumnsAgree(RowColumns<Sub>(6), StandardLayouts(), [](Sub f, Scenario& s) {
    const int16_t* a = s.In16();
    int16_t* b = s.InOut16();
    // Subtraction is not symmetric, so the two orders are different cases: the first leaves b - a
    // in b, the second a - b.
    return s.Pick(0, 1) ? f(a, b, b, s.n()) : f(b, a, b, s.n());
  });
}

TEST(VecColumns, ShiftRows) {
  const std::vector<Layout> layouts = StandardLayouts();
  using InPlace = decltype(&g729_generic::VecShiftRightInPlace16);
  for (int row : {7, 14}) {
    ExpectColumnsAgree(RowColumns<InPlace>(row), layouts, [](InPlace f, Scenario& s) {
      // The range takes in a rejected negative shift, the shift by 0 and counts past 15, where
      // nothing but the sign or zero is left.
      const int32_t shift = s.Pick(-1, 20);
      return f(shift, s.InOut16(), s.n());
    });
  }
  using Into = decltype(&g729_generic::VecShiftRight16);
  for (int row : {15, 18}) {
    ExpectColumnsAgree(RowColumns<Into>(row), layouts, [](Into f, Scenario& s) {
      const int32_t shift = s.Pick(-1, 20);
      const int16_t* src = s.In16();
      return f(src, shift, s.Out16(), s.n());
    });
    // Destination equal to the source.
    ExpectColumnsAgree(RowColumns<Into>(row), layouts, [](Into f, Scenario& s) {
      // This run keeps to valid shifts, so each one reaches the code that reads and writes the
      // same vector.
      const int32_t shift = s.Pick(0, 16);
      int16_t* v = s.InOut16();
      return f(v, shift, v, s.n());
    });
  }
  ExpectColumnsAgree(G729_COLUMNS(VecShiftRightInPlace32), layouts,
                     [](decltype(&g729_generic::VecShiftRightInPlace32) f, Scenario& s) {
                       // Reaches past 31, where the result must stay at the sign and not follow
                       // the processor's own handling of large counts.
                       const int32_t shift = s.Pick(-1, 40);
                       return f(shift, s.InOut32(), s.n());
                     });
}

TEST(VecColumns, Reductions) {
  // Past 65,536 values the sums leave 32 bits and the sum kernels change blocks.
  const std::vector<Layout> layouts = StandardLayouts();
  // 65536 values of -32768 add up to -2^31, which still just fits in 32 bits; one more value does
  // not. The two lengths stand on either side of that limit.
  const std::vector<Layout> long_layouts = StandardLayouts({65536, 65537});
  using Dot = decltype(&g729_generic::VecDotProdScaled16);
  ExpectColumnsAgree(RowColumns<Dot>(8), long_layouts, [](Dot f, Scenario& s) {
    // Goes beyond 31 in both directions, so it includes the scales that the dot product treats
    // like 31 as well as those that clamp.
    const int32_t sf = s.Pick(-40, 40);
    const int16_t* a = s.In16();
    const int16_t* b = s.In16();
    return f(a, b, s.n(), s.Out32(1), sf);
  });
  // An energy: one vector dotted with itself.
  ExpectColumnsAgree(RowColumns<Dot>(8), layouts, [](Dot f, Scenario& s) {
    const int16_t* a = s.In16();
    return f(a, a, s.n(), s.Out32(1), 0);
  });
  using Sum = decltype(&g729_generic::VecSumScaled16);
  ExpectColumnsAgree(RowColumns<Sum>(9), long_layouts, [](Sum f, Scenario& s) {
    // Small scales are favoured because far from 0 nearly every result is 0 or a limit, and
    // columns could agree there without adding correctly. The wide range is still drawn at times
    // to cover those ends.
    const int32_t sf = s.Pick(0, 3) == 0 ? s.Pick(-64, 64) : s.Pick(-2, 2);
    const int16_t* src = s.In16();
    return f(src, s.n(), s.Out32(1), sf);
  });
  using MinMax = decltype(&g729_generic::VecMin16);
  for (int row : {12, 16}) {
    ExpectColumnsAgree(RowColumns<MinMax>(row), layouts, [](MinMax f, Scenario& s) {
      const int16_t* src = s.In16();
      return f(src, s.n(), s.Out16(1));
    });
  }
  using MinIndex = decltype(&g729_generic::VecMinIndex16);
  ExpectColumnsAgree(G729_COLUMNS(VecMinIndex16), layouts, [](MinIndex f, Scenario& s) {
    const int16_t* src = s.In16();
    int16_t* min = s.Out16(1);
    // The index output is sometimes null, which the primitive accepts. The minimum is taken before
    // the call so that its buffer request always comes ahead of the one for the index.
    return f(src, s.n(), min, s.Pick(0, 4) ? s.Out32(1) : nullptr);
  });
  using MaxAbs = decltype(&g729_generic::VecMaxAbs32);
  ExpectColumnsAgree(G729_COLUMNS(VecMaxAbs32), layouts, [](MaxAbs f, Scenario& s) {
    const int32_t* src = s.In32();
    return f(src, s.n(), s.Out32(1));
  });
}

TEST(VecColumns, SaturatingArithmetic) {
  const std::vector<Layout> layouts = StandardLayouts();
  using Abs = decltype(&g729_generic::VecAbsInPlaceSat16);
  ExpectColumnsAgree(RowColumns<Abs>(10), layouts, [](Abs f, Scenario& s) { return f(s.InOut16(), s.n()); });
  using AbsInto = decltype(&g729_generic::VecAbsSat16);
  ExpectColumnsAgree(G729_COLUMNS(VecAbsSat16), layouts, [](AbsInto f, Scenario& s) {
    const int16_t* src = s.In16();
    return f(src, s.Out16(), s.n());
  });
  using Add = decltype(&g729_generic::VecAddSat16);
  ExpectColumnsAgree(RowColumns<Add>(11), layouts, [](Add f, Scenario& s) {
    const int16_t* a = s.In16();
    const int16_t* b = s.In16();
    return f(a, b, s.Out16(), s.n());
  });
  using AddConst = decltype(&g729_generic::VecAddConstInPlaceSat16);
  ExpectColumnsAgree(RowColumns<AddConst>(13), layouts, [](AddConst f, Scenario& s) {
    // The wider range goes past 16 bits, where the columns must cut the constant alike: 70000
    // counts as 70000 - 65536 = 4464.
    const int32_t val = s.Pick(0, 3) == 0 ? s.Pick(-70000, 70000) : s.Pick(-32768, 32767);
    return f(val, s.InOut16(), s.n());
  });
  using AddInPlace = decltype(&g729_generic::VecAddInPlaceSat16);
  ExpectColumnsAgree(G729_COLUMNS(VecAddInPlaceSat16), layouts, [](AddInPlace f, Scenario& s) {
    const int16_t* src = s.In16();
    return f(src, s.InOut16(), s.n());
  });
  using Scaled = decltype(&g729_generic::VecAddInPlaceScaled16);
  ExpectColumnsAgree(RowColumns<Scaled>(17), layouts, [](Scaled f, Scenario& s) {
    // Passes 16 on both sides: above it the rounded result is 0, and at -16 and below any nonzero
    // sum clamps.
    const int32_t sf = s.Pick(-20, 20);
    const int16_t* src = s.In16();
    return f(src, s.InOut16(), s.n(), sf);
  });
}

}  // namespace
