// Callback timing of the audio device module in real time, and the echo canceller's cost.
//
// Each timing benchmark runs one 3-second session and reports the intervals between successive
// RecordedDataIsAvailable and NeedMorePlayData calls: median, 99th percentile and the worst
// deviation from 10 ms. Both layers run over the ALSA null device (a configuration of the
// benchmark's own) and over the file device. References in the same run: a bare
// snd_pcm_writei/snd_pcm_readi loop on the same ALSA device (paced by clock_nanosleep, since the
// null device does not pace itself) and a plain 10 ms clock_nanosleep thread.
//
// The echo canceller benchmark feeds the voice-capture object's processing (speex echo
// cancellation plus the residual suppressor) 10 ms frames of a known echo, against bare
// speex_echo_cancellation on the same data.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <platform/audio.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_device/audio_device_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Intervals {
  std::mutex lock;
  std::vector<Clock::time_point> times;
  void Mark() {
    std::lock_guard<std::mutex> guard(lock);
    times.push_back(Clock::now());
  }
};

void Report(benchmark::State& state, Intervals& rec, Intervals& play) {
  auto stats = [&](Intervals& in, const char* prefix) {
    std::vector<double> gaps;
    for (size_t i = 1; i < in.times.size(); ++i) {
      gaps.push_back(std::chrono::duration<double, std::milli>(in.times[i] - in.times[i - 1]).count());
    }
    if (gaps.size() < 10) return;
    std::sort(gaps.begin(), gaps.end());
    double worst = 0;
    for (double g : gaps) worst = std::max(worst, std::fabs(g - 10.0));
    state.counters[std::string(prefix) + "median_ms"] = gaps[gaps.size() / 2];
    state.counters[std::string(prefix) + "p99_ms"] = gaps[gaps.size() * 99 / 100];
    state.counters[std::string(prefix) + "worst_dev_ms"] = worst;
  };
  stats(rec, "rec_");
  stats(play, "play_");
}

class TimingTransport : public dederi::AudioTransport {
 public:
  Intervals rec, play;
  int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, int32_t, uint32_t,
                                  uint32_t&) override {
    rec.Mark();
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t bytes, uint8_t, uint32_t, void* out,
                           uint32_t& written) override {
    play.Mark();
    std::memset(out, 0, nSamples * bytes);
    written = nSamples;
    return 0;
  }
};

std::string g_dir;

// The benchmark's own devices: an ALSA null device and a file device.
void UseAlsaNull() {
  setenv("ZELCC_AUDIO", "alsa", 1);
  ZelccAudioReset();
}

void UseFileDevice() {
  setenv("ZELCC_AUDIO", ("file:" + g_dir + "/in.wav," + g_dir + "/out.wav").c_str(), 1);
  ZelccAudioReset();
}

void RunModule(benchmark::State& state, dederi::AudioDeviceModule::AudioLayer layer) {
  for (auto _ : state) {
    TimingTransport t;
    dederi::AudioDeviceModule* m = dederi::AudioDeviceModuleImpl::Create(1, layer);
    if (!m) {
      state.SkipWithError("no module");
      return;
    }
    m->AddRef();
    m->RegisterAudioCallback(&t);
    m->Init();
    m->SetPlayoutDevice(dederi::AudioDeviceModule::kDefaultDevice);
    m->SetRecordingDevice(dederi::AudioDeviceModule::kDefaultDevice);
    if (m->InitPlayout() != 0 || m->InitRecording() != 0 || m->StartPlayout() != 0 || m->StartRecording() != 0) {
      state.SkipWithError("the device did not start");
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    m->StopRecording();
    m->StopPlayout();
    m->Terminate();
    m->Release();
    Report(state, t.rec, t.play);
  }
}

void BM_WaveLayerFileDevice(benchmark::State& state) {
  UseFileDevice();
  RunModule(state, dederi::AudioDeviceModule::kWindowsWaveAudio);
}
void BM_CoreAudioLayerFileDevice(benchmark::State& state) {
  UseFileDevice();
  RunModule(state, dederi::AudioDeviceModule::kWindowsCoreAudio);
}
void BM_WaveLayerAlsaNull(benchmark::State& state) {
  UseAlsaNull();
  RunModule(state, dederi::AudioDeviceModule::kWindowsWaveAudio);
}
void BM_CoreAudioLayerAlsaNull(benchmark::State& state) {
  UseAlsaNull();
  RunModule(state, dederi::AudioDeviceModule::kWindowsCoreAudio);
}

// Reference: the bare ALSA calls on the same device, one period every 10 ms.
void BM_BareAlsaLoop(benchmark::State& state) {
  for (auto _ : state) {
    snd_pcm_t* play = nullptr;
    snd_pcm_t* rec = nullptr;
    if (snd_pcm_open(&play, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0 ||
        snd_pcm_open(&rec, "default", SND_PCM_STREAM_CAPTURE, 0) < 0 ||
        snd_pcm_set_params(play, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 1, 40000) < 0 ||
        snd_pcm_set_params(rec, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1, 40000) < 0) {
      state.SkipWithError("ALSA null device unavailable");
      return;
    }
    Intervals recI, playI;
    std::vector<int16_t> buf(960);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < 300; ++i) {
      next.tv_nsec += 10000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      snd_pcm_readi(rec, buf.data(), 480);
      recI.Mark();
      snd_pcm_writei(play, buf.data(), 480);
      playI.Mark();
    }
    snd_pcm_close(play);
    snd_pcm_close(rec);
    Report(state, recI, playI);
  }
}

// Reference: a plain 10 ms clock_nanosleep thread.
void BM_PlainSleepThread(benchmark::State& state) {
  for (auto _ : state) {
    Intervals ticks;
    std::thread thread([&] {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (int i = 0; i < 300; ++i) {
        next.tv_nsec += 10000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        ticks.Mark();
      }
    });
    thread.join();
    Intervals none;
    Report(state, ticks, none);
  }
}

// --- Echo canceller cost per 10 ms frame. ---

constexpr int kFrame = 160;

std::vector<int16_t> Noise(size_t n, unsigned seed) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<int16_t>(static_cast<int>((seed >> 16) & 0x7FFF) - 16384);
  }
  return v;
}

struct EchoData {
  std::vector<int16_t> far = Noise(16000 * 4, 7);
  std::vector<int16_t> mic = [this] {
    std::vector<int16_t> m(far.size(), 0);
    for (size_t i = 1280; i < m.size(); ++i) m[i] = static_cast<int16_t>(far[i - 1280] / 2);
    return m;
  }();
};

// What the voice-capture object does per frame: echo cancellation and the residual suppressor.
void BM_VoiceCaptureEchoCanceller(benchmark::State& state) {
  EchoData d;
  SpeexEchoState* echo = speex_echo_state_init(kFrame, 16000 * 256 / 1000);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(kFrame, 16000);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  spx_int16_t out[kFrame];
  size_t at = 0;
  for (auto _ : state) {
    speex_echo_cancellation(echo, &d.mic[at], &d.far[at], out);
    speex_preprocess_run(pre, out);
    benchmark::DoNotOptimize(out[0]);
    at = (at + kFrame) % (d.far.size() - kFrame);
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}

void BM_BareSpeexEchoCancellation(benchmark::State& state) {
  EchoData d;
  SpeexEchoState* echo = speex_echo_state_init(kFrame, 16000 * 256 / 1000);
  spx_int16_t out[kFrame];
  size_t at = 0;
  for (auto _ : state) {
    speex_echo_cancellation(echo, &d.mic[at], &d.far[at], out);
    benchmark::DoNotOptimize(out[0]);
    at = (at + kFrame) % (d.far.size() - kFrame);
  }
  speex_echo_state_destroy(echo);
}

BENCHMARK(BM_PlainSleepThread)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAlsaLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveLayerAlsaNull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreAudioLayerAlsaNull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveLayerFileDevice)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreAudioLayerFileDevice)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSpeexEchoCancellation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceCaptureEchoCanceller)->Unit(benchmark::kMicrosecond);

// The benchmark's ALSA configuration and files, made before any ALSA call.
struct Setup {
  Setup() {
    char tmpl[] = "/tmp/zelcc-audio-bench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    std::ofstream conf(g_dir + "/asound.conf");
    conf << "pcm.!default { type null hint { show on description \"Null device\" } }\n";
    conf.close();
    setenv("ALSA_CONFIG_PATH", (g_dir + "/asound.conf").c_str(), 1);
    // A second of silence as IN.wav.
    std::ofstream in(g_dir + "/in.wav", std::ios::binary);
    const uint32_t data = 96000, riff = 36 + data, fmt = 16, rate = 48000, bps = 96000;
    const uint16_t pcm = 1, ch = 1, align = 2, bits = 16;
    in.write("RIFF", 4).write(reinterpret_cast<const char*>(&riff), 4).write("WAVEfmt ", 8);
    in.write(reinterpret_cast<const char*>(&fmt), 4).write(reinterpret_cast<const char*>(&pcm), 2);
    in.write(reinterpret_cast<const char*>(&ch), 2).write(reinterpret_cast<const char*>(&rate), 4);
    in.write(reinterpret_cast<const char*>(&bps), 4).write(reinterpret_cast<const char*>(&align), 2);
    in.write(reinterpret_cast<const char*>(&bits), 2).write("data", 4).write(reinterpret_cast<const char*>(&data), 4);
    std::vector<char> zeros(data, 0);
    in.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  ~Setup() { std::system(("rm -rf " + g_dir).c_str()); }
} g_setup;

}  // namespace
