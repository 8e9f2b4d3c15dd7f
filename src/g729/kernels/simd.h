// SIMD helpers shared by the primitive and kernel code of one vector column. Included by the
// per-column .inc files after G729_LEVEL is defined; like fixed.h they have internal linkage,
// so each instruction-set unit keeps its own copy.
#pragma once

#if G729_LEVEL >= 1
#include <emmintrin.h>

#include <cstdint>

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
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

}  // namespace
}  // namespace g729
#endif
