// Each column of each speech-coding primitive at the sizes the codec calls it with, with the
// time of every column also reported as a ratio to the generic column of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/prim_cpu.h"
#include "g729/prim_dispatch.h"
#include "g729/sc_columns.h"
#include "row_bench.h"

namespace {


// Speech-like inputs: a decaying oscillation with noise, and a stable LPC filter.
struct Buffers {
  // x, y and h hold n + 64 elements because in() starts 30 elements in, which leaves n + 34 from
  // there to the end. The vectors start zeroed, so y, h, state and r[31] to r[63] are zero before
  // a run. The fixed seed gives every column the same noise.
  explicit Buffers(int n) : x(n + 64), y(n + 64), h(n + 64), r(64), state(64) {
    std::mt19937 rng(7);
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<int16_t>(3000 * std::sin(0.3 * static_cast<double>(i)) + static_cast<int>(rng() % 200) - 100);
    // Keeps the sequence strictly falling: within a group of three the shift is equal and the - k
    // separates the values, so r[0] is 1073741824, r[1] is one less and r[3] is 536870909.
    for (int k = 0; k <= 30; ++k) r[k] = (0x40000000 >> (k / 3)) - k;
  }
  int16_t* in() { return x.data() + 30; }  // 30 samples of history before it
  std::vector<int16_t> x, y, h;
  std::vector<int32_t> r, state;
  // Eleven values are given and the other twenty are zero, so the same array also serves the rows
  // that are called with 30.
  int16_t a[31] = {4096, -3000, 1500, -700, 300, -100, 50, -20, 10, -5, 2};
  // mem, seed and iir are passed by pointer and not reset between iterations, so whatever a call
  // leaves in them is the next call's starting point. A new Buffers per run gives each column the
  // same start.
  int16_t mem[31] = {};
  int16_t out16[32] = {};
  int32_t out32[2] = {};
  int16_t seed = 11111;
  ScIirState iir{0, 0, 0, 0, 4096, 7807, -3733, 1899, -3798, 1899};
};

// Turns the table's untyped entry back into a typed function pointer. The cast checks nothing, so
// Fn has to be the real signature of the body.
template <class Fn>
Fn As(PrimEntry e) {
  return reinterpret_cast<Fn>(e);
}
// Takes the signature from the generic body, so the other columns of the row must share it and the
// name must match the row number beside it. It expands to code that uses a variable called e,
// hence the parameter name in the lambdas.
#define FN(name) As<decltype(&g729_generic::name)>(e)

using Call = std::function<void(PrimEntry, Buffers&, int)>;
// row indexes PrimDispatchTable. Each element of sizes gets its own set of benchmarks, and call
// receives it as n.
struct Bench {
  int row;
  std::vector<int> sizes;
  Call call;
};

// Built on the first call, while kRegistered is being initialised. The registered lambdas hold
// references to these elements, so the vector must stay static and unchanged until the benchmarks
// have run.
const std::vector<Bench>& Benches() {
  static const std::vector<Bench> benches = {
      {24, {11, 40, 240}, [](PrimEntry e, Buffers& b, int n) { FN(ScMulScaled16)
                                                               (b.in(), b.in(), b.y.data(), n, 15); }},
      {27,
       {10, 40},
       [](PrimEntry e, Buffers& b, int n) { FN(ScWeightedSum16)
                                            (b.in(), 9000, b.in(), 7000, b.y.data(), n, 14); }},
      {28,
       {40},
       [](PrimEntry e, Buffers& b, int n) { FN(ScWeightedSumRound16)
                                            (b.in(), 9000, b.in(), 7000, b.y.data(), n, 14); }},
      {41, {10}, [](PrimEntry e, Buffers& b, int n) { FN(ScAverage16)
                                                      (b.in(), b.in(), b.y.data(), n); }},
      {51,
       {1},
       [](PrimEntry e, Buffers& b, int n) {
         // This buffer is the call's one data argument, so the input is set again each time; a
         // result written there would otherwise become the next input.
         b.state[0] = 123456;
         FN(ScInvSqrt32)(b.state.data(), n);
       }},
      {52, {40}, [](PrimEntry e, Buffers& b, int n) { FN(ScGaussNoise)
                                                      (&b.seed, b.y.data(), n); }},
      {78, {40}, [](PrimEntry e, Buffers& b, int n) { FN(ScMulConstInPlace)
                                                      (32000, b.y.data(), n, 15); }},
      {93, {40}, [](PrimEntry e, Buffers& b, int n) { FN(ScMulConstScaled16)
                                                      (b.in(), 20000, b.y.data(), n, 15); }},
      {20, {40}, [](PrimEntry e, Buffers& b, int n) { FN(ScSynthesisFilter10InPlace)
                                                      (b.a, b.y.data(), n, 12, b.mem); }},
      {21,
       {40},
       [](PrimEntry e, Buffers& b, int n) { FN(ScSynthesisFilter10)
                                            (b.a, b.in(), b.y.data(), n, 12, b.mem); }},
      {22, {40}, [](PrimEntry e, Buffers& b, int) { FN(ScResidualFilter10x40)
                                                    (b.in(), b.a, b.y.data()); }},
      {25,
       {40},
       [](PrimEntry e, Buffers& b, int n) { FN(ScSynthesisFilter10InPlaceSat)
                                            (b.a, b.y.data(), n, 12, b.mem); }},
      {64, {40, 80}, [](PrimEntry e, Buffers& b, int n) { FN(ScResidualFilter)
                                                          (b.a, 30, b.in(), b.y.data(), n); }},
      {65,
       {40, 80},
       [](PrimEntry e, Buffers& b, int n) { FN(ScSynthesisFilterInPlace)
                                            (b.a, 30, b.y.data(), n, b.mem); }},
      {66,
       {40, 80},
       [](PrimEntry e, Buffers& b, int n) { FN(ScSynthesisFilter)
                                            (b.a, 30, b.in(), b.y.data(), n, b.mem); }},
      {73, {40}, [](PrimEntry e, Buffers& b, int n) { FN(ScImpulseResponse)
                                                      (b.a, b.h.data(), n, 12); }},
      {23,
       {11, 40},
       [](PrimEntry e, Buffers& b, int n) {
         // Set to zero for every call, so no filter memory passes from one iteration to the next.
         int16_t m = 0;
         FN(ScPreemphasis)(22938, b.in(), b.y.data(), n, &m);
       }},
      {38,
       {40},
       [](PrimEntry e, Buffers& b, int) {
         // Two sets of eleven coefficients back to back, the second starting at c[11]; the entries
         // not listed are zero.
         int16_t c[22] = {4096, -2000, 800, -300, 100, 0, 0, 0, 0, 0, 0, 4096, -2500, 1000, -400, 150};
         // in() - 10 is x[20], still inside the 30 elements of history.
         FN(ScPoleZeroFilter10)(c, b.in() - 10, b.y.data(), b.mem);
       }},
      {47, {80}, [](PrimEntry e, Buffers& b, int n) { FN(ScIirFilter2)
                                                      (b.y.data(), n, 12, &b.iir); }},
      {46, {240}, [](PrimEntry e, Buffers& b, int n) { FN(ScAutocorrNormalize)
                                                       (b.in(), n, b.r.data(), 13, b.out32); }},
      {58, {11}, [](PrimEntry e, Buffers& b, int n) { FN(ScAutocorrScaled)
                                                      (b.a, n, b.out16, 11, b.out32); }},
      {59,
       {11},
       [](PrimEntry e, Buffers& b, int n) { FN(ScDotProdAutoScale)
                                            (b.in(), b.in(), n, b.out32, b.out32 + 1); }},
      {68,
       {145},
       [](PrimEntry e, Buffers& b, int) { FN(ScBackwardAutocorr30)
                                          (b.in(), b.r.data() + 32, b.state.data()); }},
      {45,
       {12},
       [](PrimEntry e, Buffers& b, int n) {
         // Works on a copy of r[1] to r[12] so that b.r stays the same for every iteration. The
         // copying is part of the timed loop.
         int32_t r[12];
         for (int i = 0; i < 12; ++i) r[i] = b.r[i + 1];
         FN(ScLagWindow)(r, n);
       }},
      {44,
       {10},
       [](PrimEntry e, Buffers& b, int) {
         int16_t err;
         FN(ScLevinson10)(b.r.data(), b.out16, b.out16 + 12, &err);
       }},
      {69,
       {10, 30},
       [](PrimEntry e, Buffers& b, int n) {
         int16_t err;
         FN(ScLevinson30)(b.r.data(), n, b.h.data(), b.out16, &err);
       }},
      {26, {11}, [](PrimEntry e, Buffers& b, int n) { FN(ScWeightLpc)
                                                      (b.a, 24576, b.out16, n, 15); }},
  };
  return benches;
}

// Nanoseconds per generic call, keyed by row and size, so that a column is compared with generic
// at the same n.
std::map<std::pair<int, int>, double>& GenericTimes() {
  static std::map<std::pair<int, int>, double> times;
  return times;
}

// The library may call this several times while it settles the iteration count. Each call starts
// from fresh buffers, and a later generic run overwrites the time stored by an earlier one.
void RunColumn(benchmark::State& state, const Bench& bench, int column, int n) {
  Buffers b(n);
  const PrimEntry entry = PrimDispatchTable[bench.row].column[column];
  // The counter needs the elapsed time inside this function, so it is measured here as well as by
  // the library. Buffer setup is finished by now and is not counted.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bench.call(entry, b, n);
    benchmark::DoNotOptimize(b.y.data());
    benchmark::ClobberMemory();
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  // Stored before the lookup below, so generic finds its own time and reports 1. If generic took
  // 200 ns, a column at 50 ns reports 0.25.
  if (column == kPrimGeneric) GenericTimes()[{bench.row, n}] = ns;
  const auto it = GenericTimes().find({bench.row, n});
  state.counters["vs_generic"] = g729bench::VsGeneric(ns, it != GenericTimes().end() ? it->second : 0);
}

// Registered so that each primitive's generic column runs before its other columns.
const bool kRegistered = [] {
  uint64_t features = 0;
  // When the features can't be read, top is 0 and just the first column is registered.
  const int top = PrimGetCpuFeatures(&features) ? PrimColumnFromFeatures(features) : 0;
  for (const Bench& bench : Benches()) {
    for (int n : bench.sizes) {
      // Columns are the innermost loop, so generic comes directly before the columns compared with
      // it. With top at 2, a row with three sizes gives nine benchmarks.
      for (int column = 0; column <= top; ++column) {
        // The table supplies the row's name here; the body pointer is read later, in RunColumn.
        const std::string name =
            std::string(PrimDispatchTable[bench.row].name) + "/" + PrimColumnName(column) + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&bench, column, n](benchmark::State& s) { RunColumn(s, bench, column, n); });
      }
    }
  }
  return true;
}();

}  // namespace
