// Comfort-noise (SID) encoder and decoder: a noise level and reflection
// coefficients of an all-pole noise model, sent during silence.
#pragma once

#include <cstdint>

namespace dederi {

constexpr int kCngMaxOrder = 12;
constexpr int kCngMaxSamples = 640;

enum : int16_t {
  kCngEncoderNotInitialized = 6120,
  kCngDisallowedLpcOrder = 6130,
  kCngTooManySamples = 6140,
  kCngDecoderNotInitialized = 6220,
};

struct CngEncState {
  int16_t order;
  uint16_t sampleRate;
  int16_t sidIntervalMs;
  int16_t msSinceSid;
  int32_t energy;
  int16_t reflection[kCngMaxOrder + 1];  // Q15, smoothed
  int32_t correlation[kCngMaxOrder + 1];
  uint32_t seed;
  int16_t errorCode;
  int16_t initialised;
};

struct CngDecState {
  uint32_t seed;
  int32_t targetEnergy;
  int32_t usedEnergy;
  int16_t targetReflection[kCngMaxOrder + 1];
  int16_t usedReflection[kCngMaxOrder + 1];
  int16_t filterState[kCngMaxOrder + 1];
  int16_t filterStateLow[kCngMaxOrder + 1];
  int16_t order;
  int16_t targetScale;
  int16_t usedScale;
  int16_t errorCode;
  int16_t initialised;
};

// The blocks come from malloc; the caller frees them with free().
int16_t CngCreateEncoder(CngEncState** state);
int16_t CngCreateDecoder(CngDecState** state);
int16_t CngInitEncoder(CngEncState* state, uint16_t sampleRate, int16_t sidIntervalMs, int16_t order);
int16_t CngInitDecoder(CngDecState* state);
// Returns order + 1 when a SID was written to sid (and *bytes set), 0 when none, -1 on error.
int16_t CngEncode(CngEncState* state, const int16_t* speech, int16_t count, uint8_t* sid, int16_t* bytes,
                  int16_t forceSid);
// An index above 93 is clamped and written back into the payload.
int16_t CngUpdateSid(CngDecState* state, uint8_t* sid, int16_t length);
int16_t CngGenerate(CngDecState* state, int16_t* out, int16_t count, int16_t newPeriod);
int16_t CngGetErrorCode(const CngDecState* state);
int16_t CngGetEncoderErrorCode(const CngEncState* state);

// Step-up recursion from Q15 reflection coefficients to Q12 LPC (order + 1 values).
void ReflectionToLpc(const int16_t* reflection, int order, int16_t* lpc);

// Noise level table: value[i] is the energy per sample i dB below the maximum.
int32_t CngLevel(int index);

}  // namespace dederi
