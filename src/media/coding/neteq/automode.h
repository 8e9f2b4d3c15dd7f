// NetEq automatic buffer-level control: a histogram of packet inter-arrival times
// gives the optimal buffer level (95 % of arrivals, raised to recurring delay peaks),
// and a low-pass filter tracks the current level once per output call.
#pragma once

#include <cstdint>

namespace dederi {

struct NetEqAutomode {
  uint16_t levelFilterFactor;  // Q8
  uint16_t filteredLevel;      // Q8 packets
  int32_t iatProbability[65];  // Q30
  int16_t iatForgetFactor;     // Q15
  int32_t samplesSinceLastPacket;
  uint16_t optimalLevel;  // Q8 packets
  int16_t packetLengthSamples;
  int16_t lastPacketSpecial;  // 1 after CNG/DTMF or reset, -1 for the first speech packet after one
  uint16_t lastSequenceNumber;
  uint32_t lastTimestamp;
  int32_t timeStretchSamples;
  int16_t timeStretchPending;
  uint32_t timeStretchHoldOff;
  int16_t extraDelayMs;
  uint32_t peakPeriodSamples[8];
  int16_t peakHeightPackets[8];
  int16_t peakIndex;
  uint16_t peakThreshold;
  uint32_t samplesSincePeak;
  uint32_t currentPeakPeriod;
  int16_t currentPeakHeight;
  int16_t peakModeDisabled;
  uint16_t peakFound;
  uint32_t count500ms, count1000ms, count2000ms;
  uint32_t longestGapMs;
  int16_t cumulativeIatQ8;
  int16_t maxCumulativeIatQ8;
  uint32_t samplesSinceMaxCumulative;
};

int AutomodeReset(NetEqAutomode* a, int maxSlots);
int AutomodeSetPacketLength(NetEqAutomode* a, int packetLengthSamples, int sampleRate);
int AutomodeUpdateIat(NetEqAutomode* a, int maxSlots, uint16_t sequenceNumber, uint32_t timestamp, int sampleRate,
                      int streaming);
int AutomodeOptimalLevel(NetEqAutomode* a, int sampleRate, int iat, int streaming);
int AutomodeFilterLevel(int32_t bufferLevel8k, NetEqAutomode* a, int samplesPerCall, int sampleRateFactor);
int32_t AutomodeAverageIat(const NetEqAutomode* a);

}  // namespace dederi
