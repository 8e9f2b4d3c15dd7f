/*
 * Learns a wanted buffer level from packet waits and smooths the level actually held.
 * AutomodeFilterLevel advances the sample counters; on each arrival AutomodeUpdateIat turns the
 * elapsed count into a wait, folds it into the histogram and takes a new target from
 * AutomodeOptimalLevel. AutomodeReset zeroes the packet length, so AutomodeSetPacketLength belongs
 * after it.
 */
#include "media/coding/neteq/automode.h"

#include <algorithm>

#include "media/coding/signal_util.h"

namespace dederi {

namespace {

constexpr int32_t kOne = 1 << 30;  // probability 1.0 in Q30

}  // namespace

int AutomodeReset(NetEqAutomode* a, int maxSlots) {
  if (maxSlots < 2) maxSlots = 10;
  a->filteredLevel = 0;
  a->packetLengthSamples = 0;
  a->peakModeDisabled = 1;
  a->lastPacketSpecial = 1;
  a->peakIndex = -1;
  a->samplesSincePeak = 0;
  a->currentPeakPeriod = 0;
  a->currentPeakHeight = 0;
  a->peakFound = 0;
  for (int i = 0; i < 8; ++i) {
    a->peakPeriodSamples[i] = 0;
    a->peakHeightPackets[i] = 0;
  }
  // Exponential start; the first update replaces it entirely (forget factor 0).
  for (int k = 0; k < 65; ++k) a->iatProbability[k] = (k + 1 < 31 ? (16386 >> (k + 1)) : 0) * 65536;
  a->optimalLevel = static_cast<uint16_t>(std::min(4, 2 * (maxSlots / 2)));
  a->levelFilterFactor = 253;
  a->iatForgetFactor = 0;
  a->samplesSinceLastPacket = 0;
  a->timeStretchPending = 0;
  a->timeStretchHoldOff = 32;
  a->cumulativeIatQ8 = 0;
  a->maxCumulativeIatQ8 = 0;
  return 0;
}

int AutomodeSetPacketLength(NetEqAutomode* a, int length, int sampleRate) {
  if (length <= 0 || sampleRate <= 0) return -1;
  a->packetLengthSamples = static_cast<int16_t>(length);
  a->lastPacketSpecial = 1;
  a->samplesSinceLastPacket = 0;
  // 5/64 s, about 78 ms, in whole packets: 8000 Hz with 160-sample packets gives 625 / 160 = 3.
  a->peakThreshold = static_cast<uint16_t>(((sampleRate >> 6) * 5) / length);
  return 0;
}

int AutomodeUpdateIat(NetEqAutomode* a, int maxSlots, uint16_t seq, uint32_t ts, int sampleRate, int streaming) {
  if (maxSlots < 2 || sampleRate < 1) return -1;

  int32_t tpp = a->packetLengthSamples;
  // After a wrap or reordering this fails and the stored packet length serves instead. Steps of 2
  // in sequence and 320 in timestamp give 160.
  if (seq > a->lastSequenceNumber && ts > a->lastTimestamp) {
    tpp = static_cast<int32_t>((ts - a->lastTimestamp) / static_cast<uint32_t>(seq - a->lastSequenceNumber));
  }

  if (tpp > 0) {
    int32_t iat = a->samplesSinceLastPacket / tpp;

    if (streaming) {
      // Drift in Q8 packets: an on-time packet adds -256 + 256 - 2 = -2, one a full packet late
      // adds 254, so delay builds quickly and leaks away slowly.
      int32_t step = static_cast<int16_t>(a->lastSequenceNumber - seq) * 256 +
                     static_cast<int32_t>((static_cast<int64_t>(a->samplesSinceLastPacket) * 256) / tpp) - 2;
      int32_t cum = std::max<int32_t>(0, Sat16(a->cumulativeIatQ8 + step));
      a->cumulativeIatQ8 = static_cast<int16_t>(cum);
      if (a->cumulativeIatQ8 > a->maxCumulativeIatQ8) {
        a->maxCumulativeIatQ8 = a->cumulativeIatQ8;
        a->samplesSinceMaxCumulative = 0;
      }
      if (a->samplesSinceMaxCumulative > 600u * static_cast<uint32_t>(sampleRate)) {
        a->maxCumulativeIatQ8 = static_cast<int16_t>(std::max(0, a->maxCumulativeIatQ8 - 4));
      }
    }

    // Reordering and loss: a jump by n packets is one arrival n packet times late.
    int32_t jump = static_cast<int16_t>(seq - a->lastSequenceNumber);
    // After two lost packets jump is 3, and a wait of 3 packet times counts as 1. A packet one
    // behind the last adds 2.
    if (jump > 1) {
      iat -= std::min(iat, jump - 1);
    } else if (jump < 0) {
      iat += 1 - jump;
    }
    iat = std::min(iat, 64);

    for (int k = 0; k < 65; ++k) {
      a->iatProbability[k] =
          static_cast<int32_t>((static_cast<int64_t>(a->iatProbability[k]) * a->iatForgetFactor) >> 15);
    }
    a->iatProbability[iat] += (32768 - a->iatForgetFactor) * 32768;
    // Climbs 0, 8187, 14327 and stalls at 32745, so early packets weigh heavily and later ones
    // settle at 23/32768.
    a->iatForgetFactor = static_cast<int16_t>(a->iatForgetFactor + ((32748 - a->iatForgetFactor) >> 2));

    int64_t sum = 0;
    for (int k = 0; k < 65; ++k) sum += a->iatProbability[k];
    // Truncation in the decay can lose almost one unit per bin. The pass below works the sum back
    // towards 1.0, changing a bin by at most a sixteenth.
    int64_t excess = sum - kOne;
    for (int k = 0; k < 65 && excess != 0; ++k) {
      int32_t part = a->iatProbability[k] >> 4;
      if (excess > 0) {
        int32_t take = static_cast<int32_t>(std::min<int64_t>(part, excess));
        a->iatProbability[k] -= take;
        excess -= take;
      } else {
        int32_t add = static_cast<int32_t>(std::min<int64_t>(part, -excess));
        a->iatProbability[k] += add;
        excess += add;
      }
    }

    int level = AutomodeOptimalLevel(a, sampleRate, iat, streaming);
    if (level > 0) {
      if (streaming) level = std::max<int>(level, a->maxCumulativeIatQ8);
      a->optimalLevel = static_cast<uint16_t>(level);
    }
    int slots = maxSlots;
    if (a->extraDelayMs > 0 && a->packetLengthSamples > 0) {
      slots -= ((a->extraDelayMs / a->packetLengthSamples) * sampleRate) / 1000;
      slots = std::max(slots, 1);
    }
    // Leaves a quarter of the slots free: 10 slots cap the target at 1920, or 7.5 packets.
    a->optimalLevel = static_cast<uint16_t>(std::min<int>(a->optimalLevel, slots * 256 * 3 / 4));
  }

  uint32_t gapMs = static_cast<uint32_t>((static_cast<int64_t>(a->samplesSinceLastPacket) * 1000) / sampleRate);
  if (gapMs > 2000) {
    a->count2000ms++;
  } else if (gapMs > 1000) {
    a->count1000ms++;
  } else if (gapMs > 500) {
    a->count500ms++;
  }
  a->longestGapMs = std::max(a->longestGapMs, gapMs);

  a->lastSequenceNumber = seq;
  a->lastTimestamp = ts;
  a->samplesSinceLastPacket = 0;
  return 0;
}

int AutomodeOptimalLevel(NetEqAutomode* a, int sampleRate, int iat, int streaming) {
  if (sampleRate < 1) return -1;
  // Share of arrivals allowed to exceed the target: 0.05 % when streaming, otherwise 5 %.
  const int32_t limit = streaming ? 536871 : 53687091;

  int b = 64;
  int64_t sum = a->iatProbability[0];
  // Starting at bin 1 keeps the target at one packet or more. Bins of 0.5, 0.3 and 0.16 leave 0.04
  // after k = 2, so b is 2 without streaming.
  for (int k = 1; k <= 64; ++k) {
    sum += a->iatProbability[k];
    if (kOne - sum <= limit) {
      b = k;
      break;
    }
  }

  if (b <= 1) {
    a->levelFilterFactor = 251;
  } else if (b <= 3) {
    a->levelFilterFactor = 252;
  } else if (b <= 7) {
    a->levelFilterFactor = 253;
  } else {
    a->levelFilterFactor = 254;
  }

  if (a->peakThreshold + b < iat || 2 * b < iat) {
    const uint32_t fs = static_cast<uint32_t>(sampleRate);
    // The first peak only starts the clock; the next two, if each follows within 10 s, take
    // peakModeDisabled from 2 to 0. A gap of 10 to 20 s restarts the clock without being recorded.
    if (a->peakIndex == -1) {
      a->peakIndex = 0;
      a->peakModeDisabled = 2;
    } else if (a->samplesSincePeak <= 10 * fs) {
      a->peakPeriodSamples[a->peakIndex] = a->samplesSincePeak;
      a->peakHeightPackets[a->peakIndex] = static_cast<int16_t>(std::min(iat, 32767));
      a->peakIndex = static_cast<int16_t>((a->peakIndex + 1) & 7);
      a->currentPeakHeight = 0;
      a->currentPeakPeriod = 0;
      for (int i = 0; i < 8; ++i) {
        a->currentPeakHeight = std::max(a->currentPeakHeight, a->peakHeightPackets[i]);
        a->currentPeakPeriod = std::max(a->currentPeakPeriod, a->peakPeriodSamples[i]);
      }
      a->peakModeDisabled >>= 1;
    } else if (a->samplesSincePeak > 20 * fs) {
      for (int i = 0; i < 8; ++i) {
        a->peakPeriodSamples[i] = 0;
        a->peakHeightPackets[i] = 0;
      }
      a->peakIndex = -1;
      a->currentPeakHeight = 0;
      a->currentPeakPeriod = 0;
    }
    a->samplesSincePeak = 0;
  }

  // Peak mode lapses once twice the longest recorded period passes without another peak.
  a->peakFound = (a->peakModeDisabled == 0 && a->samplesSincePeak <= 2 * a->currentPeakPeriod) ? 1 : 0;
  if (a->peakFound) b = std::max<int>(b, a->currentPeakHeight);

  int result = b * 256;
  // The caller keeps 16 bits, where a multiple of 65536 would read as zero.
  if ((result & 0xFFFF) == 0) result = 256;
  return result;
}

int AutomodeFilterLevel(int32_t bufferLevel8k, NetEqAutomode* a, int samplesPerCall, int sampleRateFactor) {
  if (samplesPerCall <= 0 || sampleRateFactor <= 0) return -1;
  int32_t level = a->packetLengthSamples > 0 ? (sampleRateFactor * bufferLevel8k) / a->packetLengthSamples : 0;
  // The weights sum to 256, so a steady level of 2 packets holds at 506 + 6 = 512.
  a->filteredLevel =
      static_cast<uint16_t>(((a->filteredLevel * a->levelFilterFactor) >> 8) + (256 - a->levelFilterFactor) * level);
  if (a->timeStretchPending) {
    if (a->packetLengthSamples > 0) {
      // Applies a time stretch at once instead of letting the filter catch up: 80 samples of a
      // 160-sample packet take off 128.
      int32_t f = a->filteredLevel - (a->timeStretchSamples * 256) / a->packetLengthSamples;
      a->filteredLevel = static_cast<uint16_t>(std::max(0, f));
    }
    a->timeStretchPending = 0;
    a->timeStretchHoldOff = 32;
  }
  a->samplesSinceLastPacket += samplesPerCall;
  a->samplesSincePeak += static_cast<uint32_t>(samplesPerCall);
  a->samplesSinceMaxCumulative += static_cast<uint32_t>(samplesPerCall);
  // From 32 this reaches zero on the sixth call, counting the one that set it.
  a->timeStretchHoldOff >>= 1;
  return 0;
}

int32_t AutomodeAverageIat(const NetEqAutomode* a) {
  int64_t sum = 0;
  for (int k = 0; k < 65; ++k) sum += static_cast<int64_t>(k) * (a->iatProbability[k] >> 6);
  // Mean wait minus one packet, in millionths: the sum is Q24, and 15625 / 2^18 rescales it. A
  // mean of 1.5 packets gives 500000.
  return static_cast<int32_t>((((sum - (1 << 24)) >> 7) * 15625) >> 11);
}

}  // namespace dederi
