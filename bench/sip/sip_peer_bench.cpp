// Exchanges per second between sipp and our stack on loopback, with sipp against kamailio in the
// same run as the reference:
//  - REGISTER/200: our registration against a sipp registrar, one REGISTER outstanding at a time;
//    the reference is sipp registering at kamailio (limit 1, and 20 at a time).
//  - INVITE/100/200/ACK/BYE/200: sipp calling our listener and kamailio, 1 and 20 calls at a time.
//  - OPTIONS/200 flood: sipp sending OPTIONS at a fixed rate (no retransmissions) to our listener
//    and to kamailio, at rising rates: answered per second, requests lost, and for our side the
//    growth of the heap at its peak and after the run.
// A peer that is not installed skips its benchmarks.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/socket.h>

#include <platform/heap.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "peer_process.h"
#include "sip/transaction.h"
#include "user_agent_double.h"

namespace {

const char kSipp[] = "/usr/bin/sipp";
const char kKamailio[] = "/usr/sbin/kamailio";
constexpr int kCallsPerRun = 200;

std::string BenchFile(const char* name) {
  return std::string(SIP_BENCH_FILES) + "/" + name;
}
std::string PeerScenario(const char* name) {
  return std::string(PEER_SCENARIOS) + "/" + name;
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

// One sipp flood of three seconds of OPTIONS at the rate of the argument; `pump` keeps the target
// going while sipp runs.
template <class Pump>
void RunOptionsFlood(benchmark::State& state, int target, Pump pump) {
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
  HeapResetPeak();
  RunOptionsFlood(state, agent.LocalPort(), [&](const auto& done) { agent.Pump(done, 120000); });
  // The server transactions go at their Timer J, 32 s after their answer.
  const LONG listed = SIPListedTransactionCount();
  state.counters["listed_at_end"] = static_cast<double>(listed);
  // What one live answered OPTIONS holds, all blocks of the C library counted (the records' texts
  // and entries do not come from the process heap that the heap counters see).
  if (listed > 0) {
    state.counters["kb_per_listed"] =
        (static_cast<double>(mallinfo2().uordblks) - allocatedBefore) / 1024.0 / static_cast<double>(listed);
  }
  agent.Pump([] { return false; }, 33000);
  agent.ReleaseEnded();
  state.counters["listed_after_timers"] = static_cast<double>(SIPListedTransactionCount());
  state.counters["heap_peak_kb"] = static_cast<double>(HeapPeakBytes() - before) / 1024.0;
  state.counters["heap_after_kb"] = (static_cast<double>(HeapLiveBytes()) - static_cast<double>(before)) / 1024.0;
}
BENCHMARK(BM_OptionsFloodOurs)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
BENCHMARK(BM_OptionsFloodKamailio)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
