// The NetEq instance record and its two halves: the signal side (decoding and
// output) and the decision side (database, packet buffer, buffer control, events
// and statistics). Laid out in the caller's memory; plain data only.
#pragma once

#include <cstdint>

#include "media/coding/neteq/automode.h"
#include "media/coding/neteq/codec_db.h"
#include "media/coding/neteq/dtmf.h"
#include "media/coding/neteq/neteq.h"
#include "media/coding/neteq/packet_buffer.h"

namespace dederi {

struct NetEqInstance;

// Output kinds reported by GetSpeechOutputType.
enum NetEqOutputType : int {
  kNetEqOutputNormal = 0,
  kNetEqOutputPlc = 1,
  kNetEqOutputCng = 2,
  kNetEqOutputPlcCng = 3,
  kNetEqOutputVadPassive = 4,
};

// Signal-side modes of the last output.
enum NetEqDspMode : int16_t {
  kNetEqModeNormal = 0,
  kNetEqModeExpand = 1,
  kNetEqModeRfc3389Cng = 2,
  kNetEqModeCodecCng = 3,
  kNetEqModeDtmf = 4,
};

constexpr int kNetEqSpeechBufferSamples = 1920;  // 60 ms at 32 kHz
constexpr int kNetEqMaxFrameSamples = 1920;
constexpr int kNetEqWaitingTimes = 100;

struct NetEqDsp {
  NetEqInstance* main;
  uint16_t fs;
  int16_t samplesPerCall;
  NetEqDecoderRecord codec;
  void* cngDecoder;  // CngDecState*, owned by the caller
  int16_t bgnMode;   // 0 on, 1 fade, 2 off
  NetEqToneGenerator tone;
  int16_t tonePosition;
  int16_t speechBuffer[kNetEqSpeechBufferSamples];
  int16_t currentPosition;
  int16_t endPosition;
  uint32_t endTimestamp;  // timestamp just after the last sample in the speech buffer
  int16_t lastMode;
  int16_t lastSpeechType;
  int16_t backgroundNoiseOnly;
  int16_t expandMuteFactor;  // Q14
  // Statistics counters.
  uint32_t expandedSamples;
  uint32_t preemptiveSamples;
  uint32_t acceleratedSamples;
  uint32_t expandedSpeechSamples;
  uint32_t expandedNoiseSamples;
  // Post-decode voice activity detector.
  void* vadState;
  NetEqVadInitFn vadInit;
  NetEqVadSetModeFn vadSetMode;
  NetEqVadDecideFn vadDecide;
  int vadMode;
  int16_t vadLastDecision;
  NetEqMasterSlaveInfo* msInfo;
};

// RFC 3550 style receive counters (kept, not reported).
struct NetEqRtcpStats {
  uint16_t baseSeq;
  uint16_t maxSeq;
  uint32_t cycles;
  uint32_t received;
  uint32_t transit;
  uint32_t jitterQ4;
};

struct NetEqControl {
  NetEqInstance* main;
  NetEqCodecDatabase db;
  NetEqSplitInfo split;
  NetEqPacketBuffer buffer;
  NetEqAutomode automode;
  NetEqEventBuffer events;
  NetEqRtcpStats rtcp;
  NetEqTimestampScaling scaling;
  // Statistics counters.
  uint32_t lostTimestamps;
  uint32_t samplesSinceReport;
  int32_t waitingTimes[kNetEqWaitingTimes];
  int16_t waitingTimeCount;
  int16_t waitingTimeIndex;
  // Stream state.
  uint16_t fs;
  int16_t fsMult;  // 1, 2, 4 or 6 for 8, 16, 32, 48 kHz
  int16_t millisecondsPerCall;
  int16_t samplesPerCall;
  uint32_t ssrc;
  int16_t firstPacket;
  int16_t newCodec;
  int16_t currentCodec;
  int16_t currentPayloadType;
  uint32_t timeStamp;           // current playout timestamp
  uint32_t playedOutTimestamp;  // timestamp of the last played sample
  int16_t avtPlayout;
  int16_t playoutMode;  // 0 normal, 1 off, 2 fax, 3 streaming
  int16_t msMode;       // 0 mono, 1 master, 2 slave
  int16_t oneDescCount;
  int16_t expandCallCount;
  int16_t cngActive;
  int16_t vadMode;
};

struct NetEqInstance {
  NetEqDsp dsp;
  NetEqControl control;
  int16_t errorCode;
  int16_t masterSlaveRole;  // 0 not fixed, 1 master, 2 slave
};

// Decision side: one received packet (arrival time in samples of the output rate).
int RecInInternal(NetEqControl* control, NetEqPacket* packet, uint32_t arrivalTimeSamples);

// Statistics helpers.
uint16_t Q14Ratio(uint32_t numerator, uint32_t denominator);
void RecordWaitingTime(NetEqControl* control, int32_t waitingTime);
void ResetLossCounters(NetEqControl* control);
void RtcpStatsRestart(NetEqRtcpStats* stats, uint16_t sequenceNumber);
void RtcpStatsUpdate(NetEqRtcpStats* stats, uint16_t sequenceNumber, uint32_t timestamp, uint32_t arrival);

}  // namespace dederi
