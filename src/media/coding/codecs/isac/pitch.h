// Long-term (pitch) prediction of the adaptive speech codec's 0-4 kHz sub-band: per 30 ms
// half four lags and gains (one per 60-sample sub-frame) are estimated on the look-ahead
// signal, quantised jointly through a decorrelating transform, removed by the pre-filter
// before the transform and restored (and enhanced) by the post-filter in the decoder.
#pragma once

#include <cstdint>

#include "media/coding/codecs/isac/entropy_coder.h"

namespace dederi {

constexpr int kIsacPitchBuffer = 190;
constexpr int kIsacPitchSubFrames = 4;

struct IsacPitchFilterState {
  double buffer[kIsacPitchBuffer];
  double damping[5];
  double previousLag;
  double previousGain;
};

struct IsacPitchAnalysisState {
  double decimated[72];
  float decimatorStates[4];
  double decimatorPrevious;
  double weightingInput[240];
  double weightingZeros[6];  // input history of the weighting filters
  double weightingPoles[6];  // weighted output history
  double highPass[2];
  double whitenedLookAhead[24];
  double inputLookAhead[24];
  IsacPitchFilterState weighted;
  IsacPitchFilterState lookAhead;
};

enum class IsacPitchMode { kPre = 0, kPost = 1, kLookAhead = 2, kGainDerivative = 3 };

void IsacInitPitchFilterState(IsacPitchFilterState* s);
void IsacInitPitchAnalysisState(IsacPitchAnalysisState* s);

// 240 look-ahead low sub-band samples in; 264 pitch-filtered look-ahead samples, 4 lags
// (full rate, 20..140) and 4 gains (0..0.45) out.
void IsacPitchAnalysis(const double* in, double* filteredLookAhead, IsacPitchAnalysisState* s, double* lags,
                       double* gains);
// Pre- and post-filter: 240 samples (modes 0, 1) or 264 (modes 2, 3, the last 24 with the
// last sub-frame's settings). derivatives: 4 x 264 in mode 3, else unused (may be null).
void IsacPitchFilter(const double* in, IsacPitchFilterState* s, const double* lags, const double* gains,
                     IsacPitchMode mode, double* out, double* derivatives);

// Quantises gains (Q12 in, quantised Q12 out) into one of 144 indices and codes it.
int IsacQuantisePitchGains(int* gainsQ12);
void IsacEncodePitchGains(IsacBitStream* s, int index);
// Mean of the quantised gains (what selects the lag tables).
double IsacMeanPitchGain(const int* gainsQ12);
// Quantises the lags for the class of meanGain (replaced by their reconstruction); indices out.
void IsacQuantisePitchLags(double* lags, double meanGain, int* indices);
void IsacEncodePitchLags(IsacBitStream* s, double meanGain, const int* indices);
// Return 0, -6660 or -6670.
int IsacDecodePitchGains(IsacBitStream* s, int* gainsQ12);
int IsacDecodePitchLags(IsacBitStream* s, const int* gainsQ12, double* lags);

}  // namespace dederi
