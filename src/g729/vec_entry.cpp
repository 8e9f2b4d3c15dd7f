// Public entry points: each reads the dispatch index and passes its arguments unchanged to
// the body of its row in that column.
#include "g729/prim_dispatch.h"
#include "g729/vec.h"

// Turns a public call into an indirect call through a dispatch table. PrimCurrent is given a
// function-pointer type and a row number, and the pointer it returns is called at once, so a
// status or block comes back to the caller exactly as the chosen body produced it. No argument is
// checked and no pointer is kept here. The row number alone ties a name to its operation, so it
// has to agree with the list in vec.h.
void* VecMalloc(int32_t size) {
  return PrimCurrent<void* (*)(int32_t)>(0)(size);
}
void VecFree(void* block) {
  PrimCurrent<void (*)(void*)>(1)(block);
}
// Taking decltype of the function being defined ties the call to the declared signature; changing
// that signature means changing the row's body in every column too.
int32_t VecZero16(int16_t* dst, int32_t n) {
  return PrimCurrent<decltype(&VecZero16)>(2)(dst, n);
}
int32_t VecSubInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n) {
  return PrimCurrent<decltype(&VecSubInPlaceSat16)>(3)(src, srcDst, n);
}
int32_t VecCopy16(const int16_t* src, int16_t* dst, int32_t n) {
  return PrimCurrent<decltype(&VecCopy16)>(4)(src, dst, n);
}
int32_t VecMove16(const int16_t* src, int16_t* dst, int32_t n) {
  return PrimCurrent<decltype(&VecMove16)>(5)(src, dst, n);
}
// Rows 6 and 11 have the same signature, so a mixed-up number would not show in the types: a = 1,
// b = 5 gives 4 here and 6 there.
int32_t VecSubSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n) {
  return PrimCurrent<decltype(&VecSubSat16)>(6)(a, b, dst, n);
}
int32_t VecShiftRightInPlace16(int32_t shift, int16_t* x, int32_t n) {
  return PrimCurrent<decltype(&VecShiftRightInPlace16)>(7)(shift, x, n);
}
int32_t VecDotProdScaled16(const int16_t* a, const int16_t* b, int32_t n, int32_t* result, int32_t sf) {
  return PrimCurrent<decltype(&VecDotProdScaled16)>(8)(a, b, n, result, sf);
}
int32_t VecSumScaled16(const int16_t* src, int32_t n, int32_t* sum, int32_t sf) {
  return PrimCurrent<decltype(&VecSumScaled16)>(9)(src, n, sum, sf);
}
int32_t VecAbsInPlaceSat16(int16_t* srcDst, int32_t n) {
  return PrimCurrent<decltype(&VecAbsInPlaceSat16)>(10)(srcDst, n);
}
int32_t VecAddSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n) {
  return PrimCurrent<decltype(&VecAddSat16)>(11)(a, b, dst, n);
}
int32_t VecMin16(const int16_t* src, int32_t n, int16_t* min) {
  return PrimCurrent<decltype(&VecMin16)>(12)(src, n, min);
}
int32_t VecAddConstInPlaceSat16(int32_t val, int16_t* srcDst, int32_t n) {
  return PrimCurrent<decltype(&VecAddConstInPlaceSat16)>(13)(val, srcDst, n);
}
int32_t VecShiftLeftInPlace16(int32_t shift, int16_t* x, int32_t n) {
  return PrimCurrent<decltype(&VecShiftLeftInPlace16)>(14)(shift, x, n);
}
int32_t VecShiftRight16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n) {
  return PrimCurrent<decltype(&VecShiftRight16)>(15)(src, shift, dst, n);
}
int32_t VecMax16(const int16_t* src, int32_t n, int16_t* max) {
  return PrimCurrent<decltype(&VecMax16)>(16)(src, n, max);
}
int32_t VecAddInPlaceScaled16(const int16_t* src, int16_t* srcDst, int32_t n, int32_t sf) {
  return PrimCurrent<decltype(&VecAddInPlaceScaled16)>(17)(src, srcDst, n, sf);
}
// shift comes second here and in row 15, but first in the in-place rows 7 and 14.
int32_t VecShiftLeft16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n) {
  return PrimCurrent<decltype(&VecShiftLeft16)>(18)(src, shift, dst, n);
}
