// Status codes returned by the primitive library.
#pragma once

#include <cstdint>

enum PrimStatus : int32_t {
  kPrimOk = 0,
  kPrimSaturated = 12,       // warning: a result was clipped, every output written
  kPrimKernelNegativeShift = -5,  // a negative shift passed to a kernel that checks it
  kPrimBadLength = -6,       // a length is zero or negative
  kPrimBadArgument = -7,     // an argument outside the range the primitive accepts
  kPrimNullPointer = -8,     // a required pointer is null
  kPrimBadIndex = -11,       // a delay, fraction, index or mode out of range
  kPrimNegativeLsf = -12,    // a negative line spectral frequency
  kPrimBadScale = -13,       // a scale factor out of range
  kPrimNegativeShift = -32,  // a negative shift count
};

// Advisory status of processor detection: no CPUID, or a processor of another vendor.
constexpr int32_t kPrimCpuNotPreferred = 20;
