// State of the second-order IIR filter of the codec's input and output high-pass filters.
#pragma once

#include <cstdint>

struct ScIirState {
  int32_t y1;  // previous output, full 32-bit precision
  int32_t y2;  // the output before y1
  int16_t x1;  // previous input
  int16_t x2;  // the input before x1
  int16_t a0;  // leading denominator tap; kept, not used by the filter
  int16_t a1;
  int16_t a2;
  int16_t b0;
  int16_t b1;
  int16_t b2;
};
static_assert(sizeof(ScIirState) == 24, "the codec allocates the state by its reported size");
