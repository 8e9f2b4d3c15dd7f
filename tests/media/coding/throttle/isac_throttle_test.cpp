// Two audio coding modules talk iSAC over RTP on loopback UDP in real time, both ways, with
// the path from A to B running through a relay that can throttle it to a bottleneck rate. B's
// payloads carry its estimate of that path back to A, whose channel-adaptive encoder must
// follow: a fast path keeps A's rate high, a throttled one brings it down near the bottleneck.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../acm_test_util.h"
#include "../rtp_leg.h"
#include "../speech_fixture.h"
#include "media/rtp/udp_test_helpers.h"

using namespace dederi;
using coding_test::Codec;

namespace {

using Clock = std::chrono::steady_clock;

// Forwards the datagrams that reach its port to another port as a link of `rate` bits/s
// would: each leaves when the ones before it and its own bits (with IP and UDP headers) have
// gone through.
class Bottleneck {
 public:
  explicit Bottleneck(uint16_t to) : to_(to) {}
  ~Bottleneck() { Stop(); }
  bool Start() {
    if (!in_.ok()) return false;
    receiver_ = std::thread([this] { Receive(); });
    sender_ = std::thread([this] { Send(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    cv_.notify_all();
    if (receiver_.joinable()) receiver_.join();
    if (sender_.joinable()) sender_.join();
  }
  uint16_t port() const { return in_.port(); }
  void SetRate(double bitsPerSecond) { rate_ = bitsPerSecond; }

 private:
  void Receive() {
    std::string datagram;
    while (!stop_) {
      if (in_.Receive(&datagram) <= 0) continue;
      std::lock_guard<std::mutex> guard(lock_);
      const Clock::time_point now = Clock::now();
      if (free_ < now) free_ = now;
      free_ += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>((datagram.size() + 28) * 8.0 / rate_.load()));
      queue_.emplace_back(free_, datagram);
      cv_.notify_all();
    }
  }
  void Send() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait_for(guard, std::chrono::milliseconds(50));
        continue;
      }
      const auto [due, datagram] = queue_.front();
      if (Clock::now() < due) {
        cv_.wait_until(guard, due);
        continue;
      }
      queue_.pop_front();
      guard.unlock();
      out_.SendTo(to_, datagram);
      guard.lock();
    }
  }

  dederi::testing::Peer in_, out_;
  uint16_t to_;
  std::atomic<double> rate_{1e7};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable cv_;
  Clock::time_point free_ = Clock::now();
  std::deque<std::pair<Clock::time_point, std::string>> queue_;
  std::thread receiver_, sender_;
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

  const uint16_t portA = dederi::testing::FreePortPair();
  const uint16_t portB = dederi::testing::FreePortPair();
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  Bottleneck path(portB);
  ASSERT_TRUE(path.Start());
  Counting a(30);
  coding_test::RtpLeg b(40);
  ASSERT_TRUE(a.Open(portA, path.port()));
  ASSERT_TRUE(b.Open(portB, portA));
  // A codes channel-adaptively; B at a fixed rate. Both decode iSAC: the estimates travel
  // inside the payloads of each direction. Receiving is set up first, so that the estimators
  // start from the super-wideband rates.
  const CodecInst adaptive = Codec(104, "ISAC", kRate, 960, 1, -1);
  const CodecInst fixed = Codec(104, "ISAC", kRate, 960, 1, 32000);
  ASSERT_TRUE(a.SetReceiveCodec(fixed));
  ASSERT_TRUE(b.SetReceiveCodec(fixed));
  ASSERT_TRUE(a.SetSendCodec(adaptive));
  ASSERT_TRUE(b.SetSendCodec(fixed));

  coding_test::TenMsClock clock;
  const size_t frame = kRate / 100;
  std::vector<int16_t> quiet(frame, 0);
  // Phase 0: an open path; phase 1: 32 kbit/s including the 28 header bytes per packet.
  const int phaseMs[2] = {5000, 9000};
  const int measureMs = 3000;  // at the end of each phase
  double sent[2] = {0, 0};
  size_t block = 0;
  for (int phase = 0; phase < 2; ++phase) {
    path.SetRate(phase == 0 ? 1e7 : 32000);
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
      clock.Wait();
    }
    sent[phase] = a.Restart(false) * 8.0 / (measureMs / 1000.0);
  }
  path.Stop();
  std::printf("A's payload rate: %.0f bits/s over the open path, %.0f bits/s through 32 kbit/s\n", sent[0], sent[1]);
  EXPECT_GT(sent[0], 40000) << "an open path lets A use the upper band's rates";
  EXPECT_LT(sent[1], 32000) << "the throttled path brings A down below the bottleneck";
  EXPECT_LT(sent[1], 0.75 * sent[0]);
  EXPECT_GT(sent[1], 10000);
}
