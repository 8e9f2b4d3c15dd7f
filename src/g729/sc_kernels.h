// Kernels of the speech-coding primitives that are visible per column, so that tests can
// reach values the primitives only use internally (the LSF weights of the quantisers).
#pragma once

#include <cstdint>

#define G729_SC_KERNELS                                                        \
  /* Q11 spacing weights of ten LSFs, normalised, for the speech quantiser. */ \
  void KrnLspQuantWeights(const int16_t* x, int16_t* w);                       \
  /* The same for the comfort-noise quantiser. */                              \
  void KrnSidWeights(const int16_t* lsf, int16_t* w);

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
