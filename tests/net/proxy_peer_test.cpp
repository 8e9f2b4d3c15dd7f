// The local proxy with `curl -x`: absolute-form requests to a scripted origin (python3
// http.server), answers framed by length, by chunks and by the origin's close, CONNECT tunnels
// to `openssl s_server` carrying TLS both ways, and tunnels to an origin of the test's own that
// half-close or reset either way.
#include "net/httpproxy.h"

#include <gtest/gtest.h>
#include <platform/threads.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "base/heap.h"
#include "certificates.h"
#include "high_descriptors.h"
#include "test_tree.h"
#include "ws_peer.h"

namespace {

using servertest::PeerProcess;
using zelhttp_test::FreePort;

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    auto* worker = HeapNew<ZELHTTPProxyWorker>();
    worker->address.sin_family = AF_INET;
    worker->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&worker->address), sizeof worker->address));
    ASSERT_EQ(0, listen(s, 16));
    socklen_t length = sizeof worker->address;
    getsockname(s, reinterpret_cast<sockaddr*>(&worker->address), &length);
    proxy_ = "127.0.0.1:" + std::to_string(ntohs(worker->address.sin_port));
    worker->listener = s;
    worker_ = worker;
    thread_ = CreateThread(nullptr, 0, ZELHTTPProxyWorkerThread, worker, 0, nullptr);
    ASSERT_NE(nullptr, thread_);
  }
  void TearDown() override {
    if (!thread_) return;
    ZELHTTPProxyWorkerStop(worker_);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread_, 5000));
    CloseHandle(thread_);
  }
  std::string Curl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "20", "-x", proxy_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PeerProcess curl;
    if (!curl.Start(argv) || !curl.WaitExit(25000)) return "<curl failed>";
    return curl.Output();
  }

  ZELHTTPProxyWorker* worker_ = nullptr;
  HANDLE thread_ = nullptr;
  std::string proxy_;
};

TEST_F(ProxyTest, RelaysAbsoluteFormRequestsAndWholeAnswers) {
  const int port = FreePort();
  PeerProcess origin;
  ASSERT_TRUE(
      origin.Start({servertest::kPython, test_tree::Source("tests/net/proxy_origin.py"), std::to_string(port)}));
  ASSERT_TRUE(origin.WaitLine("ready"));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // The request target stays absolute; Proxy-Connection becomes Connection.
  const std::string echo = Curl({"-H", "Proxy-Connection: close", base + "/echo"});
  EXPECT_EQ(0u, echo.find("GET " + base + "/echo HTTP/1.1\n")) << echo;
  EXPECT_NE(std::string::npos, echo.find("\nConnection: close\n")) << echo;
  EXPECT_EQ(std::string::npos, echo.find("Proxy-Connection")) << echo;

  EXPECT_EQ("one two three\n", Curl({base + "/chunked"}));
  EXPECT_EQ("200000\n", Curl({"-o", "/dev/null", "-w", "%{size_download}", base + "/close"}));
  const std::string posted = Curl({"--data-binary", "abc", base + "/echo"});
  EXPECT_EQ(0u, posted.find("POST " + base + "/echo HTTP/1.1\n")) << posted;

  // A request whose origin is not there gets 502.
  EXPECT_EQ("502\n", Curl({"-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:" + std::to_string(FreePort())}));
}

TEST_F(ProxyTest, ConnectCarriesTlsBothWays) {
  zelhttp_test::Certificates certificates;
  if (!zelhttp_test::Certificates::Available()) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(certificates.Make());
  const int port = FreePort();
  PeerProcess server;
  ASSERT_TRUE(server.Start({"/usr/bin/openssl", "s_server", "-accept", std::to_string(port), "-cert",
                            certificates.Path("here.pem"), "-key", certificates.Path("here.key"), "-www"}));
  ASSERT_TRUE(server.WaitFor([&] { return zelhttp_test::Accepts(port); }, 10000));
  const std::string page = Curl({"--cacert", certificates.Path("ca.pem"), "https://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_NE(std::string::npos, page.find("s_server")) << page;
}

// What a socket reads until its peer ends the connection (or a receive times out), and how it
// ended: 0 in order, else the error (ECONNRESET for a reset).
std::string ReadToEnd(SOCKET s, int* ending = nullptr) {
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
  if (ending) *ending = n == 0 ? 0 : errno;
  return got;
}

// An origin of the test's own for one connection: it listens on a free loopback port (its
// "host:port" in `target`) and, on a thread of its own, runs `work` on the connection it accepts
// (whose receives time out after 20 s), or gives `failed` when none comes within 20 s.
template <typename Result, typename Work>
std::future<Result> OneConnection(std::string* target, Result failed, Work work) {
  int port = 0;
  const SOCKET listener = test_ports::BindLoopback(SOCK_STREAM, &port);
  listen(listener, 1);
  *target = "127.0.0.1:" + std::to_string(port);
  return std::async(std::launch::async, [listener, failed, work] {
    WSAPOLLFD waiting{listener, POLLRDNORM, 0};
    const SOCKET s = WSAPoll(&waiting, 1, 20000) == 1 ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    closesocket(listener);
    if (s == INVALID_SOCKET) return failed;
    timeval wait{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return work(s);
  });
}

// Ends the connection with a reset.
void Reset(SOCKET s) {
  linger now{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  closesocket(s);
}

// A client connection through the proxy to the target, its tunnel established.
SOCKET OpenTunnel(int proxyPort, const std::string& target) {
  const SOCKET client = servertest::ConnectLoopback(proxyPort, 20);
  if (client == INVALID_SOCKET) return INVALID_SOCKET;
  timeval wait{20, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  send(client, connect.data(), connect.size(), MSG_NOSIGNAL);
  const std::string established = "HTTP/1.1 200 OK\r\n\r\n";
  std::string line(established.size(), '\0');
  if (recv(client, line.data(), line.size(), MSG_WAITALL) != static_cast<ssize_t>(line.size()) || line != established) {
    closesocket(client);
    return INVALID_SOCKET;
  }
  return client;
}

// A half-close in a CONNECT tunnel ends only its own direction: it is passed on, and the other
// direction is relayed until it ends too. A client that sends its request and shuts its writing
// side gets the origin's answer; an origin that answers and shuts its writing side gets the
// client's later bytes.
TEST_F(ProxyTest, ConnectPassesAHalfCloseOnAndRelaysTheOtherDirection) {
  for (const bool clientFirst : {true, false}) {
    SCOPED_TRACE(clientFirst ? "the client half-closes first" : "the origin half-closes first");
    // The origin answers what it read once the client's end came; or answers at once, half-closes
    // and then reads.
    std::string target;
    auto origin = OneConnection(&target, std::string("no connection"), [clientFirst](SOCKET s) {
      std::string got;
      if (clientFirst) got = ReadToEnd(s);
      const std::string answer = "answer to [" + got + "]";
      send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
      shutdown(s, SHUT_WR);
      if (!clientFirst) got = ReadToEnd(s);
      closesocket(s);
      return got;
    });
    const SOCKET client = OpenTunnel(ntohs(worker_->address.sin_port), target);
    ASSERT_NE(INVALID_SOCKET, client);
    const std::string request = "request";
    if (clientFirst) {
      send(client, request.data(), request.size(), MSG_NOSIGNAL);
      shutdown(client, SHUT_WR);
      EXPECT_EQ("answer to [request]", ReadToEnd(client));
    } else {
      EXPECT_EQ("answer to []", ReadToEnd(client));
      send(client, request.data(), request.size(), MSG_NOSIGNAL);
      shutdown(client, SHUT_WR);
    }
    EXPECT_EQ(request, origin.get());
    EXPECT_EQ("", ReadToEnd(client)) << "the tunnel ends once both directions have";
    closesocket(client);
  }
}

// A reset on either side of a CONNECT tunnel reaches the other side as a reset: an origin that cuts
// its answer after 500,000 bytes (one the client reads to the connection's end) is not taken for an
// answer that ended, nor a client that gives up for one that has sent all.
TEST_F(ProxyTest, ConnectPassesAResetOnAsAReset) {
  constexpr size_t kSent = 500000;
  for (const bool originResets : {true, false}) {
    SCOPED_TRACE(originResets ? "the origin resets" : "the client resets");
    // The origin sends its bytes and resets, or reads to the end: how its connection ended.
    std::string target;
    auto origin = OneConnection(&target, -1, [originResets](SOCKET s) {
      int ending = 0;
      if (originResets) {
        const std::string answer(kSent, 'a');
        send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
        Reset(s);
      } else {
        ReadToEnd(s, &ending);
        closesocket(s);
      }
      return ending;
    });
    const SOCKET client = OpenTunnel(ntohs(worker_->address.sin_port), target);
    ASSERT_NE(INVALID_SOCKET, client);
    if (originResets) {
      int ending = 0;
      const std::string got = ReadToEnd(client, &ending);
      EXPECT_EQ(ECONNRESET, ending) << got.size() << " bytes, then " << (ending ? std::strerror(ending) : "an end");
      EXPECT_LE(got.size(), kSent);
      closesocket(client);
      EXPECT_EQ(0, origin.get());
    } else {
      send(client, "request", 7, MSG_NOSIGNAL);
      Reset(client);
      const int ending = origin.get();
      EXPECT_EQ(ECONNRESET, ending) << (ending ? std::strerror(ending) : "an end in order");
    }
  }
}

// A process that holds many connections has sockets numbered past select's 1,024: the proxy
// starts among them (a waiting accept has the number of its descriptor already), and its
// connections to clients and origins are all numbered past it.
class ProxyAmongManyDescriptors : public ProxyTest {
 protected:
  void SetUp() override {
    high_ = std::make_unique<test_descriptors::HighDescriptors>();
    if (!high_->Ready()) GTEST_SKIP() << "the descriptor limit cannot be raised";
    ProxyTest::SetUp();
  }
  std::unique_ptr<test_descriptors::HighDescriptors> high_;
};

TEST_F(ProxyAmongManyDescriptors, RelaysAndTunnelsOnSocketsNumberedPastTheSelectLimit) {
  const int port = FreePort();
  PeerProcess origin;
  ASSERT_TRUE(
      origin.Start({servertest::kPython, test_tree::Source("tests/net/proxy_origin.py"), std::to_string(port)}));
  ASSERT_TRUE(origin.WaitLine("ready"));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ("one two three\n", Curl({base + "/chunked"}));

  zelhttp_test::Certificates certificates;
  if (!zelhttp_test::Certificates::Available()) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(certificates.Make());
  const int tlsPort = FreePort();
  PeerProcess server;
  ASSERT_TRUE(server.Start({"/usr/bin/openssl", "s_server", "-accept", std::to_string(tlsPort), "-cert",
                            certificates.Path("here.pem"), "-key", certificates.Path("here.key"), "-www"}));
  ASSERT_TRUE(server.WaitFor([&] { return zelhttp_test::Accepts(tlsPort); }, 10000));
  const std::string page =
      Curl({"--cacert", certificates.Path("ca.pem"), "https://127.0.0.1:" + std::to_string(tlsPort) + "/"});
  EXPECT_NE(std::string::npos, page.find("s_server")) << page;
}

TEST(ProxyRequest, InfoAndAdjustment) {
  char method[261], host[261];
  int port = 0;
  ASSERT_TRUE(ZELHTTPProxyGetRequestInfo("GET http://a/ HTTP/1.1\r\nHost: origin.test:8080\r\n\r\n", method, host, &port));
  EXPECT_STREQ("GET", method);
  EXPECT_STREQ("origin.test", host);
  EXPECT_EQ(8080, port);
  ASSERT_TRUE(ZELHTTPProxyGetRequestInfo("CONNECT tls.test:443 HTTP/1.1\r\n\r\n", method, host, &port));
  EXPECT_STREQ("CONNECT", method);
  EXPECT_STREQ("tls.test", host);
  EXPECT_EQ(443, port);
  ASSERT_TRUE(ZELHTTPProxyGetRequestInfo("GET / HTTP/1.1\r\nHost: plain.test\r\n\r\n", method, host, &port));
  EXPECT_EQ(80, port);
  EXPECT_FALSE(ZELHTTPProxyGetRequestInfo("", method, host, &port));
  EXPECT_FALSE(ZELHTTPProxyGetRequestInfo(("GET / HTTP/1.1\r\nHost: " + std::string(300, 'h') + "\r\n\r\n").c_str(),
                                          method, host, &port));

  char head[] = "GET / HTTP/1.1\r\nProxy-Connection: keep-alive\r\nX: Proxy-Connection:\r\n\r\n";
  ASSERT_TRUE(ZELHTTPProxyAdjustRequestMessage(head));
  EXPECT_STREQ("GET / HTTP/1.1\r\nConnection: keep-alive\r\nX: Connection:\r\n\r\n", head);
  char open[] = "GET / HTTP/1.1\r\n";
  EXPECT_FALSE(ZELHTTPProxyAdjustRequestMessage(open));
}

}  // namespace
