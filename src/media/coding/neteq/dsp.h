// NetEq signal side: the speech buffer and the operations that make each 10 ms of
// output (normal, merge, expand, accelerate, preemptive expand, comfort noise,
// tones), plus the helpers they share.
#pragma once

#include <cstdint>

#include "media/coding/neteq/mcu.h"
#include "media/coding/neteq/neteq_instance.h"

namespace dederi {

int DspInit(NetEqDsp* dsp, uint16_t fs);
int DspFlush(NetEqDsp* dsp);
// One output block; `work` is the caller's scratch area for the call.
int RecOutInternal(NetEqInstance* inst, int16_t* output, int16_t* samples, NetEqMcuOutMessage* work);

// Concealment. Writes at most 120 x factor samples.
int Expand(NetEqDsp* dsp, int16_t* out, int* outLength, int backgroundOnly);
// The same without counting the samples as concealment (continuations used by
// Normal and Merge).
int ExpandContinuation(NetEqDsp* dsp, int16_t* out, int* outLength, int backgroundOnly);
int GenerateBackgroundNoise(NetEqDsp* dsp, int16_t* out, int count);
void BackgroundNoiseUpdate(NetEqDsp* dsp);
void ExpandReset(NetEqDsp* dsp);
void RandomVector(uint32_t* seed, int16_t* out, int length, int16_t increment);
// factor Q20 starts at 1048608 and falls by slope per sample.
void MuteSignal(int16_t* x, int16_t slope, int length);
// Scales by *factor (Q14), moving it by slope (Q20) per sample within 0..16384.
void UnmuteSignal(const int16_t* in, int length, int16_t* factor, int32_t slope, int16_t* out);

// Time stretching and joins.
int Accelerate(NetEqDsp* dsp, const int16_t* in, int length, int16_t* out, int* outLength);
int PreemptiveExpand(NetEqDsp* dsp, const int16_t* in, int length, int oldLength, int16_t* out, int* outLength);
int Merge(NetEqDsp* dsp, int16_t* decoded, int length, int16_t* out, int* outLength);
int Normal(NetEqDsp* dsp, int16_t* decoded, int length, int16_t* out, int* outLength);
int DownsampleTo4kHz(const int16_t* in, int length, int fs, int16_t* out, int outLength, int compensateDelay);
int PeakDetection(int16_t* data, int length, int peaks, int fsMult, int* index, int16_t* value);
int ParabolicFit(const int16_t* y, int fsMult, int* index, int16_t* value);
void CrossFade(int16_t* out, const int16_t* first, const int16_t* second, int16_t* weight, int16_t step, int count);

}  // namespace dederi
