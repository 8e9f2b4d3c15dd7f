// Kernels of the speech-coding primitives, SSE2 column.
#define G729_LEVEL 1
#define G729_NS g729_sse2
#include "g729/kernels/krn_level.inc"
