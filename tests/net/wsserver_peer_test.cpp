// The WebSocket server core against python3-websockets clients on 127.0.0.1, and against raw
// sockets where a client library would not misbehave: frames split and joined across segments,
// unmasked, fragmented and oversized control frames, bursts of small frames, pings whose pongs are
// never read, connections that never send their handshake and clients that never read.
#include "net/wsserver.h"

#include <gtest/gtest.h>
#include <platform/sanitizers.h>
#include <platform/sockets.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "high_descriptors.h"
#include "net/websocket.h"
#include "ws_peer.h"

namespace {

using servertest::PeerProcess;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's resident memory in KiB.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The sanitizers' allocators keep freed blocks aside, so resident memory says little there.
#if defined(ZELCC_SANITIZED)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// While it lives the server's diagnostic lines (several per frame) go to /dev/null, not into the
// test's log.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

bool SendAllBytes(SOCKET s, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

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

  // A raw TCP client that has done the handshake, waiting for its answer up to the seconds (with a
  // receive buffer of that size when given).
  SOCKET RawClient(int receiveBuffer = 0, int waitSeconds = 10) {
    const SOCKET s = servertest::ConnectLoopback(port_, waitSeconds, receiveBuffer);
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
  // Reads one whole server frame; what came after it (the server may send several frames in one
  // segment) waits for the next read.
  std::string ReadFrame(SOCKET s) {
    std::string& bytes = Unread(s);
    char piece[4096];
    while (true) {
      const int64_t length =
          wsFrameLength(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1 << 24);
      if (length > 0) {
        const std::string frame = bytes.substr(0, static_cast<size_t>(length));
        bytes.erase(0, static_cast<size_t>(length));
        return frame;
      }
      const ssize_t n = recv(s, piece, sizeof piece, 0);
      if (n <= 0) return std::exchange(bytes, std::string());
      bytes.append(piece, static_cast<size_t>(n));
    }
  }

  // A socket's bytes after the last frame read; a socket is read by one thread at a time.
  std::string& Unread(SOCKET s) {
    std::lock_guard<std::mutex> hold(unreadLock_);
    return unread_[s];
  }
  // One text and its echo on a client of RawClient; the seconds it took, or a day without the echo.
  double EchoSeconds(SOCKET s, const std::string& text) {
    const auto start = Clock::now();
    if (!SendAllBytes(s, EncodeFrame("text", text, true))) return 86400;
    return ReadFrame(s) == EncodeFrame("text", "echo: " + text, false) ? SecondsSince(start) : 86400;
  }
  // The slowest of the echoes that a second client gets while `busy` holds.
  double SlowestEchoWhile(SOCKET s, const std::function<bool()>& busy, long* peakKb = nullptr) {
    double slowest = 0;
    for (int i = 0; busy(); ++i) {
      slowest = std::max(slowest, EchoSeconds(s, "b" + std::to_string(i)));
      if (peakKb) *peakKb = std::max(*peakKb, ResidentKb());
      if (slowest >= 86400) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return slowest;
  }
  // Reads frames until one equals `frame`; false when the connection ends first.
  bool ReadUntil(SOCKET s, const std::string& frame) {
    while (true) {
      const std::string got = ReadFrame(s);
      if (got == frame) return true;
      if (got.empty() || wsFrameLength(reinterpret_cast<const uint8_t*>(got.data()), got.size(), 1 << 30) <= 0)
        return false;
    }
  }

  Recorder hook_;
  std::unique_ptr<wsServer> server_;
  std::thread loop_;
  int port_ = 0;
  std::mutex unreadLock_;
  std::map<SOCKET, std::string> unread_;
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
  wsSetFrameTrace(true);
  testing::internal::CaptureStdout();
  server_->Broadcast("news");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(client.WaitExit());
  EXPECT_EQ("ready\n0 news\n3 news\n7 news\n", client.Output());
  const std::string news = "Sending: " + EncodeFrame("text", "news", false) + " to ";
  const size_t zero = out.find(news + "0\n"), three = out.find(news + "3\n"), seven = out.find(news + "7\n");
  EXPECT_NE(std::string::npos, seven) << out;
  EXPECT_LT(zero, three);
  EXPECT_LT(three, seven);

  // Send to a free slot writes its line and sends nothing.
  testing::internal::CaptureStdout();
  server_->Send(5, "nobody");
  const std::string nobody = testing::internal::GetCapturedStdout();
  wsSetFrameTrace(false);
  EXPECT_EQ("Sending: " + EncodeFrame("text", "nobody", false) + " to 5\n", nobody);
}

// Without the frame trace a client's frames and their answers write nothing (with it, several
// lines a frame: a stream of small frames would write many times its own size).
TEST_F(ServerTest, AClientsFramesWriteNoLinesUnlessTraced) {
  const SOCKET s = RawClient();
  std::string frames;
  for (int i = 0; i < 1000; ++i) frames += EncodeFrame(i % 2 ? "ping" : "pong", "", true);
  frames += EncodeFrame("text", "after", true);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const bool answered = SendAllBytes(s, frames) && ReadUntil(s, EncodeFrame("text", "echo: after", false));
  server_->Send(0, "more");
  const bool sent = ReadFrame(s) == EncodeFrame("text", "more", false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(sent);
  EXPECT_EQ("", out.substr(0, 200)) << out.size() << " bytes written";
  closesocket(s);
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

// A close frame with the code, as the server refuses a client.
std::string Refusal(int code) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  return EncodeFrame("close", payload + "Goodbye...", false);
}

// A frame whose FIN bit is clear: the first of a fragmented message.
std::string Unfinished(const std::string& type, const std::string& payload) {
  std::string frame = EncodeFrame(type, payload, true);
  frame[0] = static_cast<char>(frame[0] & 0x7F);
  return frame;
}

// Messages are taken whole only, and control frames are small and whole (RFC 6455 5.4 and 5.5).
TEST_F(ServerTest, FragmentsAndOversizedControlFramesAreRefused) {
  const struct {
    const char* what;
    std::string frame;
    std::string answer;  // the frame the server answers with; a refusal also ends the connection
  } cases[] = {
      {"a text's first fragment", Unfinished("text", "part"), Refusal(kWsCloseUnsupportedData)},
      {"an unfinished ping", Unfinished("ping", "abc"), Refusal(kWsCloseProtocolError)},
      {"a ping of 126 bytes", EncodeFrame("ping", std::string(126, 'p'), true), Refusal(kWsCloseProtocolError)},
      {"a ping of 1,000 bytes", EncodeFrame("ping", std::string(1000, 'p'), true), Refusal(kWsCloseProtocolError)},
      {"a pong of 200 bytes", EncodeFrame("pong", std::string(200, 'p'), true), Refusal(kWsCloseProtocolError)},
      {"a close of 126 bytes", EncodeFrame("close", std::string(126, 'c'), true), Refusal(kWsCloseProtocolError)},
      {"a ping of 125 bytes", EncodeFrame("ping", std::string(125, 'p'), true),
       EncodeFrame("pong", std::string(125, 'p'), false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SOCKET s = RawClient();
    ASSERT_TRUE(SendAllBytes(s, c.frame));
    EXPECT_EQ(c.answer, ReadFrame(s));
    if (c.answer[0] == '\x88') {
      char byte;
      EXPECT_EQ(0, recv(s, &byte, 1, 0)) << "the server closes the connection";
    }
    closesocket(s);
    EXPECT_TRUE(Eventually([&] { return hook_.Count("disconnect ") == hook_.Count("connect "); }));
  }
  EXPECT_EQ(0, hook_.Count("message ")) << "no fragment reaches the hook";
}

// A client's stream of small frames is decoded in batches where it lies: the loop serves the other
// clients between them, and the cost stays linear in what arrived.
TEST_F(ServerTest, ABurstOfSmallFramesHoldsNoOtherClient) {
  const SOCKET burster = RawClient(), other = RawClient();
  const std::string ping = EncodeFrame("ping", "", true);
  std::string burst;
  for (size_t i = 0; i < (4u << 20) / ping.size(); ++i) burst += ping;
  burst += EncodeFrame("text", "after", true);
  std::atomic<bool> done{false};
  bool answered = false;
  double slowest = 0, seconds = 0;
  {
    QuietStdout quiet;
    const auto start = Clock::now();
    std::thread writer([&] {
      answered = SendAllBytes(burster, burst) && ReadUntil(burster, EncodeFrame("text", "echo: after", false));
      seconds = SecondsSince(start);
      done = true;
    });
    slowest = SlowestEchoWhile(other, [&] { return !done && SecondsSince(start) < 120; });
    writer.join();
  }
  EXPECT_TRUE(answered) << "the text after 4 MiB of empty pings was answered within " << seconds << " s";
  EXPECT_LT(slowest, 5.0) << "the other client waited for the burst";
  closesocket(burster);
  closesocket(other);
}

// A client that pings and never reads its pongs is closed once what waits for it passes the queue's
// bound; the others keep their answers and the process its memory.
TEST_F(ServerTest, PingsWhosePongsAreNeverReadCloseTheClient) {
  const SOCKET pinger = RawClient(), other = RawClient();
  timeval wait{5, 0};
  setsockopt(pinger, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  std::string pings;
  for (int i = 0; i < 500; ++i) pings += EncodeFrame("ping", std::string(125, 'p'), true);
  std::atomic<bool> closed{false};
  const long before = ResidentKb();
  long peak = before;
  double slowest = 0;
  const auto start = Clock::now();
  {
    QuietStdout quiet;
    std::thread writer([&] {
      while (!closed && SecondsSince(start) < 120 && SendAllBytes(pinger, pings)) {
      }
    });
    slowest = SlowestEchoWhile(
        other,
        [&] {
          closed = closed || hook_.Has("disconnect 0");
          return !closed && SecondsSince(start) < 120;
        },
        &peak);
    closed = true;
    writer.join();
  }
  EXPECT_TRUE(hook_.Has("disconnect 0")) << "the pinger was not closed";
  EXPECT_FALSE(hook_.Has("disconnect 1"));
  EXPECT_LT(slowest, 5.0) << "the other client waited for the pinger";
  if (kMemoryMeasurable) {
    EXPECT_LT(peak - before, 96 * 1024) << "KiB more while the pinger was served";
  }
  EXPECT_LT(EchoSeconds(other, "still"), 5.0);
  closesocket(pinger);
  closesocket(other);
}

// Connections that never complete their handshake are closed after its time (through the path of
// a failed handshake: the hook hears them leave), so they cannot hold every slot; they get no
// frame meanwhile.
TEST_F(ServerTest, ConnectionsThatNeverHandshakeAreClosedInTime) {
  const auto start = Clock::now();
  std::vector<SOCKET> silent;
  for (int i = 0; i < wsServer::kSlots; ++i) silent.push_back(servertest::ConnectLoopback(port_, 30));
  const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\n";  // one that starts and stops
  send(silent[0], partial.data(), partial.size(), MSG_NOSIGNAL);
  for (SOCKET s : silent) ASSERT_NE(INVALID_SOCKET, s);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them accepted
  server_->Broadcast("early");
  server_->Send(3, "early");

  // A client that comes now waits in the listen queue until the silent ones are gone.
  const SOCKET late = RawClient(0, 30);
  const double waited = SecondsSince(start);
  EXPECT_GT(waited, wsServer::kHandshakeMs / 1000.0 - 0.5);
  EXPECT_LT(waited, 30.0);
  EXPECT_LT(EchoSeconds(late, "late"), 5.0);
  for (SOCKET s : silent) {
    char c;
    EXPECT_EQ(0, recv(s, &c, 1, 0)) << "closed, with nothing sent";
    closesocket(s);
  }
  EXPECT_TRUE(Eventually([&] { return hook_.Count("disconnect ") == wsServer::kSlots; }));
  EXPECT_EQ(1, hook_.Count("connect "));
  closesocket(late);
}

// A client that stops in the middle of a frame is closed when the frame is not whole 10 s after its
// first byte, however it trickles on, and a client that takes nothing of what waits for it 30 s after
// it last took a byte; a client that came while they held every slot is served once the first are
// gone. Real time: the time-outs are the server's own (the test takes over 30 s).
TEST_F(ServerTest, StalledFramesAndClientsThatTakeNothingAreClosedInTime) {
  constexpr int kTricklers = wsServer::kSlots - 10;
  std::vector<SOCKET> clients;
  for (int slot = 0; slot < wsServer::kSlots; ++slot) {
    clients.push_back(RawClient(slot < kTricklers ? 0 : 4096));
    ASSERT_NE(INVALID_SOCKET, clients.back());
  }
  ASSERT_TRUE(Eventually([&] { return hook_.Count("connect ") == wsServer::kSlots; }));
  // The tricklers announce a text of 16 KiB, send its header and then a byte a second; the others
  // are sent 1 MiB each, which they never read.
  const std::string frame = EncodeFrame("text", std::string(16384, 't'), true);
  const auto start = Clock::now();
  const std::string large(1 << 20, 'L');
  for (int slot = kTricklers; slot < wsServer::kSlots; ++slot) server_->Send(slot, large);
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    for (size_t at = 0; trickling && at < frame.size();) {
      const size_t piece = at == 0 ? 8 : 1;  // the header with its masking key, then byte by byte
      for (int slot = 0; slot < kTricklers; ++slot) send(clients[slot], frame.data() + at, piece, MSG_NOSIGNAL);
      at += piece;
      for (int i = 0; trickling && i < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The seconds from the start until the hook has heard `count` clients leave (a day if not in 60 s).
  const auto gone = [&](int count) {
    PeerProcess waiter;
    return waiter.WaitFor([&] { return hook_.Count("disconnect ") >= count; }, 60000) ? SecondsSince(start) : 86400;
  };

  const SOCKET late = RawClient(0, 30);
  const double served = SecondsSince(start);
  EXPECT_LT(EchoSeconds(late, "late"), 5.0);
  const double tricklersGone = gone(kTricklers);
  const int goneEarly = hook_.Count("disconnect ");
  const double othersGone = gone(wsServer::kSlots);
  trickling = false;
  trickle.join();
  EXPECT_GT(served, wsServer::kFrameMs / 1000.0 - 0.5);
  EXPECT_LT(served, wsServer::kFrameMs / 1000.0 + 10) << "the late client waited";
  EXPECT_LT(tricklersGone, wsServer::kFrameMs / 1000.0 + 10);
  EXPECT_EQ(kTricklers, goneEarly) << "only the tricklers left first";
  for (int slot = 0; slot < kTricklers; ++slot) EXPECT_TRUE(hook_.Has("disconnect " + std::to_string(slot)));
  EXPECT_GT(othersGone, wsServer::kStallMs / 1000.0 - 0.5);
  EXPECT_LT(othersGone, wsServer::kStallMs / 1000.0 + 10);
  EXPECT_LT(EchoSeconds(late, "still"), 5.0);
  EXPECT_EQ(2, hook_.Count("message ")) << "only the late client's texts reached the hook";
  for (SOCKET s : clients) closesocket(s);
  closesocket(late);
}

// Send and Broadcast only queue: a page that broadcasts to clients that never read is not held,
// a client that reads gets every frame, and the others are closed once their queues pass the bound.
TEST_F(ServerTest, BroadcastToClientsThatNeverReadReturnsAtOnce) {
  std::vector<SOCKET> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(RawClient());
  const SOCKET reader = RawClient();
  ASSERT_TRUE(Eventually([&] { return hook_.Count("connect ") == 6; }));
  const std::string large(4 << 20, 'L');
  constexpr int kBroadcasts = 10;
  std::atomic<int> received{0};
  std::thread reading([&] {
    const std::string frame = EncodeFrame("text", large, false);
    for (int i = 0; i < kBroadcasts && ReadFrame(reader) == frame; ++i) ++received;
  });
  const long before = ResidentKb();
  long peak = before;
  double slowest = 0;
  {
    QuietStdout quiet;
    for (int i = 0; i < kBroadcasts; ++i) {
      // (once the reader has every frame before: however slowly it reads, what waits for it stays
      // under the bound)
      Eventually([&] {
        peak = std::max(peak, ResidentKb());
        return received >= i;
      });
      const auto start = Clock::now();
      server_->Broadcast(large);
      slowest = std::max(slowest, SecondsSince(start));
      peak = std::max(peak, ResidentKb());
    }
    Eventually([&] {
      peak = std::max(peak, ResidentKb());
      return received == kBroadcasts && hook_.Count("disconnect ") == 5;
    });
  }
  reading.join();
  EXPECT_LT(slowest, 5.0) << "a broadcast waited for clients";
  EXPECT_EQ(kBroadcasts, received.load());
  for (int slot = 0; slot < 5; ++slot) EXPECT_TRUE(hook_.Has("disconnect " + std::to_string(slot)));
  EXPECT_FALSE(hook_.Has("disconnect 5"));
  EXPECT_LT(EchoSeconds(reader, "still"), 5.0);
  // The frames are shared by the queues: what waits is bounded by one queue, not five.
  if (kMemoryMeasurable) {
    EXPECT_LT(peak - before, 96 * 1024) << "KiB more while the broadcasts waited";
  }
  for (SOCKET s : idle) closesocket(s);
  closesocket(reader);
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
