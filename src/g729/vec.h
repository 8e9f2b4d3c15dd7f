// Public entry points of the dispatched vector primitives (dispatch rows 0 to 18).
// Each forwards, unchanged, to the body of the column PrimDispatchIndex selects.
#pragma once

#include <cstdint>

#include "g729/prim_status.h"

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
