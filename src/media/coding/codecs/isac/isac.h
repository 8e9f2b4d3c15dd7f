// The adaptive wideband speech codec: one instance holds an encoder, a decoder and the
// bandwidth estimator whose receive-side estimate travels back to the far end inside every
// payload. Plain functions over one heap block that holds every work area (nothing is
// allocated per frame). Operations return -1 on failure and keep the reason in the
// instance (IsacGetErrorCode). The codec's entropy-coding tables are its own, so it talks
// only to copies of itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/coding/codecs/isac/bandwidth_estimator.h"
#include "media/coding/codecs/isac/lower_band.h"
#include "media/coding/codecs/isac/rate_control.h"
#include "media/coding/codecs/isac/upper_band.h"

namespace dederi {

enum IsacError : int16_t {
  kIsacDisallowedInMode = 6020,
  kIsacRateOutOfRange = 6030,
  kIsacFrameLengthNotAllowed = 6040,
  kIsacSampleRateNotSupported = 6050,
  kIsacBandwidthIndexOutOfRange = 6240,
  kIsacEncoderNotInitialised = 6410,
  kIsacCodingModeInvalid = 6420,
  kIsacFrameLengthToCodeInvalid = 6430,
  kIsacSpectrumDidNotFit = 6440,
  kIsacPayloadAboveLimit = 6450,
  kIsacUpperBandwidthInvalid = 6460,
  kIsacDecoderNotInitialised = 6610,
  kIsacEmptyPayload = 6620,
  kIsacFrameLengthSymbolInvalid = 6630,
  kIsacFrameLengthUndecodable = 6640,
  kIsacBandwidthIndexUndecodable = 6650,
  kIsacPitchGainsUndecodable = 6660,
  kIsacPitchLagsUndecodable = 6670,
  kIsacLpcUndecodable = 6680,
  kIsacSpectrumUndecodable = 6690,
  kIsacLengthMismatch = 6730,
  kIsacUpperBandwidthUndecodable = 6740,
  kIsacUpperBandwidthSymbolInvalid = 6750,
  kIsacLpcModelInvalid = 6760,
};

struct IsacInstance {
  IsacLowerBandEncoder lowerBandEncoder;
  IsacLowerBandDecoder lowerBandDecoder;
  IsacUpperBandEncoder upperBandEncoder;
  IsacUpperBandDecoder upperBandDecoder;
  IsacBandwidthEstimator bandwidthEstimator;
  IsacRateModel rateModel;
  double maxDelay;
  int16_t codingMode;  // 0 channel-adaptive, 1 instantaneous
  int32_t bottleneck;
  // The 32 kHz band split and join: one polyphase branch each.
  float analysisState1[2], analysisState2[2];
  float synthesisState1[2], synthesisState2[2];
  int16_t errorCode;
  int32_t bandwidthKHz;  // coded audio bandwidth: 8, 12 or 16
  int32_t encoderSampleRateKHz;
  int32_t decoderSampleRateKHz;
  int16_t initFlags;      // 1 decoder, 2 encoder
  int16_t resetFlag8kHz;  // 12 kHz upper bands still to mute after a payload without upper band
  int16_t maxRateBytesPer30Ms;
  int16_t maxPayloadSizeBytes;
};

// Rate split of a total rate: lower and upper band rates and the coded bandwidth (8, 12 or
// 16 kHz). Returns -1 above 56000 bits/s.
int IsacAllocateRate(int32_t rate, double* lowerRate, double* upperRate, int* bandwidthKHz);

// Allocates a zeroed instance (free it with IsacFree); -1 when out of memory.
int16_t IsacCreate(IsacInstance** instance);
void IsacFree(IsacInstance* instance);
int16_t IsacInitEncoder(IsacInstance* inst, int16_t codingMode);
// 10 ms: 160 samples at 16 kHz or 320 at 32 kHz. Returns 0 while collecting, the payload
// length when a packet is complete (written to out, at most 600 bytes), or -1.
int16_t IsacEncode(IsacInstance* inst, const int16_t* samples, uint8_t* out);
int16_t IsacInitDecoder(IsacInstance* inst);
int16_t IsacUpdateBandwidthEstimate(IsacInstance* inst, const uint8_t* payload, int32_t length, uint16_t sequenceNumber,
                                    uint32_t sendTimestamp, uint32_t arrivalTimestamp);
// Returns the number of samples (480 or 960 at 16 kHz, twice that at 32 kHz), or -1.
// speechType is 0.
int16_t IsacDecode(IsacInstance* inst, const uint8_t* payload, int16_t length, int16_t* samples, int16_t* speechType);
int16_t IsacDecodeRedundant(IsacInstance* inst, const uint8_t* payload, int16_t length, int16_t* samples,
                            int16_t* speechType);
int16_t IsacSetRateAndFrameSize(IsacInstance* inst, int32_t rate, int16_t frameMs);
int16_t IsacConfigBandwidthEstimator(IsacInstance* inst, int32_t rate, int16_t frameMs, int16_t enforceFrameSize);
int16_t IsacGetDownlinkBandwidthIndex(IsacInstance* inst, int16_t* index, int16_t* jitterFlag);
int16_t IsacSetUplinkBandwidthIndex(IsacInstance* inst, int16_t index);
// Samples of the next packet at the input rate.
int16_t IsacGetNextFrameLength(const IsacInstance* inst);
int16_t IsacGetErrorCode(const IsacInstance* inst);
int16_t IsacGetUplinkBottleneck(const IsacInstance* inst, int32_t* bottleneck);
// Both clamp (120..400 bytes, 600 at 32 kHz; 32000..53400 bits/s as bytes per 30 ms at
// 16 kHz, 120..600 bytes at 32 kHz) and then return -1 without setting an error code.
int16_t IsacSetMaxPayloadSize(IsacInstance* inst, int16_t bytes);
int16_t IsacSetMaxRate(IsacInstance* inst, int32_t rate);
// The last frame again with gains and spectrum scaled down (0.4; the upper band's spectrum
// halved); its length or -1.
int16_t IsacGetRedundantPayload(IsacInstance* inst, uint8_t* out);
int16_t IsacSetEncoderSampleRate(IsacInstance* inst, int kHz);
int16_t IsacSetDecoderSampleRate(IsacInstance* inst, int kHz);
int IsacGetEncoderSampleRate(const IsacInstance* inst);
int IsacGetDecoderSampleRate(const IsacInstance* inst);
// The stored last frame coded again for a lower rate; its length or -1.
int16_t IsacTranscode(IsacInstance* inst, int16_t bandwidthIndex, int16_t jitterFlag, int32_t rate, uint8_t* out,
                      int16_t redundant);

}  // namespace dederi
