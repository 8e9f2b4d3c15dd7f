// The WebSocket server core against python3-websockets clients on 127.0.0.1, and against raw
// sockets where a client library would not misbehave: frames split and joined across segments and
// unmasked frames.
#include "net/wsserver.h"

#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "high_descriptors.h"
#include "net/websocket.h"
#include "ws_peer.h"

namespace {

using servertest::PeerProcess;

// Records the hook's calls; answers each message with "echo: " and the message.
class Recorder : public wsHook {
 public:
  void OnServerStartup(wsServerInterface* server) override {
    wsHook::OnServerStartup(server);
    Add("startup");
  }
  void OnServerShutdown() override { Add("shutdown"); }
  void OnConnect(int slot) override { Add("connect " + std::to_string(slot)); }
  void OnDisconnect(int slot) override { Add("disconnect " + std::to_string(slot)); }
  void OnMessage(int slot, std::string message) override {
    Add("message " + std::to_string(slot) + " " + message);
    server_->Send(slot, "echo: " + message);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  bool Has(const std::string& event) {
    for (const std::string& e : Events()) {
      if (e == event) return true;
    }
    return false;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& e : Events()) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event);
  }
  std::mutex lock_;
  std::vector<std::string> events_;
};

// A server on a free port, run on a thread of its own as its owner would.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!servertest::WebSocketsAvailable()) GTEST_SKIP() << "python3-websockets is not installed";
    Start();
  }
  void TearDown() override { Stop(); }
  void Start() {
    server_ = std::make_unique<wsServer>(&hook_, 0);
    ASSERT_FALSE(server_->Failed());
    port_ = server_->Port();
    loop_ = std::thread([this] { server_->Run(); });
  }
  void Stop() {
    if (!server_) return;
    server_->Stop();
    if (loop_.joinable()) loop_.join();
    server_.reset();
  }
  bool Eventually(const std::function<bool()>& done) {
    PeerProcess waiter;
    return waiter.WaitFor(done, 10000);
  }

  // A raw TCP client that has done the handshake.
  SOCKET RawClient() {
    const SOCKET s = servertest::ConnectLoopback(port_, 10);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    const std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char c;
    while (answer.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) answer += c;
    EXPECT_EQ(0u, answer.find("HTTP/1.1 101 Switching Protocols\r\n")) << answer;
    return s;
  }
  // Reads one whole server frame.
  static std::string ReadFrame(SOCKET s) {
    std::string bytes;
    char piece[512];
    while (true) {
      const int64_t length =
          wsFrameLength(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1 << 24);
      if (length > 0) return bytes.substr(0, static_cast<size_t>(length));
      const ssize_t n = recv(s, piece, sizeof piece, 0);
      if (n <= 0) return bytes;
      bytes.append(piece, static_cast<size_t>(n));
    }
  }

  Recorder hook_;
  std::unique_ptr<wsServer> server_;
  std::thread loop_;
  int port_ = 0;
};

TEST_F(ServerTest, ConnectEchoPingAndDisconnect) {
  PeerProcess client;
  ASSERT_TRUE(servertest::StartWsClient(&client, port_, {"echo", "one", "two"}));
  ASSERT_TRUE(client.WaitExit()) << client.Output();
  EXPECT_EQ("got echo: one\ngot echo: two\n", client.Output());
  ASSERT_TRUE(Eventually([&] { return hook_.Has("disconnect 0"); }));
  const std::vector<std::string> expected = {"startup", "connect 0", "message 0 one", "message 0 two", "disconnect 0"};
  EXPECT_EQ(expected, hook_.Events());

  PeerProcess pinger;
  ASSERT_TRUE(servertest::StartWsClient(&pinger, port_, {"ping"}));
  ASSERT_TRUE(pinger.WaitExit());
  EXPECT_EQ("pong abc\n", pinger.Output());
}

TEST_F(ServerTest, BinaryClosesWith1003AndUnmaskedWith1002) {
  PeerProcess client;
  ASSERT_TRUE(servertest::StartWsClient(&client, port_, {"binary"}));
  ASSERT_TRUE(client.WaitExit());
  EXPECT_EQ("closed 1003\n", client.Output());

  SOCKET s = RawClient();
  const std::string unmasked("\x81\x02hi", 4);
  send(s, unmasked.data(), unmasked.size(), MSG_NOSIGNAL);
  EXPECT_EQ(std::string("\x88\x0c\x03\xeaGoodbye...", 14), ReadFrame(s));
  char c;
  EXPECT_EQ(0, recv(s, &c, 1, 0)) << "the server closes the connection";
  closesocket(s);
}

TEST_F(ServerTest, FramesJoinedInOneSegmentAndSplitOverThree) {
  SOCKET s = RawClient();
  const std::string a = EncodeFrame("text", "first", true), b = EncodeFrame("text", "second", true);
  const std::string joined = a + b;
  send(s, joined.data(), joined.size(), MSG_NOSIGNAL);
  EXPECT_EQ(EncodeFrame("text", "echo: first", false), ReadFrame(s));
  EXPECT_EQ(EncodeFrame("text", "echo: second", false), ReadFrame(s));

  const std::string big = EncodeFrame("text", std::string(300, 'z'), true);  // 16-bit length form
  for (size_t at : {size_t{0}, size_t{3}, size_t{100}}) {
    const size_t end = at == 0 ? 3 : at == 3 ? 100 : big.size();
    send(s, big.data() + at, end - at, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(EncodeFrame("text", "echo: " + std::string(300, 'z'), false), ReadFrame(s));

  // A close frame is echoed and ends the connection.
  const std::string close = EncodeFrame("close", std::string("\x03\xe8", 2), true);
  send(s, close.data(), close.size(), MSG_NOSIGNAL);
  EXPECT_EQ(EncodeFrame("close", std::string("\x03\xe8", 2), false), ReadFrame(s));
  closesocket(s);
  ASSERT_TRUE(Eventually([&] { return hook_.Has("disconnect 0"); }));
  EXPECT_EQ(2, hook_.Count("message 0 first") + hook_.Count("message 0 second"));
}

TEST_F(ServerTest, TheFiftyFirstClientWaitsForTheLowestFreeSlot) {
  PeerProcess client;
  ASSERT_TRUE(servertest::StartWsClient(&client, port_, {"many"}));
  ASSERT_TRUE(client.WaitExit(30000)) << client.Output();
  EXPECT_EQ("open 50\nlate waits\nlate connected\ngot echo: late\n", client.Output());
  EXPECT_TRUE(hook_.Has("message 2 late"));
  EXPECT_EQ(51, hook_.Count("connect "));
}

TEST_F(ServerTest, BroadcastGoesToEveryClientInSlotOrder) {
  PeerProcess client;
  ASSERT_TRUE(servertest::StartWsClient(&client, port_, {"slots", "8", "0", "3", "7"}));
  ASSERT_TRUE(client.WaitLine("ready")) << client.Output();
  ASSERT_TRUE(Eventually([&] { return hook_.Count("disconnect ") == 5; }));
  testing::internal::CaptureStdout();
  server_->Broadcast("news");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(client.WaitExit());
  EXPECT_EQ("ready\n0 news\n3 news\n7 news\n", client.Output());
  const size_t zero = out.find("Sending: [6 bytes] to 0\n"), three = out.find("Sending: [6 bytes] to 3\n"),
               seven = out.find("Sending: [6 bytes] to 7\n");
  ASSERT_NE(std::string::npos, seven) << out;
  EXPECT_LT(zero, three);
  EXPECT_LT(three, seven);

  // Send to a free slot writes its line and sends nothing.
  testing::internal::CaptureStdout();
  server_->Send(5, "nobody");
  EXPECT_EQ("Sending: [8 bytes] to 5\n", testing::internal::GetCapturedStdout());
}

TEST_F(ServerTest, StopClosesEveryClient) {
  PeerProcess client;
  ASSERT_TRUE(servertest::StartWsClient(&client, port_, {"held", "3"}));
  ASSERT_TRUE(client.WaitLine("ready"));
  ASSERT_TRUE(Eventually([&] { return hook_.Count("connect ") == 3; }));
  server_->Stop();
  loop_.join();
  ASSERT_TRUE(client.WaitExit());
  EXPECT_EQ("ready\nclosed 1006\nclosed 1006\nclosed 1006\n", client.Output());
  server_.reset();
  EXPECT_EQ("shutdown", hook_.Events().back());
}

// A process that holds many connections has sockets numbered past select's 1,024: a server made
// among them serves its clients, and a frame larger than the sockets' buffers waits for room.
TEST_F(ServerTest, ServesSocketsNumberedPastTheSelectLimit) {
  Stop();
  test_descriptors::HighDescriptors high;
  if (!high.Ready()) GTEST_SKIP() << "the descriptor limit cannot be raised";
  Start();
  const SOCKET s = RawClient();
  ASSERT_GE(s, 1100);
  const std::string hello = EncodeFrame("text", "high", true);
  send(s, hello.data(), hello.size(), MSG_NOSIGNAL);
  EXPECT_EQ(EncodeFrame("text", "echo: high", false), ReadFrame(s));
  const std::string large(8 << 20, 'l');
  std::thread sender([&] { server_->Send(0, large); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(EncodeFrame("text", large, false) == ReadFrame(s));
  sender.join();
  closesocket(s);
  EXPECT_TRUE(Eventually([&] { return hook_.Has("disconnect 0"); }));
}

TEST(WebSocketServer, APortInUseFailsWithoutStartup) {
  Recorder first, second;
  wsServer holder(&first, 0);
  ASSERT_FALSE(holder.Failed());
  testing::internal::CaptureStdout();
  {
    wsServer clash(&second, holder.Port());
    EXPECT_TRUE(clash.Failed());
  }
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("[ERROR] Failed to bind to port\n"));
  EXPECT_EQ(std::vector<std::string>{"shutdown"}, second.Events());
}

}  // namespace
