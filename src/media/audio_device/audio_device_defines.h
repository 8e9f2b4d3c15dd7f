// The callback interfaces the voice engine gives the audio device module: the transport that
// takes recorded and hands out playout blocks, and the observer of device errors and warnings.
#pragma once

#include <cstdint>

namespace dederi {

constexpr int kAdmMaxDeviceNameSize = 128;
constexpr int kAdmMaxGuidSize = 128;

// Called on the platform device's audio thread, through the AudioDeviceBuffer.
class AudioTransport {
 public:
  // One 10 ms block; `totalDelayMS` is playout + recording delay. Writes `newMicLevel` only when
  // it wants the microphone level changed. 0 or -1.
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples, uint8_t nBytesPerSample,
                                          uint8_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                          int32_t clockDrift, uint32_t currentMicLevel,
                                          uint32_t& newMicLevel) = 0;
  // Fills `audioSamples` with up to `nSamples` frames and writes how many it wrote. 0 on success.
  virtual int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                   uint32_t samplesPerSec, void* audioSamples, uint32_t& nSamplesOut) = 0;
  virtual ~AudioTransport() = default;
};

// Called on the module process thread from AudioDeviceModule::Process.
class AudioDeviceObserver {
 public:
  enum ErrorCode { kRecordingError = 0, kPlayoutError = 1 };
  enum WarningCode { kRecordingWarning = 0, kPlayoutWarning = 1 };
  virtual void OnErrorIsReported(ErrorCode error) = 0;
  virtual void OnWarningIsReported(WarningCode warning) = 0;
  virtual ~AudioDeviceObserver() = default;
};

}  // namespace dederi
