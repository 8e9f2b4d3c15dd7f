// Fuzz target: payloads into one iSAC decoder, as NetEq hands them over. The first byte picks
// the decoder's rate (16 or 32 kHz); then each payload is a length byte pair, a flag byte
// (bit 0: decode as a redundant copy) and the payload bytes, each one first given to the
// bandwidth estimator and then decoded.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media/coding/codecs/isac/isac.h"

using namespace dederi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const int kHz = (in.Byte() & 1) ? 32 : 16;
  IsacInstance* isac = nullptr;
  if (IsacCreate(&isac) != 0) return 0;
  IsacSetEncoderSampleRate(isac, kHz);
  IsacSetDecoderSampleRate(isac, kHz);
  IsacInitEncoder(isac, 0);
  IsacInitDecoder(isac);
  int16_t out[1920];
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  while (!in.empty()) {
    const size_t length = in.Word() % 1024;
    const uint8_t flags = in.Byte();
    const std::vector<uint8_t> payload = in.Bytes(length);
    const int16_t n = static_cast<int16_t>(payload.size());
    IsacUpdateBandwidthEstimate(isac, payload.data(), n, sequence++, timestamp, timestamp);
    timestamp += 480;
    int16_t type = 0;
    if (flags & 1)
      IsacDecodeRedundant(isac, payload.data(), n, out, &type);
    else
      IsacDecode(isac, payload.data(), n, out, &type);
  }
  IsacFree(isac);
  return 0;
}
