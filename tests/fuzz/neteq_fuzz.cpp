// Fuzz target: RTP payloads into the jitter buffer and out as audio. NetEq runs at 8 or 16 kHz (first
// byte) with u-law, A-law, L16, G.722, comfort noise, telephone events and RED registered. Then each
// step is a control byte (bit 0: a packet follows; bits 1-3: 10 ms blocks to take out), and a packet
// is its payload type, sequence number, timestamp, arrival time and payload (16-bit length first).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media/coding/codecs/cng/cng.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/coding/codecs/pcm16b/pcm16b.h"
#include "media/coding/neteq/codec_db.h"
#include "media/coding/neteq/neteq.h"

using namespace dederi;

namespace {

NetEqCodecDef Def(int kind, int pt, uint16_t fs, NetEqDecodeFn decode = nullptr, void* state = nullptr) {
  NetEqCodecDef d{};
  d.codec = kind;
  d.payloadType = pt;
  d.decode = decode;
  d.sampleRate = fs;
  d.state = state;
  return d;
}

int16_t DecodeG722(void* s, const uint8_t* p, int16_t len, int16_t* out, int16_t* type) {
  return G722Decode(static_cast<G722State*>(s), p, len, out, type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint16_t fs = (in.Byte() & 1) ? 16000 : 8000;
  const int kinds[] = {kNetEqPCMu, kNetEqPCMa, kNetEqPCM16B, kNetEqG722, kNetEqCNG, kNetEqAVT, kNetEqRED};
  int bytes = 0;
  if (neteq::AssignSize(&bytes) != 0) return 0;
  std::vector<uint64_t> memory(bytes / 8 + 2);
  void* inst = nullptr;
  if (neteq::Assign(&inst, memory.data()) != 0 || neteq::Init(inst, fs) != 0) return 0;
  int slots = 0;
  if (neteq::GetRecommendedBufferSize(inst, kinds, 7, 0, &slots, &bytes) != 0) return 0;
  std::vector<uint64_t> buffer(bytes / 8 + 1);
  if (neteq::AssignBuffer(inst, slots, buffer.data(), bytes) != 0) return 0;

  G722State* g722 = G722Init(nullptr, 64000, 0);
  CngDecState* cng = nullptr;
  CngCreateDecoder(&cng);
  CngInitDecoder(cng);
  NetEqCodecDef defs[] = {Def(kNetEqPCMu, 0, 8000, G711DecodeU),
                          Def(kNetEqPCMa, 8, 8000, G711DecodeA),
                          Def(kNetEqPCM16B, 96, 8000, Pcm16bDecode),
                          Def(kNetEqG722, 9, 16000, DecodeG722, g722),
                          Def(kNetEqCNG, 13, 8000, nullptr, cng),
                          Def(kNetEqAVT, 101, 8000),
                          Def(kNetEqRED, 127, 8000)};
  defs[3].init = [](void* s) -> int16_t { return G722InitState(static_cast<G722State*>(s)); };
  for (const NetEqCodecDef& def : defs) neteq::CodecDB_Add(inst, &def);
  neteq::Init(inst, fs);

  // 10 ms at the highest rate NetEq plays (the rate follows the codec of the packets).
  std::vector<int16_t> out(320);
  while (!in.empty()) {
    const uint8_t control = in.Byte();
    if (control & 1) {
      NetEqRTPInfo rtp{};
      rtp.payloadType = in.Byte();
      rtp.sequenceNumber = in.Word();
      rtp.timeStamp = in.Dword();
      rtp.SSRC = 0x1234;
      const uint32_t arrival = in.Dword();
      const std::vector<uint8_t> payload = in.Piece();
      neteq::RecInRTPStruct(inst, &rtp, payload.empty() ? nullptr : payload.data(),
                            static_cast<int16_t>(payload.size() > 32767 ? 32767 : payload.size()), arrival);
    }
    for (int block = (control >> 1) & 7; block > 0; --block) {
      int16_t samples = 0;
      neteq::RecOut(inst, out.data(), &samples);
      if (samples < 0 || samples > static_cast<int16_t>(out.size())) __builtin_trap();
    }
  }
  G722Free(g722);
  std::free(cng);
  return 0;
}
