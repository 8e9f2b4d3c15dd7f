// Speech-coding primitives of the column built with this file's instruction-set flags.
#define G729_LEVEL 4
#define G729_NS g729_sse41
#include "g729/kernels/sc_level.inc"
