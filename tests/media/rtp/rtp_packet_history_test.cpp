/*
 * Tests the ring of sent RTP packets that retransmission reads from. The fixture builds small
 * packets, stores them through Put and fetches them through Get, which leaves the copy, its
 * length, its capture time and its storage type in members for the checks. Storage starts switched
 * off, so a slot count has to be set before a packet can be found again. A fake clock drives the
 * resend interval, and the last test collects trace output to see how a refusal is reported.
 */
#include "media/rtp/rtp_packet_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/system/trace.h"
#include "rtp_test_helpers.h"

namespace dederi {
namespace {

using testing::FakeClock;

// The sequence number goes into octets 2 and 3 in network order, so length must be at least 4.
std::vector<uint8_t> Packet(uint16_t seq, size_t length = 20) {
  std::vector<uint8_t> p(length, 0xAB);
  p[0] = 0x80;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  return p;
}

class PacketHistoryTest : public ::testing::Test {
 protected:
  // The fixed 100 is the largest packet length given with each store, which is why 101 octets are
  // refused below.
  int32_t Put(uint16_t seq, size_t length = 20, StorageType type = kAllowRetransmission, int64_t captureMs = -1) {
    std::vector<uint8_t> p = Packet(seq, length);
    return history_.PutRTPPacket(p.data(), static_cast<uint16_t>(p.size()), 100, captureMs, type);
  }
  bool Get(uint16_t seq, uint32_t minElapsed = 0) {
    // length_ goes in as the buffer size and comes out as the packet size, so it has to be set
    // again before each call.
    length_ = sizeof(buffer_);
    return history_.GetRTPPacket(seq, minElapsed, buffer_, &length_, &storedMs_, &type_);
  }

  // Declared before history_, which holds its address, so it is constructed first and destroyed
  // last.
  FakeClock clock_;
  RTPPacketHistory history_{&clock_};
  uint8_t buffer_[1500] = {};
  uint16_t length_ = 0;
  int64_t storedMs_ = 0;
  StorageType type_ = kDontStore;
};

TEST_F(PacketHistoryTest, StoresNothingWhenOffOrDontStore) {
  // Skipping storage counts as success, so only the lookup shows that nothing was kept.
  EXPECT_EQ(Put(10), 0);
  EXPECT_FALSE(Get(10));
  history_.SetStorePacketsStatus(true, 4);
  EXPECT_TRUE(history_.StorePackets());
  EXPECT_EQ(Put(11, 20, kDontStore), 0);
  EXPECT_FALSE(Get(11));
}

TEST_F(PacketHistoryTest, RingKeepsTheLastPacketsAcrossWrap) {
  history_.SetStorePacketsStatus(true, 3);
  for (uint16_t seq : {10, 11, 12, 13}) {
    ASSERT_EQ(Put(seq), 0);
  }
  // Four packets went into three slots, so 13 took the place of 10, the oldest.
  EXPECT_FALSE(Get(10));
  for (uint16_t seq : {11, 12, 13}) {
    ASSERT_TRUE(Get(seq)) << seq;
    EXPECT_EQ(length_, 20);
    EXPECT_EQ(buffer_[3], static_cast<uint8_t>(seq));
  }

  // The history has to be switched off first: enabling it again while it is on would keep the
  // three slots, and 65534 would be lost.
  history_.SetStorePacketsStatus(false, 0);
  history_.SetStorePacketsStatus(true, 4);
  for (uint16_t seq : {65534, 65535, 0, 1}) {
    ASSERT_EQ(Put(seq, 30, kDontRetransmit, 777), 0);
  }
  for (uint16_t seq : {65534, 65535, 0, 1}) {
    ASSERT_TRUE(Get(seq)) << seq;
    EXPECT_EQ(storedMs_, 777);
    EXPECT_EQ(type_, kDontRetransmit);
  }
}

TEST_F(PacketHistoryTest, RefusesWhatDoesNotFit) {
  history_.SetStorePacketsStatus(true, 2);
  EXPECT_EQ(Put(1, 101), -1);  // longer than the slot size
  EXPECT_EQ(Put(2, 8), -1);    // too short to carry a sequence number
  ASSERT_EQ(Put(3, 90), 0);
  length_ = 50;
  // Called directly because Get would reset length_. The call must go by the 50 passed in,
  // although buffer_ itself is larger.
  EXPECT_FALSE(history_.GetRTPPacket(3, 0, buffer_, &length_, &storedMs_, &type_));  // caller buffer too small
}

TEST_F(PacketHistoryTest, RecentlyResentPacketIsSkipped) {
  history_.SetStorePacketsStatus(true, 4);
  ASSERT_EQ(Put(5), 0);
  ASSERT_TRUE(Get(5, 100));  // never resent: resend time 0
  EXPECT_EQ(length_, 20);
  history_.UpdateResendTime(5);
  ASSERT_TRUE(Get(5, 100));
  // True with length 0 means the packet is stored but was resent less than minElapsed ago, so
  // callers must look at the length too.
  EXPECT_EQ(length_, 0);
  ASSERT_TRUE(Get(5, 0));
  EXPECT_EQ(length_, 20);
  // Exactly 100 ms have passed now, and that already satisfies a minimum of 100.
  clock_.Advance(100);
  ASSERT_TRUE(Get(5, 100));
  EXPECT_EQ(length_, 20);
}

TEST_F(PacketHistoryTest, EnablingTwiceKeepsFirstCapacityAndZeroSlotsRefuse) {
  history_.SetStorePacketsStatus(true, 2);
  history_.SetStorePacketsStatus(true, 10);
  for (uint16_t seq : {1, 2, 3}) {
    ASSERT_EQ(Put(seq), 0);
  }
  // There are still two slots, so 3 pushed out 1; with ten it would be found.
  EXPECT_FALSE(Get(1));

  RTPPacketHistory empty(&clock_);
  empty.SetStorePacketsStatus(true, 0);
  std::vector<uint8_t> p = Packet(1);
  // Storage is on but has no slot, which is an error, unlike the 0 returned while storage is off.
  EXPECT_EQ(empty.PutRTPPacket(p.data(), 20, 100, -1, kAllowRetransmission), -1);
  uint16_t length = sizeof(buffer_);
  EXPECT_FALSE(empty.GetRTPPacket(1, 0, buffer_, &length, &storedMs_, &type_));
}

class LineCollector : public TraceCallback {
 public:
  void Print(TraceLevel, const char* message, uint16_t) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

TEST_F(PacketHistoryTest, RefusalIsTracedUnderTheRtpModule) {
  Trace::CreateTrace();
  LineCollector collector;
  Trace::SetTraceCallback(&collector);
  uint32_t oldFilter = 0;
  Trace::LevelFilter(oldFilter);
  Trace::SetLevelFilter(kTraceError);
  history_.SetStorePacketsStatus(true, 2);
  EXPECT_EQ(Put(1, 101), -1);
  // The callback points at a local object, so it is removed before the assertions, which may leave
  // the function early. The old filter is restored because trace settings are shared by the
  // process.
  Trace::SetTraceCallback(nullptr);
  Trace::SetLevelFilter(oldFilter);
  Trace::ReturnTrace();
  ASSERT_EQ(collector.lines.size(), 1u);
  EXPECT_NE(collector.lines[0].find("RTP/RTCP:"), std::string::npos) << collector.lines[0];
  EXPECT_NE(collector.lines[0].find("Failed to store RTP packet, length: 101"), std::string::npos);
}

}  // namespace
}  // namespace dederi
