// NetEq telephone events: a small buffer of received RFC 4733 events and the
// two-oscillator DTMF tone generator.
#pragma once

#include <cstdint>

namespace dederi {

struct NetEqEventBuffer {
  int16_t tolerance;  // samples an unterminated event may run past its last known end
  int16_t lag;
  int16_t event[4];  // -1 empty
  int16_t volume[4];
  int16_t ended[4];
  uint32_t start[4];
  uint32_t end[4];
  int16_t count;
  int16_t frameSamples;
};

struct NetEqToneGenerator {
  int16_t restart;
  int16_t low[2];   // last two outputs of the low-group oscillator
  int16_t high[2];  // and of the high-group one
};

int EventBufferInit(NetEqEventBuffer* buffer, int sampleRate, int tolerance);
int EventBufferInsert(NetEqEventBuffer* buffer, const uint8_t* payload, int16_t length, uint32_t timestamp);
// frameSamples when an event plays in the block starting at `current`, else 0.
int EventBufferValue(NetEqEventBuffer* buffer, int16_t* event, int16_t* volume, uint32_t current);
// count -1 means one block. Returns the samples written.
int ToneGenerate(NetEqToneGenerator* generator, int event, int volume, int16_t* output, int sampleRate, int count);

}  // namespace dederi
