// The subscription engine on a manual clock: what a commit arms, what its timers do when they fire,
// and what a transaction's time-out and destruction do to its subscription. The peer is a bare UDP
// socket that never answers.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "base/timers.h"
#include "call/agent/presence.h"
#include "call/agent/subscription.h"
#include "raw_peer.h"
#include "sip/sip_window_support.h"

namespace {

struct Engine {
  ManualClock clock{1000ull * 1000000000ull};
  ScopedClockSource use{&clock};
  RawPeer peer;
  AgentHarness agent;

  bool Start() {
    AgentSettings settings;
    settings.serverPort = peer.port;
    settings.presence = true;
    return agent.Start(settings);
  }
  // Moves the clock in steps (every timer due meanwhile runs) and returns what the peer got.
  std::vector<std::string> Advance(ULONGLONG milliseconds, ULONGLONG step = 250) {
    std::vector<std::string> received;
    for (ULONGLONG done = 0; done < milliseconds; done += step) {
      clock.AdvanceMilliseconds(std::min(step, milliseconds - done));
      ZELTimerScan();
      DrainSipQueue();
      for (std::string text; !(text = peer.Take()).empty();) received.push_back(text);
    }
    return received;
  }
  // A SUBSCRIBE transaction of the account for bob and its subscription, listed and committed.
  SIPSubscriptionPtr Subscribe(INT32 expires, INT32 state) {
    SIPTransactionPtr t = SIPCreateTransaction(agent.Account(), SIPTransactionPtr(), SIPTransactionPtr());
    t->UserHandled = 1;
    SIPPushTransaction(16, t, SIPTransactionPtr(), SIPTransactionPtr());
    std::snprintf(t->EventType, sizeof t->EventType, "presence");
    SIPParseURI(&t->To.Address, "sip:bob@127.0.0.1");
    SIPSubscriptionPtr s = SIPCreateSubscription("SUBSCRIBE", state, "presence", "", expires, SIPSUBSCRIBERefreshTimer,
                                                 SIPSUBSCRIBERefreshTimerDestroyFunc, t, SIPDialogPtr());
    SIPPushSubscription(s);
    return s;
  }
};

int Starting(const std::vector<std::string>& messages, const std::string& start) {
  int count = 0;
  for (const std::string& m : messages) count += m.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

DWORD TimerSeconds(const SIPSubscriptionPtr& s) {
  return s->timer != nullptr ? s->timer->interval / 1000 : 0;
}

TEST(CallAgentSubscription, CommitArmsRefreshRetryOrNothing) {
  Engine engine;
  ASSERT_TRUE(engine.Start());
  struct Case {
    INT32 expires;
    INT32 state;
    DWORD timerSeconds;  // 0: none
    INT32 knownStatus;   // what the presence table says of bob afterwards (-1: nothing known)
  } cases[] = {
      {600, SIP_SUBSCRIPTION_ACTIVE, 595, -1},
      {3, SIP_SUBSCRIPTION_ACTIVE, 5, -1},
      {600, SIP_SUBSCRIPTION_TIMED_OUT, 300, SIP_PRESENCE_CLOSED},
      {-1, SIP_SUBSCRIPTION_ACTIVE, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    SIPSubscriptionPtr s = engine.Subscribe(c.expires, c.state);
    EXPECT_EQ(TimerSeconds(s), c.timerSeconds);
    INT32 status = -1;
    EXPECT_EQ(SIPPresenceLookupStatus("sip:bob@127.0.0.1", &status) != 0, c.knownStatus != -1);
    if (c.knownStatus != -1) {
      EXPECT_EQ(status, c.knownStatus);
    }
    SIPPopSubscription(s);
    EXPECT_FALSE(SIPIsSubscriptionListed(s));
    EXPECT_EQ(s->timer, nullptr);
  }
}

TEST(CallAgentSubscription, ActiveSubscriptionRefreshesFiveSecondsBeforeExpiry) {
  Engine engine;
  ASSERT_TRUE(engine.Start());
  SIPSubscriptionPtr s = engine.Subscribe(600, SIP_SUBSCRIPTION_ACTIVE);
  EXPECT_EQ(Starting(engine.Advance(594900, 5000), "SUBSCRIBE "), 0);
  const std::vector<std::string> sent = engine.Advance(200);
  ASSERT_EQ(Starting(sent, "SUBSCRIBE "), 1);
  EXPECT_EQ(FirstLine(sent[0]), "SUBSCRIBE sip:bob@127.0.0.1 SIP/2.0");
  EXPECT_EQ(HeaderValue(sent[0], "Event"), "presence");
  SIPPopSubscription(s);
}

TEST(CallAgentSubscription, TerminatedRaisesPresenceAndEndEvents) {
  Engine engine;
  ASSERT_TRUE(engine.Start());
  SIPSubscriptionPtr s = engine.Subscribe(600, SIP_SUBSCRIPTION_ACTIVE);
  SIPSetSubscriptionState(SIP_SUBSCRIPTION_TERMINATED, s, "noresource", nullptr);
  SIPSubscriptionCommit(s);
  EXPECT_EQ(engine.agent.EventNames(),
            (std::vector<std::string>{"ZELOnSIPPresence", "ZELOnSIPPresence", "ZELOnSIPSubscribeFinalized"}));
  const std::vector<AgentEvent> events = engine.agent.Events();
  EXPECT_EQ(events[0].arguments.at(0).text, "sip:bob@127.0.0.1");
  EXPECT_EQ(events[1].arguments.at(0).text, "bob");
  EXPECT_EQ(events[1].arguments.at(1).number, 0);
  EXPECT_FALSE(SIPIsSubscriptionListed(s));
  EXPECT_EQ(s->timer, nullptr);
  EXPECT_EQ(SIPPresenceTableSize(), 0u);
}

// A SUBSCRIBE nobody answers times out after 32 s: its address reads closed, and 300 s later a new
// SUBSCRIBE (a new Call-ID) watches it again.
TEST(CallAgentSubscription, TransactionTimeoutRetriesAfterFiveMinutes) {
  Engine engine;
  ASSERT_TRUE(engine.Start());
  ASSERT_EQ(ZELSIPPresenceSubscribe("Bob@127.0.0.1", 1, 1), 0);
  EXPECT_EQ(ZELSIPPresenceSubscribe("sip:Bob@127.0.0.1", 1, 1), 104);  // already watched
  std::vector<std::string> sent = engine.Advance(40000);
  ASSERT_GE(Starting(sent, "SUBSCRIBE "), 1);
  const std::string first = sent[0];
  EXPECT_EQ(FirstLine(first), "SUBSCRIBE sip:Bob@127.0.0.1 SIP/2.0");
  EXPECT_EQ(HeaderValue(first, "Expires"), "600");
  EXPECT_EQ(engine.agent.Count("ZELOnSIPSubscribeExpired"), 1) << engine.agent.LogTail(30);
  INT32 status = -1;
  EXPECT_TRUE(SIPPresenceLookupStatus("sip:Bob@127.0.0.1", &status));
  EXPECT_EQ(status, SIP_PRESENCE_CLOSED);
  // The time-out came 32 s after the SUBSCRIBE; the retry 300 s after that.
  EXPECT_EQ(Starting(engine.Advance(291000, 1000), "SUBSCRIBE "), 0);
  sent = engine.Advance(2000);
  ASSERT_GE(Starting(sent, "SUBSCRIBE "), 1);
  EXPECT_NE(HeaderValue(sent[0], "Call-ID"), HeaderValue(first, "Call-ID"));
  ASSERT_EQ(SIPListedSubscriptions().size(), 1u);
}

TEST(CallAgentSubscription, DestroyedTransactionTakesItsSubscriptionAndTimer) {
  Engine engine;
  ASSERT_TRUE(engine.Start());
  SIPSubscriptionPtr s = engine.Subscribe(600, SIP_SUBSCRIPTION_ACTIVE);
  ASSERT_NE(s->timer, nullptr);
  SIPDestroyTransaction(s->transaction);
  EXPECT_FALSE(SIPIsSubscriptionListed(s));
  EXPECT_EQ(s->timer, nullptr);
  EXPECT_EQ(SIPPresenceTableSize(), 0u);
  EXPECT_EQ(Starting(engine.Advance(600000, 10000), "SUBSCRIBE "), 0);
}

}  // namespace
