// Speech-coding primitives of the column built with this file's instruction-set flags.
#define G729_LEVEL 5
#define G729_NS g729_avx
#include "g729/kernels/sc_level.inc"
