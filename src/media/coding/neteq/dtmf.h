// NetEq telephone events: a small buffer of received RFC 4733 events and the
// two-oscillator DTMF tone generator.
//
// The first event plays on its own clock, which moves one block per played block: a playout that
// skips ahead meanwhile (an accelerate, a late packet after concealment, a burst after a stall)
// does not cut the tone, and an event that arrives after the playout has passed its start by more
// than a packet plays from its beginning. The clock never runs ahead of the playout, so a playout that is slower than
// the event's time (a stretch) holds the tone as long as before.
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
  int16_t playing;     // the first event has started; position is its clock
  uint32_t position;   // timestamp, in the first event's time, of the block it plays now
  int16_t doneEvent;   // the last event played out (-1 none) and its start: late copies of its
  uint32_t doneStart;  // packets (repeated end packets) must not play it again
};

struct NetEqToneGenerator {
  int16_t restart;
  int16_t low[2];   // last two outputs of the low-group oscillator
  int16_t high[2];  // and of the high-group one
};

int EventBufferInit(NetEqEventBuffer* buffer, int sampleRate, int tolerance);
int EventBufferInsert(NetEqEventBuffer* buffer, const uint8_t* payload, int16_t length, uint32_t timestamp);
// Packets of an event that already played out are accepted and ignored.
// frameSamples when an event plays in the block the playout starts at `current`, else 0. Called
// once per played block: each call that returns frameSamples has played one block of the event.
int EventBufferValue(NetEqEventBuffer* buffer, int16_t* event, int16_t* volume, uint32_t current);
// count -1 means one block. Returns the samples written.
int ToneGenerate(NetEqToneGenerator* generator, int event, int volume, int16_t* output, int sampleRate, int count);

}  // namespace dederi
