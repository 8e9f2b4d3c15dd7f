// The main of every benchmark program: the usual run, then the ratio of each registered pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio.h"

namespace bench_ratio {
namespace {

struct Pair {
  std::string ours;
  std::string reference;
  double goal;
};

std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

// Seconds per iteration (real and processor time) by function name: a run's median when repeated,
// else its single run.
struct Time {
  double real = 0;
  double cpu = 0;
};
struct Times {
  std::map<std::string, Time> single;
  std::map<std::string, Time> median;
  bool Find(const std::string& name, Time* time) const {
    for (const auto* table : {&median, &single}) {
      const auto it = table->find(name);
      if (it != table->end()) {
        *time = it->second;
        return true;
      }
    }
    return false;
  }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(Times* times) : times_(times) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      const Time time{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") times_->median[name] = time;
      } else if (!times_->single.count(name)) {
        times_->single[name] = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Times* times_;
};

std::string Pretty(double seconds) {
  char text[32];
  if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else if (seconds >= 1e-6) {
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
  }
  return text;
}

}  // namespace

int Add(const char* ours, const char* reference, double goal) {
  Pairs().push_back({ours, reference, goal});
  return 0;
}

}  // namespace bench_ratio

int main(int argc, char** argv) {
  using namespace bench_ratio;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Times times;
  RatioReporter reporter(&times);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both clocks: on a loaded machine the real time of a pinned benchmark counts other programs'
  // turns on its processor, while the processor time of one that waits for another process leaves
  // out that process's share.
  bool header = false;
  for (const Pair& pair : Pairs()) {
    Time ours, reference;
    if (!times.Find(pair.ours, &ours) || !times.Find(pair.reference, &reference) || reference.real <= 0 ||
        reference.cpu <= 0)
      continue;
    if (!header) {
      std::printf("\n%-30s %11s %-28s %11s %10s %10s %6s\n", "row", "real", "reference", "real", "ratio real",
                  "ratio cpu", "goal");
      header = true;
    }
    const double real = ours.real / reference.real;
    const double cpu = ours.cpu / reference.cpu;
    // A goal of 0 marks a pair shown for comparison only.
    if (pair.goal <= 0) {
      std::printf("%-30s %11s %-28s %11s %9.2fx %9.2fx %6s\n", pair.ours.c_str(), Pretty(ours.real).c_str(),
                  pair.reference.c_str(), Pretty(reference.real).c_str(), real, cpu, "-");
      continue;
    }
    std::printf("%-30s %11s %-28s %11s %9.2fx %9.2fx %5.1fx%s\n", pair.ours.c_str(), Pretty(ours.real).c_str(),
                pair.reference.c_str(), Pretty(reference.real).c_str(), real, cpu, pair.goal,
                real <= pair.goal || cpu <= pair.goal ? "" : "  over");
  }
  benchmark::Shutdown();
  return 0;
}
