// The audio coding module's resampler for one direction (input or output): 10 ms of 16-bit
// audio at one of the module's rates to another, over libspeexdsp's resampler. One state per
// channel count is kept and started afresh whenever its rates change, so a stream that
// switches rates never carries filter memory across the switch.
#pragma once

#include <cstdint>

struct SpeexResamplerState_;

namespace dederi {

class CriticalSectionWrapper;

class ACMAudioResampler {
 public:
  // Room the output of one call needs: 10 ms of 48 kHz per channel.
  static constexpr int kMaxOutSamplesPerChannel = 480;

  ACMAudioResampler();
  ~ACMAudioResampler();

  ACMAudioResampler(const ACMAudioResampler&) = delete;
  ACMAudioResampler& operator=(const ACMAudioResampler&) = delete;

  // Resamples inHz / 100 samples per channel (interleaved) into out, which holds
  // channels x kMaxOutSamplesPerChannel samples. Returns the samples per channel written, or -1.
  int16_t Resample10Msec(const int16_t* in, int32_t inHz, int16_t* out, int32_t outHz, uint8_t channels);

 private:
  struct State {
    SpeexResamplerState_* resampler = nullptr;
    int32_t inHz = 0;
    int32_t outHz = 0;
  };
  State states_[2];  // one and two channels
  CriticalSectionWrapper* lock_;
};

}  // namespace dederi
