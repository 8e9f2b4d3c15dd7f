// Sample-rate conversion for the file player and recorder over libspeexdsp's resampler: any pair
// of rates, including the 11, 22 and 44 kHz neighbours of the voice rates that WAV files come in.
// The state is kept from one 10 ms block to the next and started afresh when the rates or the
// channel count change. Equal rates are copied without filtering.
#pragma once

#include <cstdint>

struct SpeexResamplerState_;

namespace dederi {

class FileResampler {
 public:
  FileResampler() = default;
  ~FileResampler();
  FileResampler(const FileResampler&) = delete;
  FileResampler& operator=(const FileResampler&) = delete;

  // 0; -1 for rates or a channel count it cannot serve (positive rates, 1 or 2 channels).
  int ResetIfNeeded(int inHz, int outHz, int channels);
  // Converts inSamples interleaved samples into out (room for maxOutSamples); outSamples counts
  // the interleaved samples written. 0 / -1.
  int Push(const int16_t* in, int inSamples, int16_t* out, int maxOutSamples, int& outSamples);

 private:
  SpeexResamplerState_* state_ = nullptr;
  int in_hz_ = 0;
  int out_hz_ = 0;
  int channels_ = 0;
};

}  // namespace dederi
