// Encoder helpers of the 8 kbit/s codec: the taming of the pitch gain against error
// build-up in the excitation, and the filtered fixed-codebook vector.
#pragma once

#include <cstdint>

#include "g729/sc_iir_state.h"

// 1 when an excitation zone reachable with delay t1 has a worst-case error above the limit.
int32_t G729TamingTest(int32_t t1, const int32_t err[4]);
// Shifts the error memory and stores the worst case for pitch gain g (Q14) and integer delay t0.
void G729TamingUpdate(int32_t g, int32_t t0, int32_t err[4]);
// Impulse response h filtered by the four signed pulses of a 13-bit position index; the signs
// are read from the code vector at the pulse positions. 40 samples, saturated.
void G729FilteredCodeVector(int32_t index, const int16_t* code, const int16_t* h, int16_t* out);

constexpr int32_t kG729EncoderStateBytes = 4416;
constexpr int32_t kG729EncoderIdentity = 0xECD729;

struct G729EncoderState {
  int32_t byteSize;
  int32_t identity;
  int32_t vad;
  int32_t mode;
  int16_t speech[240];  // 160 past samples and the 80 new ones
  int16_t lsfMem[4][10];
  int16_t pastQuaEn[4];
  int16_t wtMem[10];  // memory of the filter that forms the target
  int16_t prevLsp[10];
  int16_t prevLspq[10];
  int16_t sharp;
  int16_t wsp[223];  // 143 past weighted samples and the current 80
  int16_t wspMem[10];
  int16_t exc[234];  // 154 past excitation samples and the current 80
  int16_t prm[12];
  int16_t prevLpc[11];
  int16_t prevRc[2];
  int32_t tamingErr[4];
  ScIirState hp;  // input high-pass filter
};
static_assert(sizeof(G729EncoderState) <= kG729EncoderStateBytes, "the encoder state must fit the reported size");

// Initialises mode 1 with voice activity detection off; -5 for a mode outside 0..4, -1 for
// what this encoder does not provide (other modes, detection on).
int32_t G729EncoderInit(G729EncoderState* st, int32_t mode, int32_t vad);
// Encodes 80 samples into one 10-byte speech frame; *frame_type receives 3.
int32_t G729EncodeFrame(G729EncoderState* st, const int16_t* pcm, uint8_t* frame, int32_t* frame_type);
