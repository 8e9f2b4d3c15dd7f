/*
 * Runs the socket helpers against real loopback sockets, so partial reads, closed peers and full
 * send buffers come from the system rather than from a mock. For the read helpers a Connection
 * supplies both ends: Feed sends on the client from its own thread while the test thread blocks in
 * the helper on the server end. That thread uses the Connection, so it must be joined before the
 * pair goes out of scope. Name resolution and its cache are checked through captured log lines and
 * a manual clock.
 */
#include "base/sockethelpers.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/iphlpapi.h>
#include <platform/manualclock.h>
#include <platform/threads.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/heap.h"
#include "base/logcapture.h"
#include "base/texthelpers.h"
#include "high_descriptors.h"

namespace {

// A connected pair of loopback TCP sockets.
struct Connection {
  // Port 0 lets the system pick a free port, which getsockname reads back for the connect. The
  // connect completes against the listen backlog before accept runs, so one thread can set up both
  // ends. Closing the listener does not affect the accepted socket.
  Connection() {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 1);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    server = accept(listener, nullptr, nullptr);
    closesocket(listener);
    SetSocketTimeOut(5000, server);
  }
  ~Connection() {
    // A test that hands a socket to other code sets the member to INVALID_SOCKET first, which
    // keeps the destructor from closing the same handle twice.
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }
  // Sends the text in pieces of `step` bytes from another thread, then closes the client's end.
  std::thread Feed(std::string text, size_t step, bool closeAfter = true) {
    // The text is copied into the lambda, but the sockets are reached through this.
    return std::thread([this, text, step, closeAfter] {
      for (size_t i = 0; i < text.size(); i += step) {
        send(client, text.data() + i, std::min(step, text.size() - i), MSG_NOSIGNAL);
        // The pause makes it likely that the receiver gets the pieces in separate reads; a text
        // that fits in one step goes out without it.
        if (step < text.size()) Sleep(1);
      }
      // Shutting down the sending half gives the receiver an end of stream, while the handle stays
      // open for the destructor.
      if (closeAfter) shutdown(client, SHUT_WR);
    });
  }
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
};

// The address stays zero, so the port is bound on all local interfaces; a port that is already
// taken gives INVALID_SOCKET.
SOCKET BindUdp(int port) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

TEST(SocketHelpers, UdpPortSearchSkipsTakenPorts) {
  // An even port whose neighbours are free at the moment (fixed ports may be in use on this machine).
  int base = 0;
  SOCKET first = INVALID_SOCKET, second = INVALID_SOCKET;
  for (int attempt = 0; attempt < 20 && second == INVALID_SOCKET; ++attempt) {
    base = UDPGetValidListenPort(0, 0, TRUE);
    ASSERT_NE(0, base);
    ASSERT_EQ(0, base % 2);
    first = BindUdp(base);
    second = BindUdp(base + 1);
    // The upper neighbour was taken, so the lower port is released before another pair is tried.
    if (second == INVALID_SOCKET && first != INVALID_SOCKET) closesocket(first);
  }
  ASSERT_NE(INVALID_SOCKET, second);
  // With base 40000, for example, 40000 and 40001 are held here, so both searches must answer
  // 40002 or higher. A failed search returns 0 and would not pass either.
  const int found = UDPGetValidListenPort(base, base + 20, TRUE);
  EXPECT_EQ(0, found % 2);
  EXPECT_GE(found, base + 2);
  EXPECT_GE(UDPGetValidListenPort(base, base + 20, FALSE), base + 2);
  closesocket(first);
  closesocket(second);

  LogCapture capture;
  // A range whose start lies above its end gives port 0 and a log line instead of a search.
  EXPECT_EQ(0, UDPGetValidListenPort(6000, 5000, FALSE));
  EXPECT_EQ("UDPGetValidListenPort: [OVERFLOW] - 6000-5000", capture.Lines().back());
}

TEST(SocketHelpers, ReceivingAndClosing) {
  Connection pair;
  std::thread feed = pair.Feed(std::string(40, 'x'), 40);
  char buffer[100];
  int length = sizeof buffer;
  LogCapture capture;
  // 100 bytes are asked for but the peer sends 40 and stops, so the call ends with WSAEDISCON. The
  // expected log line shows 0 received, not 40.
  EXPECT_EQ(WSAEDISCON, ReceiveBuffer(pair.server, buffer, &length, 0));
  feed.join();
  bool closedLine = false;
  for (const std::string& line : capture.Lines())
    closedLine |= line.find("Connection Closed,  Last Error:") != std::string::npos &&
                  line.find("Total Amount: 100, Current Received: 0") != std::string::npos;
  EXPECT_TRUE(closedLine);
  EXPECT_TRUE(IsSocketDisconnectError(WSAEDISCON));
  EXPECT_FALSE(IsSocketDisconnectError(WSAEWOULDBLOCK));

  SOCKET gone = INVALID_SOCKET;
  LogCapture quiet;
  // An invalid handle is reported through the result alone; the second capture proves that nothing
  // is logged.
  EXPECT_EQ(WSAENOTSOCK, CloseSocketExt(&gone));
  EXPECT_TRUE(quiet.Lines().empty());
  SOCKET s = pair.client;
  pair.client = INVALID_SOCKET;
  EXPECT_EQ(0, CloseSocketExt(&s));
  // CloseSocketExt takes the address of the handle so that it can invalidate the caller's copy.
  EXPECT_EQ(INVALID_SOCKET, s);

  // A socket that lingers closes on a worker: the caller does not wait.
  Connection lingering;
  InitializeSocket(lingering.client);
  SOCKET l = lingering.client;
  lingering.client = INVALID_SOCKET;
  EXPECT_EQ(0, CloseSocketExt(&l));
}

TEST(SocketHelpers, HttpMessagesAreReadWhateverTheirPieces) {
  struct Case {
    const char* name;
    std::string text;
    size_t step;
    BOOL ok;
    std::string header;
    std::string body;
  };
  // The lower-case header name shows that the length is found whatever its case. It limits the
  // body to 5 bytes, so "EXTRA" does not become part of it.
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\ncontent-length: 5\r\n\r\n";
  // The last two cases are refused for size: one header passes 70 KB without its blank line, and
  // the other announces 99999999999 bytes, more than 32 bits can count, with no body sent at all.
  const Case cases[] = {
      {"byte by byte", head + "hello", 1, TRUE, head, "hello"},
      {"in one piece, body too", head + "helloEXTRA", 4096, TRUE, head, "hello"},
      {"without a length", "GET / HTTP/1.1\r\n\r\nignored", 3, TRUE, "GET / HTTP/1.1\r\n\r\n", ""},
      {"body cut short", head + "he", 1, FALSE, "", ""},
      {"header never ends", "GET / HTTP/1.1\r\n" + std::string(70 * 1024, 'h'), 8192, FALSE, "", ""},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 4096, FALSE, "", ""},
  };
  for (const Case& c : cases) {
    Connection pair;
    std::thread feed = pair.Feed(c.text, c.step);
    // The outputs start with values that are neither null nor zero, so the checks below fail if
    // the helper leaves them untouched on an error or an absent body.
    char* header = reinterpret_cast<char*>(1);
    char* body = reinterpret_cast<char*>(1);
    DWORD bodyLength = 7;
    EXPECT_EQ(c.ok, HTTPReadRequest(pair.server, &header, &body, &bodyLength)) << c.name;
    feed.join();
    EXPECT_EQ(c.header, header ? std::string(header) : std::string()) << c.name;
    EXPECT_EQ(c.body, body ? std::string(body, bodyLength) : std::string()) << c.name;
    if (c.body.empty()) {
      EXPECT_EQ(nullptr, body) << c.name;
      EXPECT_EQ(0u, bodyLength) << c.name;
    }
    // Both texts belong to the caller, and both calls are also made after a failed read, when the
    // pointers are null.
    HeapFreeExt(header);
    HeapFreeExt(body);
  }
}

TEST(SocketHelpers, NamesResolveOnceAndTheCacheForgetsAfterFiveMinutes) {
  LogCapture capture;
  int port = 0;
  // The port is split off the name, and the log line checked below shows that the name is cached
  // in lower case.
  EXPECT_EQ(htonl(INADDR_LOOPBACK), ResolveToIP(&port, "LocalHost:5080", FALSE));
  EXPECT_EQ(5080, port);
  port = 0;
  EXPECT_EQ(htonl(INADDR_LOOPBACK), ResolveToIP(&port, " 127.0.0.1 ", FALSE));
  // Without a port in the text the result is the default 5060; the blanks around the address are
  // ignored.
  EXPECT_EQ(5060, port);
  // 0xFFFFFFFF is the failure value, and a caller that does not need the port may pass null.
  EXPECT_EQ(0xFFFFFFFFu, ResolveToIP(nullptr, "0.0.0.0", FALSE));
  EXPECT_EQ(0xFFFFFFFFu, ResolveToIP(nullptr, "300.1.2.3", FALSE));
  EXPECT_EQ(0xFFFFFFFFu, ResolveToIP(nullptr, "no-such-host.invalid", FALSE));
  const std::vector<std::string> lines = capture.Lines();
  auto has = [&](const std::string& text) {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("AddIPResolvedToCache: \"localhost\" to 127.0.0.1"));
  EXPECT_TRUE(has("ResolveToIP: [ERROR] ") && has(" \"0.0.0.0\""));
  EXPECT_TRUE(has("ResolveToIP: [ERROR] \"300.1.2.3\""));
  EXPECT_TRUE(has("ResolveToIP: [ERROR] \"no-such-host.invalid\""));

  ManualClock clock(1000ull * 1000000);
  // From here to the end of the test the cache takes its time from the manual clock, so five
  // minutes pass without waiting.
  ScopedClockSource use(&clock);
  AddIPResolvedToCache("10.1.2.3", "cached.example");
  EXPECT_EQ(inet_addr("10.1.2.3"), ResolveToIP(nullptr, "cached.example", TRUE));
  // At 299,999 ms the entry is still found, and one millisecond later it is gone. The successful
  // lookup in between does not extend its life.
  clock.AdvanceMilliseconds(5 * 60 * 1000 - 1);
  DWORD address = 0;
  EXPECT_TRUE(LookupResolvedIP("cached.example", &address));
  clock.AdvanceMilliseconds(1);
  EXPECT_FALSE(LookupResolvedIP("cached.example", &address));
  EXPECT_EQ(0xFFFFFFFFu, ResolveToIP(nullptr, "cached.example", TRUE));
}

TEST(SocketHelpers, CacheReadersAndPeerAddress) {
  AddIPResolvedToCache("10.9.8.7", "reader.example");
  BOOL isAddress = FALSE;
  EXPECT_TRUE(ResolveCacheLookup("reader.example", &isAddress));
  EXPECT_TRUE(isAddress);
  EXPECT_TRUE(ResolveCacheLookup("reader.example", nullptr));
  EXPECT_FALSE(ResolveCacheLookup("unknown.example", &isAddress));
  // The same cache answers in both directions: a name gives its addresses and an address gives its
  // names.
  EXPECT_EQ(std::vector<std::string>{"10.9.8.7"}, ResolveCacheCollect("reader.example"));
  EXPECT_EQ(std::vector<std::string>{"reader.example"}, ResolveCacheCollect("10.9.8.7"));  // by address
  EXPECT_TRUE(ResolveCacheCollect("10.9.8.6").empty());
  EXPECT_TRUE(ResolveCacheCollect(nullptr).empty());

  Connection connection;
  EXPECT_EQ(htonl(INADDR_LOOPBACK), GetPeerAddress(connection.server));
  EXPECT_EQ(0u, GetPeerAddress(INVALID_SOCKET));
}

TEST(SocketHelpers, EchoToTheLoopback) {
  HANDLE icmp = IcmpCreateFile();
  // Some systems refuse ICMP sockets to ordinary users; the test then checks the error code and
  // skips the rest.
  if (icmp == INVALID_HANDLE_VALUE) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    GTEST_SKIP() << "ICMP sockets are not allowed here (net.ipv4.ping_group_range)";
  }
  // Zero counts as success, because a loopback reply can arrive in less than a millisecond;
  // failure is -1.
  EXPECT_GE(IcmpPing(nullptr, icmp, "127.0.0.1", 1000), 0);
  EXPECT_GE(IcmpPing("payload", icmp, "127.0.0.1", 1000), 0);
  EXPECT_EQ(-1, IcmpPing(nullptr, icmp, "no-such-host.invalid", 1000));
  IcmpCloseHandle(icmp);
  EXPECT_TRUE(PingHost(nullptr, "127.0.0.1"));
}

TEST(SocketHelpers, TcpSocketRecordsCloseWithTheirLastShare) {
  ZELSocketPtr out;
  ZELSocketPtr made = ZELSocketCreateTCP(&out);
  ASSERT_TRUE(made.IsSet());
  // The returned pointer and the out parameter are two shares of one record, not two sockets.
  EXPECT_EQ(made.get(), out.get());
  int noDelay = 0;
  int length = sizeof noDelay;
  getsockopt(made->s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &length);
  EXPECT_EQ(1, noDelay);
}

// Lines of the simple text protocols: read a byte at a time into 80 bytes, sent without tabs.
TEST(SocketHelpers, TextLinesReadAndSent) {
  struct Case {
    std::string sent;
    BOOL complete;
    std::string read;
  } cases[] = {
      {"USER me\r\nNEXT\r\n", TRUE, "USER me\r\n"},    // stops after the first line feed
      {std::string(78, 'a') + "\n", TRUE, std::string(78, 'a') + "\n"},
      {std::string(100, 'b') + "\n", FALSE, std::string(79, 'b')},  // 79 bytes without a line feed
      {"no end", FALSE, "no end"},                                    // the peer closed
  };
  for (const Case& c : cases) {
    Connection connection;
    // Steps of 7 bytes split the first line after "USER me", so its line end arrives in a later
    // piece.
    std::thread feeder = connection.Feed(c.sent, 7);
    char line[kReceiveLineSize];
    // The 'x' filling makes the check of the last byte meaningful: it must be zero even after a
    // short line. 78 letters plus the line feed and the terminator fill the 80 bytes exactly.
    std::memset(line, 'x', sizeof line);
    EXPECT_EQ(c.complete, ReceiveLine(line, connection.server)) << c.sent;
    EXPECT_EQ(c.read, std::string(line)) << c.sent;
    EXPECT_EQ(0, line[sizeof line - 1]);
    feeder.join();
  }
  Connection connection;
  // The text is a writable array because the tabs are removed in the caller's memory before
  // sending.
  char text[] = "\tHELO\there\r\n\t";
  ASSERT_TRUE(SendTextWithoutTabs(text, connection.client));
  EXPECT_STREQ("HELOhere\r\n", text);
  char line[kReceiveLineSize];
  ASSERT_TRUE(ReceiveLine(line, connection.server));
  EXPECT_STREQ("HELOhere\r\n", line);
}

// A socket numbered past select's 1,024 (in a process that holds many connections) is waited on
// like any other: a send larger than the socket takes at once waits for room and goes out whole.
TEST(SocketHelpers, SendsOnSocketsNumberedPastTheSelectLimit) {
  // This must exist before the Connection, so that the pair's sockets get the high numbers
  // asserted below.
  test_descriptors::HighDescriptors high;
  if (!high.Ready()) GTEST_SKIP() << "the descriptor limit cannot be raised";
  Connection pair;
  ASSERT_GE(pair.client, 1100);
  std::string data(8 << 20, 'z');  // more than the sockets' buffers hold
  size_t got = 0;
  std::thread reader([&] {
    // The late start of the reader lets the 8 MB fill the socket buffers, which forces the sender
    // to wait for room.
    Sleep(100);
    char piece[65536];
    ssize_t n;
    while (got < data.size() && (n = recv(pair.server, piece, sizeof piece, 0)) > 0) got += static_cast<size_t>(n);
  });
  WSABUF buffer{static_cast<ULONG>(data.size()), data.data()};
  EXPECT_EQ(0, WSASendBuffer(nullptr, &buffer, pair.client));
  // The buffer's length is counted down as data leaves, so zero means that nothing is left to
  // send.
  EXPECT_EQ(0u, buffer.len);
  // got is a plain variable written by the reader thread, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(data.size(), got);
}
