// Public entry points of the speech-coding primitives: each reads the dispatch index and
// passes its arguments unchanged to the body of its row in that column.
#include "g729/prim_dispatch.h"
#include "g729/sc.h"
#include "g729/sc_list.h"

#define G729_SC_DEFINE_ENTRY(row, name, params, args) \
  int32_t name params {                               \
    return PrimCurrent<int32_t(*) params>(row) args;  \
  }
G729_SC_PRIMITIVES(G729_SC_DEFINE_ENTRY)
