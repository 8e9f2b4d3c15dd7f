// Shared runner of the per-row primitive and per-kernel benchmarks: every row or kernel in every
// column the processor supports, generic first, with each column's time also reported as a
// ratio to generic.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "g729/prim_cpu.h"
#include "g729/prim_dispatch.h"

namespace g729bench {

// A column's measure as a ratio to generic's, for the "vs_generic" counter; NaN when generic did
// not run first (filtered out). Every run must carry the counter, generic's own too (ratio 1):
// the CSV reporter stops the program when a later run has a counter the first one lacked.
inline double VsGeneric(double value, double generic) {
  return generic > 0 && value > 0 ? value / generic : std::nan("");
}

template <class Buffers>
struct RowBench {
  int row;
  std::function<void(PrimEntry, Buffers&)> call;
};

// One kernel at one size: its six column bodies and how to call one of them.
template <class Buffers>
struct KernelBench {
  std::string name;
  std::array<PrimEntry, kPrimColumns> columns;
  std::function<void(PrimEntry, Buffers&)> call;
};

// The six bodies of a kernel as benchmark entries.
#define G729_KERNEL_ENTRIES(name)                                                                           \
  (std::array<PrimEntry, kPrimColumns>{PrimMakeEntry(&g729_generic::name), PrimMakeEntry(&g729_sse2::name), \
                                       PrimMakeEntry(&g729_sse3::name), PrimMakeEntry(&g729_ssse3::name),   \
                                       PrimMakeEntry(&g729_sse41::name), PrimMakeEntry(&g729_avx::name)})

// Registers `name` in every supported column; `prepare` readies fresh buffers before each
// column's run. Registration runs during static initialisation, before the dispatch table's
// entries are filled in, so an entry is read from `columns` only when its benchmark runs.
template <class Buffers, class Prepare>
void RegisterColumns(const std::string& name, const PrimEntry* columns,
                     const std::function<void(PrimEntry, Buffers&)>* call, Prepare prepare) {
  static std::map<std::string, double> genericTimes;
  uint64_t features = 0;
  const int top = PrimGetCpuFeatures(&features) ? PrimColumnFromFeatures(features) : 0;
  for (int column = 0; column <= top; ++column) {
    benchmark::RegisterBenchmark(
        (name + "/" + PrimColumnName(column)).c_str(), [name, call, columns, column, prepare](benchmark::State& state) {
          const PrimEntry entry = columns[column];
          Buffers b;
          prepare(b);
          const auto start = std::chrono::steady_clock::now();
          for (auto _ : state) {
            (*call)(entry, b);
            benchmark::DoNotOptimize(b.out);
            benchmark::ClobberMemory();
          }
          const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                            static_cast<double>(state.iterations());
          if (column == kPrimGeneric) genericTimes[name] = ns;
          const auto it = genericTimes.find(name);
          state.counters["vs_generic"] = VsGeneric(ns, it != genericTimes.end() ? it->second : 0);
        });
  }
}

// The benches must outlive the registration (they are kept by reference).
template <class Buffers, class Prepare>
bool RegisterRowBenches(const std::vector<RowBench<Buffers>>& benches, Prepare prepare) {
  for (const RowBench<Buffers>& bench : benches)
    RegisterColumns<Buffers>(PrimDispatchTable[bench.row].name, PrimDispatchTable[bench.row].column, &bench.call,
                             prepare);
  return true;
}

template <class Buffers, class Prepare>
bool RegisterKernelBenches(const std::vector<KernelBench<Buffers>>& benches, Prepare prepare) {
  for (const KernelBench<Buffers>& bench : benches)
    RegisterColumns<Buffers>(bench.name, bench.columns.data(), &bench.call, prepare);
  return true;
}

}  // namespace g729bench
