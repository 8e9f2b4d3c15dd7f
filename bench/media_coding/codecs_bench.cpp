// Encode and decode time of one 10 ms frame for each voice codec.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/coding/codecs/pcm16b/pcm16b.h"

using namespace dederi;

namespace {

// Times one codec call per loop pass, with setup and cleanup kept outside the timed loop. The
// encoders get the same two-sine block from Tone on every pass; the speech decoders first encode
// one such block, then decode those bytes over and over. G.722 and comfort noise states are set up
// once and carry over from pass to pass, while the G.711 and PCM16 calls take no state. Tone's sum
// stays within 8000 + 2000 = 10000, so the cast to int16_t cannot overflow.
std::vector<int16_t> Tone(int samples, int fs) {
  std::vector<int16_t> v(samples);
  for (int i = 0; i < samples; ++i) {
    v[i] =
        static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / fs) + 2000 * std::sin(2 * M_PI * 1900.0 * i / fs));
  }
  return v;
}

void BM_G711EncodeU(benchmark::State& state) {
  auto in = Tone(80, 8000);
  int16_t words[40];
  for (auto _ : state) benchmark::DoNotOptimize(G711EncodeU(nullptr, in.data(), 80, words));
}
BENCHMARK(BM_G711EncodeU);

void BM_G711DecodeU(benchmark::State& state) {
  auto in = Tone(80, 8000);
  int16_t words[40];
  // Encoding once before the loop keeps the encoder out of the decoder's time. G.711 makes one
  // byte per sample, so 80 samples fill exactly the 40 words, read back below as 80 bytes.
  G711EncodeU(nullptr, in.data(), 80, words);
  int16_t out[80];
  int16_t type;
  for (auto _ : state) {
    benchmark::DoNotOptimize(G711DecodeU(nullptr, reinterpret_cast<uint8_t*>(words), 80, out, &type));
  }
}
BENCHMARK(BM_G711DecodeU);

void BM_G711EncodeA(benchmark::State& state) {
  auto in = Tone(80, 8000);
  int16_t words[40];
  for (auto _ : state) benchmark::DoNotOptimize(G711EncodeA(nullptr, in.data(), 80, words));
}
BENCHMARK(BM_G711EncodeA);

void BM_G711DecodeA(benchmark::State& state) {
  auto in = Tone(80, 8000);
  int16_t words[40];
  G711EncodeA(nullptr, in.data(), 80, words);
  int16_t out[80];
  int16_t type;
  for (auto _ : state) {
    benchmark::DoNotOptimize(G711DecodeA(nullptr, reinterpret_cast<uint8_t*>(words), 80, out, &type));
  }
}
BENCHMARK(BM_G711DecodeA);

void BM_Pcm16bEncode(benchmark::State& state) {
  auto in = Tone(320, 32000);
  uint8_t bytes[640];
  for (auto _ : state) benchmark::DoNotOptimize(Pcm16bEncode(in.data(), 320, bytes));
}
BENCHMARK(BM_Pcm16bEncode);

void BM_Pcm16bDecode(benchmark::State& state) {
  auto in = Tone(320, 32000);
  uint8_t bytes[640];
  Pcm16bEncode(in.data(), 320, bytes);
  int16_t out[320];
  int16_t type;
  for (auto _ : state) benchmark::DoNotOptimize(Pcm16bDecode(nullptr, bytes, 640, out, &type));
}
BENCHMARK(BM_Pcm16bDecode);

void BM_G722Encode(benchmark::State& state) {
  auto in = Tone(160, 16000);
  G722State* enc = G722Init(nullptr, 64000, 0);
  // At 64 kbit/s, 10 ms is 640 bits, so 160 samples become 80 bytes.
  uint8_t bytes[80];
  for (auto _ : state) benchmark::DoNotOptimize(G722Encode(enc, in.data(), 160, bytes));
  G722Free(enc);
}
BENCHMARK(BM_G722Encode);

void BM_G722Decode(benchmark::State& state) {
  auto in = Tone(160, 16000);
  G722State* enc = G722Init(nullptr, 64000, 0);
  G722State* dec = G722Init(nullptr, 64000, 0);
  uint8_t bytes[80];
  G722Encode(enc, in.data(), 160, bytes);
  int16_t out[160];
  int16_t type;
  for (auto _ : state) benchmark::DoNotOptimize(G722Decode(dec, bytes, 80, out, &type));
  G722Free(enc);
  G722Free(dec);
}
BENCHMARK(BM_G722Decode);

void BM_CngEncode(benchmark::State& state) {
  auto in = Tone(160, 16000);
  CngEncState enc;
  CngInitEncoder(&enc, 16000, 100, 12);
  // One byte more than the 12 given to CngInitEncoder.
  uint8_t sid[13];
  int16_t bytes;
  for (auto _ : state) benchmark::DoNotOptimize(CngEncode(&enc, in.data(), 160, sid, &bytes, 1));
}
BENCHMARK(BM_CngEncode);

void BM_CngGenerate(benchmark::State& state) {
  CngDecState dec;
  CngInitDecoder(&dec);
  // A fixed descriptor replaces an encoder's output. It goes to the decoder before the loop, so
  // that CngGenerate has noise parameters to work from.
  uint8_t sid[13] = {40, 10, 250, 5, 3, 2, 1, 0, 0, 0, 0, 0, 0};
  CngUpdateSid(&dec, sid, 13);
  int16_t out[160];
  for (auto _ : state) benchmark::DoNotOptimize(CngGenerate(&dec, out, 160, 0));
}
BENCHMARK(BM_CngGenerate);

}  // namespace
