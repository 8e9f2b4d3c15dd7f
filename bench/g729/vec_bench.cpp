// Each column of each dispatched vector row at the codec's own sizes, with the time of every
// column also reported as a ratio to the generic column measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "g729/prim_cpu.h"
#include "g729/prim_dispatch.h"
#include "g729/vec_columns.h"
#include "row_bench.h"

namespace {

// Each row runs once per size and column, so adding a size here adds one benchmark per row for
// every supported column.
constexpr int kSizes[] = {10, 40, 80, 240};

// The casts keep the low bits of each random number, so a and b span the whole 16-bit range, and
// the fixed seed repeats the same data for every column. d starts at zero, and the rows that work
// in place on d take each call's result as the next call's input.
struct Buffers {
  explicit Buffers(int n) : a(n), b(n), d(n), w(n) {
    std::mt19937 rng(42);
    for (int i = 0; i < n; ++i) {
      a[i] = static_cast<int16_t>(rng());
      b[i] = static_cast<int16_t>(rng());
      w[i] = static_cast<int32_t>(rng());
    }
  }
  std::vector<int16_t> a, b, d;
  std::vector<int32_t> w;
  int32_t r32 = 0;
  int16_t r16 = 0;
};

// One call of a row's body in one column.
using Call = std::function<void(PrimEntry, Buffers&, int)>;

// Restores the function type that the table's entry has lost. Nothing verifies it, so each row
// below must name the generic body that belongs to its number.
template <class Fn>
Fn As(PrimEntry e) {
  return reinterpret_cast<Fn>(e);
}

// Pairs a table row number with the call that supplies its arguments. Rows differ in argument
// order and in whether the result goes to d, r32 or r16, so each has its own lambda. The
// constants, such as the shift counts, are fixed so that columns do equal work.
const std::vector<std::pair<int, Call>>& Rows() {
  using G = decltype(&g729_generic::VecZero16);
  static const std::vector<std::pair<int, Call>> rows = {
      {2, [](PrimEntry e, Buffers& x, int n) { As<G>(e)(x.d.data(), n); }},
      {3, [](PrimEntry e, Buffers& x,
             int n) { As<decltype(&g729_generic::VecSubInPlaceSat16)>(e)(x.a.data(), x.d.data(), n); }},
      {4, [](PrimEntry e, Buffers& x, int n) { As<decltype(&g729_generic::VecCopy16)>(e)(x.a.data(), x.d.data(), n); }},
      {5, [](PrimEntry e, Buffers& x, int n) { As<decltype(&g729_generic::VecMove16)>(e)(x.a.data(), x.d.data(), n); }},
      {6, [](PrimEntry e, Buffers& x,
             int n) { As<decltype(&g729_generic::VecSubSat16)>(e)(x.a.data(), x.b.data(), x.d.data(), n); }},
      {7, [](PrimEntry e, Buffers& x,
             int n) { As<decltype(&g729_generic::VecShiftRightInPlace16)>(e)(3, x.d.data(), n); }},
      {8, [](PrimEntry e, Buffers& x,
             int n) { As<decltype(&g729_generic::VecDotProdScaled16)>(e)(x.a.data(), x.b.data(), n, &x.r32, 0); }},
      {9, [](PrimEntry e, Buffers& x,
             int n) { As<decltype(&g729_generic::VecSumScaled16)>(e)(x.a.data(), n, &x.r32, 0); }},
      {10, [](PrimEntry e, Buffers& x, int n) { As<decltype(&g729_generic::VecAbsInPlaceSat16)>(e)(x.d.data(), n); }},
      {11, [](PrimEntry e, Buffers& x,
              int n) { As<decltype(&g729_generic::VecAddSat16)>(e)(x.a.data(), x.b.data(), x.d.data(), n); }},
      {12, [](PrimEntry e, Buffers& x, int n) { As<decltype(&g729_generic::VecMin16)>(e)(x.a.data(), n, &x.r16); }},
      {13, [](PrimEntry e, Buffers& x,
              int n) { As<decltype(&g729_generic::VecAddConstInPlaceSat16)>(e)(16, x.d.data(), n); }},
      {14,
       [](PrimEntry e, Buffers& x, int n) { As<decltype(&g729_generic::VecShiftLeftInPlace16)>(e)(2, x.d.data(), n); }},
      {15, [](PrimEntry e, Buffers& x,
              int n) { As<decltype(&g729_generic::VecShiftRight16)>(e)(x.a.data(), 2, x.d.data(), n); }},
      {16, [](PrimEntry e, Buffers& x, int n) { As<decltype(&g729_generic::VecMax16)>(e)(x.a.data(), n, &x.r16); }},
      {17, [](PrimEntry e, Buffers& x,
              int n) { As<decltype(&g729_generic::VecAddInPlaceScaled16)>(e)(x.a.data(), x.d.data(), n, 1); }},
      {18, [](PrimEntry e, Buffers& x,
              int n) { As<decltype(&g729_generic::VecShiftLeft16)>(e)(x.a.data(), 2, x.d.data(), n); }},
  };
  return rows;
}

// Nanoseconds per call of the generic column, by row and size, from the same run.
std::map<std::pair<int, int>, double>& GenericTimes() {
  static std::map<std::pair<int, int>, double> times;
  return times;
}

// Measures one row, column and size with newly built buffers, so nothing left in d by one column
// reaches another. The library may repeat the call with more iterations.
void RunColumn(benchmark::State& state, int row, const Call& call, int column, int n) {
  Buffers x(n);
  // Looked up when the benchmark runs, because at registration the table's entries may not be
  // filled in yet.
  const PrimEntry entry = PrimDispatchTable[row].column[column];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    call(entry, x, n);
    // A row writes its result to d, r32 or r16; marking all three as used lets one loop serve
    // every row without the compiler dropping a result.
    benchmark::DoNotOptimize(x.d.data());
    benchmark::DoNotOptimize(x.r32);
    benchmark::DoNotOptimize(x.r16);
    benchmark::ClobberMemory();
  }
  // The mean over all iterations, including the small cost of going through std::function, which
  // is the same for every column.
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  // Generic records its time before the lookup, so its own ratio is 1. A column that runs without
  // a generic time finds no entry, passes 0 and reports NaN.
  if (column == kPrimGeneric) GenericTimes()[{row, n}] = ns;
  const auto it = GenericTimes().find({row, n});
  state.counters["vs_generic"] = g729bench::VsGeneric(ns, it != GenericTimes().end() ? it->second : 0);
}

// Registered in order so that each row's generic column runs before its other columns.
const bool kRegistered = [] {
  uint64_t features = 0;
  // Falls back to column 0 alone when the processor's features can't be obtained.
  const int top = PrimGetCpuFeatures(&features) ? PrimColumnFromFeatures(features) : 0;
  for (const auto& [row, call] : Rows()) {
    for (int n : kSizes) {
      // Generic is column 0, so for each row and size its time is in the map before the other
      // columns look for it, as long as the benchmarks run in registration order.
      for (int column = 0; column <= top; ++column) {
        const std::string name =
            std::string(PrimDispatchTable[row].name) + "/" + PrimColumnName(column) + "/" + std::to_string(n);
        // row and call are structured bindings, so they are captured through named copies. The
        // lambda then owns its call and does not depend on the vector in Rows().
        benchmark::RegisterBenchmark(name.c_str(), [row = row, call = call, column, n](benchmark::State& s) {
          RunColumn(s, row, call, column, n);
        });
      }
    }
  }
  // The value has no meaning of its own; initialising the constant is what makes the registration
  // run before main.
  return true;
}();

}  // namespace
