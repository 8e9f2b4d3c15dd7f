// The adaptive speech codec's encoder and decoder per frame (30 and 60 ms wideband, 30 ms
// super-wideband) at a low and a high rate, on espeak-ng speech (a synthetic voice when the
// program is missing). References in the same run: libopus coding the same speech at the same
// rates and frame lengths (16 kHz for wideband, 48 kHz for super-wideband, Opus having no
// 32 kHz mode) and our G.722 on the same 16 kHz speech.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <vector>

#include "../../tests/media/coding/speech_fixture.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/coding/codecs/isac/isac.h"

using namespace dederi;

namespace {

const std::vector<int16_t>& Speech(int rate) {
  static std::vector<int16_t> cache[3];
  std::vector<int16_t>& s = cache[rate == 16000 ? 0 : (rate == 32000 ? 1 : 2)];
  if (s.empty()) {
    if (coding_test::HaveEspeak()) s = coding_test::SpeechWithPauses(rate, 100).samples;
    if (s.size() < static_cast<size_t>(rate)) {
      s.resize(static_cast<size_t>(2 * rate));
      for (size_t n = 0; n < s.size(); ++n) {
        const double t = static_cast<double>(n) / rate, f = 160 + 30 * std::sin(2 * M_PI * 2 * t);
        s[n] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * f * t) + 1500 * std::sin(2 * M_PI * 7 * f * t));
      }
    }
  }
  return s;
}

struct Setting {
  int kHz, rate, frameMs;
};
// Wideband 30 and 60 ms at 16 and 32 kbit/s; super-wideband (30 ms) at 24 and 56 kbit/s.
const Setting kSettings[] = {{16, 16000, 30}, {16, 32000, 30}, {16, 16000, 60}, {16, 32000, 60}, {32, 24000, 30},
                             {32, 56000, 30}};

void Label(benchmark::State& state, const Setting& s) {
  state.SetLabel(std::to_string(s.kHz) + " kHz " + std::to_string(s.rate / 1000) + " kbit/s " +
                 std::to_string(s.frameMs) + " ms");
}

struct Isac {
  explicit Isac(const Setting& s) {
    IsacCreate(&inst);
    IsacSetEncoderSampleRate(inst, s.kHz);
    IsacSetDecoderSampleRate(inst, s.kHz);
    IsacInitEncoder(inst, 1);
    IsacInitDecoder(inst);
    IsacSetRateAndFrameSize(inst, s.rate, static_cast<int16_t>(s.frameMs));
  }
  ~Isac() { IsacFree(inst); }
  IsacInstance* inst = nullptr;
};

// Encodes the speech into payloads, one per frame.
std::vector<std::vector<uint8_t>> IsacPayloads(const Setting& s) {
  Isac isac(s);
  const std::vector<int16_t>& x = Speech(s.kHz * 1000);
  std::vector<std::vector<uint8_t>> out;
  uint8_t payload[600];
  const size_t block = static_cast<size_t>(s.kHz) * 10;
  for (size_t at = 0; at + block <= x.size(); at += block) {
    const int n = IsacEncode(isac.inst, x.data() + at, payload);
    if (n > 0) out.emplace_back(payload, payload + n);
  }
  return out;
}

void BM_IsacEncodeFrame(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  Label(state, s);
  Isac isac(s);
  const std::vector<int16_t>& x = Speech(s.kHz * 1000);
  const size_t block = static_cast<size_t>(s.kHz) * 10, frame = block * static_cast<size_t>(s.frameMs / 10);
  uint8_t payload[600];
  size_t at = 0;
  for (auto _ : state) {
    if (at + frame > x.size()) at = 0;
    for (size_t b = 0; b < frame; b += block) benchmark::DoNotOptimize(IsacEncode(isac.inst, &x[at + b], payload));
    at += frame;
  }
}
BENCHMARK(BM_IsacEncodeFrame)->DenseRange(0, 5);

void BM_IsacDecodeFrame(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  Label(state, s);
  const std::vector<std::vector<uint8_t>> payloads = IsacPayloads(s);
  Isac isac(s);
  int16_t out[1920];
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& p = payloads[i++ % payloads.size()];
    benchmark::DoNotOptimize(IsacDecode(isac.inst, p.data(), static_cast<int16_t>(p.size()), out, nullptr));
  }
}
BENCHMARK(BM_IsacDecodeFrame)->DenseRange(0, 5);

// libopus on the same speech, rate and frame length (encode, then decode what it made). Opus
// has no 30 ms frame: a 30 ms frame is three of 10 ms.
void BM_OpusReferenceFrame(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  const bool decode = state.range(1) != 0;
  state.SetLabel(std::string(decode ? "decode " : "encode ") + std::to_string(s.kHz) + " kHz " +
                 std::to_string(s.rate / 1000) + " kbit/s " + std::to_string(s.frameMs) + " ms");
  const int rate = s.kHz == 16 ? 16000 : 48000;
  const std::vector<int16_t>& x = Speech(rate);
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* dec = opus_decoder_create(rate, 1, &error);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(s.rate));
  const size_t frame = static_cast<size_t>(rate / 1000 * s.frameMs);
  const size_t part = s.frameMs == 30 ? frame / 3 : frame;  // samples per Opus call
  std::vector<std::vector<uint8_t>> payloads;
  uint8_t payload[1500];
  for (size_t at = 0; at + part <= x.size(); at += part) {
    const int n = opus_encode(enc, &x[at], static_cast<int>(part), payload, sizeof payload);
    if (n > 0) payloads.emplace_back(payload, payload + n);
  }
  if (payloads.empty()) {
    state.SkipWithError("opus_encode failed");
    return;
  }
  std::vector<int16_t> out(part);
  size_t at = 0, i = 0;
  for (auto _ : state) {
    for (size_t done = 0; done < frame; done += part) {
      if (decode) {
        const std::vector<uint8_t>& p = payloads[i++ % payloads.size()];
        benchmark::DoNotOptimize(
            opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), out.data(), static_cast<int>(part), 0));
      } else {
        if (at + part > x.size()) at = 0;
        benchmark::DoNotOptimize(opus_encode(enc, &x[at], static_cast<int>(part), payload, sizeof payload));
        at += part;
      }
    }
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusReferenceFrame)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

// G.722 (64 kbit/s) on the same 16 kHz speech, 30 and 60 ms.
void BM_G722ReferenceFrame(benchmark::State& state) {
  const int frameMs = static_cast<int>(state.range(0));
  const bool decode = state.range(1) != 0;
  state.SetLabel(std::string(decode ? "decode " : "encode ") + std::to_string(frameMs) + " ms");
  const std::vector<int16_t>& x = Speech(16000);
  G722State* enc = nullptr;
  G722State* dec = nullptr;
  G722Create(&enc);
  G722Create(&dec);
  G722InitState(enc);
  G722InitState(dec);
  const size_t frame = static_cast<size_t>(16 * frameMs);
  std::vector<uint8_t> bytes(frame / 2);
  std::vector<int16_t> out(frame);
  G722Encode(enc, x.data(), static_cast<int16_t>(frame), bytes.data());
  size_t at = 0;
  for (auto _ : state) {
    if (at + frame > x.size()) at = 0;
    if (decode) {
      int16_t type = 0;
      benchmark::DoNotOptimize(
          G722Decode(dec, bytes.data(), static_cast<int16_t>(bytes.size()), out.data(), &type));
    } else {
      benchmark::DoNotOptimize(G722Encode(enc, &x[at], static_cast<int16_t>(frame), bytes.data()));
    }
    at += frame;
  }
  G722Free(enc);
  G722Free(dec);
}
BENCHMARK(BM_G722ReferenceFrame)->ArgsProduct({{30, 60}, {0, 1}});

}  // namespace
