// Start-up of the whole program: from exec to the demo page's DocumentComplete (its "loader page
// complete" line, written when its container is ready) and to the demo's first script call (its
// first line through window.external), for zelcc with its embedded demo; in the same run the HTML
// engine alone opening the demo's page from a plain file (exec to DocumentComplete). Both print the
// processor time, page faults and peak resident size at DocumentComplete. Each run is one process,
// headless.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double complete = -1;   // seconds from exec
  double firstCall = -1;  // seconds from exec
  double peakMb = 0;      // peak resident size when the page is complete
  double cpu = 0;         // seconds of processor time of all its threads when the page is complete
  double faults = 0;      // page faults when the page is complete
};

// Processor time, page faults and peak resident size of a running child, read when its page is
// complete: what it does after that (the rest of the demo's round, the orderly stop) is not counted.
void SampleAtComplete(pid_t child, Run& run) {
  const std::string proc = "/proc/" + std::to_string(child);
  // Per-thread run time in nanoseconds (the first field of each thread's schedstat).
  double nanoseconds = 0;
  if (DIR* tasks = opendir((proc + "/task").c_str())) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(proc + "/task/" + entry->d_name + "/schedstat");
      double ran = 0;
      if (in >> ran) nanoseconds += ran;
    }
    closedir(tasks);
  }
  run.cpu = nanoseconds / 1e9;
  // minflt and majflt are the 10th and 12th fields of stat; the command name before them is in
  // parentheses and may hold spaces.
  std::ifstream stat(proc + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 12 && fields >> field; ++i) {
      if (i == 10 || i == 12) run.faults += std::atof(field.c_str());
    }
  }
  std::ifstream status(proc + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) run.peakMb = std::atof(line.c_str() + 6) / 1024.0;
  }
}

// A sandbox of its own for each program: home and data folders, and a runtime folder in memory
// where the machine has one, as a desktop session's is (the window list and the instance pipes
// live there).
struct Sandbox {
  std::string path, runtime;
  Sandbox() {
    char name[] = "/tmp/zelcc-bench-start-XXXXXX";
    if (!mkdtemp(name)) return;
    path = name;
    char inMemory[] = "/dev/shm/zelcc-bench-run-XXXXXX";
    runtime = mkdtemp(inMemory) ? inMemory : path + "/runtime";
    std::system(("mkdir -p '" + runtime + "' '" + path + "/home' && chmod 700 '" + runtime + "'").c_str());
  }
  ~Sandbox() {
    if (!path.empty()) std::system(("rm -rf '" + path + "' '" + runtime + "'").c_str());
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
};

// Runs the program with its output into a pipe and times the lines holding the markers; a program
// that goes on after them is stopped the orderly way (SIGTERM).
Run Measure(const Sandbox& sandbox, const std::vector<std::string>& args, const char* completeMarker,
            const char* callMarker) {
  Run run;
  if (sandbox.path.empty()) return run;
  const std::string& box = sandbox.path;
  int out[2];
  if (pipe(out) != 0) return run;
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (chdir(box.c_str()) != 0) _exit(126);
    setenv("HOME", (box + "/home").c_str(), 1);
    setenv("ZELCC_HOME", (box + "/zelcc-home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sandbox.runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (box + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (box + "/home/.config").c_str(), 1);
    setenv("ZELCC_AUDIO", "none", 1);
    setenv("ZELCC_DISPLAY", "headless", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  while (run.complete < 0 || (callMarker && run.firstCall < 0)) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (callMarker && run.firstCall < 0 && text.find(callMarker) != std::string::npos) run.firstCall = seconds();
    if (run.complete < 0 && text.find(completeMarker) != std::string::npos) {
      run.complete = seconds();
      SampleAtComplete(child, run);
    }
  }
  kill(child, SIGTERM);
  // Drain what the orderly stop writes, so the program never blocks on a full pipe.
  for (char buffer[4096]; read(out[0], buffer, sizeof buffer) > 0;) {
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Medians over the iterations: wall time from exec, and processor time, page faults and peak
// resident size when the page is complete (the processor time is less swayed by other work on the
// machine than the wall time).
struct Totals {
  std::vector<double> complete, calls, cpu, faults, peak;
  void Add(const Run& run) {
    complete.push_back(run.complete);
    calls.push_back(run.firstCall);
    cpu.push_back(run.cpu);
    faults.push_back(run.faults);
    peak.push_back(run.peakMb);
  }
  void Report(benchmark::State& state, const std::string& prefix, bool withCalls) const {
    state.counters[prefix + "complete_ms"] = Median(complete) * 1000.0;
    if (withCalls) state.counters[prefix + "first_call_ms"] = Median(calls) * 1000.0;
    state.counters[prefix + "cpu_ms"] = Median(cpu) * 1000.0;
    state.counters[prefix + "faults"] = Median(faults);
    state.counters[prefix + "peak_rss_MB"] = Median(peak);
  }
};

// The two programs alternate, so that both see the same load on the machine. Each starts once in a
// new sandbox (the demo's first start makes its registry and settings) and is then timed starting
// again, as a user starts it every day; the iteration time is the demo's repeat start, and "ratio"
// is the demo's median over the engine's. The first start is printed beside.
//
// ZELCC_BENCH_BEFORE may name an earlier build of zelcc: it then takes its turn in the same rounds,
// in a sandbox of its own, and its medians are printed beside ("before_"), so that a change is
// measured against what it replaces under the same load.
void BM_EmbeddedDemoAgainstEngineAlone(benchmark::State& state) {
  Totals demo, engine, earlier;
  std::vector<double> firstStarts;
  const char* before = std::getenv("ZELCC_BENCH_BEFORE");
  const bool withBefore = before && *before;
  for (auto _ : state) {
    const Sandbox ourBox, aloneBox, beforeBox;
    const std::vector<std::string> ourArgs{test_tree::Built(ZELCC_EXE)},
        aloneArgs{test_tree::Built(ZELCC_ENGINE_ALONE), test_tree::Source("demo/Demo.html")};
    const std::vector<std::string> beforeArgs{withBefore ? before : ""};
    const Run first = Measure(ourBox, ourArgs, "Demo: loader page complete", "Demo: version");
    Measure(aloneBox, aloneArgs, "complete", nullptr);
    if (withBefore) Measure(beforeBox, beforeArgs, "Demo: loader page complete", "Demo: version");
    const Run ours = Measure(ourBox, ourArgs, "Demo: loader page complete", "Demo: version");
    const Run alone = Measure(aloneBox, aloneArgs, "complete", nullptr);
    if (withBefore) {
      const Run then = Measure(beforeBox, beforeArgs, "Demo: loader page complete", "Demo: version");
      if (then.complete < 0) {
        state.SkipWithError("the earlier build did not complete its page");
        return;
      }
      earlier.Add(then);
    }
    if (first.complete < 0 || ours.complete < 0 || ours.firstCall < 0) {
      state.SkipWithError("the demo did not complete its page");
      return;
    }
    if (alone.complete < 0) {
      state.SkipWithError("the engine did not complete the page");
      return;
    }
    state.SetIterationTime(ours.complete);
    firstStarts.push_back(first.complete);
    demo.Add(ours);
    engine.Add(alone);
  }
  demo.Report(state, "demo_", true);
  engine.Report(state, "engine_", false);
  state.counters["demo_first_start_ms"] = Median(firstStarts) * 1000.0;
  state.counters["ratio"] = Median(demo.complete) / Median(engine.complete);
  state.counters["cpu_ratio"] = Median(demo.cpu) / Median(engine.cpu);
  if (withBefore) {
    earlier.Report(state, "before_", true);
    state.counters["before_ratio"] = Median(earlier.complete) / Median(engine.complete);
    state.counters["before_cpu_ratio"] = Median(earlier.cpu) / Median(engine.cpu);
  }
}
BENCHMARK(BM_EmbeddedDemoAgainstEngineAlone)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
