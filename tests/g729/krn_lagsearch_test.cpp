// Lag-search kernels of the reduced-complexity pitch searches: every column against generic, and
// every column on the ties, saturations and empty ranges that decide their results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "g729/kernels.h"
#include "g729/prim_status.h"
#include "harness.h"

namespace {

using namespace g729test;

TEST(KrnLagSearch, ColumnsAgree) {
  std::vector<Layout> layouts;
  for (const Layout& l : StandardLayouts({80, 223}))
    if (l.n <= 48 || l.n == 80 || l.n == 223) layouts.push_back(l);
  layouts = SampledUnderSanitizers(layouts);
  // Windows around the codec's (a few lags up to 143), empty ones included; exc is read from
  // the larger bound back.
  auto window = [](Scenario& s, int32_t* tmin, int32_t* tmax) {
    *tmin = s.Pick(1, 140);
    *tmax = *tmin + s.Pick(-2, 9);
    return std::max(*tmin, *tmax);
  };
  using Closed = decltype(&g729_generic::KrnClosedLoopLagSearch);
  ExpectColumnsAgree(G729_COLUMNS(KrnClosedLoopLagSearch), layouts, [&](Closed f, Scenario& s) {
    const int32_t n = s.Pick(0, 3) ? 40 : s.n();
    int32_t tmin, tmax;
    const int32_t back = window(s, &tmin, &tmax);
    const int16_t* d = s.In16(n);
    const int16_t* exc = s.In16(back + n) + back;
    int32_t* out = s.Out32(2);
    f(d, exc, n, tmin, tmax, out, out + 1);
    return 0;
  });
  using Closed40 = decltype(&g729_generic::KrnPitchCorrMax40);
  ExpectColumnsAgree(G729_COLUMNS(KrnPitchCorrMax40), layouts, [&](Closed40 f, Scenario& s) {
    int32_t tmin, tmax;
    const int32_t back = window(s, &tmin, &tmax);
    const int16_t* d = s.In16(40);
    const int16_t* exc = s.In16(back + 40) + back;
    int32_t* out = s.Out32(2);
    f(d, exc, tmin, tmax, out, out + 1);
    return 0;
  });
  using Decim = decltype(&g729_generic::KrnDotProdDecim16);
  ExpectColumnsAgree(G729_COLUMNS(KrnDotProdDecim16), layouts, [](Decim f, Scenario& s) {
    const int16_t* x = s.In16();
    const int16_t* y = s.In16();
    return f(x, y, s.n(), s.Out32(1));
  });
  // The lag searches need a frame start on a 16-byte boundary: 143 samples of history put the
  // buffer 2 bytes past one.
  std::vector<Layout> aligned;
  for (Layout l : layouts)
    if (l.n <= 3) {
      l.align[0] = 2 + (l.align[0] & 16);
      aligned.push_back(l);
    }
  using Open = decltype(&g729_generic::KrnOpenLoopLagSearchA);
  ExpectColumnsAgree(G729_COLUMNS(KrnOpenLoopLagSearchA), aligned, [](Open f, Scenario& s) {
    static const int32_t kRanges[][3] = {{20, 40, 1}, {40, 80, 1}, {80, 143, 2}};
    const int32_t* codec = kRanges[s.Pick(0, 2)];
    int32_t lo = codec[0], hi = codec[1], step = codec[2];
    if (s.Pick(0, 1)) lo = s.Pick(1, 142), hi = s.Pick(lo - 1, 143), step = s.Pick(1, 5);
    const int16_t* frame = s.In16(223) + 143;
    int32_t* out = s.Out32(2);
    f(frame, lo, hi, step, out, out + 1);
    return 0;
  });
}

// A frame and its history on a 16-byte boundary, zero but for what a case sets.
struct Frame {
  alignas(16) int16_t buf[144 + 96] = {};
  int16_t* s = buf + 144;
};

TEST(KrnLagSearch, DecimatedDotProductInEveryColumn) {
  ForEachColumn([](int column) {
    const auto dot = G729_COLUMNS(KrnDotProdDecim16)[column];
    const struct {
      std::vector<int16_t> x, y;
      int32_t out, status;
    } cases[] = {
        {{3}, {5}, 30, 0},                                                             // n = 1: one product
        {{3, 99}, {5, 99}, 30, 0},                                                     // n = 2: the odd one is skipped
        {{3, 99, -7}, {5, 99, 2}, 2, 0},                                               // n = 3: i = 0 and 2
        {{-32768, 0, 1}, {-32768, 0, -1}, 0x7FFFFFFE, 0},                              // S = 2^30 - 1
        {{-32768}, {-32768}, INT32_MAX, kPrimSaturated},                               // S = 2^30
        {{-32768, 0, -32768}, {32767, 0, 1}, INT32_MIN, 0},                            // S = -2^30
        {{-32768, 0, -32768, 0, 1}, {32767, 0, 1, 0, -1}, INT32_MIN, kPrimSaturated},  // S = -2^30 - 1
    };
    for (const auto& c : cases) {
      int32_t out = 0;
      EXPECT_EQ(dot(c.x.data(), c.y.data(), static_cast<int32_t>(c.x.size()), &out), c.status);
      EXPECT_EQ(out, c.out) << "n=" << c.x.size();
    }
    // Sixteen products of 2^30 through the vector blocks, from an aligned x and from one 2 bytes
    // past a 4-byte boundary (never aligned: the scalar head takes it all).
    alignas(16) int16_t x[40], y[40];
    std::fill(x, x + 40, int16_t{-32768});
    std::fill(y, y + 40, int16_t{-32768});
    for (int off : {0, 1}) {
      int32_t out = 0;
      EXPECT_EQ(dot(x + off, y, 32, &out), kPrimSaturated) << off;
      EXPECT_EQ(out, INT32_MAX) << off;
    }
    int32_t out = 7;
    EXPECT_EQ(dot(x, nullptr, 0, &out), kPrimNullPointer);
    EXPECT_EQ(dot(x, y, 0, &out), kPrimBadLength);
    EXPECT_EQ(out, 7);
  });
}

TEST(KrnLagSearch, OpenLoopTiesSaturationAndEmptyRangesInEveryColumn) {
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnOpenLoopLagSearchA)[column];
    const struct {
      int16_t cur;
      std::vector<std::pair<int, int16_t>> set;  // (k, s[-k]): past samples, frame samples for k < 0
      int32_t lo, hi, step, max, lag;
    } cases[] = {
        {100, {{22, 7}, {30, 7}}, 20, 40, 1, 1400, 22},                           // equal sums: the smaller lag
        {-32768, {{50, -32768}}, 40, 80, 1, INT32_MAX, 50},                       // 0x40000000 saturates
        {-32768, {{90, -32768}, {88, 1}, {-2, -1}}, 80, 143, 2, 0x7FFFFFFE, 90},  // 0x3FFFFFFF doubles
        {-5, {{61, 3}}, 40, 80, 1, 0, 40},                                        // the other sums are 0
        {9, {{142, 9}, {141, 100}}, 80, 143, 2, 162, 142},                        // odd lags are not searched
        {9, {{30, 9}}, 30, 30, 1, INT32_MIN, 0},                                  // lo = hi: nothing searched
    };
    for (const auto& c : cases) {
      Frame f;
      f.s[0] = c.cur;
      for (auto [k, v] : c.set) f.s[-k] = v;
      int32_t max = 0, lag = -1;
      search(f.s, c.lo, c.hi, c.step, &max, &lag);
      EXPECT_EQ(max, c.max) << c.lo << ".." << c.hi;
      EXPECT_EQ(lag, c.lag) << c.lo << ".." << c.hi;
    }
  });
}

TEST(KrnLagSearch, ClosedLoopTiesSaturationAndEmptyWindowsInEveryColumn) {
  ForEachColumn([](int column) {
    const auto search = G729_COLUMNS(KrnClosedLoopLagSearch)[column];
    std::vector<int16_t> buf(200 + 40);
    int16_t* exc = buf.data() + 200;
    std::vector<int16_t> d(40);
    int32_t max = 5, lag = 5;
    // All zero: every lag ties at 0, the first stays.
    search(d.data(), exc, 40, 60, 70, &max, &lag);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(lag, 60);
    // Two lags with the same sum, and one lag alone.
    d[0] = 300;
    exc[-64] = exc[-61] = -2;
    search(d.data(), exc, 40, 58, 66, &max, &lag);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(lag, 58);
    exc[-64] = exc[-61] = 2;
    search(d.data(), exc, 40, 58, 66, &max, &lag);
    EXPECT_EQ(max, 1200);
    EXPECT_EQ(lag, 61);
    search(d.data(), exc, 40, 64, 64, &max, &lag);
    EXPECT_EQ(max, 1200);
    EXPECT_EQ(lag, 64);
    // Sums past 2^30 saturate when doubled and then tie: the smallest such lag wins.
    std::fill(d.begin(), d.end(), int16_t{-32768});
    std::fill(buf.begin(), buf.end(), int16_t{-32768});
    search(d.data(), exc, 40, 100, 110, &max, &lag);
    EXPECT_EQ(max, INT32_MAX);
    EXPECT_EQ(lag, 100);
    // An empty window leaves both outputs alone; so does n <= 0's result of 0 at t_min.
    max = lag = 5;
    search(d.data(), exc, 40, 70, 69, &max, &lag);
    EXPECT_EQ(max, 5);
    EXPECT_EQ(lag, 5);
    search(d.data(), exc, 0, 70, 75, &max, &lag);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(lag, 70);
  });
}

TEST(KrnLagSearch, LaneMaximaOfLags) {
  // Every span from 8 lags up, the values drawn (ties frequent with the small and extreme fills).
  using Lanes = decltype(&g729_generic::KrnLagArgMax4);
  ExpectColumnsAgree(G729_COLUMNS(KrnLagArgMax4), SampledUnderSanitizers(StandardLayouts()), [](Lanes f, Scenario& s) {
    const int32_t a = s.Pick(0, 20), b = a + 8 + s.n() % 40;
    const int32_t* values = s.In32(b + 1);
    f(values + b, a, b, s.Out32(5), s.Out32(5));
    return 0;
  });
  ForEachColumn([](int column) {
    // Lags 20 down to 10: lane l takes lags 20 - l, 16 - l, 12 - l; lane 0 goes on over 12 .. 10.
    std::vector<int32_t> v(21, 5);
    int32_t* p = v.data() + 20;  // the value of lag t at p[-t]
    p[-19] = 9, p[-15] = 9;      // lane 1: equal maxima, the smaller lag
    p[-18] = INT32_MIN, p[-14] = INT32_MIN, p[-10] = INT32_MIN;
    p[-11] = 7;  // beyond the four lanes' whole blocks: lane 0 continued
    int32_t lag[5], max[5];
    G729_COLUMNS(KrnLagArgMax4)[column](p, 10, 20, lag, max);
    EXPECT_EQ((std::vector<int32_t>(lag, lag + 5)), (std::vector<int32_t>{16, 15, 14, 13, 11}));
    EXPECT_EQ((std::vector<int32_t>(max, max + 5)), (std::vector<int32_t>{5, 9, INT32_MIN, 5, 7}));
  });
}

}  // namespace
