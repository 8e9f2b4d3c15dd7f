// Voice activity detector of the 8 kbit/s codec: classifies each frame as speech (1) or
// background noise (0) from its energies, spectrum and zero-crossing rate against running
// background averages.
#pragma once

#include <cstdint>

struct G729VadState {
  int16_t meanLsf[10];
  int16_t minBuffer[16];  // minimum energy of each of the last 16 blocks of 8 frames
  int16_t prevDecision;   // written by the encoder
  int16_t prevPrevDecision;
  int16_t prevMin;
  int16_t nextMin;
  int16_t min;
  int16_t meanE;
  int16_t meanSE;   // background full-band energy
  int16_t meanSLE;  // background low-band energy
  int16_t meanSZC;  // background zero-crossing rate
  int16_t prevEnergy;
  int16_t countSil;
  int16_t countUpdate;
  int16_t countExt;
  int16_t flag;
  int16_t lowEnergyCount;
  int16_t frameCount;
};

void G729VadInit(G729VadState* st);
// Sign changes between adjacent samples of an 81-sample window (80 products).
int32_t G729ZeroCrossings(const int16_t* x);
// Initial decision from the differences of low-band energy, full-band energy, spectral
// distortion and zero-crossing rate: 1 speech, 0 noise.
int32_t G729VadDecision(int16_t dSLE, int16_t dSE, int16_t sd, int16_t dSZC);
// Classifies one frame. speech: the 240-sample analysis buffer; rc1: second reflection
// coefficient; lsf: 10 normalised LSFs; r: 13 autocorrelation lags with their exponent.
// Leaves the decision history to the caller.
void G729Vad(const int16_t* speech, int16_t rc1, const int16_t* lsf, const int32_t* r, int32_t exponent,
             G729VadState* st, int16_t* decision);
