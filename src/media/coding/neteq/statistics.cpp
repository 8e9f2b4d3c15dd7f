/*
 * Keeps the receiver's counters: a ring of recent waiting times, loss totals and RTCP sequence and
 * jitter state, plus a fixed-point ratio helper. RtcpStatsRestart must run before the first
 * RtcpStatsUpdate of a stream, since updates compare with the stored maximum.
 */
#include "media/coding/neteq/neteq_instance.h"

namespace dederi {

uint16_t Q14Ratio(uint32_t n, uint32_t d) {
  if (n == 0) return 0;
  if (n >= d) return 16384;
  const int s = __builtin_clz(n);
  // n may shift left only by its spare top bits, at most 14; the rest comes off d instead. For 1
  // and 3 this is 16384 / 3 = 5461.
  if (s <= 13) d >>= (14 - s);
  int k = s < 14 ? s : 14;
  while (d > 32767 && k > 0) {
    d >>= 1;
    --k;
  }
  if (d == 0) return 0;
  return static_cast<uint16_t>((n << k) / d);
}

void RecordWaitingTime(NetEqControl* c, int32_t waitingTime) {
  c->waitingTimes[c->waitingTimeIndex] = waitingTime;
  c->waitingTimeIndex = static_cast<int16_t>((c->waitingTimeIndex + 1) % kNetEqWaitingTimes);
  if (c->waitingTimeCount < kNetEqWaitingTimes) c->waitingTimeCount++;
}

void ResetLossCounters(NetEqControl* c) {
  c->lostTimestamps = 0;
  c->samplesSinceReport = 0;
  c->buffer.discardedPackets = 0;
}

void RtcpStatsRestart(NetEqRtcpStats* s, uint16_t seq) {
  s->baseSeq = seq;
  s->maxSeq = seq;
  s->cycles = 0;
  s->received = 0;
  s->transit = 0;
  s->jitterQ4 = 0;
}

void RtcpStatsUpdate(NetEqRtcpStats* s, uint16_t seq, uint32_t timestamp, uint32_t arrival) {
  // The signed 16-bit difference orders numbers across the wrap: 2 after 65534 is 4 ahead and adds
  // a cycle, while an older packet changes neither.
  if (static_cast<int16_t>(seq - s->maxSeq) > 0) {
    if (seq < s->maxSeq) s->cycles += 65536;
    s->maxSeq = seq;
  }
  const uint32_t transit = arrival - timestamp;
  if (s->received > 0) {
    // |D| taken in unsigned arithmetic: a step of -2^31 has no signed magnitude.
    uint32_t d = transit - s->transit;
    if (static_cast<int32_t>(d) < 0) d = 0u - d;
    // J += (|D| - J) / 16, kept in Q4.
    s->jitterQ4 += d - ((s->jitterQ4 + 8) >> 4);
  }
  s->transit = transit;
  s->received++;
}

}  // namespace dederi
