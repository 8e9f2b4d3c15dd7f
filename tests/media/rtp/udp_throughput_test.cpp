// A bounded stream through the transport on loopback: every datagram arrives, whole and in order.
#include <gtest/gtest.h>

#include <string>

#include "media/rtp/udp_test_helpers.h"

namespace dederi::testing {
namespace {

TEST(UdpThroughputTest, PacedStreamArrivesWholeAndInOrder) {
  Receiver rx;
  uint8_t threads = 1;
  UdpTransport* transport = UdpTransport::Create(1, threads);
  const uint16_t port = FreePortPair();
  ASSERT_EQ(transport->InitializeReceiveSockets(&rx, port, "127.0.0.1"), 0);
  ASSERT_EQ(transport->StartReceiving(8), 0);
  Peer peer;
  constexpr int kTotal = 64 * 320;
  // UDP drops datagrams when a socket buffer overflows. Waiting for each group of 64 before
  // sending the next bounds what is under way; 320 groups make 20480 datagrams.
  constexpr int kWindow = 64;
  for (int sent = 0; sent < kTotal; sent += kWindow) {
    for (int i = sent; i < sent + kWindow; ++i) {
      std::string payload(160, static_cast<char>(i));
      // The first four octets carry the index, which is compared with the arrival position below.
      std::memcpy(payload.data(), &i, sizeof(i));
      ASSERT_TRUE(peer.SendTo(port, payload));
    }
    ASSERT_TRUE(rx.WaitFor(static_cast<size_t>(sent + kWindow))) << "stalled after " << rx.Packets().size();
  }
  const auto packets = rx.Packets();
  ASSERT_EQ(packets.size(), static_cast<size_t>(kTotal));
  for (int i = 0; i < kTotal; ++i) {
    int index = -1;
    ASSERT_EQ(packets[i].data.size(), 160u);
    std::memcpy(&index, packets[i].data.data(), sizeof(index));
    ASSERT_EQ(index, i);
  }
  // The receiver is still alive here, as the transport may deliver into it until destroyed.
  UdpTransport::Destroy(transport);
}

}  // namespace
}  // namespace dederi::testing
