/*
 * Turns received telephone events into DTMF samples in two stages. EventBufferInsert queues up to
 * four events in arrival order and merges repeated packets, and EventBufferValue plays the head of
 * that queue block by block, dropping it when it is over. ToneGenerate takes the event and volume
 * handed out there and runs two recursive oscillators whose state carries the phase from call to
 * call. EventBufferInit has to run first, since the block size it sets drives the event clock.
 */
#include "media/coding/neteq/dtmf.h"

#include <cstdlib>

#include "media/coding/neteq/neteq_error_codes.h"

namespace dederi {

namespace {

// 2 cos(2 pi f / fs) and sin(2 pi f / fs) in Q14 for 697, 770, 852, 941, 1209, 1336,
// 1477 and 1633 Hz at 8, 16 and 32 kHz.
constexpr int16_t kCoefficient[3][8] = {
    {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315},
    {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258},
    {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098},
};
constexpr int16_t kStart[3][8] = {
    {8528, 9315, 10163, 11036, 13323, 14206, 15021, 15708},
    {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801},
    {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164},
};
// round(16141 * 10^(-v/20)), v = 0..36 dB below the maximum.
constexpr int16_t kAmplitude[37] = {16141, 14386, 12821, 11427, 10184, 9077, 8090, 7210, 6426, 5727, 5104, 4549, 4054,
                                    3614,  3221,  2870,  2558,  2280,  2032, 1811, 1614, 1439, 1282, 1143, 1018, 908,
                                    809,   721,   643,   573,   510,   455,  405,  361,  322,  287,  256};
// Row (697..941 Hz) and column (1209..1633 Hz) of each event 0..15.
constexpr int kLowIndex[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
constexpr int kHighIndex[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};

int FrameSamples(int sampleRate) {
  switch (sampleRate) {
    case 8000:
      return 80;
    case 16000:
      return 160;
    case 32000:
      return 320;
    case 48000:
      return 480;
    default:
      return 0;
  }
}

// Remembers the finished event so that its late packets are dropped on insert, and clears playing
// so that the next event chooses its own starting position.
void RemoveFirst(NetEqEventBuffer* b) {
  b->doneEvent = b->event[0];
  b->doneStart = b->start[0];
  b->playing = 0;
  b->position = 0;
  for (int i = 0; i < 3; ++i) {
    b->event[i] = b->event[i + 1];
    b->volume[i] = b->volume[i + 1];
    b->ended[i] = b->ended[i + 1];
    b->start[i] = b->start[i + 1];
    b->end[i] = b->end[i + 1];
  }
  b->event[3] = -1;
  b->volume[3] = 0;
  b->ended[3] = 0;
  b->start[3] = 0;
  b->end[3] = 0;
  if (b->count > 0) b->count--;
}

// Computes y[n] = 2cos(w) * y[n-1] - y[n-2], rounded in Q14. For 697 Hz at 8 kHz the seed {8528,
// 0} gives (27980 * 8528 + 8192) >> 14 = 14564, which is sin(2w).
int16_t Oscillate(int16_t* hist, int16_t coefficient) {
  int32_t y = ((coefficient * hist[0] + 8192) >> 14) - hist[1];
  hist[1] = hist[0];
  hist[0] = static_cast<int16_t>(y);
  return hist[0];
}

}  // namespace

int EventBufferInit(NetEqEventBuffer* b, int sampleRate, int tolerance) {
  int frame = FrameSamples(sampleRate);
  if (frame == 0 || tolerance < 0) return -kNetEqDtmfDecParameterError;
  b->tolerance = static_cast<int16_t>(tolerance);
  b->frameSamples = static_cast<int16_t>(frame);
  b->lag = 0;
  b->count = 0;
  b->playing = 0;
  b->position = 0;
  b->doneEvent = -1;
  b->doneStart = 0;
  for (int i = 0; i < 4; ++i) {
    b->event[i] = -1;
    b->volume[i] = 0;
    b->ended[i] = 0;
    b->start[i] = 0;
    b->end[i] = 0;
  }
  return 0;
}

int EventBufferInsert(NetEqEventBuffer* b, const uint8_t* payload, int16_t length, uint32_t timestamp) {
  if (length != 4) return -kNetEqDtmfInsertError;
  const int event = payload[0];
  const int endBit = (payload[1] & 0x80) ? 1 : 0;
  const int volume = payload[1] & 0x3F;
  const uint32_t duration = (static_cast<uint32_t>(payload[2]) << 8) | payload[3];
  if (event > 15 || volume > 36) return 0;  // not a DTMF key; accepted and ignored
  const uint32_t end = timestamp + duration;
  if (event == b->doneEvent && timestamp == b->doneStart) return 0;

  // An ended entry accepts only further end packets, so a packet of the same key without the end
  // bit opens a new entry as a second press.
  for (int i = b->count - 1; i >= 0; --i) {
    if (b->event[i] != event || (b->ended[i] && !endBit)) continue;
    b->volume[i] = static_cast<int16_t>(volume);
    // The signed difference survives timestamp wrap, and the end only moves later: with start
    // 1000, durations 320 and then 160 leave it at 1320.
    if (static_cast<int32_t>(end - b->end[i]) > 0) b->end[i] = b->start[i] + duration;
    if (endBit) b->ended[i] = 1;
    return 0;
  }
  // With four events queued the last slot is overwritten, so the event now playing is left alone.
  int slot = b->count < 4 ? b->count++ : 3;
  b->event[slot] = static_cast<int16_t>(event);
  b->volume[slot] = static_cast<int16_t>(volume);
  b->ended[slot] = static_cast<int16_t>(endBit);
  b->start[slot] = timestamp;
  b->end[slot] = end;
  return 0;
}

int EventBufferValue(NetEqEventBuffer* b, int16_t* event, int16_t* volume, uint32_t current) {
  if (b->count == 0) return 0;
  const int32_t frame = b->frameSamples;
  const int32_t sinceStart = static_cast<int32_t>(current - b->start[0]);
  if (!b->playing) {
    if (sinceStart < 0) return 0;
    // It starts where the playout stands, unless the playout is more than a packet (20 ms) past
    // its start (it came late, or the playout skipped ahead): then it plays from its beginning.
    // The playout's clock is the end of what is decoded, up to a packet ahead of what is heard.
    b->position = sinceStart <= 2 * frame ? current : b->start[0];
    b->playing = 1;
  } else {
    const uint32_t next = b->position + static_cast<uint32_t>(frame);
    b->position = sinceStart >= 0 && static_cast<int32_t>(current - next) < 0 ? current : next;
  }
  current = b->position;
  *event = b->event[0];
  *volume = b->volume[0];
  const uint32_t blockEnd = current + static_cast<uint32_t>(frame);
  // The event covers this whole block. If it also ends exactly here it goes now, since the next
  // call would otherwise play a block beyond its end.
  if (static_cast<int32_t>(b->end[0] - blockEnd) >= 0) {
    b->lag = 0;
    if (b->end[0] == blockEnd && b->ended[0]) RemoveFirst(b);
  } else if (b->ended[0] || b->count > 1) {
    RemoveFirst(b);
    b->lag = 0;
  } else {
    // No end packet yet and nothing waiting, so the event is stretched until the tolerance runs
    // out. With frame 80, tolerance 240 and a last known end of 1200, the blocks at 1200 to 1440
    // keep it; the one at 1520 has lag 320, still plays, and removes it.
    int32_t lag = static_cast<int32_t>(current - b->end[0]);
    b->lag = static_cast<int16_t>(lag > 32767 ? 32767 : lag < -32768 ? -32768 : lag);
    if (std::abs(lag) > b->tolerance) RemoveFirst(b);
  }
  return b->frameSamples;
}

int ToneGenerate(NetEqToneGenerator* g, int event, int volume, int16_t* output, int sampleRate, int count) {
  if (event < 0 || event >= 16 || volume < 0 || volume > 36 || count < -1) return -kNetEqDtmfDecParameterError;
  int row;
  switch (sampleRate) {
    case 8000:
      row = 0;
      break;
    case 16000:
      row = 1;
      break;
    case 32000:
      row = 2;
      break;
    default:
      return -kNetEqDtmfGenUnknownSampFreq;
  }
  if (count == -1) count = FrameSamples(sampleRate);
  const int lo = kLowIndex[event];
  const int hi = 4 + kHighIndex[event];
  // A set restart begins a new tone; leaving it clear continues the phase, which avoids a click
  // between blocks.
  if (g->restart) {
    g->low[0] = kStart[row][lo];
    g->low[1] = 0;
    g->high[0] = kStart[row][hi];
    g->high[1] = 0;
    g->restart = 0;
  }
  const int32_t amplitude = kAmplitude[volume];
  for (int n = 0; n < count; ++n) {
    int32_t low = Oscillate(g->low, kCoefficient[row][lo]);
    int32_t high = Oscillate(g->high, kCoefficient[row][hi]);
    int32_t mix = high + ((low * 23171 + 16384) >> 15);  // low group 3 dB down
    // The sum fits without saturation: peaks of 16384 + 11585 = 27969 at volume 0 scale to about
    // 27554.
    output[n] = static_cast<int16_t>((mix * amplitude + 8192) >> 14);
  }
  return count;
}

}  // namespace dederi
