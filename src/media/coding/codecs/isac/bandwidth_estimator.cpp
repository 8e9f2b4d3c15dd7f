/*
 * Learns two rates from each incoming payload: the index it carries moves the send averages, while
 * its size and timing move the receive estimate. IsacUpdateFromReceivedPacket decodes both
 * symbols, then calls IsacApplyUplinkIndex and CoreUpdate. CoreUpdate keeps the estimate as an
 * inverse rate with packet headers included and derives the header-free receivedBandwidth from it.
 * IsacGetDownlinkIndex turns that into the index to send and moves receivedBandwidthAverage, the
 * threshold CoreUpdate applies to later packets. IsacInitBandwidthEstimator must run first, since
 * the divisions rely on its nonzero rates.
 */
#include "media/coding/codecs/isac/bandwidth_estimator.h"

#include <cmath>
#include <cstring>

#include "media/coding/codecs/isac/entropy_coder.h"

namespace dederi {

const uint16_t kIsacFrameLengthCdf[4] = {0, 21845, 43690, 65535};

const uint16_t kIsacBandwidthIndexCdf[25] = {0,     2730,  5461,  8191,  10922, 13653, 16383, 19114, 21845,
                                             24575, 27306, 30036, 32767, 35498, 38228, 40959, 43690, 46420,
                                             49151, 51881, 54612, 57343, 60073, 62804, 65535};

const float kIsacWidebandRates[12] = {10000.0f, 11115.3f, 12355.1f, 13733.1f, 15264.8f, 16967.3f,
                                      18859.8f, 20963.3f, 23301.4f, 25900.3f, 28789.0f, 32000.0f};
const float kIsacSuperWidebandRates[24] = {10000.0f, 11115.3f, 12355.1f, 13733.1f, 15264.8f, 16967.3f,
                                           18859.8f, 20963.3f, 23153.1f, 25342.9f, 27532.7f, 29722.5f,
                                           31912.3f, 34102.1f, 36291.9f, 38481.7f, 40671.4f, 42861.2f,
                                           45051.0f, 47240.8f, 49430.6f, 51620.4f, 53810.2f, 56000.0f};

namespace {

constexpr float kHeaderBits = 280000.0f;  // 35 header bytes x 8 x 1000 ms
constexpr float kMinRate = 10000.0f;
constexpr float kMaxRate = 56000.0f;

// Timing restarts from this arrival: the no-update decay counts from 3 s later.
void RestartTiming(IsacBandwidthEstimator* e, uint32_t arrival) {
  e->lastUpdateTimestamp = arrival;
  e->lastReductionTimestamp = arrival + 48000;
  e->packetsSinceUpdate = 0;
}

// Takes send and arrival in 16 kHz samples. Ordinary packets shift the weighted inverse rate; long
// delays set immediate, which cuts the bandwidth at the end and restarts the averaging.
void CoreUpdate(IsacBandwidthEstimator* e, int32_t sequence, int32_t frameMs, uint32_t send, uint32_t arrival,
                size_t bytes) {
  const float f = static_cast<float>(frameMs);
  const float n = static_cast<float>(bytes);
  if (frameMs != e->prevFrameLengthMs) e->headerRate = kHeaderBits / f;
  const float rate = n * 8.0f * 1000.0f / f + e->headerRate;

  if (arrival < e->prevArrivalTimestamp) {  // the clock wrapped or went back
    e->prevArrivalTimestamp = arrival;
    RestartTiming(e, arrival);
    e->prevFrameLengthMs = frameMs;
    e->prevReceivedRate = rate;
    e->prevSequenceNumber = sequence;
    return;
  }
  ++e->packetsSinceUpdate;

  bool immediate = false;
  float correction = 1.0f;
  // The count starts at -9, so ten packets pass through here before one is measured.
  if (e->updateCount < 1) {  // priming: only the time stamps
    RestartTiming(e, arrival);
    ++e->updateCount;
  } else {
    if (e->waitPeriod > 0) --e->waitPeriod;
    if (e->lateWaitPackets > 0) --e->lateWaitPackets;
    const float sendDiff = static_cast<float>(static_cast<uint32_t>(send - e->prevSendTimestamp));

    // No update for a long time while packets keep coming: let the estimate decay.
    if (sendDiff <= 32.0f * f) {
      const float sinceUpdateMs = static_cast<float>(arrival - e->lastUpdateTimestamp) * 1000.0f / 16000.0f;
      // With 30 ms frames, 3 s without an update expects 100 packets, and more than 90 must have
      // arrived for the decay to apply. With fewer, only the timing restarts.
      if (sinceUpdateMs > 3000.0f) {
        const int expected = static_cast<int>(sinceUpdateMs / f);
        if (expected > 0 && static_cast<float>(e->packetsSinceUpdate) / static_cast<float>(expected) > 0.9f) {
          const int32_t since = static_cast<int32_t>(arrival - e->lastReductionTimestamp);
          const float ms = since > 0 ? static_cast<float>(since) * 1000.0f / 16000.0f : 0.0f;
          const float power = std::pow(0.99995f, ms);
          // Dividing the inverse by 0.99995^ms lowers the rate by about 5% per second. A power
          // that underflows to 0 cannot be a divisor, so a fixed 20000 bits/s plus 60 ms headers
          // replaces it.
          if (power > 0.0f)
            e->receivedBandwidthInverse /= power;
          else
            e->receivedBandwidthInverse = 1.0f / 24666.67f;
          e->lastReductionTimestamp = arrival;
        } else {
          RestartTiming(e, arrival);
        }
      }
    } else {
      RestartTiming(e, arrival);
    }

    if (frameMs != e->prevFrameLengthMs) {
      e->updateCount = 10;
      e->headerRate = kHeaderBits / f;
      // The inverse includes headers, whose share changes with the frame length: 20000 bits/s is
      // 1/24667 at 60 ms but 1/29333 at 30 ms.
      e->receivedBandwidthInverse = 1.0f / (static_cast<float>(e->receivedBandwidth) + e->headerRate);
    }

    float arrDiff = static_cast<float>(static_cast<uint32_t>(arrival - e->prevArrivalTimestamp));
    // Lateness is the arrival gap minus the send gap, in samples. When both send stamps are equal,
    // the nominal frame length replaces the send gap.
    const float late = sendDiff > 0.0f ? arrDiff - sendDiff : arrDiff - 16.0f * f;
    if (late > 0.0f && e->lateWaitPackets == 0) {
      ++e->consecutiveLatePackets;
      e->consecutiveLatency += late;
    } else {
      e->consecutiveLatePackets = 0;
      e->consecutiveLatency = 0.0f;
    }
    // The 51st late packet in a row forces a cut. If 30 ms frames each came 10 ms late, lateMs is
    // 510, lateWaitPackets becomes 17 and the correction is 30 / 40 = 0.75.
    if (e->consecutiveLatePackets > 50) {
      const float lateMs = e->consecutiveLatency / 16.0f;
      e->lateWaitPackets = static_cast<int16_t>(lateMs / 30.0f);
      e->waitStartTimestamp = arrival;
      correction = f / (f + lateMs / static_cast<float>(e->consecutiveLatePackets));
      immediate = true;
    }

    // Sequence numbers wrap from 65535 to 0. After a loss the arrival gap spans several frames, so
    // it cannot be set against the size of one packet.
    if (sequence == ((e->prevSequenceNumber + 1) & 0xFFFF)) {
      if (arrDiff > 16.0f * f && e->waitPeriod <= 0) {
        // The limits are 500 ms and 320 ms in samples. Setting waitPeriod also keeps this same
        // packet out of the rate update below.
        if (late > 8000.0f) {
          correction = 0.7f;
          e->waitPeriod = 55;
          e->waitStartTimestamp = arrival;
          immediate = true;
        } else if (late > 5120.0f) {
          correction = 0.8f;
          e->waitPeriod = 44;
          e->waitStartTimestamp = arrival;
          immediate = true;
        }
      }
      // Two packets in a row must exceed the average rate, because the spacing of smaller ones
      // shows the sending pace rather than what the link can carry.
      if (e->prevReceivedRate > e->receivedBandwidthAverage && rate > e->receivedBandwidthAverage &&
          e->waitPeriod <= 0) {
        // A running mean at first, with weight 1/2 at a count of 1; from 100 on the weight stays
        // at 0.01, so the estimate keeps adapting.
        const float weight = e->updateCount < 100 ? 1.0f / static_cast<float>(e->updateCount + 1) : 0.01f;
        ++e->updateCount;
        if (arrDiff < 16.0f * f - 160.0f) arrDiff = 16.0f * f - 160.0f;
        if (arrDiff > 16.0f * f + 400.0f) arrDiff = 16.0f * f + 400.0f;
        // Seconds per bit: 65 payload bytes plus 35 header bytes over 480 samples give 480 / (800
        // x 16000) = 1/26667.
        float inverse = arrDiff / ((n + 35.0f) * 8.0f * 16000.0f);
        if (inverse < 1.0f / (kMaxRate + e->headerRate)) inverse = 1.0f / (kMaxRate + e->headerRate);
        e->receivedBandwidthInverse = weight * inverse + (1.0f - weight) * e->receivedBandwidthInverse;
        RestartTiming(e, arrival);
        const float projectedMs = (n + 35.0f) * 8.0f * 1000.0f / e->receivedBandwidthAverage;
        // Positive when the packet took longer than the average rate predicts. The signed and
        // absolute short-term means use equal weights, so their ratio stays within -1..1.
        const float noise = arrDiff / 16.0f - projectedMs;
        e->jitter = weight * std::fabs(noise) + (1.0f - weight) * e->jitter;
        if (e->jitter > 10.0f) e->jitter = 10.0f;
        e->shortTermAbsJitter = 0.95f * e->shortTermAbsJitter + 0.05f * std::fabs(noise);
        e->shortTermJitter = 0.95f * e->shortTermJitter + 0.05f * noise;
      }
    }
  }

  const float lowestInverse = 1.0f / (kMaxRate + e->headerRate);
  const float highestInverse = 1.0f / (kMinRate + e->headerRate);
  if (e->receivedBandwidthInverse < lowestInverse) e->receivedBandwidthInverse = lowestInverse;
  if (e->receivedBandwidthInverse > highestInverse) e->receivedBandwidthInverse = highestInverse;

  e->prevReceivedRate = rate;
  e->prevFrameLengthMs = frameMs;
  e->prevSequenceNumber = sequence;
  e->prevArrivalTimestamp = arrival;
  e->prevSendTimestamp = send;
  e->maxDelay = 3.0f * e->jitter;
  e->receivedBandwidth = static_cast<int32_t>(1.0f / e->receivedBandwidthInverse - e->headerRate);

  // The cut must also reach the inverse, or the next packet would derive the old bandwidth from it
  // again. A count of 1 gives the next measurement a weight of one half.
  if (immediate) {
    e->receivedBandwidth = static_cast<int32_t>(static_cast<float>(e->receivedBandwidth) * correction);
    if (e->receivedBandwidth < 10000) e->receivedBandwidth = 10000;
    e->updateCount = 1;
    e->consecutiveLatePackets = 0;
    e->consecutiveLatency = 0.0f;
    e->receivedBandwidthAverage = static_cast<float>(e->receivedBandwidth) + e->headerRate;
    e->receivedBandwidthAverageQuantised = static_cast<float>(e->receivedBandwidth);
    e->shortTermJitter = 0.0f;
    e->receivedBandwidthInverse = 1.0f / (static_cast<float>(e->receivedBandwidth) + e->headerRate);
  }
}

}  // namespace

void IsacInitBandwidthEstimator(IsacBandwidthEstimator* e, int encoderKHz, int decoderKHz) {
  std::memset(e, 0, sizeof *e);
  const bool wideDecoder = decoderKHz != 32;
  e->prevFrameLengthMs = wideDecoder ? 60 : 30;
  e->prevReceivedRate = 1.0f;
  e->updateCount = -9;
  // Must match prevFrameLengthMs, because CoreUpdate recomputes the header rate only when the
  // frame length changes.
  e->headerRate = kHeaderBits / static_cast<float>(e->prevFrameLengthMs);
  e->receivedBandwidth = wideDecoder ? 20000 : 56000;
  e->receivedBandwidthAverage = static_cast<float>(e->receivedBandwidth) + e->headerRate;
  e->receivedBandwidthInverse = 1.0f / e->receivedBandwidthAverage;
  e->receivedBandwidthAverageQuantised = static_cast<float>(e->receivedBandwidth);
  e->jitter = 10.0f;
  e->shortTermAbsJitter = 5.0f;
  e->maxDelay = 10.0f;
  e->maxDelayAverageQuantised = 10.0f;
  e->sendBandwidthAverage = encoderKHz == 32 ? 56000.0f : 20000.0f;
  e->sendMaxDelayAverage = 10.0f;
}

int IsacUpdateFromReceivedPacket(IsacBandwidthEstimator* e, const uint8_t* payload, size_t length,
                                 uint16_t sequenceNumber, uint32_t sendTimestamp, uint32_t arrivalTimestamp,
                                 int encoderKHz, int decoderKHz) {
  IsacBitStream stream;
  IsacLoadBitStream(&stream, payload, length < 10 ? length : 10);
  const uint16_t* cdf = kIsacFrameLengthCdf;
  int init = kIsacFrameLengthInit;
  int frameSymbol = 0;
  // The error returns come before the first change to the estimator, so a rejected payload leaves
  // it as it was.
  if (IsacDecodeSymbolsStepwise(&frameSymbol, &stream, &cdf, &init, 1) < 0) return -6640;
  if (frameSymbol != 1 && frameSymbol != 2) return -6630;
  cdf = kIsacBandwidthIndexCdf;
  init = kIsacBandwidthIndexInit;
  int index = 0;
  if (IsacDecodeSymbolsStepwise(&index, &stream, &cdf, &init, 1) < 0) return -6650;
  const int rc = IsacApplyUplinkIndex(e, index, encoderKHz);
  if (rc < 0) return rc;

  // Unsigned differences stay right when the raw stamps wrap. They are halved for a 32 kHz clock
  // and then added to the separate 16 kHz time line of the prev stamps.
  uint32_t sendDiff = sendTimestamp - e->senderTimestamp;
  uint32_t arrivalDiff = arrivalTimestamp - e->receiverTimestamp;
  e->senderTimestamp = sendTimestamp;
  e->receiverTimestamp = arrivalTimestamp;
  if (decoderKHz == 32) {
    sendDiff >>= 1;
    arrivalDiff >>= 1;
  }
  const int32_t frameMs = frameSymbol * 480 / 16;
  CoreUpdate(e, sequenceNumber, frameMs, e->prevSendTimestamp + sendDiff, e->prevArrivalTimestamp + arrivalDiff,
             length);
  return 0;
}

// Each index is one step of a 0.9 / 0.1 average; 2.5 and 0.5 are tenths of 25 ms and 5 ms.
// Wideband index 15 means long delay and 13733.1 bits/s, taking an average of 20000 to about
// 19373.
int IsacApplyUplinkIndex(IsacBandwidthEstimator* e, int index, int encoderKHz) {
  if (index < 0 || index > 23) return -6240;
  if (encoderKHz == 16) {
    const bool longDelay = index >= 12;
    if (longDelay) index -= 12;
    e->sendMaxDelayAverage = 0.9f * e->sendMaxDelayAverage + (longDelay ? 2.5f : 0.5f);
    e->sendBandwidthAverage = 0.9f * e->sendBandwidthAverage + 0.1f * kIsacWidebandRates[index];
  } else {
    e->sendBandwidthAverage = 0.9f * e->sendBandwidthAverage + 0.1f * kIsacSuperWidebandRates[index];
  }
  return 0;
}

int IsacApplyUplinkJitter(IsacBandwidthEstimator* e, int flag) {
  if (flag < 0 || flag > 23) return -6240;
  e->sendMaxDelayAverage = 0.9f * e->sendMaxDelayAverage + (flag > 0 ? 2.5f : 0.5f);
  return 0;
}

int32_t IsacGetDownlinkBandwidth(const IsacBandwidthEstimator* e) {
  const float s = e->shortTermAbsJitter > 0.0f ? e->shortTermJitter / e->shortTermAbsJitter : 0.0f;
  // Packets running late (s above 0) lower the rate and early ones raise it, by at most 30%: s =
  // 0.5 turns 20000 into 18125.
  float rate = static_cast<float>(e->receivedBandwidth) * (1.0f - 0.15f * s - 0.15f * s * s * s);
  int32_t r = static_cast<int32_t>(rate);
  if (r < 10000) r = 10000;
  if (r > 56000) r = 56000;
  return r;
}

void IsacGetDownlinkIndex(IsacBandwidthEstimator* e, int* index, int* jitterFlag, int decoderKHz) {
  int32_t d = static_cast<int32_t>(e->maxDelay);
  if (d < 5) d = 5;
  if (d > 25) d = 25;
  const float delay = static_cast<float>(d);
  const float a = 0.9f * e->maxDelayAverageQuantised;
  // Picks the flag that brings the average nearer the wanted delay, using the smoothing
  // IsacApplyUplinkIndex applies on receipt. With average and delay both 10, a is 9; 9.5 is closer
  // than 11.5, so the flag is 0.
  if ((a + 2.5f - delay) > (delay - a - 0.5f)) {
    *jitterFlag = 0;
    e->maxDelayAverageQuantised = a + 0.5f;
  } else {
    *jitterFlag = 1;
    e->maxDelayAverageQuantised = a + 2.5f;
  }

  const float rate = static_cast<float>(IsacGetDownlinkBandwidth(e));
  const bool wide = decoderKHz != 32;
  const float* table = wide ? kIsacWidebandRates : kIsacSuperWidebandRates;
  int lo = 0, hi = wide ? 11 : 23;
  while (hi > lo + 1) {
    const int mid = (lo + hi) / 2;
    if (rate > table[mid])
      lo = mid;
    else
      hi = mid;
  }
  // The average carries the rounding error forward, so changing indices can express a rate between
  // two steps. With average and rate both 20000 in wideband, step 6 ends 114 too low and step 7
  // ends 96 too high, so 7 is sent.
  const float r = 0.9f * e->receivedBandwidthAverageQuantised - rate;
  const int chosen = std::fabs(0.1f * table[lo] + r) < std::fabs(0.1f * table[hi] + r) ? lo : hi;
  e->receivedBandwidthAverageQuantised = 0.9f * e->receivedBandwidthAverageQuantised + 0.1f * table[chosen];
  *index = wide ? chosen + 12 * *jitterFlag : chosen;
  // Headers are added because CoreUpdate compares this average with rates that include them.
  e->receivedBandwidthAverage = 0.9f * e->receivedBandwidthAverage + 0.1f * (rate + e->headerRate);
}

int32_t IsacGetUplinkBandwidth(const IsacBandwidthEstimator* e) {
  float r = e->sendBandwidthAverage;
  if (r < kMinRate) r = kMinRate;
  if (r > kMaxRate) r = kMaxRate;
  return static_cast<int32_t>(r);
}

int32_t IsacGetUplinkMaxDelay(const IsacBandwidthEstimator* e) {
  int32_t d = static_cast<int32_t>(e->sendMaxDelayAverage);
  if (d < 5) d = 5;
  if (d > 25) d = 25;
  return d;
}

}  // namespace dederi
