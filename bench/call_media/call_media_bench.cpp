/*
 * Measures the time a call's sound handling takes per 10-ms block, and how fast a 50 MB file is
 * uploaded, each beside a reference from the same run. The engine benchmark drives the capture and
 * render callbacks directly and gives the scale for the call hooks; both collect their own
 * microsecond samples and hand them to one percentile helper. The upload benchmark starts a server
 * on the loopback address and reports manual time, so that preparing its files stays out of the
 * figure.
 */
#include <benchmark/benchmark.h>
#include <platform/audio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "call/media/callmedia.h"
#include "call/recording/recording.h"
#include "media/voice/voe_base.h"
#include "media/voice/voice_engine_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the caller's samples in place. Integer division keeps both indexes in range for a
// non-empty vector: 100 samples give indexes 50 and 99, a single sample gives 0 for both.
void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// The reference: the engine's capture and render callbacks for one 10-ms 48 kHz stereo block.
void BM_EngineCallbacks(benchmark::State& state) {
  setenv("ZELCC_AUDIO", "none", 1);
  ZelccAudioReset();
  dederi::VoiceEngine* engine = dederi::VoiceEngine::Create();
  dederi::VoEBase* base = dederi::VoEBase::GetInterface(engine);
  base->Init();
  auto* impl = static_cast<dederi::VoiceEngineImpl*>(engine);
  std::vector<int16_t> block(960), play(960);
  // 480 frames at 48 kHz are 10 ms; the 960 values are interleaved, with the same sample in left
  // and right.
  for (size_t i = 0; i < 480; ++i) block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(i * 0.06));
  uint32_t level = 0, out = 0;
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    impl->RecordedDataIsAvailable(block.data(), 480, 4, 2, 48000, 60, 0, 0, level);
    impl->NeedMorePlayData(480, 4, 2, 48000, play.data(), out);
    // The clock is read before push_back runs, so growth of the vector is not part of the sample.
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  Percentiles(state, us);
  // The interface came from the engine, so it is released before the engine is deleted.
  base->Release();
  dederi::VoiceEngine::Delete(engine);
  unsetenv("ZELCC_AUDIO");
  ZelccAudioReset();
}
BENCHMARK(BM_EngineCallbacks);

// One call's capture and playback hooks for a 10-ms 16 kHz block, the other conference calls
// feeding its legs (their own hooks untimed).
void BM_CallHooks(benchmark::State& state) {
  const int legs = static_cast<int>(state.range(0));
  const bool record = state.range(1) != 0;
  std::vector<SIPTransactionPtr> calls;
  // The bound is inclusive: 4 legs make 5 calls, calls[0] being the measured one and the rest its
  // feeders. With 0 legs the single call stays out of any conference.
  for (int i = 0; i <= legs; ++i) {
    calls.push_back(SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr()));
    CallMedia* media = SIPCallMediaOf(calls.back());
    media->focus = 1;
    if (legs > 0) {
      ZELVERegister(calls.back(), 1);
      SIPSetConference(calls.back(), 1);
    }
  }
  const std::string path = "/tmp/zelcc-bench-callrec.wav";
  if (record) SIPStartRecordCall(calls[0], path.c_str(), "", "");
  // 160 samples are 10 ms at 16 kHz; the hooks take the length in bytes, hence 320.
  std::vector<INT16> mic(160), far(160), other(160);
  for (int i = 0; i < 160; ++i) {
    mic[i] = static_cast<INT16>(6000 * std::sin(i * 0.17));
    far[i] = static_cast<INT16>(6000 * std::sin(i * 0.39));
  }
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 1; i <= legs; ++i) {
      // The hook gets a writable buffer, so the block is refilled from the untouched tone before
      // each leg.
      other = far;
      SIPVEPlaybackProcess(calls[i], other.data(), 320, 16000);
    }
    // Copied before the clock starts, which keeps the copying out of the sample and the source
    // tones unchanged.
    std::vector<INT16> in = far, out = mic;
    const auto start = Clock::now();
    SIPVEPlaybackProcess(calls[0], in.data(), 320, 16000);
    SIPVECaptureProcess(calls[0], out.data(), 320, 16000);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(out.data());
  }
  Percentiles(state, us);
  // The recording is closed before its file is removed and its call destroyed.
  if (record) SIPCloseRecordFiles(calls[0]);
  std::remove(path.c_str());
  for (auto& call : calls) {
    ZELVERegister(call, 0);
    SIPDestroyTransaction(call);
  }
}
// Each pair is the number of other conference calls, then whether the measured call is recorded.
BENCHMARK(BM_CallHooks)->Args({0, 0})->Args({0, 1})->Args({4, 0})->Args({4, 1})->Args({8, 0})->Args({8, 1});

constexpr size_t kUploadBytes = 50u << 20;

struct UploadFiles {
  std::string dir, source;
  UploadFiles() {
    // mkdtemp replaces the X's in place, so it needs a writable array and not a string literal.
    char folder[] = "/tmp/zelcc-bench-upload-XXXXXX";
    dir = mkdtemp(folder);
    source = dir + "/source.wav";
    std::vector<char> data(kUploadBytes);
    // Keeps bits 24 to 31 of the product, so neighbouring bytes differ: i = 1 gives 0x9E, i = 2
    // gives 0x3C.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
    std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  ~UploadFiles() { std::system(("rm -rf " + dir).c_str()); }
};

// 0: our upload client; 1: curl posting the same file; 2: a plain copy of the file (the ceiling).
void BM_Upload50MB(benchmark::State& state) {
  UploadFiles files;
  // The limit of 1 GiB leaves room for the 52,428,800-byte body.
  ZELCCRECServerSetRoot(files.dir.c_str());
  ZELCCRECServerSetBindAddress("127.0.0.1");
  ZELCCRECServerSetMaxContentLength(1ull << 30);
  ZELCCRECServer* server = ZELCCRECServerInitialize(0);
  const std::string target = "127.0.0.1:" + std::to_string(server->port);
  for (auto _ : state) {
    const std::string copy = files.dir + "/upload.wav";
    // Made before the clock starts, so each iteration finds a whole file at this path whatever the
    // previous one did with it.
    std::system(("cp " + files.source + " " + copy).c_str());
    const auto start = Clock::now();
    bool ok = true;
    if (state.range(0) == 0) {
      ok = ZELCCRECClientUpload(target.c_str(), copy.c_str(), nullptr) == 0;
    } else if (state.range(0) == 1) {
      // The empty Expect header stops curl from asking for a 100 Continue and waiting before it
      // sends the body. The time includes starting the shell and curl.
      ok = std::system(("curl -s -o /dev/null -H 'Expect:' --data-binary @" + copy + " http://" + target +
                        "/curl.wav")
                           .c_str()) == 0;
    } else {
      ok = std::system(("cp " + copy + " " + files.dir + "/copied.wav").c_str()) == 0;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
  // Closed while the folder still exists; the destructor of files removes it only when the
  // function returns.
  ZELCCRECServerClose(server);
}
BENCHMARK(BM_Upload50MB)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
