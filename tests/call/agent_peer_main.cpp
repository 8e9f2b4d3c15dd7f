// Our user agent in a process of its own, for the tests that need two of our agents (one process's
// transport does not tell two agents apart). Its page answers every call; a call that replaces
// another is answered and the replaced call hung up. What happens goes to standard output, a line
// each: "port N" once it listens, "event NAME CALL-ID" for every event, "replaced CALL-ID" for the
// call a new one replaced. Usage: call_agent_peer USER; it ends on SIGTERM.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <vector>

#include "agent_harness.h"
#include "call/agent/members.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: call_agent_peer USER\n");
    return 2;
  }
  std::signal(SIGTERM, Stop);
  AgentHarness agent;
  AgentSettings settings;
  settings.user = argv[1];
  settings.outbound = 1;  // every request goes to its Request-URI
  if (!agent.Start(settings)) return 1;
  std::mutex lock;
  std::vector<SIPTransactionPtr> answer;
  std::vector<SIPTransactionPtr> hangUp;
  agent.OnEvent("ZELOnSIPInvite", [&](const AgentEvent& e) {
    std::lock_guard<std::mutex> hold(lock);
    answer.push_back(e.transaction);
    return ZELACTION_CONTINUE;
  });
  agent.OnEvent("ZELOnReplaceSIPInvite", [&](const AgentEvent& e) {
    std::lock_guard<std::mutex> hold(lock);
    answer.push_back(e.transaction);
    if (!e.arguments.empty()) hangUp.push_back(e.arguments[0].call);
    return ZELACTION_CONTINUE;
  });
  std::printf("port %d\n", agent.LocalPort());
  std::fflush(stdout);
  size_t reported = 0;
  while (g_stop == 0) {
    agent.Pump(
        [&] {
          std::vector<SIPTransactionPtr> calls;
          std::vector<SIPTransactionPtr> replaced;
          {
            std::lock_guard<std::mutex> hold(lock);
            calls.swap(answer);
            replaced.swap(hangUp);
          }
          for (const SIPTransactionPtr& call : calls) SIPMemberAcceptInvite(call);
          for (const SIPTransactionPtr& call : replaced) {
            std::printf("replaced %s\n", call->CallId);
            SIPMemberFinalizeSession(call, 0);
          }
          const std::vector<AgentEvent> events = agent.Events();
          for (; reported < events.size(); ++reported) {
            const AgentEvent& e = events[reported];
            std::printf("event %s %s\n", e.name.c_str(), e.transaction.IsSet() ? e.transaction->CallId : "-");
          }
          std::fflush(stdout);
          return g_stop != 0;
        },
        100);
  }
  agent.Stop();
  return 0;
}
