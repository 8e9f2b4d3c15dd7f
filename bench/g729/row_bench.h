// Shared runner of the per-row primitive benchmarks: every row in every column the processor
// supports, generic first, with each column's time also reported as a ratio to generic.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "g729/prim_cpu.h"
#include "g729/prim_dispatch.h"

namespace g729bench {

inline const char* const kColumnNames[kPrimColumns] = {"generic", "sse2", "sse3", "ssse3", "sse41", "avx"};

template <class Buffers>
struct RowBench {
  int row;
  std::function<void(PrimEntry, Buffers&)> call;
};

// `prepare` readies fresh buffers before each column's run.
template <class Buffers, class Prepare>
bool RegisterRowBenches(const std::vector<RowBench<Buffers>>& benches, Prepare prepare) {
  static std::map<int, double> genericTimes;
  uint64_t features = 0;
  const int top = PrimGetCpuFeatures(&features) ? PrimColumnFromFeatures(features) : 0;
  for (const RowBench<Buffers>& bench : benches) {
    for (int column = 0; column <= top; ++column) {
      const std::string name = std::string(PrimDispatchTable[bench.row].name) + "/" + kColumnNames[column];
      benchmark::RegisterBenchmark(name.c_str(), [&bench, column, prepare](benchmark::State& state) {
        Buffers b;
        prepare(b);
        const PrimEntry entry = PrimDispatchTable[bench.row].column[column];
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
          bench.call(entry, b);
          benchmark::DoNotOptimize(b.out);
          benchmark::ClobberMemory();
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(state.iterations());
        if (column == kPrimGeneric) {
          genericTimes[bench.row] = ns;
        } else if (auto it = genericTimes.find(bench.row); it != genericTimes.end() && ns > 0) {
          state.counters["vs_generic"] = ns / it->second;
        }
      });
    }
  }
  return true;
}

}  // namespace g729bench
