// Messages written by an independent SIP peer (sipp) on loopback parse as the peer meant them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sip/message.h"
#include "sip/transaction.h"
#include "peer/peer_process.h"
#include "sip_test_support.h"
#include "test_tree.h"

namespace {

bool HavePeer() {
  return access("/usr/bin/sipp", X_OK) == 0;
}

// Binds to port 0, so the kernel picks a free loopback port, and getsockname reads back which one
// it was. The port is returned in host byte order; the caller owns the descriptor and closes it.
int BoundSocket(int* port) {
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

// The port is released again before it is returned, so it is known to be free only at that moment.
// The tests pass it straight to sipp's -p.
int FreePort() {
  int port = 0;
  int fd = BoundSocket(&port);
  close(fd);
  return port;
}

// One sipp run tied to a scope: the arguments go to the program one by one, with no shell between,
// and its output is discarded. Leaving the scope ends sipp even when its call never completed.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/sipp"};
    argv.insert(argv.end(), args.begin(), args.end());
    started_ = process_.Start(argv, "", "/dev/null");
  }
  bool Started() const { return started_; }

 private:
  PeerProcess process_;  // ends the program when the peer goes, and with the test
  bool started_ = false;
};

// Waits up to 10 s for one datagram.
std::string Receive(int fd, sockaddr_in* from = nullptr) {
  pollfd p{fd, POLLIN, 0};
  // A time-out gives an empty string, which the callers check before they parse.
  if (poll(&p, 1, 10000) <= 0) return "";
  char buffer[65536];
  sockaddr_in source{};
  socklen_t len = sizeof(source);
  // A UDP payload over IPv4 is at most 65507 bytes, so 65535 bytes hold any datagram whole.
  ssize_t n = recvfrom(fd, buffer, sizeof(buffer) - 1, 0, reinterpret_cast<sockaddr*>(&source), &len);
  if (from != nullptr) *from = source;
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

void SendTo(int fd, int port, const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

TEST(SipPeer, InviteWithSdpAndRegister) {
  if (!HavePeer()) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  SipTestServices services;
  int port = 0;
  // The socket is bound before sipp starts, so its first request waits in the socket's queue and
  // cannot be lost.
  int fd = BoundSocket(&port);
  std::string target = "127.0.0.1:" + std::to_string(port);
  {
    // The test never answers, so sipp cannot finish its one call (-m 1); the end of the block
    // stops it before the next peer starts.
    Peer peer({"-sn", "uac", "-m", "1", "-i", "127.0.0.1", "-p", std::to_string(FreePort()), "-nostdin", target});
    ASSERT_TRUE(peer.Started());
    std::string invite = Receive(fd);
    ASSERT_FALSE(invite.empty());
    SIPTransactionPtr t = ParseWire(invite);
    ASSERT_TRUE(t.IsSet()) << invite;
    EXPECT_STREQ(t->MethodText, "INVITE");
    EXPECT_EQ(SIPCountVias(t->Via), 1);
    // RFC 3261 branches begin with this cookie, which tells the receiver that the branch
    // identifies the transaction.
    EXPECT_EQ(strncmp(t->Via[0].Branch, "z9hG4bK", 7), 0);
    EXPECT_STREQ(t->To.Address.User, "service");
    EXPECT_STREQ(t->From.Address.DisplayName, "sipp");
    EXPECT_NE(t->From.Tag[0], '\0');
    EXPECT_EQ(t->CSeqNumber, 1);
    EXPECT_EQ(SIPHasSDPBody(t.get()), 1);
    ASSERT_NE(t->Body, nullptr);
    EXPECT_EQ(strncmp(t->Body, "v=0", 3), 0);
  }
  {
    Peer peer({"-sf", test_tree::Source("tests/sip/fixtures/peer/register_uac.xml"), "-m", "1", "-i", "127.0.0.1", "-p",
               std::to_string(FreePort()), "-nostdin", target});
    ASSERT_TRUE(peer.Started());
    std::string reg = Receive(fd);
    ASSERT_FALSE(reg.empty());
    SIPTransactionPtr t = ParseWire(reg);
    ASSERT_TRUE(t.IsSet()) << reg;
    EXPECT_STREQ(t->MethodText, "REGISTER");
    EXPECT_STREQ(t->From.Address.DisplayName, "Alice");
    EXPECT_STREQ(t->Contact.Address.User, "alice");
    EXPECT_EQ(t->Contact.Expires, 3600);
    EXPECT_STREQ(t->ExpiresText, "3600");
    EXPECT_EQ(t->Via[0].RPort, 0);
  }
  close(fd);
}

TEST(SipPeer, ChallengeAndOkResponses) {
  if (!HavePeer()) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  SipTestServices services;
  int port = 0;
  int fd = BoundSocket(&port);
  int peerPort = FreePort();
  Peer peer({"-sf", test_tree::Source("tests/sip/fixtures/peer/auth_uas.xml"), "-m", "1", "-i", "127.0.0.1", "-p",
             std::to_string(peerPort), "-nostdin"});
  ASSERT_TRUE(peer.Started());
  usleep(300000);  // the peer binds its port
  // The number goes into both the CSeq and the branch: request(1) carries branch z9hG4bKreg1,
  // which the 401 must echo below. The Call-ID stays the same, so both requests belong to the
  // single call sipp serves.
  auto request = [&](int cseq) {
    return "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) +
           ";branch=z9hG4bKreg" + std::to_string(cseq) +
           "\r\nFrom: <sip:alice@127.0.0.1>;tag=abc\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: reg-1@127.0.0.1\r\n"
           "CSeq: " +
           std::to_string(cseq) + " REGISTER\r\nContact: <sip:alice@127.0.0.1:" + std::to_string(port) +
           ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  };
  std::string challenge;
  // UDP gives no sign when the peer is not bound yet, so the request is repeated, up to 20 times
  // at 500 ms, about 10 s in all. Receive runs only once a datagram is waiting.
  for (int attempt = 0; attempt < 20 && challenge.empty(); ++attempt) {
    SendTo(fd, peerPort, request(1));
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) > 0) challenge = Receive(fd);
  }
  ASSERT_FALSE(challenge.empty());
  // The hook is a lambda without captures, so it can reach only a variable with static storage.
  static std::string realm;
  SIPHooks hooks{};
  hooks.SIPParseChallenge = [](const char* name, const char* text, SIPTransaction*) -> BOOL {
    char value[512];
    if (FindHeaderValue(text, name, value, sizeof(value)) != nullptr) realm = value;
    return 1;
  };
  // Set before ParseWire, because the realm checked below is filled in by the hook during the
  // parse.
  SIPSetHooks(&hooks);
  SIPTransactionPtr t = ParseWire(challenge);
  ASSERT_TRUE(t.IsSet()) << challenge;
  EXPECT_EQ(t->StatusCode, 401);
  EXPECT_STREQ(t->ReasonPhrase, "Unauthorized");
  EXPECT_STREQ(t->CallId, "reg-1@127.0.0.1");
  EXPECT_STREQ(t->Via[0].Branch, "z9hG4bKreg1");
  EXPECT_NE(t->To.Tag[0], '\0');
  EXPECT_NE(realm.find("realm=\"example.com\""), std::string::npos);

  SendTo(fd, peerPort, request(2));
  std::string ok = Receive(fd);
  ASSERT_FALSE(ok.empty());
  // The 200 is parsed into the transaction that held the 401, so the status and sequence number
  // checked next must have been overwritten.
  ASSERT_TRUE(ParseWire(ok, t).IsSet()) << ok;
  EXPECT_EQ(t->StatusCode, 200);
  EXPECT_EQ(t->CSeqNumber, 2);
  // The request names no expiry, so 1800 can only come from the peer's answer.
  EXPECT_EQ(t->Contact.Expires, 1800);
  EXPECT_STREQ(t->ExpiresText, "1800");
  close(fd);
}

// A peer started by a test that is then killed (as ctest kills one over its time limit) ends with
// it instead of holding its ports for the next tests. The test that starts the peer is this program
// run again as a helper, killed by SIGKILL once the peer runs.
TEST(PeerStarter, APeerEndsWithTheTestThatStartedIt) {
  // Taken only in the copy started by execl below. It never returns from here: it waits in pause
  // until the outer test kills it.
  if (getenv("PEER_PROCESS_HELPER") != nullptr) {
    PeerProcess peer;
    if (!peer.Start({"/bin/sleep", "120"}, "", "/dev/null")) _exit(1);
    std::printf("peer %d\n", static_cast<int>(peer.Pid()));
    // Standard output is a pipe here and so fully buffered; without the flush the line would stay
    // in the helper while it pauses.
    std::fflush(stdout);
    for (;;) pause();
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    dup2(out[1], 1);
    setenv("PEER_PROCESS_HELPER", "1", 1);
    // Runs this same binary again. The filter has to spell this test's full name, or the helper
    // would never reach the branch above.
    execl("/proc/self/exe", "helper", "--gtest_filter=PeerStarter.APeerEndsWithTheTestThatStartedIt",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // With its own write end open, the test would never see the end of the pipe if the helper ended
  // without its line.
  close(out[1]);
  // The helper's line "peer <pid>", among gtest's own.
  std::string line;
  // Collects byte by byte and starts afresh at each newline until the line begins with "peer ";
  // the next loop then reads the pid up to the newline.
  for (char c = 0; line.rfind("peer ", 0) != 0 && read(out[0], &c, 1) == 1;) line = c == '\n' ? "" : line + c;
  for (char c = 0; !line.empty() && line.back() != '\n' && read(out[0], &c, 1) == 1;) line += c;
  close(out[0]);
  // SIGKILL gives the helper no chance to run a destructor, so only the request made through
  // PeerEndWithParent can end the peer.
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);
  // Zero stands for no peer and is refused next, since kill with pid 0 would signal the test's own
  // process group.
  const pid_t peer = line.rfind("peer ", 0) == 0 ? static_cast<pid_t>(std::atoi(line.c_str() + 5)) : 0;
  ASSERT_GT(peer, 0) << "the helper started no peer: '" << line << "'";
  // Gone, or a zombie waiting for whoever inherited it.
  auto ended = [&] {
    std::string stat = PeerReadFile("/proc/" + std::to_string(peer) + "/stat");
    // The state letter follows the program name in parentheses, and the name may itself contain
    // ')', hence the last one. In "1234 (sleep) S" it is at 11, and the state at 13.
    const size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] == 'Z' || stat[name + 2] == 'X';
  };
  bool gone = false;
  // Looks every 20 ms for about 10 s at most, and stops at the first look that finds the peer
  // ended.
  for (int waited = 0; waited < 10000 && !(gone = ended()); waited += 20) usleep(20000);
  // A peer that did survive is removed here, so that a failing test does not leave it behind.
  if (!gone) kill(peer, SIGKILL);
  EXPECT_TRUE(gone) << "the peer outlived the test that started it";
}

}  // namespace
