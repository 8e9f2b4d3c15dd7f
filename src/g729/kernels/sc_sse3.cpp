// Speech-coding primitives of the column built with this file's instruction-set flags.
#define G729_LEVEL 2
#define G729_NS g729_sse3
#include "g729/kernels/sc_level.inc"
