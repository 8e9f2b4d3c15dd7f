// Generic column of the speech-coding primitives, and the bodies every column shares.
#include <cstring>

#define G729_LEVEL 0
#define G729_NS g729_generic
#include "g729/kernels/sc_level.inc"

namespace g729_generic {

int32_t ScIirStateSize(int32_t* size) {
  if (!size) return kPrimNullPointer;
  *g729::U(size) = static_cast<int32_t>(sizeof(ScIirState));
  return kPrimOk;
}

// The size is in bytes, not elements: 62 values of 2 bytes give 124.
int32_t ScState62Size(int32_t* size) {
  if (!size) return kPrimNullPointer;
  *g729::U(size) = 62 * static_cast<int32_t>(sizeof(int16_t));
  return kPrimOk;
}

int32_t ScHistStateSize(int32_t* size) {
  if (!size) return kPrimNullPointer;
  *g729::U(size) = 20;
  return kPrimOk;
}

int32_t ScIirStateInit(const int16_t* coeffs, ScIirState* state) {
  if (!coeffs || !state) return kPrimNullPointer;
  int16_t c[6];
  // Taps arrive as a0, a1, a2, b0, b1, b2. Copying bytes here and into the state avoids relying on
  // the alignment of either pointer.
  std::memcpy(c, coeffs, sizeof(c));
  // Value-initialising clears y1, y2, x1 and x2, so calling this on a state in use also discards
  // its filter history.
  ScIirState s{};
  s.a0 = c[0];
  s.a1 = c[1];
  s.a2 = c[2];
  s.b0 = c[3];
  s.b1 = c[4];
  s.b2 = c[5];
  std::memcpy(state, &s, sizeof(s));
  return kPrimOk;
}

}  // namespace g729_generic
