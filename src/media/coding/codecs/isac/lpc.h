// Perceptual LPC of the adaptive speech codec's lower band: per 40-sample sub-frame an
// order-12 filter for the 0-4 kHz and an order-6 filter for the 4-8 kHz sub-band, each with
// a gain, analysed from the look-ahead signals so that the coding noise follows the
// signal's masking threshold; coded as log-area ratios through two decorrelating
// transforms (across coefficients, across sub-frames) and as log gains.
#pragma once

#include <cstdint>

#include "media/coding/codecs/isac/entropy_coder.h"
#include "media/coding/codecs/isac/filterbank.h"
#include "media/coding/codecs/isac/tables.h"

namespace dederi {

constexpr int kIsacLowOrder = 12;
constexpr int kIsacHighOrder = 6;

struct IsacMaskingState {
  double lowBuffer[kIsacLpcWindowLength];
  double highBuffer[kIsacLpcWindowLength];
  double lowCorrelation[kIsacLowOrder + 1];
  double highCorrelation[kIsacHighOrder + 1];
  IsacLatticeState preLow, preHigh;    // encoder whitening
  IsacLatticeState postLow, postHigh;  // decoder shaping
  double previousEnergy;
};

// One half's filters: per sub-frame [gain, a1..a12] and [gain, a1..a6].
struct IsacLpcSets {
  double low[kIsacSubFrames][kIsacLowOrder + 1];
  double high[kIsacSubFrames][kIsacHighOrder + 1];
};

void IsacInitMaskingState(IsacMaskingState* m);

// Levinson-Durbin of order p over r[0..p]: a[0..p] (a[0] = 1), reflection k[0..p-1] (may be
// null). Returns the residual energy (0 and a flat filter for r0 below 1e-10).
double IsacLevinson(const double* r, double* a, double* k, int order);
// r[0..lags] of x[0..count).
void IsacAutocorrelation(const double* x, int count, int lags, double* r);
// Step-down and step-up recursions between a[0..order] (a[0] = 1) and reflection k[0..order-1].
void IsacPolyToReflection(const double* a, int order, double* k);
void IsacReflectionToPoly(const double* k, int order, double* a);
// Between a polynomial and its log-area ratios.
void IsacPolyToLar(const double* a, int order, double* lar);
void IsacLarToPoly(const double* lar, int order, double* a);

void IsacLpcAnalysis(const double* lookAheadLow, const double* lookAheadHigh, IsacMaskingState* m, double signalToNoise,
                     const int* pitchGainsQ12, IsacLpcSets* out);

// The 108 shape values of a half (per sub-frame 12 low then 6 high LARs) and the 12 log
// gains (per sub-frame low, high), as the coder sees them before means and transforms.
void IsacLpcShapeVector(const IsacLpcSets& sets, double* lars);
void IsacLpcGainVector(const IsacLpcSets& sets, double* logGains);
// The forward transforms with means removed and the scales applied (what is quantised).
void IsacTransformShape(const double* lars, double* coefficients);
void IsacTransformGains(const double* logGains, double* coefficients);

// Codes the model symbol and the 108 shape indices and replaces the coefficients by their
// quantised values; shapeIndices receives the indices.
void IsacEncodeLpcShape(IsacLpcSets* sets, IsacBitStream* s, int* shapeIndices);
// Codes the 12 gain indices and replaces the gains by their quantised values.
void IsacEncodeLpcGains(IsacLpcSets* sets, IsacBitStream* s, int* gainIndices);
// The 12 indices of (scaled) gains, without coding.
void IsacRequantiseLpcGains(const IsacLpcSets& sets, int* gainIndices);
// Codes stored indices again (re-coding).
void IsacEncodeLpcIndices(IsacBitStream* s, const int* shapeIndices, const int* gainIndices);
// Returns 0, -6760 (model symbol not 0) or -6680.
int IsacDecodeLpc(IsacBitStream* s, IsacLpcSets* sets);

}  // namespace dederi
