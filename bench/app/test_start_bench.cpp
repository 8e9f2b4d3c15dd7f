// Start of the test programs: each test case runs as a process of its own (ctest starts the
// program with a filter naming one case), so every case pays the program's start and stop. Each
// row starts one test program with a filter that selects no test, alternating with a plain test
// program (one test, nothing of ours, built the same way), and reports the medians of wall time,
// processor time and page faults of both and their ratio ("ratio" is of processor time, which
// other work on the machine sways less than the wall time; "wall_ratio" beside it). The test programs
// are linked for a cheap start (ZELCC_TEST_LINK_OPTIONS in cmake/Zelcc.cmake); "linked_ratio" is
// against the plain program linked the same way, which measures only what our code and our number
// of tests add.
// The filter names one case, as ctest's does, but a case no program has: the test framework checks
// each test's name against a plain name by a set look-up, against a pattern ("-*", say) by a
// wildcard match, which costs a program of 300 tests about 0.8 M instructions more than ctest's runs
// pay. ZELCC_TEST_START_FILTER gives another filter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_tree.h"

namespace {

struct Start {
  double wall = 0;  // seconds from fork to the end of the process
  double cpu = 0;   // seconds of processor time (user and system)
  double faults = 0;
};

const char* Filter() {
  const char* filter = std::getenv("ZELCC_TEST_START_FILTER");
  return filter && *filter ? filter : "--gtest_filter=NoSuchSuite.NoSuchCase";
}

Start Run(const std::string& program) {
  Start start;
  const auto begin = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("ZELCC_DISPLAY", "headless", 1);
    execl(program.c_str(), program.c_str(), Filter(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    start.wall = -1;
    return start;
  }
  start.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  start.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  start.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
  return start;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Starts {
  std::vector<double> wall, cpu, faults;
  void Add(const Start& start) {
    wall.push_back(start.wall);
    cpu.push_back(start.cpu);
    faults.push_back(start.faults);
  }
};

void BM_TestProgramStart(benchmark::State& state, const std::string& program) {
  Starts ours, plain, linked;
  const std::string plainProgram = test_tree::Built(ZELCC_PLAIN_GTEST),
                    linkedProgram = test_tree::Built(ZELCC_PLAIN_GTEST_LINKED);
  for (auto _ : state) {
    const Start reference = Run(plainProgram);
    const Start start = Run(program);
    const Start linkedReference = Run(linkedProgram);
    for (const auto& [run, name] : {std::pair{reference, plainProgram}, {start, program},
                                    {linkedReference, linkedProgram}}) {
      if (run.wall < 0) {
        state.SkipWithError(("cannot run " + name).c_str());
        return;
      }
    }
    state.SetIterationTime(start.wall);
    ours.Add(start);
    plain.Add(reference);
    linked.Add(linkedReference);
  }
  state.counters["cpu_ms"] = Median(ours.cpu) * 1e3;
  state.counters["faults"] = Median(ours.faults);
  state.counters["plain_wall_ms"] = Median(plain.wall) * 1e3;
  state.counters["plain_cpu_ms"] = Median(plain.cpu) * 1e3;
  state.counters["plain_faults"] = Median(plain.faults);
  state.counters["ratio"] = Median(ours.cpu) / Median(plain.cpu);
  state.counters["wall_ratio"] = Median(ours.wall) / Median(plain.wall);
  state.counters["linked_cpu_ms"] = Median(linked.cpu) * 1e3;
  state.counters["linked_faults"] = Median(linked.faults);
  state.counters["linked_ratio"] = Median(ours.cpu) / Median(linked.cpu);
}

// One row per test program named in the list the build writes (one path a line) that is built;
// --benchmark_filter picks some. ZELCC_TEST_PROGRAMS names another list (say, of an earlier build's
// programs kept for a comparison).
const bool g_registered = [] {
  const char* other = std::getenv("ZELCC_TEST_PROGRAMS");
  std::ifstream list(other && *other ? std::string(other) : test_tree::Built(ZELCC_TEST_PROGRAMS));
  for (std::string program; std::getline(list, program);) {
    if (program.empty() || access(program.c_str(), X_OK) != 0) continue;  // not built
    const std::string name = program.substr(program.rfind('/') + 1);
    benchmark::RegisterBenchmark(("BM_TestProgramStart/" + name).c_str(), BM_TestProgramStart, program)
        ->UseManualTime()
        ->Iterations(21)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
