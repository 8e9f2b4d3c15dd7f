// Encoder helpers of the 8 kbit/s codec: the taming of the pitch gain against error
// build-up in the excitation, and the filtered fixed-codebook vector.
#pragma once

#include <cstdint>

#include "g729/g729a_vad.h"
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
  G729VadState vadState;
  // Discontinuous transmission: autocorrelation history (values scaled by 2^-exponent).
  int16_t curAcf[22];  // the last two frames, newest first
  int16_t curAcfExp[2];
  int16_t sumAcf[33];  // three sums of two frames, newest first
  int16_t sumAcfExp[3];
  int16_t ener[2];  // residual energies of the last two frames
  int16_t enerExp[2];
  int16_t refLpc[11];  // filter of the last SID; its autocorrelation is the reference
  int16_t refExp;      // exponent of the autocorrelation the reference is compared with
  int16_t pastLpc[11];
  int16_t sidLsp[10];
  int16_t curGain;
  int16_t sidGain;
  int16_t prevEnergy;   // quantised energy of the last SID
  int16_t countFrames;  // frames since the last SID, up to 3
  int16_t nbEner;
  int16_t flagChange;
  int16_t frCur;
  int16_t seed;
  int16_t gaussCount;
};
static_assert(sizeof(G729EncoderState) <= kG729EncoderStateBytes, "the encoder state must fit the reported size");

// Initialises mode 1 with voice activity detection off (0) or on (1); -5 for a mode outside
// 0..4, -1 for what this encoder does not provide (other modes, other flags).
int32_t G729EncoderInit(G729EncoderState* st, int32_t mode, int32_t vad);
// Turns voice activity detection on or off from the next frame; -3 for a flag other than 0, 1.
int32_t G729SetVad(G729EncoderState* st, int32_t vad);
// Encodes 80 samples: a 10-byte speech frame (type 3), or with detection on during noise a
// 2-byte SID frame (type 1) or nothing (type 0).
int32_t G729EncodeFrame(G729EncoderState* st, const int16_t* pcm, uint8_t* frame, int32_t* frame_type);

// Comfort-noise side of the encoder.
void G729CngEncoderInit(G729EncoderState* st);
// Records one frame's autocorrelation (lags 0..10, high words before the lag window).
void G729CngUpdate(const int16_t* acf, int32_t exponent, int16_t decision, G729EncoderState* st);
// Codes one noise frame: fills exc[154..233] (154 past samples before it), the interpolated LPC of
// both subframes, and the parameter words (prm[0] = 2 for a SID, 0 for nothing to send).
void G729DtxEncode(int16_t* exc, int16_t* prev_lspq, int16_t* aq, int16_t* prm, G729EncoderState* st);
// Sum of count (2 or 3) 11-lag autocorrelations aligned to their smallest exponent, normalised.
void G729SumAutocorr(const int16_t* acf, const int16_t* exps, int16_t* out, int16_t* out_exp, int32_t count);
