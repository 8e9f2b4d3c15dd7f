// Every column of every speech-coding primitive against the generic column.
#include "g729/sc_columns.h"

#include "g729/sc.h"
#include "harness.h"

namespace {

using namespace g729test;

// Gives the function pointer type of a primitive, taken from the generic declaration. Rows that
// share a signature can share one such type.
#define SC_FN(name) decltype(&g729_generic::name)

// Primitives with a fixed frame: one length, every alignment and fill.
std::vector<Layout> FrameLayouts() {
  // These primitives take no length, so a layout's n has no say in how much they process. Keeping
  // one n avoids repeating the same run for other lengths.
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts())
    if (l.n == 40) out.push_back(l);
  return out;
}

// Lengths the filters and correlations meet: short, odd, the subframe, the frame, the window.
std::vector<Layout> FilterLayouts() {
  std::vector<Layout> out;
  // Lengths up to 24 cover blocks shorter than, equal to and just beyond the filter orders; 63, 64
  // and 65 straddle a power of two.
  for (const Layout& l : StandardLayouts())
    if (l.n <= 24 || l.n == 40 || l.n == 63 || l.n == 64 || l.n == 65 || l.n == 240) out.push_back(l);
  return out;
}

TEST(ScColumns, ScaledProducts) {
  const std::vector<Layout> layouts = StandardLayouts();
  using Mul = SC_FN(ScMulScaled16);
  ExpectColumnsAgree(RowColumns<Mul>(24), layouts, [](Mul f, Scenario& s) {
    // The range includes -1, which is refused, and shifts past 31, where a plain 32-bit shift
    // would be undefined. Columns must agree on the status as well as the samples. Drawing into
    // locals first fixes the order of the draws, which C++ leaves open between call arguments.
    const int32_t sf = s.Pick(-1, 40);
    const int16_t* a = s.In16();
    const int16_t* b = s.In16();
    return f(a, b, s.Out16(), s.n(), sf);
  });
  using Sum = SC_FN(ScWeightedSum16);
  for (int row : {27, 28}) {
    ExpectColumnsAgree(RowColumns<Sum>(row), layouts, [](Sum f, Scenario& s) {
      // The first gain takes any 32-bit value and the second stays within 16 bits, so the columns
      // must also agree on how they treat the upper half of the first one.
      const int32_t sf = s.Pick(-1, 40), ga = s.Pick(INT32_MIN, INT32_MAX), gb = s.Pick(-32768, 32767);
      const int16_t* a = s.In16();
      int16_t* b = s.InOut16();
      // In place over the second source half of the time.
      return f(a, ga, b, gb, s.Pick(0, 1) ? b : s.Out16(), s.n(), sf);
    });
  }
  using Avg = SC_FN(ScAverage16);
  ExpectColumnsAgree(RowColumns<Avg>(41), layouts, [](Avg f, Scenario& s) {
    const int16_t* a = s.In16();
    const int16_t* b = s.In16();
    return f(a, b, s.Out16(), s.n());
  });
  using MulConst = SC_FN(ScMulConstInPlace);
  ExpectColumnsAgree(RowColumns<MulConst>(78), layouts, [](MulConst f, Scenario& s) {
    // A constant with bits above the low 16 is drawn on purpose: a column that multiplied by the
    // full value would differ from one that narrows it first.
    const int32_t c = s.Pick(INT32_MIN, INT32_MAX), sf = s.Pick(-1, 40);
    return f(c, s.InOut16(), s.n(), sf);
  });
  using MulConstTo = SC_FN(ScMulConstScaled16);
  ExpectColumnsAgree(RowColumns<MulConstTo>(93), layouts, [](MulConstTo f, Scenario& s) {
    const int32_t c = s.Pick(-32768, 32767), sf = s.Pick(-1, 20);
    const int16_t* src = s.In16();
    return f(src, c, s.Out16(), s.n(), sf);
  });
}

TEST(ScColumns, InvSqrtAndNoise) {
  const std::vector<Layout> layouts = StandardLayouts();
  using Inv = SC_FN(ScInvSqrt32);
  ExpectColumnsAgree(RowColumns<Inv>(51), layouts, [](Inv f, Scenario& s) { return f(s.InOut32(), s.n()); });
  using Noise = SC_FN(ScGaussNoise);
  ExpectColumnsAgree(RowColumns<Noise>(52), layouts, [](Noise f, Scenario& s) {
    // The seed is passed as a one-element in-out buffer because the call advances it; the next
    // block depends on that value as much as on the noise.
    int16_t* seed = s.InOut16(1);
    return f(seed, s.Out16(), s.n());
  });
}

TEST(ScColumns, SynthesisAndResidual) {
  const std::vector<Layout> layouts = FilterLayouts();
  using InPlace = SC_FN(ScSynthesisFilter10InPlace);
  for (int row : {20, 25}) {
    ExpectColumnsAgree(RowColumns<InPlace>(row), layouts, [](InPlace f, Scenario& s) {
      // 12 and 13 are accepted, 11 and 14 are refused with -13, so the draws exercise both the
      // filtering and the early return.
      const int32_t sf = s.Pick(11, 14);
      const bool with_mem = s.Pick(0, 3) != 0;
      const int16_t* a = s.In16(11);
      const int16_t* mem = with_mem ? s.In16(10) : nullptr;
      return f(a, s.InOut16(), s.n(), sf, mem);
    });
  }
  using Into = SC_FN(ScSynthesisFilter10);
  ExpectColumnsAgree(RowColumns<Into>(21), layouts, [](Into f, Scenario& s) {
    const int32_t sf = s.Pick(11, 14);
    // One draw in four passes no memory. In this row that also changes overflow handling: with a
    // memory the output clamps and 12 is returned, without one it wraps and 0 is returned. Both
    // paths need comparing.
    const bool with_mem = s.Pick(0, 3) != 0;
    const int16_t* a = s.In16(11);
    const int16_t* mem = with_mem ? s.In16(10) : nullptr;
    const int16_t* x = s.In16();
    return f(a, x, s.Out16(), s.n(), sf, mem);
  });
  using Impulse = SC_FN(ScImpulseResponse);
  ExpectColumnsAgree(RowColumns<Impulse>(73), layouts, [](Impulse f, Scenario& s) {
    const int32_t sf = s.Pick(11, 14);
    const int16_t* a = s.In16(11);
    return f(a, s.Out16(), s.n(), sf);
  });
  using Res40 = SC_FN(ScResidualFilter10x40);
  ExpectColumnsAgree(RowColumns<Res40>(22), FrameLayouts(), [](Res40 f, Scenario& s) {
    const int16_t* x = s.In16(50);
    const int16_t* a = s.In16(11);
    // The first ten of the 50 samples are history that the filter reads at negative offsets from x
    // + 10.
    return f(x + 10, a, s.Out16(40));
  });
  using Res = SC_FN(ScResidualFilter);
  ExpectColumnsAgree(RowColumns<Res>(64), layouts, [](Res f, Scenario& s) {
    // 0x1000A reads as order 10 in its low 16 bits, while 0 and -3 are orders to refuse.
    const int32_t orders[] = {0, 1, 8, 10, 16, 30, 0x1000A, -3};
    const int32_t p = orders[s.Pick(0, 7)];
    const int32_t order = static_cast<int16_t>(p);
    // Buffers are sized from the order the primitive will see, not from the raw argument: 0x1000A
    // needs 10 samples of history, not 65546. A negative order counts as 0, so no buffer gets a
    // negative size.
    const int32_t hist = order > 0 ? order : 0;
    const int16_t* a = s.In16(hist + 1);
    const int16_t* x = s.In16(s.n() + hist);
    return f(a, p, x + hist, s.Out16(), s.n());
  });
  using AnyInPlace = SC_FN(ScSynthesisFilterInPlace);
  ExpectColumnsAgree(RowColumns<AnyInPlace>(65), layouts, [](AnyInPlace f, Scenario& s) {
    const int32_t orders[] = {1, 8, 10, 16, 30, 0};
    const int32_t p = orders[s.Pick(0, 5)];
    const int16_t* a = s.In16(p + 1);
    // Order 0 is among the draws here, so one entry more than the order is asked for and the
    // memory is never an empty buffer. The next block has no order 0 and asks for exactly p.
    const int16_t* mem = s.Pick(0, 2) ? s.In16(p + 1) : nullptr;
    return f(a, p, s.InOut16(), s.n(), mem);
  });
  using Any = SC_FN(ScSynthesisFilter);
  ExpectColumnsAgree(RowColumns<Any>(66), layouts, [](Any f, Scenario& s) {
    const int32_t orders[] = {1, 8, 10, 16, 30};
    const int32_t p = orders[s.Pick(0, 4)];
    const int16_t* a = s.In16(p + 1);
    const int16_t* mem = s.Pick(0, 2) ? s.In16(p) : nullptr;
    const int16_t* x = s.In16();
    return f(a, p, x, s.Out16(), s.n(), mem);
  });
}

TEST(ScColumns, SmallFilters) {
  using Pre = SC_FN(ScPreemphasis);
  ExpectColumnsAgree(RowColumns<Pre>(23), StandardLayouts(), [](Pre f, Scenario& s) {
    const int32_t g = s.Pick(INT32_MIN, INT32_MAX);
    int16_t* mem = s.InOut16(1);
    int16_t* x = s.InOut16();
    // Half of the runs write over the input. The primitive has to handle that, since each output
    // needs the input sample before it.
    return f(g, x, s.Pick(0, 1) ? x : s.Out16(), s.n(), mem);
  });
  using PoleZero = SC_FN(ScPoleZeroFilter10);
  ExpectColumnsAgree(RowColumns<PoleZero>(38), FrameLayouts(), [](PoleZero f, Scenario& s) {
    const int16_t* c = s.In16(22);
    const int16_t* x = s.In16(50);
    int16_t* mem = s.InOut16(10);
    // Unlike the residual filter, this one gets the start of the 50 samples; its 40 outputs belong
    // to x[10] onwards.
    return f(c, x, s.Out16(40), mem);
  });
  using Iir = SC_FN(ScIirFilter2);
  ExpectColumnsAgree(RowColumns<Iir>(47), FilterLayouts(), [](Iir f, Scenario& s) {
    const int32_t sf = s.Pick(11, 14);
    // The state record is 24 bytes: six 16-bit words over two 32-bit ones.
    auto* state = reinterpret_cast<ScIirState*>(s.InOut32(6));
    return f(s.InOut16(), s.n(), sf, state);
  });
  using Init62 = SC_FN(ScState62Init);
  ExpectColumnsAgree(RowColumns<Init62>(48), FrameLayouts(), [](Init62 f, Scenario& s) { return f(s.Out16(62)); });
}

TEST(ScColumns, Correlations) {
  const std::vector<Layout> layouts = FilterLayouts();
  using Norm = SC_FN(ScAutocorrNormalize);
  ExpectColumnsAgree(RowColumns<Norm>(46), layouts, [](Norm f, Scenario& s) {
    // Up to 13 lags meet lengths that may be shorter, so lags at or beyond the length are compared
    // too.
    const int32_t lags = s.Pick(1, 13);
    const int32_t shift = s.Pick(0, 4);
    int16_t* src = s.InOut16();
    // Quieter signals too, so that most runs pass the energy test.
    for (int32_t i = 0; i < s.n(); ++i) {
      int16_t v;
      // The samples are read and written with memcpy because the buffer may start at an address
      // that is not aligned for int16_t.
      std::memcpy(&v, src + i, 2);
      // The shift is 0, 3, 6, 9 or 12 bits; at 12 a sample of 32767 becomes 7. Signals whose
      // energy reaches 2^30 are refused with 12, and without this step many long ones would
      // compare nothing but that status.
      v = static_cast<int16_t>(v >> (shift * 3));
      std::memcpy(src + i, &v, 2);
    }
    return f(src, s.n(), s.Out32(lags), lags, s.Out32(1));
  });
  using Scaled = SC_FN(ScAutocorrScaled);
  ExpectColumnsAgree(RowColumns<Scaled>(58), layouts, [](Scaled f, Scenario& s) {
    const int32_t lags = s.Pick(1, 13);
    const int16_t* src = s.In16();
    return f(src, s.n(), s.Out16(lags), lags, s.Out32(1));
  });
  using Dot = SC_FN(ScDotProdAutoScale);
  ExpectColumnsAgree(RowColumns<Dot>(59), layouts, [](Dot f, Scenario& s) {
    const int16_t* a = s.In16();
    const int16_t* b = s.In16();
    return f(a, b, s.n(), s.Out32(1), s.Out32(1));
  });
  using Backward = SC_FN(ScBackwardAutocorr30);
  ExpectColumnsAgree(RowColumns<Backward>(68), FrameLayouts(), [](Backward f, Scenario& s) {
    // A frame is 145 samples with 31 lags, and the state is in-out because it carries the decayed
    // sums to the next frame.
    const int16_t* x = s.In16(145);
    int32_t* r = s.Out32(31);
    int32_t* state = s.InOut32(31);
    return f(x, r, state);
  });
}

TEST(ScColumns, LagWindowLevinsonWeighting) {
  using Lag = SC_FN(ScLagWindow);
  // Lengths above 12 are refused with -7, so the longer layouts check that the columns refuse
  // alike and leave the array as it was.
  ExpectColumnsAgree(RowColumns<Lag>(45), FilterLayouts(), [](Lag f, Scenario& s) { return f(s.InOut32(), s.n()); });
  // Autocorrelations as the analysis makes them: a real lag-0 term and smaller lags.
  auto make_r = [](Scenario& s, int32_t m) {
    int32_t* r = s.InOut32(m + 1);
    // Three draws in four give a lag-0 term in the normalised range from 2^30 up. The rest fall
    // within 70000 of zero, on both sides of the magnitude 65535 that the solver refuses.
    const int32_t r0 = s.Pick(0, 3) ? s.Pick(0x40000000, INT32_MAX) : s.Pick(-70000, 70000);
    std::memcpy(r, &r0, 4);
    const int32_t decay = s.Pick(0, 3);
    for (int32_t k = 1; k <= m; ++k) {
      int32_t v;
      std::memcpy(&v, r + k, 4);
      // Shifting the other lags by up to 3 bits shrinks them against lag 0. At 3 they stay within
      // 2^28, a quarter of the smallest normalised lag 0, so more runs get past the stability
      // test.
      v >>= decay;
      std::memcpy(r + k, &v, 4);
    }
    return r;
  };
  using L30 = SC_FN(ScLevinson30);
  ExpectColumnsAgree(RowColumns<L30>(69), FilterLayouts(), [&](L30 f, Scenario& s) {
    const int32_t m = s.Pick(0, 31);
    // Orders 0 and 31 are drawn to be refused. The lower bound of 1 keeps the buffers from being
    // empty when m is 0.
    const int32_t* r = make_r(s, m < 1 ? 1 : m);
    return f(r, m, s.Out16(m + 1), s.Out16(m < 1 ? 1 : m), s.Out16(1));
  });
  using L10 = SC_FN(ScLevinson10);
  ExpectColumnsAgree(RowColumns<L10>(44), FilterLayouts(), [&](L10 f, Scenario& s) {
    // Order 10 needs 11 lags, and make_r adds the lag-0 entry itself.
    const int32_t* r = make_r(s, 10);
    return f(r, s.Out16(11), s.Out16(2), s.Out16(1));
  });
  using Weight = SC_FN(ScWeightLpc);
  ExpectColumnsAgree(RowColumns<Weight>(26), FilterLayouts(), [](Weight f, Scenario& s) {
    const int32_t g = s.Pick(INT32_MIN, INT32_MAX), sf = s.Pick(-1, 40);
    const int16_t* a = s.In16();
    return f(a, g, s.Out16(), s.n(), sf);
  });
}

}  // namespace
