// Records and limits shared inside the audio coding module: what one encode step produced,
// the parameter set of an encoder or decoder, and the module's buffer sizes.
#pragma once

#include <cstdint>

#include "media/system/codec_inst.h"

namespace dederi {

// What one encode step of a codec wrapper produced. The voice engine's VAD callback receives
// the same numbers.
enum ACMEncodingType : int16_t {
  kNoEncoding = 0,
  kActiveNormalEncoded = 1,
  kPassiveNormalEncoded = 2,  // the detector said passive, the frame was still coded
  kPassiveDTXNB = 3,          // comfort noise at 8 kHz
  kPassiveDTXWB = 4,          // 16 kHz
  kPassiveDTXSWB = 5,         // 32 kHz
  kPassiveDTXFB = 6,          // 48 kHz
};

struct ACMCodecParams {
  CodecInst codecInstant;
  bool enableDTX;
  bool enableVAD;
  int32_t vadMode;  // 0..3
};

// Receive statistics of the module: NetEq's network statistics and the packet waiting times.
struct ACMNetworkStats {
  uint16_t currentBufferSize;    // ms
  uint16_t preferredBufferSize;  // ms
  bool jitterPeaksFound;
  uint16_t currentPacketLossRate;  // Q14 fractions
  uint16_t currentDiscardRate;
  uint16_t currentExpandRate;
  uint16_t currentPreemptiveRate;
  uint16_t currentAccelerateRate;
  int32_t clockDriftPPM;
  int32_t meanWaitingTimeMs;  // -1 when no packet was played since the last read
  int32_t medianWaitingTimeMs;
  int32_t minWaitingTimeMs;
  int32_t maxWaitingTimeMs;
};

// Interleaved samples a wrapper buffers before encoding (80 ms of 16 kHz stereo).
constexpr int kACMMaxInAudioSamples = 2560;
// One timestamp per buffered 10 ms block.
constexpr int kACMMaxTimestamps = 32;
// Largest payload one encode step may produce; the RED block sits at this offset.
constexpr int kACMMaxPayloadBytes = 7680;
// The module's encode buffer: room for a primary and a redundant block.
constexpr int kACMEncodeBufferBytes = 2 * kACMMaxPayloadBytes;
// Up to six detector blocks per frame.
constexpr int kACMMaxVadBlocks = 6;
// LPC order of the comfort-noise encoder.
constexpr int kACMNewCNGNumPLCParams = 8;
// Largest stereo payload the receive side separates in place.
constexpr int kACMStereoSplitBytes = 2560;

}  // namespace dederi
