// The transport and transaction layers against independent SIP programs on loopback: sipp as a
// registrar and as a caller, and kamailio as a registrar with digest authentication. A test double
// of the user agent drives the stack; each peer is started by its test and stopped at its end.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "peer_process.h"
#include "sip/keepalive.h"
#include "sip/listener.h"
#include "sip/send.h"
#include "test_tree.h"
#include "user_agent_double.h"

namespace {

const char kSipp[] = "/usr/bin/sipp";
const char kKamailio[] = "/usr/sbin/kamailio";

std::string Scenario(const char* name) {
  return test_tree::Source("tests/sip/peer/scenarios/") + name;
}

// A folder for the peer's files and log, removed at the end.
struct PeerFolder {
  std::string path = PeerTempFolder();
  ~PeerFolder() { PeerRemoveFolder(path); }
  std::string Log() const { return PeerReadFile(path + "/peer.log"); }
};

std::vector<std::string> SippArguments(const std::string& scenario, int port, int calls) {
  return {kSipp,
          "-sf",
          scenario,
          "-i",
          "127.0.0.1",
          "-p",
          std::to_string(port),
          "-m",
          std::to_string(calls),
          "-nostdin",
          "-timeout",
          "30s",
          "-timeout_error"};
}

// sipp as registrar: our REGISTER is challenged, the resend carries credentials sipp verifies
// itself, 200 grants 15 s, and the keep-alive refreshes the registration before it expires. The
// account comes up on a socket of the double's own, and through the listener start.
TEST(SipTransportPeer, RegisterChallengedGrantedAndRefreshedBeforeExpiry) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  for (bool listenerStart : {false, true}) {
    SCOPED_TRACE(listenerStart ? "listener start" : "own socket");
    PeerFolder folder;
    const int sippPort = PeerFreePort(SOCK_DGRAM);
    PeerProcess sipp;
    ASSERT_TRUE(
        sipp.Start(SippArguments(Scenario("register_uas.xml"), sippPort, 1), folder.path, folder.path + "/peer.log"));
    ASSERT_TRUE(PeerWaitForPort(SOCK_DGRAM, sippPort, 30000)) << folder.Log();

    UserAgentDouble agent;
    UserAgentSettings settings;
    settings.password = "p4ss w0rd";
    settings.serverPort = sippPort;
    settings.listenerStart = listenerStart;
    ASSERT_TRUE(agent.Start(settings));
    ASSERT_TRUE(agent.Register()) << agent.LogTail(40);
    ASSERT_TRUE(agent.Pump([&] { return agent.Counts().registered >= 1 || agent.Counts().finalStatus != 0; }, 10000))
        << agent.LogTail(40) << folder.Log();
    EXPECT_EQ(agent.Counts().finalStatus, 0);
    ASSERT_EQ(agent.Counts().registered, 1) << SIPLastSentText(agent.Registration());
    EXPECT_EQ(agent.Counts().registerSends, 2);  // the first and the resend with credentials
    EXPECT_EQ(agent.Counts().grantedExpires, 15);
    SIPTransactionPtr registration = agent.Registration();
    EXPECT_EQ(SIPGetRootListenerInfo(registration.get())->RegisterExpiry, 15);
    const std::string sent = SIPLastSentText(registration);
    EXPECT_NE(sent.find("Authorization: Digest username=\"alice\",realm=\"zelcc.test\""), std::string::npos) << sent;
    if (listenerStart) {
      ASSERT_TRUE(agent.Pump([&] { return !SIPIsListenerStarting(agent.Account()); }, 5000));
      EXPECT_EQ(agent.Account()->Listener.Connected, 1);
    }

    // The keep-alive on its clock: nothing is due 13.9 s after the REGISTER, the refresh is sent at
    // 14.1 s, before the 15 s run out.
    const DWORD start = 100000;
    SIPKeepAliveState state{start, start};
    agent.Account()->Account.NATKeepAlive = 3600;
    ASSERT_TRUE(SIPKeepAlivePass(registration, &state, start + 13900));
    EXPECT_EQ(agent.Counts().registerSends, 2);
    ASSERT_TRUE(SIPKeepAlivePass(registration, &state, start + 14100));
    EXPECT_EQ(agent.Counts().registerSends, 3);
    EXPECT_TRUE(agent.Logged("[REFRESH REGISTER]"));
    ASSERT_TRUE(agent.Pump([&] { return agent.Counts().registered >= 2 || agent.Counts().finalStatus != 0; }, 10000))
        << agent.LogTail(40) << folder.Log();
    EXPECT_EQ(agent.Counts().finalStatus, 0);  // sipp answers 403 to credentials it refuses
    EXPECT_EQ(agent.Counts().registered, 2);
    EXPECT_EQ(sipp.Wait(10000), 0) << folder.Log();
  }
}

// sipp as caller: our listener answers 100 Trying, then 200 with an SDP answer (sipp checks the
// chosen codec), takes the ACK, and answers the BYE with 200. When the ACK is late, the 200 is sent
// again on the 2xx timer until it comes.
TEST(SipTransportPeer, IncomingCallAnsweredAcknowledgedAndHungUp) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  struct Case {
    const char* scenario;
    int minResponses;  // 100, 200 and the BYE's 200, plus the 200 again at 0.5 s (and 1.5 s)
  } cases[] = {{"invite_uac.xml", 3}, {"invite_late_ack_uac.xml", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    PeerFolder folder;
    const int sippPort = PeerFreePort(SOCK_DGRAM);
    UserAgentDouble agent;
    UserAgentSettings settings;
    settings.serverPort = sippPort;
    ASSERT_TRUE(agent.Start(settings));
    PeerProcess sipp;
    std::vector<std::string> args = SippArguments(Scenario(c.scenario), sippPort, 1);
    args.push_back("127.0.0.1:" + std::to_string(agent.LocalPort()));
    ASSERT_TRUE(sipp.Start(args, folder.path, folder.path + "/peer.log"));
    int status = -1000;
    ASSERT_TRUE(agent.Pump(
        [&] {
          status = sipp.Wait(0);
          return status != -1000;
        },
        20000))
        << agent.LogTail(60) << folder.Log();
    EXPECT_EQ(status, 0) << agent.LogTail(60) << folder.Log();
    EXPECT_EQ(agent.Counts().invites, 1);
    EXPECT_EQ(agent.Counts().acks, 1);
    EXPECT_EQ(agent.Counts().byes, 1);
    int responses = 0;
    for (const std::string& line : agent.Log()) {
      if (line.rfind("Sending SIP: ", 0) == 0 && line.find(" - Response (") != std::string::npos) ++responses;
    }
    EXPECT_GE(responses, c.minResponses) << agent.LogTail(80);
  }
}

// Requests the routing refuses, answered without the user agent: a method it does not take (405)
// and an unknown protocol version (505).
TEST(SipTransportPeer, IncomingCallOverTcp) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  PeerFolder folder;
  const int sippPort = PeerFreePort(SOCK_STREAM);
  UserAgentDouble agent;
  UserAgentSettings settings;
  settings.serverPort = sippPort;
  settings.tcp = true;
  ASSERT_TRUE(agent.Start(settings));
  PeerProcess sipp;
  std::vector<std::string> args = SippArguments(Scenario("invite_uac.xml"), sippPort, 1);
  args.insert(args.end(), {"-t", "t1", "127.0.0.1:" + std::to_string(agent.LocalPort())});
  ASSERT_TRUE(sipp.Start(args, folder.path, folder.path + "/peer.log"));
  int status = -1000;
  ASSERT_TRUE(agent.Pump(
      [&] {
        status = sipp.Wait(0);
        return status != -1000;
      },
      20000))
      << agent.LogTail(60) << folder.Log();
  EXPECT_EQ(status, 0) << agent.LogTail(80) << folder.Log();
  EXPECT_EQ(agent.Counts().acks, 1);
  EXPECT_EQ(agent.Counts().byes, 1);
}

TEST(SipTransportPeer, RefusedMethodAndVersion) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  struct Case {
    const char* scenario;
    const char* answer;
  } cases[] = {{"refused_uac.xml", "405"}, {"version_uac.xml", "505"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    PeerFolder folder;
    const int sippPort = PeerFreePort(SOCK_DGRAM);
    UserAgentDouble agent;
    UserAgentSettings settings;
    settings.serverPort = sippPort;
    ASSERT_TRUE(agent.Start(settings));
    PeerProcess sipp;
    std::vector<std::string> args = SippArguments(Scenario(c.scenario), sippPort, 1);
    args.push_back("127.0.0.1:" + std::to_string(agent.LocalPort()));
    ASSERT_TRUE(sipp.Start(args, folder.path, folder.path + "/peer.log"));
    int status = -1000;
    agent.Pump(
        [&] {
          status = sipp.Wait(0);
          return status != -1000;
        },
        15000);
    EXPECT_EQ(status, 0) << c.answer << " expected\n" << agent.LogTail(30) << folder.Log();
    EXPECT_EQ(agent.Counts().invites, 0);
  }
}

// kamailio as registrar (fixed password in its configuration, no database): 401, then 200.
TEST(SipTransportPeer, KamailioRegistrarWithDigest) {
  if (!PeerProgramInstalled(kKamailio)) GTEST_SKIP() << "kamailio is not installed";
  PeerFolder folder;
  const int port = PeerFreePort(SOCK_DGRAM);
  const std::string config = PeerFillTemplate(PeerReadFile(test_tree::Source("tests/sip/peer/kamailio_registrar.cfg")),
                                              {{"PORT", std::to_string(port)}, {"PASSWORD", "k4m s3cret"}});
  PeerProcess kamailio;
  ASSERT_TRUE(PeerStartKamailio(&kamailio, folder.path, config, port)) << folder.Log();

  for (const char* password : {"k4m s3cret", "wrong"}) {
    SCOPED_TRACE(password);
    UserAgentDouble agent;
    UserAgentSettings settings;
    settings.password = password;
    settings.serverPort = port;
    ASSERT_TRUE(agent.Start(settings));
    ASSERT_TRUE(agent.Register());
    const bool good = std::string(password) != "wrong";
    // A refused resend is challenged again; the digest code does not answer a second challenge.
    agent.Pump([&] { return agent.Counts().registered >= 1 || agent.Counts().finalStatus != 0; }, good ? 10000 : 3000);
    EXPECT_EQ(agent.Counts().registerSends, 2) << agent.LogTail(40);
    if (good) {
      EXPECT_EQ(agent.Counts().registered, 1) << agent.LogTail(40) << folder.Log();
      EXPECT_EQ(agent.Counts().grantedExpires, 15);
    } else {
      EXPECT_EQ(agent.Counts().registered, 0);
      EXPECT_EQ(agent.Counts().finalStatus, 401);
    }
  }
  kamailio.Stop();
}

}  // namespace
