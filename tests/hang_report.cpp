// Linked into every test program: a test that ctest runs and that is still running a while before
// its time limit prints, once, the stacks of every thread of its process and of every process it
// started (the program under test, its peers, a window manager), with their command lines. ctest
// only says "Timeout" and kills the lot; a hang seen once on a loaded machine is then found from
// this report instead of never again. It costs a sleeping thread per test program; the report
// needs gdb.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ctest's time limit for the test, in seconds, which ctest hands over in ZELCC_TEST_TIME_LIMIT; 0
// when run by hand, with no limit (a report would stop a long run's processes for nothing: a
// program stopped for gdb answers nothing meanwhile).
int TimeLimitSeconds() {
  const char* text = std::getenv("ZELCC_TEST_TIME_LIMIT");
  return text ? std::max(std::atoi(text), 0) : 0;
}

// (three minutes before the limit leave gdb time to attach to a few processes on a busy machine)
int ReportAfterSeconds(int limit) { return limit > 360 ? limit - 180 : limit / 2; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t ParentOf(pid_t pid) {
  // (the command's name in parentheses may hold spaces and parentheses: the fields follow the last ')')
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return static_cast<pid_t>(parent);
}

// The process and those it started, at any depth, parents before their children.
std::vector<pid_t> Family(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // (pid, parent)
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
      if (pid > 0) all.emplace_back(pid, ParentOf(pid));
    }
    closedir(proc);
  }
  std::vector<pid_t> family{root};
  for (size_t at = 0; at < family.size(); ++at)
    for (const auto& [pid, parent] : all)
      if (parent == family[at]) family.push_back(pid);
  return family;
}

std::string CommandLine(pid_t pid) {
  std::string line = Slurp("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : line)
    if (c == '\0') c = ' ';
  return line;
}

void Report(const std::string& test) {
  const int limit = TimeLimitSeconds();
  std::fprintf(stderr, "\n== %s has run %d s, near its time limit of %d s; the threads of its processes:\n",
               test.c_str(), ReportAfterSeconds(limit), limit);
  for (pid_t pid : Family(getpid())) {
    std::fprintf(stderr, "\n== process %d: %s\n", static_cast<int>(pid), CommandLine(pid).c_str());
    std::fflush(stderr);
    const std::string gdb = "timeout 40 gdb -batch -nx -p " + std::to_string(pid) +
                            " -ex 'thread apply all bt' 2>&1 |"
                            " grep -v '^\\[New LWP\\|^\\[Thread debugging\\|^Using host libthread_db\\|No such file'";
    if (FILE* out = popen(gdb.c_str(), "r")) {
      char chunk[4096];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) std::fwrite(chunk, 1, n, stderr);
      pclose(out);
    }
  }
  std::fprintf(stderr, "== end of the report on %s\n", test.c_str());
  std::fflush(stderr);
}

// (never freed: the watching thread may still wait on it while the process ends)
struct Watched {
  std::mutex lock;
  std::condition_variable wake;
  std::string test;  // the test running, or empty
  std::chrono::steady_clock::time_point started;
  unsigned round = 0;  // counts starts and ends of tests
  bool watching = false;
};
Watched* const g_watched = new Watched;

void Watch() {
  Watched& w = *g_watched;
  std::unique_lock<std::mutex> guard(w.lock);
  for (;;) {
    if (w.test.empty()) {
      w.wake.wait(guard);
      continue;
    }
    const unsigned round = w.round;
    const auto due = w.started + std::chrono::seconds(ReportAfterSeconds(TimeLimitSeconds()));
    if (w.wake.wait_until(guard, due, [&] { return w.round != round; })) continue;
    const std::string test = w.test;
    guard.unlock();
    Report(test);
    guard.lock();
    // (once a test)
    w.wake.wait(guard, [&] { return w.round != round; });
  }
}

class HangReport : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    if (TimeLimitSeconds() == 0) return;
    Watched& w = *g_watched;
    std::lock_guard<std::mutex> guard(w.lock);
    w.test = std::string(info.test_suite_name()) + "." + info.name();
    w.started = std::chrono::steady_clock::now();
    ++w.round;
    if (!w.watching) {
      w.watching = true;
      std::thread(Watch).detach();
    }
    w.wake.notify_all();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    Watched& w = *g_watched;
    std::lock_guard<std::mutex> guard(w.lock);
    w.test.clear();
    ++w.round;
    w.wake.notify_all();
  }
};

const bool g_installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new HangReport);
  return true;
}();

}  // namespace
