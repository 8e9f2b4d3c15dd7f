// The sound objects: player and recorder processor time per second of audio on the file device,
// the sound password's deciphering against `openssl enc -bf-cbc` on the same data, and the RTTTL
// parser on a long melody.
#include <benchmark/benchmark.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "call/sound/player.h"
#include "call/sound/recorder.h"
#include "call/sound/rtttl.h"
#include "call/sound/sound_files.h"
#include "platform/audio_file_device.h"

namespace {

constexpr DWORD kAudioSeconds = 10;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A sound played to its end on the caller's thread; the device's clock is a manual one that moves
// as the player sleeps, so the run costs what the player and the device do with the audio.
void PlayerCpu(benchmark::State& state, WORD channels, DWORD rate) {
  soundtest::Folder folder;
  const std::string path = folder / "b.wav";
  soundtest::WriteSound(path, soundtest::Samples16(static_cast<size_t>(rate) * channels * kAudioSeconds), channels,
                        rate, 16);
  wavtest::FileDevice device(wavtest::Wav{rate, channels, {0}});
  double cpu = 0;
  for (auto _ : state) {
    ManualClock clock(1000000000ull);
    ScopedClockSource use(&clock);
    const double start = ProcessCpuSeconds();
    SoundPlayRequest request;
    request.path = path;
    LockedPtr<SoundPlayer> player = SoundPlayerStart(request);
    if (!player.IsSet() || player->resultCode != 0) state.SkipWithError("the sound did not play");
    ZELPlaySoundClose(player);
    player.Release();
    cpu += ProcessCpuSeconds() - start;
  }
  state.counters["cpu_ms_per_audio_s"] = cpu * 1000.0 / (static_cast<double>(state.iterations()) * kAudioSeconds);
}

// A recording of the input until it holds the audio seconds, on a manual clock moved by the
// recorder's own polls.
void RecorderCpu(benchmark::State& state, WORD channels, DWORD rate) {
  wavtest::Wav input{rate, channels, std::vector<int16_t>(static_cast<size_t>(rate) * channels * kAudioSeconds, 99)};
  wavtest::FileDevice device(input);
  double cpu = 0;
  for (auto _ : state) {
    ManualClock clock(1000000000ull);
    ScopedClockSource use(&clock);
    const double start = ProcessCpuSeconds();
    LockedPtr<WaveRecorder> recorder = WaveRecorderStart(nullptr, 0, channels, rate, 16, "", "", 1.0);
    if (!recorder.IsSet()) {
      state.SkipWithError("the recorder did not start");
      break;
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(recorder->blocksLock);
        if (recorder->blocks.size() >= kAudioSeconds * 100) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ZELRecordSoundClose(recorder);
    benchmark::DoNotOptimize(WaveRecorderTakeRawSound(recorder));
    recorder.Release();
    cpu += ProcessCpuSeconds() - start;
  }
  state.counters["cpu_ms_per_audio_s"] = cpu * 1000.0 / (static_cast<double>(state.iterations()) * kAudioSeconds);
}

BENCHMARK_CAPTURE(PlayerCpu, mono_16k, 1, 16000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(PlayerCpu, stereo_44k, 2, 44100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RecorderCpu, mono_16k, 1, 16000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RecorderCpu, stereo_44k, 2, 44100)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr size_t kCipherBytes = 16 << 20;
const char kPassword[] = "sixteen-byte-key";  // openssl's key length: both take the same key

// Our deciphering of 16 MB, with openssl deciphering the same file in the same run as the reference.
void PasswordDecipher(benchmark::State& state) {
  soundtest::Folder folder;
  std::vector<uint8_t> data = soundtest::Samples16(kCipherBytes / 2);
  SoundCipher(kPassword, data.data(), static_cast<DWORD>(data.size()), TRUE);
  const std::string file = folder / "enciphered.bin";
  soundtest::WriteAll(file, data);
  std::vector<uint8_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = data;
    state.ResumeTiming();
    SoundCipher(kPassword, work.data(), static_cast<DWORD>(work.size()), FALSE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCipherBytes));
  // The reference: the whole openssl process, best of three.
  std::string hexKey;
  for (const char* c = kPassword; *c; ++c) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(*c));
    hexKey += byte;
  }
  const std::string command = "openssl enc -d -provider legacy -provider default -bf-cbc -nopad -K " + hexKey +
                              " -iv 0000000000000000 -in " + file + " -out /dev/null 2>/dev/null";
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openssl could not decipher");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best == 0 || seconds < best) best = seconds;
  }
  state.counters["openssl_MBps"] = kCipherBytes / best / 1e6;
}
BENCHMARK(PasswordDecipher)->Unit(benchmark::kMillisecond);

// A melody of 4,000 notes of every form.
void RTTTLParseLong(benchmark::State& state) {
  std::string melody = "Long:d=4,o=5,b=125:";
  const char* notes[] = {"8c", "d#6", "16p", "2g.", "32a#7", "b", "4f#", "e4"};
  for (int i = 0; i < 4000; ++i) melody += std::string(i ? "," : "") + notes[i % 8];
  std::vector<RTTTLNote> parsed;
  for (auto _ : state) {
    RTTTLParse(melody, &parsed);
    benchmark::DoNotOptimize(parsed.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 4000));
}
BENCHMARK(RTTTLParseLong);

}  // namespace
