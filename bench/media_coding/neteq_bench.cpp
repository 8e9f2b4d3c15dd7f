// NetEq packet insertion rate: 20 ms u-law packets, played out as they would be.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/coding/codecs/g711/g711.h"
#include "media/coding/neteq/codec_db.h"
#include "media/coding/neteq/neteq.h"

using namespace dederi;

namespace {

// Sets up a receiver for u-law at 8 kHz in caller-owned memory, then times the insertion of
// consecutive packets. The setup runs in order: the instance is placed and initialised before its
// packet buffer is sized and assigned, and the codec is registered last.
void BM_NetEqInsert(benchmark::State& state) {
  int size = 0;
  neteq::AssignSize(&size);
  // Words of 64 bits keep the memory 8-byte aligned, and the + 1 covers the remainder: 100 bytes
  // give 13 words, or 104 bytes.
  std::vector<uint64_t> mem(size / 8 + 1);
  void* inst = nullptr;
  neteq::Assign(&inst, mem.data());
  neteq::Init(inst, 8000);
  int kinds[] = {kNetEqPCMu};
  int slots = 0;
  int bytes = 0;
  neteq::GetRecommendedBufferSize(inst, kinds, 1, 3, &slots, &bytes);
  std::vector<uint64_t> buffer(bytes / 8 + 1);
  neteq::AssignBuffer(inst, slots, buffer.data(), bytes);
  NetEqCodecDef pcmu{};
  pcmu.codec = kNetEqPCMu;
  pcmu.payloadType = 0;
  pcmu.decode = G711DecodeU;
  pcmu.sampleRate = 8000;
  neteq::CodecDB_Add(inst, &pcmu);

  std::vector<uint8_t> payload(160, 0xFF);
  NetEqRTPInfo rtp{0, 0, 0, 0x1234, 0};
  int16_t out[80];
  int16_t n;
  for (auto _ : state) {
    neteq::RecInRTPStruct(inst, &rtp, payload.data(), 160, rtp.timeStamp);
    rtp.sequenceNumber++;
    rtp.timeStamp += 160;
    // Keep the buffer level steady, as the playout thread would.
    if ((rtp.sequenceNumber & 1) == 0) {
      state.PauseTiming();
      // Four 10 ms blocks use up the two 20 ms packets inserted since the last drain, outside the
      // measured time.
      for (int i = 0; i < 4; ++i) neteq::RecOut(inst, out, &n);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetEqInsert);

}  // namespace
