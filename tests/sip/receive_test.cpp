/*
 * Checks how received bytes become whole SIP messages, first on plain strings and then through
 * real loopback sockets. The string tests feed a framer segment by segment and split single
 * buffers. The socket tests register a socket under an owner, send from a peer, wait for
 * readability and call SIPListenerOnNewRequest themselves, which hands finished messages to
 * Router. Router appends to one list that both socket tests share, so each clears it first and
 * takes the router out at its end.
 */
#include "sip/receive.h"

#include <gtest/gtest.h>
#include <platform/sockets.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sip_test_support.h"

namespace {

// Stops after the CSeq line, without the empty line, so that a case can append its own length
// header, a bad length or a header that never ends.
const std::string kHead =
    "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bKs\r\nCall-ID: s1\r\nCSeq: 1 "
    "INVITE\r\n";

std::string Message(const std::string& body, const std::string& lengthHeader = "Content-Length") {
  return kHead + lengthHeader + ": " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SipStreamFramer, SegmentsKeepAlivesAndLimits) {
  const std::string body(200, 'b');
  const std::string m1 = Message(body);
  const std::string m2 = Message("v=0\r\n", "l");
  struct Case {
    const char* what;
    std::vector<std::string> segments;
    std::vector<std::string> expected;
    INT32 pongs;
    INT32 result;
    INT32 refusal;  // the status the refused request gets
  };
  // The bare-LF form of m2: each CR of the header block is erased, the search going on from the LF
  // that moved into its place. The body goes back with its CRLF, since the stated length of 5
  // counts both of those bytes.
  std::string bare = m2.substr(0, m2.find("\r\n\r\n") + 4);
  for (size_t at = bare.find("\r\n"); at != std::string::npos; at = bare.find("\r\n", at)) bare.erase(at, 1);
  bare += "v=0\r\n";
  const std::string big(60000, 'B');
  // A length is judged before the body arrives: 65536 gets 413 from the header alone, while 60000
  // passes. The 20-digit length exceeds a 64-bit integer and must give 400 instead of wrapping to
  // a small number. One CRLF counts as a pong even when its halves arrive apart; a double CRLF
  // counts as none.
  const Case cases[] = {
      {"headers split across segments", {m1.substr(0, 7), m1.substr(7, 60), m1.substr(67)}, {m1}, 0, SIP_FRAME_MORE, 0},
      {"body in several segments",
       {m1.substr(0, m1.size() - 150), m1.substr(m1.size() - 150, 100), m1.substr(m1.size() - 50)},
       {m1},
       0,
       SIP_FRAME_MORE,
       0},
      {"empty line split between CR and LF",
       {m1.substr(0, kHead.size() + 26), m1.substr(kHead.size() + 26)},
       {m1},
       0,
       SIP_FRAME_MORE,
       0},
      {"two messages and a compact length in one segment", {m1 + m2}, {m1, m2}, 0, SIP_FRAME_MORE, 0},
      {"bare LF line ends", {bare + m1}, {bare, m1}, 0, SIP_FRAME_MORE, 0},
      {"a body of 60,000 bytes", {Message(big)}, {Message(big)}, 0, SIP_FRAME_MORE, 0},
      {"keep-alive reply, then a message", {"\r\n", m2}, {m2}, 1, SIP_FRAME_MORE, 0},
      {"keep-alive reply in halves", {"\r", "\n"}, {}, 1, SIP_FRAME_MORE, 0},
      {"double CRLF ping is skipped", {"\r\n\r\n", m2}, {m2}, 0, SIP_FRAME_MORE, 0},
      {"header block over the limit", {kHead + std::string(SIP_RECEIVE_HEADER_LIMIT, 'x')}, {}, 0, SIP_FRAME_VIOLATION,
       513},
      {"whole message over the limit", {kHead + "Content-Length: 65536\r\n\r\n"}, {}, 0, SIP_FRAME_VIOLATION, 413},
      {"length that is not a number", {kHead + "Content-Length: -5\r\n\r\n"}, {}, 0, SIP_FRAME_VIOLATION, 400},
      {"huge length", {kHead + "Content-Length: 99999999999999999999\r\n\r\n"}, {}, 0, SIP_FRAME_VIOLATION, 400},
  };
  for (const Case& c : cases) {
    SIPStreamFramer framer;
    std::vector<std::string> messages;
    INT32 pongs = 0;
    INT32 result = SIP_FRAME_MORE;
    for (const std::string& segment : c.segments) {
      // SIP_FRAME_MORE is also the result after a completed message: the stream is still good and
      // may go on. Any other result ends the case.
      result = SIPStreamFeed(&framer, segment.data(), segment.size(), &messages, &pongs);
      if (result != SIP_FRAME_MORE) break;
    }
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(messages, c.expected) << c.what;
    EXPECT_EQ(pongs, c.pongs) << c.what;
    EXPECT_EQ(framer.Refusal, c.refusal) << c.what;
    // A refused request is answered from the complete lines of its header that were read.
    if (c.refusal != 0) {
      EXPECT_EQ(framer.RefusedHeader.rfind(kHead, 0), 0u) << c.what;
    }
  }
}

TEST(SipReceived, SplitAndContentLength) {
  std::string header, body;
  bool pong = false;
  INT32 refusal = 0;
  // The header keeps the CRLF of its last line but not the empty line. Unlike the framer, this
  // function reports a leading double CRLF as a pong.
  ASSERT_TRUE(SIPSplitReceived("\r\n\r\nSIP/2.0 200 OK\r\nl: 12\r\n\r\nhello world!", true, &header, &body, &pong,
                               &refusal));
  EXPECT_TRUE(pong);
  EXPECT_EQ(header, "SIP/2.0 200 OK\r\nl: 12\r\n");
  EXPECT_EQ(body, "hello world!");
  INT32 length = 0;
  EXPECT_TRUE(SIPGetContentLength(header, &length));
  EXPECT_EQ(length, 12);
  // A lone CRLF holds no message, so the result is false, yet the pong is reported and the header
  // left by the earlier call is cleared.
  EXPECT_FALSE(SIPSplitReceived("\r\n", true, &header, &body, &pong, &refusal));
  EXPECT_TRUE(pong);
  EXPECT_EQ(header, "");
  EXPECT_FALSE(SIPSplitReceived("GET / HTTP/1.1\r\n\r\n", true, &header, &body, &pong, &refusal));
  ASSERT_TRUE(SIPSplitReceived(Message(""), true, &header, &body, &pong, &refusal));
  EXPECT_EQ(body, "");
}

struct Routed {
  std::string header, body, address;
  INT32 port;
};
std::vector<Routed>& RoutedMessages() {
  static std::vector<Routed> routed;
  return routed;
}
void Router(const SIPTransactionPtr&, const SIPReceivedMessage& message) {
  // Header and body are copied into strings, so the checks after the call don't depend on how long
  // the received message lives.
  RoutedMessages().push_back(
      {std::string(message.Header), std::string(message.Body), message.Address, message.Port});
}

SIPTransactionPtr Owner(INT32 transport) {
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  t->Listener.Transport = transport;
  return t;
}

// Port 0 lets the system pick a free port; getsockname then reads it back, and callers need that
// returned address to connect, send or compare.
sockaddr_in Loopback(SOCKET s) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  return a;
}

// Waits until the socket is readable, as the notification would.
void WaitReadable(SOCKET s) {
  // Gives up after two seconds without reporting it; a lost segment then shows in the caller's
  // expectations instead of hanging the test.
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  timeval wait{2, 0};
  select(s + 1, &r, nullptr, nullptr, &wait);
  usleep(5000);  // let the rest of a segment arrive
}

TEST(SipReceivePath, TcpPeerInSegments) {
  SipTestServices services;
  RoutedMessages().clear();
  SIPSetMessageRouter(Router);
  SOCKET server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = Loopback(server);
  listen(server, 1);
  SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
  // The listen backlog completes the handshake, so connect returns before accept is called and one
  // thread can play both ends.
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  SOCKET accepted = accept(server, nullptr, nullptr);
  SIPTransactionPtr owner = Owner(2);
  SIPSocketPtr record = SIPNewSocket(accepted);
  SIPAddConnection(record, SIP_MASK_CONNECTION, 0, 0, owner, 0);

  // The message has 330 bytes: 107 of kHead, 23 for the length line and the empty line, 200 of
  // body. The cuts at 20 and 120 fall inside the header, the one at 270 leaves 60 body bytes
  // missing, and the fourth segment completes it. The last segment is a keep-alive reply, which
  // sets LastPongTick but adds no routed message on TCP.
  const std::string m = Message(std::string(200, 'z'));
  const std::vector<std::string> segments = {m.substr(0, 20), m.substr(20, 100), m.substr(120, 150), m.substr(270),
                                             "\r\n"};
  std::vector<size_t> routedAfter;
  for (const std::string& segment : segments) {
    ASSERT_EQ(send(peer, segment.data(), segment.size(), 0), static_cast<ssize_t>(segment.size()));
    WaitReadable(accepted);
    SIPListenerOnNewRequest(accepted);
    routedAfter.push_back(RoutedMessages().size());
  }
  EXPECT_EQ(routedAfter, (std::vector<size_t>{0, 0, 0, 1, 1}));  // routed only once complete
  ASSERT_EQ(RoutedMessages().size(), 1u);
  EXPECT_EQ(RoutedMessages()[0].header, m.substr(0, m.find("\r\n\r\n") + 2));
  EXPECT_EQ(RoutedMessages()[0].body, std::string(200, 'z'));
  EXPECT_EQ(RoutedMessages()[0].address, "127.0.0.1");
  EXPECT_NE(record->LastPongTick, 0u);
  EXPECT_TRUE(SipTestServices::Logged("SIPKeepAlive: Socket: "));

  // An over-long header closes the connection (its start is not SIP: nothing is answered).
  const std::string flood(SIP_RECEIVE_HEADER_LIMIT + 10, 'x');
  send(peer, flood.data(), flood.size(), 0);
  WaitReadable(accepted);
  SIPListenerOnNewRequest(accepted);
  // Both views of the connection must agree: the table no longer knows the socket and the record
  // no longer holds it. That is why the test closes just the other two sockets.
  EXPECT_FALSE(SIPConnectionOwner(accepted).IsSet());
  EXPECT_EQ(record->Socket, INVALID_SOCKET);
  EXPECT_EQ(RoutedMessages().size(), 1u);
  SIPSetMessageRouter(nullptr);
  closesocket(peer);
  closesocket(server);
}

TEST(SipReceivePath, UdpDatagramsAndPong) {
  SipTestServices services;
  RoutedMessages().clear();
  SIPSetMessageRouter(Router);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = Loopback(s);
  SIPTransactionPtr owner = Owner(1);
  SIPSocketPtr record = SIPNewSocket(s);
  SIPAddConnection(record, SIP_MASK_CONNECTION, 0, 0, owner, 0);
  SOCKET peer = socket(AF_INET, SOCK_DGRAM, 0);
  // The peer is bound before it sends, so its port is known for the checks on the log line and the
  // routed port.
  sockaddr_in from = Loopback(peer);
  const std::string m = Message("v=0\r\n");
  for (const std::string& datagram : {std::string("\r\n"), m}) {
    sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    WaitReadable(s);
    SIPListenerOnNewRequest(s);
  }
  SIPListenerOnNewRequest(s);  // nothing waiting: nothing routed, nothing blocks
  ASSERT_EQ(RoutedMessages().size(), 2u);
  EXPECT_EQ(RoutedMessages()[0].header, "");  // the pong reaches the routing as an empty message
  EXPECT_NE(record->LastPongTick, 0u);
  EXPECT_TRUE(
      SipTestServices::Logged("PONG Keep Alive (2 Bytes) from 127.0.0.1:" + std::to_string(ntohs(from.sin_port))));
  EXPECT_EQ(RoutedMessages()[1].body, "v=0\r\n");
  EXPECT_EQ(RoutedMessages()[1].port, ntohs(from.sin_port));
  EXPECT_TRUE(SipTestServices::Logged("Received SIP: "));
  SIPCloseSocketConnections(record);
  SIPSetMessageRouter(nullptr);
  closesocket(peer);
}

}  // namespace
