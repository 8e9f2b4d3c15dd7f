/*
 * Converts telephone-event blocks to and from their four-byte wire form, most significant duration
 * byte first.
 */
#include "media/rtp/telephone_event.h"

namespace dederi {

void WriteTelephoneEvent(uint8_t* buffer, const TelephoneEventBlock& block) {
  buffer[0] = block.event;
  // End with volume 10 gives 0x8A; a volume above 63 loses its high bits.
  buffer[1] = static_cast<uint8_t>((block.end ? 0x80 : 0x00) | (block.volume & 0x3F));
  buffer[2] = static_cast<uint8_t>(block.duration >> 8);
  buffer[3] = static_cast<uint8_t>(block.duration);
}

int32_t ParseTelephoneEvents(const uint8_t* payload, size_t length, TelephoneEventBlock* blocks, size_t maxBlocks) {
  if (length % kTelephoneEventBlockSize != 0) {
    return -1;
  }
  const size_t count = length / kTelephoneEventBlockSize;
  for (size_t i = 0; i < count && i < maxBlocks; ++i) {
    const uint8_t* p = payload + i * kTelephoneEventBlockSize;
    blocks[i].event = p[0];
    blocks[i].end = (p[1] & 0x80) != 0;
    blocks[i].volume = p[1] & 0x3F;
    blocks[i].duration = static_cast<uint16_t>((p[2] << 8) | p[3]);
  }
  // Counts blocks beyond maxBlocks too, so callers must cap their own loop.
  return static_cast<int32_t>(count);
}

}  // namespace dederi
