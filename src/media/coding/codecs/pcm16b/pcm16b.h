// Linear 16-bit PCM in network byte order (L16). No state.
#pragma once

#include <cstdint>

namespace dederi {

int16_t Pcm16bEncode(const int16_t* samples, int16_t count, uint8_t* bytes);
// The payload is read byte-wise, so any alignment works; an odd last byte is ignored.
int16_t Pcm16bDecode(void* state, const uint8_t* payload, int16_t lengthBytes, int16_t* samples, int16_t* speechType);

}  // namespace dederi
