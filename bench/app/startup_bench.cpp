// Start-up of the whole program: from exec to the loader page's DocumentComplete (the demo's
// "loader page complete" line, written when its container is ready) and to the demo's first script
// call (its first line through window.external), and the peak resident size, for zelcc with its
// embedded demo; in the same run the HTML engine alone opening the demo's loader page from a plain
// file (exec to DocumentComplete, peak resident size). Each iteration is one process, headless, in
// a sandbox of its own; the iteration time is exec to DocumentComplete.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double complete = -1;   // seconds from exec
  double firstCall = -1;  // seconds from exec
  double peakMb = 0;
  double cpu = 0;  // seconds of processor time, user and system, to the stop
  double faults = 0;
};

// Runs the program with its output into a pipe and times the lines holding the markers; a program
// that goes on after them is stopped the orderly way (SIGTERM).
Run Measure(const std::vector<std::string>& args, const char* completeMarker, const char* callMarker) {
  Run run;
  char sandbox[] = "/tmp/zelcc-bench-start-XXXXXX";
  if (!mkdtemp(sandbox)) return run;
  const std::string box = sandbox;
  std::system(("mkdir -p '" + box + "/runtime' '" + box + "/home' && chmod 700 '" + box + "/runtime'").c_str());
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
    setenv("XDG_RUNTIME_DIR", (box + "/runtime").c_str(), 1);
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
    if (run.complete < 0 && text.find(completeMarker) != std::string::npos) run.complete = seconds();
  }
  kill(child, SIGTERM);
  // Drain what the orderly stop writes, so the program never blocks on a full pipe.
  for (char buffer[4096]; read(out[0], buffer, sizeof buffer) > 0;) {
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const auto inSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu = inSeconds(usage.ru_utime) + inSeconds(usage.ru_stime);
  run.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
  std::system(("rm -rf '" + box + "'").c_str());
  return run;
}

// Means over the iterations, and the largest peak: wall time from exec, processor time and page
// faults to the stop (less swayed by other work on the machine than the wall time).
struct Totals {
  double complete = 0, calls = 0, cpu = 0, faults = 0, peak = 0;
  void Add(const Run& run) {
    complete += run.complete;
    calls += run.firstCall;
    cpu += run.cpu;
    faults += run.faults;
    peak = std::max(peak, run.peakMb);
  }
  void Report(benchmark::State& state, bool withCalls) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["complete_ms"] = complete / n * 1000.0;
    if (withCalls) state.counters["first_call_ms"] = calls / n * 1000.0;
    state.counters["cpu_ms"] = cpu / n * 1000.0;
    state.counters["faults"] = faults / n;
    state.counters["peak_rss_MB"] = peak;
  }
};

void BM_EmbeddedDemo(benchmark::State& state) {
  Totals totals;
  for (auto _ : state) {
    const Run run = Measure({ZELCC_EXE}, "Demo: loader page complete", "Demo: version");
    if (run.complete < 0 || run.firstCall < 0) {
      state.SkipWithError("the demo did not complete its loader page");
      return;
    }
    state.SetIterationTime(run.complete);
    totals.Add(run);
  }
  totals.Report(state, true);
}
BENCHMARK(BM_EmbeddedDemo)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EngineAloneFromPlainFile(benchmark::State& state) {
  Totals totals;
  for (auto _ : state) {
    const Run run = Measure({ZELCC_ENGINE_ALONE, ZELCC_DEMO_PAGE}, "complete", nullptr);
    if (run.complete < 0) {
      state.SkipWithError("the engine did not complete the page");
      return;
    }
    state.SetIterationTime(run.complete);
    totals.Add(run);
  }
  totals.Report(state, false);
}
BENCHMARK(BM_EngineAloneFromPlainFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
