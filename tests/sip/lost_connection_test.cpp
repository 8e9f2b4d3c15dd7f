// TCP connections that go away. A caller closing or resetting a connection it opened to our
// listening socket only takes that connection out of the table; the account's own connection to
// its server going away ends the account ("cancelled", error event 503). A handle the system gives
// out again starts its stream clean, whatever the connection that had it left unread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/asyncselect.h>
#include <platform/sockets.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sip/receive.h"
#include "sip/send.h"
#include "sip_test_support.h"

namespace {

std::vector<INT32> g_events;
void LostRecordEvent(const SIPTransactionPtr&, INT32 code) {
  g_events.push_back(code);
}
std::vector<std::string> g_headers;
void LostRouter(const SIPTransactionPtr&, const SIPReceivedMessage& message) {
  g_headers.emplace_back(message.Header);
}

const std::string kMessage =
    "OPTIONS sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bKl\r\nCall-ID: l1\r\n"
    "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

SOCKET Listening(sockaddr_in* at) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  *at = sockaddr_in{};
  at->sin_family = AF_INET;
  at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(at), sizeof *at);
  int length = sizeof *at;
  getsockname(s, reinterpret_cast<sockaddr*>(at), &length);
  listen(s, 4);
  return s;
}

void LostWaitReadable(SOCKET s) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  timeval wait{2, 0};
  select(s + 1, &r, nullptr, nullptr, &wait);
  usleep(5000);
}

// The table's handles owned by the transaction.
std::vector<SOCKET> OwnedHandles(const SIPTransactionPtr& owner) {
  std::vector<SOCKET> found;
  for (SOCKET s = 0; s < 4096; ++s) {
    SIPTransactionPtr o = SIPConnectionOwner(s);
    if (o.IsSet() && o.get() == owner.get()) found.push_back(s);
  }
  return found;
}

class LostConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_headers.clear();
    SIPSetSocketNotifier(nullptr);
    SIPSetErrorEventSink(LostRecordEvent);
    SIPSetMessageRouter(LostRouter);
    account_ = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    account_->Listener.Transport = 2;
    listening_ = Listening(&listeningAt_);
    fcntl(listening_, F_SETFL, O_NONBLOCK);  // as armed notifications leave it: accepts until none is left
    SIPAddConnection(SIPNewSocket(listening_), SIP_MASK_LISTENING, 0, 0, account_, 1);
  }
  void TearDown() override {
    SIPCloseRootRelatedConnections(1, account_);
    SIPSetMessageRouter(nullptr);
    SIPSetErrorEventSink(nullptr);
  }
  // A caller connects and is accepted through the listening socket's notification.
  SOCKET Accept(SOCKET* caller) {
    *caller = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(*caller, reinterpret_cast<sockaddr*>(&listeningAt_), sizeof listeningAt_), 0);
    LostWaitReadable(listening_);
    SIPOnSocketMessage(listening_, WSAMAKESELECTREPLY(FD_ACCEPT, 0));
    for (SOCKET s : OwnedHandles(account_)) {
      if (s != listening_) return s;
    }
    return INVALID_SOCKET;
  }
  SipTestServices services_;
  SIPTransactionPtr account_;
  SOCKET listening_ = INVALID_SOCKET;
  sockaddr_in listeningAt_{};
};

TEST_F(LostConnectionTest, CallerHangingUpLeavesTheAccountAlone) {
  for (bool reset : {false, true}) {
    SOCKET caller = INVALID_SOCKET;
    const SOCKET accepted = Accept(&caller);
    ASSERT_NE(accepted, INVALID_SOCKET);
    send(caller, kMessage.data(), kMessage.size(), 0);
    send(caller, kMessage.data(), 20, 0);  // and the start of another
    if (reset) {
      linger abort{1, 0};
      setsockopt(caller, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    LostWaitReadable(accepted);
    SIPOnSocketMessage(accepted, WSAMAKESELECTREPLY(FD_READ, 0));
    closesocket(caller);
    LostWaitReadable(accepted);
    SIPOnSocketMessage(accepted, WSAMAKESELECTREPLY(FD_READ, 0));
    SIPOnSocketMessage(accepted, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    EXPECT_FALSE(SIPConnectionOwner(accepted).IsSet()) << reset;
    EXPECT_EQ(account_->EndReason, 0u) << reset;
    EXPECT_TRUE(g_events.empty()) << reset;
  }
  EXPECT_EQ(g_headers.size(), 2u);  // each complete message was still routed
  EXPECT_TRUE(SIPConnectionOwner(listening_).IsSet());
}

TEST_F(LostConnectionTest, ServerClosingTheAccountsConnectionEndsTheAccount) {
  sockaddr_in serverAt{};
  SOCKET server = Listening(&serverAt);
  SOCKET own = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(own, reinterpret_cast<sockaddr*>(&serverAt), sizeof serverAt), 0);
  SOCKET serverSide = accept(server, nullptr, nullptr);
  SIPAddConnection(SIPNewSocket(own), SIP_MASK_CONNECTION, serverAt.sin_addr.s_addr, ntohs(serverAt.sin_port), account_,
                   1);
  closesocket(serverSide);
  LostWaitReadable(own);
  SIPOnSocketMessage(own, WSAMAKESELECTREPLY(FD_READ, 0));
  EXPECT_FALSE(SIPConnectionOwner(own).IsSet());
  EXPECT_EQ(account_->EndReason, SIP_END_CANCELLED);
  EXPECT_EQ(g_events, std::vector<INT32>{503});
  closesocket(server);
}

TEST_F(LostConnectionTest, ReusedHandleStartsWithAnEmptyStream) {
  sockaddr_in serverAt{};
  SOCKET server = Listening(&serverAt);
  SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&serverAt), sizeof serverAt), 0);
  SOCKET firstPeer = accept(server, nullptr, nullptr);
  SIPSocketPtr firstRecord = SIPNewSocket(first);
  SIPAddConnection(firstRecord, SIP_MASK_CONNECTION, 0, 0, account_, 0);
  send(firstPeer, kMessage.data(), 30, 0);  // half a message, then the connection is closed by us
  LostWaitReadable(first);
  SIPListenerOnNewRequest(first);
  SIPCloseSocketConnections(firstRecord);

  SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&serverAt), sizeof serverAt), 0);
  if (second != first) {  // make the system's choice of handle certain
    ASSERT_EQ(dup2(second, first), first);
    close(second);
    second = first;
  }
  SOCKET secondPeer = accept(server, nullptr, nullptr);
  SIPAddConnection(SIPNewSocket(second), SIP_MASK_CONNECTION, 0, 0, account_, 0);
  send(secondPeer, kMessage.data(), kMessage.size(), 0);
  LostWaitReadable(second);
  SIPListenerOnNewRequest(second);
  ASSERT_EQ(g_headers.size(), 1u);
  EXPECT_EQ(g_headers[0], kMessage.substr(0, kMessage.size() - 2));
  closesocket(firstPeer);
  closesocket(secondPeer);
  closesocket(server);
}

}  // namespace
