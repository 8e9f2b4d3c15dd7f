// Calls per second that the user agent sets up and tears down (INVITE/100/180/200/ACK/BYE/200)
// with sipp as the caller and an answering page, 1 and 20 calls at a time, and the memory an
// established call costs at 100 calls; sipp calling a sipp callee in the same run is the
// reference for both. A peer that is not installed skips its benchmarks.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/members.h"
#include "sip/peer/peer_process.h"
#include "test_tree.h"

namespace {

const char kSipp[] = "/usr/bin/sipp";
constexpr int kCallsPerRun = 200;
constexpr int kHeldCalls = 100;

struct Folder {
  std::string path = PeerTempFolder();
  ~Folder() { PeerRemoveFolder(path); }
};

// The caller scenario with the time each call stays up, written into the folder.
std::string CallerScenario(const Folder& folder, int holdMs) {
  const std::string path = folder.path + "/call_uac.xml";
  PeerWriteFile(path, PeerFillTemplate(PeerReadFile(test_tree::Source("bench/call_agent/call_uac.xml")),
                                       {{"HOLD", std::to_string(holdMs)}}));
  return path;
}

// sipp placing `calls` calls at `rate` per second, at most `limit` at a time.
std::vector<std::string> SippCaller(const std::string& scenario, int port, int calls, int limit, int target,
                                    int rate = 100000) {
  return {kSipp, "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port), "-m", std::to_string(calls), "-r",
          std::to_string(rate), "-l", std::to_string(limit), "-nostdin", "-timeout", "120s", "-timeout_error",
          "127.0.0.1:" + std::to_string(target)};
}

// Heap bytes in use in this process (resident memory hides blocks that earlier calls freed).
double HeapBytes() {
  return static_cast<double>(mallinfo2().uordblks);
}

// Resident memory of another process in bytes.
double ResidentBytes(const std::string& process) {
  std::ifstream statm("/proc/" + process + "/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The page of the benchmark: every call that rings is answered once the agent has sent its 180.
struct AnsweringAgent {
  AgentHarness agent;
  std::vector<SIPTransactionPtr> ringing;
  int answered = 0;
  bool Start() {
    AgentSettings settings;
    settings.serverPort = PeerFreePort(SOCK_DGRAM);
    settings.captureLog = false;
    settings.matchingSelfCheck = false;
    if (!agent.Start(settings)) return false;
    agent.OnEvent("ZELOnSIPInvite", [this](const AgentEvent& e) {
      ringing.push_back(e.transaction);
      return ZELACTION_CONTINUE;
    });
    // The page keeps no record of its calls' other events.
    agent.OnEvent("ZELOnSIPInviteFinalized", [this](const AgentEvent&) {
      agent.ClearEvents();
      return ZELACTION_CONTINUE;
    });
    return true;
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs) {
    return agent.Pump(
        [&] {
          for (const SIPTransactionPtr& call : ringing) answered += SIPMemberAcceptInvite(call) == ZELERROR_NOERROR;
          ringing.clear();
          return done();
        },
        timeoutMs);
  }
};

template <class Pump>
void RunCaller(benchmark::State& state, int target, Pump pump) {
  Folder folder;
  const std::string scenario = CallerScenario(folder, 0);
  int runs = 0;
  for (auto _ : state) {
    PeerProcess sipp;
    if (!sipp.Start(SippCaller(scenario, PeerFreePort(SOCK_DGRAM), kCallsPerRun, static_cast<int>(state.range(0)),
                               target),
                    folder.path, folder.path + "/sipp.log")) {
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
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(runs) * kCallsPerRun, benchmark::Counter::kIsRate);
}

// A sipp callee on a free port for the reference; false when it did not come up.
bool StartCallee(PeerProcess* callee, const Folder& folder, int* port) {
  *port = PeerFreePort(SOCK_DGRAM);
  return callee->Start({kSipp, "-sf", test_tree::Source("bench/call_agent/answer_uas.xml"), "-i", "127.0.0.1", "-p",
                        std::to_string(*port), "-nostdin"},
                       folder.path, folder.path + "/callee.log") &&
         PeerWaitForPort(SOCK_DGRAM, *port, 5000);
}

void BM_CallsSippToAgent(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp)) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  AnsweringAgent page;
  if (!page.Start()) {
    state.SkipWithError("the agent did not start");
    return;
  }
  RunCaller(state, page.agent.LocalPort(), [&](const auto& done) { page.Pump(done, 120000); });
}
BENCHMARK(BM_CallsSippToAgent)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CallsSippToSipp(benchmark::State& state) {
  if (!PeerProgramInstalled(kSipp)) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  Folder folder;
  PeerProcess callee;
  int port = 0;
  if (!StartCallee(&callee, folder, &port)) {
    state.SkipWithError("the sipp callee did not start");
    return;
  }
  RunCaller(state, port, [](const auto& done) {
    while (!done()) usleep(1000);
  });
}
BENCHMARK(BM_CallsSippToSipp)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 calls established at once (each stays up 3 s): what each costs the callee, as the growth of
// the agent's heap, and of the sipp callee's resident memory (another process: its heap is not
// visible).
void HeldCalls(benchmark::State& state, bool agentSide) {
  if (!PeerProgramInstalled(kSipp)) {
    state.SkipWithError("sipp is not installed");
    return;
  }
  Folder folder;
  const std::string scenario = CallerScenario(folder, 3000);
  AnsweringAgent page;
  PeerProcess callee;
  int target = 0;
  if (agentSide ? !page.Start() : !StartCallee(&callee, folder, &target)) {
    state.SkipWithError("the callee did not start");
    return;
  }
  if (agentSide) target = page.agent.LocalPort();
  const std::string process = std::to_string(callee.Pid());
  auto bytes = [&] { return agentSide ? HeapBytes() : ResidentBytes(process); };
  double perCall = 0;
  for (auto _ : state) {
    const double before = bytes();
    PeerProcess sipp;
    // 200 calls per second: a burst of 100 INVITEs at once overruns the sipp callee.
    if (!sipp.Start(SippCaller(scenario, PeerFreePort(SOCK_DGRAM), kHeldCalls, kHeldCalls, target, 200), folder.path,
                    folder.path + "/sipp.log")) {
      state.SkipWithError("sipp did not start");
      return;
    }
    const int answeredBefore = page.answered;
    // Established: the agent answered them all (the sipp callee answers at once; 1.5 s is enough
    // for all 100 to be placed).
    if (agentSide) {
      page.Pump([&] { return page.answered - answeredBefore >= kHeldCalls; }, 20000);
      page.Pump([] { return false; }, 200);  // the ACKs
    } else {
      usleep(1500 * 1000);
    }
    perCall = (bytes() - before) / kHeldCalls;
    if (agentSide) {
      page.Pump([&] { return sipp.Wait(0) != -1000; }, 60000);
    } else {
      sipp.Wait(60000);
    }
  }
  state.counters["bytes_per_call"] = perCall;
}

void BM_HeldCallsMemoryAgent(benchmark::State& state) {
  HeldCalls(state, true);
}
BENCHMARK(BM_HeldCallsMemoryAgent)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HeldCallsMemorySipp(benchmark::State& state) {
  HeldCalls(state, false);
}
BENCHMARK(BM_HeldCallsMemorySipp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
