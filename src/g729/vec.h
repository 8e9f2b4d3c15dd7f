// Public entry points of the dispatched vector primitives (dispatch rows 0 to 18).
// Each forwards, unchanged, to the body of the column PrimDispatchIndex selects.
#pragma once

#include <cstdint>

#include "g729/prim_status.h"

// Results. Every primitive but rows 0 and 1 answers a PrimStatus: kPrimOk, kPrimNullPointer when a
// pointer it needs is null (checked first), kPrimBadLength when n is 0 or less, kPrimNegativeShift
// for a negative shift count. A refused call writes nothing. Sums saturate to 32 bits and element
// results to 16 bits without a warning status. The checks have their own order in a few rows:
// - rows 15 and 18 with a shift of 0 are VecCopy16, with its checks;
// - rows 14 and 18 zero the output for shifts above 15, and row 17 for scale factors above 16,
//   through VecZero16 and its checks (row 18 still needs a source pointer);
// - rows 7 and 14 with a shift of 0, and row 13 with a constant whose low 16 bits are 0, change
//   nothing and answer kPrimOk.
// Scale factors (sf) divide by 2^sf for sf > 0, rounding half to even, and multiply by 2^-sf for
// sf < 0 with saturation; row 8 clamps sf to [-31, 31].
//
// Row 0 answers a 32-byte aligned block, or null for a size of 0 or less or when the heap is
// exhausted; row 1 frees such a block and ignores null. VecCopy16 with the same source and
// destination writes nothing; VecMove16 allows any overlap. VecMin16 and VecMax16 read n values
// and write the least or greatest.

void* VecMalloc(int32_t size);                                                              // row 0
void VecFree(void* block);                                                                  // row 1
int32_t VecZero16(int16_t* dst, int32_t n);                                                 // row 2
int32_t VecSubInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n);                 // row 3
int32_t VecCopy16(const int16_t* src, int16_t* dst, int32_t n);                             // row 4
int32_t VecMove16(const int16_t* src, int16_t* dst, int32_t n);                             // row 5
int32_t VecSubSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);           // row 6: b - a
int32_t VecShiftRightInPlace16(int32_t shift, int16_t* x, int32_t n);                       // row 7
int32_t VecDotProdScaled16(const int16_t* a, const int16_t* b, int32_t n, int32_t* result,  // row 8
                           int32_t sf);
int32_t VecSumScaled16(const int16_t* src, int32_t n, int32_t* sum, int32_t sf);            // row 9
int32_t VecAbsInPlaceSat16(int16_t* srcDst, int32_t n);                                     // row 10
int32_t VecAddSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);           // row 11
int32_t VecMin16(const int16_t* src, int32_t n, int16_t* min);                              // row 12
int32_t VecAddConstInPlaceSat16(int32_t val, int16_t* srcDst, int32_t n);                   // row 13
int32_t VecShiftLeftInPlace16(int32_t shift, int16_t* x, int32_t n);                        // row 14
int32_t VecShiftRight16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n);        // row 15
int32_t VecMax16(const int16_t* src, int32_t n, int16_t* max);                              // row 16
int32_t VecAddInPlaceScaled16(const int16_t* src, int16_t* srcDst, int32_t n, int32_t sf);  // row 17
int32_t VecShiftLeft16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n);         // row 18
