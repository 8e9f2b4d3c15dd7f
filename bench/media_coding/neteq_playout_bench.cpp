// NetEq playout: time per 10 ms of output for each signal operation at 8 kHz, and
// for a whole jittery u-law stream through the public interface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/coding/codecs/g711/g711.h"
#include "media/coding/neteq/codec_db.h"
#include "media/coding/neteq/dsp.h"
#include "media/coding/neteq/neteq.h"

using namespace dederi;

namespace {

// Drives the playout operations directly on a primed receiver's signal state, and the whole
// receiver through a simulated network. Receiver sets up an instance and sends it u-law packets
// cut from one continuous vowel; Primed plays half a second of it and hands out the inner signal
// state, which the single-operation benchmarks then call in a loop. The jitter benchmark skips
// Primed and uses only Send and RecOut. The vowel is a 200 Hz tone with its second harmonic, so
// its pitch period is 40 samples at 8 kHz.
int16_t Vowel(int n) {
  const double t = n / 8000.0;
  return static_cast<int16_t>(4000 * (std::sin(2 * M_PI * 200 * t) + 0.5 * std::sin(2 * M_PI * 400 * t + 0.3)));
}

// Owns the memory that inst lives in. Neither vector may be resized after the constructor, and a
// copy would still point into the first object's memory.
struct Receiver {
  std::vector<uint64_t> mem;
  std::vector<uint64_t> buffer;
  void* inst = nullptr;
  uint16_t seq = 0;
  uint32_t ts = 0;

  Receiver() {
    int size = 0;
    neteq::AssignSize(&size);
    mem.assign(size / 8 + 1, 0);
    neteq::Assign(&inst, mem.data());
    neteq::Init(inst, 8000);
    int kinds[] = {kNetEqPCMu};
    int slots = 0;
    int bytes = 0;
    neteq::GetRecommendedBufferSize(inst, kinds, 1, 3, &slots, &bytes);
    buffer.assign(bytes / 8 + 1, 0);
    neteq::AssignBuffer(inst, slots, buffer.data(), bytes);
    NetEqCodecDef pcmu{};
    pcmu.codec = kNetEqPCMu;
    pcmu.payloadType = 0;
    pcmu.decode = G711DecodeU;
    pcmu.sampleRate = 8000;
    neteq::CodecDB_Add(inst, &pcmu);
  }

  // Sends the next 20 ms packet. The timestamp doubles as the sample index into the vowel, so
  // consecutive packets join without a phase jump. The arrival time is in samples, like the
  // timestamp.
  void Send(uint32_t arrival) {
    uint8_t payload[160];
    for (int i = 0; i < 160; ++i) payload[i] = G711LinearToUlaw(Vowel(static_cast<int>(ts) + i));
    NetEqRTPInfo rtp{0, seq++, ts, 0x1234, 0};
    neteq::RecInRTPStruct(inst, &rtp, payload, 160, arrival);
    ts += 160;
  }

  // Half a second of speech, so the speech buffer holds a vowel.
  NetEqDsp* Primed() {
    int16_t out[80];
    int16_t n;
    for (int call = 0; call < 50; ++call) {
      // One 160-sample packet for every two 80-sample outputs keeps input and output in balance:
      // 25 packets over 50 calls.
      if (call % 2 == 0) Send(call * 80u);
      neteq::RecOut(inst, out, &n);
    }
    // Points into the instance, so it is valid only while the Receiver lives.
    return &static_cast<NetEqInstance*>(inst)->dsp;
  }
};

std::vector<int16_t> VowelBlock(int n) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = Vowel(i);
  return v;
}

void BM_PlayoutNormal(benchmark::State& state) {
  Receiver r;
  NetEqDsp* d = r.Primed();
  NetEqMasterSlaveInfo mono{};
  d->msInfo = &mono;
  std::vector<int16_t> in = VowelBlock(80);
  std::vector<int16_t> work(80);
  std::vector<int16_t> out(80);
  int n = 0;
  for (auto _ : state) {
    // Normal gets a writable pointer, so the input is restored on each pass; this small copy is
    // part of the measured time.
    work = in;
    d->mode = kNetEqModeNormal;
    Normal(d, work.data(), 80, out.data(), &n);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlayoutNormal);

void BM_PlayoutExpand(benchmark::State& state) {
  Receiver r;
  NetEqDsp* d = r.Primed();
  NetEqMasterSlaveInfo mono{};
  d->msInfo = &mono;
  int16_t out[600];
  for (auto _ : state) {
    // The first expansion of a loss (with its pitch analysis), to 10 ms.
    d->expand.consecutiveExpands = 0;
    int total = 0;
    // One call may give fewer than 80 samples, so calls repeat until 10 ms is reached. Each writes
    // from the start of out, over the samples before it.
    while (total < 80) {
      int n = 0;
      Expand(d, out, &n, 0);
      total += n;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlayoutExpand);

void BM_PlayoutMerge(benchmark::State& state) {
  Receiver r;
  NetEqDsp* d = r.Primed();
  NetEqMasterSlaveInfo mono{};
  d->msInfo = &mono;
  std::vector<int16_t> in = VowelBlock(80);
  std::vector<int16_t> work(80);
  int16_t out[2000];
  int16_t first[600];
  int n = 0;
  // Merge joins new speech to concealed speech, so one expansion is made first, outside the timed
  // loop.
  Expand(d, first, &n, 0);
  for (auto _ : state) {
    work = in;
    Merge(d, work.data(), 80, out, &n);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlayoutMerge);

void BM_PlayoutAccelerate(benchmark::State& state) {
  Receiver r;
  NetEqDsp* d = r.Primed();
  NetEqMasterSlaveInfo mono{};
  d->msInfo = &mono;
  std::vector<int16_t> in = VowelBlock(240);
  int16_t out[400];
  int n = 0;
  for (auto _ : state) {
    Accelerate(d, in.data(), 240, out, &n);
    benchmark::DoNotOptimize(out);
  }
  // Taken from the last pass: an output of 160 samples would show 80 removed, and 0 means that
  // nothing was cut.
  state.counters["removed"] = 240 - n;
}
BENCHMARK(BM_PlayoutAccelerate);

void BM_PlayoutPreemptiveExpand(benchmark::State& state) {
  Receiver r;
  NetEqDsp* d = r.Primed();
  NetEqMasterSlaveInfo mono{};
  d->msInfo = &mono;
  std::vector<int16_t> in = VowelBlock(240);
  int16_t out[400];
  int n = 0;
  for (auto _ : state) {
    PreemptiveExpand(d, in.data(), 240, 80, out, &n);
    benchmark::DoNotOptimize(out);
  }
  state.counters["added"] = n - 240;
}
BENCHMARK(BM_PlayoutPreemptiveExpand);

void BM_PlayoutJitteryStream(benchmark::State& state) {
  Receiver r;
  int16_t out[80];
  int16_t n;
  uint32_t call = 0;
  uint32_t seed = 1;
  uint32_t due = 0;
  for (auto _ : state) {
    // 20 ms packets with up to 60 ms of jitter and one in 50 lost.
    while (due <= call) {
      // A fixed seed and unsigned wraparound give the same losses and delays in every run.
      seed = seed * 1664525u + 1013904223u;
      if ((seed >> 24) % 50 != 0) {
        r.Send(call * 80);
      } else {
        // A lost packet still uses up its timestamp and sequence number; without this the receiver
        // would see no gap.
        r.ts += 160;
        r.seq++;
      }
      // The step is -1 to 5 calls, 2 on average. A step of -1 wraps in unsigned arithmetic, and
      // the signed comparison below catches it: at call 10, due becomes 9 and is set back to 10,
      // so another packet goes out in the same call.
      due += 2 + (seed >> 20) % 7 - 3;
      if (static_cast<int32_t>(due) < static_cast<int32_t>(call)) due = call;
    }
    neteq::RecOut(r.inst, out, &n);
    ++call;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlayoutJitteryStream);

}  // namespace
