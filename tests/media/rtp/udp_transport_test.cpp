/*
 * Runs whole transports over loopback and checks what they report as well as what arrives.
 * Transports share one socket manager and hand datagrams to a receiver from worker threads; a
 * wrapper records the sockets made for them. Setup order matters: IPv6 is enabled before an RTP
 * socket exists, and receiving needs an explicit port or a destination to take it from. Since a
 * dropped datagram causes no callback, tests send another that must pass, or sleep briefly, before
 * judging the drop. Failures show in the return value, and LastError() tells them apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "media/rtp/socket_manager.h"
#include "media/rtp/udp_test_helpers.h"
#include "media/rtp/udp_transport_impl.h"

namespace dederi::testing {
namespace {

// A transport over the shared manager whose sockets the test can reach.
struct TestTransport {
  explicit TestTransport(int32_t id = 1) {
    uint8_t threads = 1;
    auto* factory = new RecordingFactory();
    // Both handles are copied out before the transport takes over the factory, so the list and its
    // lock do not depend on the factory's lifetime.
    made = factory->made;
    made_lock = factory->lock;
    transport = new UdpTransportImpl(id, factory, UdpSocketManager::Create(id, threads));
  }
  ~TestTransport() { UdpTransport::Destroy(transport); }
  UdpTransportImpl* operator->() { return transport; }
  UdpTransportImpl* transport;
  std::shared_ptr<std::vector<UdpSocket2Windows*>> made;
  std::shared_ptr<std::mutex> made_lock;
};

TEST(UdpTransportTest, AddressValidation) {
  // The check is about form: four decimal parts from 0 to 255 for IPv4; for IPv6, eight groups of
  // up to four hex digits, with one "::" for missing groups and a complete IPv4 address allowed at
  // the end. Broadcast therefore passes here, although a later test has it refused as a
  // destination.
  struct Case {
    const char* ip;
    bool ipv6;
    bool valid;
  } cases[] = {
      {"127.0.0.1", false, true},
      {"255.255.255.255", false, true},
      {"0.0.0.0", false, true},
      {"1.2.256.4", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1..3.4", false, false},
      {"1.2.3.1234", false, false},
      {"1a.2.3.4", false, false},  // digits only
      {"+1.2.3.4", false, false},
      {" 1.2.3.4", false, false},
      {"", false, false},
      {"1.2.3.4 ", false, false},
      {"fe80::1", true, true},
      {"::1", true, true},
      {"::ffff:1.2.3.4", true, true},
      {"2001:db8:0:0:0:0:0:1", true, true},
      {"0000:0000:0000:0000:0000:0000:0000:0000", true, true},
      {"1:2:3:4:5:6:7:8:9", true, false},
      {"1::2::3", true, false},
      {"fe80:::1", true, false},
      {"12345::1", true, false},
      {"::fffff", true, false},
      {"::ffff:1.2.3", true, false},
      {"::ffff:1.2.3.999", true, false},
      {"1.2.3.4:1::", true, false},
      {"fe80::g", true, false},
      {"1:2", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UdpTransport::IsIpAddressValid(c.ip, c.ipv6), c.valid) << '"' << c.ip << "\" ipv6=" << c.ipv6;
  }
  EXPECT_FALSE(UdpTransport::IsIpAddressValid(nullptr, false));
}

// The parameter is the address family, so the test body runs once over IPv4 and once over IPv6.
class UdpTransportLoopbackTest : public ::testing::TestWithParam<int> {
 protected:
  bool v6() const { return GetParam() == AF_INET6; }
  const char* loopback() const { return v6() ? "::1" : "127.0.0.1"; }
};

TEST_P(UdpTransportLoopbackTest, ReceivesFromSourcePortsWithRtcpOnTheNextPort) {
  Receiver rx;  // outlives the transports that deliver into it
  TestTransport receiver(1);
  TestTransport sender(2);
  if (v6()) {
    // Done before a socket is opened on either side; the end of this test shows the refusal once
    // an RTP socket exists.
    ASSERT_EQ(receiver->EnableIpV6(), 0);
    ASSERT_EQ(sender->EnableIpV6(), 0);
  }
  const uint16_t local = FreePortPair(GetParam());
  const uint16_t source = FreePortPair(GetParam());
  ASSERT_NE(local, 0);
  ASSERT_NE(source, 0);
  ASSERT_EQ(receiver->InitializeReceiveSockets(&rx, local, loopback()), 0);
  ASSERT_EQ(receiver->StartReceiving(8), 0);
  EXPECT_TRUE(receiver->Receiving());

  // Naming the RTP port alone sets the RTCP destination to the next one, local + 1, as read back
  // below.
  ASSERT_EQ(sender->InitializeSendSockets(loopback(), local), 0);
  ASSERT_EQ(sender->InitializeSourcePorts(source), 0);
  uint16_t rtp = 0, rtcp = 0;
  sender->SourcePorts(rtp, rtcp);
  EXPECT_EQ(rtp, source);
  EXPECT_EQ(rtcp, source + 1);
  char ip[64];
  sender->SendSocketInformation(ip, rtp, rtcp);
  EXPECT_STREQ(ip, loopback());
  EXPECT_EQ(rtcp, local + 1);

  EXPECT_EQ(sender->SendPacket(0, "rtp-1", 5), 5);
  // RTP and RTCP use separate sockets, so nothing fixes the arrival order between them. Waiting
  // here before the RTCP send is what makes packets[0] the RTP one.
  ASSERT_TRUE(rx.WaitFor(1));
  EXPECT_EQ(sender->SendRTCPPacket(0, "rtcp-1", 6), 6);
  ASSERT_TRUE(rx.WaitFor(2));
  const auto packets = rx.Packets();
  EXPECT_FALSE(packets[0].rtcp);
  EXPECT_EQ(packets[0].data, "rtp-1");
  EXPECT_EQ(packets[0].ip, loopback());
  EXPECT_EQ(packets[0].port, source);
  EXPECT_TRUE(packets[1].rtcp);
  EXPECT_EQ(packets[1].data, "rtcp-1");
  EXPECT_EQ(packets[1].port, source + 1);

  // The remote ports come from the datagrams received, so they match the sender's source pair and
  // not a configured value.
  receiver->RemoteSocketInformation(ip, rtp, rtcp);
  EXPECT_STREQ(ip, loopback());
  EXPECT_EQ(rtp, source);
  EXPECT_EQ(rtcp, source + 1);
  receiver->ReceiveSocketInformation(ip, rtp, rtcp, nullptr);
  EXPECT_STREQ(ip, loopback());
  EXPECT_EQ(rtp, local);
  EXPECT_EQ(rtcp, local + 1);

  // Sends straight to a port of the destination.
  Peer peer(GetParam());
  EXPECT_EQ(sender->SendRTPPacketTo(reinterpret_cast<const int8_t*>("to"), 2, peer.port()), 2);
  std::string got;
  EXPECT_EQ(peer.Receive(&got), 2);
  EXPECT_EQ(sender->SendRaw(reinterpret_cast<const int8_t*>("raw"), 3, 1, peer.port(), loopback()), 3);
  EXPECT_EQ(peer.Receive(&got), 3);
  EXPECT_EQ(got, "raw");

  // IPv6 cannot be switched on once an RTP socket exists.
  TestTransport late(3);
  ASSERT_EQ(late->InitializeSendSockets("127.0.0.1", local), 0);
  ASSERT_EQ(late->InitializeSourcePorts(FreePortPair()), 0);
  EXPECT_EQ(late->EnableIpV6(), -1);
  EXPECT_EQ(late->LastError(), UdpTransport::kIpVersion6Error);
}

INSTANTIATE_TEST_SUITE_P(Families, UdpTransportLoopbackTest, ::testing::Values(AF_INET, AF_INET6));

TEST(UdpTransportTest, ReceivePortsFollowTheDestination) {
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  Receiver rx;
  TestTransport t;
  // No port at all.
  EXPECT_EQ(t->InitializeReceiveSockets(&rx, 0), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kPortInvalid);
  ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", port, 0), 0);
  // Port 0 now succeeds because it falls back to the destination's RTP port. Without a local
  // address the sockets bind to 0.0.0.0.
  ASSERT_EQ(t->InitializeReceiveSockets(&rx, 0), 0);
  char ip[64];
  uint16_t rtp = 0, rtcp = 0;
  t->ReceiveSocketInformation(ip, rtp, rtcp, nullptr);
  EXPECT_STREQ(ip, "0.0.0.0");
  EXPECT_EQ(rtp, port);
  EXPECT_EQ(rtcp, port + 1);
  // Both ports are taken now.
  EXPECT_FALSE(Peer(AF_INET, port).ok());
  EXPECT_FALSE(Peer(AF_INET, static_cast<uint16_t>(port + 1)).ok());
  // An explicit RTCP port; and no RTCP port after 65535.
  TestTransport other(2);
  EXPECT_EQ(other->InitializeReceiveSockets(&rx, 65535), -1);
  EXPECT_EQ(other->LastError(), UdpTransport::kPortInvalid);
  // The first transport still holds both ports. The failed bind must leave no initialised receive
  // sockets behind, which is checked below.
  EXPECT_EQ(other->InitializeReceiveSockets(&rx, port), -1);  // in use
  EXPECT_EQ(other->LastError(), UdpTransport::kFailedToBindPort);
  EXPECT_FALSE(other->ReceiveSocketsInitialized());
  EXPECT_EQ(other->InitializeReceiveSockets(&rx, 1, "1.2.3"), -1);
  EXPECT_EQ(other->LastError(), UdpTransport::kIpAddressInvalid);
  EXPECT_EQ(other->InitializeSourcePorts(0), -1);
  EXPECT_EQ(other->LastError(), UdpTransport::kPortInvalid);
  EXPECT_EQ(other->StartReceiving(8), -1);
  EXPECT_EQ(other->LastError(), UdpTransport::kStartReceiveError);
}

TEST(UdpTransportTest, FirstSendBindsAReceiveSocketOnTheDestinationPort) {
  const uint16_t port = FreePortPair();
  TestTransport t;
  EXPECT_EQ(t->SendPacket(0, "x", 1), -1);  // no destination yet
  ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", port), 0);
  EXPECT_TRUE(t->SendSocketsInitialized());
  EXPECT_FALSE(t->ReceiveSocketsInitialized());
  // Nothing was bound before this call. The send opens a socket on the local port with the
  // destination's number, and it counts as a receive socket, not as a source port.
  EXPECT_EQ(t->SendPacket(0, "abc", 3), 3);
  EXPECT_TRUE(t->ReceiveSocketsInitialized());
  EXPECT_FALSE(t->SourcePortsInitialized());
  uint16_t rtp = 0, rtcp = 0;
  t->SourcePorts(rtp, rtcp);
  EXPECT_EQ(rtp, port);
  EXPECT_FALSE(Peer(AF_INET, port).ok());
  EXPECT_EQ(t->SendRTCPPacket(0, "abcd", 4), 4);
  EXPECT_FALSE(Peer(AF_INET, static_cast<uint16_t>(port + 1)).ok());
}

TEST(UdpTransportTest, DestinationsAreValidatedAndKept) {
  TestTransport t;
  ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", 5004), 0);
  // The broadcast address is well formed but still refused. A refused SetSendIP returns 2 and
  // leaves the old destination in place.
  for (const char* bad : {"1.2.3", "1.2.256.4", "255.255.255.255", "01.2.3.x"}) {
    EXPECT_EQ(t->SetSendIP(bad), 2) << bad;
  }
  char ip[64];
  uint16_t rtp = 0, rtcp = 0;
  t->SendSocketInformation(ip, rtp, rtcp);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(t->SetSendPorts(6000), 0);
  t->SendSocketInformation(ip, rtp, rtcp);
  EXPECT_EQ(rtcp, 6001);
  // Unlike a refused SetSendIP, a failed setup clears the destination: the ports drop from 6000
  // and 6001 to 0.
  EXPECT_EQ(t->InitializeSendSockets("255.255.255.255", 5004), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kIpAddressInvalid);
  t->SendSocketInformation(ip, rtp, rtcp);
  EXPECT_EQ(rtp, 0);
  EXPECT_EQ(rtcp, 0);
  EXPECT_FALSE(t->SendSocketsInitialized());
  EXPECT_EQ(t->SendRaw(reinterpret_cast<const int8_t*>("x"), 1, 0, 5004, "1.2.3"), -1);
}

TEST(UdpTransportTest, PortAndAddressFilters) {
  Receiver rx;
  TestTransport t;
  const uint16_t local = FreePortPair();
  ASSERT_EQ(t->InitializeReceiveSockets(&rx, local), 0);
  ASSERT_EQ(t->StartReceiving(8), 0);
  Peer allowedRtp, allowedRtcp, other;
  // RTP and RTCP get one permitted source port each; datagrams from other ports are dropped while
  // this is set.
  ASSERT_EQ(t->SetFilterPorts(allowedRtp.port(), allowedRtcp.port()), 0);
  uint16_t rtpFilter = 0, rtcpFilter = 0;
  t->FilterPorts(rtpFilter, rtcpFilter);
  EXPECT_EQ(rtpFilter, allowedRtp.port());

  char ip[64];
  uint16_t rtp = 0, rtcp = 0;
  ASSERT_TRUE(allowedRtp.SendTo(local, "first"));
  ASSERT_TRUE(rx.WaitFor(1));
  t->RemoteSocketInformation(ip, rtp, rtcp);
  EXPECT_STREQ(ip, "127.0.0.1");

  // An RTCP packet from the wrong port is dropped and leaves the last sender's address alone.
  ASSERT_TRUE(other.SendTo(local + 1, "bad-rtcp"));
  // Sent to the same port after the bad datagram, so once the count reaches 2 the bad one should
  // already have met the filter.
  ASSERT_TRUE(allowedRtcp.SendTo(local + 1, "rtcp"));
  ASSERT_TRUE(rx.WaitFor(2));
  t->RemoteSocketInformation(ip, rtp, rtcp);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(rtcp, allowedRtcp.port());

  // An RTP packet from the wrong port is dropped and clears it.
  ASSERT_TRUE(other.SendTo(local, "bad-rtp"));
  // A dropped packet gives no callback to wait on, so the cleared address is polled for, up to
  // about one second.
  for (int i = 0; i < 100; ++i) {
    t->RemoteSocketInformation(ip, rtp, rtcp);
    if (ip[0] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_STREQ(ip, "");
  ASSERT_TRUE(allowedRtp.SendTo(local, "marker"));
  ASSERT_TRUE(rx.WaitFor(3));

  // The address filter.
  ASSERT_EQ(t->SetFilterPorts(0, 0), 0);
  // Ports of 0 have switched the port filter off, so from here the address alone decides. With no
  // address filter set, FilterIP returns -1.
  EXPECT_EQ(t->FilterIP(ip), -1);
  EXPECT_EQ(t->SetFilterIP("1.2.3"), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::FILTER_ERROR);
  ASSERT_EQ(t->SetFilterIP("127.0.0.2"), 0);
  ASSERT_EQ(t->FilterIP(ip), 0);
  EXPECT_STREQ(ip, "127.0.0.2");
  ASSERT_TRUE(other.SendTo(local, "blocked"));
  // Let the blocked datagram meet the filter before it changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(t->SetFilterIP("127.0.0.1"), 0);
  ASSERT_TRUE(other.SendTo(local, "passes"));
  ASSERT_TRUE(rx.WaitFor(4));
  ASSERT_EQ(t->SetFilterIP(nullptr), 0);
  EXPECT_EQ(t->FilterIP(ip), -1);
  const auto packets = rx.Packets();
  // Seven datagrams were sent and three met a filter, which leaves these four in sending order.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].data, "first");
  EXPECT_EQ(packets[1].data, "rtcp");
  EXPECT_EQ(packets[2].data, "marker");
  EXPECT_EQ(packets[3].data, "passes");
  EXPECT_EQ(packets[3].port, other.port());

  // Unregistering the receiver keeps the sockets and drops what arrives.
  ASSERT_EQ(t->InitializeReceiveSockets(nullptr, 0), 0);
  EXPECT_TRUE(t->ReceiveSocketsInitialized());
  ASSERT_TRUE(other.SendTo(local, "dropped"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rx.Packets().size(), 4u);
}

TEST(UdpTransportTest, TosPcpAndQos) {
  // Declared first so that it is destroyed last and also catches lines traced while the transport
  // shuts down.
  TraceCapture trace;
  Receiver rx;
  TestTransport t;
  const uint16_t local = FreePortPair();
  EXPECT_EQ(t->SetToS(46, true), -1);  // no sockets yet
  EXPECT_EQ(t->LastError(), UdpTransport::kSocketInvalid);
  ASSERT_EQ(t->InitializeReceiveSockets(&rx, local), 0);

  // DSCP has six bits, so 63 is the highest value; PCP has three, which makes 8 too large.
  EXPECT_EQ(t->SetToS(64, false), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kTosInvalid);
  EXPECT_EQ(t->SetPCP(8), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kPcpError);
  // No traffic control here: marking through it fails with its own lines.
  EXPECT_EQ(t->SetToS(46, false), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kTosError);
  EXPECT_EQ(trace.Count("Could not set tos value on RTP socket"), 1);
  EXPECT_GE(trace.Count("TrafficControlWindows - No QOS support, LoadLibrary returned NULL"), 1);
  EXPECT_EQ(t->SetPCP(5), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kPcpError);

  ASSERT_EQ(t->SetToS(46, true), 0);
  int32_t dscp = 0;
  bool bySockopt = false;
  t->ToS(dscp, bySockopt);
  EXPECT_EQ(dscp, 46);
  EXPECT_TRUE(bySockopt);
  {
    std::lock_guard<std::mutex> guard(*t.made_lock);
    ASSERT_EQ(t.made->size(), 2u);
    for (UdpSocket2Windows* s : *t.made) {
      int tos = 0;
      int length = sizeof(tos);
      ASSERT_EQ(getsockopt(s->GetFd(), IPPROTO_IP, IP_TOS, reinterpret_cast<char*>(&tos), &length), 0);
      // DSCP fills the upper six bits of the TOS octet: 46 << 2 = 184.
      EXPECT_EQ(tos, 184);
    }
  }
  // The error is kTosInvalid here, not the kTosError seen earlier: while marking by socket option
  // is active, a change to traffic control is refused.
  EXPECT_EQ(t->SetToS(10, false), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kTosInvalid);
  EXPECT_EQ(t->SetQoS(true, 2, 0, 0, true), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kQosError);
  ASSERT_EQ(t->SetToS(0, true), 0);

  // QoS needs a destination, then a provider the sockets do not have.
  EXPECT_EQ(t->SetQoS(true, 2, 0, 0, true), -1);
  ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", local), 0);
  // Cleared so that the counts of 1 below belong to the next call alone. The earlier refusal gave
  // kQosError too, and these lines show that this call got as far as the socket.
  trace.Clear();
  EXPECT_EQ(t->SetQoS(true, 2, 64, 0, true), -1);
  EXPECT_EQ(t->LastError(), UdpTransport::kQosError);
  EXPECT_EQ(trace.Count("Enable QOS for audio with max bitrate:64"), 1);
  EXPECT_EQ(trace.Count("UdpSocket2Windows::SetQos(), socket not capable of QOS"), 1);
  EXPECT_EQ(trace.Count("QOS failed on the RTP socket"), 1);
  bool enabled = true;
  int32_t serviceType = 0, overrideDscp = 0;
  t->QoS(enabled, serviceType, overrideDscp);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(t->SetQoS(false, 0), 0);
}

TEST(UdpTransportTest, TransportsShareOneManager) {
  TraceCapture trace;
  uint8_t one = 1, four = 4;
  auto* a = static_cast<UdpTransportImpl*>(UdpTransport::Create(1, one));
  // Asks for four threads but joins the manager that already exists, so the single worker stays.
  // The creator of the manager fixes the number.
  auto* b = static_cast<UdpTransportImpl*>(UdpTransport::Create(2, four));
  ASSERT_EQ(a->SocketManager(), b->SocketManager());
  EXPECT_EQ(a->SocketManager()->WorkThreads(), 1);
  EXPECT_EQ(trace.Count("UdpSocket2WorkerWindows created"), 1);
  UdpTransport::Destroy(a);
  // The second transport still holds the manager, so this release must not destroy it. The last
  // release does, and the worker goes with it.
  EXPECT_EQ(trace.Count("~UdpSocket2ManagerWindows()"), 0);
  UdpTransport::Destroy(b);
  EXPECT_EQ(trace.Count("~UdpSocket2ManagerWindows()"), 1);
  EXPECT_EQ(trace.Count("UdpSocket2WorkerWindows deleted"), 1);
  // A fresh manager with its own worker afterwards.
  auto* c = static_cast<UdpTransportImpl*>(UdpTransport::Create(3, four));
  EXPECT_EQ(c->SocketManager()->WorkThreads(), 4);
  // The capture was not cleared: one worker from the first manager plus four new ones make 5.
  EXPECT_EQ(trace.Count("UdpSocket2WorkerWindows created"), 5);
  UdpTransport::Destroy(c);
}

}  // namespace
}  // namespace dederi::testing
