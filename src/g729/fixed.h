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

}  // namespace
}  // namespace g729
