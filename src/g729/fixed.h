// Scalar fixed-point helpers shared by every column's code.
//
// They live in an anonymous namespace on purpose: the kernel files are built with
// per-instruction-set flags, and an inline function with external linkage could be
// merged by the linker into a copy compiled for a newer processor than the caller's.
#pragma once

#include <cstdint>

namespace g729 {
namespace {

// Element types for vectors that may start at any byte address, odd ones included: every
// element access that can meet such an address goes through them.
typedef int16_t I16 __attribute__((aligned(1)));
typedef int32_t I32 __attribute__((aligned(1)));
inline I16* U(int16_t* p) {
  return reinterpret_cast<I16*>(p);
}
inline const I16* U(const int16_t* p) {
  return reinterpret_cast<const I16*>(p);
}
inline I32* U(int32_t* p) {
  return reinterpret_cast<I32*>(p);
}
inline const I32* U(const int32_t* p) {
  return reinterpret_cast<const I32*>(p);
}

constexpr int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

constexpr int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// Keeps the low 16 bits as a signed value (wrap-around).
constexpr int16_t Low16(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// Arithmetic right shift of a 16-bit value; counts of 15 or more give the sign (0 or -1).
constexpr int16_t ShrSign16(int16_t v, int32_t s) {
  return static_cast<int16_t>(v >> (s >= 15 ? 15 : s));
}

// Left shift of a 16-bit value keeping the low 16 bits; counts of 16 or more give 0.
constexpr int16_t ShlWrap16(int16_t v, int32_t s) {
  return s >= 16 ? int16_t{0} : Low16(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) << s));
}

// Arithmetic right shift of a 32-bit value; counts of 31 or more give the sign.
constexpr int32_t ShrSign32(int32_t v, int32_t s) {
  return v >> (s >= 31 ? 31 : s);
}

// v / 2^sf rounded to nearest, ties to even, for 1 <= sf <= 62 and |v| < 2^61.
constexpr int64_t RoundShiftEven64(int64_t v, int32_t sf) {
  const int64_t half = (int64_t{1} << (sf - 1)) - 1;
  return (v + half + ((v >> sf) & 1)) >> sf;
}

// An exact 64-bit total scaled by 2^-sf, rounded half to even and saturated to 32 bits.
// Totals stay below 2^61 in magnitude (the dot product's bound), so sf >= 63 always gives 0.
constexpr int32_t ScaleToInt32(int64_t total, int32_t sf) {
  if (sf == 0) return Sat32(total);
  if (sf > 0) return sf >= 63 ? 0 : Sat32(RoundShiftEven64(total, sf));
  const int32_t clipped = Sat32(total);
  if (clipped == 0) return 0;
  if (sf <= -32) return clipped > 0 ? INT32_MAX : INT32_MIN;
  return Sat32(static_cast<int64_t>(clipped) * (int64_t{1} << -sf));
}

// The per-element result of the scaled in-place add: sat16(s * 2^-sf), rounded half to even.
constexpr int16_t AddScaledElement16(int32_t s, int32_t sf) {
  if (sf == 0) return Sat16(s);
  if (sf > 16) return 0;
  if (sf > 0) return static_cast<int16_t>((s + ((1 << (sf - 1)) - 1) + ((s >> sf) & 1)) >> sf);
  if (sf >= -15) return Sat16(Sat16(s) * (1 << -sf));
  return static_cast<int16_t>(s > 0 ? 32767 : (s < 0 ? -32768 : 0));
}

constexpr int16_t AbsSat16(int16_t v) {
  return v == -32768 ? int16_t{32767} : static_cast<int16_t>(v < 0 ? -v : v);
}

// ---- 32-bit arithmetic of the G.729 fixed-point operators

inline int32_t Wrap32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Shl32Wrap(int32_t v, int32_t s) {
  return s >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << s);
}
// sat32(v * 2^s) for s >= 0.
inline int32_t ShlSat32(int32_t v, int32_t s) {
  if (v == 0) return 0;
  if (s >= 31) return v > 0 ? INT32_MAX : INT32_MIN;
  return Sat32(static_cast<int64_t>(v) * (int64_t{1} << s));
}
// sat32(v * 2^s) of a 64-bit value, for 0 <= s <= 31.
inline int32_t ShlSat64To32(int64_t v, int32_t s) {
  if (v > (int64_t{INT32_MAX} >> s)) return INT32_MAX;
  if (v < (int64_t{INT32_MIN} >> s)) return INT32_MIN;
  return static_cast<int32_t>(v * (int64_t{1} << s));
}
inline int32_t Abs32Sat(int32_t v) {
  return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
}
// Normalisation shift: left shifts that bring v to [2^30, 2^31) or [-2^31, -2^30); 0 for 0.
inline int32_t Norm32(int32_t v) {
  return v == 0 ? 0 : __builtin_clrsb(v);
}
inline int32_t Hi(int32_t v) {
  return v >> 16;
}
inline int32_t Lo(int32_t v) {
  return (v >> 1) & 0x7FFF;
}
// (h * l) >> 15 kept as a 16-bit value.
inline int32_t MulHL(int32_t h, int32_t l) {
  return Low16((h * l) >> 15);
}
// Product of two double-precision values, modulo 2^32.
inline int32_t Mpy32(int32_t x, int32_t y) {
  const uint32_t s = static_cast<uint32_t>(Hi(x) * Hi(y)) + static_cast<uint32_t>(MulHL(Hi(x), Lo(y))) +
                     static_cast<uint32_t>(MulHL(Hi(y), Lo(x)));
  return static_cast<int32_t>(s << 1);
}
// num / den for 0 <= num and a normalised positive den, modulo 2^32.
inline int32_t Div32(int32_t num, int32_t den) {
  const int32_t dh = Hi(den);
  const int32_t approx = dh == 0 ? 0x7FFF : Low16((0x3FFF * 32768) / dh);
  const int32_t t = Sub32(INT32_MAX, Wrap32(2 * (int64_t{dh} * approx + ((int64_t{Lo(den)} * approx) >> 15))));
  const int32_t u = Wrap32(int64_t{Hi(t)} * approx + ((int64_t{Lo(t)} * approx) >> 15));
  const int32_t uh = Low16(u >> 15);
  const int32_t ul = u & 0x7FFF;
  const int64_t s = int64_t{uh} * Hi(num) + ((int64_t{uh} * Lo(num)) >> 15) + ((int64_t{Hi(num)} * ul) >> 15);
  return Wrap32(s * 8);
}
// 2 v saturated: 0x7FFFFFFF from 2^30 up, 0x80000000 below -2^30 (a doubled correlation).
inline int32_t DoubleSat(int32_t v) {
  return v > 0x3FFFFFFF ? INT32_MAX : (v < -0x40000000 ? INT32_MIN : 2 * v);
}
inline int16_t Round16(int32_t v) {
  return v >= 0x7FFF8000 ? int16_t{32767} : static_cast<int16_t>((v + 0x8000) >> 16);
}
// The rounding constant of a scale factor: 2^(sf-1), or 0 for sf 0.
inline int32_t RoundConst(int32_t sf) {
  return sf <= 0 ? 0 : static_cast<int32_t>(uint32_t{1} << (sf - 1));
}
// sat16((v + r) >> sf) of a 32-bit product, the addition wrapping; scale factors above 31
// give the rounded value, which is 0 for every 32-bit product.
inline int16_t RoundShiftSat16(int32_t p, int32_t sf) {
  if (sf > 31) return 0;
  return Sat16(Add32(p, RoundConst(sf)) >> sf);
}

}  // namespace
}  // namespace g729
