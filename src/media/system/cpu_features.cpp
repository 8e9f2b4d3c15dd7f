/*
 * Answers from CPUID leaf 1, where EDX bit 26 reports SSE2 and ECX bit 0 SSE3; an unsupported leaf
 * or unlisted feature gives 0.
 */
#include <cpuid.h>

#include "media/system/cpu_features_wrapper.h"

namespace dederi {

int GetCpuFeature(CpuFeature feature) {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  switch (feature) {
    case kSSE2:
      return (edx >> 26) & 1;
    case kSSE3:
      return ecx & 1;
  }
  return 0;
}

GetCpuFeatureFunction GetCpuInfo = GetCpuFeature;

}  // namespace dederi
