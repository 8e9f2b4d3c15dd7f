// Exchanges per second between sipp and our stack on loopback, with sipp against kamailio in the
// same run as the reference:
//  - REGISTER/200: our registration against a sipp registrar, one REGISTER outstanding at a time;
//    the reference is sipp registering at kamailio (limit 1, and 20 at a time).
//  - INVITE/100/200/ACK/BYE/200: sipp calling our listener and kamailio, 1 and 20 calls at a time.
//  - OPTIONS/200 flood: sipp sending OPTIONS at a fixed rate (no retransmissions) to our listener
//    and to kamailio, at rising rates: answered per second, requests lost, and for our side the
//    resident size before, at its peak and 40 s after the flood (every answer's Timer J has run
//    out), with the growth of the heap.
// With SIP_BENCH_BUSY=n in the environment, stress-ng keeps n cores busy while each flood runs (the
// busy-machine run; give it the cores sipp and the listener do not use).
// A peer that is not installed skips its benchmarks.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <platform/heap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "peer_process.h"
#include "sip/completed.h"
#include "sip/transaction.h"
#include "test_tree.h"
#include "user_agent_double.h"

namespace {

const char kSipp[] = "/usr/bin/sipp";
const char kKamailio[] = "/usr/sbin/kamailio";
const char kStressNg[] = "/usr/bin/stress-ng";
constexpr int kCallsPerRun = 200;

std::string BenchFile(const char* name) {
  return test_tree::Source("bench/sip/") + name;
}
std::string PeerScenario(const char* name) {
  return test_tree::Source("tests/sip/peer/scenarios/") + name;
}

struct Folder {
  std::string path = PeerTempFolder();
  ~Folder() { PeerRemoveFolder(path); }
};

std::vector<std::string> SippClient(const std::string& scenario, int port, int calls, int limit, int target) {
  return {kSipp,
          "-sf",
          scenario,
          "-i",
          "127.0.0.1",
          "-p",
          std::to_string(port),
          "-m",
          std::to_string(calls),
          "-r",
          "100000",
          "-l",
          std::to_string(limit),
          "-nostdin",
          "-timeout",
          "60s",
          "-timeout_error",
          "127.0.0.1:" + std::to_string(target)};
}

// kamailio with the reference configuration, on a free port; false when it did not come up.
bool StartKamailio(PeerProcess* kamailio, const Folder& folder, int* port) {
  *port = PeerFreePort(SOCK_DGRAM);
  const std::string config = PeerFillTemplate(PeerReadFile(BenchFile("kamailio_reference.cfg")),
                                              {{"PORT", std::to_string(*port)}, {"CHILDREN", "4"}});
  if (config.empty() || !PeerWriteFile(folder.path + "/kamailio.cfg", config)) return false;
  if (!kamailio->Start({kKamailio, "-DD", "-E", "-f", folder.path + "/kamailio.cfg", "-Y", folder.path, "-m", "64",
                        "-M", "8", "-w", folder.path},
                       folder.path, folder.path + "/kamailio.log")) {
    return false;
  }
  return PeerWaitForPort(SOCK_DGRAM, *port, 10000);
}

// One sipp run of kCallsPerRun calls per iteration; `pump` keeps our side going while sipp runs.
template <class Pump>
void RunSippClient(benchmark::State& state, const std::string& scenario, int target, Pump pump) {
  Folder folder;
  int runs = 0;
  for (auto _ : state) {
    PeerProcess sipp;
    const int port = PeerFreePort(SOCK_DGRAM);
    if (!sipp.Start(SippClient(scenario, port, kCallsPerRun, static_cast<int>(state.range(0)), target), folder.path,
                    folder.path + "/sipp.log")) {
      state.SkipWithError("sipp did not start");
      return;
    }
    int status = -1000;
    pump([&] {
      status = sipp.Wait(0);
      return status != -1000;
    });
    if (status != 0) {
      const std::string log = PeerReadFile(folder.path + "/sipp.log");
      state.SkipWithError(("sipp ended with " + std::to_string(status) + ": ..." +
                           log.substr(log.size() > 3000 ? log.size() - 3000 : 0))
                              .c_str());
      return;
    }
    ++runs;
  }
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(runs) * kCallsPerRun, benchmark::Counter::kIsRate);
}

void BM_RegisterOursAgainstSipp(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp)) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  Folder folder;
  const int sippPort = PeerFreePort(SOCK_DGRAM);
  PeerProcess sipp;
  if (!sipp.Start({kSipp, "-sf", BenchFile("register_loop_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(sippPort),
                   "-nostdin"},
                  folder.path, folder.path + "/sipp.log") ||
      !PeerWaitForPort(SOCK_DGRAM, sippPort, 5000)) {
    state.SkipWithError("sipp did not start");
    return;
  }
  UserAgentDouble agent;
  UserAgentSettings settings;
  settings.serverPort = sippPort;
  settings.captureLog = false;
  settings.matchingSelfCheck = false;
  if (!agent.Start(settings) || !agent.Register() ||
      !agent.Pump([&] { return agent.Counts().registered >= 1; }, 5000)) {
    state.SkipWithError("the first REGISTER was not answered");
    return;
  }
  for (auto _ : state) {
    const int before = agent.Counts().registered;
    agent.Refresh();
    if (!agent.Pump([&] { return agent.Counts().registered > before; }, 5000)) {
      state.SkipWithError("a REGISTER was not answered within 5 s");
      break;
    }
  }
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegisterOursAgainstSipp)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RegisterSippAgainstKamailio(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp) || !PeerProgramInstalled(kKamailio)) {
    state.SkipWithError("sipp or kamailio is not installed");
    return;
  }
  Folder folder;
  PeerProcess kamailio;
  int port = 0;
  if (!StartKamailio(&kamailio, folder, &port)) {
    state.SkipWithError("kamailio did not start");
    return;
  }
  RunSippClient(state, BenchFile("register_uac.xml"), port, [](const auto& done) {
    while (!done()) usleep(1000);
  });
}
BENCHMARK(BM_RegisterSippAgainstKamailio)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CallSippAgainstOurs(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp)) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  UserAgentDouble agent;
  UserAgentSettings settings;
  settings.serverPort = PeerFreePort(SOCK_DGRAM);
  settings.captureLog = false;
  settings.matchingSelfCheck = false;
  if (!agent.Start(settings)) {
    state.SkipWithError("the listener did not start");
    return;
  }
  RunSippClient(state, PeerScenario("invite_uac.xml"), agent.LocalPort(),
                [&](const auto& done) { agent.Pump(done, 120000); });
}
BENCHMARK(BM_CallSippAgainstOurs)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CallSippAgainstKamailio(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp) || !PeerProgramInstalled(kKamailio)) {
    state.SkipWithError("sipp or kamailio is not installed");
    return;
  }
  Folder folder;
  PeerProcess kamailio;
  int port = 0;
  if (!StartKamailio(&kamailio, folder, &port)) {
    state.SkipWithError("kamailio did not start");
    return;
  }
  RunSippClient(state, PeerScenario("invite_uac.xml"), port, [](const auto& done) {
    while (!done()) usleep(1000);
  });
}
BENCHMARK(BM_CallSippAgainstKamailio)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The cumulative count of a row of sipp's final statistics screen ("Successful call", "Failed
// call"); -1 when the log has none.
long SippCount(const std::string& log, const std::string& row) {
  const size_t at = log.rfind(row);
  if (at == std::string::npos) return -1;
  const size_t end = log.find('\n', at);
  const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
  const size_t last = line.rfind('|');
  return last == std::string::npos ? -1 : std::atol(line.c_str() + last + 1);
}

// The resident size of this process in megabytes.
double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The CPU load of the busy-machine run: stress-ng on SIP_BENCH_BUSY cores while it lives.
class BusyMachine {
 public:
  explicit BusyMachine(benchmark::State& state) {
    const char* busy = std::getenv("SIP_BENCH_BUSY");
    const int cores = busy != nullptr ? std::atoi(busy) : 0;
    state.counters["busy_cores"] = cores;
    if (cores <= 0) return;
    if (!PeerProgramInstalled(kStressNg) ||
        !stress_.Start({kStressNg, "--cpu", std::to_string(cores), "--timeout", "300s", "--quiet"}, folder_.path,
                       folder_.path + "/stress.log")) {
      state.SkipWithError("stress-ng could not be started for the busy run");
      failed_ = true;
    }
  }
  bool Failed() const { return failed_; }

 private:
  Folder folder_;
  PeerProcess stress_;
  bool failed_ = false;
};

// One sipp flood of three seconds of OPTIONS at the rate of the argument; `pump` keeps the target
// going while sipp runs.
template <class Pump>
void RunOptionsFlood(benchmark::State& state, int target, Pump pump) {
  BusyMachine busy(state);
  if (busy.Failed()) return;
  Folder folder;
  const long rate = state.range(0);
  const long calls = rate * 3;
  long answered = 0;
  long lost = 0;
  for (auto _ : state) {
    PeerProcess sipp;
    const int port = PeerFreePort(SOCK_DGRAM);
    if (!sipp.Start({kSipp, "-sf", BenchFile("options_uac.xml"), "-i", "127.0.0.1", "-p", std::to_string(port), "-m",
                     std::to_string(calls), "-r", std::to_string(rate), "-nr", "-nostdin", "-timeout", "60s",
                     "127.0.0.1:" + std::to_string(target)},
                    folder.path, folder.path + "/sipp.log")) {
      state.SkipWithError("sipp did not start");
      return;
    }
    int status = -1000;
    pump([&] {
      status = sipp.Wait(0);
      return status != -1000;
    });
    const std::string log = PeerReadFile(folder.path + "/sipp.log");
    answered += SippCount(log, "Successful call");
    lost += SippCount(log, "Failed call");
    if (status != 0 && status != 1) {
      state.SkipWithError(("sipp ended with " + std::to_string(status)).c_str());
      return;
    }
  }
  const double seconds = static_cast<double>(calls) / static_cast<double>(rate) * static_cast<double>(state.iterations());
  state.counters["answered_per_s"] = static_cast<double>(answered) / seconds;
  state.counters["lost"] = static_cast<double>(lost);
}

// The rates of both floods, one run each.
void FloodRates(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

void BM_OptionsFloodOurs(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp)) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  UserAgentDouble agent;
  UserAgentSettings settings;
  settings.serverPort = PeerFreePort(SOCK_DGRAM);
  settings.captureLog = false;
  settings.matchingSelfCheck = false;
  if (!agent.Start(settings)) {
    state.SkipWithError("the listener did not start");
    return;
  }
  const SIZE_T before = HeapLiveBytes();
  const double allocatedBefore = static_cast<double>(mallinfo2().uordblks);
  const double residentBefore = ResidentMegabytes();
  double residentPeak = residentBefore;
  auto sampled = std::chrono::steady_clock::now();
  HeapResetPeak();
  RunOptionsFlood(state, agent.LocalPort(), [&](const auto& done) {
    agent.Pump(
        [&] {
          if (std::chrono::steady_clock::now() - sampled > std::chrono::milliseconds(50)) {
            sampled = std::chrono::steady_clock::now();
            residentPeak = std::max(residentPeak, ResidentMegabytes());
          }
          return done();
        },
        120000);
  });
  // A completed server transaction keeps only its answer until Timer J, 32 s after it was sent.
  const LONG kept = SIPKeptAnswerCount() + SIPListedTransactionCount();
  state.counters["kept_at_end"] = static_cast<double>(kept);
  // What one answered OPTIONS holds while it waits, all blocks of the C library counted.
  if (kept > 0) {
    state.counters["kb_per_kept"] =
        (static_cast<double>(mallinfo2().uordblks) - allocatedBefore) / 1024.0 / static_cast<double>(kept);
  }
  residentPeak = std::max(residentPeak, ResidentMegabytes());
  agent.Pump([] { return false; }, 40000);
  agent.ReleaseEnded();
  state.counters["kept_after_timers"] = static_cast<double>(SIPKeptAnswerCount() + SIPListedTransactionCount());
  state.counters["heap_peak_kb"] = static_cast<double>(HeapPeakBytes() - before) / 1024.0;
  state.counters["heap_after_kb"] = (static_cast<double>(HeapLiveBytes()) - static_cast<double>(before)) / 1024.0;
  state.counters["rss_before_mb"] = residentBefore;
  state.counters["rss_peak_mb"] = residentPeak;
  state.counters["rss_after_40s_mb"] = ResidentMegabytes();
}
BENCHMARK(BM_OptionsFloodOurs)->Apply(FloodRates);

void BM_OptionsFloodKamailio(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp) || !PeerProgramInstalled(kKamailio)) {
    state.SkipWithError("sipp or kamailio is not installed");
    return;
  }
  Folder folder;
  PeerProcess kamailio;
  int port = 0;
  if (!StartKamailio(&kamailio, folder, &port)) {
    state.SkipWithError("kamailio did not start");
    return;
  }
  RunOptionsFlood(state, port, [](const auto& done) {
    while (!done()) usleep(1000);
  });
}
BENCHMARK(BM_OptionsFloodKamailio)->Apply(FloodRates);

}  // namespace
