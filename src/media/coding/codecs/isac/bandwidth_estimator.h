// Bandwidth estimation of the adaptive speech codec. Receive side: from the arrival and
// send times, sequence numbers and sizes of the far end's payloads it estimates the rate
// that comes through and how much arrivals jitter, quantised into the index our payloads
// carry back. Send side: the indices the far end puts into its payloads are smoothed into
// our own send bottleneck and tolerated delay, which the encoder follows in channel-
// adaptive mode. Time stamps are in samples at 16 kHz; rates in bits/s.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dederi {

struct IsacBandwidthEstimator {
  int32_t prevFrameLengthMs;
  int32_t prevSequenceNumber;
  uint32_t prevSendTimestamp;
  uint32_t prevArrivalTimestamp;
  float prevReceivedRate;
  uint32_t lastUpdateTimestamp;
  uint32_t lastReductionTimestamp;
  int32_t updateCount;
  int32_t receivedBandwidth;
  float receivedBandwidthInverse;
  float receivedBandwidthAverage;
  float receivedBandwidthAverageQuantised;
  float jitter;
  float shortTermJitter;
  float shortTermAbsJitter;
  float maxDelay;
  float maxDelayAverageQuantised;
  float headerRate;
  float sendBandwidthAverage;
  float sendMaxDelayAverage;
  int32_t packetsSinceUpdate;
  uint32_t waitStartTimestamp;
  int32_t waitPeriod;
  uint32_t senderTimestamp;
  uint32_t receiverTimestamp;
  uint16_t consecutiveLatePackets;
  float consecutiveLatency;
  int16_t lateWaitPackets;
};

// The two symbols every payload starts with, equiprobable: frame length (1 = 30 ms,
// 2 = 60 ms, 0 invalid) and the bandwidth index (24 steps).
extern const uint16_t kIsacFrameLengthCdf[4];
extern const uint16_t kIsacBandwidthIndexCdf[25];
constexpr int kIsacFrameLengthInit = 1;
constexpr int kIsacBandwidthIndexInit = 7;

// Rates of the bandwidth index: wideband (12 steps, +12 carries the long-delay flag) and
// super-wideband (24 steps; the delay flag travels in the upper band).
extern const float kIsacWidebandRates[12];
extern const float kIsacSuperWidebandRates[24];

void IsacInitBandwidthEstimator(IsacBandwidthEstimator* e, int encoderKHz, int decoderKHz);
// Reads the frame length and bandwidth index from the first (at most 10) payload bytes and
// updates both sides. Returns 0, -6640 / -6630 (frame length undecodable / invalid) or
// -6650 (index undecodable).
int IsacUpdateFromReceivedPacket(IsacBandwidthEstimator* e, const uint8_t* payload, size_t length,
                                 uint16_t sequenceNumber, uint32_t sendTimestamp, uint32_t arrivalTimestamp,
                                 int encoderKHz, int decoderKHz);
// Applies a bandwidth index received from the far end; -6240 outside 0..23.
int IsacApplyUplinkIndex(IsacBandwidthEstimator* e, int index, int encoderKHz);
// Applies the delay flag of a received upper band; -6240 outside 0..23.
int IsacApplyUplinkJitter(IsacBandwidthEstimator* e, int flag);
// The index to send and its delay flag. Moves the smoothed averages: once per frame.
void IsacGetDownlinkIndex(IsacBandwidthEstimator* e, int* index, int* jitterFlag, int decoderKHz);
// Our send bottleneck as the far end sees it, 10000..56000.
int32_t IsacGetUplinkBandwidth(const IsacBandwidthEstimator* e);
// The delay the path tolerates, 5..25 ms.
int32_t IsacGetUplinkMaxDelay(const IsacBandwidthEstimator* e);
// The receive-side rate, corrected by the sign of the recent jitter, 10000..56000.
int32_t IsacGetDownlinkBandwidth(const IsacBandwidthEstimator* e);

}  // namespace dederi
