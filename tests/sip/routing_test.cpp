/*
 * Feeds header text straight into SIPListenerProcessMessage and watches where each message goes.
 * There are three places to look: g_seen, filled by the installed handlers; a loopback UDP socket
 * that plays the peer and receives answers; and the log. The handlers are installed globally, so
 * the fixture resets g_seen and installs them before each test and removes them afterwards.
 */
#include "sip/routing.h"

#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/connection.h"
#include "sip_test_support.h"

namespace {

// The lists grow with each call, but received and rport hold the values of the latest request
// only.
struct Seen {
  std::vector<INT32> requests;
  std::vector<INT32> provisional;
  std::string received;
  INT32 rport = 0;
};
Seen g_seen;

void OnRequest(INT32 method, const SIPTransactionPtr& m, const char*) {
  g_seen.requests.push_back(method);
  g_seen.received = m->Via[0].Received;
  g_seen.rport = m->Via[0].RPort;
}
void On1xx(INT32 status, const SIPTransactionPtr&, const SIPTransactionPtr&) {
  g_seen.provisional.push_back(status);
}
// The order of the entries is the order of the structure's fields. Only requests and provisional
// responses are recorded.
const SIPRoutingHandlers kHandlers = {OnRequest, On1xx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The branch is built from the method, so an INVITE carries z9hG4bKINVITE, which the response test
// relies on. The text ends with the last header line; the empty line is left out.
std::string Request(const std::string& method, const std::string& sentBy, const std::string& callId = "r1") {
  return method + " sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + sentBy + ";branch=z9hG4bK" + method +
         "\r\nFrom: <sip:peer@127.0.0.1>;tag=p\r\nTo: <sip:me@127.0.0.1>\r\nCall-ID: " + callId + "\r\nCSeq: 1 " +
         method + "\r\nContent-Length: 0\r\n";
}

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    SIPSetRoutingHandlers(&kHandlers);
    peer_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int length = sizeof a;
    getsockname(peer_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    // Limits recv to one second, so an answer that never comes gives an empty string from
    // PeerReceives instead of a hang.
    timeval wait{1, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    account_ = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    std::strcpy(account_->From.Address.User, "me");
    std::strcpy(account_->From.Address.Host, "127.0.0.1");
    account_->Listener.Transport = 1;
  }
  void TearDown() override {
    SIPSetRoutingHandlers(nullptr);
    SIPCloseRootRelatedConnections(1, account_);
    closesocket(peer_);
  }
  std::string PeerReceives() {
    char buffer[4096];
    ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  std::string SentBy() const { return "127.0.0.1:" + std::to_string(port_); }
  // Declared before account_ and therefore destroyed after it, so the services still exist while
  // the account is released.
  SipTestServices services_;
  SOCKET peer_;
  int port_ = 0;
  SIPTransactionPtr account_;
};

TEST_F(RoutingTest, RefusedMethodsAreAnswered405) {
  for (const char* method : {"MESSAGE", "INFO", "PRACK", "REGISTER"}) {
    // The Via and the source address both name the peer's socket, so the answer must arrive there.
    SIPListenerProcessMessage(Request(method, SentBy()).c_str(), "", "127.0.0.1", port_, account_);
    std::string answer = PeerReceives();
    EXPECT_EQ(answer.rfind("SIP/2.0 405 ", 0), 0u) << method << ": " << answer;
  }
  EXPECT_TRUE(g_seen.requests.empty());
}

TEST_F(RoutingTest, ViaGetsReceivedAndRport) {
  SIPListenerProcessMessage(Request("INVITE", "10.9.9.9:5060").c_str(), "", "127.0.0.1", 40000, account_);
  SIPListenerProcessMessage(Request("OPTIONS", "127.0.0.1:5070").c_str(), "", "127.0.0.1", 40001, account_);
  // Both requests reached the handler, but the two checks below see the OPTIONS alone, as it
  // overwrote the INVITE's values. Its Via says port 5070 and it came from 40001: rport takes the
  // source port, and a differing port by itself adds no received.
  ASSERT_EQ(g_seen.requests, (std::vector<INT32>{SIP_METHOD_INVITE, SIP_METHOD_OPTIONS}));
  EXPECT_EQ(g_seen.received, "");  // the host equals the source: no received
  EXPECT_EQ(g_seen.rport, 40001);
  SIPListenerProcessMessage(Request("BYE", "10.9.9.9:5060").c_str(), "", "127.0.0.1", 40002, account_);
  EXPECT_EQ(g_seen.received, "127.0.0.1");
  EXPECT_EQ(g_seen.rport, 40002);
}

TEST_F(RoutingTest, ProvisionalsAndUnmatchedResponses) {
  SIPTransactionPtr invite = SIPCreateTransaction(account_, SIPTransactionPtr(), SIPTransactionPtr());
  SIPPushTransaction(4, invite, SIPTransactionPtr(), SIPTransactionPtr());
  // The parser wants a whole message, so the empty line is added here. This request supplies the
  // branch by which the response is matched.
  invite->Request.ShareFrom(ParseWire(Request("INVITE", "127.0.0.1:5060") + "\r\n"));
  SIPSetTransactionState(invite, SIP_STATE_CALLING);
  const std::string ringing =
      "SIP/2.0 181 Call Is Being Forwarded\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKINVITE\r\n"
      "From: <sip:peer@127.0.0.1>;tag=p\r\nTo: <sip:me@127.0.0.1>;tag=x\r\nCall-ID: r1\r\nCSeq: 1 INVITE\r\n"
      "Content-Length: 0\r\n";
  SIPListenerProcessMessage(ringing.c_str(), "", "127.0.0.1", 5060, account_);
  // The 181 reaches the handler as 183.
  EXPECT_EQ(g_seen.provisional, std::vector<INT32>{183});
  EXPECT_EQ(invite->State, SIP_STATE_PROCEEDING);
  std::string stray = ringing;
  // Both branches have 13 characters. Call-ID and CSeq still agree with the INVITE, so the branch
  // alone must be enough to leave the response unmatched.
  stray.replace(stray.find("z9hG4bKINVITE"), 13, "z9hG4bKOTHER1");
  SIPListenerProcessMessage(stray.c_str(), "", "127.0.0.1", 5060, account_);
  EXPECT_TRUE(SipTestServices::Logged("- [181] - Transaction doesn't exist..."));
  SIPListenerProcessMessage("garbage\r\n", "", "127.0.0.1", 5060, account_);
  EXPECT_TRUE(SipTestServices::Logged("SIPListenerProcessMessage: SIP: 00000000 - Error Parsing ZELSIP Message"));
  SIPDestroyTransaction(invite);
}

TEST_F(RoutingTest, TestLossDropsFirstAndThirdOfEveryFive) {
  account_->Account.TestOptions = 2;
  std::vector<int> passed;
  for (int i = 1; i <= 10; ++i) {
    const size_t before = g_seen.requests.size();
    SIPListenerProcessMessage(Request("OPTIONS", SentBy(), "loss-1").c_str(), "", "127.0.0.1", port_, account_);
    if (g_seen.requests.size() > before) passed.push_back(i);
  }
  // Two groups of five: 1 and 3 are dropped from the first, 6 and 8 from the second. The list
  // holds only if counting starts with this test's first message.
  EXPECT_EQ(passed, (std::vector<int>{2, 4, 5, 7, 9, 10}));
}

}  // namespace
