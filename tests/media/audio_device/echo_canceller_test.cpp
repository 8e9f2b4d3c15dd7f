// The built-in echo canceller (the platform's voice-capture object over libspeexdsp): IN.wav holds
// a delayed, attenuated copy of the far-end speech the test plays, then near-end speech. With the
// canceller the echo's energy drops clearly below the same run without it, and the near-end speech
// survives.
#include <gtest/gtest.h>
#include <platform/sanitizers.h>

#include <algorithm>
#include <cmath>

#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_test_support.h"
#include "media/system/trace_capture.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

constexpr uint32_t kRate = 16000;

// Plays `far` once, then silence.
class SpeechTransport : public audiotest::ToneTransport {
 public:
  explicit SpeechTransport(std::vector<int16_t> far) : far_(std::move(far)) {}
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t, void* audioSamples,
                           uint32_t& nSamplesOut) override {
    int16_t* out = static_cast<int16_t*>(audioSamples);
    for (uint32_t i = 0; i < nSamples; ++i) {
      const int16_t v = next_ < far_.size() ? far_[next_] : 0;
      ++next_;
      for (uint8_t c = 0; c < nChannels; ++c) out[i * nChannels + c] = v;
    }
    nSamplesOut = nSamples;
    return 0;
  }

 private:
  std::vector<int16_t> far_;
  size_t next_ = 0;
};

double Energy(const std::vector<int16_t>& s, double fromSec, double toSec) {
  const size_t from = static_cast<size_t>(fromSec * kRate), to = std::min(s.size(), static_cast<size_t>(toSec * kRate));
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(s[i]) * s[i];
  return to > from ? e / static_cast<double>(to - from) : 0;
}

double Db(double ratio) {
  return 10.0 * std::log10(ratio);
}

class EchoCanceller : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = audiotest::TempDir();
    wavtest::Wav far, near;
    const std::string nearCmd = "espeak-ng -p 80 -s 140 -w " + dir_ +
                                "/near-raw.wav 'Hello, this is the near end speaking clearly.' >/dev/null 2>&1 && sox " +
                                dir_ + "/near-raw.wav -r 16000 -c 1 -b 16 " + dir_ + "/near.wav >/dev/null 2>&1";
    if (!audiotest::Speech(dir_, kRate, 1, &far) || std::system(nearCmd.c_str()) != 0 ||
        !wavtest::ReadWav(dir_ + "/near.wav", &near)) {
      GTEST_SKIP() << "espeak-ng or sox is missing";
    }
    far_ = far.samples;
    // IN.wav: the far end 80 ms late at half level, then (after it ends) the near end alone.
    const size_t delay = kRate * 80 / 1000;
    nearStart_ = static_cast<double>(far_.size() + delay) / kRate + 0.3;
    const size_t nearOffset = static_cast<size_t>(nearStart_ * kRate);
    in_.assign(nearOffset + near.samples.size() + kRate / 2, 0);
    for (size_t i = 0; i < far_.size(); ++i) in_[i + delay] = static_cast<int16_t>(far_[i] / 2);
    for (size_t i = 0; i < near.samples.size(); ++i) in_[nearOffset + i] = near.samples[i];
    nearEnd_ = nearStart_ + static_cast<double>(near.samples.size()) / kRate;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Plays the far end and records through the Core Audio layer; returns the recorded samples.
  std::vector<int16_t> Run(bool aec) {
    wavtest::FileDevice device({kRate, 1, in_}, ";rate=16000;channels=1");
    AudioDeviceModule* m = AudioDeviceModuleImpl::Create(1, AudioDeviceModule::kWindowsCoreAudio);
    EXPECT_NE(m, nullptr);
    if (!m) return {};
    m->AddRef();
    SpeechTransport t(far_);
    m->RegisterAudioCallback(&t);
    EXPECT_EQ(m->Init(), 0);
    EXPECT_EQ(m->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    EXPECT_EQ(m->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    EXPECT_EQ(m->EnableBuiltInAEC(aec), 0);
    EXPECT_EQ(m->InitPlayout(), 0);
    EXPECT_EQ(m->StartPlayout(), 0);
    EXPECT_EQ(m->InitRecording(), 0);
    uint32_t rate = 0;
    m->RecordingSampleRate(&rate);
    EXPECT_EQ(rate, kRate);
    EXPECT_EQ(m->StartRecording(), 0);
    const size_t want = static_cast<size_t>(nearEnd_ * kRate);
    EXPECT_TRUE(audiotest::WaitUntil([&] { return t.RecordedSamples() >= want; }, 20000));
    EXPECT_EQ(m->StopRecording(), 0);
    EXPECT_EQ(m->StopPlayout(), 0);
    m->Terminate();
    m->Release();
    return t.recorded;
  }

  std::string dir_;
  std::vector<int16_t> far_, in_;
  double nearStart_ = 0, nearEnd_ = 0;
};

TEST_F(EchoCanceller, RemovesTheEchoAndKeepsTheNearEnd) {
#if defined(ZELCC_TSAN)
  GTEST_SKIP() << "seconds of real-time audio do not keep their pace under the thread sanitizer";
#endif
  const std::vector<int16_t> plain = Run(false);
  ASSERT_FALSE(HasFailure());
  // Without the canceller the recording is IN.wav itself.
  ASSERT_GE(plain.size(), static_cast<size_t>(nearEnd_ * kRate));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), in_.begin()));
  // After a second of adaptation the echo is far below the uncancelled echo. The median over
  // half-second windows: a scheduling hiccup of the test machine that shifts the echo path makes
  // the canceller adapt again for a moment, as it would on a real device.
  auto medianDrop = [&](const std::vector<int16_t>& cancelled, double from, double to) {
    std::vector<double> drops;
    for (double t = from; t + 0.5 <= to; t += 0.5) {
      drops.push_back(Db(Energy(plain, t, t + 0.5) / std::max(1.0, Energy(cancelled, t, t + 0.5))));
    }
    std::sort(drops.begin(), drops.end());
    return drops.empty() ? 0.0 : drops[drops.size() / 2];
  };
  // Playout and capture run on the machine's clock: a run whose two streams a busy scheduler
  // pulled apart for most of the call is run again, up to three times in all; a canceller that
  // does not work fails every run.
  std::vector<int16_t> cancelled;
  double drop = 0;
  for (int attempt = 0; attempt < 3 && drop <= 10.0; ++attempt) {
    cancelled = Run(true);
    ASSERT_FALSE(HasFailure());
    drop = medianDrop(cancelled, 1.0, nearStart_ - 0.3);
  }
  EXPECT_GT(drop, 10.0) << "echo reduced by " << drop << " dB";
  // The near end, with nothing playing, comes through at about its own level.
  const double nearLoss = Db(Energy(plain, nearStart_, nearEnd_) / std::max(1.0, Energy(cancelled, nearStart_, nearEnd_)));
  EXPECT_LT(nearLoss, 6.0) << "near end reduced by " << nearLoss << " dB";
}

TEST_F(EchoCanceller, RecordingBeforePlayoutIsRefused) {
  wavtest::FileDevice device({kRate, 1, in_}, ";rate=16000;channels=1");
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  AudioDeviceModule* m = AudioDeviceModuleImpl::Create(1, AudioDeviceModule::kWindowsCoreAudio);
  ASSERT_NE(m, nullptr);
  m->AddRef();
  ASSERT_EQ(m->Init(), 0);
  ASSERT_EQ(m->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(m->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(m->EnableBuiltInAEC(true), 0);
  EXPECT_TRUE(m->BuiltInAECIsEnabled());
  ASSERT_EQ(m->InitRecording(), 0);
  EXPECT_EQ(m->EnableBuiltInAEC(false), -1);
  EXPECT_TRUE(capture.Contains("Attempt to set Windows AEC with recording already initialized"));
  EXPECT_EQ(m->StartRecording(), -1);
  EXPECT_TRUE(capture.Contains("Playout must be started before recording when using the built-in AEC"));
  EXPECT_EQ(m->StopRecording(), 0);
  m->Terminate();
  m->Release();
}

}  // namespace
}  // namespace dederi
