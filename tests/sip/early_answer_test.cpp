// Answers the routing gives by itself (505, 405) go to the address and port the request came
// from, not to the Via's sent-by: a peer behind a NAT only hears the former.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <cstring>
#include <string>

#include "sip/connection.h"
#include "sip/routing.h"
#include "sip_test_support.h"

namespace {

std::string Receive(SOCKET s, int waitMs) {
  timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[4096];
  const ssize_t n = recv(s, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(SipEarlyAnswers, GoToTheSourceNotTheSentBy) {
  SipTestServices services;
  SIPSetRoutingHandlers(nullptr);
  int sourcePort = 0;
  int sentByPort = 0;
  SOCKET source = BindLoopback(SOCK_DGRAM, &sourcePort);  // the NAT's outside address of the peer
  SOCKET sentBy = BindLoopback(SOCK_DGRAM, &sentByPort);  // what the peer believes its address is
  SIPTransactionPtr account = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  std::strcpy(account->From.Address.User, "me");
  std::strcpy(account->From.Address.Host, "127.0.0.1");
  account->Listener.Transport = 1;

  struct Case {
    const char* method;
    const char* version;
    const char* status;
  };
  const Case cases[] = {{"INVITE", "SIP/7.0", "SIP/2.0 505 "}, {"MESSAGE", "SIP/2.0", "SIP/2.0 405 "}};
  for (const Case& c : cases) {
    // "localhost" is another text than the source address, so the Via gets received and rport.
    const std::string request = std::string(c.method) + " sip:me@127.0.0.1 " + c.version +
                                "\r\nVia: SIP/2.0/UDP localhost:" + std::to_string(sentByPort) + ";branch=z9hG4bKn" +
                                c.method + "\r\nFrom: <sip:peer@127.0.0.1>;tag=p\r\nTo: <sip:me@127.0.0.1>\r\n" +
                                "Call-ID: nat1\r\nCSeq: 1 " + c.method + "\r\nContent-Length: 0\r\n";
    SIPListenerProcessMessage(request.c_str(), "", "127.0.0.1", sourcePort, account);
    const std::string answer = Receive(source, 2000);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.method << ": " << answer;
    EXPECT_NE(answer.find(";received=127.0.0.1;rport=" + std::to_string(sourcePort)), std::string::npos) << answer;
    EXPECT_EQ(Receive(sentBy, 50), "") << c.method;
  }
  SIPCloseRootRelatedConnections(1, account);
  closesocket(source);
  closesocket(sentBy);
}

}  // namespace
