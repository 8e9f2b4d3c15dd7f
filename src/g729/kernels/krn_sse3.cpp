// Kernels of the speech-coding primitives, SSE3 column.
#define G729_LEVEL 2
#define G729_NS g729_sse3
#include "g729/kernels/krn_level.inc"
