// Memory of the multi-rate decoder's phase dispersion, kept from subframe to subframe.
#pragma once

#include <cstdint>

struct PhaseDispersionState {
  int16_t gainHistory[6];  // pitch gains of the last six subframes, newest first
  int16_t prevStrength;    // dispersion strength of the previous subframe; 2 means none
  int16_t prevCodeGain;    // fixed-codebook gain of the previous subframe
  int16_t onset;           // onset counter; 0 means no onset in progress
  int16_t reserved;        // the codec reserves 20 bytes
};
static_assert(sizeof(PhaseDispersionState) == 20, "the codec allocates the record by its reported size");
