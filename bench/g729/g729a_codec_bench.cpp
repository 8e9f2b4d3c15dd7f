// Decoder throughput per processor column: frames per second, real-time factor of one
// channel, and the speed against the generic column.
#include <benchmark/benchmark.h>

#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "g729/g729a_decoder.h"
#include "g729/g729a_encoder.h"
#include "g729/prim_cpu.h"
#include "row_bench.h"

namespace {

// Codes made-up input one frame at a time for each usable column and reports speed in frames per
// second of thread processor time. kRegistered adds the benchmarks before main starts, and each
// one calls DecodeColumn or EncodeColumn, which switches the shared dispatch index to its column,
// times the loop and puts the old index back. Column 0 leaves its speed in a global for the ratios
// of the later columns, so it has to run first, and two of these benchmarks must not run at once.
double gGenericFramesPerSecond = 0;

// The thread's processor time in seconds: the machine is shared, so wall time would count the
// other programs' turns as ours.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double gGenericEncodePerSecond = 0;

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> types;
};

// Random speech frames with 5% of them erased.
const Stream& TestStream() {
  static const Stream s = [] {
    Stream st;
    std::mt19937 rng(729);
    for (int n = 0; n < 500; ++n) {
      // About one frame in twenty is marked erased, yet erased frames get their bytes too, so
      // frame i starts at i * kG729SpeechBytes whatever its type.
      st.types.push_back(rng() % 20 == 0 ? kG729FrameErased : kG729FrameSpeech);
      for (int b = 0; b < kG729SpeechBytes; ++b) st.bytes.push_back(static_cast<uint8_t>(rng()));
    }
    return st;
  }();
  return s;
}

void DecodeColumn(benchmark::State& state, int column) {
  const int32_t saved = PrimDispatchIndex.load();
  PrimDispatchIndex.store(column);
  // The first call builds the stream, so it has to come before the clock is read.
  const Stream& s = TestStream();
  G729DecoderState dec;
  G729DecoderInit(&dec, 1);
  int16_t out[kG729FrameSamples];
  size_t i = 0;
  int64_t frames = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    G729DecodeFrame(&dec, &s.bytes[i * kG729SpeechBytes], kG729SpeechBytes, s.types[i], out);
    benchmark::DoNotOptimize(out);
    // Wraps after 500 frames while the decoder state runs on, so the stream acts as an endless
    // one.
    i = (i + 1) % s.types.size();
    ++frames;
  }
  const double secs = ThreadSeconds() - start;
  PrimDispatchIndex.store(saved);
  state.SetItemsProcessed(frames);
  const double fps = secs > 0 ? frames / secs : 0;
  state.counters["realtime_x"] = fps * 0.010;  // seconds of speech decoded per second of processor time
  // Stored before the ratio is taken, so column 0 is compared with its own speed. The library may
  // call this function several times to settle the iteration count; the last call's figure stays.
  if (column == 0) gGenericFramesPerSecond = fps;
  state.counters["vs_generic"] = g729bench::VsGeneric(fps, gGenericFramesPerSecond);
}

// A voiced-like signal: a pulse train through a resonance, with noise.
const std::vector<int16_t>& TestPcm() {
  static const std::vector<int16_t> x = [] {
    std::vector<int16_t> v(500 * 80);
    std::mt19937 rng(3);
    double y1 = 0, y2 = 0;
    for (size_t n = 0; n < v.size(); ++n) {
      const double in = (n % 64 == 0 ? 6000.0 : 0.0) + static_cast<double>(static_cast<int>(rng() % 401) - 200);
      // The poles have radius 0.9, the root of 0.81, so the ringing dies out. A pulse alone peaks
      // two samples later at (1.6 * 1.6 - 0.81) * 6000 = 10500, which the factor 0.25 turns into
      // 2625, well inside 16 bits.
      const double y = in + 1.6 * y1 - 0.81 * y2;
      y2 = y1, y1 = y;
      v[n] = static_cast<int16_t>(y * 0.25);
    }
    return v;
  }();
  return x;
}

// The same signal with every other half second replaced by a quiet background, so that
// detection sends both speech and noise frames.
const std::vector<int16_t>& TestPcmWithPauses() {
  static const std::vector<int16_t> x = [] {
    std::vector<int16_t> v = TestPcm();
    std::mt19937 rng(5);
    // Samples 4000 to 7999 become noise between -60 and 60, samples 8000 to 11999 stay, and so on.
    // 4000 samples are 50 whole frames, so no frame mixes the two.
    for (size_t n = 0; n < v.size(); ++n)
      if ((n / 4000) % 2 == 1) v[n] = static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
    return v;
  }();
  return x;
}

double gGenericEncodeVadPerSecond = 0;

void EncodeColumn(benchmark::State& state, int column, int vad) {
  const int32_t saved = PrimDispatchIndex.load();
  PrimDispatchIndex.store(column);
  const auto& x = vad ? TestPcmWithPauses() : TestPcm();
  // Each mode keeps its own generic speed, because the input and the work differ between them.
  double& generic = vad ? gGenericEncodeVadPerSecond : gGenericEncodePerSecond;
  G729EncoderState enc;
  G729EncoderInit(&enc, 1, vad);
  uint8_t frame[kG729SpeechBytes];
  int32_t type = 0;
  size_t i = 0;
  int64_t frames = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    G729EncodeFrame(&enc, &x[i * 80], frame, &type);
    benchmark::DoNotOptimize(frame);
    i = (i + 1) % (x.size() / 80);
    ++frames;
  }
  const double secs = ThreadSeconds() - start;
  PrimDispatchIndex.store(saved);
  state.SetItemsProcessed(frames);
  const double fps = secs > 0 ? frames / secs : 0;
  // A frame is 80 samples, or 10 ms at 8 kHz, so 2000 frames per second give 20.
  state.counters["realtime_x"] = fps * 0.010;
  if (column == 0) generic = fps;
  state.counters["vs_generic"] = g729bench::VsGeneric(fps, generic);
}

const bool kRegistered = [] {
  uint64_t features = 0;
  // If the processor features cannot be read, only column 0 is registered.
  const int top = PrimGetCpuFeatures(&features) ? PrimColumnFromFeatures(features) : 0;
  for (int column = 0; column <= top; ++column) {
    const std::string name = std::string("G729DecodeFrame/erasures5pct/") + PrimColumnName(column);
    // The column is captured by value because the lambda runs long after this loop has ended.
    benchmark::RegisterBenchmark(name.c_str(), [column](benchmark::State& s) { DecodeColumn(s, column); });
  }
  for (int column = 0; column <= top; ++column) {
    const std::string name = std::string("G729EncodeFrame/vad_off/") + PrimColumnName(column);
    benchmark::RegisterBenchmark(name.c_str(), [column](benchmark::State& s) { EncodeColumn(s, column, 0); });
  }
  for (int column = 0; column <= top; ++column) {
    const std::string name = std::string("G729EncodeFrame/vad_on/") + PrimColumnName(column);
    benchmark::RegisterBenchmark(name.c_str(), [column](benchmark::State& s) { EncodeColumn(s, column, 1); });
  }
  return true;
}();

}  // namespace
