// Capture processing end to end, in real time on the file audio device: the engine plays a far
// end through a channel and records IN.wav, which holds an echo of that far end and then a near
// end; the channel keeps the processed frames. Echo control removes the echo and keeps the near
// end; noise suppression lowers a steady noise floor more at each level; adaptive analog gain
// control moves the device's microphone volume up for a quiet talker and down for a loud one.
#include <gtest/gtest.h>
#include <platform/sanitizers.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "media/coding/speech_fixture.h"
#include "media/voice/audio_processing.h"
#include "media/voice/voe_volume_control.h"
#include "media/voice/voice_test_util.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

using voice_test::TestChannel;

constexpr int kDeviceRate = 16000;

// IN.wav is written before the run, so its echo follows the far end by a fixed number of samples
// of the capture stream, whenever the engine hands that far end to the device. Between the
// device and the engine this transport reports the delay a device would whose speaker and
// microphone share one clock: the time since the far samples heard in this capture frame were
// handed out. A loaded machine that runs the render or capture thread late then moves the
// reported delay with it, instead of moving the canceller's reference off the echo.
class EchoPathTransport : public AudioTransport {
 public:
  EchoPathTransport(AudioTransport* engine, uint32_t echoSamples) : engine_(engine), echo_samples_(echoSamples) {}
  int32_t RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples, uint8_t nBytesPerSample,
                                  uint8_t nChannels, uint32_t samplesPerSec, uint32_t, int32_t clockDrift,
                                  uint32_t currentMicLevel, uint32_t& newMicLevel) override {
    uint32_t delayMs = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      const uint64_t heard = captured_ > echo_samples_ ? captured_ - echo_samples_ : 0;
      captured_ += nSamples;
      // The pull that handed out far sample `heard`; none yet means the far end is only now due.
      auto pull = std::upper_bound(pulls_.begin(), pulls_.end(), heard,
                                   [](uint64_t at, const Pull& p) { return at < p.end; });
      if (pull != pulls_.end()) {
        const auto age = std::chrono::steady_clock::now() - pull->time;
        delayMs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
      }
      while (pulls_.size() > 1 && pulls_.front().end + samplesPerSec < heard) pulls_.pop_front();
    }
    return engine_->RecordedDataIsAvailable(audioSamples, nSamples, nBytesPerSample, nChannels, samplesPerSec,
                                            delayMs, clockDrift, currentMicLevel, newMicLevel);
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels, uint32_t samplesPerSec,
                           void* audioSamples, uint32_t& nSamplesOut) override {
    const int32_t r =
        engine_->NeedMorePlayData(nSamples, nBytesPerSample, nChannels, samplesPerSec, audioSamples, nSamplesOut);
    std::lock_guard<std::mutex> hold(lock_);
    played_ += nSamples;
    pulls_.push_back({played_, std::chrono::steady_clock::now()});
    return r;
  }

 private:
  struct Pull {
    uint64_t end;  // far samples handed out up to and including this pull
    std::chrono::steady_clock::time_point time;
  };
  AudioTransport* engine_;
  const uint64_t echo_samples_;
  std::mutex lock_;
  std::deque<Pull> pulls_;
  uint64_t played_ = 0, captured_ = 0;
};

// The echo path of the fixture below.
constexpr int kEchoDelayMs = 50;

struct RunResult {
  std::vector<int16_t> processed;  // 8 kHz, from the start of IN.wav
  AudioProcessing::EchoCancellation::Metrics metrics;
  int delayMedian = -1, delayDeviation = -1;
  unsigned int micVolume = 0;
};

// Records `in` for `seconds` while playing `far` (8 kHz), with the processing set by `configure`
// and the microphone volume (0..255) set before recording when `micVolume` is not negative.
RunResult RunEngine(const std::vector<int16_t>& in, const std::vector<int16_t>& far, double seconds,
              const std::function<void(AudioProcessing&)>& configure, int micVolume = -1) {
  RunResult result;
  wavtest::FileDevice device({kDeviceRate, 1, in}, ";rate=16000;channels=1");
  voice_test::Engine e;
  EXPECT_EQ(e.base->Init(), 0);
  AudioProcessing* apm = e.impl()->audio_processing();
  if (apm == nullptr) return result;
  configure(*apm);
  EchoPathTransport transport(dynamic_cast<AudioTransport*>(e.base), kDeviceRate * kEchoDelayMs / 1000);
  EXPECT_EQ(e.impl()->audio_device()->RegisterAudioCallback(&transport), 0);
  VoEVolumeControl* volume = VoEVolumeControl::GetInterface(e.engine);
  if (micVolume >= 0) {
    EXPECT_EQ(volume->SetMicVolume(static_cast<unsigned>(micVolume)), 0);
  }
  const int ch = e.base->CreateChannel();
  TestChannel* channel = TestChannel::Get(ch);
  channel->SetPlayout(far, 8000);
  EXPECT_EQ(e.base->StartPlayout(ch), 0);
  EXPECT_EQ(e.base->StartSend(ch), 0);
  const int frames = static_cast<int>(seconds * 100);
  // Bounded: a loaded machine may run the device clocks late, but not this late.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 4000) + 5000);
  while (channel->demuxed < frames && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(channel->demuxed, frames);
  apm->echo_cancellation()->GetMetrics(&result.metrics);
  apm->echo_cancellation()->GetDelayMetrics(&result.delayMedian, &result.delayDeviation);
  volume->GetMicVolume(result.micVolume);
  EXPECT_EQ(e.base->StopSend(ch), 0);
  EXPECT_EQ(e.base->StopPlayout(ch), 0);
  e.impl()->audio_device()->RegisterAudioCallback(dynamic_cast<AudioTransport*>(e.base));
  for (const AudioFrame& f : channel->Frames()) {
    EXPECT_EQ(f.sample_rate_hz_, 8000);
    result.processed.insert(result.processed.end(), f.data_, f.data_ + f.samples_per_channel_);
  }
  volume->Release();
  return result;
}

double Energy(const std::vector<int16_t>& s, double from, double to, int rate = 8000) {
  const size_t a = static_cast<size_t>(from * rate), b = std::min(s.size(), static_cast<size_t>(to * rate));
  double e = 0;
  for (size_t i = a; i < b; ++i) e += static_cast<double>(s[i]) * s[i];
  return b > a ? e / static_cast<double>(b - a) : 0;
}

double PowerDb(double ratio) {
  return 10 * std::log10(ratio);
}

bool RealTimeUnavailable() {
#if defined(ZELCC_TSAN)
  return true;
#else
  return false;
#endif
}

TEST(CaptureProcessing, EchoControlRemovesTheEchoAndKeepsTheNearEnd) {
  if (RealTimeUnavailable()) GTEST_SKIP() << "seconds of real-time audio do not keep their pace under the thread sanitizer";
  const coding_test::Speech far8 = coding_test::SpeechWithPauses(8000, 200);
  const coding_test::Speech far16 = coding_test::SpeechWithPauses(kDeviceRate, 200);
  if (far8.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  // IN.wav: the far end kEchoDelayMs late at half level, then (after it ends) the second phrase alone
  // as the near end.
  const size_t delay = kDeviceRate * kEchoDelayMs / 1000;
  const double farEnd = static_cast<double>(far16.phraseStart[1]) / kDeviceRate;
  const double nearStart = farEnd + 0.6;
  std::vector<int16_t> in(static_cast<size_t>((nearStart + 3.0) * kDeviceRate), 0);
  for (size_t i = 0; i < far16.phraseStart[1]; ++i) in[i + delay] = static_cast<int16_t>(far16.samples[i] / 2);
  const size_t nearOffset = static_cast<size_t>(nearStart * kDeviceRate);
  for (size_t i = far16.phraseStart[1]; i < far16.samples.size() && nearOffset + i - far16.phraseStart[1] < in.size();
       ++i) {
    in[nearOffset + i - far16.phraseStart[1]] = far16.samples[i];
  }
  const std::vector<int16_t> far(far8.samples.begin(), far8.samples.begin() + static_cast<long>(far8.phraseStart[1]));
  const double nearEnd = nearStart + static_cast<double>(far16.samples.size() - far16.phraseStart[1]) / kDeviceRate;

  const RunResult plain = RunEngine(in, far, nearEnd, [](AudioProcessing&) {});
  ASSERT_FALSE(HasFailure());
  // The median over half-second windows of the far end after a second of adaptation: a
  // scheduling hiccup of the machine shifts the echo path for a moment, as on a real device.
  auto echoDrop = [&](const RunResult& cancelled) {
    std::vector<double> drops;
    for (double t = 1.0; t + 0.5 <= farEnd; t += 0.5) {
      drops.push_back(PowerDb(Energy(plain.processed, t, t + 0.5) /
                              std::max(1.0, Energy(cancelled.processed, t, t + 0.5))));
    }
    std::sort(drops.begin(), drops.end());
    return drops.empty() ? 0.0 : drops[drops.size() / 2];
  };
  auto nearLoss = [&](const RunResult& cancelled) {
    return PowerDb(Energy(plain.processed, nearStart, nearEnd) /
                   std::max(1.0, Energy(cancelled.processed, nearStart, nearEnd)));
  };
  // The canceller's own figures report the echo it removed (their average includes the first
  // second of adaptation; whole decibels: the measured drop is the real test).
  auto figuresHold = [](const RunResult& r) {
    const auto& m = r.metrics;
    return m.echo_return_loss_enhancement.average >= 3 && m.echo_return_loss_enhancement.maximum >= 10 &&
           m.residual_echo_return_loss.average > m.echo_return_loss.average && m.a_nlp.average > 0 &&
           r.delayMedian > 0;
  };
  // Playout and capture run on the machine's clock: a run whose two streams a busy scheduler
  // pulled apart for most of the call is run again, up to three times in all; a canceller that
  // does not work fails every run.
  RunResult cancelled;
  for (int attempt = 0; attempt < 3; ++attempt) {
    cancelled = RunEngine(in, far, nearEnd, [](AudioProcessing& apm) {
      apm.echo_cancellation()->Enable(true);
      apm.echo_cancellation()->enable_metrics(true);
      apm.echo_cancellation()->enable_delay_logging(true);
    });
    ASSERT_FALSE(HasFailure());
    if (echoDrop(cancelled) > 10.0 && nearLoss(cancelled) < 6.0 && figuresHold(cancelled)) break;
  }
  EXPECT_GT(echoDrop(cancelled), 10.0) << "echo reduced by " << echoDrop(cancelled) << " dB";
  EXPECT_LT(nearLoss(cancelled), 6.0) << "near end reduced by " << nearLoss(cancelled) << " dB";
  const auto& m = cancelled.metrics;
  EXPECT_TRUE(figuresHold(cancelled)) << "ERL " << m.echo_return_loss.average << " ERLE "
                                      << m.echo_return_loss_enhancement.average << " (max "
                                      << m.echo_return_loss_enhancement.maximum << ") RERL "
                                      << m.residual_echo_return_loss.average << " A_NLP " << m.a_nlp.average
                                      << " delay median " << cancelled.delayMedian;
}

TEST(CaptureProcessing, EachNoiseSuppressionLevelLowersTheNoiseFloorMore) {
  if (RealTimeUnavailable()) GTEST_SKIP() << "seconds of real-time audio do not keep their pace under the thread sanitizer";
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> in(kDeviceRate * 3);
  for (int16_t& s : in) s = static_cast<int16_t>(noise(random));
  const RunResult plain = RunEngine(in, {}, 2.5, [](AudioProcessing&) {});
  double previous = Energy(plain.processed, 1.2, 2.5);
  ASSERT_GT(previous, 1000.0);
  for (auto level : {AudioProcessing::NoiseSuppression::kLow, AudioProcessing::NoiseSuppression::kModerate,
                     AudioProcessing::NoiseSuppression::kHigh, AudioProcessing::NoiseSuppression::kVeryHigh}) {
    const RunResult run = RunEngine(in, {}, 2.5, [level](AudioProcessing& apm) {
      apm.noise_suppression()->set_level(level);
      apm.noise_suppression()->Enable(true);
    });
    const double floor = Energy(run.processed, 1.2, 2.5);
    EXPECT_GT(PowerDb(previous / floor), 2.0) << "level " << level;
    previous = floor;
  }
}

// The device's microphone volume follows the gain control: raised for a quiet talker, lowered
// for a loud one (the file device applies the volume to what it records).
TEST(CaptureProcessing, AdaptiveAnalogGainMovesTheMicrophoneVolume) {
  if (RealTimeUnavailable()) GTEST_SKIP() << "seconds of real-time audio do not keep their pace under the thread sanitizer";
  const coding_test::Speech speech = coding_test::SpeechWithPauses(kDeviceRate, 150);
  if (speech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  auto Talker = [&](double gain) {
    std::vector<int16_t> in;
    while (in.size() < kDeviceRate * 6u) {
      for (int16_t s : speech.samples) in.push_back(static_cast<int16_t>(std::clamp(s * gain, -32768.0, 32767.0)));
    }
    return in;
  };
  // Init turns adaptive analog gain control on.
  const RunResult quiet = RunEngine(Talker(0.15), {}, 5, [](AudioProcessing&) {}, 100);
  EXPECT_GT(quiet.micVolume, 130u);
  const RunResult loud = RunEngine(Talker(2.0), {}, 5, [](AudioProcessing&) {}, 200);
  EXPECT_LT(loud.micVolume, 170u);
}

}  // namespace
}  // namespace dederi
