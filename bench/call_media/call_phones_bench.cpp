// What answered calls leave behind in a running program: bob (zelcc with a loader page, on the
// file audio device) answers alice's calls through kamailio, each held for a second with media
// both ways; his resident memory when registered, after 10 calls and after the last, and the
// processor time his process, and its audio capture and playout threads, spend per call. With the program's own cap on the C library's
// allocator arenas, and without it (MALLOC_ARENA_MAX at the library's default of 8 per processor),
// in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "phones.h"

namespace {

using namespace phones;

constexpr char kKamailio[] = "/usr/sbin/kamailio";
constexpr int kHoldMs = 1000;
constexpr int kGapMs = 500;

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

double ResidentMB(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// Processor time (user and system) in milliseconds of the process or thread whose stat file this
// is; -1 when it is gone.
double ProcessorMs(const fs::path& statFile) {
  std::ifstream stat(statFile);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.rfind(')') == std::string::npos) return -1;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processor time of the process's audio device threads (capture and playout), which end with
// their call: each thread's latest figure is kept by its id, the sum of them read at the end.
class DeviceThreadTime {
 public:
  explicit DeviceThreadTime(pid_t pid) : pid_(pid) {}
  void Sample() {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("dederi_core_aud", 0) != 0) continue;
      const double ms = ProcessorMs(task.path() / "stat");
      if (ms >= 0) latest_[task.path().filename().string()] = ms;
    }
  }
  double TotalMs() const {
    double total = 0;
    for (const auto& thread : latest_) total += thread.second;
    return total;
  }

 private:
  pid_t pid_;
  std::map<std::string, double> latest_;
};

// bob answers every call and gives it the focus, so that its sound reaches his device.
std::string Callee(int port) {
  return Account("bob", port) +
         "ZELOnSIPRegister = function(s, code) { Log('registered'); return 8193; };\n"
         "ZELOnSIPInvite = function(s, code) { setTimeout(function() { s.AcceptInvite(); }, 0); return 8193; };\n"
         "ZELOnAcceptSIPInvite = function(s, code) { s.Focus = 1; round++; Log('accepted ' + round); return 8193; };\n"
         "ZELOnSIPInviteFinalized = function(s, code) { Log('finalized ' + round + ' ' + code); return 8193; };\n";
}

// alice makes `calls` calls one after another and hangs each up after kHoldMs.
std::string Caller(int port, int calls) {
  return Account("alice", port) + CallingBob(port) +
         "ZELOnAcceptSIPInvite = function(s, code) {\n"
         "  s.Focus = 1;\n"
         "  setTimeout(function() { s.FinalizeSession(0, 0); }, " + std::to_string(kHoldMs) + ");\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnSIPInviteFinalized = function(s, code) {\n"
         "  Log('finalized ' + round);\n"
         "  if (round < " + std::to_string(calls) + ") setTimeout(Next, " + std::to_string(kGapMs) + ");\n"
         "  return 8193;\n"
         "};\n";
}

// Arguments: the arena cap bob runs with (0: the program's own), and the number of calls.
void BM_AnsweredCalls(benchmark::State& state) {
  if (!PeerProgramInstalled(kKamailio)) return state.SkipWithError("kamailio is not installed");
  const int arenas = static_cast<int>(state.range(0)), calls = static_cast<int>(state.range(1));
  for (auto _ : state) {
    LoopbackOnlyNetwork network;
    PhonesProxy proxy;
    if (!proxy.Start()) return state.SkipWithError("kamailio did not start");
    std::vector<std::pair<std::string, std::string>> environment;
    if (arenas > 0) environment.emplace_back("MALLOC_ARENA_MAX", std::to_string(arenas));
    Phone bob(proxy.box, "bob", Callee(proxy.port), environment);
    if (!WaitWithWatchdog([&] { return bob.Log().find("registered") != std::string::npos; },
                          [] { return std::string(); }, 60))
      return state.SkipWithError("bob did not register");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const fs::path bobStat = "/proc/" + std::to_string(bob.pid()) + "/stat";
    const double registered = ResidentMB(bob.pid()), startMs = ProcessorMs(bobStat);
    DeviceThreadTime devices(bob.pid());
    Phone alice(proxy.box, "alice", Caller(proxy.port, calls));
    double after10 = 0;
    auto finalized = [&] { return Count(bob.Log(), "finalized "); };
    if (!WaitWithWatchdog(
            [&] {
              devices.Sample();
              const size_t ended = finalized();
              if (ended >= 10 && after10 == 0) after10 = ResidentMB(bob.pid());
              return ended >= static_cast<size_t>(calls);
            },
            [&] { return bob.Log(); }, 30))
    {
      static std::string stopped;
      stopped = "the calls stopped: " + bob.Tail(2000);
      return state.SkipWithError(stopped.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs / 2));
    state.counters["registered_MB"] = registered;
    state.counters["after10_MB"] = after10;
    state.counters["after_all_MB"] = ResidentMB(bob.pid());
    state.counters["cpu_ms_per_call"] = (ProcessorMs(bobStat) - startMs) / calls;
    state.counters["device_ms_per_call"] = devices.TotalMs() / calls;
    alice.Stop(30);
    bob.Stop(30);
  }
}
BENCHMARK(BM_AnsweredCalls)
    ->ArgNames({"arenas", "calls"})
    ->Args({0, 10})
    ->Args({0, 50})
    ->Args({static_cast<int>(8 * std::thread::hardware_concurrency()), 10})
    ->Args({static_cast<int>(8 * std::thread::hardware_concurrency()), 50})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
