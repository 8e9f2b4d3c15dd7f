/*
 * Moves samples to and from bytes by shifts, high byte first, so the result does not depend on the
 * host's byte order.
 */
#include "media/coding/codecs/pcm16b/pcm16b.h"

namespace dederi {

int16_t Pcm16bEncode(const int16_t* samples, int16_t count, uint8_t* bytes) {
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    uint16_t s = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(s >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
  }
  return static_cast<int16_t>(2 * count);
}

int16_t Pcm16bDecode(void*, const uint8_t* payload, int16_t lengthBytes, int16_t* samples, int16_t* speechType) {
  int n = lengthBytes > 0 ? lengthBytes / 2 : 0;
  for (int i = 0; i < n; ++i) {
    // Bytes 0xFF 0xFE combine to 65534, which the cast turns into -2.
    samples[i] = static_cast<int16_t>((payload[2 * i] << 8) | payload[2 * i + 1]);
  }
  if (speechType) *speechType = 1;
  return static_cast<int16_t>(n);
}

}  // namespace dederi
