// Calls that sipp places to the agent, one scenario per row: what the agent answers by itself, what
// the page does (accept, refuse, decline, hold), and the events the page sees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/hold.h"
#include "call/agent/members.h"
#include "call_peer_support.h"

namespace {

// The transaction of the first event of that name.
SIPTransactionPtr CallOf(AgentHarness& agent, const std::string& name) {
  for (const AgentEvent& e : agent.Events()) {
    if (e.name == name) return e.transaction;
  }
  return SIPTransactionPtr();
}

// Answers the call once the page has heard of it (the agent has sent 180 by then).
void Accept(AgentHarness& agent) {
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 5000));
  EXPECT_EQ(SIPMemberAcceptInvite(CallOf(agent, "ZELOnSIPInvite")), ZELERROR_NOERROR);
}

std::vector<bool> HoldFlags(const AgentEvent& event) {
  std::vector<bool> flags;
  for (const SIPEventArgument& a : event.arguments) flags.push_back(a.number != 0);
  return flags;
}

// sipp placing the scenario's call to the agent, which uses sipp's port as its server.
struct Caller {
  PeerFolder folder;
  PeerProcess sipp;
  AgentHarness agent;
  bool Start(const char* scenario) {
    return StartSippOnFreePort(
               sipp, folder, SOCK_DGRAM,
               [&](int port) {
                 return SippArguments(Scenario(scenario), port, false, "127.0.0.1:" + std::to_string(agent.LocalPort()));
               },
               [&](int port) {
                 agent.Stop();  // a try on a port sipp could not bind
                 AgentSettings settings;
                 settings.serverPort = port;
                 return agent.Start(settings);
               }) != 0;
  }
  int Finish() { return WaitForExit(agent, sipp, 25000); }
};

struct IncomingCase {
  const char* scenario;
  std::function<void(AgentHarness&)> page;  // what the page does once the call came
  std::vector<std::string> events;
};

TEST(CallAgentPeer, IncomingCallsFromSipp) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  const std::vector<IncomingCase> cases = {
      // Offer: 100, the event, 180 by itself, the page accepts: 200, ACK. Then the caller holds
      // and resumes, refreshes the session without an offer, and hangs up (an out-of-order BYE
      // first, which leaves the call up).
      {"answered_call_uac.xml", Accept,
       {"ZELOnSIPInvite", "ZELOnAcceptSIPInvite", "ZELOnSIPHoldChange", "ZELOnSIPHoldChange",
        "ZELOnSIPInviteFinalized"}},
      // No SDP: it still rings; the ACK answers the 200's offer.
      {"no_offer_uac.xml", Accept, {"ZELOnSIPInvite", "ZELOnAcceptSIPInvite", "ZELOnSIPInviteFinalized"}},
      // No common codec: no 180 and error 488; the page refuses with 488.
      {"no_codec_uac.xml",
       [](AgentHarness& agent) {
         ASSERT_TRUE(agent.WaitEvent("ZELOnSIPError", 1, 5000));
         EXPECT_EQ(SIPMemberFinalizeSession(CallOf(agent, "ZELOnSIPInvite"), 488), ZELERROR_NOERROR);
       },
       {"ZELOnSIPInvite", "ZELOnSIPError", "ZELOnSIPInviteRefused"}},
      // The page declines in its handler: 480, and the call's end event.
      {"declined_uac.xml",
       [](AgentHarness& agent) { agent.OnEvent("ZELOnSIPInvite", [](const AgentEvent&) { return ZELACTION_CANCEL; }); },
       {"ZELOnSIPInvite", "ZELOnSIPInviteRefused"}},
      // The caller gives up while it rings: 200 to the CANCEL, 487 to the INVITE.
      {"cancel_ringing_uac.xml", nullptr, {"ZELOnSIPInvite", "ZELOnSIPInviteCancelled"}},
      // Replaces of no dialog: 481 and no event.
      {"replaces_unknown_uac.xml", nullptr, {}},
      // BYE of no dialog, CANCEL of no INVITE: 481 each, and nothing else.
      {"unknown_requests_uac.xml", nullptr, {}},
      // A re-INVITE before the answer: 500.
      {"early_reinvite_uac.xml", nullptr, {"ZELOnSIPInvite", "ZELOnSIPInviteCancelled"}},
      // The caller's re-INVITE while the agent's hold is pending: 491.
      {"glare_uac.xml",
       [](AgentHarness& agent) {
         ASSERT_NO_FATAL_FAILURE(Accept(agent));
         SIPTransactionPtr call = CallOf(agent, "ZELOnSIPInvite");
         // Held once the ACK completed the answer.
         ASSERT_TRUE(agent.Pump([&] { return SIPGetTransactionState(call.get()) == SIP_STATE_TERMINATED; }, 5000));
         EXPECT_EQ(SIPPutOnHold(call, 1, nullptr), 1);
       },
       {"ZELOnSIPInvite", "ZELOnAcceptSIPInvite", "ZELOnSIPHoldChange", "ZELOnSIPHoldChange",
        "ZELOnSIPInviteFinalized"}},
  };
  for (const IncomingCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    Caller caller;
    ASSERT_TRUE(caller.Start(c.scenario));
    if (c.page) c.page(caller.agent);
    EXPECT_EQ(caller.Finish(), 0) << caller.agent.LogTail(120) << caller.folder.Log();
    // sipp ends once it sent its last message; on a loaded machine the agent may read that ACK or
    // BYE, which raises the call's last event, after the short wait that follows sipp's end.
    caller.agent.Pump([&] { return caller.agent.EventNames().size() >= c.events.size(); }, 5000);
    EXPECT_EQ(caller.agent.EventNames(), c.events) << caller.agent.LogTail(60);
  }
}

// The hold changes of the answered call carry (local hold, remote hold, hold up the base chain).
TEST(CallAgentPeer, HoldChangeArgumentsOfTheCallersReInvites) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  Caller caller;
  ASSERT_TRUE(caller.Start("answered_call_uac.xml"));
  AgentHarness& agent = caller.agent;
  Accept(agent);
  EXPECT_EQ(caller.Finish(), 0) << agent.LogTail(80) << caller.folder.Log();
  std::vector<AgentEvent> holds;
  for (const AgentEvent& e : agent.Events()) {
    if (e.name == "ZELOnSIPHoldChange") holds.push_back(e);
  }
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_EQ(holds[0].code, 1u);  // the change came with the peer's request
  EXPECT_EQ(HoldFlags(holds[0]), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(HoldFlags(holds[1]), (std::vector<bool>{false, false, false}));
  // The answer, the session refresh's offer and its answer from the ACK each restarted the media.
  EXPECT_GE(agent.MediaStarts().size(), 4u);
}

}  // namespace
