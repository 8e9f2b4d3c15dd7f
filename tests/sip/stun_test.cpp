/*
 * Tests the STUN client against small UDP servers that run inside the test process. A Responder
 * thread reads each request, records it with its arrival time and sends back whatever the test's
 * function builds from it, or nothing. The tests then compare the reported address or error code,
 * and also look at the recorded requests to judge resends, transaction ids and caching. Fall-back
 * servers are process-wide state, so the test that changes them puts the old list back.
 */
#include "sip/stun.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/sockets.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "high_descriptors.h"
#include "sip_test_support.h"

namespace {

using Bytes = std::vector<BYTE>;

// STUN fields are sent high byte first.
void Put16(Bytes* b, WORD v) {
  b->push_back(static_cast<BYTE>(v >> 8));
  b->push_back(static_cast<BYTE>(v));
}

// An attribute with its value padded to four bytes.
void Attribute(Bytes* b, WORD type, const Bytes& value) {
  Put16(b, type);
  // The length field holds the size without padding: a five-byte value is announced as 5 and
  // followed by three zeros. Padding is counted from the start of the buffer, which works because
  // the header is 20 bytes and each earlier attribute ends on a multiple of four.
  Put16(b, static_cast<WORD>(value.size()));
  b->insert(b->end(), value.begin(), value.end());
  while (b->size() % 4 != 0) b->push_back(0);
}

// Lays out the value as a zero byte, the family, the port and the address. The port is fixed at
// 0x13C4, or 5060, and no test compares it.
Bytes Address(BYTE family, const BYTE ip[4]) {
  return {0, family, 0x13, 0xC4, ip[0], ip[1], ip[2], ip[3]};
}

// A Binding Success Response to `request` with the given attributes.
Bytes Success(const Bytes& request, const std::function<void(Bytes*)>& attributes) {
  // The request's header with the type turned into a success response and the length cleared.
  Bytes b(request.begin(), request.begin() + 20);
  // Only the type and length are overwritten. The cookie and transaction id stay as the client
  // sent them, which is what makes the reply match its request.
  b[0] = 0x01;
  b[1] = 0x01;
  b[2] = b[3] = 0;
  attributes(&b);
  // The length excludes the 20-byte header and is known only after the attributes are written. One
  // IPv4 address makes 4 + 8 = 12.
  b[2] = static_cast<BYTE>((b.size() - 20) >> 8);
  b[3] = static_cast<BYTE>(b.size() - 20);
  return b;
}

// Answers each request it reads with answer(request) (empty: stays silent); records arrival times
// as the kernel stamped them, so a responder thread that runs late does not move them.
class Responder {
 public:
  explicit Responder(std::function<Bytes(const Bytes&)> answer) : answer_(std::move(answer)) {
    socket_ = BindLoopback(SOCK_DGRAM, &port_);
    // Started in the constructor's body, when every member exists. In the initializer list the
    // thread could run before the mutex and the vectors, which are declared after it.
    thread_ = std::thread([this] { Run(); });
  }
  // The thread is joined before the socket is closed, so it never polls or reads a descriptor that
  // is gone.
  ~Responder() {
    stop_ = true;
    thread_.join();
    closesocket(socket_);
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, as the thread may still be adding to the original.
  std::vector<std::chrono::system_clock::time_point> arrivals() {
    std::lock_guard<std::mutex> hold(lock_);
    return arrivals_;
  }
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  // Another socket on loopback that answers first, pretending to be the server.
  std::atomic<bool> spoofFirst{false};

 private:
  void Run() {
    while (!stop_) {
      // The 20 ms limit lets the loop notice the stop flag, so an idle responder ends soon after
      // its destructor asks for it.
      WSAPOLLFD wait{socket_, POLLRDNORM, 0};
      if (WSAPoll(&wait, 1, 20) <= 0) continue;
      BYTE buffer[600];
      sockaddr_in from{};
      int fromLength = sizeof from;
      int n = recvfrom(socket_, reinterpret_cast<char*>(buffer), sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                       &fromLength);
      if (n <= 0) continue;
      Bytes request(buffer, buffer + n);
      {
        // The request is recorded before the reply goes out, so a test that has received an answer
        // finds the request in the list. The lock ends with this block and is not held while the
        // reply is built and sent.
        std::lock_guard<std::mutex> hold(lock_);
        timeval stamp{};
        // Gives the stamp of the last packet read from this socket, so it has to follow recvfrom
        // and come before the next read.
        ioctl(socket_, SIOCGSTAMP, &stamp);
        arrivals_.push_back(std::chrono::system_clock::time_point(std::chrono::seconds(stamp.tv_sec) +
                                                                  std::chrono::microseconds(stamp.tv_usec)));
        requests_.push_back(request);
      }
      Bytes reply = answer_(request);
      if (reply.empty()) continue;
      if (spoofFirst) {
        int spoofPort = 0;
        SOCKET spoof = BindLoopback(SOCK_DGRAM, &spoofPort);
        const BYTE evil[4] = {6, 6, 6, 6};
        // Built from the real request, the forged reply carries the right transaction id. Only its
        // source port differs from the server's, so the client has to compare the sender to reject
        // it.
        Bytes forged = Success(request, [&](Bytes* b) { Attribute(b, 0x0001, Address(1, evil)); });
        sendto(spoof, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        closesocket(spoof);
      }
      sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }
  std::function<Bytes(const Bytes&)> answer_;
  SOCKET socket_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::chrono::system_clock::time_point> arrivals_;
  std::vector<Bytes> requests_;
};

// The address is in network order, so its bytes in memory are already the four numbers from left
// to right, whatever the machine's byte order.
std::string Dotted(DWORD ip) {
  char text[20];
  const BYTE* b = reinterpret_cast<const BYTE*>(&ip);
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

const BYTE kPublic[4] = {203, 0, 113, 7};

TEST(Stun, AnswersFromAnInTestServer) {
  struct Case {
    const char* what;
    std::function<Bytes(const Bytes&)> answer;
    int result;
    const char* address;
  };
  const Case cases[] = {
      {"classic MAPPED-ADDRESS",
       [](const Bytes& r) { return Success(r, [](Bytes* b) { Attribute(b, 0x0001, Address(1, kPublic)); }); }, 0,
       "203.0.113.7"},
      {"XOR-MAPPED-ADDRESS",
       [](const Bytes& r) {
         // The address is XORed with the bytes of the cookie 0x2112A442: 203 ^ 0x21 = 234 goes on
         // the wire, and applying the same XOR again gives 203. The port is left as it is, since
         // only the address is checked.
         const BYTE x[4] = {203 ^ 0x21, 0 ^ 0x12, 113 ^ 0xA4, 7 ^ 0x42};
         return Success(r, [&](Bytes* b) { Attribute(b, 0x0020, Address(1, x)); });
       },
       0, "203.0.113.7"},
      {"odd-length attribute padded before the address",
       [](const Bytes& r) {
         return Success(r, [](Bytes* b) {
           Attribute(b, 0x8022, {'a', 'b', 'c', 'd', 'e'});  // SOFTWARE, 5 bytes and 3 of padding
           Attribute(b, 0x0001, Address(1, kPublic));
         });
       },
       0, "203.0.113.7"},
      {"an IPv6 attribute is passed over",
       [](const Bytes& r) {
         return Success(r, [](Bytes* b) {
           // Family 2 with 20 bytes: four for the zero byte, family and port, and 16 for the
           // address. The client has to step over all of it to find the IPv4 attribute behind.
           Bytes v6(20, 0x55);
           v6[0] = 0;
           v6[1] = 2;
           v6[2] = 0x13;
           v6[3] = 0xC4;
           Attribute(b, 0x0001, v6);
           Attribute(b, 0x0001, Address(1, kPublic));
         });
       },
       0, "203.0.113.7"},
      {"wrong transaction id",
       [](const Bytes& r) {
         Bytes other = r;
         // One changed byte in the id makes the reply foreign. The expected code is STUN_E_SOCKET,
         // not the STUN_E_BAD_ANSWER given for replies that have the right id but no usable
         // content.
         other[19] ^= 0xFF;
         return Success(other, [](Bytes* b) { Attribute(b, 0x0001, Address(1, kPublic)); });
       },
       STUN_E_SOCKET, nullptr},
      {"error response",
       [](const Bytes& r) {
         Bytes b = Success(r, [](Bytes*) {});
         // Turns the type from 0x0101, success, into 0x0111, the Binding error response.
         b[1] = 0x11;
         return b;
       },
       STUN_E_BAD_ANSWER, nullptr},
      {"no address attribute", [](const Bytes& r) { return Success(r, [](Bytes* b) { Attribute(b, 0x8022, {'x'}); }); },
       STUN_E_BAD_ANSWER, nullptr},
      {"truncated address attribute",
       [](const Bytes& r) { return Success(r, [](Bytes* b) {
                              // Six bytes are announced where an IPv4 address needs eight. Padding
                              // adds two zeros, so the missing bytes do exist in the datagram, and
                              // only a check of the announced length finds the attribute too
                              // short.
                              Attribute(b, 0x0001, {0, 1, 0x13, 0xC4, 203, 0});
                            }); },
       STUN_E_BAD_ANSWER, nullptr},
  };
  for (const Case& c : cases) {
    // Each case has its own server, so the recorded requests belong to that case alone.
    Responder server(c.answer);
    DWORD ip = 0;
    EXPECT_EQ(STUNBindingRequest(&ip, "127.0.0.1", server.port()), c.result) << c.what;
    if (c.address != nullptr) {
      EXPECT_EQ(Dotted(ip), c.address) << c.what;
    }
    // One request, or the same one again where the answer took over the 500 ms before a resend
    // (a loaded machine).
    std::vector<Bytes> requests = server.requests();
    // Fatal, because the next line reads the first element.
    ASSERT_FALSE(requests.empty()) << c.what;
    const Bytes& q = requests[0];
    ASSERT_EQ(q.size(), 20u);
    // A Binding Request without attributes: type 1, length 0 and the magic cookie. The other 12
    // bytes are the transaction id, which differs from run to run and so is not compared here.
    EXPECT_EQ(Bytes(q.begin(), q.begin() + 8), (Bytes{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42})) << c.what;
    // A resend must repeat the same bytes, id included, so that an answer to either copy is
    // accepted.
    for (const Bytes& again : requests) EXPECT_EQ(again, q) << c.what;
  }
}

TEST(Stun, OnlyTheQueriedServerIsBelievedAndIdsDiffer) {
  Responder server(
      [](const Bytes& r) { return Success(r, [](Bytes* b) { Attribute(b, 0x0001, Address(1, kPublic)); }); });
  server.spoofFirst = true;
  DWORD ip = 0;
  ASSERT_EQ(STUNBindingRequest(&ip, "127.0.0.1", server.port()), 0);
  EXPECT_EQ(Dotted(ip), "203.0.113.7");
  ASSERT_EQ(STUNBindingRequest(&ip, "127.0.0.1", server.port()), 0);
  std::vector<Bytes> requests = server.requests();
  // Exactly one request for each query: the forged reply neither ends a query nor causes a resend.
  ASSERT_EQ(requests.size(), 2u);
  // Compares only the 12 bytes of transaction id that follow type, length and cookie.
  EXPECT_NE(Bytes(requests[0].begin() + 8, requests[0].end()), Bytes(requests[1].begin() + 8, requests[1].end()));
  // Names under .invalid never resolve, so this reaches the resolver's error code without any
  // server being involved.
  EXPECT_EQ(STUNBindingRequest(&ip, "no-such-host.invalid", 3478), STUN_E_RESOLVE);
}

// A process that holds many connections has sockets numbered past select's 1,024: the answer
// reaches such a socket like any other.
TEST(Stun, AnswerReachesASocketNumberedPastTheSelectLimit) {
  Responder server(
      [](const Bytes& r) { return Success(r, [](Bytes* b) { Attribute(b, 0x0001, Address(1, kPublic)); }); });
  test_descriptors::HighDescriptors high;
  if (!high.Ready()) GTEST_SKIP() << "the descriptor limit cannot be raised";
  DWORD ip = 0;
  EXPECT_EQ(STUNBindingRequest(&ip, "127.0.0.1", server.port()), 0);
  EXPECT_EQ(Dotted(ip), "203.0.113.7");
  // A single request means that the answer was noticed before the first resend was due.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The configured server never answers: resent at 500 and 1,500 ms, given up at 3 s, then the
// fall-back list is asked; the cached address suppresses later queries.
TEST(Stun, SilentServerThenFallbackAndCache) {
  SipTestServices services;
  Responder silent([](const Bytes&) { return Bytes(); });
  Responder fallback(
      [](const Bytes& r) { return Success(r, [](Bytes* b) { Attribute(b, 0x0001, Address(1, kPublic)); }); });
  // Kept so that the process-wide list can be restored at the end of the test.
  std::vector<STUNServer> saved = SIPGetSTUNFallbackServers();
  EXPECT_EQ(saved.size(), 17u);
  for (const STUNServer& s : saved) EXPECT_TRUE(s.host.empty());
  SIPSetSTUNFallbackServers({{"", 19302}, {"127.0.0.1", fallback.port()}});

  char publicAddress[33] = "";
  const std::string server = "127.0.0.1:" + std::to_string(silent.port());
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(SIPGetSTUNInfo(server.c_str(), publicAddress), 1);
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_STREQ(publicAddress, "203.0.113.7");
  // The lower limits lie a little under the nominal 500, 1,500 and 3,000 ms to allow for timer
  // inaccuracy. There are no upper limits, since a loaded machine may take longer.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  std::vector<std::chrono::system_clock::time_point> sends = silent.arrivals();
  // Fatal, because the intervals below read the second and third entries. Both are measured from
  // the first send, so a delay in one is not added to the other.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_GE(sends[1] - sends[0], std::chrono::milliseconds(450));
  EXPECT_GE(sends[2] - sends[0], std::chrono::milliseconds(1400));
  EXPECT_TRUE(
      SipTestServices::Logged("[FAILED] STUN Server 127.0.0.1:" + std::to_string(silent.port()) + " -> Error: -4"));
  EXPECT_TRUE(SipTestServices::Logged("SIPGetSTUNInfo: Public IP: \"203.0.113.7\""));

  EXPECT_EQ(SIPGetSTUNInfo(server.c_str(), publicAddress), 1);
  EXPECT_TRUE(SipTestServices::Logged("SIPGetSTUNInfo: [CACHED] Public IP: \"203.0.113.7\""));
  // Still three arrivals: the second query was answered from the cache without a packet to the
  // silent server.
  EXPECT_EQ(silent.arrivals().size(), 3u);
  // A fatal assertion above would leave the function before this line, and the list would then
  // stay replaced for later tests.
  SIPSetSTUNFallbackServers(saved);
}

TEST(Stun, ServerTextDefaultsToPort3478AndZeroAddressClears) {
  SipTestServices services;
  // A name that does not resolve fails at once; the log line shows the port that was chosen.
  char address[33] = "";
  EXPECT_EQ(SIPQuerySTUNServer("no-such-host.invalid", address, sizeof address, 0), 0);
  EXPECT_TRUE(SipTestServices::Logged("[FAILED] STUN Server no-such-host.invalid:3478 -> Error: -2"));

  // A well-formed success reply whose address is 0.0.0.0. The log shows that it was received and
  // read, while the caller's buffer must be empty.
  Responder zero([](const Bytes& r) {
    const BYTE none[4] = {0, 0, 0, 0};
    return Success(r, [&](Bytes* b) { Attribute(b, 0x0001, Address(1, none)); });
  });
  char publicAddress[33] = "";
  SIPGetSTUNInfo(("127.0.0.1:" + std::to_string(zero.port())).c_str(), publicAddress);
  EXPECT_STREQ(publicAddress, "");
  EXPECT_TRUE(SipTestServices::Logged("SIPGetSTUNInfo: Public IP: \"0.0.0.0\""));
}

}  // namespace
