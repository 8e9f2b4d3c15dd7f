// Calls the agent places to sipp, one scenario per row, and hold and resume of a call: what goes on
// the wire (sipp checks its side, the rows check the agent's messages) and the events the page sees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/hold.h"
#include "call/agent/members.h"
#include "call_peer_support.h"

namespace {

// The value of the first header line of that name, "" when none.
std::string Header(const std::string& message, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = message.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return message.substr(start, message.find("\r\n", start) - start);
}

// The session version of the SDP "o=" line ("o=<user> <id> <version> ...").
unsigned long SdpVersion(const std::string& message) {
  const size_t at = message.find("\r\no=");
  if (at == std::string::npos) return 0;
  const size_t id = message.find(' ', at);
  const size_t version = message.find(' ', id + 1);
  return std::stoul(message.substr(version + 1));
}

int CSeqNumber(const std::string& message) {
  return std::atoi(Header(message, "CSeq").c_str());
}

// A sipp callee on a free port and the agent placing calls to it.
struct Callee {
  PeerFolder folder;
  PeerProcess sipp;
  int port = 0;
  AgentHarness agent;
  std::string Target(const char* user = "bob") const { return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(port); }
  bool Start(const char* scenario, int calls, int callingTimeout) {
    port = StartSippOnFreePort(sipp, folder, SOCK_DGRAM, [&](int p) {
      std::vector<std::string> args = SippArguments(Scenario(scenario), p, false);
      args[8] = std::to_string(calls);  // "-m"
      return args;
    });
    if (port == 0) return false;
    AgentSettings settings;
    settings.password = "s3cret";
    settings.serverPort = port;
    settings.callingTimeout = callingTimeout;
    return agent.Start(settings);
  }
  int Finish() { return WaitForExit(agent, sipp, 25000); }
};

struct OutgoingCase {
  const char* scenario;
  int calls;           // sipp's calls (a redirected call is its second)
  int callingTimeout;  // seconds
  std::function<void(Callee&, const SIPTransactionPtr&)> page;
  std::vector<std::string> events;
};

void HangUpWhenAnswered(Callee& c, const SIPTransactionPtr& call) {
  ASSERT_TRUE(c.agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 5000)) << c.agent.LogTail(40);
  EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
}

TEST(CallAgentPeer, OutgoingCallsToSipp) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  const std::vector<OutgoingCase> cases = {
      // 100, 180, 180: one ringing event; 200 with two Record-Route entries: ACK in the dialog with
      // the INVITE's CSeq and the route set reversed; the hang-up is one BYE with the next CSeq.
      {"ringing_answered_uas.xml", 1, 32,
       [](Callee& c, const SIPTransactionPtr& call) {
         HangUpWhenAnswered(c, call);
         ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 5000));
         const std::string invite = SentStarting(c.agent, "INVITE ").at(0);
         const std::vector<std::string> acks = SentStarting(c.agent, "ACK ");
         const std::vector<std::string> byes = SentStarting(c.agent, "BYE ");
         ASSERT_EQ(acks.size(), 1u);
         ASSERT_EQ(byes.size(), 1u);
         EXPECT_EQ(Header(acks[0], "CSeq"), std::to_string(CSeqNumber(invite)) + " ACK");
         EXPECT_EQ(Header(byes[0], "CSeq"), std::to_string(CSeqNumber(invite) + 1) + " BYE");
         for (const std::string& request : {acks[0], byes[0]}) {
           EXPECT_EQ(FirstLine(request), FirstLine(request).substr(0, 4) + "sip:bob@127.0.0.1:" +
                                             std::to_string(c.port) + " SIP/2.0");
           EXPECT_NE(request.find("r=two>\r\nRoute: <sip:127.0.0.1:"), std::string::npos) << request;
           EXPECT_LT(request.find("r=two"), request.find("r=one")) << request;
         }
       },
       {"ZELOnSIPInvite", "ZELOnSIPInviteRinging", "ZELOnAcceptSIPInvite", "ZELOnSIPInviteFinalized"}},
      // 183 with SDP: early media, no ringing event; 486: ACK, error event, end event.
      {"early_media_busy_uas.xml", 1, 32,
       [](Callee& c, const SIPTransactionPtr& call) {
         ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPInviteRefused", 1, 5000));
         EXPECT_EQ(c.agent.MediaStarts().at(0), std::make_pair<const SIPTransaction*>(call.get(), 1));
         EXPECT_EQ(SentStarting(c.agent, "ACK ").size(), 1u);
         EXPECT_EQ(c.agent.Events().at(1).arguments.at(0).number, 486);
       },
       {"ZELOnSIPInvite", "ZELOnSIPError", "ZELOnSIPInviteRefused"}},
      // 302: acknowledged; the redirect event names the new call, which sends its INVITE to the
      // Contact and is answered and hung up by the callee.
      {"redirect_uas.xml", 2, 32,
       [](Callee& c, const SIPTransactionPtr& call) {
         ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPInviteRedirect", 1, 5000));
         const AgentEvent redirect = c.agent.Events().at(1);
         EXPECT_EQ(redirect.transaction.get(), call.get());
         ASSERT_EQ(redirect.arguments.size(), 3u);
         EXPECT_TRUE(redirect.arguments[0].call.IsSet());
         EXPECT_EQ(redirect.arguments[1].number, 302);
         EXPECT_EQ(redirect.arguments[2].text, "carol@127.0.0.1:" + std::to_string(c.port));
         EXPECT_EQ(FirstLine(SentStarting(c.agent, "INVITE ").at(1)),
                   "INVITE sip:carol@127.0.0.1:" + std::to_string(c.port) + " SIP/2.0");
       },
       {"ZELOnSIPInvite", "ZELOnSIPInviteRedirect", "ZELOnSIPInvite", "ZELOnAcceptSIPInvite",
        "ZELOnSIPInviteFinalized"}},
      // 401: ACK, and the INVITE again with credentials and a new CSeq, without a second event.
      {"challenge_uas.xml", 1, 32,
       [](Callee& c, const SIPTransactionPtr&) {
         ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 5000));
         const std::vector<std::string> invites = SentStarting(c.agent, "INVITE ");
         ASSERT_EQ(invites.size(), 2u);
         EXPECT_EQ(CSeqNumber(invites[1]), CSeqNumber(invites[0]) + 1);
         EXPECT_EQ(Header(invites[1], "Call-ID"), Header(invites[0], "Call-ID"));
         EXPECT_NE(invites[1].find("\r\nAuthorization: Digest username=\"alice\""), std::string::npos);
       },
       {"ZELOnSIPInvite", "ZELOnAcceptSIPInvite", "ZELOnSIPInviteFinalized"}},
      // Cancelled before any provisional answer: the CANCEL goes after the first 180 (sipp fails
      // on a CANCEL before it).
      {"cancel_before_ringing_uas.xml", 1, 32,
       [](Callee& c, const SIPTransactionPtr& call) {
         EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
         EXPECT_TRUE(SentStarting(c.agent, "CANCEL ").empty());
       },
       {"ZELOnSIPInvite", "ZELOnSIPInviteCancelled"}},
      // The 200 crosses our CANCEL: ACK, then BYE.
      {"answer_crosses_cancel_uas.xml", 1, 32,
       [](Callee& c, const SIPTransactionPtr& call) {
         ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPInviteRinging", 1, 5000));
         EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
         ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPInviteCancelled", 1, 5000));
         std::vector<std::string> order;
         for (const std::string& text : SentStarting(c.agent, "")) order.push_back(text.substr(0, text.find(' ')));
         EXPECT_EQ(order, (std::vector<std::string>{"INVITE", "CANCEL", "ACK", "BYE"}));
       },
       {"ZELOnSIPInvite", "ZELOnSIPInviteRinging", "ZELOnSIPInviteCancelled"}},
      // Rings past the calling time-out (2 s): the page lets it expire; error 504, and the far
      // end is told with a CANCEL.
      {"no_answer_uas.xml", 1, 2, nullptr,
       {"ZELOnSIPInvite", "ZELOnSIPInviteRinging", "ZELOnSIPShouldTerminateExpiredCalling", "ZELOnSIPError",
        "ZELOnSIPInviteExpired"}},
  };
  for (const OutgoingCase& row : cases) {
    SCOPED_TRACE(row.scenario);
    Callee c;
    ASSERT_TRUE(c.Start(row.scenario, row.calls, row.callingTimeout)) << c.folder.Log();
    SIPTransactionPtr call = c.agent.NewCall();
    ASSERT_EQ(SIPMemberInvite(call, c.Target().c_str()), ZELERROR_NOERROR) << c.agent.LogTail(40);
    EXPECT_EQ(c.agent.Events().at(0).code, 2u);  // a call this side places
    if (row.page) row.page(c, call);
    EXPECT_EQ(c.Finish(), 0) << c.agent.LogTail(100) << c.folder.Log();
    EXPECT_EQ(c.agent.EventNames(), row.events) << c.agent.LogTail(60);
  }
}

// Hold asked while the call still rings: one retry timer; the resume asked before it fires only
// cancels it, and nothing is sent.
TEST(CallAgentPeer, HoldWhileRingingWaitsAndIsCancelledByResume) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  Callee c;
  ASSERT_TRUE(c.Start("ringing_hold_uas.xml", 1, 32)) << c.folder.Log();
  SIPTransactionPtr call = c.agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(call, c.Target().c_str()), ZELERROR_NOERROR);
  ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPInviteRinging", 1, 5000));
  EXPECT_EQ(SIPPutOnHold(call, 1, nullptr), 0);
  EXPECT_NE(call->TimerSlots[SIP_SLOT_HOLD], nullptr);
  EXPECT_TRUE(c.agent.Logged("SIPPutOnHold: [LEAVE] [CREATED TIMER to ENABLE]"));
  EXPECT_EQ(SIPPutOnHold(call, 1, nullptr), 0);  // the same again: still one timer
  EXPECT_EQ(SIPPutOnHold(call, 0, nullptr), 1);
  EXPECT_EQ(call->TimerSlots[SIP_SLOT_HOLD], nullptr);
  c.agent.Idle(800);
  EXPECT_EQ(SentStarting(c.agent, "INVITE ").size(), 1u);
  EXPECT_EQ(call->LocalHold, 0);
  EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
  EXPECT_EQ(c.Finish(), 0) << c.agent.LogTail(60) << c.folder.Log();
}

// Hold of an answered call: "a=sendonly" with the SDP session version one up; the challenge of the
// re-INVITE is answered; the callee's "a=recvonly" raises the remote hold; resume: "a=sendrecv".
TEST(CallAgentPeer, HoldAndResumeOfAnAnsweredCall) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  Callee c;
  ASSERT_TRUE(c.Start("answered_hold_uas.xml", 1, 32)) << c.folder.Log();
  SIPTransactionPtr call = c.agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(call, c.Target().c_str()), ZELERROR_NOERROR);
  ASSERT_TRUE(c.agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 5000)) << c.agent.LogTail(40);
  c.agent.Idle(50);
  EXPECT_EQ(SIPPutOnHold(call, 1, nullptr), 1);
  EXPECT_EQ(call->LocalHold, 1);
  ASSERT_TRUE(c.agent.WaitEvent("ZELOnSIPHoldChange", 2, 5000)) << c.agent.LogTail(60) << c.folder.Log();
  EXPECT_EQ(call->RemoteHold, 1);
  EXPECT_EQ(SIPPutOnHold(call, 1, nullptr), 1);  // held already: nothing to do
  EXPECT_EQ(SIPPutOnHold(call, 0, nullptr), 1);
  EXPECT_EQ(c.Finish(), 0) << c.agent.LogTail(100) << c.folder.Log();

  const std::vector<std::string> invites = SentStarting(c.agent, "INVITE ");
  std::string texts;
  for (const std::string& text : invites) texts += text + "\n----\n";
  ASSERT_EQ(invites.size(), 4u) << texts;  // the call, the hold, the hold with credentials, the resume
  EXPECT_EQ(SdpVersion(invites[1]), SdpVersion(invites[0]) + 1);
  EXPECT_EQ(SdpVersion(invites[3]), SdpVersion(invites[1]) + 1);
  EXPECT_NE(invites[1].find("a=sendonly"), std::string::npos);
  EXPECT_NE(invites[2].find("\r\nAuthorization: Digest"), std::string::npos);
  EXPECT_EQ(CSeqNumber(invites[2]), CSeqNumber(invites[1]) + 1);
  EXPECT_NE(invites[3].find("a=sendrecv"), std::string::npos);
  std::vector<std::vector<bool>> holds;
  for (const AgentEvent& e : c.agent.Events()) {
    if (e.name != "ZELOnSIPHoldChange") continue;
    EXPECT_EQ(e.code, 2u);
    std::vector<bool> flags;
    for (const SIPEventArgument& a : e.arguments) flags.push_back(a.number != 0);
    holds.push_back(flags);
  }
  // Held here at once; held there by the callee's answer; resumed here (still held there).
  EXPECT_EQ(holds, (std::vector<std::vector<bool>>{{true, false, false}, {true, true, false}, {false, true, false},
                                                   {false, false, false}}));
}

}  // namespace
