// The four-octet telephone-event block (DTMF keys and tones) carried beside the voice payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dederi {

enum { kTelephoneEventBlockSize = 4 };

struct TelephoneEventBlock {
  uint8_t event;      // 0-9 digits, 10 '*', 11 '#', 12-15 A-D, others tones
  bool end;           // E bit
  uint8_t volume;     // -dBm0, 0-63
  uint16_t duration;  // RTP timestamp units since the event's start timestamp
};

// Writes one block; the reserved bit is always sent as 0.
void WriteTelephoneEvent(uint8_t* buffer, const TelephoneEventBlock& block);

// Reads every block of a received payload into `blocks` (at most `maxBlocks`).
// Returns the number of blocks in the payload, or -1 when its length is not a
// multiple of 4.
int32_t ParseTelephoneEvents(const uint8_t* payload, size_t length, TelephoneEventBlock* blocks, size_t maxBlocks);

}  // namespace dederi
