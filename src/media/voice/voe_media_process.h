// The external media hook: an application object that sees (and may change in place) 10 ms of
// audio at one point of the engine. The channels hold the per-channel hooks, the output mixer the
// one for the mixed playout and the transmit mixer the two for the captured signal.
#pragma once

#include <cstdint>

namespace dederi {

enum ProcessingTypes : int {
  kPlaybackPerChannel = 0,
  kPlaybackAllChannelsMixed = 1,
  kRecordingPerChannel = 2,
  kRecordingAllChannelsMixed = 3,
  kRecordingPreprocessing = 4,  // the captured signal before audio processing
};

class VoEMediaProcess {
 public:
  // `length` is the samples per channel; stereo samples are interleaved. Called on the engine's
  // capture or render thread; channel is -1 for the engine-wide hooks.
  virtual void Process(int channel, ProcessingTypes type, int16_t audio10ms[], int length, int samplingFreq,
                       bool isStereo) = 0;
  virtual ~VoEMediaProcess() = default;
};

}  // namespace dederi
