// The receiving side on synthetic packets and an injected clock: sequence and timestamp order,
// frame buffers and their trimming, continuity, the jitter buffer's NACK lists, limits and
// flushes, the timing's delay steps and extrapolation, the jitter estimator and RTT filter, and
// the receiver's render-time rules and dual-receiver states.
#include <gtest/gtest.h>

#include <vector>

#include "media/system/trace_capture.h"
#include "media/video/frame_buffer.h"
#include "media/video/jitter_estimator.h"
#include "media/video/video_jitter_buffer.h"
#include "media/video/video_receiver.h"
#include "media/video/video_timing.h"
#include "video_test_util.h"

using namespace dederi;
using video_test::FakeClock;
using video_test::PacketFields;
using video_test::Vp8Header;

namespace {

// Shared by the packets built here, so the bytes outlive each of them. A size passed to Packet
// must not exceed 1,200.
const std::vector<uint8_t> kPayload(1200, 0x5A);

VideoPacket Packet(const PacketFields& desc, uint32_t size = 100) {
  return VideoPacket(kPayload.data(), size, Vp8Header(desc));
}

class JitterBufferTest : public ::testing::Test {
 protected:
  // Start comes before the first insertion. The clock is declared ahead of the buffer because the
  // buffer is built with its address.
  JitterBufferTest() : jb_(&clock_, 0, 1, true) { jb_.Start(); }

  // Insertion takes two steps: finding the frame for the packet, then storing the packet in it. A
  // refusal in the first step, such as kJbOldPacket or kJbFlushed, is returned as it is; otherwise
  // the answer is that of the second. The int lets tests compare with either enum.
  int Insert(const PacketFields& desc, uint32_t size = 100) {
    const VideoPacket packet = Packet(desc, size);
    FrameBuffer* frame = nullptr;
    const JitterBufferAnswer answer = jb_.FrameForPacket(packet, &frame);
    if (answer != kJbOk) return answer;
    return jb_.InsertPacket(frame, packet);
  }

  // A complete one-packet frame, taken and released as a decoder would.
  void Decode(uint16_t seq, uint32_t timestamp, FrameType type = kVideoFrameKey) {
    // The defaults of PacketFields make a whole frame of one packet, which is why it can be taken
    // at once. A failed ASSERT in this helper ends only the helper, not the test that called it.
    PacketFields desc{seq, timestamp};
    desc.type = type;
    ASSERT_GE(Insert(desc), 0);
    FrameBuffer* frame = jb_.TakeCompleteFrame(0);
    ASSERT_NE(frame, nullptr);
    jb_.ReleaseFrame(frame);
  }

  // A null list becomes an empty vector, and the size keeps whatever the buffer put there, so a
  // key frame request has to be read from the size.
  std::vector<uint16_t> Nack(uint16_t* size, bool* extended) {
    const uint16_t* list = jb_.BuildNackList(size, extended);
    if (list == nullptr) return {};
    return std::vector<uint16_t>(list, list + *size);
  }

  FakeClock clock_;
  VideoJitterBuffer jb_;
};

}  // namespace

TEST(SequenceOrderTest, LatestWithWrapAround) {
  // A negative number means "none yet" and loses to the other. The wrap counts only close to both
  // ends: 200 is later than 65300, but 300, which is 536 numbers ahead of 65300, is not.
  struct Case {
    int32_t a, b, later;
  } seqs[] = {{65535, 0, 0}, {0, 65535, 0}, {100, 90, 100},    {90, 100, 100},
              {-1, 5, 5},    {7, -1, 7},    {200, 65300, 200}, {300, 65300, 65300}};
  for (const Case& c : seqs) EXPECT_EQ(LatestSequenceNumber(c.a, c.b), c.later) << c.a << " " << c.b;
  // From 0xFFFFFF00 to 0x100 is only 512 ticks across the 32-bit wrap, so the smaller value is the
  // later one.
  EXPECT_EQ(LatestTimestamp(0xFFFFFF00u, 0x100), 0x100);
  EXPECT_EQ(LatestTimestamp(90000, 3000), 90000);
  EXPECT_EQ(LatestTimestamp(-1, 3000), 3000);
  EXPECT_TRUE(IsNewerSequenceNumber(0, 65535));
  EXPECT_FALSE(IsNewerSequenceNumber(5, 5));
}

TEST(FrameBufferTest, PartitionsCompletenessTrimmingAndDuplicates) {
  FrameBuffer frame;
  // A new buffer counts as free and refuses packets, as the last check of this test shows, so each
  // one is set to empty first.
  frame.SetState(kStateEmpty);
  // The two flags mark the first and the last packet of the frame; sequence number and timestamp
  // come before them.
  PacketFields first{10, 3000, true, false, kVideoFrameKey};
  PacketFields middle{11, 3000, false, false, kVideoFrameKey};
  PacketFields last{12, 3000, false, true, kVideoFrameKey};
  EXPECT_EQ(frame.InsertPacket(Packet(first, 100), 0, false, 0), kIncompletePacket);
  // Both ends are present, but 11 is missing between them, so the frame stays incomplete while its
  // length already counts 100 + 300 bytes.
  EXPECT_EQ(frame.InsertPacket(Packet(last, 300), 0, false, 0), kIncompletePacket);
  EXPECT_FALSE(frame.IsComplete());
  EXPECT_EQ(frame.Length(), 400u);

  // Without packet 11, the broken partition's end (12) is cut: only packet 10 is decoded.
  FrameBuffer trimmed;
  trimmed.SetState(kStateEmpty);
  trimmed.InsertPacket(Packet(first, 100), 0, false, 0);
  trimmed.InsertPacket(Packet(last, 300), 0, false, 0);
  // Returns the bytes cut away: 300 of 400 go, 100 stay, and the highest sequence number falls
  // back from 12 to 10.
  EXPECT_EQ(trimmed.TrimToDecodable(), 300u);
  EXPECT_EQ(trimmed.Length(), 100u);
  EXPECT_EQ(trimmed.RemovedPacketCount(), 1);
  EXPECT_EQ(trimmed.HighSequenceNumber(), 10);

  // The late packet closes the gap between 10 and 12, which completes the frame.
  EXPECT_EQ(frame.InsertPacket(Packet(middle, 200), 0, false, 0), kCompleteFrame);
  EXPECT_TRUE(frame.IsComplete());
  // The repeated packet is turned away before its size is added: the length stays at 100 + 200 +
  // 300 = 600.
  EXPECT_EQ(frame.InsertPacket(Packet(middle, 200), 0, false, 0), kDuplicatePacket);
  EXPECT_EQ(frame.Length(), 600u);
  // A frame holds packets of one timestamp, so 6000 cannot join 3000 even though 13 is the next
  // sequence number.
  EXPECT_EQ(frame.InsertPacket(Packet(PacketFields{13, 6000}, 10), 0, false, 0), kTimeStampError);
  // Payloads lie in sequence order whatever the arrival order.
  EXPECT_EQ(frame.Buffer()[0], 0x5A);
  EXPECT_EQ(frame.LowSequenceNumber(), 10);
  EXPECT_EQ(frame.HighSequenceNumber(), 12);

  // 65535 then 0 is consecutive.
  FrameBuffer wrap;
  wrap.SetState(kStateEmpty);
  // The end arrives before the start here, so completeness must follow from the sequence order and
  // not from the arrival order.
  wrap.InsertPacket(Packet(PacketFields{0, 9000, false, true}), 0, false, 0);
  EXPECT_EQ(wrap.InsertPacket(Packet(PacketFields{65535, 9000, true, false}), 0, false, 0), kCompleteFrame);
  EXPECT_EQ(wrap.LowSequenceNumber(), 65535);

  FrameBuffer free;
  EXPECT_EQ(free.InsertPacket(Packet(first), 0, false, 0), kFrameBufferFreeError);
}

TEST(FrameBufferTest, FramesAboveFourMillionBytesAreRefused) {
  FrameBuffer frame;
  frame.SetState(kStateEmpty);
  std::vector<uint8_t> big(1000, 1);
  FrameBufferAnswer answer = kIncompletePacket;
  uint16_t seq = 0;
  uint32_t stored = 0;
  // At 1,000 bytes a packet the limit is reached after about 4,000 packets. The bound of 6,000
  // only ends the loop if the limit never takes effect.
  while (answer == kIncompletePacket && seq < 6000) {
    // No packet carries the end flag, so the frame cannot complete and the size is the one thing
    // that can stop it.
    PacketFields desc{seq, 3000, seq == 0, false};
    answer = frame.InsertPacket(VideoPacket(big.data(), 1000, Vp8Header(desc)), 0, false, 0);
    if (answer == kIncompletePacket) stored += 1000;
    ++seq;
  }
  EXPECT_EQ(answer, kSizeError);
  EXPECT_LE(stored, FrameBuffer::kMaxFrameBytes);
  // The refused packet must leave nothing behind in the length.
  EXPECT_EQ(frame.Length(), stored);
}

TEST(LastDecodedStateTest, ContinuityByPictureIdSequenceAndLayers) {
  // Picture ids outrank sequence numbers: with packets 1 and 2 in a row, ids 10 and 12 still make
  // a gap. In the base layer cases both the sequence number and the picture id jump, and the last
  // field decides: 7 to 8 continues, 7 to 9 does not. Without ids the sequence numbers decide.
  struct Case {
    const char* name;
    PacketFields decoded, next;
    bool continuous;
  } cases[] = {
      {"7-bit wrap", {1, 3000, true, true, kVideoFrameKey, 127}, {2, 6000, true, true, kVideoFrameDelta, 0}, true},
      {"15-bit wrap", {1, 3000, true, true, kVideoFrameKey, 32767}, {2, 6000, true, true, kVideoFrameDelta, 0}, true},
      {"picture id gap", {1, 3000, true, true, kVideoFrameKey, 10}, {2, 6000, true, true, kVideoFrameDelta, 12}, false},
      {"sequence", {65535, 3000}, {0, 6000}, true},
      {"sequence gap", {100, 3000}, {102, 6000}, false},
      {"base layer",
       {1, 3000, true, true, kVideoFrameKey, 5, 0, 7},
       {9, 6000, true, true, kVideoFrameDelta, 9, 0, 8},
       true},
      {"base layer gap",
       {1, 3000, true, true, kVideoFrameKey, 5, 0, 7},
       {9, 6000, true, true, kVideoFrameDelta, 9, 0, 9},
       false},
  };
  for (const Case& c : cases) {
    FrameBuffer decoded, next;
    decoded.SetState(kStateEmpty);
    next.SetState(kStateEmpty);
    decoded.InsertPacket(Packet(c.decoded), 0, false, 0);
    next.InsertPacket(Packet(c.next), 0, false, 0);
    LastDecodedState state;
    EXPECT_TRUE(state.IsContinuous(next)) << c.name;  // nothing decoded yet
    // From here on the decoded frame itself counts as old, so it would not be decoded twice, while
    // the next one never does, whether it continues or not.
    state.SetState(decoded);
    EXPECT_EQ(state.IsContinuous(next), c.continuous) << c.name;
    EXPECT_TRUE(state.IsOldFrame(decoded)) << c.name;
    EXPECT_FALSE(state.IsOldFrame(next)) << c.name;
  }
}

TEST_F(JitterBufferTest, NackListAcrossTheWrapAndOnReordering) {
  jb_.SetNackMode(kNackWait, -1, -1);
  // Makes 65530 the last decoded packet, the point from which missing numbers are counted.
  Decode(65530, 3000);
  EXPECT_EQ(Insert(PacketFields{5, 9000, false, false}), kFirstPacket);
  uint16_t size = 0;
  bool extended = false;
  const std::vector<uint16_t> expected = {65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3, 4};
  EXPECT_EQ(Nack(&size, &extended), expected);
  EXPECT_TRUE(extended);
  EXPECT_EQ(Nack(&size, &extended), expected);
  EXPECT_FALSE(extended);  // nothing new since the last list
  // Packet 2 has arrived and leaves the list. A list that only gets shorter is not an extended
  // one, so no new request is needed.
  EXPECT_EQ(Insert(PacketFields{2, 6000, false, false}), kFirstPacket);
  const std::vector<uint16_t> fewer = {65531, 65532, 65533, 65534, 65535, 0, 1, 3, 4};
  EXPECT_EQ(Nack(&size, &extended), fewer);
  EXPECT_FALSE(extended);

  // Older numbers than the last decoded one (reordering) ask for nothing.
  JitterBufferTest::TearDown();
  // A second buffer starts without the decoded frame and the list of the first.
  VideoJitterBuffer reordered(&clock_, 0, 1, true);
  reordered.Start();
  reordered.SetNackMode(kNackWait, -1, -1);
  auto insert = [&](const PacketFields& desc) {
    const VideoPacket packet = Packet(desc);
    FrameBuffer* frame = nullptr;
    reordered.FrameForPacket(packet, &frame);
    return reordered.InsertPacket(frame, packet);
  };
  insert(PacketFields{100, 3000, true, true, kVideoFrameKey});
  reordered.ReleaseFrame(reordered.TakeCompleteFrame(0));
  // The timestamp is newer than the decoded frame's, but 90 lies behind 100, so there is no range
  // of missing numbers to ask for.
  insert(PacketFields{90, 6000, false, false});
  EXPECT_EQ(reordered.BuildNackList(&size, &extended), reordered.BuildNackList(&size, &extended));
  EXPECT_EQ(size, 0);
}

TEST_F(JitterBufferTest, TooLongNackListsSkipToAKeyFrameOrAskForOne) {
  jb_.SetNackMode(kNackWait, -1, -1);
  uint16_t size = 0;
  bool extended = false;
  // Nothing decoded yet: only a key frame can start the stream.
  EXPECT_EQ(Insert(PacketFields{7, 1000, false, false}), kFirstPacket);
  // A null list has two meanings, told apart by the size: kNackKeyFrameRequest asks for a key
  // frame, 0 asks for nothing.
  EXPECT_EQ(jb_.BuildNackList(&size, &extended), nullptr);
  EXPECT_EQ(size, VideoJitterBuffer::kNackKeyFrameRequest);
  // Empties the buffer, so that the next part starts without packet 7.
  jb_.Flush();

  Decode(100, 3000);
  // 451 missing packets (101..551) and no key frame: give up the list, ask for a key frame.
  EXPECT_EQ(Insert(PacketFields{552, 6000, false, true}), kFirstPacket);
  EXPECT_EQ(jb_.BuildNackList(&size, &extended), nullptr);
  EXPECT_EQ(size, VideoJitterBuffer::kNackKeyFrameRequest);
  EXPECT_TRUE(extended);
  // The waiting frame could not be decoded without the missing packets, so it was dropped along
  // with the list.
  EXPECT_EQ(jb_.ListedFrames(), 0);

  // With a key frame behind the gap, the frames before it are dropped and nothing is asked.
  jb_.Flush();
  Decode(100, 3000);
  // Leaves 101 to 599 missing, 499 packets, which is again too many for a list.
  Insert(PacketFields{600, 6000, false, true});
  Insert(PacketFields{601, 9000, true, false, kVideoFrameKey});
  Insert(PacketFields{602, 9000, false, true, kVideoFrameKey});
  // Null again, but with size 0: the key frame in packets 601 and 602 is already complete, so the
  // stream can go on without a request.
  EXPECT_EQ(jb_.BuildNackList(&size, &extended), nullptr);
  EXPECT_EQ(size, 0);
  // A key frame needs no earlier frame, so it can be taken although the last decoded packet was
  // 100.
  FrameBuffer* key = jb_.TakeCompleteFrame(0);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->TimeStamp(), 9000u);
}

TEST_F(JitterBufferTest, TheHundredAndFirstFrameDropsUpToAKeyFrame) {
  // Steps of two leave a gap after each packet, and only number 50 has both its start and its end.
  // It is the one complete frame among a hundred, and a key frame.
  for (int i = 0; i < VideoJitterBuffer::kMaxFrames; ++i) {
    PacketFields desc{static_cast<uint16_t>(1000 + 2 * i), static_cast<uint32_t>(3000 * (i + 1)), i == 50, i == 50};
    desc.type = i == 50 ? kVideoFrameKey : kVideoFrameDelta;
    ASSERT_EQ(Insert(desc), kFirstPacket) << i;
  }
  EXPECT_EQ(jb_.FrameBufferCount(), VideoJitterBuffer::kMaxFrames);
  EXPECT_EQ(Insert(PacketFields{2000, 3000 * 101, false, false}), kFirstPacket);
  // The count of buffers stays at its limit because the dropped frames' buffers are used again.
  // ListedFrames counts only those holding a frame: 100 - 50 + 1 = 51.
  EXPECT_EQ(jb_.FrameBufferCount(), VideoJitterBuffer::kMaxFrames);
  EXPECT_EQ(jb_.ListedFrames(), 51);  // the key frame, the 49 after it and the new one
  FrameBuffer* frame = jb_.TakeCompleteFrame(0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->TimeStamp(), 3000u * 51);
}

TEST_F(JitterBufferTest, OldPacketsAreDiscardedAndAFloodFlushes) {
  Decode(500, 30000);
  int answer = 0;
  for (int i = 0; i < 300; ++i) {
    // Old is judged by the timestamp: the sequence numbers run from 400 to 699, past the decoded
    // 500, yet each packet is refused because 27000 lies before 30000.
    answer = Insert(PacketFields{static_cast<uint16_t>(400 + i), 27000, false, false});
    ASSERT_EQ(answer, kJbOldPacket) << i;
  }
  EXPECT_EQ(jb_.DiscardedPackets(), 300u);
  // The 301st old packet in a row is taken as a sign that the stream itself has jumped, so the
  // buffer empties itself instead of refusing packets for good.
  EXPECT_EQ(Insert(PacketFields{401, 27000, false, false}), kJbFlushed);
  // After the flush the old timestamp is welcome again.
  EXPECT_EQ(Insert(PacketFields{402, 27000, true, true, kVideoFrameKey}), kFirstPacket);
}

TEST_F(JitterBufferTest, IncomingRatesHoldForASecond) {
  for (int i = 0; i < 30; ++i) {
    Insert(PacketFields{static_cast<uint16_t>(i), static_cast<uint32_t>(3000 * (i + 1))}, 1000);
    clock_.Advance(33);
  }
  uint32_t frameRate = 0, bitRate = 0;
  jb_.IncomingRates(&frameRate, &bitRate);
  // Thirty frames of 1,000 bytes in 990 ms are about 30 frames and 242,000 bits a second; the
  // bounds are set well below that.
  EXPECT_GT(frameRate, 10u);
  EXPECT_GT(bitRate, 200000u);
  uint32_t again = 0, againBits = 0;
  // Nothing arrives in this half second, yet the rates stay as they were: they are not worked out
  // anew so soon after the last call.
  clock_.Advance(500);
  jb_.IncomingRates(&again, &againBits);
  EXPECT_EQ(again, frameRate);
  EXPECT_EQ(againBits, bitRate);
}

TEST_F(JitterBufferTest, IncompleteFramesAreTrimmedAndMarked) {
  Decode(10, 3000);
  // Frame 6000 lost packet 12; frame 9000 is complete but not continuous.
  Insert(PacketFields{11, 6000, true, false});
  Insert(PacketFields{13, 6000, false, true});
  Insert(PacketFields{14, 9000, true, true});
  EXPECT_EQ(jb_.TakeCompleteFrame(0), nullptr);
  // Packet 11 follows the decoded 10 directly, but the hole at 12 is enough for the answer to be
  // no.
  EXPECT_FALSE(jb_.NextFrameContinues());
  // Unlike TakeCompleteFrame, this gives out the oldest frame even with packets missing, after
  // cutting what cannot be decoded.
  FrameBuffer* frame = jb_.TakeNextFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->TimeStamp(), 6000u);
  EXPECT_EQ(frame->Length(), 100u);  // packet 13 ended a broken partition
  EXPECT_FALSE(frame->Complete());
  jb_.ReleaseFrame(frame);
  frame = jb_.TakeNextFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->TimeStamp(), 9000u);
  EXPECT_TRUE(frame->MissingFrame());  // its predecessor was cut
}

TEST(VideoTimingTest, DelayStepsAndRenderTimes) {
  FakeClock clock;
  VideoTiming timing(&clock, 0, 1);
  timing.SetJitterDelay(90);  // target 90 + 10 render delay
  // The first call has no earlier delay to move from, so it goes straight to the target of 100 ms.
  timing.AdjustCurrentDelay(3000u);
  EXPECT_EQ(timing.CurrentDelay(), 100u);
  timing.SetJitterDelay(190);
  const struct {
    uint32_t timestamp;
    // The delay may change by 100 ms per second of media time. From 3000 to 6000 is 33 ms, which
    // allows 3 ms; the same timestamp again allows nothing. From 9000 to 99000 is a full second
    // and allows 100 ms, but the target of 200 ends the rise at 94.
    uint32_t delay;
  } steps[] = {{6000, 103}, {6000, 103}, {9000, 106}, {99000, 200}, {102000, 200}};
  for (const auto& s : steps) {
    timing.AdjustCurrentDelay(s.timestamp);
    EXPECT_EQ(timing.CurrentDelay(), s.delay) << s.timestamp;
  }
  timing.SetJitterDelay(0);
  timing.AdjustCurrentDelay(105000u);  // 3 ms down per 33 ms of media time
  EXPECT_EQ(timing.CurrentDelay(), 197u);
  EXPECT_EQ(timing.TargetDelay(), 10u);
  // The minimum replaces a smaller target: 150 instead of 0 + 10. The current delay stays at 197
  // until the next adjustment.
  timing.SetMinimumTotalDelay(150);
  EXPECT_EQ(timing.TargetDelay(), 150u);

  // With one arrival known, render times follow the timestamps at 90 ticks per ms.
  timing.NoteArrival(90000, clock.NowMs());
  const int64_t now = clock.NowMs();
  // The render time is the extrapolated arrival plus the current delay of 197 ms. The limit
  // applies to the extrapolated arrival alone: 2,000 ms ahead is accepted, 2,001 gives -1.
  EXPECT_EQ(timing.RenderTime(90000 + 2000 * 90, now), now + 2000 + 197);
  EXPECT_EQ(timing.RenderTime(90000 + 2001 * 90, now), -1);
  // The 10 ms of render delay are taken off the time left: 50 - 10 = 40, while 5 - 10 becomes 0
  // and does not wrap around.
  EXPECT_EQ(timing.WaitBudget(now + 50, now), 40u);
  EXPECT_EQ(timing.WaitBudget(now + 5, now), 0u);
}

TEST(VideoTimingTest, DecodeTimesOfTheLastTwentySeconds) {
  DecodeTimeTracker tracker;
  // The duration is returned even when it is left out of the maximum.
  EXPECT_EQ(tracker.AddDecodeTime(1000, 1080), 80);
  EXPECT_EQ(tracker.MaxDecodeTime(), 0);  // the first one after a reset does not count
  tracker.AddDecodeTime(1960, 2000);
  EXPECT_EQ(tracker.MaxDecodeTime(), 40);
  tracker.AddDecodeTime(2500, 2505);
  EXPECT_EQ(tracker.MaxDecodeTime(), 40);
  // The 40 ms sample was taken at 2000 and the 5 ms one at 2505. At 23000 both are more than 20
  // seconds old, so only the new 10 ms are left.
  tracker.AddDecodeTime(23000 - 10, 23000);
  EXPECT_EQ(tracker.MaxDecodeTime(), 10);
}

TEST(VideoTimingTest, ExtrapolatorStartAndChangeDetection) {
  FakeClock clock(1000);
  TimestampExtrapolator extrapolator(&clock, 0, 1);
  // Without a first update there is nothing to extrapolate from, and -1 says so.
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(1234), -1);
  extrapolator.Update(5000, 450000);
  // 900 ticks at 90 per millisecond are 10 ms after the only known arrival.
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(450000 + 900), 5010);
  // Steps of 33 ms and 2,970 ticks match exactly, so the estimate should stay within 2 ms even for
  // frame 40, more than twenty frames beyond the last update.
  for (int i = 1; i < 20; ++i) extrapolator.Update(5000 + 33 * i, 450000 + 2970u * i);
  EXPECT_NEAR(extrapolator.ExtrapolateLocalTime(450000 + 2970u * 40), 5000 + 33 * 40, 2);

  // Timestamps drifting away faster than the clock raise the change alarm after about 150
  // large residuals; the alarm reopens the offset's uncertainty.
  test::TraceCapture capture;
  test::ScopedTraceCapture scoped(&capture);
  TimestampExtrapolator drifting(&clock, 0, 1);
  int firstAlarm = -1;
  double p11Before = 0;
  for (int i = 0; i < 400 && firstAlarm < 0; ++i) {
    // Read before each update, so at the end of the loop it holds the value from just before the
    // alarm.
    p11Before = drifting.P11();
    // The square term makes the timestamps run ever faster against a steady 10 ms of local time,
    // so the residuals keep growing in one direction.
    drifting.Update(10 * i, static_cast<uint32_t>(900 * i + 20000 * i * i));
    if (capture.Contains("alarm=1")) firstAlarm = i;
  }
  ASSERT_GT(firstAlarm, 0);
  EXPECT_GE(firstAlarm, 150);
  EXPECT_LE(firstAlarm, 160);
  EXPECT_GT(drifting.P11(), 100 * p11Before);
}

TEST(JitterEstimatorTest, OnTimeFramesOutliersAndTheCap) {
  JitterEstimator estimator(0, 1);
  for (int i = 0; i < 100; ++i) estimator.UpdateEstimate(0, 1000);
  EXPECT_NEAR(estimator.Offset(), 0.0, 0.01);
  // One millisecond is the least the estimator returns, even when each frame is exactly on time.
  EXPECT_DOUBLE_EQ(estimator.GetJitterEstimate(1.0), 1.0);

  JitterEstimator outlier(0, 1);
  outlier.UpdateEstimate(0, 500);     // the first frame only sets the size
  outlier.UpdateEstimate(1000, 500);  // 1,000 ms late, beyond 15 sigma (30 ms)
  // The outlier enters the noise mean cut to its limit: 30 and not 1,000.
  EXPECT_DOUBLE_EQ(outlier.NoiseMean(), 30.0);
  EXPECT_DOUBLE_EQ(outlier.Offset(), 0.0);  // the Kalman filter did not run

  JitterEstimator wild(0, 1);
  // Delay and frame size swing together between extremes, to push the estimate as far up as it
  // will go.
  for (int i = 0; i < 3000; ++i) wild.UpdateEstimate(i % 2 == 0 ? 5000 : -5000, i % 2 == 0 ? 40000 : 300);
  EXPECT_LE(wild.GetJitterEstimate(1.0), 10000.0);
  EXPECT_GT(wild.GetJitterEstimate(1.0), 1.0);

  // The round-trip time counts once three frames were NACKed.
  JitterEstimator nacked(0, 1);
  for (int i = 0; i < 10; ++i) nacked.UpdateRtt(100);
  for (int i = 0; i < 3; ++i) {
    // Checked before each NACK is counted, so with none, one and two NACKed frames the round-trip
    // time stays out of the estimate.
    EXPECT_DOUBLE_EQ(nacked.GetJitterEstimate(1.0), 1.0);
    nacked.FrameNacked();
  }
  // 1 ms of jitter plus 1.0 times the round-trip time of 100. The argument scales that share, so
  // 0.0 on the next line takes it out again.
  EXPECT_DOUBLE_EQ(nacked.GetJitterEstimate(1.0), 101.0);
  EXPECT_DOUBLE_EQ(nacked.GetJitterEstimate(0.0), 1.0);
}

TEST(JitterEstimatorTest, RttJumpsAreHeldBackUntilFiveAgree) {
  RttFilter filter(0, 1);
  filter.Update(0);  // zeros before the first real sample are ignored
  for (int i = 0; i < 10; ++i) filter.Update(100);
  EXPECT_DOUBLE_EQ(filter.AverageRtt(), 100.0);
  for (int i = 0; i < 4; ++i) {
    filter.Update(300);
    EXPECT_DOUBLE_EQ(filter.AverageRtt(), 100.0) << i;
  }
  // The fifth sample confirms the jump, and the average moves to 300 at once without being
  // filtered.
  filter.Update(300);
  EXPECT_DOUBLE_EQ(filter.AverageRtt(), 300.0);
  EXPECT_EQ(filter.MaxRtt(), 300u);
  filter.Update(360);  // filter factor 5/6 after a jump
  // 300 x 5/6 + 360 / 6 = 250 + 60 = 310, while RttMs below already reports 360.
  EXPECT_NEAR(filter.AverageRtt(), 300.0 * 5 / 6 + 360.0 / 6, 1e-9);
  EXPECT_EQ(filter.RttMs(), 360u);
  filter.Update(5000);  // limited to 3,000 ms
  EXPECT_EQ(filter.MaxRtt(), 3000u);
}

TEST(JitterEstimatorTest, FrameDelayMeter) {
  FrameDelayMeter meter;
  int64_t delay = -1;
  // The first frame is only a reference for the later ones, so its delay is 0.
  EXPECT_TRUE(meter.CalculateDelay(90000, &delay, 1000));
  EXPECT_EQ(delay, 0);
  EXPECT_TRUE(meter.CalculateDelay(93000, &delay, 1040));
  // The frame came 40 ms after the last, but its 3,000 ticks are worth only 33 ms, so it is 7 ms
  // late.
  EXPECT_EQ(delay, 40 - 33);
  EXPECT_FALSE(meter.CalculateDelay(91000, &delay, 1050));  // older than the previous frame
  EXPECT_EQ(delay, 0);
  // The refused 91000 left 93000 as the reference. Compared across the wrap, 0xFFFFFF00 lies just
  // before zero and is therefore older still.
  EXPECT_FALSE(meter.CalculateDelay(0xFFFFFF00u, &delay, 2000));  // just before, across the wrap
  FrameDelayMeter wrap;
  wrap.CalculateDelay(0xFFFFF000u, &delay, 1000);
  // 0x1000 ticks up to the wrap and 0x800 after it make 6,144, or 68 ms at 90 ticks each; arriving
  // 100 ms later, the frame is 32 ms late.
  EXPECT_TRUE(wrap.CalculateDelay(0x00000800u, &delay, 1100));  // across the wrap
  EXPECT_EQ(delay, 100 - 68);                                   // 6,144 ticks
}

namespace {

class ReceiverTest : public ::testing::Test {
 protected:
  // The members are declared in the order they need each other: the timing uses the clock, and the
  // receiver uses both.
  ReceiverTest() : timing_(&clock_, 0, 1), receiver_(&timing_, &clock_, 0, 1, true) { receiver_.Initialize(); }

  FakeClock clock_;
  VideoTiming timing_;
  VideoReceiver receiver_;
};

}  // namespace

TEST_F(ReceiverTest, LateFramesAndLongDelaysFlush) {
  // Two arrivals 33 ms and 3,000 ticks apart tell the timing how timestamps map to local time,
  // which the render-time checks below depend on.
  timing_.NoteArrival(900000, clock_.NowMs());
  timing_.NoteArrival(903000, clock_.NowMs() + 33);
  clock_.Advance(33);
  test::TraceCapture capture;
  test::ScopedTraceCapture scoped(&capture);
  // 2,500 ms older than the last arrival.
  EXPECT_EQ(receiver_.InsertPacket(Packet(PacketFields{1, 903000 - 2500 * 90}), 0, 0), kVcmFlushIndicator);
  EXPECT_TRUE(capture.Contains("should have been rendered more than 2000 ms ago"));

  // The flush does not block the stream: a packet that is on time is taken right after it.
  EXPECT_EQ(receiver_.InsertPacket(Packet(PacketFields{2, 906000}), 0, 0), kVcmOk);
  // With the 10 ms of render delay this is one millisecond above the limit, so even a punctual
  // packet causes a flush, which also removes the frame of packet 2.
  timing_.SetJitterDelay(1991);  // target 2,001 ms
  EXPECT_EQ(receiver_.InsertPacket(Packet(PacketFields{3, 909000}), 0, 0), kVcmFlushIndicator);
  EXPECT_TRUE(capture.Contains("More than 2000 ms target delay"));
  EXPECT_EQ(receiver_.JitterBuffer().ListedFrames(), 0);
}

TEST_F(ReceiverTest, NackListThatDoesNotFit) {
  receiver_.SetNackMode(kNackWait);
  PacketFields key{100, 3000};
  key.type = kVideoFrameKey;
  ASSERT_EQ(receiver_.InsertPacket(Packet(key), 0, 0), kVcmOk);
  int64_t render = 0;
  FrameBuffer* frame = receiver_.FrameToDecode(0, render);
  ASSERT_NE(frame, nullptr);
  receiver_.ReleaseFrame(frame);
  // With 100 decoded, the end of the next frame at 113 leaves 101 to 112 missing, twelve numbers.
  ASSERT_EQ(receiver_.InsertPacket(Packet(PacketFields{113, 6000, false, true}), 0, 0), kVcmOk);
  uint16_t list[12];
  // The size goes in as the room in the list and comes back as the count needed. With room for 10
  // the call returns 1 and sets 12, so a caller can try again with a larger list.
  uint16_t size = 10;
  EXPECT_EQ(receiver_.FetchNackList(list, size), 1);
  EXPECT_EQ(size, 12);
  size = 12;
  EXPECT_EQ(receiver_.FetchNackList(list, size), 0);
  EXPECT_EQ(list[0], 101);
  EXPECT_EQ(list[11], 112);
}

TEST_F(ReceiverTest, IncompleteFramesWaitUntilTheyAreDue) {
  timing_.SetMinimumTotalDelay(100);
  // The first adjustment takes on the target at once, so the current delay is 100 ms from the
  // start.
  timing_.AdjustCurrentDelay(3000u);
  // Frame 3000 lacks its end; frame 6000 follows.
  ASSERT_EQ(receiver_.InsertPacket(Packet(PacketFields{1, 3000, true, false, kVideoFrameKey}), 0, 0), kVcmOk);
  // Packet 2 is missing, so frame 6000 is complete in itself but cannot follow on from frame 3000.
  ASSERT_EQ(receiver_.InsertPacket(Packet(PacketFields{3, 6000, true, true}), 0, 0), kVcmOk);
  int64_t render = 0;
  EXPECT_EQ(receiver_.FrameToDecode(0, render), nullptr);  // due in 100 ms, nothing complete
  // The render time is set even when no frame is returned.
  EXPECT_EQ(render, clock_.NowMs() + 100);
  // Leaves 5 ms until the frame is due, less than the 10 ms of render delay. There is no time left
  // to wait, so the frame is given out incomplete.
  clock_.Advance(95);
  FrameBuffer* frame = receiver_.FrameToDecode(0, render);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->TimeStamp(), 3000u);
  EXPECT_FALSE(frame->Complete());
  receiver_.ReleaseFrame(frame);
}

TEST_F(ReceiverTest, DualReceiverStates) {
  VideoTiming dualTiming(&clock_, 0, 2, &timing_);
  // The last argument makes this the secondary receiver; it starts out passive, and setting a NACK
  // mode does not wake it.
  VideoReceiver dual(&dualTiming, &clock_, 0, 2, false);
  dual.Initialize();
  EXPECT_EQ(dual.State(), kPassive);
  dual.SetNackMode(kNackWait);
  EXPECT_EQ(dual.State(), kPassive);

  PacketFields key{1, 3000};
  key.type = kVideoFrameKey;
  receiver_.InsertPacket(Packet(key), 0, 0);
  int64_t render = 0;
  // Passing the dual receiver lets the primary change its state according to the frame it gives
  // out.
  FrameBuffer* decoded = receiver_.FrameToDecode(0, render, true, &dual);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(dual.State(), kPassive);  // a complete key frame

  // Set by hand, so that catching up can be tested without a loss first.
  dual.SetState(kReceiving);
  // Without a decoded frame there is nothing to compare, so the dual receiver cannot have caught
  // up.
  EXPECT_FALSE(receiver_.DualCaughtUp(nullptr, dual));
  EXPECT_TRUE(receiver_.DualCaughtUp(decoded, dual));
  // A successful check also moves the state on: the dual receiver now waits for the primary to
  // decode.
  EXPECT_EQ(dual.State(), kWaitForPrimaryDecode);
  receiver_.ReleaseFrame(decoded);

  // The primary's next complete frame without losses ends the dual decoding.
  receiver_.InsertPacket(Packet(PacketFields{2, 6000}), 0, 0);
  FrameBuffer* next = receiver_.FrameToDecode(0, render, true, &dual);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(dual.State(), kPassive);
  receiver_.ReleaseFrame(next);

  // A frame after a loss makes the dual receiver take over.
  receiver_.InsertPacket(Packet(PacketFields{5, 9000, true, false}), 0, 0);
  receiver_.InsertPacket(Packet(PacketFields{7, 12000, true, true}), 0, 0);
  // Frame 9000 has no end, and 3 and 4 before it are missing. It is only given out once it is due,
  // so the clock moves past its render time.
  clock_.Advance(500);
  FrameBuffer* lossy = receiver_.FrameToDecode(0, render, true, &dual);
  ASSERT_NE(lossy, nullptr);
  EXPECT_EQ(dual.State(), kReceiving);
  EXPECT_EQ(dual.JitterBuffer().ListedFrames(), 2);  // it copied the primary's frames first
  receiver_.ReleaseFrame(lossy);
}
