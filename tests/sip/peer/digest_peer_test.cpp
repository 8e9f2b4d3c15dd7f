// Our REGISTER against an independent SIP peer (sipp) that challenges it and checks the digest
// credentials of the second REGISTER with its own implementation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer/peer_process.h"
#include "sip/builder.h"
#include "sip/digest.h"
#include "sip_test_support.h"
#include "test_tree.h"

namespace {

// Kept at file level because the send hook is a plain function pointer and cannot carry the socket
// and ports with it. The test fills them before it installs the hook.
int g_fd = -1;
int g_localPort = 0;
int g_peerPort = 0;

// Asks for port 0 and reports the port the system assigned. The caller owns the descriptor and
// must close it.
int DigestBoundSocket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" in "aba" gives "aabaa" and ends.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (SIZE_T at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Stands in for the send path: fills the placeholders and sends the built text.
BOOL Send(const SIPTransaction* t) {
  // Works on a copy, so the transaction's buffer keeps its placeholders and can be sent again.
  std::string text = t->MessageBuffer;
  text = Replace(text, "%listener_ip%", "127.0.0.1");
  text = Replace(text, "%contact_ip%", "127.0.0.1");
  text = Replace(text, "%listener_port%", std::to_string(g_localPort));
  text = Replace(text, "%contact_port%", std::to_string(g_localPort));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(g_peerPort));
  return sendto(g_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0 ? 1 : 0;
}

// An empty string stands for a timeout, an error and an empty datagram alike; callers treat it as
// no answer.
std::string DigestReceive(int timeoutMs) {
  pollfd p{g_fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return "";
  char buffer[65536];
  ssize_t n = recv(g_fd, buffer, sizeof(buffer), 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(SipDigestPeer, ChallengedRegisterIsAccepted) {
  if (access("/usr/bin/sipp", X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  SipTestServices services;
  g_fd = DigestBoundSocket(&g_localPort);
  // The probe only finds a free port number. It has to be closed before sipp starts, since sipp
  // binds that port itself.
  int probe = DigestBoundSocket(&g_peerPort);
  close(probe);

  std::vector<std::string> args = {"/usr/bin/sipp",
                                   "-sf",
                                   test_tree::Source("tests/sip/fixtures/peer/digest_uas.xml"),
                                   "-m",
                                   "1",
                                   "-i",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(g_peerPort),
                                   "-nostdin"};
  PeerProcess sipp;  // stopped when the case ends, whichever way
  ASSERT_TRUE(sipp.Start(args, "", "/dev/null"));

  SIPHooks hooks{};
  // Stands in for sending a REGISTER: the number is raised before the text is built, so the
  // repeated request carries CSeq 2 where the first had 1. The final response is checked for that
  // 2.
  hooks.SIPREGISTERSendRequest = [](const SIPTransactionPtr& t) -> BOOL {
    ++t->CSeqNumber;
    if (!SIPPrepareRequestBuffer("REGISTER", "", "", t).IsSet()) return 0;
    return Send(t.get());
  };
  SIPSetHooks(&hooks);

  SIPTransactionPtr none;
  SIPTransactionPtr root = SIPCreateTransaction(none, none, none);
  SIPAccount& a = root->Account;
  strcpy(a.DisplayName, "Alice");
  strcpy(a.User, "alice");
  strcpy(a.AuthenticationUser, "alice");
  strcpy(a.Domain, "127.0.0.1");
  const char secret[] = "s3cret w0rd";
  // The password is stored by length and without a terminator, hence the minus one in the
  // allocation, the copy and the length.
  memcpy(a.AuthenticationPassword.Alloc(sizeof(secret) - 1), secret, sizeof(secret) - 1);
  a.AuthenticationPassword.length = sizeof(secret) - 1;
  // The account is on the root, and the registering transaction is created below it without
  // credentials of its own.
  SIPTransactionPtr t = SIPCreateTransaction(root, none, none);
  t->CSeqNumber = 1;
  SIPPushTransaction(2, t, none, none);
  ASSERT_TRUE(SIPSetTransactionState(t, SIP_STATE_TRYING));
  // Builds the first request without sending it; the loop below does the sending.
  ASSERT_TRUE(SIPPrepareRequestBuffer("REGISTER", "", "", t).IsSet());

  // The peer may still be binding its port: repeat the first REGISTER until it answers.
  std::string challenge;
  // Twenty attempts of 500 ms allow the peer about ten seconds to start. Every attempt sends the
  // same buffer, so CSeq stays 1.
  for (int attempt = 0; attempt < 20 && challenge.empty(); ++attempt) {
    Send(t.get());
    challenge = DigestReceive(500);
  }
  ASSERT_FALSE(challenge.empty());
  // Parsed into the sending transaction, because the credentials are computed from the challenge
  // stored there.
  ASSERT_TRUE(ParseWire(challenge, t).IsSet()) << challenge;
  ASSERT_EQ(t->StatusCode, 401);
  EXPECT_STREQ(t->Challenge.Realm, "example.com");
  ASSERT_TRUE(SIPShouldResendCredentials(t.get(), t.get()));
  // The second REGISTER leaves through the hook during this call, so the buffer checked next is
  // the one that was sent.
  ASSERT_TRUE(SIPPrepareAuthenticateResponse(401, t));
  EXPECT_NE(std::string(t->MessageBuffer).find("qop=auth,cnonce="), std::string::npos) << t->MessageBuffer;

  std::string answer = DigestReceive(10000);
  ASSERT_FALSE(answer.empty());
  SIPTransactionPtr response = ParseWire(answer);
  ASSERT_TRUE(response.IsSet()) << answer;
  EXPECT_EQ(response->StatusCode, 200) << answer;
  EXPECT_EQ(response->CSeqNumber, 2);
  // The granted lifetime is read from the response text, not from what was requested.
  EXPECT_EQ(SIPGetGrantedExpires(t.get(), answer.c_str()), 900);

  SIPSetHooks(nullptr);
  sipp.Stop();
  close(g_fd);
}

}  // namespace
