// Presence against real peers: sipp as the watched user (PIDF NOTIFYs, a busy presentity), and
// kamailio's presence server fed by a sipp that PUBLISHes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/presence.h"
#include "call/agent/subscription.h"
#include "call_peer_support.h"
#include "sip/listener_peers.h"

namespace {

// sipp as the presentity bob on a free port, and the agent (presence on) using it as its server.
struct Presentity {
  PeerFolder folder;
  PeerProcess sipp;
  int port = PeerFreePort(SOCK_DGRAM);
  AgentHarness agent;
  bool Start(const char* scenario) {
    if (!sipp.Start(SippArguments(Scenario(scenario), port, false), folder.path, folder.path + "/peer.log") ||
        !PeerWaitForPort(SOCK_DGRAM, port, 5000)) {
      return false;
    }
    AgentSettings settings;
    settings.serverPort = port;
    settings.presence = true;
    return agent.Start(settings);
  }
};

std::vector<std::string> PresenceEvents(const AgentHarness& agent) {
  std::vector<std::string> seen;
  for (const AgentEvent& e : agent.Events()) {
    if (e.name == "ZELOnSIPPresence") {
      seen.push_back(e.arguments.at(0).text + "=" + std::to_string(e.arguments.at(1).number));
    }
  }
  return seen;
}

TEST(CallAgentPeer, PresenceWatchedThroughSipp) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  {
    SCOPED_TRACE("four statuses, then terminated");
    Presentity p;
    ASSERT_TRUE(p.Start("presence_uas.xml"));
    std::vector<INT32> known;  // what a look-up of the bare user gives at each event
    p.agent.OnEvent("ZELOnSIPPresence", [&](const AgentEvent&) {
      INT32 status = -1;
      known.push_back(SIPPresenceLookupStatus("bob", &status) ? status : -1);
      return ZELACTION_CONTINUE;
    });
    ASSERT_EQ(ZELSIPPresenceSubscribe("bob@127.0.0.1", 0, 1), 0);
    EXPECT_EQ(ZELSIPPresenceSubscribe("sip:bob@127.0.0.1", 0, 1), 104);  // pending, then watched
    ASSERT_EQ(WaitForExit(p.agent, p.sipp, 20000), 0) << p.folder.Log() << p.agent.LogTail(40);
    const std::vector<std::string> subscribes = [&] {
      std::vector<std::string> found;
      for (const std::string& m : p.agent.Sent()) {
        if (m.rfind("SUBSCRIBE ", 0) == 0) found.push_back(m);
      }
      return found;
    }();
    ASSERT_EQ(subscribes.size(), 1u);
    EXPECT_EQ(HeaderValue(subscribes[0], "Event"), "presence");
    EXPECT_EQ(HeaderValue(subscribes[0], "Expires"), "600");
    EXPECT_EQ(HeaderValue(subscribes[0], "Accept"), "application/pidf+xml, application/xpidf+xml");
    EXPECT_EQ(PresenceEvents(p.agent),
              (std::vector<std::string>{"sip:bob@127.0.0.1=1", "bob=1", "sip:bob@127.0.0.1=4", "bob=4",
                                        "sip:bob@127.0.0.1=0", "bob=0", "sip:bob@127.0.0.1=3", "bob=3",
                                        // the terminating NOTIFY's own status, then the end
                                        "sip:bob@127.0.0.1=0", "bob=0", "sip:bob@127.0.0.1=0", "bob=0"}));
    EXPECT_EQ(known, (std::vector<INT32>{1, 1, 4, 4, 0, 0, 3, 3, 0, 0, -1, -1}));
    EXPECT_EQ(p.agent.EventNames().back(), "ZELOnSIPSubscribeFinalized");
    EXPECT_TRUE(SIPListedSubscriptions().empty());
    EXPECT_EQ(SIPPresenceTableSize(), 0u);
  }
  {
    SCOPED_TRACE("486: closed, and tried again in 300 s");
    Presentity p;
    ASSERT_TRUE(p.Start("presence_busy_uas.xml"));
    ASSERT_EQ(ZELSIPPresenceSubscribe("sip:bob@127.0.0.1", 1, 1), 0);
    ASSERT_EQ(WaitForExit(p.agent, p.sipp, 10000), 0) << p.folder.Log();
    ASSERT_TRUE(p.agent.WaitEvent("ZELOnSIPSubscribeRefused", 1, 2000)) << p.agent.LogTail(30);
    const std::vector<SIPSubscriptionPtr> listed = SIPListedSubscriptions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(SIPSubscriptionState(listed[0]), SIP_SUBSCRIPTION_TIMED_OUT);
    ASSERT_NE(listed[0]->timer, nullptr);
    EXPECT_EQ(listed[0]->timer->interval, 300000u);
    EXPECT_EQ(listed[0]->keep, 1);
    INT32 status = -1;
    EXPECT_TRUE(SIPPresenceLookupStatus("sip:bob@127.0.0.1", &status));
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
