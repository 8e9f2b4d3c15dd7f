// The CPU dispatch table. Every row lists its six entries in column order.
#include "g729/prim_alloc.h"
#include "g729/prim_dispatch.h"
#include "g729/sc_columns.h"
#include "g729/vec_columns.h"

namespace {

// Rows 0 and 1: one body for all six columns.
void* VecMallocBody(int32_t size) {
  // A size of zero or below gives null without reaching the allocator. The parameter is signed, so
  // a negative length such as -16 from a caller's arithmetic is stopped here, before it could be
  // taken for a huge unsigned count; a size of 1 is the smallest that is passed on. Callers must
  // therefore be ready for a null block even when memory is plentiful.
  return size <= 0 ? nullptr : PrimAlignedAlloc(size);
}
// Counterpart of VecMallocBody: the block must be the pointer that function returned, not one
// advanced into the buffer and not one from another allocator, because the aligned allocation and
// its release work as a pair. The pointer is handed on unchanged, null included, so
// PrimAlignedFree alone decides what a null block does. Both bodies fill all six columns of their
// rows, so a block taken through one column can be released through another.
void VecFreeBody(void* block) {
  PrimAlignedFree(block);
}

}  // namespace

// Builds only the inner list of six entries, so the row using it writes its name string itself and
// must keep that string in step with the function. The argument is a complete expression with its
// own & and namespace, unlike the bare name G729_ROW6 takes. It is expanded six times, which is
// harmless for a function address but would repeat the effects of an expression that has any.
#define G729_SAME6(fn) \
  { PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn), PrimMakeEntry(fn) }
// Builds a whole row from one bare identifier: # turns it into the row's string, and the same
// identifier is looked up in six namespaces. G729_ROW6(VecCopy16) becomes "VecCopy16" followed by
// entries for g729_generic::VecCopy16, then sse2, sse3, ssse3, sse41 and avx. Each namespace must
// declare the name, or the row does not compile. The column order is fixed here and must match the
// order in which columns are selected; swapping two would still compile but could run instructions
// the processor lacks.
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

// A row's number is its position alone, so inserting, removing or moving a row renumbers the ones
// after it; the trailing numbers are comments the compiler does not check. Rows 0 to 93 make 94.
// More rows than kPrimDispatchRows fail to compile, while fewer leave zeroed rows at the end
// without an error. Some related rows differ in kind: ScState62Size (49) has one generic body for
// all columns, but ScState62Init (48) is chosen per column, so a changed state layout in one
// column must still agree with the shared size. ScHistStateSize (75) and ScHistStateInit (89) are
// split the same way.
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
    {"ScIirStateSize", G729_SAME6(&g729_generic::ScIirStateSize)},    // 19
    G729_ROW6(ScSynthesisFilter10InPlace),                            // 20
    G729_ROW6(ScSynthesisFilter10),                                   // 21
    G729_ROW6(ScResidualFilter10x40),                                 // 22
    G729_ROW6(ScPreemphasis),                                         // 23
    G729_ROW6(ScMulScaled16),                                         // 24
    G729_ROW6(ScSynthesisFilter10InPlaceSat),                         // 25
    G729_ROW6(ScWeightLpc),                                           // 26
    G729_ROW6(ScWeightedSum16),                                       // 27
    G729_ROW6(ScWeightedSumRound16),                                  // 28
    G729_ROW6(ScGainQuantize),                                        // 29
    G729_ROW6(ScAlgebraicCodebookSearch),                             // 30
    G729_ROW6(ScImpulseCorrMatrix),                                   // 31
    G729_ROW6(ScTargetImpulseCorr),                                   // 32
    G729_ROW6(ScUpdateTarget40),                                      // 33
    G729_ROW6(ScPitchSharpen),                                        // 34
    G729_ROW6(ScConvolvePitchGain),                                   // 35
    G729_ROW6(ScClosedLoopPitch),                                     // 36
    G729_ROW6(ScOpenLoopPitch),                                       // 37
    G729_ROW6(ScPoleZeroFilter10),                                    // 38
    G729_ROW6(ScLspToLsfNorm),                                        // 39
    G729_ROW6(ScLspToLpc),                                            // 40
    G729_ROW6(ScAverage16),                                           // 41
    G729_ROW6(ScLspQuantize),                                         // 42
    G729_ROW6(ScLpcToLsp60),                                          // 43
    G729_ROW6(ScLevinson10),                                          // 44
    G729_ROW6(ScLagWindow),                                           // 45
    G729_ROW6(ScAutocorrNormalize),                                   // 46
    G729_ROW6(ScIirFilter2),                                          // 47
    G729_ROW6(ScState62Init),                                         // 48
    {"ScState62Size", G729_SAME6(&g729_generic::ScState62Size)},      // 49
    {"ScIirStateInit", G729_SAME6(&g729_generic::ScIirStateInit)},    // 50
    G729_ROW6(ScInvSqrt32),                                           // 51
    G729_ROW6(ScGaussNoise),                                          // 52
    G729_ROW6(ScAdaptiveVectorFrac3),                                 // 53
    G729_ROW6(ScLsfToLsp),                                            // 54
    G729_ROW6(ScLsfQuantizeSid),                                      // 55
    G729_ROW6(ScLspToLsf),                                            // 56
    G729_ROW6(ScLpcToLsp50),                                          // 57
    G729_ROW6(ScAutocorrScaled),                                      // 58
    G729_ROW6(ScDotProdAutoScale),                                    // 59
    G729_ROW6(ScGainQuantizeMR),                                      // 60
    G729_ROW6(ScAlgebraicCodebookSearchMR1),                          // 61
    G729_ROW6(ScAlgebraicCodebookSearchMR2),                          // 62
    G729_ROW6(ScClosedLoopPitchMR),                                   // 63
    G729_ROW6(ScResidualFilter),                                      // 64
    G729_ROW6(ScSynthesisFilterInPlace),                              // 65
    G729_ROW6(ScSynthesisFilter),                                     // 66
    G729_ROW6(ScLspQuantizeNoUpdate),                                 // 67
    G729_ROW6(ScBackwardAutocorr30),                                  // 68
    G729_ROW6(ScLevinson30),                                          // 69
    G729_ROW6(ScAlgebraicCodebookSearchC),                            // 70
    G729_ROW6(ScSynthesisPitchGain),                                  // 71
    G729_ROW6(ScClosedLoopPitchA),                                    // 72
    G729_ROW6(ScImpulseResponse),                                     // 73
    G729_ROW6(ScOpenLoopPitchA),                                      // 74
    {"ScHistStateSize", G729_SAME6(&g729_generic::ScHistStateSize)},  // 75
    G729_ROW6(ScPostFilterGainControl),                               // 76
    G729_ROW6(ScTiltCompensation),                                    // 77
    G729_ROW6(ScMulConstInPlace),                                     // 78
    G729_ROW6(ScLongTermPostFilter),                                  // 79
    G729_ROW6(ScAutocorr20),                                          // 80
    G729_ROW6(ScPostFilterTilt20),                                    // 81
    G729_ROW6(ScEnergyNormalize40),                                   // 82
    G729_ROW6(ScPostFilterTilt22),                                    // 83
    G729_ROW6(ScPostFilterPitchSearch),                               // 84
    G729_ROW6(ScGainDecode),                                          // 85
    G729_ROW6(ScLspErasureUpdate),                                    // 86
    G729_ROW6(ScLspDecode),                                           // 87
    G729_ROW6(ScLspDecodeSid),                                        // 88
    G729_ROW6(ScHistStateInit),                                       // 89
    G729_ROW6(ScPhaseDispersion40),                                   // 90
    G729_ROW6(ScGainDecodeMR),                                        // 91
    G729_ROW6(ScHistStateUpdate),                                     // 92
    G729_ROW6(ScMulConstScaled16),                                    // 93
};
