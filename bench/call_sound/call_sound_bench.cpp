// Seconds of audio decoded per second through our graph against ffmpeg, and the scope's FFT
// against FFTW.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <platform/clock.h>
#include <platform/com.h>
#include <platform/manualclock.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "call/sound/graphs.h"
#include "call/sound/scope.h"
#include "call/sound_graph/media_fixtures.h"
#include "platform/audio_file_device.h"

namespace {

constexpr double kSeconds = 60.0;

// Owns a temporary folder with the same tone in two encodings. The && chain stops at the first
// failure, so without ffmpeg no encoding is tried and ok stays false; the paths are set either
// way.
struct Files {
  std::string dir, mp3, wma;
  bool ok = false;
  Files() {
    char tmpl[] = "/tmp/zelcc-bench-sound-XXXXXX";
    dir = mkdtemp(tmpl);
    mp3 = dir + "/tone.mp3";
    wma = dir + "/tone.wma";
    ok = mediatest::HaveFfmpeg() && mediatest::MakeTone(mp3, 1000, kSeconds, 44100, "libmp3lame") &&
         mediatest::MakeTone(wma, 1000, kSeconds, 44100, "wmav2");
  }
  ~Files() { std::system(("rm -rf " + dir).c_str()); }
};

// The static is built on the first call and shared by the decoding benchmarks, so the encoding is
// done once and outside their timed loops. The folder goes when the program exits.
const Files& Fixture() {
  static Files files;
  return files;
}

// The whole file through source, grabber-less chain and renderer; the device's clock is a manual
// one that moves as fast as the device is fed, so the run takes as long as the decoding.
void GraphDecode(benchmark::State& state, const std::string& path) {
  if (!Fixture().ok) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  // Paired with CoUninitialize at the end. The return above comes before it and has nothing to
  // undo.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  wavtest::FileDevice device(wavtest::Wav{8000, 1, {0}});
  ManualClock clock;
  // Declared after the clock it points to, so it is destroyed first and never outlives it.
  ScopedClockSource use(&clock);
  double audio = 0;
  for (auto _ : state) {
    DirectShowPlayback p;
    DirectShowPlaybackInit(&p);
    if (!DirectShowPlaybackOpen(path.c_str(), &p, 0)) {
      state.SkipWithError("the file did not open");
      // Leaves by break and not return, so that CoUninitialize below still runs.
      break;
    }
    DirectShowPlaybackRun(&p);
    for (;;) {
      LONG code = 0;
      LONG_PTR a = 0, b = 0;
      // The zero timeout makes GetEvent return at once. Events other than EC_COMPLETE are taken
      // off the queue and ignored, and the 1-ms sleep keeps the wait from spinning, at the price
      // of noticing the end slightly late.
      if (p.events->GetEvent(&code, &a, &b, 0) == S_OK && code == EC_COMPLETE) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Duration is in milliseconds and is read before the release: 60000 adds 60 seconds.
    audio += static_cast<double>(p.duration) / 1000;
    DirectShowPlaybackRelease(&p);
  }
  // kIsRate divides the sum by the elapsed time: 60 seconds of audio decoded in half a second
  // report 120.
  state.counters["audio_s_per_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  CoUninitialize();
}

void FfmpegDecode(benchmark::State& state, const std::string& path) {
  if (!Fixture().ok) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  // One decoding thread, with raw 16-bit output thrown away. -y is needed because /dev/null
  // already exists, and -nostdin keeps ffmpeg off the terminal.
  const std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -i '" + path + "' -f s16le -y /dev/null";
  double audio = 0;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    audio += kSeconds;
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

void BM_GraphMp3(benchmark::State& state) { GraphDecode(state, Fixture().mp3); }
void BM_FfmpegMp3(benchmark::State& state) { FfmpegDecode(state, Fixture().mp3); }
void BM_GraphWma(benchmark::State& state) { GraphDecode(state, Fixture().wma); }
void BM_FfmpegWma(benchmark::State& state) { FfmpegDecode(state, Fixture().wma); }
// Wall-clock time is needed because the ffmpeg runs work in a child process, whose processor time
// would not be counted for this thread.
BENCHMARK(BM_GraphMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphWma)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegWma)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of N stereo 16-bit samples, left channel analysed.
std::vector<INT16> Frame(size_t n) {
  std::vector<INT16> block(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // The two amplitudes add up to at most 12000, well within INT16. The right channel gets a
    // plain ramp, distinct from the analysed signal.
    block[2 * i] = static_cast<INT16>(9000 * std::sin(0.37 * i) + 3000 * std::sin(1.9 * i));
    block[2 * i + 1] = static_cast<INT16>(i);
  }
  return block;
}

void BM_ScopeFft(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<INT16> block = Frame(n);
  auto* fft = static_cast<FFTObject*>(HeapAllocExt(sizeof(FFTObject)));
  FFTCreate(fft, 44100, static_cast<DWORD>(n));
  PcmSampleReader reader{};
  // The last argument is a size in bytes: n = 1024 gives 2048 samples, so 4096.
  PcmSampleReaderInit(&reader, TRUE, block.data(), 2, static_cast<DWORD>(block.size() * 2));
  reader.channel = 0;
  for (auto _ : state) {
    FFTMagnitudes(&reader, fft);
    benchmark::DoNotOptimize(fft->magnitudes[1]);
  }
  // FFTRelease comes first because it still needs the object that HeapFreeExt then frees.
  FFTRelease(fft);
  HeapFreeExt(fft);
}

// FFTW's measured plan, with the same reading of one channel and the magnitudes.
void BM_FftwReference(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<INT16> block = Frame(n);
  float* in = fftwf_alloc_real(n);
  // A real transform of n values yields n / 2 + 1 complex ones: 513 for 1024. The loop below uses
  // the first 512 and leaves out the last bin.
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  std::vector<float> magnitudes(n / 2);
  // FFTW_MEASURE overwrites both arrays while it tries out plans, so the input is filled only
  // afterwards. Planning stays outside the timed loop.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
  for (auto _ : state) {
    // Even indexes are the left channel of the interleaved block.
    for (size_t i = 0; i < n; ++i) in[i] = block[2 * i];
    fftwf_execute(plan);
    for (size_t k = 0; k < n / 2; ++k) magnitudes[k] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
    benchmark::DoNotOptimize(magnitudes[1]);
  }
  fftwf_destroy_plan(plan);
  // Memory from the fftwf_alloc functions must go back through fftwf_free, not free.
  fftwf_free(in);
  fftwf_free(out);
}

BENCHMARK(BM_ScopeFft)->Arg(256)->Arg(1024);
BENCHMARK(BM_FftwReference)->Arg(256)->Arg(1024);

}  // namespace
