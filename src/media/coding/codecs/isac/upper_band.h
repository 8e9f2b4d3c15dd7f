// The adaptive speech codec's upper band (8-16 kHz of 32 kHz input, carried at 16 kHz):
// coded in 30 ms frames either whole (16 kHz bandwidth) or only its part next to 8 kHz
// (12 kHz bandwidth, the high sub-band of a band split). No pitch predictor: order-4
// perceptual filters interpolated across the frame shape the noise, and the spectrum coder
// of the lower band codes the whitened signal. Its stream forms the upper-band section of
// a payload.
#pragma once

#include <cstdint>

#include "media/coding/codecs/isac/entropy_coder.h"
#include "media/coding/codecs/isac/filterbank.h"
#include "media/coding/codecs/isac/lpc.h"

namespace dederi {

constexpr int kIsacUpperOrder = 4;
constexpr int kIsacUpperBufferLength = 1008;
constexpr int kIsacUpperLookAhead = 48;  // 16 kHz bandwidth: samples carried into the next frame
// An upper band longer than this is left out of the payload.
constexpr int kIsacMaxUpperBandBytes = 250;

// What the last frame coded, for redundant and re-coded payloads.
struct IsacUpperStoredData {
  int32_t shapeIndices[16];
  int32_t gainIndices[12];
  double gains[12];
  int16_t re[240];
  int16_t im[240];
  IsacBitStream snapshot;  // the stream right before the spectrum
  int32_t bandwidthKHz;    // 12 or 16; 0 before the first frame
};

struct IsacUpperBandEncoder {
  IsacBitStream bitStream;
  IsacMaskingState masking;
  IsacPreFilterBank preFilterBank;  // 12 kHz bandwidth only
  IsacUpperStoredData stored;
  int32_t bufferPosition;
  float buffer[kIsacUpperBufferLength];
  double bottleneck;  // bits/s
  int16_t maxPayload;
  double lastLar[kIsacUpperOrder];  // the last analysed LAR vector (16 kHz bandwidth)
  int16_t bytesUsed;                // by the rest of the payload: lower band + 5
};

struct IsacUpperBandDecoder {
  IsacBitStream bitStream;
  IsacMaskingState masking;  // post-filter lattice states
  IsacPostFilterBank postFilterBank;
};

void IsacInitUpperBandEncoder(IsacUpperBandEncoder* e, int bandwidthKHz);
void IsacInitUpperBandDecoder(IsacUpperBandDecoder* d);
// Starts the encoder's frame afresh for a new bandwidth: an empty buffer whose position
// follows the lower band's (plus the look-ahead for 16 kHz).
void IsacAlignUpperBandEncoder(IsacUpperBandEncoder* e, int bandwidthKHz, int lowerBandPosition);

// 160 upper-half samples in. Return 0 while collecting, the stream length when a frame is
// complete, or a negative code (-6450 when the frame cannot meet its limit).
int IsacEncodeUpperBand16(const float* in, IsacUpperBandEncoder* e, int jitterFlag);
int IsacEncodeUpperBand12(const float* in, IsacUpperBandEncoder* e, int jitterFlag);
// Decode the rest of the stream in d->bitStream (jitter flag and bandwidth symbol already
// read) into 480 samples. Return the byte count or -6680 / -6690.
int IsacDecodeUpperBand16(float* out, IsacUpperBandDecoder* d, bool redundant);
int IsacDecodeUpperBand12(float* out, IsacUpperBandDecoder* d, bool redundant);
// Reads the jitter flag and the bandwidth symbol that open an upper-band stream: 0 with
// bandwidthKHz 12 or 16, -6740 when undecodable, -6750 for a bad bandwidth symbol.
int IsacDecodeUpperBandHeader(IsacBitStream* s, int* jitterFlag, int* bandwidthKHz);

// The stored last frame again: gains and spectrum times scale when 0 < scale < 1 (and the
// spectrum alone times spectrumScale), else as coded. Returns the stream length, -6460 for
// a bandwidth other than 12 or 16.
int IsacRecodeStoredUpperBand(const IsacUpperStoredData& stored, IsacBitStream* s, int jitterFlag, double scale,
                              int bandwidthKHz, double spectrumScale = 1.0);
// The stored last frame with its spectrum at half scale (the decoder doubles it again).
int IsacRedundantUpperBand(const IsacUpperStoredData& stored, IsacBitStream* s, int bandwidthKHz);

}  // namespace dederi
