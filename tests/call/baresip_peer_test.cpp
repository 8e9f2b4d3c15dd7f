// The agent and baresip call each other over UDP and TCP: both answer, hold and resume, and hang up
// from each side; a caller over TCP gets its answers on the connection it opened. The agent
// transfers a call blind from one baresip to another.
#include "baresip_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/hold.h"
#include "call/agent/members.h"
#include "call/agent/transfer.h"
#include "call_peer_support.h"
#include "sip/connection.h"
#include "sip/listener_peers.h"

namespace {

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
    const std::string alice =
        "sip:alice@127.0.0.1:" + std::to_string(agent.LocalPort()) + (tcp ? ";transport=tcp" : "");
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

// The agent calls one baresip (the transferee) and REFERs it blind to a second one (the target):
// the transferee calls the target, and its sipfrag NOTIFYs reach the page as the REFER's accepted
// and end events; the first call then ends with BYE/200 and the two baresips stay connected.
TEST(CallAgentPeer, BaresipBlindTransfer) {
  if (!PeerProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip (package baresip-core) is not installed";
  BaresipPeer transferee;
  ASSERT_TRUE(transferee.Start(false)) << transferee.Log();
  BaresipPeer target;
  ASSERT_TRUE(target.Start(false)) << target.Log();
  AgentHarness agent;
  AgentSettings settings;
  settings.serverPort = transferee.SipPort();
  ASSERT_TRUE(agent.Start(settings));
  auto logs = [&] {
    return agent.LogTail(60) + "\n--- transferee\n" + transferee.Log() + "\n--- target\n" + target.Log();
  };

  SIPTransactionPtr call = agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(call, transferee.Uri().c_str()), ZELERROR_NOERROR);
  ASSERT_TRUE(WaitPeer(agent, transferee, "CALL_INCOMING", 1)) << logs();
  ASSERT_TRUE(transferee.Command("accept"));
  ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 8000)) << logs();
  ASSERT_TRUE(WaitPeer(agent, transferee, "CALL_ESTABLISHED", 1)) << logs();

  const SIPMemberResult result = SIPMemberTransfer(call, target.Uri().c_str(), SIPTransactionPtr());
  ASSERT_EQ(result.code, ZELERROR_NOERROR);
  const SIPTransactionPtr refer = result.transaction;
  ASSERT_TRUE(WaitPeer(agent, target, "CALL_INCOMING", 1)) << logs();
  ASSERT_TRUE(target.Command("accept"));
  ASSERT_TRUE(WaitPeer(agent, target, "CALL_ESTABLISHED", 1)) << logs();
  auto referEvents = [&] {
    std::vector<std::string> names;
    for (const AgentEvent& e : agent.Events()) {
      if (e.transaction.get() == refer.get()) names.push_back(e.name);
    }
    return names;
  };
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPTransferFinalized", 1, 8000)) << logs();
  // baresip reports the trying and the 200 of its call, no ringing.
  EXPECT_EQ(referEvents(), (std::vector<std::string>{"ZELOnSIPTransfer", "ZELOnAcceptSIPTransfer", "ZELOnSIPPresence",
                                                     "ZELOnSIPPresence", "ZELOnSIPTransferFinalized"}))
      << logs();
  const std::vector<std::string> refers = SentStarting(agent, "REFER ");
  ASSERT_EQ(refers.size(), 1u);
  EXPECT_EQ(HeaderValue(refers[0], "Refer-To"), "<" + target.Uri() + ">");

  // The transferor leaves (baresip keeps the first call up): it ends with BYE/200, the transferee
  // and the target stay connected.
  EXPECT_EQ(agent.Count("ZELOnSIPInviteFinalized"), 0);
  EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 8000)) << logs();
  ASSERT_TRUE(WaitPeer(agent, transferee, "CALL_CLOSED", 1)) << logs();
  transferee.Poll();
  EXPECT_EQ(transferee.Count("CALL_ESTABLISHED"), 2) << logs();
  ASSERT_TRUE(target.Command("hangup"));
  ASSERT_TRUE(WaitPeer(agent, transferee, "CALL_CLOSED", 2)) << logs();
  EXPECT_EQ(agent.Count("ZELOnSIPError"), 0) << logs();
}

}  // namespace
