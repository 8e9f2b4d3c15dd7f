// The CPU dispatch table. Every row lists its six entries in column order.
#include "g729/prim_alloc.h"
#include "g729/prim_dispatch.h"
#include "g729/vec_columns.h"

namespace {

// Rows 0 and 1: one body for all six columns.
void* VecMallocBody(int32_t size) {
  return size <= 0 ? nullptr : PrimAlignedAlloc(size);
}
void VecFreeBody(void* block) {
  PrimAlignedFree(block);
}

}  // namespace

#define G729_SAME6(fn) \
  { PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn) }
#define G729_ROW6(name)                                                                                      \
  {                                                                                                          \
#name, {                                                                                                 \
      PrimMakeEntry(&g729_generic::name), PrimMakeEntry(&g729_sse2::name), PrimMakeEntry(&g729_sse3::name),  \
          PrimMakeEntry(&g729_ssse3::name), PrimMakeEntry(&g729_sse41::name), PrimMakeEntry(&g729_avx::name) \
    }                                                                                                        \
  }
// A speech-coding row not built yet.
#define G729_ROW_PENDING \
  {                      \
    nullptr, {}          \
  }

const PrimDispatchRow PrimDispatchTable[kPrimDispatchRows] = {
    {"VecMalloc", G729_SAME6(&VecMallocBody)},
    {"VecFree", G729_SAME6(&VecFreeBody)},
    G729_ROW6(VecZero16),
    G729_ROW6(VecSubInPlaceSat16),
    G729_ROW6(VecCopy16),
    G729_ROW6(VecMove16),
    G729_ROW6(VecSubSat16),
    G729_ROW6(VecShiftRightInPlace16),
    G729_ROW6(VecDotProdScaled16),
    G729_ROW6(VecSumScaled16),
    G729_ROW6(VecAbsInPlaceSat16),
    G729_ROW6(VecAddSat16),
    G729_ROW6(VecMin16),
    G729_ROW6(VecAddConstInPlaceSat16),
    G729_ROW6(VecShiftLeftInPlace16),
    G729_ROW6(VecShiftRight16),
    G729_ROW6(VecMax16),
    G729_ROW6(VecAddInPlaceScaled16),
    G729_ROW6(VecShiftLeft16),
    // Rows 19 to 93: the speech-coding primitives.
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 19-23
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 24-28
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 29-33
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 34-38
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 39-43
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 44-48
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 49-53
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 54-58
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 59-63
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 64-68
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 69-73
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 74-78
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 79-83
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 84-88
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,
    G729_ROW_PENDING,  // 89-93
};
