// Presence against real peers: sipp as the watched user (PIDF NOTIFYs, a busy presentity), and
// kamailio's presence server fed by a sipp that PUBLISHes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/presence.h"
#include "call/agent/subscription.h"
#include "call_peer_support.h"
#include "sip/listener_peers.h"
#include "test_tree.h"

namespace {

// sipp as the presentity bob on a free port, and the agent (presence on) using it as its server.
struct Presentity {
  PeerFolder folder;
  PeerProcess sipp;
  int port = 0;
  AgentHarness agent;
  bool Start(const char* scenario) {
    port = StartSippOnFreePort(sipp, folder, SOCK_DGRAM,
                               [&](int p) { return SippArguments(Scenario(scenario), p, false); });
    if (port == 0) return false;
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
    const std::vector<std::string> subscribes = SentStarting(p.agent, "SUBSCRIBE ");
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

// kamailio's presence server between a sipp that PUBLISHes bob's status and the agent watching bob:
// "open" and then "closed" reach the page as two status changes. Each step waits for the one before
// it: the subscription for the publication's answer (bob's status is in the server's state), the
// refresh that closes it for the page's news of "open".
TEST(CallAgentPeer, PresenceThroughKamailio) {
  if (!PeerProgramInstalled(kKamailio)) GTEST_SKIP() << "kamailio is not installed";
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  const std::string tables = "/usr/share/kamailio/dbtext/kamailio";
  if (access("/usr/lib/x86_64-linux-gnu/kamailio/modules/presence.so", R_OK) != 0 ||
      access((tables + "/presentity").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "kamailio's presence modules (package kamailio-presence-modules) are not installed";
  }
  PeerFolder folder;
  const std::string db = folder.path + "/db";
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  for (const char* table : {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"}) {
    ASSERT_TRUE(PeerWriteFile(db + "/" + table, PeerReadFile(tables + "/" + table)));
  }
  const int port = PeerFreePort(SOCK_DGRAM);
  PeerProcess kamailio;
  ASSERT_TRUE(PeerStartKamailio(
      &kamailio, folder.path,
      PeerFillTemplate(PeerReadFile(test_tree::Source("tests/call/kamailio_presence.cfg")),
                       {{"PORT", std::to_string(port)}, {"DB", db}}),
      port))
      << folder.Log();

  AgentHarness agent;
  AgentSettings settings;
  settings.serverPort = port;
  settings.presence = true;
  ASSERT_TRUE(agent.Start(settings));
  // sipp running a publisher's scenario against the server to its end (its <log> actions written to
  // `logged`); the exit status.
  const std::string server = "127.0.0.1:" + std::to_string(port);
  const auto publish = [&](const char* scenario, const std::vector<std::string>& options, std::string* logged) {
    PeerFolder publisherFolder;
    PeerProcess publisher;
    std::vector<std::string> arguments = SippArguments(Scenario(scenario), PeerFreePort(SOCK_DGRAM), false);
    const std::string log = publisherFolder.path + "/actions.log";
    arguments.insert(arguments.end(), {"-trace_logs", "-log_file", log});
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(server);
    if (!publisher.Start(arguments, publisherFolder.path, publisherFolder.path + "/peer.log")) return -1;
    const int status = WaitForExit(agent, publisher, 20000);
    if (logged) *logged = PeerReadFile(log);
    if (status != 0) ADD_FAILURE() << scenario << " ended with " << status << "\n" << publisherFolder.Log();
    return status;
  };
  std::string etag;
  ASSERT_EQ(publish("publisher_uac.xml", {}, &etag), 0);
  etag.erase(etag.find_last_not_of(" \r\n") + 1);
  ASSERT_FALSE(etag.empty()) << "the publication's entity tag";
  ASSERT_EQ(ZELSIPPresenceSubscribe("sip:bob@127.0.0.1", 0, 1), 0);
  ASSERT_TRUE(agent.Pump([&] { return PresenceEvents(agent).size() >= 2; }, 20000))
      << agent.LogTail(60) << folder.Log();
  ASSERT_EQ(publish("republisher_uac.xml", {"-key", "etag", etag}, nullptr), 0);
  ASSERT_TRUE(agent.Pump([&] { return PresenceEvents(agent).size() >= 4; }, 20000))
      << agent.LogTail(60) << folder.Log();
  EXPECT_EQ(PresenceEvents(agent), (std::vector<std::string>{"sip:bob@127.0.0.1=1", "bob=1", "sip:bob@127.0.0.1=0",
                                                             "bob=0"}));
}

}  // namespace
