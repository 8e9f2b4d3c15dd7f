// Kernels of the speech-coding primitives, AVX column: the SSE4.1 code in the three-operand
// encoding.
#define G729_LEVEL 5
#define G729_NS g729_avx
#include "g729/kernels/krn_level.inc"
