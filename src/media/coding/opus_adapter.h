// Thin layer between the audio coding module's Opus wrapper and libopus: 48 kHz voice-mode
// encoder with at most 20 ms per call, and a decoder whose 48 kHz output is brought to the
// 32 kHz that NetEq plays Opus at (3:2, with a 7-sample history across calls).
#pragma once

#include <cstdint>

namespace dederi {

struct OpusEncInst;
struct OpusDecInst;

class OpusAdapter {
 public:
  static constexpr int kSampleRateHz = 48000;
  static constexpr int kMaxEncodeSamples = 960;   // 20 ms at 48 kHz per call
  static constexpr int kMaxDecodeSamples = 5760;  // 120 ms at 48 kHz
  static constexpr int kMaxOutputSamples = 3840;  // the same at 32 kHz

  // 0 and a new instance, or -1.
  static int16_t EncoderCreate(OpusEncInst** inst, int32_t channels);
  static int16_t EncoderFree(OpusEncInst* inst);
  // Payload length, or -1 (also for more than kMaxEncodeSamples samples per channel).
  static int16_t Encode(OpusEncInst* inst, const int16_t* samples, int16_t samplesPerChannel, int16_t maxBytes,
                        uint8_t* out);
  // libopus's result of setting the bit rate (0 on success).
  static int16_t SetBitRate(OpusEncInst* inst, int32_t bitsPerSecond);
  static int16_t DecoderCreate(OpusDecInst** inst, int32_t channels);
  static int16_t DecoderFree(OpusDecInst* inst);
  // Resets the decoder and the resampling history; 0 or -1.
  static int16_t DecoderInit(OpusDecInst* inst);
  // 32 kHz samples written (at most kMaxOutputSamples), or -1.
  static int16_t Decode(OpusDecInst* inst, const uint8_t* payload, int16_t lengthBytes, int16_t* out,
                        int16_t* speechType);
};

}  // namespace dederi
