// Two audio coding modules talk iSAC over RTP both ways, with the path from A to B a link that
// can throttle it to a bottleneck rate. B's payloads carry its estimate of that path back to A,
// whose channel-adaptive encoder must follow: a fast path keeps A's rate high, a throttled one
// brings it down near the bottleneck.
//
// The devices' 10 ms, the path and B's arrival times all run on the test's own clock: B's
// estimate reads arrival times against send times, so on the machine's clock a sending loop or
// a relay that a busy machine holds up reads as a congested path, which B rightly answers with a
// lower estimate.
#include <gtest/gtest.h>
#include <platform/manualclock.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "../acm_test_util.h"
#include "../rtp_leg.h"
#include "../speech_fixture.h"

using namespace dederi;
using coding_test::Codec;

namespace {

constexpr ULONGLONG kNsPerMs = 1000000;

// A link of `rate` bits/s on the test's clock: a datagram is due when the ones before it and its
// own bits (with IP and UDP headers) have gone through.
class Path : public Transport {
 public:
  explicit Path(ManualClock* clock) : clock_(clock) {}
  int SendPacket(int, const void* data, int length) override { return Queue(data, length); }
  int SendRTCPPacket(int, const void* data, int length) override { return Queue(data, length); }
  void SetRate(double bitsPerSecond) { rate_ = bitsPerSecond; }
  // Hands `to` every datagram due by `until`, the clock moved to each one's time.
  void Deliver(ULONGLONG until, coding_test::RtpLeg* to) {
    while (!queue_.empty() && queue_.front().first <= until) {
      const ULONGLONG due = queue_.front().first;
      if (due > clock_->MonotonicNanoseconds()) clock_->Advance(due - clock_->MonotonicNanoseconds());
      to->Inject(queue_.front().second);
      queue_.pop_front();
    }
  }

 private:
  int Queue(const void* data, int length) {
    const ULONGLONG now = clock_->MonotonicNanoseconds();
    if (free_ < now) free_ = now;
    free_ += static_cast<ULONGLONG>((length + 28) * 8.0 / rate_ * 1e9);
    queue_.emplace_back(free_, std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
    return length;
  }

  ManualClock* clock_;
  double rate_ = 1e7;
  ULONGLONG free_ = 0;
  std::deque<std::pair<ULONGLONG, std::string>> queue_;
};

// Counts what one leg sends, per phase of the test.
class Counting : public coding_test::RtpLeg {
 public:
  using RtpLeg::RtpLeg;
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* data, uint16_t size,
                   const FragmentationInfo* fragmentation) override {
    if (counting_) bytes_ += size;
    return RtpLeg::SendData(frameType, payloadType, timestamp, data, size, fragmentation);
  }
  // Starts a count; returns the bytes of the previous one.
  size_t Restart(bool counting) {
    const size_t b = bytes_.exchange(0);
    counting_ = counting;
    return b;
  }

 private:
  std::atomic<bool> counting_{false};
  std::atomic<size_t> bytes_{0};
};

}  // namespace

TEST(IsacThrottle, SenderRateFollowsTheReceiversEstimateOfThePath) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  constexpr int kRate = 32000;
  const coding_test::Speech speech = coding_test::SpeechWithPauses(kRate, 100);
  ASSERT_GT(speech.samples.size(), static_cast<size_t>(kRate));

  ManualClock clock(1000 * 1000 * kNsPerMs);
  ScopedClockSource use(&clock);
  Path aToB(&clock), bToA(&clock);
  Counting a(30);
  coding_test::RtpLeg b(40);
  ASSERT_TRUE(a.OpenWithoutTransport(&aToB));
  ASSERT_TRUE(b.OpenWithoutTransport(&bToA));
  // A codes channel-adaptively; B at a fixed rate. Both decode iSAC: the estimates travel
  // inside the payloads of each direction. Receiving is set up first, so that the estimators
  // start from the super-wideband rates.
  const CodecInst adaptive = Codec(104, "ISAC", kRate, 960, 1, -1);
  const CodecInst fixed = Codec(104, "ISAC", kRate, 960, 1, 32000);
  ASSERT_TRUE(a.SetReceiveCodec(fixed));
  ASSERT_TRUE(b.SetReceiveCodec(fixed));
  ASSERT_TRUE(a.SetSendCodec(adaptive));
  ASSERT_TRUE(b.SetSendCodec(fixed));

  const size_t frame = kRate / 100;
  std::vector<int16_t> quiet(frame, 0);
  // Phase 0: an open path; phase 1: 32 kbit/s including the 28 header bytes per packet.
  const int phaseMs[2] = {5000, 9000};
  const int measureMs = 3000;  // at the end of each phase
  double sent[2] = {0, 0};
  size_t block = 0;
  ULONGLONG now = clock.MonotonicNanoseconds();
  for (int phase = 0; phase < 2; ++phase) {
    aToB.SetRate(phase == 0 ? 1e7 : 32000);
    const int blocks = phaseMs[phase] / 10;
    for (int i = 0; i < blocks; ++i, ++block) {
      if (i == blocks - measureMs / 10) a.Restart(true);
      const int16_t* in = speech.samples.data() + (block * frame) % (speech.samples.size() - frame);
      const uint32_t timestamp = static_cast<uint32_t>(block * frame);
      ASSERT_GE(a.acm()->Add10MsData(coding_test::Frame(kRate, 1, timestamp, in)), 0);
      ASSERT_GE(b.acm()->Add10MsData(coding_test::Frame(kRate, 1, timestamp, quiet.data())), 0);
      ASSERT_GE(a.acm()->Process(), 0);
      ASSERT_GE(b.acm()->Process(), 0);
      AudioFrame played;
      ASSERT_EQ(a.acm()->PlayoutData10Ms(kRate, &played), 0);
      ASSERT_EQ(b.acm()->PlayoutData10Ms(kRate, &played), 0);
      // The next 10 ms: what each path lets through arrives at its time.
      now += 10 * kNsPerMs;
      aToB.Deliver(now, &b);
      bToA.Deliver(now, &a);
      clock.Advance(now - clock.MonotonicNanoseconds());
    }
    sent[phase] = a.Restart(false) * 8.0 / (measureMs / 1000.0);
  }
  std::printf("A's payload rate: %.0f bits/s over the open path, %.0f bits/s through 32 kbit/s\n", sent[0], sent[1]);
  EXPECT_GT(sent[0], 40000) << "an open path lets A use the upper band's rates";
  EXPECT_LT(sent[1], 32000) << "the throttled path brings A down below the bottleneck";
  EXPECT_LT(sent[1], 0.75 * sent[0]);
  EXPECT_GT(sent[1], 10000);
}
