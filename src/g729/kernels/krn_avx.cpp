// Kernels of the speech-coding primitives, AVX column (SSE4.1 code; no AVX instruction is needed).
#define G729_LEVEL 5
#define G729_NS g729_avx
#include "g729/kernels/krn_level.inc"
