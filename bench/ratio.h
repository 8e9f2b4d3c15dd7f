// Rows measured beside a reference in the same run: after its table, a benchmark program prints
// each row's time as a multiple of its reference's, with the goal it should stay within. With
// repetitions (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true) the medians
// are compared; without, the single runs.
#pragma once

namespace bench_ratio {

// Registers a pair by the benchmarks' function names (goal 0: shown for comparison, no goal);
// answers a dummy for static initialisers.
int Add(const char* ours, const char* reference, double goal);

}  // namespace bench_ratio

#define ZELCC_BENCH_RATIO_JOIN2(a, b) a##b
#define ZELCC_BENCH_RATIO_JOIN(a, b) ZELCC_BENCH_RATIO_JOIN2(a, b)
#define ZELCC_BENCH_RATIO(ours, reference, goal)                                                \
  [[maybe_unused]] static const int ZELCC_BENCH_RATIO_JOIN(bench_ratio_pair_, __LINE__) = \
      ::bench_ratio::Add(#ours, #reference, goal)
