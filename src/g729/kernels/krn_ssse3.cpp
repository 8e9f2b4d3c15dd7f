// Kernels of the speech-coding primitives, SSSE3 column.
#define G729_LEVEL 3
#define G729_NS g729_ssse3
#include "g729/kernels/krn_level.inc"
