// Kernels of the speech-coding primitives, generic column.
#define G729_LEVEL 0
#define G729_NS g729_generic
#include "g729/kernels/krn_level.inc"
