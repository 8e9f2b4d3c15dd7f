// The file player's 10 ms path from a 44.1 kHz stereo WAV file to 16 kHz mono (read, average the
// channels, resample), beside libspeexdsp's resampler alone on the same samples in the same run.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/file/file_player.h"

using namespace dederi;

namespace {

constexpr int kSeconds = 10;

// Ten seconds of a stereo tone; written once per run.
const std::vector<int16_t>& Stereo44k() {
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> s;
    for (int i = 0; i < 44100 * kSeconds; ++i) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
      s.push_back(v);
      s.push_back(static_cast<int16_t>(-v / 2));
    }
    return s;
  }();
  return samples;
}

std::string WavFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/zelcc-bench-player-" + std::to_string(getpid()) + ".wav";
    const std::vector<int16_t>& s = Stereo44k();
    const uint32_t bytes = static_cast<uint32_t>(s.size() * 2);
    const uint32_t header[] = {0x46464952, 36 + bytes, 0x45564157, 0x20746D66, 16,   0x00020001,
                               44100,      44100 * 4,  0x00100004, 0x61746164, bytes};
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(header, sizeof(header), 1, f);
    std::fwrite(s.data(), 2, s.size(), f);
    std::fclose(f);
    std::atexit([] { std::remove(WavFile().c_str()); });
    return p;
  }();
  return path;
}

void BM_FilePlayer44kStereoTo16kMono(benchmark::State& state) {
  FilePlayer* player = FilePlayer::Create(1, 1);
  if (player->StartPlayingFile(WavFile().c_str(), true, 0, 1.0f, 0, 0, nullptr) != 0) {
    state.SkipWithError("cannot play the file");
    FilePlayer::Destroy(player);
    return;
  }
  int16_t out[160];
  uint32_t samples = 0;
  for (auto _ : state) {
    player->Get10msAudioFromFile(out, samples, 16000);
    benchmark::DoNotOptimize(out[0]);
  }
  if (samples != 160) state.SkipWithError("short block");
  state.SetItemsProcessed(state.iterations());
  FilePlayer::Destroy(player);
}
BENCHMARK(BM_FilePlayer44kStereoTo16kMono);

// The reference: the same blocks already in memory and averaged, resampled by
// speex_resampler_process_int with the player's quality.
void BM_SpeexResamplerAlone(benchmark::State& state) {
  const std::vector<int16_t>& s = Stereo44k();
  std::vector<int16_t> mono(s.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>((s[2 * i] + s[2 * i + 1] + 1) >> 1);
  int error = 0;
  SpeexResamplerState* st = speex_resampler_init(1, 44000, 16000, SPEEX_RESAMPLER_QUALITY_DEFAULT, &error);
  int16_t out[160];
  size_t at = 0;
  for (auto _ : state) {
    if (at + 440 > mono.size()) at = 0;
    spx_uint32_t inLen = 440, outLen = 160;
    speex_resampler_process_int(st, 0, mono.data() + at, &inLen, out, &outLen);
    at += 440;
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations());
  speex_resampler_destroy(st);
}
BENCHMARK(BM_SpeexResamplerAlone);

}  // namespace
