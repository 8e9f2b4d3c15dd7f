// Registration of an account against sipp as the registrar: digest, events, refresh, stop, and the
// end of a registration whose registrar falls silent. The event delivery stands for the page.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/members.h"
#include "call/agent/registration.h"
#include "call_peer_support.h"
#include "sip/keepalive.h"
#include "sip/listener.h"
#include "test_tree.h"

namespace {

// sipp as the registrar the account starts its listener against.
struct Registrar {
  PeerFolder folder;
  PeerProcess sipp;
  int port = 0;
  bool Start(const char* scenario) {
    port = StartSippOnFreePort(sipp, folder, SOCK_DGRAM,
                               [&](int p) { return SippArguments(Scenario(scenario), p, false); });
    return port != 0;
  }
};

// Registration against sipp with digest: the events in order, the refresh when 14 of the granted
// 15 s have passed (E - max(E/10, 1)), and the stop: one REGISTER with a zero lifetime, then the
// unregister events and the end event.
TEST(CallAgentPeer, RegistersRefreshesAndUnregisters) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  Registrar registrar;
  ASSERT_TRUE(registrar.Start("registrar_uas.xml")) << registrar.folder.Log();
  AgentHarness agent;
  AgentSettings settings;
  settings.password = "s3cret";
  settings.serverPort = registrar.port;
  settings.listenerStart = true;
  ASSERT_TRUE(agent.Start(settings));
  SIPTransactionPtr account = agent.Account();
  ASSERT_EQ(agent.StartListener(), 0);
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPRegister", 1, 10000)) << agent.LogTail(400) << registrar.folder.Log();
  ASSERT_TRUE(agent.Pump([&] { return !SIPIsListenerStarting(account); }, 5000));
  EXPECT_EQ(agent.EventNames(),
            (std::vector<std::string>{"ZELOnSIPLocalConnect", "ZELOnSIPRemoteConnect", "ZELOnSIPRegister"}));
  EXPECT_EQ(SIPGetRootListenerInfo(account.get())->RegisterExpiry, 15);
  EXPECT_TRUE(SIPIsListening(account));

  // The keep-alive on its own clock, from the last REGISTER.
  const DWORD start = 100000;
  SIPKeepAliveState state{start, start};
  const int registers = agent.CountSent("REGISTER sip:");
  ASSERT_TRUE(SIPKeepAlivePass(account, &state, start + 13900));
  EXPECT_EQ(agent.CountSent("REGISTER sip:"), registers);
  ASSERT_TRUE(SIPKeepAlivePass(account, &state, start + 14100));
  EXPECT_EQ(agent.CountSent("REGISTER sip:"), registers + 1);
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPReRegister", 1, 10000)) << agent.LogTail(40) << registrar.folder.Log();

  const size_t before = agent.Events().size();
  EXPECT_NE(SIPStopListener(account), 0);
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPRegisterFinalized", 1, 10000)) << agent.LogTail(40) << registrar.folder.Log();
  EXPECT_EQ(After(agent.EventNames(), before),
            (std::vector<std::string>{"ZELOnSIPUnRegister", "ZELOnSIPRemoteDisconnect", "ZELOnSIPLocalDisconnect",
                                      "ZELOnSIPRegisterFinalized"}));
  // One unregister: Timer E sends the same text again when sipp's answer is read after T1.
  const std::vector<std::string> sent = SentStarting(agent, "REGISTER sip:");
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& text) { return text.find("expires=0") != std::string::npos; }),
            1)
      << agent.LogTail(60);
  EXPECT_FALSE(SIPIsValidTransaction(account));  // the end event destroyed the account's transaction
  EXPECT_EQ(registrar.sipp.Wait(10000), 0) << registrar.folder.Log();
}

// A registrar that stops answering ends the registration with exactly one error 921, then the
// unregister events: when the refresh goes unanswered (its time-out), and, as the second guard,
// when the keep-alive finds the whole lifetime passed without a refresh (its passes stalled).
TEST(CallAgentPeer, SilentRegistrarEndsTheRegistrationWithOneError) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  for (bool refresh : {true, false}) {
    SCOPED_TRACE(refresh ? "unanswered refresh" : "stalled keep-alive");
    Registrar registrar;
    ASSERT_TRUE(registrar.Start("silent_registrar_uas.xml")) << registrar.folder.Log();
    AgentHarness agent;
    AgentSettings settings;
    settings.serverPort = registrar.port;
    settings.listenerStart = true;
    settings.registerTimeout = 2;
    ASSERT_TRUE(agent.Start(settings));
    SIPTransactionPtr account = agent.Account();
    ASSERT_EQ(agent.StartListener(), 0);
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPRegister", 1, 10000)) << agent.LogTail(60) << registrar.folder.Log();
    ASSERT_TRUE(agent.Pump([&] { return !SIPIsListenerStarting(account); }, 5000));
    agent.ClearEvents();

    const DWORD start = 100000;
    SIPKeepAliveState state{start, start};
    if (refresh) {
      ASSERT_TRUE(SIPKeepAlivePass(account, &state, start + 14100));
    } else {
      EXPECT_FALSE(SIPKeepAlivePass(account, &state, start + 15100));
    }
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPRegisterExpired", 1, 8000)) << agent.LogTail(40);
    agent.Idle(200);
    EXPECT_EQ(agent.EventNames(),
              (std::vector<std::string>{"ZELOnSIPError", "ZELOnSIPUnRegister", "ZELOnSIPRemoteDisconnect",
                                        "ZELOnSIPLocalDisconnect", "ZELOnSIPRegisterExpired"}));
    ASSERT_EQ(agent.Events()[0].arguments.size(), 1u);
    EXPECT_EQ(agent.Events()[0].arguments[0].number, SIP_ERROR_REGISTRATION_LAPSED);
    EXPECT_FALSE(SIPIsListening(account));
    // sipp counts the refresh it waited for in vain as a failed call.
    EXPECT_EQ(registrar.sipp.Wait(10000), refresh ? 0 : 1) << registrar.folder.Log();
  }
}

// kamailio as registrar (digest) and record-routing proxy: the account registers, sipp calls it
// through the proxy and it calls sipp through the proxy (ACK and BYE follow the route set), and
// the stop unregisters it.
TEST(CallAgentPeer, KamailioRegistrarAndProxy) {
  if (!PeerProgramInstalled(kKamailio)) GTEST_SKIP() << "kamailio is not installed";
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  PeerFolder folder;
  const int port = PeerFreePort(SOCK_DGRAM);
  const std::string config = PeerFillTemplate(PeerReadFile(test_tree::Source("tests/call/kamailio_proxy.cfg")),
                                              {{"PORT", std::to_string(port)}, {"PASSWORD", "k4m s3cret"}});
  PeerProcess kamailio;
  ASSERT_TRUE(PeerStartKamailio(&kamailio, folder.path, config, port)) << folder.Log();

  AgentHarness agent;
  AgentSettings settings;
  settings.password = "k4m s3cret";
  settings.serverPort = port;
  settings.listenerStart = true;
  settings.registerExpiration = 60;
  ASSERT_TRUE(agent.Start(settings));
  SIPTransactionPtr account = agent.Account();
  ASSERT_EQ(agent.StartListener(), 0);
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPRegister", 1, 10000)) << agent.LogTail(60) << folder.Log();
  ASSERT_TRUE(agent.Pump([&] { return !SIPIsListenerStarting(account); }, 5000));

  {
    // sipp calls alice at the proxy; the agent answers.
    PeerFolder sippFolder;
    PeerProcess sipp;
    ASSERT_NE(StartSippOnFreePort(sipp, sippFolder, SOCK_DGRAM,
                                  [&](int p) {
                                    std::vector<std::string> args = SippArguments(
                                        Scenario("via_proxy_uac.xml"), p, false, "127.0.0.1:" + std::to_string(port));
                                    args.insert(args.end() - 1,
                                                {"-trace_msg", "-message_file", sippFolder.path + "/messages.log"});
                                    return args;
                                  }),
              0)
        << sippFolder.Log();
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 8000)) << agent.LogTail(60) << sippFolder.Log() << folder.Log();
    EXPECT_EQ(SIPMemberAcceptInvite(agent.Events().back().transaction), ZELERROR_NOERROR);
    ASSERT_TRUE(agent.Pump([&] { return sipp.Wait(0) != -1000; }, 10000)) << agent.LogTail(60) << sippFolder.Log();
    EXPECT_EQ(sipp.Wait(0), 0) << agent.LogTail(80) << sippFolder.Log()
                               << PeerReadFile(sippFolder.path + "/messages.log");
    EXPECT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 5000));
  }
  {
    // The agent calls bob through the proxy; ACK and BYE go by the route set the 200 gave.
    PeerFolder sippFolder;
    PeerProcess sipp;
    const int sippPort = StartSippOnFreePort(sipp, sippFolder, SOCK_DGRAM, [](int p) {
      return SippArguments(Scenario("via_proxy_uas.xml"), p, false);
    });
    ASSERT_NE(sippPort, 0) << sippFolder.Log();
    SIPTransactionPtr call = agent.NewCall();
    ASSERT_EQ(SIPMemberInvite(call, ("sip:bob@127.0.0.1:" + std::to_string(sippPort)).c_str()), ZELERROR_NOERROR);
    ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 2, 8000)) << agent.LogTail(60) << sippFolder.Log();
    EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
    ASSERT_TRUE(agent.Pump([&] { return sipp.Wait(0) != -1000; }, 10000)) << agent.LogTail(60) << sippFolder.Log();
    EXPECT_EQ(sipp.Wait(0), 0) << agent.LogTail(80) << sippFolder.Log();
    EXPECT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 2, 5000));
    const std::string route = "\r\nRoute: <sip:127.0.0.1:" + std::to_string(port) + ";lr";
    // A BYE sent again by Timer E before its 200 was read counts once.
    const std::vector<std::string> sent = SentStarting(agent, "");
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [&](const std::string& text) { return text.find(route) != std::string::npos; }),
              2)
        << "the ACK and the BYE";
  }

  EXPECT_NE(SIPStopListener(account), 0);
  ASSERT_TRUE(agent.WaitEvent("ZELOnSIPRegisterFinalized", 1, 10000)) << agent.LogTail(40) << folder.Log();
  EXPECT_EQ(agent.EventNames(),
            (std::vector<std::string>{"ZELOnSIPLocalConnect", "ZELOnSIPRemoteConnect", "ZELOnSIPRegister",
                                      "ZELOnSIPInvite", "ZELOnAcceptSIPInvite", "ZELOnSIPInviteFinalized",
                                      "ZELOnSIPInvite", "ZELOnSIPInviteRinging", "ZELOnAcceptSIPInvite",
                                      "ZELOnSIPInviteFinalized", "ZELOnSIPUnRegister", "ZELOnSIPRemoteDisconnect", "ZELOnSIPLocalDisconnect",
                                      "ZELOnSIPRegisterFinalized"}));
  kamailio.Stop();
}

}  // namespace
