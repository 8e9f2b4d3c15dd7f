// Overlapped UDP over completion ports, on loopback; Winsock errors and options; WSAPoll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/iocp.h>
#include <platform/sockets.h>
#include <platform/sync.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pairs a socket with the address the system gave it, so a test can send to that address or
// compare it with a reported sender.
struct Fixture {
  SOCKET s = INVALID_SOCKET;
  sockaddr_storage local{};
  // In-out value: it goes in as the full storage capacity and comes back from getsockname as the
  // size of the family's own address, which later calls pass on.
  int localLength = sizeof(local);
};

// A UDP socket bound to an ephemeral loopback port of the family.
Fixture Bound(int family) {
  Fixture f;
  f.s = WSASocket(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  // EXPECT rather than ASSERT, because the fatal form returns without a value and can't be used in
  // a function that returns one.
  EXPECT_NE(f.s, INVALID_SOCKET);
  // Zeroed storage leaves the port at 0 in both branches, which asks bind to pick a free one.
  sockaddr_storage any{};
  int length = 0;
  if (family == AF_INET) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&any);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&any);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  }
  EXPECT_EQ(bind(f.s, reinterpret_cast<sockaddr*>(&any), length), 0);
  // The chosen port is known only after bind, so the address is read back here.
  EXPECT_EQ(getsockname(f.s, reinterpret_cast<sockaddr*>(&f.local), &f.localLength), 0);
  return f;
}

// Everything one overlapped receive needs until it completes. The pending operation refers to
// these members by address, so an instance must stay alive and in place until its completion is
// dequeued or its socket is closed.
struct Receive {
  OVERLAPPED overlapped{};
  char buffer[64];
  // Points into this same object, so a copied or moved Receive would still refer to the buffer of
  // the original.
  WSABUF wsabuf{sizeof(buffer), buffer};
  sockaddr_storage from{};
  int fromLength = sizeof(from);
};

// Starts one overlapped receive and folds the outcome into a single code: 0 for immediate success,
// otherwise the Winsock error. WSA_IO_PENDING is the normal answer when no datagram is waiting.
int Post(SOCKET s, Receive& r) {
  DWORD bytes = 0;
  DWORD flags = 0;
  const int result = WSARecvFrom(s, &r.wsabuf, 1, &bytes, &flags, reinterpret_cast<sockaddr*>(&r.from), &r.fromLength,
                                 &r.overlapped, nullptr);
  return result == 0 ? 0 : WSAGetLastError();
}

// The parameter is the address family handed to Bound. Each test gets its own completion port, so
// completions can't leak from one test into the next.
class IocpSocketsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // An invalid handle with no existing port creates a new port that has nothing associated with
    // it yet.
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port_, nullptr);
  }
  void TearDown() override {
    CloseHandle(port_);
    WSACleanup();
  }
  HANDLE port_ = nullptr;
};

TEST_P(IocpSocketsTest, ReceiveAndSendCompleteWithKeyAndSender) {
  Fixture receiver = Bound(GetParam());
  Fixture sender = Bound(GetParam());
  // Associating with an existing port returns that same port. The distinct keys 7 and 9 later show
  // which socket a completion came from.
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(receiver.s)), port_, 7, 0), port_);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(sender.s)), port_, 9, 0), port_);
  // A socket is associated once.
  EXPECT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(sender.s)), port_, 9, 0), nullptr);

  Receive r;
  ASSERT_EQ(Post(receiver.s, r), WSA_IO_PENDING);
  EXPECT_FALSE(HasOverlappedIoCompleted(&r.overlapped));

  char payload[] = "hello";
  WSABUF out{5, payload};
  OVERLAPPED sendOverlapped{};
  DWORD sent = 0;
  const int result = WSASendTo(sender.s, &out, 1, &sent, 0, reinterpret_cast<sockaddr*>(&receiver.local),
                               receiver.localLength, &sendOverlapped, nullptr);
  // The send may finish at once or stay pending; both are fine, since the loop below expects a
  // completion on the port in either case.
  ASSERT_TRUE(result == 0 || WSAGetLastError() == WSA_IO_PENDING);

  bool gotSend = false;
  bool gotReceive = false;
  // The two completions may arrive in either order, so each is recognised by its OVERLAPPED
  // address and the flags record that both were seen.
  for (int i = 0; i < 2; ++i) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 2000));
    EXPECT_EQ(bytes, 5u);
    if (overlapped == &sendOverlapped) {
      EXPECT_EQ(key, 9u);
      gotSend = true;
    } else {
      ASSERT_EQ(overlapped, &r.overlapped);
      EXPECT_EQ(key, 7u);
      EXPECT_EQ(std::string(r.buffer, 5), "hello");
      EXPECT_EQ(r.fromLength, sender.localLength);
      // Only the first localLength bytes hold the address; matching them checks family, address
      // and port together.
      EXPECT_EQ(std::memcmp(&r.from, &sender.local, static_cast<size_t>(sender.localLength)), 0);
      EXPECT_TRUE(HasOverlappedIoCompleted(&r.overlapped));
      gotReceive = true;
    }
  }
  EXPECT_TRUE(gotSend && gotReceive);
  closesocket(receiver.s);
  closesocket(sender.s);
}

TEST_P(IocpSocketsTest, CloseAbortsEveryPostedReceiveBeforeReturning) {
  Fixture receiver = Bound(GetParam());
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(receiver.s)), port_, 3, 0), port_);
  // Sized once and never grown, because reallocation would move the elements while receives are
  // pending on them.
  std::vector<Receive> receives(8);
  for (Receive& r : receives) ASSERT_EQ(Post(receiver.s, r), WSA_IO_PENDING);
  ASSERT_EQ(closesocket(receiver.s), 0);
  for (int i = 0; i < 8; ++i) {
    // Starts at 1 so that the check for 0 proves the call wrote the count.
    DWORD bytes = 1;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    // Already queued: no waiting needed.
    ASSERT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 0));
    // FALSE with a non-null OVERLAPPED means a failed operation was dequeued; FALSE with null
    // means nothing was dequeued.
    ASSERT_NE(overlapped, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSA_OPERATION_ABORTED));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(key, 3u);
  }
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  // A ninth wait must time out, which shows that each of the eight receives was reported once and
  // no more.
  EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 50));
  EXPECT_EQ(overlapped, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_P(IocpSocketsTest, OversizedDatagramFailsWithMessageSize) {
  Fixture receiver = Bound(GetParam());
  Fixture sender = Bound(GetParam());
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(receiver.s)), port_, 1, 0), port_);
  Receive r;
  ASSERT_EQ(Post(receiver.s, r), WSA_IO_PENDING);
  // 100 bytes against the 64-byte buffer in Receive, so the datagram can't fit.
  std::vector<char> big(100, 'x');
  ASSERT_EQ(sendto(sender.s, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&receiver.local),
                   static_cast<socklen_t>(receiver.localLength)),
            100);
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 2000));
  // The failure still names its operation, so a caller can tell which receive was cut short.
  EXPECT_EQ(overlapped, &r.overlapped);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEMSGSIZE));
  closesocket(receiver.s);
  closesocket(sender.s);
}

// Runs every TEST_P above twice, once for IPv4 and once for IPv6.
INSTANTIATE_TEST_SUITE_P(Families, IocpSocketsTest, ::testing::Values(AF_INET, AF_INET6));

TEST(IocpTest, PostedCompletionsAndTimeOut) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  OVERLAPPED marker{};
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 12, 34, &marker));
  // A packet with a null OVERLAPPED is legal. The TRUE result is what tells it apart from a
  // timeout, which also leaves the pointer null.
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  // Packets come out in the order they were posted, so the marker with 12 and 34 is first. A zero
  // timeout is enough because both are already queued.
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 0));
  EXPECT_EQ(bytes, 12u);
  EXPECT_EQ(key, 34u);
  EXPECT_EQ(overlapped, &marker);
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 0));
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(overlapped, nullptr);
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(CloseHandle(port));
  EXPECT_FALSE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
  // Only sockets can be associated.
  EXPECT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x7fff0)), port, 0, 0), nullptr);
}

TEST(SocketsTest, WinsockErrorsOptionsAndAddressText) {
  Fixture a = Bound(AF_INET);
  // Binding the same port again: the Winsock code, not errno.
  SOCKET b = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_EQ(bind(b, reinterpret_cast<sockaddr*>(&a.local), static_cast<socklen_t>(a.localLength)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  WSASetLastError(WSAEWOULDBLOCK);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  // A non-blocking TCP connect reports "would block", as Winsock does, and completes.
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int anyLength = sizeof(any);
  // Replaces port 0 in the address with the assigned one, which connect needs below.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&any), &anyLength), 0);
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long nonBlocking = 1;
  ASSERT_EQ(ioctlsocket(client, FIONBIO, &nonBlocking), 0);
  // A loopback connect may also succeed at once, so the error and the wait are checked only when
  // it doesn't.
  if (connect(client, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(client, &writable);
    timeval wait{2, 0};
    // Writability marks the end of the connect. No accept is needed, since the listen backlog lets
    // the handshake finish.
    EXPECT_EQ(select(client + 1, nullptr, &writable, nullptr, &wait), 1);
  }
  closesocket(client);
  closesocket(listener);

  // DSCP 46 through IP_TOS reads back as the shifted byte.
  const int tos = 46 << 2;
  ASSERT_EQ(setsockopt(a.s, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)), 0);
  int read = 0;
  int length = sizeof(read);
  ASSERT_EQ(getsockopt(a.s, IPPROTO_IP, IP_TOS, reinterpret_cast<char*>(&read), &length), 0);
  EXPECT_EQ(read, 184);

  // No QoS provider.
  char qos[72] = {};
  DWORD returned = 0;
  EXPECT_EQ(WSAIoctl(a.s, SIO_SET_QOS, qos, sizeof(qos), nullptr, 0, &returned, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);

  // Port 0 means the text has no port at all; with a port, an IPv6 address is put in brackets.
  struct Case {
    const char* ip;
    int family;
    unsigned short port;
    const char* text;
  } cases[] = {
      {"127.0.0.1", AF_INET, 5004, "127.0.0.1:5004"},
      {"10.1.2.3", AF_INET, 0, "10.1.2.3"},
      {"::1", AF_INET6, 5004, "[::1]:5004"},
      {"fe80::1", AF_INET6, 0, "fe80::1"},
  };
  for (const Case& c : cases) {
    sockaddr_storage address{};
    DWORD addressLength = 0;
    if (c.family == AF_INET) {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(c.port);
      inet_pton(AF_INET, c.ip, &in4->sin_addr);
      addressLength = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(c.port);
      inet_pton(AF_INET6, c.ip, &in6->sin6_addr);
      addressLength = sizeof(sockaddr_in6);
    }
    char text[64];
    DWORD textLength = sizeof(text);
    ASSERT_EQ(WSAAddressToStringA(reinterpret_cast<sockaddr*>(&address), addressLength, nullptr, text, &textLength), 0)
        << c.ip;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(textLength, std::strlen(c.text) + 1);
    DWORD small = 3;
    EXPECT_EQ(WSAAddressToStringA(reinterpret_cast<sockaddr*>(&address), addressLength, nullptr, text, &small),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(small, std::strlen(c.text) + 1);
  }
  closesocket(a.s);
  closesocket(b);
  // No socket is opened since the first close, so within this test the number can't have been
  // reused and must be rejected.
  EXPECT_EQ(closesocket(b), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// A socket numbered past select's 1,024 is waited on like any other: nothing, then data, then the
// peer's end.
TEST(SocketsTest, PollWaitsOnSocketsNumberedPastTheSelectLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Descriptor numbers must stay below the soft limit, so 1200 leaves room for one at 1100 or
  // above. The soft limit can go no higher than the hard one, hence the skip.
  if (limit.rlim_cur < 1200) {
    if (limit.rlim_max < 1200) GTEST_SKIP() << "no more than " << limit.rlim_max << " descriptors";
    rlimit raised = limit;
    raised.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Duplicates onto the lowest free number that is at least 1100, which avoids opening a thousand
  // descriptors to get there.
  const SOCKET high = fcntl(pair[0], F_DUPFD_CLOEXEC, 1100);
  ASSERT_GE(high, 1100);
  // Leaves the high number as the only descriptor for this end of the pair.
  close(pair[0]);
  WSAPOLLFD wait{high, POLLRDNORM, 0};
  EXPECT_EQ(WSAPoll(&wait, 1, 50), 0);
  ASSERT_EQ(send(pair[1], "x", 1, 0), 1);
  EXPECT_EQ(WSAPoll(&wait, 1, 2000), 1);
  EXPECT_NE(wait.revents & POLLRDNORM, 0);
  wait.events = POLLWRNORM;
  EXPECT_EQ(WSAPoll(&wait, 1, 0), 1);
  // The byte sent above is still unread, but readability wasn't requested this time, so only the
  // write flag may appear.
  EXPECT_EQ(wait.revents, POLLWRNORM);
  close(pair[1]);
  // A hang-up is reported even when no events are requested.
  wait.events = 0;
  EXPECT_EQ(WSAPoll(&wait, 1, 2000), 1);
  EXPECT_NE(wait.revents & POLLHUP, 0);
  close(high);
  // An empty set is an error here, not a plain sleep.
  EXPECT_EQ(WSAPoll(nullptr, 0, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // The limit belongs to the whole process, so the old value is put back for the tests that
  // follow.
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
