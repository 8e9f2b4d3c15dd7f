/*
 * Drives the SIP receive path with real loopback sockets and a message-only window. Socket events
 * go to that window, whose procedure passes them to SIPOnSocketMessage, and a router installed by
 * the test stores the header of each message delivered to it. Window messages are dispatched while
 * Pump runs on the test's thread, so every wait goes through it. The router, the registered
 * message number and the notifier are set up before the first socket is added.
 */
#include <gtest/gtest.h>
#include <platform/asyncselect.h>
#include <platform/clock.h>
#include <platform/sockets.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

#include "sip/receive.h"
#include "sip_test_support.h"

namespace {

// Shared by the router callback, which has no context argument, and the test, which clears it
// before it starts counting.
std::vector<std::string>& Headers() {
  static std::vector<std::string> headers;
  return headers;
}
void NotifyRouter(const SIPTransactionPtr&, const SIPReceivedMessage& message) {
  Headers().emplace_back(message.Header);
}

// Must be set before the window exists: while it is 0, the procedure would take WM_NULL, which is
// also 0, for a socket event.
UINT g_socketMessage = 0;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_socketMessage) {
    SIPOnSocketMessage(wParam, lParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Pumps the thread's queue until `done` or the time passed.
template <class Done>
void Pump(Done done, DWORD milliseconds = 2000) {
  // The inner loop drains the whole queue before `done` is asked again, so a count can pass the
  // awaited one. Callers therefore check the exact value afterwards.
  const ULONGLONG until = GetTickCount64() + milliseconds;
  MSG msg{};
  while (!done() && GetTickCount64() < until) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(2);
  }
}

// Port 0 lets the system choose a free port, and getsockname reads back which one it chose.
sockaddr_in LoopbackAddress(SOCKET s) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  return a;
}

// Socket events reach the window's queue and the receive path: UDP datagrams, then a TCP listener
// that accepts a connection, reads a message sent in two parts, and sees the peer close.
TEST(SipSocketNotifications, ThroughTheWindowQueue) {
  SipTestServices services;
  Headers().clear();
  SIPSetMessageRouter(NotifyRouter);
  g_socketMessage = RegisterWindowMessageA("CMSG_WSA_SIPTCP_EVENTMESSAGE");
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = Procedure;
  windowClass.lpszClassName = "ZelccSipNotifyTest";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "ZelccSipNotifyTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SIPInstallWindowNotifier(window, g_socketMessage);

  SIPTransactionPtr udpOwner = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  SOCKET udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in udpAt = LoopbackAddress(udp);
  SIPSocketPtr udpRecord = SIPNewSocket(udp);
  ASSERT_TRUE(SIPAddConnection(udpRecord, SIP_MASK_CONNECTION, 0, 0, udpOwner, 1));
  SOCKET peer = socket(AF_INET, SOCK_DGRAM, 0);
  const std::string m1 = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nCall-ID: n1\r\nContent-Length: 0\r\n\r\n";
  // All three are sent before the queue is pumped, so several can be waiting when the first read
  // event is handled.
  for (int i = 0; i < 3; ++i) sendto(peer, m1.data(), m1.size(), 0, reinterpret_cast<sockaddr*>(&udpAt), sizeof udpAt);
  Pump([] { return Headers().size() >= 3; });
  EXPECT_EQ(Headers().size(), 3u);  // every datagram, even when they came together

  SIPTransactionPtr tcpOwner = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  tcpOwner->Listener.Transport = 2;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in tcpAt = LoopbackAddress(listener);
  listen(listener, 4);
  ASSERT_TRUE(SIPAddConnection(SIPNewSocket(listener), SIP_MASK_LISTENING, 0, 0, tcpOwner, 1));
  // Taken after the listener was added, so the accepted connection alone accounts for the step to
  // before + 1.
  const LONG before = SIPConnectionCount();
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&tcpAt), sizeof tcpAt), 0);
  Pump([&] { return SIPConnectionCount() > before; });
  ASSERT_EQ(SIPConnectionCount(), before + 1);
  // The first ten characters, "OPTIONS si", end inside the start line. The pump below runs its
  // full 200 ms because its condition is never true, which gives a premature delivery time to show
  // up.
  send(client, m1.data(), 10, 0);
  Pump([] { return false; }, 200);
  EXPECT_EQ(Headers().size(), 3u);
  send(client, m1.data() + 10, m1.size() - 10, 0);
  Pump([] { return Headers().size() >= 4; });
  EXPECT_EQ(Headers().size(), 4u);
  closesocket(client);
  Pump([&] { return SIPConnectionCount() == before; });
  EXPECT_EQ(SIPConnectionCount(), before);  // the peer's close removed the accepted connection

  // The connections are closed while the notifier and its window still exist.
  SIPCloseRootRelatedConnections(1, udpOwner);
  SIPCloseRootRelatedConnections(1, tcpOwner);
  SIPSetSocketNotifier(nullptr);
  SIPSetMessageRouter(nullptr);
  DestroyWindow(window);
  closesocket(peer);
}

}  // namespace
