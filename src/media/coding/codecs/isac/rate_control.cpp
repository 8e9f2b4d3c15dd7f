/*
 * Turns a bottleneck rate into a signal-to-noise target, a frame length and a minimum payload
 * size. The buffer model counts milliseconds of queued data: a frame adds its sending time at the
 * bottleneck and removes its own duration. Call IsacInitRateModel first, then either
 * IsacRateModelMinBytes or IsacRateModelUpdate once per frame, because both drain the same model.
 */
#include "media/coding/codecs/isac/rate_control.h"

#include <algorithm>

namespace dederi {

void IsacInitRateModel(IsacRateModel* m) {
  m->previousExceeded = 0;
  m->exceededAgo = 0;
  m->burstCounter = 0;
  m->initCounter = 15;
  m->stillBuffered = 1.0;
}

double IsacSignalToNoise(double rate, int frameLength) {
  switch (frameLength) {
    case 320:
      return 0.8 * rate / 1000.0 - 30.0;
    case 480:
      return 0.48 * rate / 1000.0 - 23.0;
    case 960:
      return 0.53 * rate / 1000.0 - 23.0;
    default:
      return 0.0;
  }
}

// The thresholds leave a gap, so small rate changes do not flip the length: 480 grows to 960 below
// 18000 but comes back only from 27000.
int IsacNextFrameLength(double bottleneck, int currentFrameLength) {
  switch (currentFrameLength) {
    case 320:
      return bottleneck < 20000 ? 480 : 320;
    case 480:
      if (bottleneck < 18000) return 960;
      return bottleneck > 1000000 ? 320 : 480;
    case 960:
      return bottleneck >= 27000 ? 480 : 960;
    default:
      return currentFrameLength;
  }
}

namespace {

// The buffer drains at the bottleneck while a frame's worth of time passes.
void Drain(IsacRateModel* m, int bytes, int frameLength, double bottleneck) {
  // At 32000 bits/s 100 bytes add 25 ms, while a 480-sample frame removes 30 ms.
  m->stillBuffered += bytes * 8.0 * 1000.0 / bottleneck - frameLength * 1000.0 / 16000.0;
  if (m->stillBuffered < 0.0) m->stillBuffered = 0.0;
}

}  // namespace

int IsacRateModelMinBytes(IsacRateModel* m, int streamBytes, int frameLength, double bottleneck, double maxDelayMs,
                          int bandwidthKHz) {
  const double f = frameLength;
  double rate = 0.0;
  if (m->initCounter > 0) {
    // The old count is tested: starting from 15, ten calls set no minimum and the next five do.
    if (m->initCounter-- <= 5) rate = bandwidthKHz == 8 ? 20000.0 : 56000.0;
  } else if (m->burstCounter > 0) {
    if (m->stillBuffered < 2.0 / 3.0 * maxDelayMs)
      rate = (1.0 + 16.0 * maxDelayMs / (3.0 * f)) * bottleneck;
    else
      rate = std::max((1.0 + 16.0 * (maxDelayMs - m->stillBuffered) / f) * bottleneck, 1.04 * bottleneck);
    --m->burstCounter;
  }
  // 56000 bits/s over 480 samples gives 210 bytes.
  const int minBytes = static_cast<int>(rate * f / 128000.0);
  const int size = std::max(streamBytes, minBytes);
  const int frameMs = static_cast<int>(f * 1000.0 / 16000.0);
  if (size * 8.0 * 16000.0 / f > 1.01 * bottleneck) {
    if (m->previousExceeded) {
      m->exceededAgo = std::max(0, m->exceededAgo - 250);
    } else {
      m->exceededAgo += frameMs;
      m->previousExceeded = 1;
    }
  } else {
    m->previousExceeded = 0;
    m->exceededAgo += frameMs;
  }
  if (m->exceededAgo > 500 && m->burstCounter == 0) m->burstCounter = m->previousExceeded ? 2 : 3;
  Drain(m, size, frameLength, bottleneck);
  return minBytes;
}

void IsacRateModelUpdate(IsacRateModel* m, int streamBytes, int frameLength, double bottleneck) {
  m->initCounter = 0;
  Drain(m, streamBytes, frameLength, bottleneck);
}

}  // namespace dederi
