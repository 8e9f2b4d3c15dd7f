// The ten- and twelve-pulse codebook kernels: narrowing, strided correlation, the normalised track
// matrices with their signs, codeword and index construction and the searches, every column
// against generic and on the cases that matter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

std::vector<Layout> PulseLayouts() {
  return SampledUnderSanitizers(StandardLayouts());
}

// For the fixed-size kernels: every alignment and fill of the first lengths (n only seeds them).
std::vector<Layout> FixedSizeLayouts() {
  std::vector<Layout> out;
  for (const Layout& l : StandardLayouts())
    if (l.n <= 4) out.push_back(l);
  return SampledUnderSanitizers(out);
}

// Ten positions, two in every track, in an order and with repeats drawn from the scenario.
void DrawPulses(Scenario& s, int16_t* pulses) {
  int16_t p[10];
  for (int k = 0; k < 10; ++k) p[k] = static_cast<int16_t>(k % 5 + 5 * s.Pick(0, 7));
  for (int k = 9; k > 0; --k) std::swap(p[k], p[s.Pick(0, k)]);
  std::memcpy(pulses, p, sizeof p);  // the buffer may sit at an odd address
}

// Q15 signs of every position, drawn from the scenario, and their opposites.
void DrawSigns(Scenario& s, int16_t* sign, int16_t* opposite) {
  for (int p = 0; p < 40; ++p) {
    const bool minus = s.Pick(0, 1) != 0;
    sign[p] = minus ? -32768 : 32767;
    opposite[p] = minus ? 32767 : -32768;
  }
}

TEST(KrnPulseSearch, NarrowingAndCorrelationAgreeWithGeneric) {
  using Scale = decltype(&g729_generic::KrnScaleSat32To16);
  ExpectColumnsAgree(G729_COLUMNS(KrnScaleSat32To16), PulseLayouts(), [](Scale f, Scenario& s) {
    const int32_t* src = s.In32();
    f(src, s.n(), s.Pick(-31, 31), s.Out16());
    return 0;
  });
  using Round = decltype(&g729_generic::KrnRoundShift32To16);
  ExpectColumnsAgree(G729_COLUMNS(KrnRoundShift32To16), PulseLayouts(), [](Round f, Scenario& s) {
    const int32_t* src = s.In32();
    f(src, s.Out16(), s.n(), s.Pick(-31, 31));
    return 0;
  });
  using Stride = decltype(&g729_generic::KrnCrossCorrStride);
  ExpectColumnsAgree(G729_COLUMNS(KrnCrossCorrStride), PulseLayouts(), [](Stride f, Scenario& s) {
    const int32_t n = s.n() > 100 ? 40 : s.n(), step = s.Pick(1, 8), count = s.Pick(0, 10);
    const int16_t* h = s.In16(n);
    const int16_t* w = s.In16(n);
    f(h, w, n, step, s.Out16(count), count, s.Pick(0, 31));
    return 0;
  });
}

TEST(KrnPulseSearch, MatricesCodewordsAndSearchesAgreeWithGeneric) {
  using Sign = decltype(&g729_generic::KrnTrackCorrSign);
  ExpectColumnsAgree(G729_COLUMNS(KrnTrackCorrSign), FixedSizeLayouts(), [](Sign f, Scenario& s) {
    int16_t* rr = s.InOut16(320);
    const int16_t* sign = s.In16(40);  // any 16-bit factors
    const int16_t* opposite = s.In16(40);
    f(rr, sign, opposite);
    return 0;
  });
  using Matrix = decltype(&g729_generic::KrnPulseCorrMatrix);
  ExpectColumnsAgree(G729_COLUMNS(KrnPulseCorrMatrix), FixedSizeLayouts(), [](Matrix f, Scenario& s) {
    int16_t* imp = s.InOut16(40);
    const int32_t down = s.Pick(0, 15);  // every normalisation shift
    Rewrite(imp, 40, [&](int16_t v) { return v >> down; });
    int16_t sign[40], opposite[40];
    DrawSigns(s, sign, opposite);
    f(imp, sign, opposite, s.Out16(40), s.Out16(40), s.Out16(40), s.Out16(320));
    return 0;
  });
  using Build = decltype(&g729_generic::KrnBuildCodeword10);
  ExpectColumnsAgree(G729_COLUMNS(KrnBuildCodeword10), FixedSizeLayouts(), [](Build f, Scenario& s) {
    int16_t* pulses = s.InOut16(10);
    DrawPulses(s, pulses);
    int16_t sign[40], opposite[40];
    DrawSigns(s, sign, opposite);
    const int16_t* hhalf = s.In16(40);
    int16_t* tc = s.Out16(5);
    f(pulses, sign, hhalf, s.Out16(40), s.Out16(40), reinterpret_cast<uint16_t*>(tc));
    return 0;
  });
  using Search = decltype(&g729_generic::KrnPulseSearch10);
  for (const auto& columns : {G729_COLUMNS(KrnPulseSearch10), G729_COLUMNS(KrnPulseSearch12)})
    ExpectColumnsAgree(columns, FixedSizeLayouts(), [](Search f, Scenario& s) {
      int16_t* dn = s.InOut16(40);
      int16_t* h = s.InOut16(40);
      const int32_t down = s.Pick(0, 15);
      Rewrite(h, 40, [&](int16_t v) { return v >> down; });
      const int16_t* cn = s.In16(40);
      f(dn, cn, h, s.Out16(40), s.Out16(40), s.Out16(5));
      return 0;
    });
}

TEST(KrnPulseSearch, EdgeCasesInEveryColumn) {
  ForEachColumn([](int column) {
    // Narrowing: rounding half up, plain saturation, lost bits, the wrapping rounding addition.
    const auto scale = G729_COLUMNS(KrnScaleSat32To16)[column];
    struct Case {
      int32_t v, shift;
      int16_t out;
    };
    const Case cases[] = {{3, 1, 2},          {-3, 1, -1},      {40000, 0, 32767},      {-40000, 0, -32768},
                          {10000, -2, 32767}, {1 << 30, -2, 0}, {INT32_MAX, 15, -32768}};
    for (const Case& c : cases) {
      std::vector<int32_t> src(37, c.v);
      std::vector<int16_t> dst(37, 7);
      scale(src.data(), 37, c.shift, dst.data());
      EXPECT_EQ(dst, std::vector<int16_t>(37, c.out)) << c.v << " " << c.shift;
    }
    int16_t untouched = 7;
    scale(nullptr, 0, 3, &untouched);
    EXPECT_EQ(untouched, 7);

    // Strided correlation: a unit response picks w[5k]; lags past the overlap give 0.
    const auto stride = G729_COLUMNS(KrnCrossCorrStride)[column];
    std::vector<int16_t> h(40, 0), w(40);
    for (int i = 0; i < 40; ++i) w[i] = static_cast<int16_t>(1000 * i - 20001);
    h[0] = 16384;
    int16_t out[9];
    stride(h.data(), w.data(), 40, 5, out, 9, 15);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], static_cast<int16_t>((w[5 * k] * 16384 + 16384) >> 15)) << k;
    EXPECT_EQ(out[8], 0);
    stride(h.data(), w.data(), 40, 5, out, 2, 0);
    EXPECT_EQ(out[1], static_cast<int16_t>(w[5] * 16384));  // shift 0: the low 16 bits

    // The matrix: silence gives zeros; one sample gives equal energies and no cross terms; a
    // response is scaled to an energy near 2^25 (whole-response energy 512); a saturated energy
    // keeps every sample within 16 bits.
    const auto matrix = G729_COLUMNS(KrnPulseCorrMatrix)[column];
    int16_t sign[40], opposite[40];
    for (int p = 0; p < 40; ++p) sign[p] = p % 3 ? 32767 : -32768, opposite[p] = p % 3 ? -32768 : 32767;
    std::vector<int16_t> imp(40, 0), hs(40, 9), hn(40, 9), diag(40, 9), rr(320, 9);
    matrix(imp.data(), sign, opposite, hs.data(), hn.data(), diag.data(), rr.data());
    EXPECT_EQ(hs, std::vector<int16_t>(40, 0));
    EXPECT_EQ(diag, std::vector<int16_t>(40, 0));
    EXPECT_EQ(rr, std::vector<int16_t>(320, 0));
    imp[0] = 300;
    matrix(imp.data(), sign, opposite, hs.data(), hn.data(), diag.data(), rr.data());
    EXPECT_EQ(hn[0], -hs[0]);
    EXPECT_EQ(diag, std::vector<int16_t>(40, static_cast<int16_t>((32768 + hs[0] * hs[0]) >> 16)));
    EXPECT_EQ(rr, std::vector<int16_t>(320, 0));
    for (int i = 0; i < 40; ++i) imp[i] = static_cast<int16_t>((i * 7919) % 3001 - 1500);
    matrix(imp.data(), sign, opposite, hs.data(), hn.data(), diag.data(), rr.data());
    EXPECT_NEAR(diag[0], 512, 1);
    imp.assign(40, 32767);
    matrix(imp.data(), sign, opposite, hs.data(), hn.data(), diag.data(), rr.data());
    EXPECT_EQ(hs, std::vector<int16_t>(40, 4095));

    // Signs: +1 takes one off a positive term, -1 negates exactly.
    const auto fold = G729_COLUMNS(KrnTrackCorrSign)[column];
    std::vector<int16_t> terms(320, 100);
    terms[0] = -32768;
    int16_t plus[40], minus[40];
    for (int p = 0; p < 40; ++p) plus[p] = 32767, minus[p] = -32768;
    fold(terms.data(), plus, minus);
    EXPECT_EQ(terms[0], -32767);
    EXPECT_EQ(terms[1], 99);
    fold(terms.data(), minus, plus);  // rows negative: the opposite array's factor, 32767
    EXPECT_EQ(terms[1], 98);
    fold(terms.data(), plus, plus);
    fold(terms.data(), minus, minus);  // rows negative, factor -32768
    EXPECT_EQ(terms[1], -97);

    // Codewords: a repeated position doubles its pulse and holds its nibble twice; opposite signs
    // put the smaller position (here the negative pulse) in the low nibble.
    const auto build = G729_COLUMNS(KrnBuildCodeword10)[column];
    int16_t signs[40];
    for (int p = 0; p < 40; ++p) signs[p] = p == 5 ? -32768 : 32767;
    std::vector<int16_t> hhalf(40, 0), code(40), y(40);
    hhalf[0] = 16000;
    const int16_t pulses[10] = {0, 0, 11, 1, 22, 7, 3, 13, 4, 39};
    uint16_t tc[5];
    build(pulses, signs, hhalf.data(), code.data(), y.data(), tc);
    EXPECT_EQ(code[0], 8192);
    EXPECT_EQ(y[0], 32000);
    EXPECT_EQ(tc[0], 0x100);  // position index 0 twice, positive
    EXPECT_EQ(tc[1], 0x102);  // same sign: the larger index (2) in the low nibble
    const int16_t mixed[10] = {20, 5, 1, 6, 2, 7, 3, 8, 4, 9};
    build(mixed, signs, hhalf.data(), code.data(), y.data(), tc);
    EXPECT_EQ(tc[0], 0x100 + 16 * 4 + (1 + 8));  // negative index 1 low, positive index 4 high
    EXPECT_EQ(y[5], -16000);
    EXPECT_EQ(y[20], 16000);
  });
}

TEST(KrnPulseSearch, FindsTheTargetPulsesThroughAUnitResponse) {
  ForEachColumn([](int column) {
    // Two spikes in every track of the target, an impulse response with no spread: the ten-pulse
    // search places its pulses on the spikes, with their signs; the twelve-pulse search adds two
    // third pulses and codes a starting track in its first index word.
    const int16_t spikes[10] = {0, 25, 6, 31, 12, 37, 3, 18, 14, 29};
    std::vector<int16_t> target(40, 0), h(40, 0);
    for (int k = 0; k < 10; ++k) target[spikes[k]] = static_cast<int16_t>(k % 3 ? 1500 : -1500);
    h[0] = 8192;
    std::vector<int16_t> dn = target, code(40), y(40), index(5);
    G729_COLUMNS(KrnPulseSearch10)[column](dn.data(), target.data(), h.data(), code.data(), y.data(), index.data());
    for (int p = 0; p < 40; ++p) EXPECT_EQ(code[p], target[p] > 0 ? 4096 : (target[p] < 0 ? -4096 : 0)) << p;
    for (int p = 0; p < 40; ++p) EXPECT_EQ(y[p], code[p] ? (code[p] > 0 ? 4096 : -4096) : 0) << p;
    for (int p = 0; p < 40; ++p) EXPECT_GE(dn[p], 0) << p;  // signs folded in
    for (int t = 0; t < 5; ++t) EXPECT_LT(index[t], 128) << t;

    dn = target;
    G729_COLUMNS(KrnPulseSearch12)[column](dn.data(), target.data(), h.data(), code.data(), y.data(), index.data());
    int pulses = 0;
    for (int p = 0; p < 40; ++p) pulses += code[p] / 4096 * (code[p] < 0 ? -1 : 1);
    EXPECT_EQ(pulses, 12);
    EXPECT_LE(index[0], 4 * 1024 + 1023);
    EXPECT_LT(index[1], 1024);
  });
}

}  // namespace
