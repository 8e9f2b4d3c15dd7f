// Rate control of the adaptive speech codec: the signal-to-noise target that follows the
// bottleneck, the frame length that suits it, and the sender's buffer model that pads short
// payloads so that the average rate stays at the bottleneck.
#pragma once

#include <cstdint>

namespace dederi {

struct IsacRateModel {
  int32_t previousExceeded;
  int32_t exceededAgo;  // ms
  int32_t burstCounter;
  int32_t initCounter;
  double stillBuffered;  // ms
};

void IsacInitRateModel(IsacRateModel* m);
// Target in dB for a rate (bits/s) and frame length (samples at 16 kHz).
double IsacSignalToNoise(double rate, int frameLength);
// 320, 480 or 960 samples.
int IsacNextFrameLength(double bottleneck, int currentFrameLength);
// Minimum payload size for the buffer model (channel-adaptive mode); updates the model.
int IsacRateModelMinBytes(IsacRateModel* m, int streamBytes, int frameLength, double bottleneck, double maxDelayMs,
                          int bandwidthKHz);
// Instantaneous-mode bookkeeping.
void IsacRateModelUpdate(IsacRateModel* m, int streamBytes, int frameLength, double bottleneck);

}  // namespace dederi
