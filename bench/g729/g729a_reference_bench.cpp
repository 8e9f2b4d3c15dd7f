// Encode and decode speed of every processor column against an independent G.729 Annex A codec,
// measured in the same process on the same speech. Each iteration is one round: every codec in
// turn codes the whole clip, so that ours and the reference share the machine's load alike; the
// counters are the medians over the rounds of the benchmark thread's processor time.
//
// Run it pinned to one core: taskset -c 3 bench_g729_reference
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "g729/g729a_bitstream.h"
#include "g729/g729a_decoder.h"
#include "g729/g729a_encoder.h"
#include "g729/prim_cpu.h"
#include "g729/prim_dispatch.h"
#include "test_tree.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

constexpr int kFrame = 80;
constexpr int kLoops = 10;  // the clip is played this many times per measurement

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The samples of a 16-bit mono WAV file, whole frames only.
std::vector<int16_t> ReadSpeech() {
  std::ifstream f(test_tree::Source("tests/g729/data/speech_8k.wav"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      pcm.resize(n / kFrame * kFrame);
      std::memcpy(pcm.data(), &bytes[at + 8], pcm.size() * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return pcm;
}

const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> pcm = ReadSpeech();
  return pcm;
}

size_t Frames() {
  return Speech().size() / kFrame;
}

// The clip coded once by our encoder (every frame speech); both decoders read this stream.
const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> bits = [] {
    std::vector<uint8_t> out(Frames() * kG729SpeechBytes);
    G729EncoderState enc;
    G729EncoderInit(&enc, 1, 0);
    int32_t type = 0;
    for (size_t i = 0; i < Frames(); ++i)
      G729EncodeFrame(&enc, &Speech()[i * kFrame], &out[i * kG729SpeechBytes], &type);
    return out;
  }();
  return bits;
}

double OursEncode(int column) {
  const int32_t saved = PrimDispatchIndex.load();
  PrimDispatchIndex.store(column);
  G729EncoderState enc;
  G729EncoderInit(&enc, 1, 0);
  uint8_t frame[kG729SpeechBytes];
  int32_t type = 0;
  const double start = ThreadSeconds();
  for (int loop = 0; loop < kLoops; ++loop)
    for (size_t i = 0; i < Frames(); ++i) {
      G729EncodeFrame(&enc, &Speech()[i * kFrame], frame, &type);
      benchmark::DoNotOptimize(frame);
    }
  const double secs = ThreadSeconds() - start;
  PrimDispatchIndex.store(saved);
  return secs;
}

double OursDecode(int column) {
  const int32_t saved = PrimDispatchIndex.load();
  PrimDispatchIndex.store(column);
  G729DecoderState dec;
  G729DecoderInit(&dec, 1);
  int16_t out[kFrame];
  const double start = ThreadSeconds();
  for (int loop = 0; loop < kLoops; ++loop)
    for (size_t i = 0; i < Frames(); ++i) {
      G729DecodeFrame(&dec, &Stream()[i * kG729SpeechBytes], kG729SpeechBytes, kG729FrameSpeech, out);
      benchmark::DoNotOptimize(out);
    }
  const double secs = ThreadSeconds() - start;
  PrimDispatchIndex.store(saved);
  return secs;
}

double ReferenceEncode() {
  bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
  uint8_t frame[kG729SpeechBytes];
  uint8_t length = 0;
  const double start = ThreadSeconds();
  for (int loop = 0; loop < kLoops; ++loop)
    for (size_t i = 0; i < Frames(); ++i) {
      bcg729Encoder(enc, &Speech()[i * kFrame], frame, &length);
      benchmark::DoNotOptimize(frame);
    }
  const double secs = ThreadSeconds() - start;
  closeBcg729EncoderChannel(enc);
  return secs;
}

double ReferenceDecode() {
  bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
  int16_t out[kFrame];
  const double start = ThreadSeconds();
  for (int loop = 0; loop < kLoops; ++loop)
    for (size_t i = 0; i < Frames(); ++i) {
      bcg729Decoder(dec, &Stream()[i * kG729SpeechBytes], kG729SpeechBytes, 0, 0, 0, out);
      benchmark::DoNotOptimize(out);
    }
  const double secs = ThreadSeconds() - start;
  closeBcg729DecoderChannel(dec);
  return secs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// One direction: per round, the reference first and then every column, each coding the clip
// kLoops times; the counters give frames per second and the ratios to the reference.
void Compare(benchmark::State& state, bool encode) {
  uint64_t features = 0;
  const int top = PrimGetCpuFeatures(&features) ? PrimColumnFromFeatures(features) : 0;
  std::vector<std::vector<double>> ours(top + 1);
  std::vector<double> ref, load;
  Stream();  // coded before the clock starts
  for (auto _ : state) {
    ref.push_back(encode ? ReferenceEncode() : ReferenceDecode());
    for (int column = 0; column <= top; ++column)
      ours[column].push_back(encode ? OursEncode(column) : OursDecode(column));
    load.push_back(LoadAverage());
  }
  const double frames = static_cast<double>(Frames() * kLoops);
  const double refFps = frames / Median(ref);
  state.counters["reference_fps"] = refFps;
  for (int column = 0; column <= top; ++column)
    state.counters[std::string(PrimColumnName(column)) + "_fps"] = frames / Median(ours[column]);
  state.counters["generic_vs_reference"] = Median(ref) / Median(ours[0]);
  state.counters["best_vs_reference"] = Median(ref) / Median(ours[top]);
  state.counters["load1"] = Median(load);
  std::printf("%s: reference %.0f frames/s; generic %.2fx, %s %.2fx the reference (load %.1f)\n",
              encode ? "encode" : "decode", refFps, Median(ref) / Median(ours[0]), PrimColumnName(top),
              Median(ref) / Median(ours[top]), Median(load));
}

BENCHMARK_CAPTURE(Compare, encode, true)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compare, decode, false)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
