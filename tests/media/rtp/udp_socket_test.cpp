/*
 * Tests the overlapped UDP layer with real loopback traffic: the context pool, the shared manager
 * and the socket. Each posted receive borrows a context from the manager's pool, and a worker
 * thread passes the datagram to a callback along with the object given at creation. Closing has to
 * wait until those contexts are back, which is why several tests end by checking that none is in
 * use. Sockets are closed before the manager is released, and a test that closes its own socket
 * sets the pointer to null.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "media/rtp/socket_manager.h"
#include "media/rtp/udp_socket2_windows.h"
#include "media/rtp/udp_test_helpers.h"

namespace dederi::testing {
namespace {

TEST(IoContextPoolTest, ShrinksWhenMoreThanHalfIsIdle) {
  IoContextPool pool;
  EXPECT_EQ(pool.PopIoContext(), nullptr);  // not initialised
  ASSERT_EQ(pool.Init(), 0);
  std::vector<PerIoContext*> contexts;
  for (int i = 0; i < 10; ++i) contexts.push_back(pool.PopIoContext());
  uint32_t inUse = 0;
  EXPECT_EQ(pool.GetSize(&inUse), 10);
  EXPECT_EQ(inUse, 10u);
  for (PerIoContext* c : contexts) EXPECT_EQ(pool.PushIoContext(c), 0);
  // Ten contexts were made and four stay listed, so six of the ten returns freed their context
  // instead of keeping it.
  EXPECT_EQ(pool.Listed(), 4);
  EXPECT_EQ(pool.GetSize(&inUse), 4);
  EXPECT_EQ(inUse, 0u);

  // A context whose I/O may still run is kept even when the pool is idle.
  PerIoContext* a = pool.PopIoContext();
  PerIoContext* b = pool.PopIoContext();
  // Windows marks unfinished I/O with this value in the OVERLAPPED. Freeing such a context would
  // let the system write into released memory. It is set by hand here, as no real I/O was started.
  a->overlapped.Internal = STATUS_PENDING;
  b->overlapped.Internal = STATUS_PENDING;
  pool.PushIoContext(a);
  pool.PushIoContext(b);
  EXPECT_EQ(pool.Listed(), 4);
  EXPECT_EQ(pool.GetSize(), 4);
  EXPECT_EQ(pool.Free(), 4);
  EXPECT_EQ(pool.GetSize(), 0);
}

// A socket on the shared manager, bound to a loopback port, delivering into a list.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t threads = 1;
    mgr_ = static_cast<UdpSocket2ManagerWindows*>(UdpSocketManager::Create(1, threads));
    ASSERT_NE(mgr_, nullptr);
    socket_ = static_cast<UdpSocket2Windows*>(UdpSocketWrapper::CreateSocket(1, mgr_, this, &SocketTest::Incoming));
    ASSERT_NE(socket_, nullptr);
    port_ = FreePortPair();
    SocketAddress local{};
    local._sockaddr_in.sin_family = AF_INET;
    local._sockaddr_in.sin_port = htons(port_);
    local._sockaddr_in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(socket_->Bind(local));
  }
  void TearDown() override {
    // The socket goes first, since its receives hold contexts from the manager's pool. Null means
    // the test has already closed it.
    if (socket_) socket_->CloseBlocking();
    UdpSocketManager::Return();
  }
  // Runs on a worker thread, hence the atomics and the lock. A plain function pointer cannot carry
  // the fixture, so it arrives as obj. A call that sees closed_ set came after the close returned.
  static void Incoming(CallbackObj obj, const int8_t* buf, int32_t len, const SocketAddress*) {
    auto* self = static_cast<SocketTest*>(obj);
    if (self->closed_) self->lateCallbacks_++;
    std::lock_guard<std::mutex> guard(self->lock_);
    self->received_.emplace_back(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  size_t ReceivedCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_.size();
  }
  // Polls 200 times at 10 ms, about two seconds. The final count decides, so a datagram in the
  // last interval still counts.
  bool WaitFor(size_t count) {
    for (int i = 0; i < 200 && ReceivedCount() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReceivedCount() >= count;
  }

  UdpSocket2ManagerWindows* mgr_ = nullptr;
  UdpSocket2Windows* socket_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<int> lateCallbacks_{0};
  std::mutex lock_;
  std::vector<std::string> received_;
};

TEST_F(SocketTest, CloseWaitsForEveryPostedReceive) {
  ASSERT_TRUE(socket_->StartReceiving(8));
  EXPECT_EQ(socket_->ReceiveBuffers(), 8u);
  // The number is a target, not an addition: eight are already posted, so the count stays at
  // eight.
  ASSERT_TRUE(socket_->StartReceiving(8));  // nothing more to post
  EXPECT_EQ(socket_->ReceiveBuffers(), 8u);
  uint32_t inUse = 0;
  // One context is held for each posted receive.
  mgr_->Pool().GetSize(&inUse);
  EXPECT_EQ(inUse, 8u);
  socket_->CloseBlocking();
  socket_ = nullptr;
  // Every aborted receive was handled and its context returned before the close came back.
  mgr_->Pool().GetSize(&inUse);
  EXPECT_EQ(inUse, 0u);
}

TEST_F(SocketTest, NoCallbackAfterCloseUnderTraffic) {
  ASSERT_TRUE(socket_->StartReceiving(8));
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    Peer peer;
    while (!stop) peer.SendTo(port_, "flood");
  });
  ASSERT_TRUE(WaitFor(50));
  socket_->CloseBlocking();
  // Set after the close has returned, because callbacks that run during the close are allowed. The
  // flood goes on for 50 ms more to give a late one the chance to show.
  closed_ = true;
  socket_ = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  sender.join();
  EXPECT_EQ(lateCallbacks_.load(), 0);
  uint32_t inUse = 0;
  mgr_->Pool().GetSize(&inUse);
  EXPECT_EQ(inUse, 0u);
}

// Closes sockets again and again while several workers are handling their receive and send
// completions: a worker must never touch a socket after the close has deleted it, and no datagram
// may be delivered after the close returns. Meant for the sanitizer builds, which see the touch.
TEST(SocketCloseTest, CloseWhileCompletionsAreHandled) {
  uint8_t threads = 4;
  auto* mgr = static_cast<UdpSocket2ManagerWindows*>(UdpSocketManager::Create(2, threads));
  ASSERT_NE(mgr, nullptr);
  // Counters for one round. They live on the stack of the loop body, so no callback may arrive
  // once the round is over.
  struct Delivery {
    std::atomic<int> count{0};
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};
  };
  auto incoming = [](CallbackObj obj, const int8_t*, int32_t, const SocketAddress*) {
    auto* delivery = static_cast<Delivery*>(obj);
    if (delivery->closed) ++delivery->late;
    ++delivery->count;
  };
  std::atomic<uint16_t> target{0};
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    Peer peer;
    while (!stop) {
      const uint16_t port = target;
      if (port != 0) peer.SendTo(port, "flood");
    }
  });
  Peer sink;
  SocketAddress toSink{};
  toSink._sockaddr_in.sin_family = AF_INET;
  toSink._sockaddr_in.sin_port = htons(sink.port());
  toSink._sockaddr_in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int lateTotal = 0;
  for (int round = 0; round < 300; ++round) {
    Delivery delivery;
    auto* socket = static_cast<UdpSocket2Windows*>(UdpSocketWrapper::CreateSocket(round, mgr, &delivery, incoming));
    ASSERT_NE(socket, nullptr);
    uint16_t port = 0;
    // The temporary Peer finds a free port and gives it up again at the end of the statement, so
    // another socket can take it before the bind. Hence the repeated attempts.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const uint16_t candidate = Peer().port();
      SocketAddress local{};
      local._sockaddr_in.sin_family = AF_INET;
      local._sockaddr_in.sin_port = htons(candidate);
      local._sockaddr_in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (socket->Bind(local)) port = candidate;
    }
    ASSERT_NE(port, 0);
    ASSERT_TRUE(socket->StartReceiving(8));
    target = port;
    // Some datagrams arrive and some sends are still completing when the close comes.
    for (int i = 0; i < 200 && delivery.count < 1 + round % 8; ++i) {
      // The number of deliveries waited for runs from 1 to 8 with the round, for at most about 200
      // ms. This moves the moment of the close relative to the traffic.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Zero to three sends, not waited for, so that send completions overlap with the close as
    // well.
    for (int i = 0; i < round % 4; ++i) socket->SendTo(reinterpret_cast<const int8_t*>("out"), 3, toSink);
    socket->CloseBlocking();
    delivery.closed = true;
    target = 0;
    lateTotal += delivery.late;
  }
  stop = true;
  flood.join();
  EXPECT_EQ(lateTotal, 0);
  uint32_t inUse = 0;
  mgr->Pool().GetSize(&inUse);
  EXPECT_EQ(inUse, 0u);
  UdpSocketManager::Return();
}

TEST_F(SocketTest, SendCutsAtTheBufferSize) {
  Peer peer;
  SocketAddress to{};
  to._sockaddr_in.sin_family = AF_INET;
  to._sockaddr_in.sin_port = htons(peer.port());
  to._sockaddr_in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string big(1700, 'b');
  EXPECT_EQ(socket_->SendTo(reinterpret_cast<const int8_t*>(big.data()), 1700, to), 1600);
  EXPECT_EQ(peer.Receive(), 1600);
  EXPECT_EQ(socket_->SendTo(reinterpret_cast<const int8_t*>("ok"), 2, to), 2);
  EXPECT_EQ(peer.Receive(), 2);
  EXPECT_EQ(socket_->SendTo(reinterpret_cast<const int8_t*>("x"), -1, to), -1);
}

TEST_F(SocketTest, OversizedDatagramIsDroppedAndCounted) {
  ASSERT_TRUE(socket_->StartReceiving(8));
  Peer peer;
  ASSERT_TRUE(peer.SendTo(port_, std::string(1601, 'o')));
  ASSERT_TRUE(peer.SendTo(port_, std::string(1600, 'f')));
  // The datagram that fits was sent second, so its arrival is the signal that the drop counter can
  // be read.
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(socket_->OversizedDrops(), 1);
  std::lock_guard<std::mutex> guard(lock_);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], std::string(1600, 'f'));
}

TEST_F(SocketTest, StoppedSocketKeepsReceivesPostedAndDeliversNothing) {
  EXPECT_FALSE(socket_->SetCallback(this, &SocketTest::Incoming));  // registered once
  ASSERT_TRUE(socket_->StartReceiving(8));
  ASSERT_TRUE(socket_->StopReceiving());
  Peer peer;
  // Twenty datagrams are more than the eight posted receives. Buffers have to be posted again
  // while the socket is stopped, or the later datagram would find none.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(peer.SendTo(port_, "quiet"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReceivedCount(), 0u);
  EXPECT_EQ(socket_->ReceiveBuffers(), 8u);
  ASSERT_TRUE(socket_->StartReceiving(8));
  ASSERT_TRUE(peer.SendTo(port_, "loud"));
  ASSERT_TRUE(WaitFor(1));
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_EQ(received_.back(), "loud");
}

TEST_F(SocketTest, StoppedManagerRefusesContexts) {
  // Stop() reports false because of the fixture's socket, yet the manager hands out no contexts
  // from then on. Sending and posting a receive both need one, so both fail below.
  EXPECT_FALSE(mgr_->Stop());  // a socket is still registered
  EXPECT_EQ(mgr_->PopIoContext(), nullptr);
  SocketAddress to{};
  to._sockaddr_in.sin_family = AF_INET;
  to._sockaddr_in.sin_port = htons(port_);
  to._sockaddr_in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(socket_->SendTo(reinterpret_cast<const int8_t*>("x"), 1, to), -1);
  EXPECT_FALSE(socket_->StartReceiving(1));
}

}  // namespace
}  // namespace dederi::testing
