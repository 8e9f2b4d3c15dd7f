// The audio coding module's 10 ms paths: one send cycle (Add10MsData + Process) from 48 kHz
// input for PCMU, G.722, Opus and G.729, and one PlayoutData10Ms from 16 kHz to 48 kHz; beside
// each, in the same run, what its bare work costs (the encoder alone on frames at its own rate,
// libspeexdsp's resampler alone). Each also reports the heap allocations per cycle once warm.
#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "g729/g729a_codec.h"
#include "media/coding/audio_coding_module.h"
#include "media/coding/codecs/g711/g711.h"
#include "../allocation_counter.h"
#include "media/coding/codecs/g722/g722.h"

using namespace dederi;

namespace {

constexpr int kFrames = 100;  // one second of input, played in a loop

// Two voiced partials with a slow vibrato: something like a sung vowel.
std::vector<int16_t> Voice(int rate, int samples) {
  // The two partials peak at 6000 and 3000, so no sample exceeds 9000 in size and the cast to 16
  // bits cannot overflow.
  std::vector<int16_t> out(samples);
  for (int n = 0; n < samples; ++n) {
    const double t = double(n) / rate;
    const double f = 180 + 20 * std::sin(2 * M_PI * 3 * t);
    out[n] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * f * t) + 3000 * std::sin(2 * M_PI * 3 * f * t + 0.4));
  }
  return out;
}

class NullSink : public AudioPacketizationCallback {
 public:
  // Keeps only a running total of payload sizes. The send benchmark reads it after its loop to
  // tell real encoding from a module that produced nothing.
  int32_t SendData(FrameType, uint8_t, uint32_t, const uint8_t*, uint16_t size, const FragmentationInfo*) override {
    bytes += size;
    return 0;
  }
  long bytes = 0;
};

// Divides the allocations since the caller's baseline by the measured iterations, so 50
// allocations over 100 cycles give 0.5. The divisor is at least 1, which avoids dividing by zero.
// With counting off, no counter appears, rather than a misleading zero.
void ReportAllocations(benchmark::State& state, long before) {
  if (bench::kCountsAllocations) {
    state.counters["allocs_per_cycle"] =
        double(bench::AllocationCount() - before) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  }
}

CodecInst Codec(int pltype, const char* name, int freq, int pacsize, int rate) {
  CodecInst c{};
  c.pltype = pltype;
  // The struct starts zeroed and the copy stops one byte short of the array, so the name stays
  // terminated even when it is cut.
  std::strncpy(c.plname, name, sizeof(c.plname) - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = 1;
  c.rate = rate;
  return c;
}

// The position in this table is the benchmark argument: the switch in BM_BareEncoder10ms and the
// playout benchmark's kCodecs[1] both depend on the order. Each packet size is 20 ms at the
// codec's own rate, for example 320 samples at 16000 Hz.
const CodecInst kCodecs[] = {Codec(0, "PCMU", 8000, 160, 64000), Codec(9, "G722", 16000, 320, 64000),
                             Codec(120, "opus", 48000, 960, 32000), Codec(18, "G729", 8000, 160, 8000)};

void BM_AcmSendCycle48k(benchmark::State& state) {
  const CodecInst& codec = kCodecs[state.range(0)];
  state.SetLabel(codec.plname);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(1));
  NullSink sink;
  acm->RegisterPacketizationCallback(&sink);
  acm->RegisterSendCodec(codec);
  const std::vector<int16_t> voice = Voice(48000, 480 * kFrames);
  AudioFrame frame;
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = 480;
  uint32_t ts = 0;
  int f = 0;
  auto cycle = [&] {
    // The last block starts at 480 * 99 = 47520 and ends exactly at the 48000 samples of the
    // buffer. The audio wraps to the start while the timestamp keeps rising by 480, so the module
    // sees one continuous stream.
    std::memcpy(frame.data_, &voice[480 * f], 480 * sizeof(int16_t));
    frame.timestamp_ = ts;
    ts += 480;
    f = (f + 1) % kFrames;
    acm->Add10MsData(frame);
    benchmark::DoNotOptimize(acm->Process());
  };
  for (int i = 0; i < 2 * kFrames; ++i) cycle();  // warm: every buffer and state in place
  // The baseline must follow the warm-up, or one-time allocations would be spread over the
  // measured cycles.
  const long before = bench::AllocationCount();
  for (auto _ : state) cycle();
  ReportAllocations(state, before);
  // The total includes the warm-up packets, so this fails only if nothing came out during the
  // whole run.
  if (sink.bytes == 0) state.SkipWithError("nothing was encoded");
}
BENCHMARK(BM_AcmSendCycle48k)->DenseRange(0, 3);

// The encoders alone on 10 ms of audio already at their own rates.
void BM_BareEncoder10ms(benchmark::State& state) {
  const CodecInst& codec = kCodecs[state.range(0)];
  state.SetLabel(codec.plname);
  const int rate = codec.plfreq;
  const int n = rate / 100;
  const std::vector<int16_t> voice = Voice(rate, n * kFrames);
  uint8_t out[1500];
  int f = 0;
  long before = 0;  // taken once the encoder is set up
  switch (state.range(0)) {
    case 0: {
      int16_t words[80];
      before = bench::AllocationCount();
      for (auto _ : state) {
        benchmark::DoNotOptimize(G711EncodeU(nullptr, &voice[n * f], static_cast<int16_t>(n), words));
        f = (f + 1) % kFrames;
      }
      break;
    }
    case 1: {
      G722State* enc = nullptr;
      G722Create(&enc);
      G722InitState(enc);
      before = bench::AllocationCount();
      for (auto _ : state) {
        benchmark::DoNotOptimize(G722Encode(enc, &voice[n * f], static_cast<int16_t>(n), out));
        f = (f + 1) % kFrames;
      }
      // Reported before the encoder is freed, so teardown stays out of the count; the return then
      // skips the shared report at the end.
      ReportAllocations(state, before);
      G722Free(enc);
      return;
    }
    case 2: {
      // 20 ms frames: one encode every other 10 ms.
      int error = 0;
      OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
      opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
      bool odd = false;
      before = bench::AllocationCount();
      for (auto _ : state) {
        // The first pass only moves f from 0 to 1. The second encodes 960 samples from block f - 1
        // = 0, then moves f to 2. When encoding, f is at most 99, so the read covers blocks 98 and
        // 99 and stays inside the buffer.
        if (odd) benchmark::DoNotOptimize(opus_encode(enc, &voice[n * (f - 1)], 2 * n, out, sizeof(out)));
        odd = !odd;
        f = odd ? f + 1 : (f + 1) % kFrames;
      }
      ReportAllocations(state, before);
      opus_encoder_destroy(enc);
      return;
    }
    case 3: {
      G729Options opts{};
      G729CodecInfo info{};
      G729A_GetInfo(nullptr, &info);
      opts = info.options;
      opts.direction = 0;
      opts.vad = 0;
      G729MemBlock blocks[2] = {};
      G729A_MemAlloc(&opts, blocks);
      std::vector<std::vector<uint64_t>> memory;
      for (G729MemBlock& b : blocks) {
        // Dividing by 8 rounds down, and the 8 extra words more than make up for it: a size of 100
        // gives 12 + 8 = 20 words, or 160 bytes. Using 64-bit words also keeps the block aligned.
        // Growth of the outer vector moves the inner ones without moving their storage, so
        // pointers already handed out stay valid.
        memory.emplace_back(static_cast<size_t>(b.size) / 8 + 8);
        b.ptr = memory.back().data();
      }
      G729Instance* inst = nullptr;
      G729A_Init(&opts, blocks, &inst);
      before = bench::AllocationCount();
      for (auto _ : state) {
        G729PcmStream in{const_cast<int16_t*>(&voice[n * f]), 160, 8000, 16, 1, 8000};
        // Built afresh each time, so every frame is written from the start of out.
        G729BitStream bits{out, 0, 0, 0};
        benchmark::DoNotOptimize(G729A_Encode(inst, &in, &bits));
        f = (f + 1) % kFrames;
      }
      break;
    }
  }
  ReportAllocations(state, before);
}
// The range includes both ends. A codec added to the table needs a wider range here and in the
// send benchmark, plus a case in the switch.
BENCHMARK(BM_BareEncoder10ms)->DenseRange(0, 3);

// libspeexdsp's resampler alone on 10 ms, for the rate changes of the cycles above.
void BM_SpeexResample10ms(benchmark::State& state) {
  const int in = static_cast<int>(state.range(0));
  const int out = static_cast<int>(state.range(1));
  int error = 0;
  SpeexResamplerState* r = speex_resampler_init(1, in, out, SPEEX_RESAMPLER_QUALITY_DEFAULT, &error);
  const std::vector<int16_t> voice = Voice(in, in / 100 * kFrames);
  int16_t result[480];
  int f = 0;
  const long before = bench::AllocationCount();
  for (auto _ : state) {
    // Both lengths are in-out: the resampler overwrites them with the samples consumed and
    // written, so they must be set again on each pass. 480 is the room in result; going from 48000
    // to 8000 Hz yields only about 80.
    spx_uint32_t inLen = static_cast<spx_uint32_t>(in / 100);
    spx_uint32_t outLen = 480;
    speex_resampler_process_int(r, 0, &voice[in / 100 * f], &inLen, result, &outLen);
    benchmark::DoNotOptimize(outLen);
    f = (f + 1) % kFrames;
  }
  ReportAllocations(state, before);
  speex_resampler_destroy(r);
}
BENCHMARK(BM_SpeexResample10ms)->Args({48000, 8000})->Args({48000, 16000})->Args({16000, 48000});

// 10 ms of G.722 playout resampled to 48 kHz, with a 20 ms packet arriving every other call.
void BM_AcmPlayout16to48(benchmark::State& state) {
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(2));
  const CodecInst g722 = kCodecs[1];
  acm->RegisterReceiveCodec(g722);
  const std::vector<int16_t> voice = Voice(16000, 160 * kFrames);
  G722State* enc = nullptr;
  G722Create(&enc);
  G722InitState(enc);
  std::vector<std::vector<uint8_t>> packets(kFrames / 2, std::vector<uint8_t>(160));
  // Encoded ahead of the loop, so only receiving and playout are timed. Each 320 samples become
  // 160 bytes at 64 kbit/s, which fills one packet.
  for (int p = 0; p < kFrames / 2; ++p) G722Encode(enc, &voice[320 * p], 320, packets[p].data());
  G722Free(enc);
  DedEriRTPHeader header{};
  header.header.payloadType = 9;
  header.header.ssrc = 1;
  header.type.Audio.channel = 1;
  AudioFrame out;
  int call = 0;
  auto cycle = [&] {
    if (call % 2 == 0) {
      // Calls 0 and 1 share packet 0, call 2 brings packet 1, and call 100 starts over at packet
      // 0. The sequence number and timestamp keep advancing, so a repeated payload still arrives
      // as a new packet.
      acm->IncomingPacket(packets[(call / 2) % packets.size()].data(), 160, header);
      ++header.header.sequenceNumber;
      // G.722 uses an 8000 Hz RTP clock although it samples at 16000 Hz, so 20 ms advances the
      // timestamp by 160, not 320.
      header.header.timestamp += 160;
    }
    ++call;
    benchmark::DoNotOptimize(acm->PlayoutData10Ms(48000, &out));
  };
  for (int i = 0; i < 2 * kFrames; ++i) cycle();
  const long before = bench::AllocationCount();
  for (auto _ : state) cycle();
  ReportAllocations(state, before);
  if (out.samples_per_channel_ != 480) state.SkipWithError("no 48 kHz output");
}
BENCHMARK(BM_AcmPlayout16to48);

}  // namespace
