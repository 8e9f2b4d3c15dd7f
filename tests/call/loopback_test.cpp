// The agent against a bare UDP socket on loopback that plays the peer message by message: INVITE
// retransmissions, the call members' answers, and the event routine's rules.
#include <gtest/gtest.h>
#include <platform/manualclock.h>
#include <platform/sockets.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "agent_harness.h"
#include "base/timers.h"
#include "raw_peer.h"
#include "call/agent/dialog.h"
#include "call/agent/hold.h"
#include "call/agent/media_table.h"
#include "call/agent/members.h"
#include "call/agent/registration.h"
#include "call/agent/transfer.h"
#include "sip/listener.h"
#include "sip/sip_test_support.h"

namespace {

std::string Status(const std::string& text) {
  return text.substr(0, std::min<size_t>(text.find("\r\n"), 11));
}

// Bob's 200 with an SDP answer to the agent's INVITE or re-INVITE: its Via, From, Call-ID and CSeq,
// its To with `tag` when it has none, and Bob's Contact on the peer's port.
std::string BobAnswers(const std::string& invite, const std::string& tag, int port) {
  const std::string sdp =
      "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\n"
      "a=rtpmap:0 PCMU/8000\r\n";
  std::string to = HeaderValue(invite, "To");
  if (to.find(";tag=") == std::string::npos) to += ";tag=" + tag;
  std::string ok = "SIP/2.0 200 OK\r\n";
  for (const char* name : {"Via", "From", "Call-ID", "CSeq"})
    ok += std::string(name) + ": " + HeaderValue(invite, name) + "\r\n";
  return ok + "To: " + to + "\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(port) +
         ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The next request of that method the agent sends to the peer, other messages (the retransmissions
// of earlier ones) passed over; "" after the time.
std::string NextRequest(const RawPeer& peer, AgentHarness& agent, const std::string& method, int milliseconds = 3000) {
  for (std::string m; (m = peer.Receive(agent, milliseconds)) != "";) {
    if (FirstLine(m).rfind(method + " ", 0) == 0) return m;
  }
  return std::string();
}

// The agent started with the peer as its account's server, and a call of the page to Bob at the
// peer; empty when either failed.
SIPTransactionPtr CallBob(const RawPeer& peer, AgentHarness& agent) {
  AgentSettings settings;
  settings.serverPort = peer.port;
  if (!agent.Start(settings)) return SIPTransactionPtr();
  const SIPTransactionPtr call = agent.NewCall();
  const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(peer.port);
  return SIPMemberInvite(call, bob.c_str()) == ZELERROR_NOERROR ? call : SIPTransactionPtr();
}

// Ends the call Bob answered with `ok` to `invite`: Bob's BYE (of that branch), which the agent
// answers, or the page's hang-up, whose BYE Bob answers. "" once done, else what went wrong.
// Our BYE and Bob's answer to it are kept in `ours` when given: Timer E sends the BYE again when the
// answer is read after T1, as it may be on a loaded machine, and Bob answers each copy.
std::string HangUp(const RawPeer& peer, AgentHarness& agent, const SIPTransactionPtr& call, bool byBob,
                   const std::string& invite, const std::string& ok, const std::string& branch,
                   std::pair<std::string, std::string>* ours = nullptr) {
  if (byBob) {
    peer.Send(agent.LocalPort(), "BYE sip:alice@127.0.0.1:" + std::to_string(agent.LocalPort()) +
                                     " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                                     ";branch=" + branch + "\r\nFrom: " + HeaderValue(ok, "To") +
                                     "\r\nTo: " + HeaderValue(invite, "From") + "\r\nCall-ID: " +
                                     HeaderValue(invite, "Call-ID") + "\r\nCSeq: 100 BYE\r\nContent-Length: 0\r\n\r\n");
    const std::string answer = peer.Receive(agent, 2000);
    return FirstLine(answer) == "SIP/2.0 200 OK" ? "" : "Bob's BYE got '" + FirstLine(answer) + "'";
  }
  if (SIPMemberFinalizeSession(call, 0) != ZELERROR_NOERROR) return "the hang-up was refused";
  const std::string bye = NextRequest(peer, agent, "BYE");
  if (bye.empty()) return "no BYE";
  std::string answer = "SIP/2.0 200 OK\r\n";
  for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
    answer += std::string(name) + ": " + HeaderValue(bye, name) + "\r\n";
  answer += "Content-Length: 0\r\n\r\n";
  peer.Send(agent.LocalPort(), answer);
  if (ours) *ours = {bye, answer};
  return "";
}

// The next message the agent sends the peer within the time, "" if none: a copy of our BYE
// (its retransmission) is answered again and a copy of an INVITE already answered is passed over,
// as Bob would, since neither is what a step asks.
std::string NextNew(const RawPeer& peer, AgentHarness& agent, int milliseconds, const std::pair<std::string, std::string>& ours,
                    const std::vector<std::string>& invites) {
  for (std::string m; (m = peer.Receive(agent, milliseconds)) != "";) {
    if (!ours.first.empty() && m == ours.first) {
      peer.Send(agent.LocalPort(), ours.second);
    } else if (std::find(invites.begin(), invites.end(), m) == invites.end()) {
      return m;
    }
  }
  return std::string();
}

// The agent with the peer as its account's server.
bool StartWithServer(AgentHarness& agent, const RawPeer& peer) {
  AgentSettings settings;
  settings.serverPort = peer.port;
  return agent.Start(settings);
}

// An INVITE sent again finds its transaction: while it rings the last provisional answer, once
// accepted the 200 with its SDP, once refused (and the refusal acknowledged) nothing.
TEST(CallAgentLoopback, RetransmittedInviteGetsTheLastAnswer) {
  struct Case {
    const char* name;
    INT32 pageAnswer;
    bool accept;
    std::vector<std::string> first;
    std::string again;
  } cases[] = {
      {"ringing", ZELACTION_CONTINUE, false, {"SIP/2.0 100", "SIP/2.0 180"}, "SIP/2.0 180"},
      {"accepted", ZELACTION_CONTINUE, true, {"SIP/2.0 100", "SIP/2.0 180", "SIP/2.0 200"}, "SIP/2.0 200"},
      {"declined", ZELACTION_CANCEL, false, {"SIP/2.0 100", "SIP/2.0 480"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer;
    AgentHarness agent;
    ASSERT_TRUE(StartWithServer(agent, peer));
    agent.OnEvent("ZELOnSIPInvite", [&](const AgentEvent&) { return c.pageAnswer; });
    const std::string invite = peer.Invite(agent.LocalPort(), std::string("retr") + c.name);
    peer.Send(agent.LocalPort(), invite);
    std::vector<std::string> first, texts;
    for (size_t i = 0; i < (c.accept ? 2u : c.first.size()); ++i) {
      texts.push_back(peer.Receive(agent, 2000));
      first.push_back(Status(texts.back()));
    }
    if (c.pageAnswer == ZELACTION_CANCEL) {
      // The refusal acknowledged (its transaction's own ACK), so that it is not sent again meanwhile.
      const std::string callId = std::string("retr") + c.name;
      peer.Send(agent.LocalPort(), "ACK sip:alice@127.0.0.1:" + std::to_string(agent.LocalPort()) +
                                       " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                                       ";branch=z9hG4bK" + callId + "\r\nFrom: <sip:peer@127.0.0.1>;tag=" +
                                       RawPeer::Tag(callId) + "\r\nTo: " + HeaderValue(texts.back(), "To") +
                                       "\r\nCall-ID: " + callId + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
      agent.Idle(100);
    }
    if (c.accept) {
      ASSERT_EQ(agent.Count("ZELOnSIPInvite"), 1);
      EXPECT_EQ(SIPMemberAcceptInvite(agent.Events()[0].transaction), ZELERROR_NOERROR);
      first.push_back(Status(peer.Receive(agent, 2000)));
    }
    EXPECT_EQ(first, c.first);
    peer.Send(agent.LocalPort(), invite);
    EXPECT_EQ(Status(peer.Receive(agent, 250)), c.again);
    EXPECT_EQ(agent.Count("ZELOnSIPInvite"), 1) << "a copy of the INVITE is no new call";
  }
}

// A proxy that heard nothing from us within T1 sends the INVITE again, and on a loaded machine that
// copy may be read after the ACK of our 200 (or, later still, after the call ended): it belongs to
// the answered transaction, which absorbs it until Timer L (RFC 3261 17.2.1 as RFC 6026 amends it).
// It is no new call: a second call of the same Call-ID and From tag would answer 200 with a To tag
// of its own, which the caller never acknowledges, and end with 504 after Timer L.
TEST(CallAgentLoopback, InviteRetransmittedAfterTheAckIsNoNewCall) {
  struct Case {
    const char* name;
    bool hangUp;  // the call ends (our BYE, answered) before the copy comes
  } cases[] = {{"after the ACK", false}, {"after the call ended", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer;
    AgentHarness agent;
    ASSERT_TRUE(StartWithServer(agent, peer));
    const std::string callId = std::string("late-") + (c.hangUp ? "ended" : "acked");
    const std::string invite = peer.Invite(agent.LocalPort(), callId);
    peer.Send(agent.LocalPort(), invite);
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 2000));
    const SIPTransactionPtr call = agent.Events().back().transaction;
    ASSERT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOERROR);
    std::string ok;
    while (Status(ok) != "SIP/2.0 200" && (ok = peer.Receive(agent, 2000)) != "") {
    }
    ASSERT_EQ(Status(ok), "SIP/2.0 200") << ok;
    peer.Send(agent.LocalPort(),
              "ACK sip:alice@127.0.0.1:" + std::to_string(agent.LocalPort()) +
                  " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK" +
                  callId + "-ack\r\nFrom: <sip:peer@127.0.0.1>;tag=" + RawPeer::Tag(callId) +
                  "\r\nTo: " + HeaderValue(ok, "To") + "\r\nCall-ID: " + callId +
                  "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
    agent.Idle(100);
    if (c.hangUp) {
      ASSERT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
      const std::string bye = peer.Receive(agent, 2000);
      ASSERT_EQ(FirstLine(bye).rfind("BYE ", 0), 0u) << bye;
      std::string answer = "SIP/2.0 200 OK\r\n";
      for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
        answer += std::string(name) + ": " + HeaderValue(bye, name) + "\r\n";
      peer.Send(agent.LocalPort(), answer + "Content-Length: 0\r\n\r\n");
      ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 2000)) << agent.LogTail(40);
    }
    peer.Send(agent.LocalPort(), invite);
    // Absorbed: no answer (the 200 was acknowledged, and is not sent again after T1), no second call.
    EXPECT_EQ(peer.Receive(agent, 600), "");
    EXPECT_EQ(agent.Count("ZELOnSIPInvite"), 1) << agent.LogTail(40);
    EXPECT_EQ(agent.Count("ZELOnAcceptSIPInvite"), 1);
  }
}

// The INVITE in progress that reaches us again by another path (a forking proxy's two branches to
// us: the same Call-ID, From tag and CSeq, another top Via branch) is a merged request, answered 482
// (RFC 3261 8.2.2.2), not a second call; the first goes on as it was, ringing or answered.
TEST(CallAgentLoopback, AnInviteMergedByAnotherPathGetsLoopDetected) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "ringing");
    RawPeer peer;
    AgentHarness agent;
    ASSERT_TRUE(StartWithServer(agent, peer));
    const std::string callId = answered ? "merged-answered" : "merged-ringing";
    const std::string first = peer.Invite(agent.LocalPort(), callId);
    peer.Send(agent.LocalPort(), first);
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 2000));
    std::string last;
    const std::string expected = answered ? "SIP/2.0 200" : "SIP/2.0 180";
    if (answered) {
      ASSERT_EQ(SIPMemberAcceptInvite(agent.Events().back().transaction), ZELERROR_NOERROR);
    }
    while (Status(last) != expected && (last = peer.Receive(agent, 2000)) != "") {
    }
    ASSERT_EQ(Status(last), expected) << agent.LogTail(40);
    const std::string copy = peer.Invite(agent.LocalPort(), callId);  // the same request, another branch
    ASSERT_NE(HeaderValue(copy, "Via"), HeaderValue(first, "Via"));
    peer.Send(agent.LocalPort(), copy);
    std::string answer;
    // The answers of a request: those naming its branch.
    auto branchOf = [](const std::string& request) {
      const std::string via = HeaderValue(request, "Via");
      return via.substr(via.find(";branch="));
    };
    while ((answer = peer.Receive(agent, 1000)) != "" && HeaderValue(answer, "Via").find(branchOf(copy)) == std::string::npos) {
    }
    EXPECT_EQ(Status(answer), "SIP/2.0 482") << answer << agent.LogTail(40);
    EXPECT_EQ(HeaderValue(answer, "CSeq"), "1 INVITE");
    // The first goes on: its retransmission still gets its last answer.
    peer.Send(agent.LocalPort(), first);
    std::string again;
    while ((again = peer.Receive(agent, 1000)) != "" && HeaderValue(again, "Via").find(branchOf(first)) == std::string::npos) {
    }
    EXPECT_EQ(Status(again), expected);
    EXPECT_EQ(agent.Count("ZELOnSIPInvite"), 1) << "the copy is no second call";
  }
}

TEST(CallAgentLoopback, CallMembersAnswers) {
  RawPeer peer;
  AgentHarness agent;
  ASSERT_TRUE(StartWithServer(agent, peer));
  const std::string target = "@127.0.0.1:" + std::to_string(peer.port);

  // A Request-URI without scheme, and a transaction that is gone.
  EXPECT_EQ(SIPMemberInvite(agent.NewCall(), ("bob" + target).c_str()), ZELERROR_GENERALFAILURE);
  EXPECT_TRUE(agent.Logged("SIPPrepareINVITERequestURI: [ERROR] Empty Type"));
  EXPECT_EQ(SIPMemberInvite(SIPTransactionPtr(), ("sip:bob" + target).c_str()), ZELERROR_NOTAPPLICABLE);

  // Reserved characters of the user part keep the request line one token.
  EXPECT_EQ(SIPMemberInvite(agent.NewCall(), ("sip:b;o?b" + target).c_str()), ZELERROR_NOERROR);
  const std::string invite = peer.Receive(agent, 2000);
  const std::string line = FirstLine(invite);
  EXPECT_EQ(line.find(' '), 6u) << line;
  EXPECT_EQ(line.find(' ', 7), line.rfind(' ')) << line;
  EXPECT_EQ(line.substr(7, 6), "sip:b;") << line;
  for (const AgentEvent& e : agent.Events()) SIPDestroyTransaction(e.transaction);  // no retransmissions
  agent.ClearEvents();

  // Without call media a call cannot be placed.
  SIPSetCallMediaTable(nullptr);
  EXPECT_EQ(SIPMemberInvite(agent.NewCall(), ("sip:bob" + target).c_str()), ZELERROR_OUTOFRANGE);
  AgentHarness::InstallStandInMedia();

  // An incoming call whose dialog is gone cannot be accepted: 488, and 501 to the page.
  peer.Send(agent.LocalPort(), peer.Invite(agent.LocalPort(), "nodialog"));
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 2000));
  SIPTransactionPtr call = agent.Events().back().transaction;
  SIPRemoveTransactionDialogs(call);
  std::string answer;
  while ((answer = peer.Receive(agent, 500)).rfind("SIP/2.0 1", 0) == 0) {
  }
  EXPECT_EQ(answer, "");
  EXPECT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOTACCEPTABLE);
  EXPECT_EQ(Status(peer.Receive(agent, 2000)), "SIP/2.0 488");

  // Redirect of a ringing call: 302 to the contact given.
  peer.Send(agent.LocalPort(), peer.Invite(agent.LocalPort(), "redirected"));
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 2, 2000));
  while (peer.Receive(agent, 200) != "") {
  }
  EXPECT_EQ(SIPMemberRedirectInvite(agent.Events().back().transaction, "sip:carol@192.0.2.9:5080"), ZELERROR_NOERROR);
  const std::string redirect = peer.Receive(agent, 2000);
  EXPECT_EQ(Status(redirect), "SIP/2.0 302");
  EXPECT_NE(redirect.find("<sip:carol@192.0.2.9:5080>"), std::string::npos) << redirect;
}

TEST(CallAgentLoopback, EventRules) {
  AgentHarness agent;
  ASSERT_TRUE(agent.Start(AgentSettings{}));
  SIPTransactionPtr account = agent.Account();
  SIPTransactionPtr other = SIPCreateTransaction(account, SIPTransactionPtr(), SIPTransactionPtr());
  static bool owned;
  static const SIPEventOwnerHooks kOwner = {[](const SIPTransactionPtr&) -> BOOL { return owned ? 1 : 0; }, nullptr};
  SIPSetEventOwnerHooks(&kOwner);
  struct Case {
    const char* name;
    bool owned;
    bool userHandled;
    bool listening;
    INT32 result;
  } cases[] = {
      {"!ZELOnSIPInvite", false, true, true, ZELACTION_IGNORE},  // the account has no owner page
      {"ZELOnSIPInvite", true, false, true, ZELACTION_IGNORE},   // nobody took charge of the transaction
      {"ZELOnSIPInvite", true, true, false, ZELACTION_IGNORE},   // the account does not listen
      {"!ZELOnSIPInvite", true, true, false, ZELACTION_CONTINUE},  // forced
      {"ZELOnSIPInvite", true, true, true, ZELACTION_CONTINUE},
  };
  for (const Case& c : cases) {
    owned = c.owned;
    other->UserHandled = c.userHandled ? 1 : 0;
    SIPSetRegisterResult(account, c.listening ? 1 : 0);
    EXPECT_EQ(SIPInvokeEvent(other, c.name, 1, {}, 0), c.result) << c.name;
  }
  SIPSetEventOwnerHooks(nullptr);
  EXPECT_TRUE(agent.Logged("[IGNORE NO IBC] !ZELOnSIPInvite"));
  EXPECT_EQ(agent.EventNames(), (std::vector<std::string>{"ZELOnSIPInvite", "ZELOnSIPInvite"}));

  // One registration error per listener start.
  account->Type = 2;
  EXPECT_EQ(SIPInvokeErrorEvent(account, 403, 0), 1);
  EXPECT_EQ(SIPInvokeErrorEvent(account, 503, 0), 0);
  EXPECT_TRUE(agent.Logged("[ERROR ALREALDY SENT] ZELOnSIPError"));
  EXPECT_EQ(agent.Count("ZELOnSIPError"), 1);
  EXPECT_EQ(account->LastError, 503);

  // The unregistration is not sent while the application closes.
  SIPSetApplicationClosing(1);
  EXPECT_EQ(SIPREGISTERSendUnregister(account), 1);
  SIPSetApplicationClosing(0);
  EXPECT_TRUE(agent.Sent().empty());

  // Without a delivery no page takes an event.
  SIPSetEventDelivery(nullptr);
  EXPECT_EQ(SIPInvokeEvent(other, "ZELOnSIPInvite", 1, {}, 0), ZELACTION_CANCEL);
  SIPDestroyTransaction(other);
}

}  // namespace

// A call that came through a record-routing proxy: every request the called agent sends in the
// dialog goes to the caller's Contact (its Request-URI) by way of the proxy (its Route), however
// many provisional answers were built into the call's record before the 200. A refused INFO (a
// DTMF key) is reported on the call.
TEST(CallAgentLoopback, CalleesRequestsFollowTheCallersContactThroughTheRoute) {
  RawPeer proxy;  // the record-routing proxy the requests must go through
  RawPeer phone;  // the caller's own address, its Contact
  AgentHarness agent;
  AgentSettings settings;
  settings.serverPort = proxy.port;
  settings.outbound = 1;  // by Request-URI and route set
  ASSERT_TRUE(agent.Start(settings));
  const std::string route = "<sip:127.0.0.1:" + std::to_string(proxy.port) + ";lr>";
  const std::string contact = "sip:bob@127.0.0.1:" + std::to_string(phone.port);
  std::string invite = proxy.Invite(agent.LocalPort(), "routed");
  invite.replace(invite.find("Contact: <sip:peer@127.0.0.1:" + std::to_string(proxy.port) + ">"),
                 std::string("Contact: <sip:peer@127.0.0.1:" + std::to_string(proxy.port) + ">").size(),
                 "Record-Route: " + route + "\r\nContact: <" + contact + ">");
  proxy.Send(agent.LocalPort(), invite);
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 2000));
  const SIPTransactionPtr call = agent.Events().back().transaction;
  EXPECT_EQ(Status(proxy.Receive(agent, 2000)), "SIP/2.0 100");
  EXPECT_EQ(Status(proxy.Receive(agent, 2000)), "SIP/2.0 180");
  ASSERT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOERROR);
  const std::string ok = proxy.Receive(agent, 2000);
  ASSERT_EQ(Status(ok), "SIP/2.0 200") << ok;
  EXPECT_EQ(HeaderValue(ok, "Record-Route"), route) << ok;
  const std::string to = HeaderValue(ok, "To");
  proxy.Send(agent.LocalPort(),
             "ACK sip:alice@127.0.0.1:" + std::to_string(agent.LocalPort()) +
                 " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(proxy.port) +
                 ";branch=z9hG4bKrouted-ack\r\nFrom: <sip:peer@127.0.0.1>;tag=" + RawPeer::Tag("routed") +
                 "\r\nTo: " + to + "\r\nCall-ID: routed\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(agent.Pump([&] { return SIPIsTransactionCompleted(call) != 0; }, 2000));
  agent.Idle(100);

  // Each request of the dialog in turn: INFO, REFER, the re-INVITE that holds the call, BYE.
  const std::vector<std::pair<std::string, std::function<void()>>> requests = {
      {"INFO", [&] { EXPECT_TRUE(SIPINFOSendRequest(call, "application/dtmf-relay", "Signal=5\r\nDuration=250")); }},
      {"REFER", [&] { EXPECT_EQ(SIPMemberTransfer(call, "sip:carol@127.0.0.1", SIPTransactionPtr()).code, 0); }},
      {"INVITE", [&] { EXPECT_EQ(SIPPutOnHold(call, 1, nullptr), 1); }},
      {"BYE", [&] { EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR); }},
  };
  for (const auto& [method, send] : requests) {
    SCOPED_TRACE(method);
    send();
    std::string request;
    for (std::string m; (m = proxy.Receive(agent, 2000)) != "";) {
      if (FirstLine(m).rfind(method + " ", 0) == 0) {
        request = m;
        break;
      }
    }
    ASSERT_NE(request, "") << agent.LogTail(40);
    EXPECT_EQ(FirstLine(request), method + " " + contact + " SIP/2.0");
    EXPECT_EQ(HeaderValue(request, "Route"), route) << request;
    if (method == "INFO") {
      // A caller without INFO refuses it; the page that sent the key hears the refusal on its call.
      std::string refusal = "SIP/2.0 405 Method Not Allowed\r\n";
      for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
        refusal += std::string(name) + ": " + HeaderValue(request, name) + "\r\n";
      proxy.Send(agent.LocalPort(), refusal + "Allow: INVITE, ACK, BYE, CANCEL\r\nContent-Length: 0\r\n\r\n");
      ASSERT_TRUE(agent.WaitEvent("ZELOnSIPError", 1, 2000)) << agent.LogTail(40);
      const AgentEvent error = agent.Events().back();
      EXPECT_EQ(error.transaction.get(), call.get());
      ASSERT_EQ(error.arguments.size(), 1u);
      EXPECT_EQ(error.arguments[0].number, 405);
    }
  }
  EXPECT_EQ(phone.Take(), "") << "nothing goes around the proxy";
}

// A 2xx that comes again (its ACK was late or lost) is acknowledged by the same ACK, so the peer
// sees a retransmission, not a second request; a later INVITE of the call (a hold) gets its own.
TEST(CallAgentLoopback, ARetransmitted2xxGetsTheSameAck) {
  RawPeer peer;
  AgentHarness agent;
  AgentSettings settings;
  settings.serverPort = peer.port;
  ASSERT_TRUE(agent.Start(settings));
  const SIPTransactionPtr call = agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(call, ("sip:bob@127.0.0.1:" + std::to_string(peer.port)).c_str()), ZELERROR_NOERROR);
  auto answer = [&](const std::string& invite) { return BobAnswers(invite, "bob1", peer.port); };
  auto next = [&](const std::string& method) { return NextRequest(peer, agent, method); };
  std::vector<std::string> branches;
  for (const char* step : {"call", "hold"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "hold") {
      ASSERT_EQ(SIPPutOnHold(call, 1, nullptr), 1);
    }
    const std::string invite = next("INVITE");
    ASSERT_NE(invite, "") << agent.LogTail(40);
    const std::string ok = answer(invite);
    std::vector<std::string> acks;
    for (int i = 0; i < 3; ++i) {
      peer.Send(agent.LocalPort(), ok);
      acks.push_back(next("ACK"));
      ASSERT_NE(acks.back(), "") << agent.LogTail(40);
    }
    EXPECT_EQ(acks[1], acks[0]);
    EXPECT_EQ(acks[2], acks[0]);
    const std::string branch = HeaderValue(acks[0], "Via");
    EXPECT_NE(branch, HeaderValue(invite, "Via")) << "the ACK of a 2xx is a transaction of its own";
    branches.push_back(branch);
  }
  EXPECT_NE(branches[0], branches[1]);
}

// The far end sends its 2xx again until an ACK reaches it (ours late or lost), and on a loaded
// machine the copy may be read after our INVITE's transaction is gone: here the call ended first,
// by either side's BYE (over TCP its Timer D is zero as well). The copy is still answered by the
// same ACK for 64*T1 (RFC 3261 13.2.2.4; RFC 6026 keeps the transaction "Accepted"); dropped, it
// left the far end sending its 2xx until it gave up and ended the call.
TEST(CallAgentLoopback, A2xxRetransmittedAfterTheInviteEndedGetsTheSameAck) {
  for (const bool peerHangsUp : {true, false}) {
    SCOPED_TRACE(peerHangsUp ? "the peer hung up" : "we hung up");
    RawPeer peer;
    AgentHarness agent;
    const SIPTransactionPtr call = CallBob(peer, agent);
    ASSERT_TRUE(call.IsSet());
    auto next = [&](const std::string& method) { return NextRequest(peer, agent, method); };
    const std::string invite = next("INVITE");
    ASSERT_NE(invite, "") << agent.LogTail(40);
    const std::string ok = BobAnswers(invite, "bob1", peer.port);
    peer.Send(agent.LocalPort(), ok);
    const std::string ack = next("ACK");
    ASSERT_NE(ack, "") << agent.LogTail(40);
    ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 2000));
    std::pair<std::string, std::string> ours;
    ASSERT_EQ(HangUp(peer, agent, call, peerHangsUp, invite, ok, "z9hG4bKbye-of-bob1", &ours), "") << agent.LogTail(40);
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 2000)) << agent.LogTail(40);
    agent.Idle(100);
    ASSERT_FALSE(SIPIsTransactionListed(call.get())) << "the INVITE's transaction is over";
    const size_t events = agent.Events().size();
    for (int i = 0; i < 2; ++i) {
      peer.Send(agent.LocalPort(), ok);
      EXPECT_EQ(next("ACK"), ack) << agent.LogTail(40);
    }
    // A 2xx of another dialog, or of an INVITE we never sent, finds no ACK kept.
    std::string other = ok;
    other.replace(other.find(";tag=bob1"), 9, ";tag=bob2");
    peer.Send(agent.LocalPort(), other);
    EXPECT_EQ(NextNew(peer, agent, 300, ours, {invite}), "");
    EXPECT_EQ(agent.Events().size(), events) << "the page hears nothing of the copies";
  }
}

// Seeded walks over one call: its 200 and the 200s of its holds and resumes come again at any
// point, before and after either side hangs up; after every step each copy of a 2xx has been
// answered by the ACK first sent for it, to the letter, and by nothing else, and the page has heard
// one answer and at most one end.
TEST(CallAgentLoopback, SeededWalksAnswerEveryCopyOfA2xxWithItsAck) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    RawPeer peer;
    AgentHarness agent;
    const SIPTransactionPtr call = CallBob(peer, agent);
    ASSERT_TRUE(call.IsSet());
    auto next = [&](const std::string& method) { return NextRequest(peer, agent, method); };
    // The 200s sent so far, each with the ACK that first answered it; the INVITEs they answered,
    // and our BYE with its answer.
    std::vector<std::pair<std::string, std::string>> answered;
    std::vector<std::string> invites;
    std::pair<std::string, std::string> ours;
    auto answerInvite = [&](const std::string& invite) {
      ASSERT_NE(invite, "") << agent.LogTail(40);
      invites.push_back(invite);
      const std::string ok = BobAnswers(invite, "walk", peer.port);
      peer.Send(agent.LocalPort(), ok);
      const std::string ack = next("ACK");
      ASSERT_NE(ack, "") << agent.LogTail(40);
      answered.emplace_back(ok, ack);
    };
    const std::string invite = next("INVITE");
    answerInvite(invite);
    bool up = true, held = false;
    std::vector<std::string> steps;
    for (int step = 0; step < 12 && !HasFatalFailure(); ++step) {
      const int pick = static_cast<int>(random() % 6);
      if (pick <= 2 || !up) {
        const auto& [ok, ack] = answered[random() % answered.size()];
        steps.push_back("2xx again");
        peer.Send(agent.LocalPort(), ok);
        const std::string got = NextNew(peer, agent, 2000, ours, invites);
        EXPECT_EQ(got, ack) << "after " << ::testing::PrintToString(steps) << agent.LogTail(40);
      } else if (pick <= 4) {
        held = !held;
        steps.push_back(held ? "hold" : "resume");
        SIPPutOnHold(call, held ? 1 : 0, nullptr);  // 0 when it waits for a pending INVITE: its retry sends it
        answerInvite(next("INVITE"));
      } else {
        const bool peerHangsUp = random() % 2 == 0;
        steps.push_back(peerHangsUp ? "the peer hangs up" : "we hang up");
        ASSERT_EQ(HangUp(peer, agent, call, peerHangsUp, invite, answered[0].first,
                         "z9hG4bKwalk-bye-" + std::to_string(seed), &ours),
                  "")
            << agent.LogTail(40);
        ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 2000)) << agent.LogTail(40);
        up = false;
      }
      EXPECT_EQ(NextNew(peer, agent, 50, ours, invites), "") << "after " << ::testing::PrintToString(steps);
      EXPECT_EQ(agent.Count("ZELOnAcceptSIPInvite"), 1);
      EXPECT_LE(agent.Count("ZELOnSIPInviteFinalized"), 1);
    }
  }
}

// A 2xx of a call that ended here before any answer (its calling time-out ran out as the far end
// answered) made a dialog there: it is acknowledged in that dialog and the call ended with a BYE
// (RFC 3261 13.2.2.4), and a copy of the 2xx gets the same ACK and no second BYE; the page, which
// heard the call's end already, hears nothing (before, the 2xx matched nothing and was dropped,
// and the far end sent it until it gave up).
TEST(CallAgentLoopback, A2xxAfterTheCallingTimeOutIsAcknowledgedAndEnded) {
  RawPeer peer;
  AgentHarness agent;
  AgentSettings settings;
  settings.serverPort = peer.port;
  settings.callingTimeout = 1;
  ASSERT_TRUE(agent.Start(settings));
  const SIPTransactionPtr call = agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(call, ("sip:bob@127.0.0.1:" + std::to_string(peer.port)).c_str()), ZELERROR_NOERROR);
  const std::string invite = NextRequest(peer, agent, "INVITE");
  ASSERT_NE(invite, "");
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPError", 1, 5000)) << agent.LogTail(40);
  agent.Idle(200);
  ASSERT_FALSE(SIPIsTransactionListed(call.get()));
  for (std::string m; (m = peer.Take()) != "";) {  // the INVITE's retransmissions
  }
  const size_t events = agent.Events().size();
  std::string ok = "SIP/2.0 200 OK\r\n";
  for (const char* name : {"Via", "From", "Call-ID", "CSeq"})
    ok += std::string(name) + ": " + HeaderValue(invite, name) + "\r\n";
  ok += "To: " + HeaderValue(invite, "To") + ";tag=late\r\nContact: <sip:late@127.0.0.1:" + std::to_string(peer.port) +
        ">\r\nContent-Length: 0\r\n\r\n";
  peer.Send(agent.LocalPort(), ok);
  const std::string ack = peer.Receive(agent, 2000);
  const std::string target = "sip:late@127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0";
  EXPECT_EQ(FirstLine(ack), "ACK " + target) << ack << agent.LogTail(40);
  EXPECT_NE(HeaderValue(ack, "To").find(";tag=late"), std::string::npos) << ack;
  const std::string bye = peer.Receive(agent, 2000);
  ASSERT_EQ(FirstLine(bye), "BYE " + target) << bye;
  EXPECT_EQ(HeaderValue(bye, "Call-ID"), HeaderValue(invite, "Call-ID"));
  std::string ended = "SIP/2.0 200 OK\r\n";
  for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
    ended += std::string(name) + ": " + HeaderValue(bye, name) + "\r\n";
  peer.Send(agent.LocalPort(), ended + "Content-Length: 0\r\n\r\n");
  peer.Send(agent.LocalPort(), ok);
  EXPECT_EQ(peer.Receive(agent, 2000), ack) << "a copy of the 2xx: the same ACK";
  EXPECT_EQ(peer.Receive(agent, 300), "") << "and no second BYE";
  EXPECT_EQ(agent.Events().size(), events) << "the page heard the call's end already";
}

// A 2xx of another dialog (another To tag: a second answer of a forked INVITE, or a callee that
// took a late copy of the INVITE for a new call) is acknowledged in its dialog, which is ended at
// once (RFC 3261 13.2.2.4) without a word to the page, and leaves the call as it was: the call's
// hang-up still goes in its own dialog (before, the other 2xx took the call's record over, was
// acknowledged outside any dialog with the call's Request-URI, and the hang-up found no dialog and
// sent nothing).
TEST(CallAgentLoopback, A2xxOfAnotherDialogLeavesTheCallAsItWas) {
  RawPeer peer;
  AgentHarness agent;
  ASSERT_TRUE(StartWithServer(agent, peer));
  const SIPTransactionPtr call = agent.NewCall();
  ASSERT_EQ(SIPMemberInvite(call, ("sip:bob@127.0.0.1:" + std::to_string(peer.port)).c_str()), ZELERROR_NOERROR);
  std::string invite;
  while (FirstLine(invite).rfind("INVITE ", 0) != 0 && (invite = peer.Receive(agent, 3000)) != "") {
  }
  ASSERT_NE(invite, "");
  const std::string sdp =
      "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\n"
      "a=rtpmap:0 PCMU/8000\r\n";
  auto answer = [&](const std::string& tag) {
    std::string ok = "SIP/2.0 200 OK\r\n";
    for (const char* name : {"Via", "From", "Call-ID", "CSeq"})
      ok += std::string(name) + ": " + HeaderValue(invite, name) + "\r\n";
    return ok + "To: " + HeaderValue(invite, "To") + ";tag=" + tag + "\r\nContact: <sip:" + tag + "@127.0.0.1:" +
           std::to_string(peer.port) + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  };
  // The next request of that method, other messages passed over.
  auto next = [&](const std::string& method) {
    for (std::string m; (m = peer.Receive(agent, 2000)) != "";) {
      if (FirstLine(m).rfind(method + " ", 0) == 0) return m;
    }
    return std::string();
  };
  peer.Send(agent.LocalPort(), answer("first"));
  const std::string ack = next("ACK");
  EXPECT_NE(HeaderValue(ack, "To").find("tag=first"), std::string::npos) << ack;
  ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 2000));
  const size_t events = agent.Events().size();
  peer.Send(agent.LocalPort(), answer("second"));
  const std::string other = "sip:second@127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0";
  const std::string otherAck = next("ACK");
  EXPECT_EQ(FirstLine(otherAck), "ACK " + other) << otherAck;
  EXPECT_NE(HeaderValue(otherAck, "To").find("tag=second"), std::string::npos) << otherAck;
  const std::string otherBye = next("BYE");
  ASSERT_EQ(FirstLine(otherBye), "BYE " + other) << otherBye << agent.LogTail(40);
  EXPECT_NE(HeaderValue(otherBye, "To").find("tag=second"), std::string::npos) << otherBye;
  std::string ended = "SIP/2.0 200 OK\r\n";
  for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
    ended += std::string(name) + ": " + HeaderValue(otherBye, name) + "\r\n";
  peer.Send(agent.LocalPort(), ended + "Content-Length: 0\r\n\r\n");
  agent.Idle(200);
  EXPECT_EQ(agent.Events().size(), events) << "the page hears nothing of the other dialog";
  ASSERT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
  const std::string bye = next("BYE");
  ASSERT_NE(bye, "") << agent.LogTail(40);
  EXPECT_EQ(FirstLine(bye), "BYE sip:first@127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0");
  EXPECT_NE(HeaderValue(bye, "To").find("tag=first"), std::string::npos) << bye;
}

// A 200 that no ACK ever answers is sent again until Timer L (64*T1); then the call ends, and since
// the caller may well hold it as answered (its ACKs lost on the way), it is ended there too with a
// BYE in the call's dialog (RFC 3261 13.3.1.4), besides the 504 the page hears (before: no BYE, and a
// caller whose ACKs were lost kept the call up for good).
TEST(CallAgentLoopback, A200NeverAcknowledgedEndsTheCallWithABye) {
  RawPeer peer;
  AgentHarness agent;
  ASSERT_TRUE(StartWithServer(agent, peer));
  const std::string callId = "unacked";
  peer.Send(agent.LocalPort(), peer.Invite(agent.LocalPort(), callId));
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 2000));
  const SIPTransactionPtr call = agent.Events().back().transaction;
  ManualClock clock(RealClockSource()->MonotonicNanoseconds());
  ScopedClockSource use(&clock);
  ASSERT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOERROR);
  std::vector<std::string> sent;
  for (int ms = 0; ms < 33000; ms += 100) {
    clock.AdvanceMilliseconds(100);
    ZELTimerScan();
    agent.Idle(0);
    for (std::string text; !(text = peer.Take()).empty();) sent.push_back(FirstLine(text) + " " + HeaderValue(text, "To"));
  }
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().rfind("BYE sip:peer@127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0 ", 0), 0u) << sent.back();
  EXPECT_NE(sent.back().find(";tag=" + RawPeer::Tag(callId)), std::string::npos) << sent.back();
  EXPECT_GE(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("SIP/2.0 200", 0) == 0; }), 8);
  EXPECT_EQ(agent.Count("ZELOnSIPError"), 1);
}

