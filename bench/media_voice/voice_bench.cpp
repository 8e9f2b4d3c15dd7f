// The voice engine's 10 ms paths: capture processing (echo control, noise suppression and gain
// control) at 8, 16 and 32 kHz beside libspeexdsp's bare echo canceller and preprocessor on the
// same data in the same run; conference mixing of 3 and 10 participants; and the engine's whole
// capture and render callbacks. Each reports its heap allocations per 10 ms once warm.
#include <benchmark/benchmark.h>
#include <platform/audio.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/voice/audio_processing.h"
#include "media/voice/conference_mixer.h"
#include "media/voice/output_mixer.h"
#include "media/voice/voe_base.h"
#include "../allocation_counter.h"
#include "media/voice/voice_engine_impl.h"

using namespace dederi;

namespace {

constexpr int kSeconds = 2;  // of input, played in a loop
constexpr int kTailMs = 200;  // the engine's echo canceller covers this much echo path

// A far end (noise under a syllable envelope) and the microphone: its echo 60 ms later at half
// level over a quiet noise floor.
struct Signals {
  std::vector<int16_t> far, mic;
  explicit Signals(int rate) {
    const size_t n = static_cast<size_t>(rate * kSeconds), delay = static_cast<size_t>(rate * 60 / 1000);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 1);
    far.resize(n);
    mic.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const double envelope = 0.3 + 0.7 * std::fabs(std::sin(2 * M_PI * 3 * static_cast<double>(i) / rate));
      far[i] = static_cast<int16_t>(3000 * envelope * noise(random));
    }
    for (size_t i = 0; i < n; ++i) {
      mic[i] = static_cast<int16_t>((i >= delay ? far[i - delay] / 2 : 0) + 20 * noise(random));
    }
  }
};

void ReportAllocations(benchmark::State& state, long before) {
  if (bench::kCountsAllocations) {
    state.counters["allocs_per_10ms"] =
        static_cast<double>(bench::AllocationCount() - before) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  }
}

// The engine's capture-side module with echo control, noise suppression and (adaptive digital)
// gain control on, as a call sets it up; one AnalyzeReverseStream and one ProcessStream per 10 ms.
void BM_CaptureProcessing(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int n = rate / 100;
  const Signals s(rate);
  AudioProcessing* apm = AudioProcessing::Create(1);
  apm->set_sample_rate_hz(rate);
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(AudioProcessing::NoiseSuppression::kModerate);
  apm->noise_suppression()->Enable(true);
  apm->gain_control()->set_mode(AudioProcessing::GainControl::kAdaptiveDigital);
  apm->gain_control()->Enable(true);
  AudioFrame reverse, capture;
  size_t at = 0;
  auto cycle = [&] {
    reverse.UpdateFrame(0, 0, &s.far[at], n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    capture.UpdateFrame(0, 0, &s.mic[at], n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    apm->AnalyzeReverseStream(&reverse);
    apm->set_stream_delay_ms(60);
    apm->ProcessStream(&capture);
    at = (at + static_cast<size_t>(n)) % s.far.size();
  };
  for (int i = 0; i < 100; ++i) cycle();
  const long before = bench::AllocationCount();
  for (auto _ : state) {
    cycle();
    benchmark::DoNotOptimize(capture.data_[0]);
  }
  ReportAllocations(state, before);
  AudioProcessing::Destroy(apm);
}
BENCHMARK(BM_CaptureProcessing)->Arg(8000)->Arg(16000)->Arg(32000);

// Reference: libspeexdsp alone on the same data, the echo canceller with the same tail and the
// preprocessor (denoise, AGC, residual echo) on its output.
void BM_BareSpeexEchoAndPreprocess(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int n = rate / 100;
  const Signals s(rate);
  SpeexEchoState* echo = speex_echo_state_init(n, rate * kTailMs / 1000);
  int r = rate, on = 1;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
  SpeexPreprocessState* pre = speex_preprocess_state_init(n, rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
  std::vector<int16_t> out(static_cast<size_t>(n));
  size_t at = 0;
  auto cycle = [&] {
    speex_echo_cancellation(echo, &s.mic[at], &s.far[at], out.data());
    speex_preprocess_run(pre, out.data());
    at = (at + static_cast<size_t>(n)) % s.far.size();
  };
  for (int i = 0; i < 100; ++i) cycle();
  const long before = bench::AllocationCount();
  for (auto _ : state) {
    cycle();
    benchmark::DoNotOptimize(out[0]);
  }
  ReportAllocations(state, before);
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}
BENCHMARK(BM_BareSpeexEchoAndPreprocess)->Arg(8000)->Arg(16000)->Arg(32000);

// A participant that talks all the time, at 16 kHz.
class Talker : public ConferenceParticipant {
 public:
  explicit Talker(int id) : id_(id), voice_(160) {
    for (int i = 0; i < 160; ++i) {
      voice_[static_cast<size_t>(i)] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * (200 + 37 * id) * i / 16000.0));
    }
  }
  int32_t GetAudioFrame(int32_t, AudioFrame& frame) override {
    return frame.UpdateFrame(id_, 0, voice_.data(), 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  }
  int32_t NeededFrequency(int32_t) override { return 16000; }

 private:
  int id_;
  std::vector<int16_t> voice_;
};

class Sink : public AudioMixerOutputReceiver {
 public:
  void NewMixedAudio(int32_t, const AudioFrame& frame, const AudioFrame**, uint32_t) override { last = frame.data_[5]; }
  int16_t last = 0;
};

void BM_ConferenceMix(benchmark::State& state) {
  std::unique_ptr<ConferenceMixer> mixer(ConferenceMixer::Create(1));
  Sink sink;
  mixer->RegisterMixedAudioReceiver(sink);
  std::vector<std::unique_ptr<Talker>> talkers;
  for (int i = 0; i < state.range(0); ++i) {
    talkers.push_back(std::make_unique<Talker>(i));
    mixer->SetMixabilityStatus(*talkers.back(), true);
  }
  for (int i = 0; i < 10; ++i) mixer->Process();
  const long before = bench::AllocationCount();
  for (auto _ : state) {
    mixer->Process();
    benchmark::DoNotOptimize(sink.last);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_ConferenceMix)->Arg(3)->Arg(10);

// The engine's own device callbacks, as the audio device module calls them: a 48 kHz stereo
// capture block through the transmit mixer (with the processing Init sets up plus echo control
// and noise suppression), and a render block of three participants mixed, fed to the echo
// canceller and converted to 48 kHz stereo.
struct EngineFixture {
  EngineFixture() {
    setenv("ZELCC_AUDIO", "none", 1);
    ZelccAudioReset();
    engine = VoiceEngine::Create();
    base = VoEBase::GetInterface(engine);
    base->Init();
    impl = static_cast<VoiceEngineImpl*>(engine);
    impl->audio_processing()->echo_cancellation()->Enable(true);
    impl->audio_processing()->noise_suppression()->Enable(true);
    for (int i = 0; i < 3; ++i) {
      talkers.push_back(std::make_unique<Talker>(i));
      impl->output_mixer()->SetMixabilityStatus(*talkers.back(), true);
    }
    const Signals s(48000);
    for (size_t i = 0; i < 480; ++i) {
      block[2 * i] = block[2 * i + 1] = s.mic[i];
    }
  }
  ~EngineFixture() {
    for (auto& t : talkers) impl->output_mixer()->SetMixabilityStatus(*t, false);
    base->Release();
    VoiceEngine::Delete(engine);
    unsetenv("ZELCC_AUDIO");
    ZelccAudioReset();
  }
  VoiceEngine* engine = nullptr;
  VoEBase* base = nullptr;
  VoiceEngineImpl* impl = nullptr;
  std::vector<std::unique_ptr<Talker>> talkers;
  int16_t block[960] = {};
  int16_t play[960] = {};
};

void BM_EngineCaptureCallback(benchmark::State& state) {
  EngineFixture f;
  uint32_t newLevel = 0;
  for (int i = 0; i < 100; ++i) f.impl->RecordedDataIsAvailable(f.block, 480, 4, 2, 48000, 60, 0, 0, newLevel);
  const long before = bench::AllocationCount();
  for (auto _ : state) {
    f.impl->RecordedDataIsAvailable(f.block, 480, 4, 2, 48000, 60, 0, 0, newLevel);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_EngineCaptureCallback);

void BM_EngineRenderCallback(benchmark::State& state) {
  EngineFixture f;
  uint32_t out = 0;
  for (int i = 0; i < 100; ++i) f.impl->NeedMorePlayData(480, 4, 2, 48000, f.play, out);
  const long before = bench::AllocationCount();
  for (auto _ : state) {
    f.impl->NeedMorePlayData(480, 4, 2, 48000, f.play, out);
    benchmark::DoNotOptimize(f.play[10]);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_EngineRenderCallback);

}  // namespace
