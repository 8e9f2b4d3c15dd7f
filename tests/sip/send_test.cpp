/*
 * These tests check how the SIP core chooses a destination and what it puts on the wire. Each test
 * parses request or response text into a transaction, overwrites account and listener fields, and
 * then asks for the destination or sends to a real loopback socket. The peer end is read back and
 * compared with the filled-in template, so the network path is exercised, not mocked. Connections
 * opened by a send outlive the call, so tests that open one compare counts with an earlier value
 * or close it themselves.
 */
#include "sip/send.h"

#include <gtest/gtest.h>
#include <platform/sockets.h>
#include <platform/threads.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "sip_test_support.h"

namespace {

// Hands back the transaction that was passed in, not the parse result, so it relies on the parser
// filling that object in place. A failed parse is only a non-fatal expectation that prints the
// wire text; the caller still gets the transaction.
SIPTransactionPtr Parsed(const std::string& wire) {
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  SIPTransactionPtr parsed = ParseWire(wire, t);
  EXPECT_TRUE(parsed.IsSet()) << wire;
  return t;
}

// The `routes` text is pasted in between Via and From, so it must consist of complete header
// lines, each with its own CRLF, or be empty. The method appears twice, in the request line and in
// CSeq, and both come from the same argument.
std::string RequestWire(const std::string& method, const std::string& uri, const std::string& routes = "") {
  return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKx\r\n" + routes +
         "From: <sip:alice@a.example>;tag=f\r\nTo: <sip:bob@b.example>\r\nCall-ID: d1\r\nCSeq: 2 " + method +
         "\r\nContent-Length: 0\r\n\r\n";
}

std::string ResponseWire(const std::string& via) {
  return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP " + via +
         "\r\nFrom: <sip:alice@a.example>;tag=f\r\nTo: <sip:bob@b.example>;tag=t\r\nCall-ID: d1\r\nCSeq: 2 BYE\r\n"
         "Content-Length: 0\r\n\r\n";
}

TEST(SipDestination, Rules) {
  struct Row {
    const char* what;
    std::string wire;
    INT32 outbound;
    DWORD routeOptions;
    const char* host;  // null: no destination
    // A value of -1 marks the row whose version is altered after parsing. That row has no host, so
    // the port itself is never compared.
    INT32 port;
  };
  const std::string lr = "Route: <sip:proxy.example:5070;lr>\r\n";
  const std::string strict = "Route: <sip:proxy.example:5070>\r\n";
  // The ports show which source was used: 5099 is set only as the listener's server port, and 5060
  // appears only where a default is taken. A sent-by without a port therefore gives 5060 when
  // `received` is present, but 5099 when it is not.
  const Row rows[] = {
      {"received, sent-by port", ResponseWire("10.0.0.5:5070;received=192.0.2.7"), 1, 0, "192.0.2.7", 5070},
      {"received and rport", ResponseWire("10.0.0.5:5070;received=192.0.2.7;rport=40000"), 1, 0, "192.0.2.7", 40000},
      {"received, sent-by without port", ResponseWire("10.0.0.5;received=192.0.2.7"), 1, 0, "192.0.2.7", 5060},
      {"sent-by alone", ResponseWire("10.0.0.5:5071"), 0, 0, "10.0.0.5", 5071},
      {"sent-by without port takes the server port", ResponseWire("10.0.0.5"), 0, 0, "10.0.0.5", 5099},
      {"outbound 2: CANCEL to the server", RequestWire("CANCEL", "sip:bob@b.example"), 2, 0, "registrar.example", 5099},
      {"outbound 2: INVITE to the server", RequestWire("INVITE", "sip:bob@b.example"), 2, 0, "registrar.example", 5099},
      {"outbound 1: loose route", RequestWire("BYE", "sip:bob@b.example:5062", lr), 1, 0, "proxy.example", 5070},
      {"outbound 1: strict route", RequestWire("BYE", "sip:bob@b.example:5062", strict), 1, 0, "b.example", 5062},
      {"outbound 1: CANCEL ignores routes", RequestWire("CANCEL", "sip:bob@b.example", lr), 1, 1, "b.example", 5099},
      {"route option: INVITE with routes to the server", RequestWire("INVITE", "sip:bob@b.example", lr), 1, 1,
       "registrar.example", 5099},
      {"route option: BYE without routes", RequestWire("BYE", "sip:bob@b.example"), 1, 1, "b.example", 5099},
      {"route option: MESSAGE follows the route", RequestWire("MESSAGE", "sip:bob@b.example", lr), 1, 1,
       "proxy.example", 5070},
      {"scheme, user and port", RequestWire("OPTIONS", "sip:carol@host.example:5080"), 1, 0, "host.example", 5080},
      {"outbound 0: no destination for a request", RequestWire("OPTIONS", "sip:bob@b.example"), 0, 0, nullptr, 0},
      {"other version", RequestWire("OPTIONS", "sip:bob@b.example"), 1, 0, nullptr, -1},
  };
  for (const Row& row : rows) {
    SIPTransactionPtr t = Parsed(row.wire);
    t->Account.Outbound = row.outbound;
    t->Account.RouteOptions = row.routeOptions;
    std::strcpy(t->Listener.ServerHost, "registrar.example");
    t->Listener.ServerPort = 5099;
    // The version is replaced after parsing, so the parse check in Parsed still sees an ordinary
    // SIP/2.0 message and only the destination lookup meets the other version.
    if (row.port == -1) std::strcpy(t->Version, "SIP/3.0");
    // Both outputs are new for each row, so a value left by the previous row cannot satisfy the
    // comparison.
    std::string host;
    INT32 port = 0;
    BOOL found = SIPDestinationHostPort(t, &host, &port);
    // Rows without a destination must stop here, since comparing a std::string with the null
    // `row.host` below would be undefined.
    if (row.host == nullptr) {
      EXPECT_FALSE(found) << row.what << " -> " << host;
      continue;
    }
    EXPECT_TRUE(found) << row.what;
    EXPECT_EQ(host, row.host) << row.what;
    EXPECT_EQ(port, row.port) << row.what;
  }
  // The scheme and the user part both go, and the port stays. In the second text the '@' stands
  // inside quotes, so it does not end a user part and only the "sip:" is removed.
  EXPECT_EQ(SIPStripURIScheme("sips:user@host:5061"), "host:5061");
  EXPECT_EQ(SIPStripURIScheme("\"a@b\" sip:x"), "\"a@b\" x");
}

// Waits at most two seconds, so a datagram that never comes fails the test and does not hang it.
// On a timeout the result is empty and *fromPort is 0, because the address was zeroed beforehand.
std::string ReceiveDatagram(SOCKET s, int* fromPort) {
  timeval wait{2, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[4096];
  sockaddr_in from{};
  int length = sizeof from;
  int n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  *fromPort = ntohs(from.sin_port);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// The event sink is a plain function with no context argument, so the codes are gathered in one
// vector shared by the whole process. A test has to clear it before it relies on the contents.
std::vector<INT32>& Events() {
  static std::vector<INT32> events;
  return events;
}
void RecordEvent(const SIPTransactionPtr&, INT32 code) {
  Events().push_back(code);
}

// An account transaction sending to the in-test peer at 127.0.0.1:port.
SIPTransactionPtr Sender(int port, INT32 transport, const std::string& text) {
  // With Outbound 1 and no Route header the destination is taken from the request URI, which is
  // why the peer's port is written there.
  SIPTransactionPtr t = Parsed(RequestWire("OPTIONS", "sip:bob@127.0.0.1:" + std::to_string(port)));
  t->Account.Outbound = 1;
  t->Listener.Transport = transport;
  std::strcpy(t->Listener.LocalAddressText, "127.0.0.1");
  t->Listener.LocalPort = 5060;
  // The contact address and port differ from the local ones (15060 against 5060), so a placeholder
  // filled from the wrong field shows up in the received text.
  std::strcpy(t->Account.ContactAddress, "198.51.100.4");
  t->Account.ContactPort = 15060;
  t->Listener.ServerAddress = htonl(INADDR_LOOPBACK);
  t->Listener.ServerPort = port;
  // This text is what gets sent. The request parsed above only steers the destination, and its own
  // headers do not appear on the wire.
  t->MessageBuffer = StrDupExt(text.c_str());
  return t;
}

// Two lines begin with a TAB that must be gone after sending, and %contact_port% occurs twice, so
// replacing only the first occurrence would be noticed.
const std::string kTemplate =
    "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\n\tVia: SIP/2.0/UDP %listener_ip%:%listener_port%\r\n"
    "\tContact: <sip:alice@%contact_ip%:%contact_port%>;x=%contact_port%\r\n\r\n";
const std::string kFilled =
    "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060\r\n"
    "Contact: <sip:alice@198.51.100.4:15060>;x=15060\r\n\r\n";

TEST(SipSend, UdpToALoopbackPeerReusesTheConnection) {
  SipTestServices services;
  int port = 0;
  SOCKET peer = BindLoopback(SOCK_DGRAM, &port);
  SIPTransactionPtr t = Sender(port, 1, kTemplate);
  // The connection table is shared by the process, so only the difference from this count means
  // anything.
  const LONG before = SIPConnectionCount();
  ASSERT_EQ(SendSIPMessage(t, 0), 1);
  EXPECT_EQ(GetLastError(), 0u);
  int firstPort = 0, secondPort = 0;
  EXPECT_EQ(ReceiveDatagram(peer, &firstPort), kFilled);  // no TABs, every placeholder filled
  EXPECT_EQ(SIPLastSentText(t), kFilled);
  EXPECT_EQ(std::string(t->LastMessage.data).find('\t'), std::string::npos);
  EXPECT_NE(std::string(t->LastMessage.data).find("%contact_port%"), std::string::npos);  // kept for resends
  EXPECT_EQ(SIPConnectionCount(), before + 1);

  ASSERT_EQ(SendSIPMessage(t, SIP_SEND_RESEND), 1);
  EXPECT_EQ(ReceiveDatagram(peer, &secondPort), kFilled);
  EXPECT_EQ(firstPort, secondPort);  // the account's connection is reused
  EXPECT_EQ(SIPConnectionCount(), before + 1);
  EXPECT_TRUE(SipTestServices::Logged("Sending SIP: "));

  // Closes what the two sends opened under this transaction; the count must return to its starting
  // value or later tests would inherit the entry.
  SIPCloseRootRelatedConnections(1, t);
  EXPECT_EQ(SIPConnectionCount(), before);
  closesocket(peer);
}

TEST(SipSend, TcpToALoopbackPeer) {
  SipTestServices services;
  int port = 0;
  SOCKET listener = BindLoopback(SOCK_STREAM, &port);
  // The backlog lets the system complete the connection before accept is called, so sending and
  // accepting can follow each other on one thread.
  listen(listener, 1);
  SIPTransactionPtr t = Sender(port, 2, kTemplate);
  ASSERT_EQ(SendSIPMessage(t, 0), 1);
  SOCKET accepted = accept(listener, nullptr, nullptr);
  std::string got;
  char buffer[4096];
  timeval wait{2, 0};
  setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // TCP may deliver the message in pieces, so reading goes on until the expected length is
  // reached. A timeout or a closed connection ends the loop, and the comparison then reports what
  // is missing.
  while (got.size() < kFilled.size()) {
    ssize_t n = recv(accepted, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, kFilled);
  // The send must have left an entry that can be looked up by transaction, and after the close the
  // same lookup must find nothing.
  SIPSocketPtr connection = SIPGetConnectionSocket(0, t);
  ASSERT_TRUE(connection.IsSet());
  EXPECT_TRUE(SIPCloseSocketConnections(connection));
  EXPECT_FALSE(SIPGetConnectionSocket(0, t).IsSet());
  EXPECT_TRUE(SipTestServices::Logged("SIPCloseAllConnectionsRelated: Remaining connections: "));
  closesocket(accepted);
  closesocket(listener);
}

TEST(SipSend, FailureCodesAndEvents) {
  SipTestServices services;
  Events().clear();
  SIPSetErrorEventSink(RecordEvent);
  int port = 0;
  SOCKET closed = BindLoopback(SOCK_STREAM, &port);  // bound, not listening: connections are refused
  SIPTransactionPtr tcp = Sender(port, 2, kTemplate);
  EXPECT_EQ(SendSIPMessage(tcp, 0), SIP_SEND_CONNECT_FAILED);
  EXPECT_EQ(GetLastError(), 104u);
  closesocket(closed);

  SIPTransactionPtr nowhere = Sender(port, 1, kTemplate);
  // With Outbound 0 a request has no destination, so the send returns 0 without reaching a socket
  // of the peer.
  nowhere->Account.Outbound = 0;
  EXPECT_EQ(SendSIPMessage(nowhere, 0), 0);
  EXPECT_TRUE(SipTestServices::Logged("SendSIPMessage: Error Computing Destination ZELSIP: "));

  // Port 0 cannot be sent to: a plain send failure, hidden by test option 2.
  SIPTransactionPtr zero = Sender(0, 1, kTemplate);
  zero->Listener.ServerAddress = 0;
  EXPECT_EQ(SendSIPMessage(zero, 0), 0);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_TRUE(SipTestServices::Logged("Error 2 Sending SIP: "));
  // The destination is still port 0, yet the send now reports success and the last error is
  // cleared.
  zero->Account.TestOptions = 2;
  EXPECT_EQ(SendSIPMessage(zero, SIP_SEND_RESEND), 1);
  EXPECT_EQ(GetLastError(), 0u);

  // Four sends have been made by now, but only two events are expected, in this order; the send to
  // port 0 adds none.
  EXPECT_EQ(Events(), (std::vector<INT32>{503, 484}));
  // Comes after the events were compared, so that comparison says nothing about a null
  // transaction.
  EXPECT_EQ(SendSIPMessage(SIPTransactionPtr(), 0), 0);
  EXPECT_TRUE(SipTestServices::Logged("SendSIPMessage: Invalid SIP Handle"));
  // The sink is process-wide, and left in place it would go on recording errors raised by later
  // tests.
  SIPSetErrorEventSink(nullptr);
  SIPCloseRootRelatedConnections(1, zero);
}

}  // namespace
