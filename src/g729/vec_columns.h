// The per-column bodies of the vector primitives, and the direct vector primitives that
// have no dispatch row. Code of one processor level calls only the bodies of its own
// namespace: g729_generic, g729_sse2, g729_sse3, g729_ssse3, g729_sse41, g729_avx.
#pragma once

#include <cstddef>
#include <cstdint>

#include "g729/prim_cpu.h"

#define G729_VEC_COLUMN_BODIES                                                                            \
  int32_t VecZero16(int16_t* dst, int32_t n);                                                             \
  int32_t VecSubInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n);                             \
  int32_t VecCopy16(const int16_t* src, int16_t* dst, int32_t n);                                         \
  int32_t VecMove16(const int16_t* src, int16_t* dst, int32_t n);                                         \
  int32_t VecSubSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);                       \
  int32_t VecShiftRightInPlace16(int32_t shift, int16_t* x, int32_t n);                                   \
  int32_t VecDotProdScaled16(const int16_t* a, const int16_t* b, int32_t n, int32_t* result, int32_t sf); \
  int32_t VecSumScaled16(const int16_t* src, int32_t n, int32_t* sum, int32_t sf);                        \
  int32_t VecAbsInPlaceSat16(int16_t* srcDst, int32_t n);                                                 \
  int32_t VecAddSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);                       \
  int32_t VecMin16(const int16_t* src, int32_t n, int16_t* min);                                          \
  int32_t VecAddConstInPlaceSat16(int32_t val, int16_t* srcDst, int32_t n);                               \
  int32_t VecShiftLeftInPlace16(int32_t shift, int16_t* x, int32_t n);                                    \
  int32_t VecShiftRight16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n);                    \
  int32_t VecMax16(const int16_t* src, int32_t n, int16_t* max);                                          \
  int32_t VecAddInPlaceScaled16(const int16_t* src, int16_t* srcDst, int32_t n, int32_t sf);              \
  int32_t VecShiftLeft16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n);                     \
  int32_t VecShiftLeft16Body(const int16_t* src, int32_t shift, int16_t* dst, int32_t n);                 \
  /* direct vector primitives */                                                                          \
  int32_t VecShiftRightInPlace32(int32_t shift, int32_t* srcDst, int32_t n);                              \
  int32_t VecMinIndex16(const int16_t* src, int32_t n, int16_t* pMin, int32_t* pIndex);                   \
  int32_t VecAddInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n);                             \
  int32_t VecAbsSat16(const int16_t* src, int16_t* dst, int32_t n);                                       \
  int32_t VecMaxAbs32(const int32_t* src, int32_t n, int32_t* pMaxAbs);

// Block searches and sums, in every column (the generic bodies are the reference). Blocks are
// 16-byte aligned where named so; float inputs hold no NaN. Sums of floats keep a fixed lane
// order, so every column adds in the same order and gets the same bits.
#define G729_VEC_BLOCK_KERNELS                                                                       \
  /* Smallest / largest of count 16-bit values (16-byte aligned, count a multiple of 16, >= 16). */  \
  int32_t KrnMinBlock16(const int16_t* src, int32_t count);                                          \
  int32_t KrnMaxBlock16(const int16_t* src, int32_t count);                                          \
  /* Index of the first element equal to value (16-byte aligned); it must occur within whole blocks  \
     of 16, which are read. */                                                                       \
  int32_t KrnFirstMatch16(const int16_t* src, int16_t value);                                        \
  /* Smallest / largest of count floats (16-byte aligned, count a multiple of 8, >= 8): the first    \
     element of that value, so -0 and +0 keep their order. */                                        \
  void KrnMinBlockF32(const float* src, int32_t count, float* result);                               \
  void KrnMaxBlockF32(const float* src, int32_t count, float* result);                               \
  /* Index of the first element with the 32-bit pattern (16-byte aligned, in whole blocks of 8). */  \
  int32_t KrnFirstMatch32(const int32_t* src, const int32_t* pattern);                               \
  /* Smallest / largest of n >= 1 doubles and the index of its first bit-identical element. */       \
  void KrnMinIndexF64(const double* src, int32_t n, double* min, int32_t* index);                    \
  void KrnMaxIndexF64(const double* src, int32_t n, double* max, int32_t* index);                    \
  /* Sum of n >= 1 doubles in eight lanes (element i in lane i mod 8), folded as                     \
     ((l0 + l2) + (l4 + l6)) + ((l1 + l3) + (l5 + l7)). */                                           \
  double KrnSumF64(const double* src, int32_t n);                                                    \
  /* Exact sums of the first and the second values of n >= 1 pairs of 16-bit values. */              \
  void KrnSumComplex16ToF64(const int16_t* src, int32_t n, double* sums);                            \
  /* Two integral sums (below 2^53) scaled by 2^-sf, saturated and rounded half to even. */          \
  void KrnScaleF64PairToInt32(int32_t* result, int32_t sf, double sum0, double sum1);                \
  /* Partial sums of count >= 1 floats at even and odd positions, in sixteen lanes (element i in     \
     lane i mod 16, lanes folded as (l[j] + l[j+4]) + (l[j+8] + l[j+12]), then j = 0 + 2 and 1 + 3): \
     the first for 16-byte aligned src, the second for any address. */                               \
  void KrnSumBlockF32(const float* src, int32_t count, float* sums);                                 \
  void KrnSumBlockF32Any(const float* src, int32_t count, float* sums);                              \
  /* Sum of n >= 1 floats in extended precision: singly when bit 2 or 3 of the address is set, else  \
     the two partial sums of each block of 32768 added in turn. */                                   \
  double KrnSumF32(const float* src, int32_t n);                                                     \
  /* The same over n pairs, the first and second members summed apart. */                            \
  void KrnSumComplexF32(const float* src, int32_t n, double* sums);                                  \
  /* Sums of the first and the second members of n >= 1 pairs of doubles, each in index order. */    \
  void KrnSumComplexF64(const double* src, int32_t n, double* sums);

namespace g729_generic {
G729_VEC_COLUMN_BODIES
G729_VEC_BLOCK_KERNELS
// Called only from generic-level code.
int32_t VecMulConstInPlaceScaled16(int16_t val, int16_t* srcDst, int32_t n, int32_t sf);
// Byte kernels of the generic column.
void KrnZeroBytes(void* dst, size_t n);
void KrnCopyBytes(const void* src, void* dst, size_t n);
}  // namespace g729_generic

#define G729_VEC_SIMD_KERNELS                                                                  \
  void KrnZeroBytes(void* dst, size_t n);                                                      \
  void KrnCopyBytes(const void* src, void* dst, size_t n);                                     \
  void KrnMoveBytes(const void* src, void* dst, size_t n);                                     \
  void KrnSubInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n);                     \
  void KrnSubSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);               \
  void KrnShiftLeftInPlace16(int32_t count, int16_t* data, int32_t n);                         \
  void KrnShiftRightInPlace16(int32_t count, int16_t* data, int32_t n);                        \
  void KrnShiftRightInPlace32(int32_t count, int32_t* data, int32_t n);                        \
  void KrnShiftLeft16(const int16_t* src, int32_t count, int16_t* dst, int32_t n);             \
  void KrnShiftRight16(const int16_t* src, int32_t count, int16_t* dst, int32_t n);            \
  int64_t KrnDotProd16To64(const int16_t* a, const int16_t* b, int32_t n);                     \
  double KrnSum16ToF64(const int16_t* src, int32_t n);                                         \
  int32_t KrnScaleF64ToInt32(double sum, int32_t sf);                                          \
  void KrnAbsSat16(const int16_t* src, int16_t* dst, int32_t n);                               \
  void KrnAddSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);               \
  void KrnAddConstInPlaceSat16(int16_t val, int16_t* srcDst, int32_t n);                       \
  void KrnAddInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n);                     \
  void KrnAddInPlaceHalf16(const int16_t* src, int16_t* srcDst, int32_t n);                    \
  void KrnAddInPlaceShiftRound16(const int16_t* src, int16_t* srcDst, int32_t n, int32_t sf);  \
  void KrnAddInPlaceShiftLeftSat16(const int16_t* src, int16_t* srcDst, int32_t n, int32_t k); \
  void KrnAddInPlaceSign16(const int16_t* src, int16_t* srcDst, int32_t n);                    \
  void KrnMin16(const int16_t* src, int32_t n, int16_t* dst);                                  \
  void KrnMax16(const int16_t* src, int32_t n, int16_t* dst);

namespace g729_sse2 {
G729_VEC_COLUMN_BODIES
G729_VEC_SIMD_KERNELS
G729_VEC_BLOCK_KERNELS
}  // namespace g729_sse2
namespace g729_sse3 {
G729_VEC_COLUMN_BODIES
G729_VEC_SIMD_KERNELS
G729_VEC_BLOCK_KERNELS
}  // namespace g729_sse3
namespace g729_ssse3 {
G729_VEC_COLUMN_BODIES
G729_VEC_SIMD_KERNELS
G729_VEC_BLOCK_KERNELS
}  // namespace g729_ssse3
namespace g729_sse41 {
G729_VEC_COLUMN_BODIES
G729_VEC_SIMD_KERNELS
G729_VEC_BLOCK_KERNELS
}  // namespace g729_sse41
// The AVX column runs its own copy of the SSE4.1 code.
namespace g729_avx {
G729_VEC_COLUMN_BODIES
G729_VEC_SIMD_KERNELS
G729_VEC_BLOCK_KERNELS
}  // namespace g729_avx

// Size in bytes of the largest cache among the CPUID leaf 2 descriptors, or -1.
// Pure form over the leaf 0 and leaf 2 reports, and the form that asks the processor.
int32_t PrimLargestCacheSizeFrom(const PrimCpuidRegs& leaf0, const PrimCpuidRegs& leaf2);
int32_t PrimLargestCacheSize();
