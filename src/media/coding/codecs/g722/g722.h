// G.722 wideband coder: QMF split into a 6-bit ADPCM lower band and a 2-bit ADPCM
// upper band, one code per input pair. Also 56 and 48 kbit/s, bit packing and an
// 8 kHz (lower band only) mode.
#pragma once

#include <cstdint>

namespace dederi {

struct G722Band {
  int32_t s, sp, sz;
  int32_t r[3], a[3], ap[3], p[3];
  int32_t d[7], b[7], bp[7], sg[7];
  int32_t nb;
  int32_t det;
};

struct G722State {
  int32_t testMode;  // no filter bank: both bands take the input halved
  int32_t packed;
  int32_t eightK;
  int32_t bitsPerCode;  // 6, 7 or 8
  int32_t x[24];
  G722Band band[2];
  uint32_t inBuffer;
  int32_t inBits;
  uint32_t outBuffer;
  int32_t outBits;
};

enum : int { kG722Sample8000 = 1, kG722Packed = 2 };

int16_t G722Create(G722State** state);
// A null state allocates a new block (free it with G722Free); null when out of memory.
G722State* G722Init(G722State* state, int rate, int options);
int16_t G722InitState(G722State* state);
// Returns the number of bytes written.
int16_t G722Encode(G722State* state, const int16_t* samples, int16_t count, uint8_t* out);
// Returns the number of samples written; speechType is 1.
int16_t G722Decode(G722State* state, const uint8_t* bytes, int16_t length, int16_t* samples, int16_t* speechType);
int16_t G722Free(G722State* state);

// The adaptive predictor shared by both bands of encoder and decoder.
void G722Block4(G722Band* band, int32_t d);

}  // namespace dederi
