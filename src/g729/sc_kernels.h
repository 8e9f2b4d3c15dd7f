// Kernels of the speech-coding primitives that are visible per column, so that tests can
// reach values the primitives only use internally (the LSF weights of the quantisers).
#pragma once

#include <cstdint>

#define G729_SC_KERNELS                                                          \
  /* Q11 spacing weights of ten LSFs, normalised, for the speech quantiser. */   \
  void KrnLspQuantWeights(const int16_t* x, int16_t* w);                         \
  /* The same for the comfort-noise quantiser. */                                \
  void KrnSidWeights(const int16_t* lsf, int16_t* w);                            \
  /* Fixed-point log2 and power of two of the gain predictor. */                 \
  void KrnLog2(int32_t L, int16_t* exponent, int16_t* fraction);                 \
  int32_t KrnPow2(int32_t e, int32_t f);                                         \
  /* The code-gain predictor and its memory updates. */                          \
  void KrnGainPredict(const int16_t* q, int32_t energy, int16_t* m, int16_t* k); \
  void KrnGainPredictorUpdate(int16_t* q, int32_t gamma);                        \
  void KrnGainPredictorUpdateErasure(int16_t* q);                                \
  /* The adaptive gain control of the post-filter. */                            \
  void KrnAgcGainIncrement(int32_t eOut, int32_t eIn, int16_t* g0Out);           \
  void KrnAgcApply40(int16_t* x, int32_t g0, int16_t* pastGain);                 \
  /* In-place pre-emphasis with a one-sample memory. */                          \
  int32_t KrnPreemphasisInPlace(int32_t g, int16_t* x, int32_t n, int16_t* mem); \
  /* The pitch post-filter of one residual subframe (x[-143..39] read). */       \
  void KrnPitchPostFilter40(int32_t T0, const int16_t* x, int16_t* y);

namespace g729_generic {
G729_SC_KERNELS
}
namespace g729_sse2 {
G729_SC_KERNELS
}
namespace g729_sse3 {
G729_SC_KERNELS
}
namespace g729_ssse3 {
G729_SC_KERNELS
}
namespace g729_sse41 {
G729_SC_KERNELS
}
namespace g729_avx {
G729_SC_KERNELS
}
