// Kernels of the speech-coding primitives, SSE4.1 column.
#define G729_LEVEL 4
#define G729_NS g729_sse41
#include "g729/kernels/krn_level.inc"
