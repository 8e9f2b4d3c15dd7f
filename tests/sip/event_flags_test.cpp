// The listener's connect flags are shared by the start thread, the UI thread and every sender: a
// failed send clears "remote connect fired" under the same lock the start thread uses, so the
// next registration fires the event again. Run under the thread sanitizer this also shows that
// the two never touch the flags unordered.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/heap.h"
#include "sip/listener.h"
#include "sip/send.h"
#include "sip_test_support.h"

namespace {

std::mutex g_flagsLock;
std::vector<std::string> g_flagEvents;

void OnFlagEvent(const SIPTransactionPtr&, const char* name, INT32, DWORD, const SIPTransactionPtr&) {
  std::lock_guard<std::mutex> hold(g_flagsLock);
  g_flagEvents.emplace_back(name);
}
const SIPListenerHooks kHooks = {OnFlagEvent, nullptr};

int RemoteConnects() {
  std::lock_guard<std::mutex> hold(g_flagsLock);
  int n = 0;
  for (const std::string& e : g_flagEvents) n += e == "ZELOnSIPRemoteConnect" ? 1 : 0;
  return n;
}

TEST(SipListenerEventFlags, FailedSendClearsRemoteConnectUnderTheLock) {
  SipTestServices services;
  {
    std::lock_guard<std::mutex> hold(g_flagsLock);
    g_flagEvents.clear();
  }
  SIPSetListenerHooks(&kHooks);
  // A TCP account whose server refuses connections: bound, not listening.
  SOCKET refusing = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int length = sizeof at;
  getsockname(refusing, reinterpret_cast<sockaddr*>(&at), &length);
  const int port = ntohs(at.sin_port);
  const std::string wire = "OPTIONS sip:bob@127.0.0.1:" + std::to_string(port) +
                           " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKf\r\n"
                           "From: <sip:me@127.0.0.1>;tag=f\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: flags1\r\n"
                           "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  SIPTransactionPtr account = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  ASSERT_TRUE(ParseWire(wire, account).IsSet());
  account->Account.Outbound = 1;
  account->Listener.Transport = 2;
  account->Listener.ServerAddress = at.sin_addr.s_addr;
  account->Listener.ServerPort = port;
  account->MessageBuffer = StrDupExt(wire.c_str());
  account->State = SIP_STATE_COMPLETED;  // registered: the connect events fire

  SIPFireConnectEvents(account);
  ASSERT_EQ(RemoteConnects(), 1);
  SIPFireConnectEvents(account);
  EXPECT_EQ(RemoteConnects(), 1);  // fired once per connection

  // The UI thread reports registrations while another thread's sends fail.
  std::thread registrations([&] {
    for (int i = 0; i < 200; ++i) SIPFireConnectEvents(account);
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(SendSIPMessage(account, 0), SIP_SEND_CONNECT_FAILED);
  registrations.join();

  EXPECT_EQ(SendSIPMessage(account, 0), SIP_SEND_CONNECT_FAILED);
  EXPECT_EQ(account->Listener.EventFlags & 6u, 4u);  // remote connect cleared, registered kept
  const int before = RemoteConnects();
  SIPFireConnectEvents(account);
  EXPECT_EQ(RemoteConnects(), before + 1);  // the next registration announces the connection again

  SIPSetListenerHooks(nullptr);
  SIPCloseRootRelatedConnections(1, account);
  closesocket(refusing);
}

}  // namespace
