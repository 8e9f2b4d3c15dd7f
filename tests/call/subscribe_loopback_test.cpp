// SUBSCRIBE, NOTIFY, REFER and OPTIONS from a bare UDP peer on loopback: the answers the agent gives,
// the NOTIFYs it sends as notifier, and the events the page sees.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <set>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "base/timers.h"
#include "call/agent/members.h"
#include "call/agent/options.h"
#include "raw_peer.h"
#include "sip/sip_window_support.h"

namespace {

struct Request {
  Request(std::string m, std::string i, int c = 1, std::string to = "", std::vector<std::string> h = {},
          std::string b = "", std::string type = "")
      : method(std::move(m)), id(std::move(i)), cseq(c), toTag(std::move(to)), headers(std::move(h)),
        body(std::move(b)), contentType(std::move(type)) {}
  std::string method;
  std::string id;  // Call-ID, branch and tag stem
  int cseq;
  std::string toTag;
  std::vector<std::string> headers;
  std::string body;
  std::string contentType;
};

std::string Build(const RawPeer& peer, int agentPort, const Request& r) {
  std::string text = r.method + " sip:alice@127.0.0.1:" + std::to_string(agentPort) +
                     " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK" +
                     r.id + std::to_string(r.cseq) + "\r\nFrom: <sip:peer@127.0.0.1>;tag=p" + r.id +
                     "\r\nTo: <sip:alice@127.0.0.1>" + (r.toTag.empty() ? "" : ";tag=" + r.toTag) +
                     "\r\nCall-ID: " + r.id + "\r\nCSeq: " + std::to_string(r.cseq) + " " + r.method +
                     "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(peer.port) + ">\r\n";
  for (const std::string& h : r.headers) text += h + "\r\n";
  if (!r.contentType.empty()) text += "Content-Type: " + r.contentType + "\r\n";
  return text + "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
}

std::string Tag(const std::string& headerValue) {
  const size_t at = headerValue.find(";tag=");
  return at == std::string::npos ? "" : headerValue.substr(at + 5);
}

struct Loopback {
  RawPeer peer;
  AgentHarness agent;
  bool Start(int callingTimeout = AgentSettings{}.callingTimeout) {
    AgentSettings settings;
    settings.serverPort = peer.port;
    settings.callingTimeout = callingTimeout;
    return agent.Start(settings);
  }
  void Send(const Request& r) { peer.Send(agent.LocalPort(), Build(peer, agent.LocalPort(), r)); }
  std::string Next(int milliseconds = 2000) { return peer.Receive(agent, milliseconds); }
  void Answer(const std::string& request, int code, const std::string& reason) {
    std::string text = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
      std::string value = HeaderValue(request, name);
      if (std::string(name) == "To" && Tag(value).empty()) value += ";tag=answer";
      text += std::string(name) + ": " + value + "\r\n";
    }
    peer.Send(agent.LocalPort(), text + "Content-Length: 0\r\n\r\n");
  }
};

struct NotifierCase {
  const char* name;
  INT32 page;              // the page's answer to "ZELOnSIPSubscribe"
  const char* expires;     // nullptr: no Expires header
  std::string answer;      // status line start
  std::string notifyState;  // Subscription-State of the NOTIFY that follows, "" for none
};

TEST(CallAgentNotifier, AnswersSubscribeRequests) {
  const NotifierCase cases[] = {
      {"refused by the page", ZELACTION_CANCEL, "3600", "SIP/2.0 403", ""},
      {"accepted", ZELACTION_CONTINUE, "3600", "SIP/2.0 200", "active;expires=3600"},
      {"one second", ZELACTION_CONTINUE, "1", "SIP/2.0 423", ""},
      {"no Expires", ZELACTION_CONTINUE, nullptr, "SIP/2.0 423", ""},
  };
  for (const NotifierCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback l;
    ASSERT_TRUE(l.Start());
    l.agent.OnEvent("ZELOnSIPSubscribe", [&](const AgentEvent&) { return c.page; });
    Request subscribe{"SUBSCRIBE", std::string("sub") + std::to_string(&c - cases), 1, "", {"Event: presence"}};
    if (c.expires != nullptr) subscribe.headers.push_back(std::string("Expires: ") + c.expires);
    l.Send(subscribe);
    const std::string answer = l.Next();
    EXPECT_EQ(answer.substr(0, 11), c.answer) << answer;
    EXPECT_EQ(l.agent.Count("ZELOnSIPSubscribe"), 1);
    if (c.answer == "SIP/2.0 423") {
      EXPECT_EQ(HeaderValue(answer, "Retry-After"), "1");
      EXPECT_EQ(HeaderValue(answer, "Min-Expires"), "2");
    }
    const std::string notify = l.Next(c.notifyState.empty() ? 300 : 2000);
    if (c.notifyState.empty()) {
      EXPECT_TRUE(notify.empty()) << notify;
      continue;
    }
    EXPECT_EQ(FirstLine(notify), "NOTIFY sip:peer@127.0.0.1:" + std::to_string(l.peer.port) + " SIP/2.0");
    EXPECT_EQ(HeaderValue(notify, "Subscription-State"), c.notifyState);
    EXPECT_EQ(HeaderValue(notify, "Event"), "presence");
    EXPECT_EQ(Tag(HeaderValue(notify, "To")), "p" + subscribe.id);
    EXPECT_EQ(Tag(HeaderValue(notify, "From")), Tag(HeaderValue(answer, "To")));
  }
}

// A served subscription that runs out ends with its terminating NOTIFY; none of our SUBSCRIBEs goes
// to the subscriber. A refresh in its dialog is answered 200, of an unknown dialog 481.
TEST(CallAgentNotifier, RefreshAndExpiry) {
  Loopback l;
  ASSERT_TRUE(l.Start());
  Request subscribe{"SUBSCRIBE", "served", 1, "", {"Event: presence", "Expires: 20"}};
  l.Send(subscribe);
  const std::string answer = l.Next();
  ASSERT_EQ(answer.substr(0, 11), "SIP/2.0 200") << answer;
  const std::string notify = l.Next();
  ASSERT_EQ(FirstLine(notify).substr(0, 6), "NOTIFY");
  l.Answer(notify, 200, "OK");

  Request refresh = subscribe;
  refresh.cseq = 2;
  refresh.toTag = Tag(HeaderValue(answer, "To"));
  refresh.headers = {"Event: presence", "Expires: 30"};
  l.Send(refresh);
  EXPECT_EQ(l.Next().substr(0, 11), "SIP/2.0 200");
  Request unknown = refresh;
  unknown.id = "nodialog";
  l.Send(unknown);
  EXPECT_EQ(l.Next().substr(0, 11), "SIP/2.0 481");

  // The refresh moved the end to 25 s from now (30 - 5).
  ManualClock clock(RealClockSource()->MonotonicNanoseconds());
  ScopedClockSource use(&clock);
  std::vector<std::string> sent;
  for (int ms = 0; ms < 26000; ms += 250) {
    clock.AdvanceMilliseconds(250);
    ZELTimerScan();
    DrainSipQueue();
    for (std::string text; !(text = l.peer.Take()).empty();) sent.push_back(text);
    if (ms == 23000) {
      EXPECT_TRUE(sent.empty());
    }
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FirstLine(sent[0]).substr(0, 7), "NOTIFY ");
  EXPECT_EQ(HeaderValue(sent[0], "Subscription-State"), "terminated;expires=30;reason=timeout");
  EXPECT_EQ(l.agent.Count("ZELOnSIPSubscribeFinalized"), 1);
}

TEST(CallAgentNotifier, NotifyOfNoSubscription) {
  for (INT32 page : {ZELACTION_CONTINUE, ZELACTION_CANCEL}) {
    Loopback l;
    ASSERT_TRUE(l.Start());
    l.agent.OnEvent("ZELOnSIPNotify", [&](const AgentEvent&) { return page; });
    l.Send(Request("NOTIFY", "stray", 1, "", {"Event: message-summary", "Subscription-State: active"},
                   "Messages-Waiting: yes\r\n", "application/simple-message-summary"));
    EXPECT_EQ(l.Next().substr(0, 11), page == ZELACTION_CANCEL ? "SIP/2.0 489" : "SIP/2.0 200");
    ASSERT_EQ(l.agent.Count("ZELOnSIPNotify"), 1);
    const std::string text = l.agent.Events().at(0).arguments.at(0).text;
    EXPECT_EQ(FirstLine(text), "NOTIFY sip:alice@127.0.0.1:" + std::to_string(l.agent.LocalPort()) + " SIP/2.0");
    EXPECT_NE(text.find("Messages-Waiting: yes"), std::string::npos);
  }
}

TEST(CallAgentOptions, BothWays) {
  Loopback l;
  ASSERT_TRUE(l.Start());
  // A peer's OPTIONS: 200 with a To tag of ours, the same answer to its retransmission, no event.
  Request options{"OPTIONS", "opt", 1};
  l.Send(options);
  const std::string answer = l.Next();
  EXPECT_EQ(answer.substr(0, 11), "SIP/2.0 200");
  EXPECT_FALSE(Tag(HeaderValue(answer, "To")).empty());
  EXPECT_NE(HeaderValue(answer, "Allow").find("SUBSCRIBE"), std::string::npos);
  l.Send(options);
  EXPECT_EQ(l.Next(), answer);
  EXPECT_TRUE(l.agent.Events().empty());

  // Ours, twice on one transaction: consecutive CSeqs, to the account's own address; the 200
  // raises "ZELOnSIPOptions" once, then the end event.
  SIPMemberResult sent = SIPMemberSendOptionsRequest(l.agent.Account());
  ASSERT_EQ(sent.code, ZELERROR_NOERROR);
  const std::string first = l.Next();
  ASSERT_EQ(SIPOPTIONSSendRequest(sent.transaction), 1);
  const std::string second = l.Next();
  EXPECT_EQ(FirstLine(first), "OPTIONS sip:alice@127.0.0.1 SIP/2.0");
  EXPECT_EQ(std::atoi(HeaderValue(second, "CSeq").c_str()), std::atoi(HeaderValue(first, "CSeq").c_str()) + 1);
  l.Answer(second, 200, "OK");
  ASSERT_TRUE(l.agent.WaitEvent("ZELOnSIPOptionsFinalized", 1, 2000));
  EXPECT_EQ(l.agent.EventNames(), (std::vector<std::string>{"ZELOnSIPOptions", "ZELOnSIPOptionsFinalized"}));
  EXPECT_EQ(SIPMemberSendOptionsRequest(SIPTransactionPtr()).code, ZELERROR_NOTAPPLICABLE);
}

// REFERs the agent refuses: outside a dialog 481, inside a ringing call 500 with Retry-After 2,
// without Refer-To 400.
TEST(CallAgentTransferee, RefusedRefers) {
  Loopback l;
  ASSERT_TRUE(l.Start());
  l.Send(Request("REFER", "outside", 1, "", {"Refer-To: <sip:carol@127.0.0.1>"}));
  EXPECT_EQ(l.Next().substr(0, 11), "SIP/2.0 481");

  l.peer.Send(l.agent.LocalPort(), l.peer.Invite(l.agent.LocalPort(), "ringing"));
  ASSERT_TRUE(l.agent.WaitEvent("ZELOnSIPInvite", 1, 2000));
  std::string ringing;
  while ((ringing = l.Next(500)).rfind("SIP/2.0 1", 0) == 0 && ringing.find(" 180 ") == std::string::npos) {
  }
  ASSERT_NE(ringing.find(" 180 "), std::string::npos) << ringing;
  Request refer{"REFER", "ringing", 2, Tag(HeaderValue(ringing, "To")), {"Refer-To: <sip:carol@127.0.0.1>"}};
  l.Send(refer);  // the call's Call-ID and the peer's tag, as the INVITE had them
  const std::string busy = l.Next();
  EXPECT_EQ(busy.substr(0, 11), "SIP/2.0 500") << busy;
  EXPECT_EQ(HeaderValue(busy, "Retry-After"), "2");

  ASSERT_EQ(SIPMemberAcceptInvite(l.agent.Events().at(0).transaction), ZELERROR_NOERROR);
  while (l.Next(300).rfind("SIP/2.0 200", 0) != 0) {
  }
  refer.cseq = 3;
  refer.headers.clear();
  l.Send(refer);
  EXPECT_EQ(l.Next().substr(0, 11), "SIP/2.0 400");
}

// A call the transferee places ends the transferor's "refer" subscription with one last NOTIFY
// however it fails: the page does not let it go out (its error, then the failed send), refused, its
// media failing while it rings, or ringing past the calling time-out (whose CANCEL then gets its
// 487). The first failure is the one reported; later ones send nothing.
TEST(CallAgentTransferee, FailedTransferCallEndsTheSubscriptionOnce) {
  const struct {
    const char* name;
    int callingTimeout;
    int quietMs;  // the end is over once the agent sent nothing for this long
    const char* last;
  } cases[] = {
      {"page refuses", 32, 700, "SIP/2.0 933 Undefined"},
      {"refused", 32, 700, "SIP/2.0 486 Busy Here"},
      {"media error", 32, 700, "SIP/2.0 904 Undefined"},
      {"calling time-out", 1, 2000, "SIP/2.0 504 Server Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback l;
    ASSERT_TRUE(l.Start(c.callingTimeout));
    const bool pageRefuses = std::string(c.name) == "page refuses";
    if (pageRefuses) l.agent.OnEvent("ZELOnSIPTransfer", [](const AgentEvent&) { return ZELACTION_CANCEL; });
    const std::string id = std::string("xfer") + std::to_string(&c - cases);
    l.peer.Send(l.agent.LocalPort(), l.peer.Invite(l.agent.LocalPort(), id));
    ASSERT_TRUE(l.agent.WaitEvent("ZELOnSIPInvite", 1, 2000));
    ASSERT_EQ(SIPMemberAcceptInvite(l.agent.Events().at(0).transaction), ZELERROR_NOERROR);
    std::string accepted;
    while (!(accepted = l.Next()).empty() && accepted.rfind("SIP/2.0 200", 0) != 0) {
    }
    ASSERT_FALSE(accepted.empty());
    const std::string toTag = Tag(HeaderValue(accepted, "To"));
    l.Send(Request("ACK", id, 1, toTag));
    l.Send(Request("REFER", id, 2, toTag, {"Refer-To: <sip:carol@127.0.0.1:" + std::to_string(l.peer.port) + ">"}));

    // Plays the far end of both calls: NOTIFYs and a CANCEL are answered, the new INVITE rings. A
    // NOTIFY is counted once: a test held past T1 before its 200 was read gets the same request
    // again (its branch and CSeq), as Timer E must send it.
    std::vector<std::string> notified;
    std::set<std::string> notifyBranches;
    std::string invite;
    auto serve = [&](int milliseconds, bool untilRinging) {
      for (std::string m; !(m = l.Next(milliseconds)).empty();) {
        const std::string line = FirstLine(m);
        if (line.rfind("NOTIFY ", 0) == 0) {
          l.Answer(m, 200, "OK");
          if (!notifyBranches.insert(HeaderValue(m, "Via")).second) continue;
          notified.push_back(FirstLine(m.substr(m.find("\r\n\r\n") + 4)) + " / " +
                             HeaderValue(m, "Subscription-State"));
        } else if (line.rfind("INVITE sip:carol@", 0) == 0) {
          invite = m;
          l.Answer(invite, 180, "Ringing");
        } else if (line.rfind("CANCEL ", 0) == 0) {
          l.Answer(m, 200, "OK");
          l.Answer(invite, 487, "Request Terminated");
        }
        if (untilRinging && !invite.empty() && notified.size() == 2) return;
      }
    };
    std::vector<std::string> expected = {"SIP/2.0 100 Trying / active;expires=60"};
    if (pageRefuses) {
      serve(c.quietMs, false);
      EXPECT_EQ(invite, "");
      expected.push_back(std::string(c.last) + " / terminated;expires=60;reason=noresource");
      EXPECT_EQ(notified, expected);
      continue;
    }
    serve(2000, true);
    ASSERT_FALSE(invite.empty());
    ASSERT_EQ(l.agent.Count("ZELOnSIPTransfer"), 1);
    if (std::string(c.name) == "refused") l.Answer(invite, 486, "Busy Here");
    if (std::string(c.name) == "media error") {
      SIPInvokeErrorEvent(l.agent.Events().back().transaction, 904, 0);  // the call's RTP could not be sent
      l.Answer(invite, 486, "Busy Here");
    }
    serve(c.quietMs, false);
    expected.push_back("SIP/2.0 180 Ringing / active;expires=60");
    expected.push_back(std::string(c.last) + " / terminated;expires=60;reason=noresource");
    EXPECT_EQ(notified, expected);
  }
}

}  // namespace
