// Two voice engines with a real channel each, calling each other over loopback RTP. Each engine
// runs on a device the test drives: 10 ms of capture handed to the engine, then 10 ms of playout
// taken from it, with every packet one side sent waited for (bounded) at the other before the
// playout, so what NetEq holds does not depend on the machine's load.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "media/rtp/udp_test_helpers.h"
#include "media/voice/voice_channel.h"
#include "media/voice/voice_test_util.h"

namespace voice_test {

using dederi::VoEBase;
using dederi::VoiceEngine;
using dederi::VoiceEngineImpl;
namespace voe = dederi::voe;

// How `out` carries `in`, window by window over the windows of `in` that hold speech: each
// window's delay (0..maxLag samples) is where the two match best. Gives the median correlation,
// the median level difference in dB and the largest delay found.
struct Match {
  double correlation = 0, levelDb = 0;
  int maxDelay = 0;
};
inline Match Compare(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int rate, int maxLag) {
  const size_t window = static_cast<size_t>(rate / 5);  // 200 ms
  std::vector<double> correlations, levels;
  Match m;
  for (size_t at = 0; at + window <= in.size() && at + window + static_cast<size_t>(maxLag) <= out.size();
       at += window) {
    if (voice_test::Rms(&in[at], window) < 500) continue;
    double bestC = -1;
    int best = 0;
    for (int lag = 0; lag <= maxLag; lag += 1) {
      double xy = 0, xx = 0, yy = 0;
      for (size_t i = 0; i < window; ++i) {
        const double x = in[at + i], y = out[at + i + static_cast<size_t>(lag)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
      if (c > bestC) {
        bestC = c;
        best = lag;
      }
    }
    correlations.push_back(bestC);
    levels.push_back(voice_test::Db(voice_test::Rms(&out[at + static_cast<size_t>(best)], window) /
                                    voice_test::Rms(&in[at], window)));
    m.maxDelay = std::max(m.maxDelay, best);
  }
  if (correlations.empty()) return m;
  std::sort(correlations.begin(), correlations.end());
  std::sort(levels.begin(), levels.end());
  m.correlation = correlations[correlations.size() / 2];
  m.levelDb = levels[levels.size() / 2];
  return m;
}

// One engine on a device the test drives, with one real channel.
struct Side {
  Side() {
    engine = VoiceEngine::Create();
    base = VoEBase::GetInterface(engine);
  }
  ~Side() {
    base->Release();
    VoiceEngine::Delete(engine);
  }
  VoiceEngineImpl* impl() { return static_cast<VoiceEngineImpl*>(engine); }
  // Runs `f` on the channel under a scoped lookup.
  template <typename F>
  auto With(F f) {
    voe::ChannelScope scope(impl()->channel_manager(), channel);
    return f(*static_cast<voe::VoiceChannel*>(scope.ChannelPtr()));
  }
  void Capture(const int16_t* samples, int rate) {
    uint32_t newLevel = 0;
    impl()->RecordedDataIsAvailable(samples, static_cast<uint32_t>(rate / 100), 2, 1, static_cast<uint32_t>(rate), 0,
                                    0, 0, newLevel);
  }
  void Play(int16_t* samples, int rate) {
    uint32_t got = 0;
    impl()->NeedMorePlayData(static_cast<uint32_t>(rate / 100), 2, 1, static_cast<uint32_t>(rate), samples, got);
  }
  uint32_t PacketsSent() {
    if (sentCounter) return sentCounter();
    uint32_t bs = 0, ps = 0, br = 0, pr = 0;
    With([&](voe::VoiceChannel& c) { return c.RtpRtcpModulePtr()->DataCountersRTP(&bs, &ps, &br, &pr); });
    return ps;
  }
  uint32_t PacketsReceived() {
    if (receivedCounter) return receivedCounter();
    uint32_t bs = 0, ps = 0, br = 0, pr = 0;
    With([&](voe::VoiceChannel& c) { return c.RtpRtcpModulePtr()->DataCountersRTP(&bs, &ps, &br, &pr); });
    return pr;
  }

  // Replace the RTP module's counters, which start again whenever the payload type changes (as
  // between speech and comfort noise).
  std::function<uint32_t()> sentCounter, receivedCounter;
  FakeAudioDeviceModule adm;
  VoiceEngine* engine = nullptr;
  VoEBase* base = nullptr;
  int channel = -1;
  uint16_t port = 0;
};

// Two engines calling each other on loopback.
class ChannelCall : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Side* s : {&a_, &b_}) {
      ASSERT_EQ(s->base->Init(&s->adm), 0);
      s->channel = s->base->CreateChannel();
      ASSERT_GE(s->channel, 0) << s->base->LastError();
      s->port = dederi::testing::FreePortPair();
      ASSERT_NE(s->port, 0);
      ASSERT_EQ(s->base->SetLocalReceiver(s->channel, s->port), 0) << s->base->LastError();
    }
    ASSERT_EQ(a_.base->SetSendDestination(a_.channel, b_.port, "127.0.0.1"), 0);
    ASSERT_EQ(b_.base->SetSendDestination(b_.channel, a_.port, "127.0.0.1"), 0);
  }
  void Start() {
    for (Side* s : {&a_, &b_}) {
      ASSERT_EQ(s->base->StartReceive(s->channel), 0);
      ASSERT_EQ(s->base->StartPlayout(s->channel), 0);
      ASSERT_EQ(s->base->StartSend(s->channel), 0);
    }
  }
  // Waits (bounded) until each side has received every packet the other sent.
  static bool Delivered(Side& from, Side& to) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (to.PacketsReceived() < from.PacketsSent()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // 10 ms blocks of `inA` and `inB` captured at `rate`; both outputs played at `rate`.
  void Run(const std::vector<int16_t>& inA, const std::vector<int16_t>& inB, int rate, std::vector<int16_t>& outA,
           std::vector<int16_t>& outB) {
    const size_t block = static_cast<size_t>(rate / 100);
    const size_t blocks = std::min(inA.size(), inB.size()) / block;
    outA.assign(blocks * block, 0);
    outB.assign(blocks * block, 0);
    for (size_t i = 0; i < blocks; ++i) {
      a_.Capture(&inA[i * block], rate);
      b_.Capture(&inB[i * block], rate);
      ASSERT_TRUE(Delivered(a_, b_)) << "block " << i << ": " << a_.PacketsSent() << " sent, " << b_.PacketsReceived();
      ASSERT_TRUE(Delivered(b_, a_)) << "block " << i << ": " << b_.PacketsSent() << " sent, " << a_.PacketsReceived();
      a_.Play(&outA[i * block], rate);
      b_.Play(&outB[i * block], rate);
    }
  }

  Side a_, b_;
};

}  // namespace voice_test
