// An attended transfer among three of our agents: this process's agent has a call with bob and one
// with carol (each our agent in a process of its own) and REFERs bob to carol with the escaped
// Replaces value of its call with carol; bob decodes it and calls carol, whose agent finds the
// replaced call by it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/members.h"
#include "call/agent/transfer.h"
#include "call_peer_support.h"
#include "test_tree.h"

namespace {

// Our agent in a helper process, started as `user`.
struct AgentPeer {
  PeerFolder folder;
  PeerProcess process;
  int port = 0;
  bool Start(const char* user) {
    if (!process.Start({test_tree::Built(CALL_AGENT_PEER), user}, folder.path, folder.path + "/peer.log")) return false;
    for (int waited = 0; waited < 10000; waited += 20) {
      const std::string log = folder.Log();
      const size_t at = log.find("port ");
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
        port = std::atoi(log.c_str() + at + 5);
        return port > 0;
      }
      usleep(20 * 1000);
    }
    return false;
  }
  std::string Uri(const char* user) const { return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(port); }
  bool Logged(const std::string& line) const { return folder.Log().find(line + "\n") != std::string::npos; }
};

TEST(CallAgentPeer, AttendedTransferBetweenOurAgents) {
  AgentPeer bob;
  ASSERT_TRUE(bob.Start("bob")) << bob.folder.Log();
  AgentPeer carol;
  ASSERT_TRUE(carol.Start("carol")) << carol.folder.Log();
  AgentHarness agent;
  AgentSettings settings;
  settings.outbound = 1;
  ASSERT_TRUE(agent.Start(settings));
  auto logs = [&] {
    return agent.LogTail(60) + "\n--- bob\n" + bob.folder.Log() + "\n--- carol\n" + carol.folder.Log();
  };

  SIPTransactionPtr toBob = agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(toBob, bob.Uri("bob").c_str()), ZELERROR_NOERROR);
  ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 8000)) << logs();
  SIPTransactionPtr toCarol = agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(toCarol, carol.Uri("carol").c_str()), ZELERROR_NOERROR);
  ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 2, 8000)) << logs();

  const SIPMemberResult result = SIPMemberTransfer(toBob, nullptr, toCarol);
  ASSERT_EQ(result.code, ZELERROR_NOERROR);
  const SIPTransactionPtr refer = result.transaction;
  auto eventsOf = [&](const SIPTransactionPtr& t) {
    std::vector<std::string> names;
    for (const AgentEvent& e : agent.Events()) {
      if (e.transaction.get() == t.get()) names.push_back(e.name);
    }
    return names;
  };
  auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // bob's new call reached carol naming our call with her, and bob reported the transfer accepted
  // (the helpers write their lines a little after the messages they sent).
  ASSERT_TRUE(agent.Pump(
      [&] {
        const std::string carolLog = carol.folder.Log();
        return has(eventsOf(refer), "ZELOnSIPTransferFinalized") &&
               bob.folder.Log().find("event ZELOnAcceptSIPTransfer ") != std::string::npos &&
               carolLog.find("event ZELOnAcceptSIPInvite") != carolLog.rfind("event ZELOnAcceptSIPInvite");
      },
      10000))
      << logs();
  EXPECT_TRUE(has(eventsOf(refer), "ZELOnAcceptSIPTransfer")) << logs();
  EXPECT_FALSE(has(eventsOf(refer), "ZELOnSIPTransferRefused")) << logs();
  EXPECT_TRUE(carol.Logged("replaced " + std::string(toCarol->CallId))) << logs();

  // Our call with bob is still up and ends with BYE/200.
  EXPECT_FALSE(has(eventsOf(toBob), "ZELOnSIPInviteFinalized"));
  EXPECT_EQ(SIPMemberFinalizeSession(toBob, 0), ZELERROR_NOERROR);
  EXPECT_TRUE(agent.Pump([&] { return has(eventsOf(toBob), "ZELOnSIPInviteFinalized"); }, 8000)) << logs();
  EXPECT_EQ(agent.Count("ZELOnSIPError"), 0) << logs();
}

}  // namespace
