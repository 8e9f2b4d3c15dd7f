// Page faults per iteration beside a benchmark's times: first touches of fresh heap pages are a
// large part of what a run of many allocations costs, and they change from run to run with how the
// C library grows and trims its heap.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace bench_faults {

inline long Now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Counts from its making to Report, which sets the counter "faults" (per iteration).
class Counter {
 public:
  Counter() : start_(Now()) {}
  void Report(benchmark::State& state) const {
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(Now() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  long start_;
};

}  // namespace bench_faults
