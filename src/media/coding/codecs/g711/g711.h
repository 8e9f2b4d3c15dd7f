// G.711 A-law and u-law coder: one 8-bit code per 16-bit sample, no state.
#pragma once

#include <cstdint>

namespace dederi {

// Codes are written two per word, the even sample's code in the low byte, so the
// word array read as bytes on a little-endian machine is the payload in sample order.
int16_t G711EncodeA(void* state, const int16_t* samples, int16_t count, int16_t* words);
int16_t G711EncodeU(void* state, const int16_t* samples, int16_t count, int16_t* words);
int16_t G711DecodeA(void* state, const uint8_t* payload, int16_t length, int16_t* samples, int16_t* speechType);
int16_t G711DecodeU(void* state, const uint8_t* payload, int16_t length, int16_t* samples, int16_t* speechType);

// Single-sample helpers.
uint8_t G711LinearToAlaw(int16_t sample);
uint8_t G711LinearToUlaw(int16_t sample);
int16_t G711AlawToLinear(uint8_t code);
int16_t G711UlawToLinear(uint8_t code);

}  // namespace dederi
