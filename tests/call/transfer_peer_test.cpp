// Transfers against sipp: the agent as transferor (blind and attended REFERs, the transferee's
// sipfrag NOTIFYs, the call ended afterwards), and as transferee (REFER in a call, the new call to a
// second sipp with Replaces and Referred-By, the NOTIFYs it reports back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/members.h"
#include "call/agent/transfer.h"
#include "call_peer_support.h"
#include "raw_peer.h"
#include "sip/listener_peers.h"

namespace {

// Compares the transaction object itself, so events of other calls alive in the same agent are
// left out and the order in which the agent logged the rest is kept. That lets a test check one
// REFER or one call with a plain vector comparison.
std::vector<std::string> EventsOf(const AgentHarness& agent, const SIPTransactionPtr& t) {
  std::vector<std::string> names;
  for (const AgentEvent& e : agent.Events()) {
    if (e.transaction.get() == t.get()) names.push_back(e.name);
  }
  return names;
}

// One row of the transferor test. final and phrase are handed to sipp for its scenario, attended
// picks the kind of REFER, and referEvents and lastError are what the REFER's own transaction must
// show at the end.
struct TransferorCase {
  const char* name;
  const char* final;
  const char* phrase;
  bool attended;
  std::vector<std::string> referEvents;
  INT32 lastError;
};

TEST(CallAgentPeer, TransferorAgainstSipp) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  // The full event sequence of a transfer that succeeds, shared by three rows. The 486 row has its
  // own list, which stops after three events, with ZELOnSIPTransferRefused in third place.
  const std::vector<std::string> done = {"ZELOnSIPTransfer",  "ZELOnSIPTransferRinging", "ZELOnAcceptSIPTransfer",
                                         "ZELOnSIPPresence",  "ZELOnSIPPresence",        "ZELOnSIPTransferFinalized"};
  const TransferorCase cases[] = {
      {"blind, 200", "200", "OK", false, done, 0},
      {"blind, 202", "202", "Accepted", false, done, 0},
      {"blind, 486", "486", "Busy Here", false,
       {"ZELOnSIPTransfer", "ZELOnSIPTransferRinging", "ZELOnSIPTransferRefused"}, 486},
      {"attended, 200", "200", "OK", true, done, 0},
  };
  for (const TransferorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case gets a fresh folder, sipp and agent. Destruction
    // runs in reverse, so the agent goes first, then the process, and the folder outlasts both.
    PeerFolder folder;
    PeerProcess sipp;
    // The lambda builds the command line for the port p it is given. For the third row it appends
    // "-key final 486 -key phrase Busy Here", which sipp substitutes for [final] and [phrase] in
    // the scenario. A port of 0 means that sipp did not start.
    const int port = StartSippOnFreePort(sipp, folder, SOCK_DGRAM, [&](int p) {
      std::vector<std::string> args = SippArguments(Scenario("transferee_uas.xml"), p, false);
      for (const char* a : {"-key", "final", c.final, "-key", "phrase", c.phrase}) args.push_back(a);
      return args;
    });
    ASSERT_NE(port, 0) << folder.Log();
    AgentHarness agent;
    AgentSettings settings;
    settings.serverPort = port;
    ASSERT_TRUE(agent.Start(settings));
    SIPTransactionPtr call = agent.NewCall();
    ASSERT_EQ(SIPMemberInvite(call, ("sip:bob@127.0.0.1:" + std::to_string(port)).c_str()), ZELERROR_NOERROR);
    ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 5000)) << agent.LogTail(30);

    // Both live outside the if because the transfer below still needs them. In a blind case the
    // peer sends nothing and other stays unset.
    RawPeer peer;  // the party of the second call, in an attended transfer
    SIPTransactionPtr other;
    if (c.attended) {
      peer.Send(agent.LocalPort(), peer.Invite(agent.LocalPort(), "att@x"));
      // Waits for the second ZELOnSIPInvite, as the agent's own outgoing call accounts for the
      // first. The new call is then read from the newest event, so this must happen before
      // accepting it adds further events.
      ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 2, 5000));
      other = agent.Events().back().transaction;
      ASSERT_EQ(SIPMemberAcceptInvite(other), ZELERROR_NOERROR);
    }
    // An attended transfer passes no URI and names the second call instead; a blind one passes the
    // URI and an unset transaction.
    const SIPMemberResult result = SIPMemberTransfer(call, c.attended ? nullptr : "sip:carol@127.0.0.1:5999", other);
    ASSERT_EQ(result.code, ZELERROR_NOERROR);
    const SIPTransactionPtr refer = result.transaction;
    // The wait ends on the number of events, not their names, so a wrong sequence of the right
    // length fails at the comparison below and shows both lists. The REFER is a transaction
    // separate from the call, which is why its events can be counted alone.
    ASSERT_TRUE(agent.Pump([&] { return EventsOf(agent, refer).size() >= c.referEvents.size(); }, 10000))
        << agent.LogTail(40) << folder.Log();
    EXPECT_EQ(EventsOf(agent, refer), c.referEvents);
    EXPECT_EQ(refer->LastError, c.lastError);

    const std::vector<std::string> refers = SentStarting(agent, "REFER ");
    ASSERT_EQ(refers.size(), 1u);
    EXPECT_EQ(HeaderValue(refers[0], "Referred-By"), "\"alice\"<sip:alice@127.0.0.1>");
    if (c.attended) {
      // Call-ID, the peer's tag (remote) and ours (local) of the replaced call, ";" "=" "@" escaped.
      EXPECT_EQ(HeaderValue(refers[0], "Refer-To"),
                "<sip:peer@127.0.0.1?Replaces=att%40x%3Bto-tag%3Dpatt.x%3Bfrom-tag%3D" + std::string(other->To.Tag) +
                    ">");
    } else {
      EXPECT_EQ(HeaderValue(refers[0], "Refer-To"), "<sip:carol@127.0.0.1:5999>");
    }

    // The transfer's end leaves the call's dialog: it still ends with BYE and its 200.
    EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
    // The end event is awaited before sipp's exit code, which is 0 only if sipp's calls went
    // through as its scenario demands.
    EXPECT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 5000)) << agent.LogTail(30);
    EXPECT_EQ(WaitForExit(agent, sipp, 10000), 0) << folder.Log();
  }
}

// sipp calls the agent and REFERs it to a second sipp with a Replaces value and Referred-By; the
// agent answers 202, calls the target with both (and no URI headers), and reports 100, 180 and the
// final 200 with "terminated;reason=noresource".
TEST(CallAgentPeer, TransfereeBetweenTwoSipps) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  // The starting order matters: the target comes first because the transferor is told its port,
  // and the agent comes before the transferor because that sipp calls the agent's local port.
  PeerFolder targetFolder;
  PeerProcess target;
  const int targetPort = StartSippOnFreePort(target, targetFolder, SOCK_DGRAM, [](int p) {
    return SippArguments(Scenario("transfer_target_uas.xml"), p, false);
  });
  ASSERT_NE(targetPort, 0) << targetFolder.Log();
  AgentHarness agent;
  AgentSettings settings;
  settings.outbound = 1;  // the new call goes to its Request-URI
  ASSERT_TRUE(agent.Start(settings));
  PeerFolder transferorFolder;
  PeerProcess transferor;
  ASSERT_NE(StartSippOnFreePort(transferor, transferorFolder, SOCK_DGRAM,
                                [&](int p) {
                                  std::vector<std::string> args =
                                      SippArguments(Scenario("transferor_uac.xml"), p, false,
                                                    "127.0.0.1:" + std::to_string(agent.LocalPort()));
                                  for (const std::string& a : {std::string("-key"), std::string("target"),
                                                               "127.0.0.1:" + std::to_string(targetPort)}) {
                                    args.push_back(a);
                                  }
                                  return args;
                                }),
            0)
      << transferorFolder.Log();
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 5000));
  const SIPTransactionPtr call = agent.Events().at(0).transaction;
  ASSERT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOERROR);
  ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPTransfer", 1, 10000))
      << agent.LogTail(40) << transferorFolder.Log() << targetFolder.Log();
  // The transferor has to finish before the messages are examined, so that the NOTIFYs sent to it
  // are complete by then.
  EXPECT_EQ(WaitForExit(agent, transferor, 10000), 0) << transferorFolder.Log();

  // The new call is one the agent placed itself, so the test learns of it only through the event.
  // If no such event came, newCall stays unset and the assertion after the loop stops the test.
  SIPTransactionPtr newCall;
  for (const AgentEvent& e : agent.Events()) {
    if (e.name != "ZELOnSIPTransfer") continue;
    newCall = e.transaction;
    ASSERT_EQ(e.arguments.size(), 1u);
    EXPECT_EQ(e.arguments[0].call.get(), call.get());  // the transferring call
  }
  ASSERT_TRUE(newCall.IsSet());
  EXPECT_EQ(EventsOf(agent, newCall), (std::vector<std::string>{"ZELOnSIPTransfer", "ZELOnAcceptSIPTransfer"}));
  const std::vector<std::string> invites = SentStarting(agent, "INVITE ");
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(FirstLine(invites[0]), "INVITE sip:carol@127.0.0.1:" + std::to_string(targetPort) + " SIP/2.0");
  EXPECT_EQ(HeaderValue(invites[0], "Replaces"), "abc@host;to-tag=tt1;from-tag=ff2");
  std::vector<std::string> fragments;
  for (const std::string& n : SentStarting(agent, "NOTIFY ")) {
    // Skips the four characters of the blank line to reach the body, whose first line is the
    // reported status. A ringing report thus becomes "SIP/2.0 180 Ringing / active;expires=60",
    // and the comparison below checks count, order and subscription state together.
    fragments.push_back(FirstLine(n.substr(n.find("\r\n\r\n") + 4)) + " / " + HeaderValue(n, "Subscription-State"));
    EXPECT_EQ(HeaderValue(n, "Content-Type"), "message/sipfrag");
  }
  EXPECT_EQ(fragments, (std::vector<std::string>{"SIP/2.0 100 Trying / active;expires=60",
                                                 "SIP/2.0 180 Ringing / active;expires=60",
                                                 "SIP/2.0 200 OK / terminated;expires=60;reason=noresource"}));
  EXPECT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 5000));  // the transferor hung up the first call
  // The new call does not depend on the first one, which is already over here. Ending it is what
  // lets the target's sipp finish.
  EXPECT_EQ(SIPMemberFinalizeSession(newCall, 0), ZELERROR_NOERROR);
  EXPECT_EQ(WaitForExit(agent, target, 10000), 0) << targetFolder.Log();
}

}  // namespace
