// Processor-feature query used by the audio-processing code.
#pragma once

namespace dederi {

// A fixed underlying type, so a feature number this list does not name is still a valid value.
enum CpuFeature : int { kSSE2 = 0, kSSE3 = 1 };

// 1 when the processor has the feature, else 0.
int GetCpuFeature(CpuFeature feature);

// Process-wide entry that the audio-processing code calls; initialised to GetCpuFeature.
using GetCpuFeatureFunction = int (*)(CpuFeature feature);
extern GetCpuFeatureFunction GetCpuInfo;

}  // namespace dederi
