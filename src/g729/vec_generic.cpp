// Generic column: plain integer code, no vector registers. This column is the reference
// every other column must match bit for bit.
#include <cstring>

#include "g729/fixed.h"
#include "g729/prim_status.h"
#include "g729/vec_columns.h"

namespace g729_generic {

using namespace g729;

// Carries out the vector operations one element at a time and keeps no state between calls. The
// Vec bodies test pointers, then the length, then the shift, and return before the first write, so
// the order of the tests decides which status a doubly wrong call gets. Special cases hand over to
// VecZero16 or VecCopy16, which run their own checks and pass the bytes to KrnZeroBytes and
// KrnCopyBytes. Arithmetic is done in a wider type and narrowed at the end by helpers such as
// Sat16 and ScaleToInt32.
void KrnZeroBytes(void* dst, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  // Steps bytewise to a 4-byte boundary; testing n first keeps short runs in bounds. With an
  // address ending in 2 and n = 10, two bytes go here and eight go to the last loop.
  while (n > 0 && (reinterpret_cast<uintptr_t>(d) & 3)) {
    *d++ = 0;
    --n;
  }
  const uint32_t zero = 0;
  for (; n >= 32; n -= 32, d += 32)
    for (int k = 0; k < 32; k += 4) std::memcpy(d + k, &zero, 4);
  for (; n > 0; --n) *d++ = 0;
}

void KrnCopyBytes(const void* src, void* dst, size_t n) {
  auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  while (n > 0 && (reinterpret_cast<uintptr_t>(d) & 3)) {
    *d++ = *s++;
    --n;
  }
  // Only d is aligned by now; s may have any address, which memcpy allows.
  for (; n >= 32; n -= 32, d += 32, s += 32) {
    uint32_t w[8];
    std::memcpy(w, s, 32);
    std::memcpy(d, w, 32);
  }
  for (; n > 0; --n) *d++ = *s++;
}

int32_t VecZero16(int16_t* dst, int32_t n) {
  if (dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  KrnZeroBytes(dst, static_cast<size_t>(n) * 2);
  return kPrimOk;
}

int32_t VecCopy16(const int16_t* src, int16_t* dst, int32_t n) {
  if (src == nullptr || dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  if (src != dst) KrnCopyBytes(src, dst, static_cast<size_t>(n) * 2);
  return kPrimOk;
}

int32_t VecMove16(const int16_t* src, int16_t* dst, int32_t n) {
  if (src == nullptr || dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  auto* s = reinterpret_cast<const unsigned char*>(src);
  auto* d = reinterpret_cast<unsigned char*>(dst);
  const size_t bytes = static_cast<size_t>(n) * 2;
  // The direction keeps overlapping source bytes unread until copied. With s two bytes above d,
  // d[0] takes the old d[2] before d[2] is overwritten. Equal pointers take neither branch.
  if (s > d) {
    for (size_t i = 0; i < bytes; ++i) d[i] = s[i];
  } else if (s < d) {
    // The test comes before the decrement, so the unsigned index ends after byte 0 without
    // wrapping into the loop.
    for (size_t i = bytes; i-- > 0;) d[i] = s[i];
  }
  return kPrimOk;
}

int32_t VecSubInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n) {
  if (src == nullptr || srcDst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // The difference is formed in int, so 32767 - (-1) reaches Sat16 as 32768 and is stored as
  // 32767.
  for (int32_t i = 0; i < n; ++i) U(srcDst)[i] = Sat16(U(srcDst)[i] - U(src)[i]);
  return kPrimOk;
}

int32_t VecSubSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  for (int32_t i = 0; i < n; ++i) U(dst)[i] = Sat16(U(b)[i] - U(a)[i]);
  return kPrimOk;
}

int32_t VecShiftRightInPlace16(int32_t shift, int16_t* x, int32_t n) {
  if (x == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  if (shift < 0) return kPrimNegativeShift;
  if (shift == 0) return kPrimOk;
  for (int32_t i = 0; i < n; ++i) U(x)[i] = ShrSign16(U(x)[i], shift);
  return kPrimOk;
}

namespace {
int32_t ShiftLeftInPlaceInner(int32_t shift, int16_t* x, int32_t n) {
  // Tested before the other checks, as no bit of a 16-bit value survives such a shift; VecZero16
  // then supplies the null and length statuses.
  if (shift > 15) return VecZero16(x, n);
  if (x == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  if (shift < 0) return kPrimNegativeShift;
  if (shift == 0) return kPrimOk;
  for (int32_t i = 0; i < n; ++i) U(x)[i] = ShlWrap16(U(x)[i], shift);
  return kPrimOk;
}
}  // namespace

int32_t VecShiftLeftInPlace16(int32_t shift, int16_t* x, int32_t n) {
  return ShiftLeftInPlaceInner(shift, x, n);
}

int32_t VecShiftRight16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n) {
  if (shift == 0) return VecCopy16(src, dst, n);
  if (src == nullptr || dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  if (shift < 0) return kPrimNegativeShift;
  for (int32_t i = 0; i < n; ++i) U(dst)[i] = ShrSign16(U(src)[i], shift);
  return kPrimOk;
}

int32_t VecShiftLeft16Body(const int16_t* src, int32_t shift, int16_t* dst, int32_t n) {
  if (shift == 0) return VecCopy16(src, dst, n);
  if (shift > 15) {
    // VecZero16 sees only dst, so a null src has to be caught here.
    if (src == nullptr) return kPrimNullPointer;
    return VecZero16(dst, n);
  }
  if (src == nullptr || dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  if (shift < 0) return kPrimNegativeShift;
  for (int32_t i = 0; i < n; ++i) U(dst)[i] = ShlWrap16(U(src)[i], shift);
  return kPrimOk;
}

int32_t VecShiftLeft16(const int16_t* src, int32_t shift, int16_t* dst, int32_t n) {
  return VecShiftLeft16Body(src, shift, dst, n);
}

int32_t VecDotProdScaled16(const int16_t* a, const int16_t* b, int32_t n, int32_t* result, int32_t sf) {
  if (a == nullptr || b == nullptr || result == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // One product can reach 2^30, so two could overflow 32 bits; with n below 2^31 the 64-bit total
  // stays within 2^61.
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += static_cast<int32_t>(U(a)[i]) * U(b)[i];
  // An sf of 40 therefore divides by 2^31, not 2^40.
  sf = sf > 31 ? 31 : (sf < -31 ? -31 : sf);
  *U(result) = ScaleToInt32(total, sf);
  return kPrimOk;
}

int32_t VecSumScaled16(const int16_t* src, int32_t n, int32_t* sum, int32_t sf) {
  if (src == nullptr || sum == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // A block of 65,536 values cannot overflow a 32-bit sum.
  int64_t total = 0;
  // The worst block is 65536 * -32768 = -2^31, which just fits. The 64-bit start keeps start +
  // 65536 from overflowing for large n. For n = 70000 the blocks hold 65536 and 4464 values.
  for (int64_t start = 0; start < n; start += 65536) {
    const int64_t end = n - start > 65536 ? start + 65536 : n;
    int32_t block = 0;
    for (int64_t i = start; i < end; ++i) block += U(src)[i];
    total += block;
  }
  *U(sum) = ScaleToInt32(total, sf);
  return kPrimOk;
}

int32_t VecAbsInPlaceSat16(int16_t* srcDst, int32_t n) {
  if (srcDst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  for (int32_t i = 0; i < n; ++i)
    if (U(srcDst)[i] < 0) U(srcDst)[i] = AbsSat16(U(srcDst)[i]);
  return kPrimOk;
}

int32_t VecAddSat16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  for (int32_t i = 0; i < n; ++i) U(dst)[i] = Sat16(U(a)[i] + U(b)[i]);
  return kPrimOk;
}

int32_t VecAddConstInPlaceSat16(int32_t val, int16_t* srcDst, int32_t n) {
  if (srcDst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // Only the low half counts: 65537 adds 1, and 65536 becomes 0 and leaves the data alone.
  const int16_t v = Low16(val);
  if (v == 0) return kPrimOk;
  for (int32_t i = 0; i < n; ++i) U(srcDst)[i] = Sat16(U(srcDst)[i] + v);
  return kPrimOk;
}

int32_t VecMin16(const int16_t* src, int32_t n, int16_t* min) {
  if (src == nullptr || min == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // Seeding from the first element relies on the n > 0 check above; min is written only after the
  // whole scan.
  int16_t m = U(src)[0];
  for (int32_t i = 1; i < n; ++i)
    if (U(src)[i] < m) m = U(src)[i];
  *U(min) = m;
  return kPrimOk;
}

int32_t VecMax16(const int16_t* src, int32_t n, int16_t* max) {
  if (src == nullptr || max == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  int16_t m = U(src)[0];
  for (int32_t i = 1; i < n; ++i)
    if (U(src)[i] > m) m = U(src)[i];
  *U(max) = m;
  return kPrimOk;
}

int32_t VecAddInPlaceScaled16(const int16_t* src, int16_t* srcDst, int32_t n, int32_t sf) {
  if (src == nullptr || srcDst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // The sum of two elements lies in [-65536, 65534]. Divided by 2^17 it is at most one half in
  // size, which rounds to the even 0; at sf = 16, -65536 still gives -1.
  if (sf > 16) return VecZero16(srcDst, n);
  for (int32_t i = 0; i < n; ++i) U(srcDst)[i] = AddScaledElement16(U(srcDst)[i] + U(src)[i], sf);
  return kPrimOk;
}

int32_t VecShiftRightInPlace32(int32_t shift, int32_t* srcDst, int32_t n) {
  if (srcDst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  if (shift < 0) return kPrimNegativeShift;
  if (shift == 0) return kPrimOk;
  for (int32_t i = 0; i < n; ++i) U(srcDst)[i] = ShrSign32(U(srcDst)[i], shift);
  return kPrimOk;
}

int32_t VecMinIndex16(const int16_t* src, int32_t n, int16_t* pMin, int32_t* pIndex) {
  if (src == nullptr || pMin == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // The index is optional; without it the plain minimum search does the work.
  if (pIndex == nullptr) return VecMin16(src, n, pMin);
  int16_t m = U(src)[0];
  int32_t at = 0;
  // The strict comparison keeps the first of equal minima: 3, 1, 1 gives index 1.
  for (int32_t i = 1; i < n; ++i)
    if (U(src)[i] < m) {
      m = U(src)[i];
      at = i;
    }
  *U(pMin) = m;
  *U(pIndex) = at;
  return kPrimOk;
}

int32_t VecMulConstInPlaceScaled16(int16_t val, int16_t* srcDst, int32_t n, int32_t sf) {
  if (srcDst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // The product is at most 2^30 in size, so dividing by 2^31 or more rounds to 0. At sf = 30 the
  // product 2^30 still gives 1.
  if (val == 0 || sf > 30) return VecZero16(srcDst, n);
  if (sf == 0 && val == 1) return kPrimOk;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = static_cast<int32_t>(U(srcDst)[i]) * val;
    int32_t r;
    if (sf == 0) {
      r = p;
    } else if (sf > 0) {
      // Ties go to the even value: with sf = 1, products 3 and 5 both give 2.
      r = static_cast<int32_t>(RoundShiftEven64(p, sf));
    } else if (sf >= -15) {
      // Saturating first bounds the result by 2^15 * 2^15 = 2^30, so it fits in 32 bits. The last
      // Sat16 still matters: 20000 with sf = -1 becomes 40000, then 32767.
      r = Sat16(p) * (1 << -sf);
    } else {
      // A factor of 65536 or more pushes any nonzero product out of range, so its sign alone
      // decides, and no oversized shift is formed.
      r = p > 0 ? 32767 : (p < 0 ? -32768 : 0);
    }
    U(srcDst)[i] = Sat16(r);
  }
  return kPrimOk;
}

int32_t VecAddInPlaceSat16(const int16_t* src, int16_t* srcDst, int32_t n) {
  if (src == nullptr || srcDst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  for (int32_t i = 0; i < n; ++i) U(srcDst)[i] = Sat16(U(srcDst)[i] + U(src)[i]);
  return kPrimOk;
}

int32_t VecAbsSat16(const int16_t* src, int16_t* dst, int32_t n) {
  if (src == nullptr || dst == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  for (int32_t i = 0; i < n; ++i) U(dst)[i] = AbsSat16(U(src)[i]);
  return kPrimOk;
}

int32_t VecMaxAbs32(const int32_t* src, int32_t n, int32_t* pMaxAbs) {
  if (src == nullptr || pMaxAbs == nullptr) return kPrimNullPointer;
  if (n <= 0) return kPrimBadLength;
  // Magnitudes are kept unsigned because that of INT32_MIN, 2^31, has no int32_t form; the final
  // store cuts it to INT32_MAX.
  uint32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t u = static_cast<uint32_t>(U(src)[i]);
    const uint32_t mag = U(src)[i] < 0 ? 0u - u : u;
    if (mag > m) m = mag;
  }
  *U(pMaxAbs) = m > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(m);
  return kPrimOk;
}

}  // namespace g729_generic

// Both macros must be set before the include below, which stands outside the namespace block
// above.
#define G729_LEVEL 0
#define G729_NS g729_generic
#include "g729/kernels/vec_block_level.inc"
