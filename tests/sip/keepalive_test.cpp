/*
 * Drives SIPKeepAlivePass with made-up tick counts, so hours of registration time are covered
 * without waiting. Each simulated pass is 250 ms after the last, and the tests note the pass at
 * which a refresh, an error or a ping happens. Refreshes and errors are seen through a hook and an
 * error sink that write to globals, which each use resets first. The ping test adds a real
 * loopback UDP socket to receive what was sent, and the last test checks how the address seen by
 * the server is read from a response.
 */
#include "sip/keepalive.h"

#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/connection.h"
#include "sip/send.h"
#include "sip_test_support.h"

namespace {

int g_refreshes = 0;
std::vector<INT32> g_errors;
BOOL Refresh(const SIPTransactionPtr&) {
  ++g_refreshes;
  return 1;
}
void KeepaliveOnError(const SIPTransactionPtr&, INT32 code) {
  g_errors.push_back(code);
}

SIPTransactionPtr Registered(INT32 expiry) {
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  t->Listener.RegisterExpiry = expiry;
  std::strcpy(t->Listener.ServerAddressText, "127.0.0.1");
  // The ping interval of 3600 s lies beyond the latest refresh expected here, at 3240.25 s.
  t->Account.NATKeepAlive = 3600;
  return t;
}

// Seconds after the last REGISTER at which the refresh goes out, with passes every 250 ms.
double RefreshAfter(INT32 expiry) {
  SIPTransactionPtr t = Registered(expiry);
  g_refreshes = 0;
  // Both ticks start at 1000, so a pass at 1000 + ms is exactly ms after the last REGISTER.
  SIPKeepAliveState state{1000, 1000};
  for (DWORD ms = 250; ms <= static_cast<DWORD>(expiry) * 1000u; ms += 250) {
    EXPECT_TRUE(SIPKeepAlivePass(t, &state, 1000 + ms));
    if (g_refreshes > 0) return ms / 1000.0;
  }
  // Reached when the whole expiry went by without a refresh; it equals none of the expected times.
  return -1;
}

TEST(SipKeepAlive, RefreshScheduleAndExpiry) {
  SipTestServices services;
  SIPHooks hooks{};
  hooks.SIPREGISTERSendRequest = Refresh;
  SIPSetHooks(&hooks);
  SIPSetErrorEventSink(KeepaliveOnError);
  // In these cases the margin is a tenth of the expiry in whole seconds. For 3600 s the refresh is
  // due after 3240 s, and the first pass beyond that is a quarter second later.
  EXPECT_EQ(RefreshAfter(3600), 3240.25);  // margin 360 s
  EXPECT_EQ(RefreshAfter(15), 14.25);      // margin 1 s
  EXPECT_EQ(RefreshAfter(25), 23.25);      // margin 2 s

  // A registration not refreshed within its expiry (here the passes stalled after the refresh)
  // ends with 921, also across a wrap of the tick count.
  SIPTransactionPtr t = Registered(15);
  g_refreshes = 0;
  g_errors.clear();
  // The start is 4096 ms before the 32-bit tick count wraps, so the refresh at 14250 ms falls
  // after the wrap. The unsigned difference still comes out right.
  const DWORD start = 0xFFFFF000u;
  SIPKeepAliveState state{start, start};
  DWORD now = start;
  while (g_refreshes == 0) {
    now += 250;
    ASSERT_TRUE(SIPKeepAlivePass(t, &state, now));
  }
  EXPECT_EQ(now - start, 14250u);
  // This pass comes 15.25 s after the refresh, just past the 15 s expiry.
  EXPECT_FALSE(SIPKeepAlivePass(t, &state, now + 15250));
  EXPECT_EQ(g_refreshes, 1);
  EXPECT_EQ(g_errors, std::vector<INT32>{921});
  EXPECT_EQ(t->EndReason, SIP_END_EXPIRED);
  EXPECT_FALSE(SIPKeepAlivePass(t, &state, now + 15500));  // an ended transaction stops the thread
  SIPSetErrorEventSink(nullptr);
}

TEST(SipKeepAlive, UdpPingsAtTheInterval) {
  SipTestServices services;
  SOCKET server = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at);
  int length = sizeof at;
  getsockname(server, reinterpret_cast<sockaddr*>(&at), &length);
  SIPTransactionPtr t = Registered(0);
  std::strcpy(t->From.Address.User, "alice");
  std::strcpy(t->From.Address.Host, "a.example");
  t->Account.NATKeepAlive = 30;
  t->Listener.ServerAddress = at.sin_addr.s_addr;
  t->Listener.ServerPort = ntohs(at.sin_port);
  SIPSocketPtr s = SIPNewSocket(socket(AF_INET, SOCK_DGRAM, 0));
  SIPAddConnection(s, SIP_MASK_CONNECTION, at.sin_addr.s_addr, ntohs(at.sin_port), t, 0);

  // 0, the default, sends none at all.
  for (const auto& [seconds, expected] :
       {std::pair<INT32, std::vector<DWORD>>{0, {}}, {30, {30250, 60500, 90750}}}) {
    t->Account.NATKeepAlive = seconds;
    // The ticks start again for each interval. With 30 s, pings fall at 30250, 60500 and 90750,
    // because each wait counts from the pass that sent the last ping, not from a fixed grid.
    SIPKeepAliveState state{0, 0};
    std::vector<DWORD> pings;
    for (DWORD now = 250; now <= 95000; now += 250) {
      // A changed LastPingTick on the connection is what shows that this pass sent a ping.
      const DWORD before = s->LastPingTick;
      SIPKeepAlivePass(t, &state, now);
      if (s->LastPingTick != before) pings.push_back(now);
    }
    EXPECT_EQ(pings, expected) << "NATKeepAlive " << seconds;
  }
  // The time limit makes a missing ping fail the test after a second instead of blocking it.
  timeval wait{1, 0};
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[16];
  EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "\r\n");
  EXPECT_TRUE(SipTestServices::Logged("NAT Keep Alive (2 Bytes) to 127.0.0.1:"));
  SIPCloseRootRelatedConnections(1, t);
  closesocket(server);
}

TEST(SipKeepAlive, ReceivedAddress) {
  SIPTransactionPtr m = ParseWire(
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2:5062;received=198.51.100.7;rport=40100;branch=z9hG4bKa\r\n"
      "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>;tag=2\r\nCall-ID: k\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n");
  std::string address;
  INT32 port = 0;
  ASSERT_TRUE(SIPGetReceivedAddress(m.get(), &address, &port));
  EXPECT_EQ(address, "198.51.100.7");
  EXPECT_EQ(port, 40100);
  m->Via[0].Received[0] = '\0';
  m->Via[0].RPort = 0;
  ASSERT_TRUE(SIPGetReceivedAddress(m.get(), &address, &port));
  EXPECT_EQ(address, "10.0.0.2");
  EXPECT_EQ(port, 5062);
}

}  // namespace
