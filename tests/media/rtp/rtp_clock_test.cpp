#include "media/rtp/rtp_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "media/rtp/bitrate.h"
#include "media/rtp/transmission_bucket.h"
#include "rtp_test_helpers.h"

namespace dederi {
namespace {

using testing::FakeClock;

TEST(RtpClock, NtpConversions) {
  EXPECT_EQ(ModuleRTPUtility::ConvertNTPTimeToRTP(10, 0x80000000u, 8000), 84000u);
  EXPECT_EQ(ModuleRTPUtility::ConvertNTPTimeToMS(2, 0x40000000u), 2250u);
  // Wraps modulo 2^32 rather than saturating.
  EXPECT_EQ(ModuleRTPUtility::ConvertNTPTimeToRTP(0x80000000u, 0, 2), 0u);
  FakeClock clock(12000);
  EXPECT_EQ(ModuleRTPUtility::GetCurrentRTP(&clock, 8000), 96000u);
}

TEST(RtpClock, SystemClockIsWallClockNtpAndAdvances) {
  std::unique_ptr<RtpRtcpClock> clock(ModuleRTPUtility::GetSystemClock());
  uint32_t s1 = 0, f1 = 0, s2 = 0, f2 = 0;
  clock->CurrentNTP(s1, f1);
  const int64_t ms1 = clock->GetTimeInMS();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  clock->CurrentNTP(s2, f2);
  const int64_t ms2 = clock->GetTimeInMS();
  const uint32_t t1 = ModuleRTPUtility::ConvertNTPTimeToMS(s1, f1);
  const uint32_t t2 = ModuleRTPUtility::ConvertNTPTimeToMS(s2, f2);
  EXPECT_GE(ms2 - ms1, 200);
  EXPECT_NEAR(static_cast<double>(t2 - t1), static_cast<double>(ms2 - ms1), 15.0);
  // NTP seconds of the present (after 2020-01-01, 3786825600), not a timer count.
  const uint32_t unixNow = static_cast<uint32_t>(time(nullptr));
  EXPECT_NEAR(static_cast<double>(s2), static_cast<double>(unixNow) + 2208988800.0, 2.0);
  EXPECT_GT(s2, 3786825600u);
}

TEST(Bitrate, WindowFigures) {
  FakeClock clock(0);
  Bitrate rate(&clock);
  clock.nowMs_ = 20000;
  rate.Process();  // first call only restarts the window
  EXPECT_EQ(rate.BitrateLast(), 0u);

  for (int i = 0; i < 10; ++i) {
    rate.Update(100);
  }
  clock.Advance(50);
  rate.Process();  // under 100 ms: nothing changes
  EXPECT_EQ(rate.BitrateLast(), 0u);
  clock.Advance(450);
  rate.Process();
  EXPECT_EQ(rate.BitrateLast(), 16000u);
  EXPECT_EQ(rate.PacketRate(), 20u);

  clock.Advance(20000);
  rate.Update(1000);
  rate.Process();  // a long gap only restarts the window
  EXPECT_EQ(rate.BitrateLast(), 16000u);
}

TEST(Bitrate, NowWeighsLastRateAsOneSecond) {
  FakeClock clock(20000);
  Bitrate rate(&clock);
  rate.Process();
  rate.Update(1000);
  clock.Advance(1000);
  EXPECT_EQ(rate.BitrateNow(), 4000u);
}

TEST(TransmissionBucket, FirstPacketWaitsForBudget) {
  FakeClock clock;
  TransmissionBucket bucket(&clock);
  EXPECT_TRUE(bucket.Empty());
  EXPECT_EQ(bucket.GetNextPacket(), -1);
  bucket.Fill(1, 1000, 100);
  EXPECT_FALSE(bucket.Empty());
  EXPECT_EQ(bucket.GetNextPacket(), -1);  // budget 0 and no previous packet
  bucket.UpdateBytesPerInterval(10, 80);  // 1.5 * (800 >> 3) = 150 bytes
  EXPECT_EQ(bucket.GetNextPacket(), 1);
  EXPECT_TRUE(bucket.Empty());
}

TEST(TransmissionBucket, ExhaustedBudgetFollowsFrameTiming) {
  FakeClock clock;
  TransmissionBucket bucket(&clock);
  bucket.Fill(1, 1000, 200);
  bucket.Fill(2, 1000, 200);
  clock.Advance(20);
  bucket.Fill(3, 2800, 200);              // next frame, stored 20 ms later
  bucket.UpdateBytesPerInterval(10, 80);  // 150 bytes
  ASSERT_EQ(bucket.GetNextPacket(), 1);   // budget now -50
  // Same frame: more than 4 ms after the previous send.
  clock.Advance(4);
  EXPECT_EQ(bucket.GetNextPacket(), -1);
  clock.Advance(1);
  ASSERT_EQ(bucket.GetNextPacket(), 2);
  // New frame stored 20 ms after the previous one: 1.2 * 20 = 24 ms after the last send.
  clock.Advance(23);
  EXPECT_EQ(bucket.GetNextPacket(), -1);
  clock.Advance(1);
  EXPECT_EQ(bucket.GetNextPacket(), 3);
}

TEST(TransmissionBucket, UpdateAfterDebtAddsToIt) {
  FakeClock clock;
  TransmissionBucket bucket(&clock);
  bucket.Fill(1, 1000, 500);
  bucket.Fill(2, 1000, 100);
  bucket.UpdateBytesPerInterval(10, 80);  // +150
  ASSERT_EQ(bucket.GetNextPacket(), 1);   // -350
  bucket.UpdateBytesPerInterval(10, 80);  // -200: still in debt, so packet 2 waits
  EXPECT_EQ(bucket.GetNextPacket(), -1);
  bucket.UpdateBytesPerInterval(20, 80);  // +300 -> 100
  EXPECT_EQ(bucket.GetNextPacket(), 2);
}

}  // namespace
}  // namespace dederi
