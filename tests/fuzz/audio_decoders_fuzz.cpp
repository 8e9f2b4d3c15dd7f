// Fuzz target: payloads straight into each speech decoder. The first byte picks the decoder; the
// rest is one payload for G.711 (A-law, u-law), G.722 (64 kbit/s, packed, 8 kHz), L16, a run of
// comfort-noise SIDs, a run of G.729 frames whose types come from the payload, or a run of Opus
// packets (mono or stereo, each led by its length; an empty one asks for concealment). Output buffers
// are just the size each decoder promises to fill.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "g729/g729a_bitstream.h"
#include "g729/g729a_decoder.h"
#include "media/coding/codecs/cng/cng.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/coding/codecs/pcm16b/pcm16b.h"
#include "media/coding/opus_adapter.h"

using namespace dederi;

namespace {

void G722(const std::vector<uint8_t>& payload, int options) {
  G722State* state = G722Init(nullptr, 64000, options);
  if (state == nullptr) return;
  const size_t perByte = (options & kG722Sample8000) ? 1 : 2;
  std::vector<int16_t> out(payload.size() * perByte + 1);
  int16_t type = 0;
  G722Decode(state, payload.data(), static_cast<int16_t>(payload.size()), out.data(), &type);
  G722Free(state);
}

void Cng(FuzzReader& in) {
  CngDecState* state = nullptr;
  if (CngCreateDecoder(&state) != 0) return;
  CngInitDecoder(state);
  std::vector<int16_t> out(kCngMaxSamples);
  while (!in.empty()) {
    std::vector<uint8_t> sid = in.Bytes(in.Byte() % 16);
    CngUpdateSid(state, sid.empty() ? nullptr : sid.data(), static_cast<int16_t>(sid.size()));
    const int16_t count = static_cast<int16_t>(in.Word() % (kCngMaxSamples + 2));
    CngGenerate(state, out.data(), count, static_cast<int16_t>(in.Byte() & 1));
  }
  std::free(state);
}

void G729(FuzzReader& in) {
  std::vector<uint8_t> memory(kG729DecoderStateBytes);
  auto* state = reinterpret_cast<G729DecoderState*>(memory.data());
  if (G729DecoderInit(state, 1) != 0) return;
  int16_t out[kG729FrameSamples];
  while (!in.empty()) {
    const int32_t type = static_cast<int32_t>(in.Byte() % 7) - 1;  // kG729FrameErased .. kG729FrameSidReset
    const int32_t bytes = G729FrameBytes(type);
    const std::vector<uint8_t> frame = in.Bytes(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    if (bytes > 0 && static_cast<int32_t>(frame.size()) < bytes) break;
    G729DecodeFrame(state, frame.empty() ? nullptr : frame.data(), static_cast<int32_t>(frame.size()), type, out);
  }
}

void Opus(FuzzReader& in) {
  const int32_t channels = 1 + (in.Byte() & 1);
  OpusDecInst* decoder = nullptr;
  if (OpusAdapter::DecoderCreate(&decoder, channels) != 0) return;
  OpusAdapter::DecoderInit(decoder);
  std::vector<int16_t> out(static_cast<size_t>(OpusAdapter::kMaxOutputSamples) * static_cast<size_t>(channels));
  while (!in.empty()) {
    const std::vector<uint8_t> packet = in.Bytes(in.Byte());
    int16_t type = 0;
    OpusAdapter::Decode(decoder, packet.empty() ? nullptr : packet.data(), static_cast<int16_t>(packet.size()),
                        out.data(), &type);
  }
  OpusAdapter::DecoderFree(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t decoder = in.Byte() % 9;
  if (decoder == 6) return Cng(in), 0;
  if (decoder == 7) return G729(in), 0;
  if (decoder == 8) return Opus(in), 0;
  std::vector<uint8_t> payload = in.Bytes(32767);
  int16_t type = 0;
  std::vector<int16_t> out(payload.size() + 1);
  switch (decoder) {
    case 0:
      G711DecodeA(nullptr, payload.data(), static_cast<int16_t>(payload.size()), out.data(), &type);
      break;
    case 1:
      G711DecodeU(nullptr, payload.data(), static_cast<int16_t>(payload.size()), out.data(), &type);
      break;
    case 2:
      Pcm16bDecode(nullptr, payload.data(), static_cast<int16_t>(payload.size()), out.data(), &type);
      break;
    case 3:
      G722(payload, 0);
      break;
    case 4:
      G722(payload, kG722Packed);
      break;
    case 5:
      G722(payload, kG722Sample8000);
      break;
  }
  return 0;
}
