// Frame decoder of the 8 kbit/s reduced-complexity codec, with concealment of lost frames.
#pragma once

#include <cstdint>

#include "g729/g729a_bitstream.h"
#include "g729/sc_iir_state.h"

// Size callers are told to allocate for a decoder state; our layout must fit in it.
constexpr int32_t kG729DecoderStateBytes = 2312;
constexpr int32_t kG729DecoderIdentity = 0xDEC729;
constexpr int32_t kG729FrameSamples = 80;

enum G729DecoderStatus : int32_t {
  kG729DecOk = 0,
  kG729DecFailed = -1,       // the frame could not be decoded by this core
  kG729DecNull = -3,         // frame or output pointer missing
  kG729DecBadSize = -4,      // state not initialised (byte size not positive)
  kG729DecBadIdentity = -5,  // not a decoder state, or mode out of range
  kG729DecBadFrame = -6,     // frame type not decodable here, or too few bytes for it
};

struct G729DecoderState {
  int32_t byteSize;
  int32_t identity;
  int32_t mode;
  int16_t lsfMem[4][10];  // LSF predictor memory
  int16_t syn[90];        // last 10 outputs of the previous frame, then this frame's 80
  int16_t exc[234];       // 154 past excitation samples and the current 80
  int16_t prevLsp[10];
  int16_t prevLsf[10];
  int16_t erased;
  int16_t kind;       // 0 untransmitted, 1 SID, 3 speech, as unpacked
  int16_t words[11];  // received words; the parity word holds the pitch-error flag
  int16_t noiseSeed;
  int16_t sharp;  // pitch sharpening factor, Q14
  int16_t eraseSeed;
  int16_t prevKind;
  int16_t savedEnergy;  // mantissa of the last good frame's excitation energy
  int16_t savedShift;
  int16_t gaussCounter;
  int16_t gains[2];  // pitch (Q14) and code (Q1) gain of the last subframe
  int16_t prevT0;
  int16_t prevMa;
  int16_t pastQuaEn[4];
  int16_t prevFrac;
  ScIirState postProc;  // output high-pass filter
  // Post-filter memory: 11 words of headroom, then 143 past residual samples and the current 40.
  int16_t pfRes[11 + 183];
  int16_t pfLpc[11];  // A(z/0.55) of the last subframe
  int16_t tiltMem;
  int16_t pfGain;        // smoothed gain of the gain control, Q12
  int16_t pfSynMem[10];  // last outputs of the short-term post-filter
  int16_t curGain;       // comfort-noise gain
  int16_t sidGain;       // gain of the last SID
  int16_t sidLsp[10];    // LSPs of the last SID
};
static_assert(sizeof(G729DecoderState) <= kG729DecoderStateBytes, "the decoder state must fit the reported size");

// Stores the reported state size; mode outside 0..4 gives -5.
int32_t G729DecoderStateSize(int32_t mode, int32_t* size);
// Initialises a state for mode 1 (the only mode built here); other modes in 0..4 give -1.
int32_t G729DecoderInit(G729DecoderState* state, int32_t mode);
// Decodes one frame of frame_type carried in frame_bytes bytes into 80 samples.
int32_t G729DecodeFrame(G729DecoderState* state, const uint8_t* frame, int32_t frame_bytes, int32_t frame_type,
                        int16_t* out);

// Integer delay and fraction of one subframe; prev_t0 is updated, erasures grow it up to 143.
void G729DecodePitchDelay(int32_t subframe, int32_t index, int32_t erased, int16_t t0_sub1, int16_t* t0, int16_t* frac,
                          int16_t* prev_t0);
