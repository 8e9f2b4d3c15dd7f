// The adaptive speech codec's lower band (0-8 kHz at 16 kHz): the encoder collects 10 ms
// blocks into 30 ms halves, splits each into two sub-bands, removes the pitch and the
// perceptual envelope and codes the transformed residuals, shrinking a frame that does not
// fit its byte limit; the decoder mirrors it. The encoder keeps what it coded so that the
// last frame can be coded again at a smaller scale (redundant payloads, transcoding).
#pragma once

#include <cstdint>

#include "media/coding/codecs/isac/entropy_coder.h"
#include "media/coding/codecs/isac/filterbank.h"
#include "media/coding/codecs/isac/lpc.h"
#include "media/coding/codecs/isac/pitch.h"
#include "media/coding/codecs/isac/spectrum.h"

namespace dederi {

struct IsacStoredHalf {
  int32_t pitchGainIndex;
  double meanPitchGain;
  int32_t pitchLagIndices[4];
  int32_t shapeIndices[kIsacShapeValues];
  int32_t gainIndices[kIsacGainValues];
  IsacLpcSets lpc;
  int16_t re[kIsacCoefficients];
  int16_t im[kIsacCoefficients];
  int16_t averagePitchGain;    // Q12
  int32_t envelopeIndices[7];  // as last coded (for the table-making program)
};

struct IsacStoredEncoderData {
  int32_t startIndex;  // 1 when a 60 ms frame has two halves
  int16_t frameLength;
  IsacStoredHalf half[2];
};

struct IsacLowerBandEncoder {
  IsacBitStream bitStream;
  IsacMaskingState masking;
  IsacPreFilterBank preFilterBank;
  IsacPitchFilterState pitchFilter;
  IsacPitchAnalysisState pitchAnalysis;
  IsacStoredEncoderData stored;
  int32_t bufferPosition;
  int16_t currentFrameLength;
  float buffer[kIsacHalfFrame];
  int32_t frameHalf;
  double bottleneck;
  int16_t newFrameLength;
  double signalToNoise;
  int16_t payloadLimit30;
  int16_t payloadLimit60;
  int16_t fixedFrameLength;
  int16_t lastBandwidthIndex;
};

struct IsacLowerBandDecoder {
  IsacBitStream bitStream;
  IsacMaskingState masking;
  IsacPostFilterBank postFilterBank;
  IsacPitchFilterState pitchFilter;
};

// codingMode 1 or 32 kHz input start with 30 ms frames, else 60 ms.
void IsacInitLowerBandEncoder(IsacLowerBandEncoder* e, int newFrameLength);
void IsacInitLowerBandDecoder(IsacLowerBandDecoder* d);

// 160 samples in. Returns 0 while collecting, the stream length when a frame is complete,
// or a negative code (-6430, -6450, spectrum errors).
int IsacEncodeLowerBand(const float* in, IsacLowerBandEncoder* e, int codingMode, int bandwidthIndex);
// Decodes the stream already loaded into d->bitStream into out (480 or 960 samples).
// Returns the byte count of the lower-band stream, or a negative code (-6630 .. -6690, -6760).
int IsacDecodeLowerBand(float* out, IsacLowerBandDecoder* d, int* frameLength, bool redundant);

// Codes the stored last frame again into s with the given bandwidth index; 0 < scale < 1
// scales gains and spectrum. Returns the stream length or -6240.
int IsacRecodeStoredLowerBand(const IsacStoredEncoderData& stored, IsacBitStream* s, int bandwidthIndex, double scale);

}  // namespace dederi
