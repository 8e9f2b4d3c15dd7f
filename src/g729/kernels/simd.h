// SIMD helpers shared by the primitive and kernel code of one vector column. Included by the
// per-column .inc files after G729_LEVEL is defined; like fixed.h they have internal linkage,
// so each instruction-set unit keeps its own copy.
#pragma once

#if G729_LEVEL >= 1
#include <emmintrin.h>
#if G729_LEVEL >= 4
#include <smmintrin.h>
#endif

#include <cstdint>

#include "g729/fixed.h"

namespace g729 {
namespace {

inline __m128i LoadU(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void StoreU(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
// The eight exact 32-bit products of two vectors of 16-bit values, low and high four.
inline void Products(__m128i a, __m128i b, __m128i* lo, __m128i* hi) {
  const __m128i l = _mm_mullo_epi16(a, b), h = _mm_mulhi_epi16(a, b);
  *lo = _mm_unpacklo_epi16(l, h);
  *hi = _mm_unpackhi_epi16(l, h);
}
// sat16((p + r) >> sf) of eight 32-bit values, the addition wrapping, 0 <= sf <= 31.
inline __m128i RoundShiftPack(__m128i lo, __m128i hi, __m128i r, __m128i sf) {
  lo = _mm_sra_epi32(_mm_add_epi32(lo, r), sf);
  hi = _mm_sra_epi32(_mm_add_epi32(hi, r), sf);
  return _mm_packs_epi32(lo, hi);
}
// The four 32-bit lanes of v added together, modulo 2^32.
inline uint32_t AddLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
// The low 16 bits of eight 32-bit values.
inline __m128i PackLow16(__m128i lo, __m128i hi) {
#if G729_LEVEL >= 4
  // Masked to 0 .. 65535, which the unsigned pack keeps as they are.
  const __m128i low = _mm_set1_epi32(0xFFFF);
  return _mm_packus_epi32(_mm_and_si128(lo, low), _mm_and_si128(hi, low));
#else
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
#endif
}

// Lanes 8 - r .. 7 of LoadU(kKeepHigh + r) are all ones, the others zero (0 <= r <= 8).
alignas(16) constexpr int16_t kKeepHigh[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
// sum over i < len of a[i] b[i] modulo 2^32, eight products per step, nothing read outside
// a[0 .. len - 1] and b[0 .. len - 1].
inline __m128i DotLanes16(const int16_t* a, const int16_t* b, int32_t len) {
  __m128i acc = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= len; i += 8) acc = _mm_add_epi32(acc, _mm_madd_epi16(LoadU(a + i), LoadU(b + i)));
  if (i < len && len >= 8) {
    const __m128i keep = LoadU(kKeepHigh + (len - i));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_and_si128(LoadU(a + len - 8), keep), LoadU(b + len - 8)));
  } else if (i < len) {
    uint32_t s = 0;
    for (; i < len; ++i) s += static_cast<uint32_t>(U(a)[i] * U(b)[i]);
    acc = _mm_cvtsi32_si128(static_cast<int32_t>(s));
  }
  return acc;
}

}  // namespace
}  // namespace g729
#endif
