// The listener start and stop against in-test peers on loopback: a registrar answering REGISTER,
// one that never answers, and a name server for SRV. Socket events arrive through a real window
// queue, which the test thread pumps while the start thread runs.
#include "sip/listener.h"

#include <gtest/gtest.h>
#include <platform/asyncselect.h>
#include <platform/clock.h>
#include <platform/dns.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "listener_peers.h"
#include "sip/builder.h"
#include "sip/receive.h"
#include "sip/routing.h"
#include "sip/send.h"
#include "sip/timers.h"
#include "sip_test_support.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_events;
int g_unregisters = 0;
int g_closes = 0;

std::vector<std::string> Events() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_events;
}
void Record(const std::string& event) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.push_back(event);
}

// The user agent as far as the listener needs it: the first REGISTER, its outcome, the events.
BOOL SendRegister(const SIPTransactionPtr& root) {
  SIPTransactionPtr none;
  SIPTransactionPtr t = SIPCreateTransaction(root, none, none);
  SIPGenerateTag(t->From.Tag, sizeof t->From.Tag);
  t->Type = 2;
  t->CSeqNumber = 1;
  std::strcpy(t->UserAgent, "listener test");
  // Built before it is listed, so the listed request record holds the REGISTER's identity.
  if (!SIPPrepareRequestBuffer("REGISTER", "", "", t).IsSet()) return 0;
  SIPPushTransaction(2, t, none, none);
  if (!SIPSetTransactionState(t, SIP_STATE_TRYING)) return 0;
  return SendSIPMessage(t, 0) == 1 ? 1 : 0;
}
BOOL SendUnregister(const SIPTransactionPtr&) {
  std::lock_guard<std::mutex> hold(g_lock);
  return ++g_unregisters;
}
void OnSuccess(INT32 type, const SIPTransactionPtr& t, const SIPTransactionPtr&) {
  if (type != 2) return;
  SIPTransactionPtr root = SIPGetRootTransaction(t);
  SIPLock();
  root->State = SIP_STATE_COMPLETED;
  SIPUnlock();
  SIPSetRegisterResult(t, 1);
  SIPFireConnectEvents(root);
}
void OnFinal(INT32, const SIPTransactionPtr& t, const SIPTransactionPtr&) {
  SIPSetRegisterResult(t, 0);
}
// An event whose further argument is its own transaction's object is marked "/self".
void OnEvent(const SIPTransactionPtr& t, const char* name, INT32 number, DWORD flags,
             const SIPTransactionPtr& argument) {
  std::string event = std::string(name) + "/" + std::to_string(number) + "/" + std::to_string(flags);
  if (argument.IsSet()) event += argument.get() == t.get() ? "/self" : "/other";
  Record(event);
}
void OnDisconnected(const SIPTransactionPtr&) {
  Record("disconnected");
}
void OnClose(const SIPTransactionPtr&) {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_closes;
}
void Route(const SIPTransactionPtr& owner, const SIPReceivedMessage& message) {
  SIPListenerProcessReceived(message, owner);
}

const SIPRoutingHandlers kRouting = {nullptr, nullptr, OnSuccess, OnFinal, nullptr, nullptr, nullptr, nullptr};
const SIPListenerHooks kListenerHooks = {OnEvent, OnDisconnected};
const SIPTimerHooks kTimerHooks = {nullptr, OnClose, nullptr, nullptr};

UINT g_socketMessage = 0;
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_socketMessage) {
    SIPOnSocketMessage(wParam, lParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_events.clear();
      g_unregisters = 0;
      g_closes = 0;
    }
    g_socketMessage = RegisterWindowMessageA("CMSG_WSA_SIPTCP_EVENTMESSAGE");
    static const bool registered = [] {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = Procedure;
      windowClass.lpszClassName = "ZelccSipListenerTest";
      return RegisterClassA(&windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
    window_ = CreateWindowExA(0, "ZelccSipListenerTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    SIPInstallWindowNotifier(window_, g_socketMessage);
    SIPSetMessageRouter(Route);
    SIPSetRoutingHandlers(&kRouting);
    SIPSetListenerHooks(&kListenerHooks);
    SIPSetTimerHooks(&kTimerHooks);
    SIPHooks hooks{};
    hooks.SIPREGISTERSendRequest = SendRegister;
    hooks.SIPUnREGISTERSendRequest = SendUnregister;
    SIPSetHooks(&hooks);

    root_ = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    SIPAccount& a = root_->Account;
    std::strcpy(a.User, "alice");
    std::strcpy(a.DisplayName, "Alice");
    std::strcpy(a.Domain, "example.test");
    a.Outbound = 2;
    std::strcpy(root_->From.Address.User, "alice");
    std::strcpy(root_->From.Address.Host, "example.test");
  }

  void TearDown() override {
    Wait([] { return false; }, 50);
    SIPRemoveListenerKey(root_);
    SIPCloseRootRelatedConnections(1, root_);
    SIPSetHooks(nullptr);
    SIPSetTimerHooks(nullptr);
    SIPSetListenerHooks(nullptr);
    SIPSetRoutingHandlers(nullptr);
    SIPSetMessageRouter(nullptr);
    SIPSetSocketNotifier(nullptr);
    DnsSetResolverServer(nullptr);
    DestroyWindow(window_);
  }

  // Pumps the window queue until `done` or the time passed.
  template <class Done>
  bool Wait(Done done, DWORD milliseconds = 10000) {
    const ULONGLONG until = GetTickCount64() + milliseconds;
    MSG msg{};
    while (GetTickCount64() < until) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      if (done()) return true;
      Sleep(2);
    }
    return done();
  }
  bool WaitStarted(DWORD milliseconds = 10000) {
    const bool ended = Wait([this] { return !SIPIsListenerStarting(root_); }, milliseconds);
    if (!ended) {
      for (const std::string& line : SipTestServices::Lines()) ADD_FAILURE() << line;
    }
    return ended;
  }
  void UseProxy(int port) {
    std::snprintf(root_->Account.ProxyURI, sizeof root_->Account.ProxyURI, "127.0.0.1:%d", port);
  }

  SipTestServices services_;
  HWND window_ = nullptr;
  SIPTransactionPtr root_;
};

// Without SRV records the proxy's own host and port is the one server: it is bound, armed and
// registered, and the connect events go out in order.
TEST_F(ListenerTest, RegistersWithTheProxyWithoutSrvRecords) {
  NameServer names({});
  DnsSetResolverServer(&names.address());
  Registrar registrar(false, true);
  UseProxy(registrar.port());

  ASSERT_EQ(SIPStartListener(root_), 0);
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(names.Queried(), std::vector<std::string>{"_sip._udp.127.0.0.1"});
  EXPECT_STREQ(root_->Account.ServerList[0], ("127.0.0.1:" + std::to_string(registrar.port())).c_str());
  EXPECT_STREQ(root_->Account.ServerList[1], "");
  EXPECT_EQ(root_->Listener.Connected, 1);
  EXPECT_EQ(root_->Listener.Transport, 1);  // 0 means UDP
  EXPECT_EQ(root_->Listener.ServerPort, registrar.port());
  EXPECT_STREQ(root_->Listener.LocalAddressText, "127.0.0.1");
  EXPECT_EQ(root_->Account.ContactPort, root_->Listener.LocalPort);
  EXPECT_EQ(Events(), (std::vector<std::string>{"!ZELOnSIPLocalConnect/0/512", "ZELOnSIPRemoteConnect/0/512",
                                                "ZELOnSIPRegister/1/512"}));

  // One REGISTER, sent from the armed listener socket; no probe without its option.
  const std::vector<ReceivedRequest> requests = registrar.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text.rfind("REGISTER sip:example.test SIP/2.0\r\n", 0), 0u) << requests[0].text;
  EXPECT_EQ(requests[0].sourcePort, root_->Listener.LocalPort);
  EXPECT_NE(HeaderValue(requests[0].text, "Via").find("127.0.0.1:" + std::to_string(root_->Listener.LocalPort)),
            std::string::npos);
  SIPSocketPtr socket = SIPGetConnectionSocket(0, root_);
  ASSERT_TRUE(socket.IsSet());

  // Connected: a second start does nothing; the stop sends the final REGISTER.
  EXPECT_EQ(SIPStartListener(root_), SIP_LISTENER_RUNNING);
  EXPECT_EQ(SIPStopListener(root_), 1);
  EXPECT_EQ(g_unregisters, 1);
}

// A registered account whose socket now leaves from another address or port (the network moved
// under it) takes the new one as its contact and asks the page, once, to register again; nothing
// changes while a REGISTER is under way, nor for a transaction that is not the account.
TEST_F(ListenerTest, ConnectionUpdateAfterTheLocalAddressChanged) {
  NameServer names({});
  DnsSetResolverServer(&names.address());
  Registrar registrar(false, true);
  UseProxy(registrar.port());
  ASSERT_EQ(SIPStartListener(root_), 0);
  ASSERT_TRUE(WaitStarted());
  const INT32 port = root_->Listener.LocalPort;
  const size_t connected = Events().size();
  auto goStale = [this] {
    root_->Listener.LocalAddress = inet_addr("10.1.2.3");
    std::strcpy(root_->Listener.LocalAddressText, "10.1.2.3");
    std::strcpy(root_->Account.ContactAddress, "10.1.2.3");
    root_->Listener.LocalPort = 4000;
    root_->Account.ContactPort = 4000;
  };

  EXPECT_EQ(SIPUpdateConnection(root_), 0);  // nothing moved
  EXPECT_TRUE(SipTestServices::Logged("Last( 127.0.0.1:" + std::to_string(port) + " ), New( 127.0.0.1:" +
                                      std::to_string(port) + " )"));

  goStale();
  SIPLock();
  root_->State = SIP_STATE_PROCEEDING;
  SIPUnlock();
  EXPECT_EQ(SIPUpdateConnection(root_), 0);
  EXPECT_TRUE(SipTestServices::Logged("- Re-register in progress, defering..."));
  EXPECT_EQ(root_->Listener.LocalPort, 4000);
  SIPLock();
  root_->State = SIP_STATE_COMPLETED;
  SIPUnlock();

  SIPTransactionPtr child = SIPCreateTransaction(root_, SIPTransactionPtr(), SIPTransactionPtr());
  EXPECT_EQ(SIPUpdateConnection(child), 0);

  EXPECT_EQ(SIPUpdateConnection(root_), 1);
  EXPECT_EQ(SIPUpdateConnection(root_), 0);  // told once
  EXPECT_STREQ(root_->Listener.LocalAddressText, "127.0.0.1");
  EXPECT_EQ(root_->Listener.LocalAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(root_->Listener.LocalPort, port);
  EXPECT_STREQ(root_->Account.ContactAddress, "127.0.0.1");
  EXPECT_EQ(root_->Account.ContactPort, port);
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), connected + 1);
  EXPECT_EQ(events.back(), "!ZELOnSIPConnectionParametersChanged/0/513/self");
  EXPECT_TRUE(SipTestServices::Logged("- Re-register to update contact info"));
}

// SRV priorities decide the order (5 before 10); a server that never answers is given up after
// the registration time-out and its margin, and the next one registers.
TEST_F(ListenerTest, SrvOrderAndASilentServer) {
  Registrar silent(false, false);
  Registrar registrar(false, true);
  NameServer names(
      {{"_sip._udp.example.test", {{10, registrar.port(), "127.0.0.1"}, {5, silent.port(), "127.0.0.1"}}}});
  DnsSetResolverServer(&names.address());
  std::strcpy(root_->Account.ProxyURI, "example.test");
  root_->Account.RegisterTimeout = 1;

  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ(SIPStartListener(root_), 0);
  EXPECT_STREQ(root_->Account.ServerList[0], ("127.0.0.1:" + std::to_string(silent.port())).c_str());
  EXPECT_STREQ(root_->Account.ServerList[1], ("127.0.0.1:" + std::to_string(registrar.port())).c_str());
  ASSERT_TRUE(WaitStarted());
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_GE(elapsed, 1000u + SIP_LISTENER_REGISTER_MARGIN_MS);
  EXPECT_LT(elapsed, 1000u + SIP_LISTENER_REGISTER_MARGIN_MS + 2000u);
  EXPECT_EQ(silent.Requests().size(), 1u);
  EXPECT_EQ(registrar.Requests().size(), 1u);
  EXPECT_EQ(root_->Account.ServerIndex, 1);
  EXPECT_EQ(root_->Listener.Connected, 1);
  EXPECT_EQ(root_->Listener.ServerPort, registrar.port());
  EXPECT_TRUE(SipTestServices::Logged("[REGISTER TIMEOUT]"));
  EXPECT_EQ(root_->EndReason, 0u);
}

// Servers that cannot be used: a name that does not resolve ends the start with 501 before any
// thread work; a server that is the listener itself is skipped, and the list running out ends
// with 920, "refused" and the disconnection events.
TEST_F(ListenerTest, UnusableServers) {
  NameServer names({});
  DnsSetResolverServer(&names.address());
  std::strcpy(root_->Account.ProxyURI, "bad..test:5060");
  EXPECT_EQ(SIPStartListener(root_), SIP_LISTENER_UNRESOLVED);
  ASSERT_TRUE(WaitStarted());
  EXPECT_TRUE(Events().empty());

  // The proxy port is the listener's own local port.
  int own = 0;
  {
    Registrar probe(false, false);
    own = probe.port();
  }
  UseProxy(own);
  root_->Account.ProxyLocalPort = own;
  EXPECT_EQ(SIPStartListener(root_), 0);
  ASSERT_TRUE(WaitStarted());
  EXPECT_TRUE(SipTestServices::Logged("[LISTENER LOOPBACK]"));
  EXPECT_EQ(root_->Listener.Connected, 0);
  EXPECT_EQ(root_->Listener.ResultCode, SIP_LISTENER_NO_SERVER);
  EXPECT_EQ(root_->EndReason, SIP_END_REFUSED);
  EXPECT_EQ(Events(), (std::vector<std::string>{"!ZELOnSIPLocalConnect/0/512", "disconnected"}));
  EXPECT_FALSE(SIPGetConnectionSocket(0, root_).IsSet());  // nothing stays open
}

// A stop while the start thread waits for the REGISTER answer ends the wait at once.
TEST_F(ListenerTest, StopWhileConnecting) {
  NameServer names({});
  DnsSetResolverServer(&names.address());
  Registrar silent(false, false);
  UseProxy(silent.port());
  ASSERT_EQ(SIPStartListener(root_), 0);
  ASSERT_TRUE(Wait([&] { return !silent.Requests().empty(); }));
  EXPECT_EQ(SIPStartListener(root_), SIP_LISTENER_RUNNING);
  const ULONGLONG stopped = GetTickCount64();
  EXPECT_EQ(SIPStopListener(root_), 1);
  EXPECT_EQ(g_closes, 1);
  ASSERT_TRUE(WaitStarted());
  EXPECT_LT(GetTickCount64() - stopped, 1000u);
  EXPECT_EQ(root_->EndReason & SIP_END_FINALIZED, SIP_END_FINALIZED);
  EXPECT_EQ(root_->Listener.Connected, 0);
  EXPECT_EQ(Events().back(), "disconnected");
  EXPECT_EQ(SIPStopListener(root_), 0);  // ended: nothing more to do
}

// Two accounts of one user and server: the second start thread finds the key and ends with 105.
TEST_F(ListenerTest, SecondListenerForTheSameUserAndServer) {
  NameServer names({});
  DnsSetResolverServer(&names.address());
  Registrar registrar(false, true);
  UseProxy(registrar.port());
  ASSERT_EQ(SIPStartListener(root_), 0);
  ASSERT_TRUE(WaitStarted());

  SIPTransactionPtr twin = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  std::memcpy(&twin->Account.User, &root_->Account.User, sizeof twin->Account.User);
  std::memcpy(&twin->Account.ProxyURI, &root_->Account.ProxyURI, sizeof twin->Account.ProxyURI);
  twin->Account.Outbound = 2;
  EXPECT_EQ(SIPStartListener(twin), 0);
  ASSERT_TRUE(Wait([&] { return !SIPIsListenerStarting(twin); }));
  EXPECT_TRUE(SipTestServices::Logged("[[ALREADY EXISTS]"));
  EXPECT_EQ(registrar.Requests().size(), 1u);
  EXPECT_EQ(twin->Listener.Connected, 0);
}

// TCP: the listener socket listens and is armed for accepts; a connection made to it is entered
// with the connection mask. The REGISTER goes over its own connection to the registrar.
TEST_F(ListenerTest, TcpListenerAcceptsConnections) {
  NameServer names({});
  DnsSetResolverServer(&names.address());
  Registrar registrar(true, true);
  UseProxy(registrar.port());
  root_->Listener.Transport = 2;
  ASSERT_EQ(SIPStartListener(root_), 0);
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(names.Queried(), std::vector<std::string>{"_sip._tcp.127.0.0.1"});
  EXPECT_EQ(root_->Listener.Connected, 1);
  SIPSocketPtr listening = SIPGetConnectionSocket(1, root_);
  ASSERT_TRUE(listening.IsSet());
  int accepting = 0;
  socklen_t length = sizeof accepting;
  ASSERT_EQ(getsockopt(listening->Socket, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length), 0);
  EXPECT_EQ(accepting, 1);

  const LONG before = SIPConnectionCount();
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<u_short>(root_->Listener.LocalPort));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(Wait([&] { return SIPConnectionCount() > before; }));
  sockaddr_in mine{};
  int mineLength = sizeof mine;
  getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mineLength);
  EXPECT_TRUE(SIPFindConnection(mine.sin_addr.s_addr, ntohs(mine.sin_port), root_).IsSet());
  closesocket(client);

  // The connection check reads the listening socket's port.
  const INT32 port = root_->Listener.LocalPort;
  root_->Listener.LocalPort = port + 1;
  EXPECT_EQ(SIPUpdateConnection(root_), 1);
  EXPECT_EQ(root_->Account.ContactPort, port);
}

// The public-address probe: a REGISTER from another, unarmed socket before the listener's own;
// the server's view of it reaches the log, and a forged answer from elsewhere is not believed.
TEST_F(ListenerTest, PublicAddressProbe) {
  NameServer names({});
  DnsSetResolverServer(&names.address());
  Registrar registrar(false, true);
  registrar.ForgeFirst(true);
  UseProxy(registrar.port());
  root_->Account.Options = 4;
  ASSERT_EQ(SIPStartListener(root_), 0);
  ASSERT_TRUE(WaitStarted());
  const std::vector<ReceivedRequest> requests = registrar.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].sourcePort, root_->Listener.LocalPort);
  EXPECT_EQ(requests[1].sourcePort, root_->Listener.LocalPort);
  EXPECT_TRUE(SipTestServices::Logged("Probe Public IP: \"127.0.0.1:" + std::to_string(requests[0].sourcePort) + "\""));
  EXPECT_FALSE(SipTestServices::Logged("Probe Public IP: \"127.0.0.1:1\""));
  // The probe's learning stays with the probe.
  EXPECT_EQ(root_->Account.ContactPort, root_->Listener.LocalPort);
  EXPECT_STREQ(root_->Account.PublicAddress, "");
  EXPECT_EQ(root_->Listener.Connected, 1);
}

TEST(SipSplitHostPort, Table) {
  struct {
    const char* text;
    INT32 defaultPort;
    BOOL colon;
    const char* host;
    INT32 port;
  } cases[] = {
      {"sip.example.test:5080", 5060, 1, "sip.example.test", 5080},
      {"sip.example.test", 5060, 0, "sip.example.test", 5060},
      {"sip.example.test", 0, 0, "sip.example.test", -7},  // no default: the port is left alone
      {"", 3478, 0, "", 3478},
  };
  for (const auto& c : cases) {
    std::string host;
    INT32 port = -7;
    EXPECT_EQ(SplitHostPort(c.text, &host, &port, c.defaultPort), c.colon) << c.text;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace
