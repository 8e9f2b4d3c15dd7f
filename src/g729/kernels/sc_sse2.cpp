// Speech-coding primitives of the column built with this file's instruction-set flags.
#define G729_LEVEL 1
#define G729_NS g729_sse2
#include "g729/kernels/sc_level.inc"
