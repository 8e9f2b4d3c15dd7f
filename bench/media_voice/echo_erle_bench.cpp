// How far the capture processing takes an echo down on a clean line (ERLE), row by row: echoes of
// 100-250 ms at -10 and -20 dB, the delay reported, the far end through PCMU or G.722. The
// processing is driven frame by frame through its public interface only, set as a call sets it
// (high-pass filter, echo control, noise suppression), so that the same file measures an older
// tree's module as well. Each row runs four draws (a far talker in another espeak-ng voice, another
// draw of a faint noise at -70 dBov) and reports the least, mean and most ERLE over 2.3-5 s and
// 5-10 s of the call (the far end talking alone, with its pauses). What is left of the echo is half
// the difference of two runs with the echo's sign turned, so the noise does not count as echo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/coding/speech_fixture.h"
#include "media/voice/audio_processing.h"

using namespace dederi;

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kCallS = 10.0;
constexpr double kFarDbov = -26;
constexpr double kNoiseDbov = -70;
constexpr int kDraws = 4;
const char* const kVoices[kDraws] = {"en+m1", "en+f2", "en-us+m4", "en-gb+f4"};

// The far end as played (through the codec, at kFarDbov over its speech frames); empty without
// espeak-ng.
std::vector<int16_t> FarEnd(bool g722, const char* voice) {
  const int rate = g722 ? 16000 : 8000;
  const coding_test::Speech s = coding_test::SpeechWithPauses(rate, 800, voice);
  if (s.samples.empty()) return {};
  const size_t n = static_cast<size_t>(rate / 100), length = static_cast<size_t>(rate * kCallS);
  double e = 0;
  size_t frames = 0;
  for (size_t f = 0; f < s.frames.size() && (f + 1) * n <= s.samples.size(); ++f) {
    if (s.frames[f] != coding_test::FrameLabel::kSpeech) continue;
    for (size_t i = f * n; i < (f + 1) * n; ++i) e += double(s.samples[i]) * s.samples[i];
    ++frames;
  }
  const double scale = kFullScale * std::pow(10.0, kFarDbov / 20.0) / std::sqrt(e / static_cast<double>(frames * n));
  std::vector<int16_t> in(length), out(length);
  for (size_t i = 0; i < length; ++i)
    in[i] = static_cast<int16_t>(std::lround(std::clamp(s.samples[i % s.samples.size()] * scale, -32768.0, 32767.0)));
  G722State* enc = g722 ? G722Init(nullptr, 64000, 0) : nullptr;
  G722State* dec = g722 ? G722Init(nullptr, 64000, 0) : nullptr;
  for (size_t at = 0; at + n <= length; at += n) {
    int16_t type = 0;
    if (!g722) {
      int16_t words[80];
      G711EncodeU(nullptr, &in[at], static_cast<int16_t>(n), words);
      G711DecodeU(nullptr, reinterpret_cast<const uint8_t*>(words), static_cast<int16_t>(n), &out[at], &type);
    } else {
      uint8_t bytes[160];
      const int16_t bytesOut = G722Encode(enc, &in[at], static_cast<int16_t>(n), bytes);
      G722Decode(dec, bytes, bytesOut, &out[at], &type);
    }
  }
  if (enc != nullptr) G722Free(enc);
  if (dec != nullptr) G722Free(dec);
  return out;
}

// What the capture processing sends of `sign` times the echo and the noise.
std::vector<int16_t> Send(int rate, int delayMs, const std::vector<int16_t>& far, const std::vector<double>& echo,
                          const std::vector<double>& noise, double sign) {
  const size_t n = static_cast<size_t>(rate / 100);
  AudioProcessing* apm = AudioProcessing::Create(1);
  apm->set_sample_rate_hz(rate);
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(AudioProcessing::NoiseSuppression::kModerate);
  apm->noise_suppression()->Enable(true);
  std::vector<int16_t> out(far.size());
  int16_t mic[160];
  for (size_t at = 0; at + n <= far.size(); at += n) {
    AudioFrame reverse, capture;
    reverse.UpdateFrame(0, 0, &far[at], n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    apm->AnalyzeReverseStream(&reverse);
    for (size_t i = 0; i < n; ++i)
      mic[i] = static_cast<int16_t>(std::lround(std::clamp(sign * echo[at + i] + noise[at + i], -32768.0, 32767.0)));
    capture.UpdateFrame(0, 0, mic, n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    apm->set_stream_delay_ms(delayMs);
    apm->ProcessStream(&capture);
    std::copy(capture.data_, capture.data_ + n, out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  AudioProcessing::Destroy(apm);
  return out;
}

struct Erle {
  double early = 0, late = 0;  // over 2.3-5 s and 5-10 s
};

Erle Measure(bool g722, int delayMs, double gainDb, int draw) {
  const int rate = g722 ? 16000 : 8000;
  const std::vector<int16_t> far = FarEnd(g722, kVoices[draw]);
  if (far.empty()) return {};
  const size_t d = static_cast<size_t>(rate * delayMs / 1000);
  const double g = std::pow(10.0, gainDb / 20.0);
  std::vector<double> echo(far.size(), 0.0), noise(far.size());
  for (size_t i = d; i < far.size(); ++i) echo[i] = g * far[i - d];
  std::mt19937 random(4000u + static_cast<unsigned>(draw));
  std::normal_distribution<double> normal(0, kFullScale * std::pow(10.0, kNoiseDbov / 20.0));
  for (double& v : noise) v = normal(random);
  const std::vector<int16_t> plus = Send(rate, delayMs, far, echo, noise, 1), minus = Send(rate, delayMs, far, echo, noise, -1);
  auto erle = [&](double fromS, double toS) {
    double in = 0, left = 0;
    for (size_t i = static_cast<size_t>(rate * fromS); i < static_cast<size_t>(rate * toS); ++i) {
      const double l = (double(plus[i]) - minus[i]) / 2;
      in += echo[i] * echo[i];
      left += l * l;
    }
    return 10 * std::log10(in / std::max(left, 1.0));
  };
  return {erle(2.3, 5.0), erle(5.0, 10.0)};
}

// range(0): 0 PCMU, 1 G.722; range(1): the delay in ms; range(2): the echo's gain in dB.
void BM_CleanLineErle(benchmark::State& state) {
  const bool g722 = state.range(0) == 1;
  const int delayMs = static_cast<int>(state.range(1));
  const double gainDb = static_cast<double>(state.range(2));
  std::vector<Erle> figs(kDraws);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int draw = 0; draw < kDraws; ++draw)
      threads.emplace_back([&, draw] { figs[static_cast<size_t>(draw)] = Measure(g722, delayMs, gainDb, draw); });
    for (std::thread& t : threads) t.join();
  }
  double least[2] = {1e9, 1e9}, most[2] = {-1e9, -1e9}, sum[2] = {};
  for (int draw = 0; draw < kDraws; ++draw) {
    const Erle& e = figs[static_cast<size_t>(draw)];
    std::fprintf(stderr, "%s %d ms %d dB draw %d: ERLE %5.1f dB over 2.3-5 s, %5.1f dB over 5-10 s\n", g722 ? "g722" : "pcmu",
                 delayMs, static_cast<int>(gainDb), draw, e.early, e.late);
    const double v[2] = {e.early, e.late};
    for (int w = 0; w < 2; ++w) {
      least[w] = std::min(least[w], v[w]);
      most[w] = std::max(most[w], v[w]);
      sum[w] += v[w];
    }
  }
  state.counters["erle_2_5_min"] = least[0];
  state.counters["erle_2_5_mean"] = sum[0] / kDraws;
  state.counters["erle_2_5_max"] = most[0];
  state.counters["erle_5_10_min"] = least[1];
  state.counters["erle_5_10_mean"] = sum[1] / kDraws;
  state.counters["erle_5_10_max"] = most[1];
  state.SetLabel(std::string(g722 ? "g722 " : "pcmu ") + std::to_string(delayMs) + " ms " + std::to_string(state.range(2)) +
                 " dB");
}
BENCHMARK(BM_CleanLineErle)
    ->ArgsProduct({{0, 1}, {100, 150, 200, 250}, {-10, -20}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
