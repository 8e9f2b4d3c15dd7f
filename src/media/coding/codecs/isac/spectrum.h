// Transform and spectrum coding of the adaptive speech codec: two real 240-sample
// residuals become 240 complex coefficients (Q7), quantised on a dithered grid of step 1
// and coded with the logistic model, scaled by an order-6 autoregressive envelope of the
// quantised spectrum that is itself sent as 6 reflection coefficients and a gain. Envelope
// and dither are integer arithmetic so that both ends derive them identically.
#pragma once

#include <cstdint>

#include "media/coding/codecs/isac/entropy_coder.h"

namespace dederi {

constexpr int kIsacCoefficients = 240;

enum class IsacBand { kLower, kUpper12, kUpper16 };

void IsacTimeToSpectrum(const double* x1, const double* x2, int16_t* re, int16_t* im);
void IsacSpectrumToTime(const double* re, const double* im, double* x1, double* x2);

// Returns 0, kIsacStreamFull, or another negative code. envelopeIndices (when given)
// receives the 6 reflection indices and the gain index that were coded.
int IsacEncodeSpectrum(const int16_t* re, const int16_t* im, int averagePitchGainQ12, IsacBand band, IsacBitStream* s,
                       int* envelopeIndices = nullptr);
// Returns the byte count so far, or -6690.
int IsacDecodeSpectrum(IsacBitStream* s, int averagePitchGainQ12, IsacBand band, double* re, double* im);

// The inverse envelope of a Q12 polynomial a[0..6] and Q10 gain: the curve (120 values)
// and its square roots in Q8.
void IsacInverseEnvelope(const int32_t* a, int32_t gain, int32_t* curve, uint16_t* envelope);
// Dither of count values (Q7) drawn from a seed (the coder's interval width).
void IsacDither(uint32_t seed, int averagePitchGainQ12, IsacBand band, int16_t* dither, int count);

}  // namespace dederi
