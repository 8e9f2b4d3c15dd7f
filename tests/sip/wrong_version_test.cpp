// A request of another SIP version is answered 505 and reaches no handler.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/connection.h"
#include "sip/routing.h"
#include "sip_test_support.h"

namespace {

// Filled by OnRequest, the one handler set in the table below; it is file-wide, so the test clears
// it first.
std::vector<INT32> g_handled;
void OnRequest(INT32 method, const SIPTransactionPtr&, const char*) {
  g_handled.push_back(method);
}
const SIPRoutingHandlers kHandlers = {OnRequest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(SipWrongVersion, AnsweredWith505) {
  SipTestServices services;
  g_handled.clear();
  SIPSetRoutingHandlers(&kHandlers);
  SOCKET peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int length = sizeof at;
  // Port 0 was bound, so the system picked a free one; reading it back gives the port for the Via
  // and for the request's source address.
  getsockname(peer, reinterpret_cast<sockaddr*>(&at), &length);
  // With no answer, recv gives up after two seconds and the ASSERT_GT below fails instead of the
  // test hanging.
  timeval wait{2, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  SIPTransactionPtr account = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  std::strcpy(account->From.Address.User, "me");
  std::strcpy(account->From.Address.Host, "127.0.0.1");
  account->Listener.Transport = 1;

  const std::string sentBy = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  // One version differs from 2.0 in its major number, the other in its minor number alone, so
  // comparing major numbers would not be enough.
  for (const char* version : {"SIP/7.0", "SIP/2.1"}) {
    // The version is part of the branch, so the second request is not taken for a retransmission
    // of the first although Call-ID and CSeq are equal.
    const std::string request = std::string("INVITE sip:me@127.0.0.1 ") + version + "\r\nVia: " + version + "/UDP " +
                                sentBy + ";branch=z9hG4bKv" + version +
                                "\r\nFrom: <sip:peer@127.0.0.1>;tag=p\r\nTo: <sip:me@127.0.0.1>\r\n"
                                "Call-ID: v1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n";
    SIPListenerProcessMessage(request.c_str(), "", "127.0.0.1", ntohs(at.sin_port), account);
    char buffer[4096];
    const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << version;
    const std::string answer(buffer, static_cast<size_t>(n));
    // rfind from position 0 is a prefix test: the status line must be in SIP/2.0, whatever version
    // the request named.
    EXPECT_EQ(answer.rfind("SIP/2.0 505 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("Call-ID: v1\r\n"), std::string::npos) << answer;
  }
  EXPECT_TRUE(g_handled.empty());
  SIPSetRoutingHandlers(nullptr);
  SIPCloseRootRelatedConnections(1, account);
  closesocket(peer);
}

}  // namespace
