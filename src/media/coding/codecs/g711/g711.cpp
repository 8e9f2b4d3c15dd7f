/*
 * Converts between 16-bit samples and 8-bit logarithmic codes made of a sign, a 3-bit segment and
 * a 4-bit step. The block functions run the single-sample helpers over a buffer and return the
 * count they were given, or -1 if it is negative.
 */
#include "media/coding/codecs/g711/g711.h"

namespace dederi {

namespace {

int HighestBit(uint32_t v) {
  // __builtin_clz is undefined for 0.
  return v == 0 ? -1 : 31 - __builtin_clz(v);
}

void PutCode(int16_t* words, int index, uint8_t code) {
  uint16_t w = static_cast<uint16_t>(words[index >> 1]);
  if (index & 1) {
    w = static_cast<uint16_t>((w & 0x00FF) | (code << 8));
  } else {
    w = static_cast<uint16_t>((w & 0xFF00) | code);
  }
  words[index >> 1] = static_cast<int16_t>(w);
}

}  // namespace

uint8_t G711LinearToAlaw(int16_t sample) {
  int x = sample;
  int mask = 0xD5;
  if (x < 0) {
    mask = 0x55;
    // One's complement magnitude: -1 becomes 0 and -32768 becomes 32767, so nothing overflows.
    x = -x - 1;
  }
  // OR with 0xFF puts magnitudes below 256 in segment 0. For 1000 the top bit is 9, so seg is 2,
  // the step is 15 and the code is 0x2F ^ 0xD5 = 0xFA.
  int seg = HighestBit(static_cast<uint32_t>(x) | 0xFF) - 7;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int shift = seg == 0 ? 4 : seg + 3;
  return static_cast<uint8_t>(((seg << 4) | ((x >> shift) & 0x0F)) ^ mask);
}

uint8_t G711LinearToUlaw(int16_t sample) {
  int x = sample;
  int u;
  int mask;
  if (x < 0) {
    u = 131 - x;
    mask = 0x7F;
  } else {
    u = x + 132;
    mask = 0xFF;
  }
  int seg = HighestBit(static_cast<uint32_t>(u) | 0xFF) - 7;
  // Reached from 32636 upwards, where the bias lifts u to 32768; the code for the largest
  // magnitude is returned.
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((u >> (seg + 3)) & 0x0F)) ^ mask);
}

int16_t G711AlawToLinear(uint8_t a) {
  int seg = ((a >> 4) & 7) ^ 5;
  int m = ((a & 0x0F) ^ 5) << 4;
  // Adds half a step, plus the implied leading bit above segment 0. 0xFA gives (240 + 264) << 1 =
  // 1008.
  int v = seg > 0 ? (m + 264) << (seg - 1) : m + 8;
  return static_cast<int16_t>((a & 0x80) ? v : -v);
}

int16_t G711UlawToLinear(uint8_t a) {
  // Undoes the bias after shifting: 0xCE, the code of 1000, gives (140 << 3) - 132 = 988.
  int t = (((~a & 0x0F) * 8) + 132) << (((a >> 4) & 7) ^ 7);
  return static_cast<int16_t>((a & 0x80) ? t - 132 : 132 - t);
}

int16_t G711EncodeA(void*, const int16_t* samples, int16_t count, int16_t* words) {
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) PutCode(words, i, G711LinearToAlaw(samples[i]));
  // Gives the unused high byte of the last word a defined value.
  if (count & 1) PutCode(words, count, 0);
  return count;
}

int16_t G711EncodeU(void*, const int16_t* samples, int16_t count, int16_t* words) {
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) PutCode(words, i, G711LinearToUlaw(samples[i]));
  if (count & 1) PutCode(words, count, 0);
  return count;
}

int16_t G711DecodeA(void*, const uint8_t* payload, int16_t length, int16_t* samples, int16_t* speechType) {
  if (length < 0) return -1;
  for (int i = 0; i < length; ++i) samples[i] = G711AlawToLinear(payload[i]);
  if (speechType) *speechType = 1;
  return length;
}

int16_t G711DecodeU(void*, const uint8_t* payload, int16_t length, int16_t* samples, int16_t* speechType) {
  if (length < 0) return -1;
  for (int i = 0; i < length; ++i) samples[i] = G711UlawToLinear(payload[i]);
  if (speechType) *speechType = 1;
  return length;
}

}  // namespace dederi
