// The echo of a device that plays back into a noisy microphone, as the far end hears it: the
// capture processing a call switches on (high-pass filter, echo canceller, noise suppression)
// driven frame by frame with espeak-ng voices, each row over eight draws of its noise. What is
// left of the echo is told from the noise by running the draw again with the echo's sign turned
// (half the difference of the outputs is the echo, half the sum the rest); what is left of a near
// talker, by turning the talker's sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/voice/audio_processing.h"
#include "media/voice/echo_rig.h"

namespace dederi {
namespace {

using coding_test::FrameLabel;
using echo_rig::kFullScale;
using echo_rig::Level;
using echo_rig::Noise;
using echo_rig::Talker;

constexpr int kDraws = 8;

struct Row {
  int rate;  // 8000 as a narrowband codec's call, 16000 as a wideband one's
  bool pink;
  double noiseDbov;
  int delayMs;
  double lossDb;
  bool reported;  // the device reports its delay
};

std::string RowName(const Row& r) {
  return std::string(r.rate == 8000 ? "narrow" : "wide") + "_" + (r.pink ? "pink" : "white") +
         std::to_string(static_cast<int>(-r.noiseDbov)) + "dBov_echo" + std::to_string(r.delayMs) + "ms_" +
         std::to_string(static_cast<int>(r.lossDb)) + "dB" + (r.reported ? "_reported" : "");
}

// The far end talks alone from the start; a near talker joins at kNearStartS.
constexpr double kNearStartS = 5.0;
constexpr double kCallS = 12.0;
// The echo is measured over the far end's single talk from 2.3 s (time to find it) to 5 s.
constexpr double kEchoFromS = 2.3;

struct Call {
  coding_test::Speech far, near;  // both at -26 dBov of speech; the near talker from kNearStartS on
};

const Call& Voices(int rate) {
  static Call calls[2];
  Call& c = calls[rate == 8000 ? 0 : 1];
  if (!c.far.samples.empty()) return c;
  const size_t length = static_cast<size_t>(rate * kCallS), n = static_cast<size_t>(rate / 100);
  const coding_test::Speech far = Talker("en-us+f3", -26, rate, 800);
  const coding_test::Speech near = Talker("en-us+m3", -26, rate, 300);
  if (far.samples.empty() || near.samples.empty()) return c;
  c.far.rate = c.near.rate = rate;
  for (size_t i = 0; i < length; ++i) c.far.samples.push_back(far.samples[i % far.samples.size()]);
  for (size_t f = 0; f < length / n; ++f) c.far.frames.push_back(far.frames[f % far.frames.size()]);
  const size_t start = static_cast<size_t>(rate * kNearStartS);
  c.near.samples.assign(length, 0);
  c.near.frames.assign(length / n, FrameLabel::kOther);
  for (size_t i = 0; i < near.samples.size() && start + i < length; ++i) c.near.samples[start + i] = near.samples[i];
  for (size_t f = 0; f < near.frames.size() && start / n + f < length / n; ++f)
    c.near.frames[start / n + f] = near.frames[f];
  return c;
}

// What the capture processing sends of a microphone that holds the far end's echo (`echoSign`
// times the row's echo), the noise and the near talker (`nearGain` times it).
struct Processing {
  bool cancel = true;
};
std::vector<int16_t> Send(const Row& row, const Call& call, const std::vector<double>& noise, double echoSign,
                          double nearGain, Processing p = {}) {
  const int rate = row.rate, n = rate / 100;
  AudioProcessing* apm = AudioProcessing::Create(1);
  EXPECT_EQ(apm->set_sample_rate_hz(rate), 0);
  EXPECT_EQ(apm->high_pass_filter()->Enable(true), 0);
  EXPECT_EQ(apm->echo_cancellation()->Enable(p.cancel), 0);
  EXPECT_EQ(apm->noise_suppression()->set_level(AudioProcessing::NoiseSuppression::kModerate), 0);
  EXPECT_EQ(apm->noise_suppression()->Enable(true), 0);
  const size_t delay = static_cast<size_t>(rate * row.delayMs / 1000);
  const double echoGain = echoSign * std::pow(10.0, -row.lossDb / 20.0);
  const std::vector<int16_t>& far = call.far.samples;
  std::vector<int16_t> out(far.size());
  int16_t mic[480];
  for (size_t at = 0; at + static_cast<size_t>(n) <= far.size(); at += static_cast<size_t>(n)) {
    AudioFrame reverse, capture;
    reverse.UpdateFrame(0, 0, &far[at], n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    EXPECT_EQ(apm->AnalyzeReverseStream(&reverse), 0);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const size_t t = at + i;
      const double v = (t >= delay ? echoGain * far[t - delay] : 0.0) + noise[t] + nearGain * call.near.samples[t];
      mic[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    capture.UpdateFrame(0, 0, mic, n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    EXPECT_EQ(apm->set_stream_delay_ms(row.reported ? row.delayMs : 0), 0);
    EXPECT_EQ(apm->ProcessStream(&capture), 0);
    std::copy(capture.data_, capture.data_ + n, out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  AudioProcessing::Destroy(apm);
  return out;
}

// The figures of one draw.
struct Figures {
  double erle = 0;            // dB, over the far end's single talk from kEchoFromS to kNearStartS
  double echoUnderNoise = 0;  // dB the echo left lies under the noise sent over the same time
  double pumping = 0;         // dB the noise sent while the far end talks lies under that of its pauses
  double nearCut[2] = {};     // share of the near talker's weak speech frames that lose over 6 dB
};

constexpr double kNearSnrDb[2] = {6, 10};

// The row's draw `draw` (its noise's seed).
Figures Measure(const Row& row, int draw, Processing p = {}, bool nearTalk = true) {
  const Call& call = Voices(row.rate);
  const size_t n = static_cast<size_t>(row.rate / 100), length = call.far.samples.size();
  const std::vector<double> noise = Noise(length, row.pink, row.noiseDbov, 1000u + static_cast<unsigned>(draw));
  Figures fig;
  const std::vector<int16_t> plus = Send(row, call, noise, 1, 0, p), minus = Send(row, call, noise, -1, 0, p);
  const size_t delay = static_cast<size_t>(row.rate * row.delayMs / 1000);
  const double gain = std::pow(10.0, -row.lossDb / 20.0);
  double echoIn = 0, echoLeft = 0, noiseSent = 0;
  for (size_t i = static_cast<size_t>(row.rate * kEchoFromS); i < static_cast<size_t>(row.rate * kNearStartS); ++i) {
    const double e = gain * call.far.samples[i - delay], left = (double(plus[i]) - minus[i]) / 2,
                 rest = (double(plus[i]) + minus[i]) / 2;
    echoIn += e * e;
    echoLeft += left * left;
    noiseSent += rest * rest;
  }
  fig.erle = 10 * std::log10(echoIn / std::max(echoLeft, 1.0));
  fig.echoUnderNoise = 10 * std::log10(std::max(noiseSent, 1.0) / std::max(echoLeft, 1.0));
  // The noise sent, frame by frame, while the far end talks and in its pauses (from 300 ms after
  // its speech on), over the far end's single talk from kEchoFromS on.
  double talk = 0, pause = 0;
  size_t talkFrames = 0, pauseFrames = 0;
  for (size_t f = static_cast<size_t>(row.rate * kEchoFromS) / n; f < call.far.frames.size(); ++f) {
    double e = 0;
    for (size_t i = f * n; i < (f + 1) * n; ++i)
      e += ((double(plus[i]) + minus[i]) / 2) * ((double(plus[i]) + minus[i]) / 2);
    if (call.far.frames[f] == FrameLabel::kSpeech) {
      talk += e;
      ++talkFrames;
    } else if (call.far.frames[f] == FrameLabel::kPause) {
      pause += e;
      ++pauseFrames;
    }
  }
  fig.pumping = 10 * std::log10((pause / static_cast<double>(std::max<size_t>(pauseFrames, 1)) + 1) /
                                (talk / static_cast<double>(std::max<size_t>(talkFrames, 1)) + 1));
  if (!nearTalk) return fig;
  // The near talker with the echo, on against off: frame by frame, its part of what is sent (half
  // the difference of the runs with its sign turned) against its own level.
  for (int k = 0; k < 2; ++k) {
    const double g = std::pow(10.0, (row.noiseDbov + kNearSnrDb[k] + 26) / 20.0);  // the talker is at -26 dBov
    const std::vector<int16_t> on = Send(row, call, noise, 1, g, p), off = Send(row, call, noise, 1, -g, p);
    std::vector<double> part(length);
    for (size_t i = 0; i < length; ++i) part[i] = (double(on[i]) - off[i]) / 2;
    // The processing's delay, if any: the lag of 0..2 frames where the part best matches.
    const size_t lag = echo_rig::BestLag(part, call.near.samples, static_cast<size_t>(row.rate * kNearStartS), 2 * n);
    const double noiseLevel = kFullScale * kFullScale * std::pow(10.0, row.noiseDbov / 10.0);
    size_t weak = 0, cut = 0;
    for (size_t f = 0; f < call.near.frames.size() && (f + 1) * n + lag <= length; ++f) {
      if (call.near.frames[f] != FrameLabel::kSpeech) continue;
      const double in = g * g * Level(&call.near.samples[f * n], n);
      if (in < noiseLevel || in > noiseLevel * std::pow(10.0, 0.6)) continue;
      double e = 0;
      for (size_t i = f * n; i < (f + 1) * n; ++i) e += part[i + lag] * part[i + lag];
      ++weak;
      if (e / static_cast<double>(n) < in * std::pow(10.0, -0.6)) ++cut;
    }
    fig.nearCut[k] = weak == 0 ? 0 : static_cast<double>(cut) / static_cast<double>(weak);
  }
  return fig;
}

std::vector<Figures> AllDraws(const Row& row, Processing p = {}, bool nearTalk = true) {
  std::vector<Figures> figs(kDraws);
  std::vector<std::thread> threads;
  const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < cores; ++t) {
    threads.emplace_back([&, t] {
      for (int d = static_cast<int>(t); d < kDraws; d += static_cast<int>(cores))
        figs[static_cast<size_t>(d)] = Measure(row, d, p, nearTalk);
    });
  }
  for (std::thread& t : threads) t.join();
  return figs;
}

std::vector<Row> Rows(bool unreportedLongEcho) {
  std::vector<Row> rows;
  const Row echoes[] = {{0, false, 0, 60, 20, false},
                        {0, false, 0, 120, 20, false},
                        {0, false, 0, 80, 12, false},
                        {0, false, 0, 200, 12, true},
                        {0, false, 0, 200, 12, false}};
  for (const int rate : {8000, 16000}) {
    for (const bool pink : {false, true}) {
      for (const double noise : {-40.0, -46.0}) {
        for (Row r : echoes) {
          if (!unreportedLongEcho && r.delayMs == 200 && !r.reported) continue;
          r.rate = rate;
          r.pink = pink;
          r.noiseDbov = noise;
          rows.push_back(r);
        }
      }
    }
  }
  return rows;
}

void Print(const Row& row, int draw, const Figures& f, bool nearTalk) {
  std::printf("%s draw %d: ERLE %5.1f dB, echo %5.1f dB under the noise, pumping %5.1f dB", RowName(row).c_str(), draw,
              f.erle, f.echoUnderNoise, f.pumping);
  if (nearTalk) std::printf(", near cut %4.0f %% / %4.0f %%", 100 * f.nearCut[0], 100 * f.nearCut[1]);
  std::printf("\n");
}

class NoiseUnderEcho : public ::testing::TestWithParam<Row> {};

// With an echo found and the near end silent, the noise the far end hears while it talks stays
// within 3 dB of what it hears in its pauses (the echo suppression gives back as comfort noise what
// it takes of the noise). Every draw. An echo of 200 ms that the device does not report is left
// out: the canceller reaches it only once it is found (the rows below hold it).
TEST_P(NoiseUnderEcho, TheNoiseTheFarEndHearsIsTheSameWhetherItTalksOrNot) {
  const Row& row = GetParam();
  if (Voices(row.rate).far.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  const std::vector<Figures> figs = AllDraws(row, {}, false);
  for (int d = 0; d < kDraws; ++d) {
    const Figures& f = figs[static_cast<size_t>(d)];
    Print(row, d, f, false);
    EXPECT_LE(std::fabs(f.pumping), 3.0) << "draw " << d;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, NoiseUnderEcho, ::testing::ValuesIn(Rows(false)),
                         [](const auto& info) { return RowName(info.param); });

// The measure of the echo sees an echo that is left: with the canceller off it is neither 20 dB
// down nor 6 dB under the noise in any draw.
TEST(EchoUnderNoiseMeasure, WithTheCancellerOffTheEchoStays) {
  const Row row{8000, false, -40, 120, 20, false};
  if (Voices(row.rate).far.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  const std::vector<Figures> figs = AllDraws(row, Processing{false}, false);
  for (int d = 0; d < kDraws; ++d) {
    const Figures& f = figs[static_cast<size_t>(d)];
    Print(row, d, f, false);
    EXPECT_LT(f.erle, 20.0) << "draw " << d;
    EXPECT_LT(f.echoUnderNoise, 6.0) << "draw " << d;
  }
}

class EchoUnderNoise : public ::testing::TestWithParam<Row> {};

// After 2.3 s of the far end talking alone its echo is 20 dB down, or 6 dB under the noise the
// far end hears; that noise stays within 3 dB whether the far end talks or pauses; and a near
// talker 6 or 10 dB over the noise keeps its weak syllables: at most 15 % of its speech frames
// 0-6 dB over the noise lose more than 6 dB. Every draw.
TEST_P(EchoUnderNoise, TheEchoGoesAndAWeakNearTalkerIsKept) {
  const Row& row = GetParam();
  if (Voices(row.rate).far.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  const std::vector<Figures> figs = AllDraws(row);
  for (int d = 0; d < kDraws; ++d) {
    const Figures& f = figs[static_cast<size_t>(d)];
    SCOPED_TRACE("draw " + std::to_string(d));
    Print(row, d, f, true);
    EXPECT_TRUE(f.erle >= 20.0 || f.echoUnderNoise >= 6.0)
        << "ERLE " << f.erle << " dB, " << f.echoUnderNoise << " dB under the noise";
    EXPECT_LE(std::fabs(f.pumping), 3.0);
    EXPECT_LE(f.nearCut[0], 0.15);
    EXPECT_LE(f.nearCut[1], 0.15);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EchoUnderNoise, ::testing::ValuesIn(Rows(true)),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace
}  // namespace dederi
