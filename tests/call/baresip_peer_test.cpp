// The agent and baresip call each other over UDP and TCP: both answer, hold and resume, and hang up
// from each side; a caller over TCP gets its answers on the connection it opened.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"
#include "baresip_peer.h"
#include "call/agent/hold.h"
#include "call/agent/members.h"
#include "sip/connection.h"

namespace {

bool WaitPeer(AgentHarness& agent, BaresipPeer& peer, const std::string& type, int count) {
  return agent.Pump(
      [&] {
        peer.Poll();
        return peer.Count(type) >= count;
      },
      8000);
}

// The call of the last event of that name.
SIPTransactionPtr LastCall(const AgentHarness& agent, const std::string& name) {
  SIPTransactionPtr call;
  for (const AgentEvent& e : agent.Events()) {
    if (e.name == name) call = e.transaction;
  }
  return call;
}

TEST(CallAgentPeer, BaresipCallsAndIsCalled) {
  if (!PeerProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip (package baresip-core) is not installed";
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "UDP");
    BaresipPeer bob;
    ASSERT_TRUE(bob.Start(tcp)) << bob.Log();
    AgentHarness agent;
    AgentSettings settings;
    settings.serverPort = bob.SipPort();
    settings.tcp = tcp;
    ASSERT_TRUE(agent.Start(settings));

    // baresip calls; the agent answers.
    const std::string alice = "sip:alice@127.0.0.1:" + std::to_string(agent.LocalPort()) + (tcp ? ";transport=tcp" : "");
    ASSERT_TRUE(bob.Command("dial", alice));
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 8000)) << agent.LogTail(40) << bob.Log();
    SIPTransactionPtr in = LastCall(agent, "ZELOnSIPInvite");
    EXPECT_EQ(SIPMemberAcceptInvite(in), ZELERROR_NOERROR);
    ASSERT_TRUE(WaitPeer(agent, bob, "CALL_ESTABLISHED", 1)) << agent.LogTail(40) << bob.Log();
    // Over TCP every answer went back on baresip's own connection: the agent opened none.
    if (tcp) {
      EXPECT_EQ(SIPConnectionCount(), 2);
    }
    // baresip holds and resumes; then the agent does.
    ASSERT_TRUE(bob.Command("hold"));
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPHoldChange", 1, 8000)) << agent.LogTail(40) << bob.Log();
    EXPECT_EQ(in->RemoteHold, 1);
    ASSERT_TRUE(bob.Command("resume"));
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPHoldChange", 2, 8000)) << agent.LogTail(40) << bob.Log();
    EXPECT_EQ(in->RemoteHold, 0);
    EXPECT_EQ(SIPPutOnHold(in, 1, nullptr), 1);
    ASSERT_TRUE(agent.Pump([&] { return in->RemoteHold == 1; }, 8000)) << agent.LogTail(40) << bob.Log();
    EXPECT_EQ(SIPPutOnHold(in, 0, nullptr), 1);
    ASSERT_TRUE(agent.Pump([&] { return in->RemoteHold == 0; }, 8000)) << agent.LogTail(40) << bob.Log();
    // baresip hangs up.
    ASSERT_TRUE(bob.Command("hangup"));
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 8000)) << agent.LogTail(40) << bob.Log();

    // The agent calls; baresip answers, holds and resumes; the agent hangs up.
    SIPTransactionPtr out = agent.NewCall();
    ASSERT_EQ(SIPMemberInvite(out, bob.Uri().c_str()), ZELERROR_NOERROR);
    ASSERT_TRUE(WaitPeer(agent, bob, "CALL_INCOMING", 1)) << agent.LogTail(40) << bob.Log();
    ASSERT_TRUE(bob.Command("accept"));
    ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 2, 8000)) << agent.LogTail(40) << bob.Log();
    ASSERT_TRUE(WaitPeer(agent, bob, "CALL_ESTABLISHED", 2)) << agent.LogTail(40) << bob.Log();
    ASSERT_TRUE(bob.Command("hold"));
    ASSERT_TRUE(agent.Pump([&] { return out->RemoteHold == 1; }, 8000)) << agent.LogTail(40) << bob.Log();
    ASSERT_TRUE(bob.Command("resume"));
    ASSERT_TRUE(agent.Pump([&] { return out->RemoteHold == 0; }, 8000)) << agent.LogTail(40) << bob.Log();
    EXPECT_EQ(SIPMemberFinalizeSession(out, 0), ZELERROR_NOERROR);
    ASSERT_TRUE(WaitPeer(agent, bob, "CALL_CLOSED", 2)) << agent.LogTail(40) << bob.Log();
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 2, 8000)) << agent.LogTail(40) << bob.Log();
    EXPECT_EQ(agent.Count("ZELOnSIPError"), 0) << agent.LogTail(60);
  }
}

}  // namespace
