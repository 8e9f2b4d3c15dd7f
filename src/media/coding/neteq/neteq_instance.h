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

// Signal-side modes: the result of the last operation, reported to the decision side.
enum NetEqDspMode : int16_t {
  kNetEqModeNormal = 0,
  kNetEqModeExpand = 1,
  kNetEqModeMerge = 2,
  kNetEqModeAccelerateSuccess = 3,
  kNetEqModeAccelerateFail = 4,
  kNetEqModeRfc3389Cng = 5,
  kNetEqModeAccelerateLowEnergy = 6,
  kNetEqModeDtmf = 7,
  kNetEqModeLpcNormal = 8,  // normal from a second description
  kNetEqModeCodecCng = 9,
  kNetEqModePreemptiveSuccess = 10,
  kNetEqModePreemptiveFail = 11,
  kNetEqModePreemptiveLowEnergy = 12,
  kNetEqModeFadeToBgn = 13,
  kNetEqModeError = 16,
};
constexpr int16_t kNetEqModeBgnOnlyFlag = 0x200;

constexpr int kNetEqSpeechBufferSamples = 2260;  // 565 per sample-rate factor
constexpr int kNetEqMaxFrameSamples = 3840;      // decoded samples accepted in one call
constexpr int kNetEqWaitingTimes = 100;
constexpr int kNetEqExpandVectorSamples = 640;  // overlap + the largest lag at 32 kHz, with room

struct NetEqExpandState {
  int16_t overlap;
  int16_t consecutiveExpands;
  int16_t arFilter[7];       // Q12
  int16_t arFilterState[6];  // newest first
  int16_t unvoicedGain;
  int16_t unvoicedGainShift;
  int16_t voiceMixTarget;   // Q14
  int16_t voiceMixCurrent;  // Q14
  int16_t vector0[kNetEqExpandVectorSamples];
  int16_t vector1[kNetEqExpandVectorSamples];
  int16_t lags[3];
  int16_t maxLag;
  int16_t lagDirection;
  int16_t lagPosition;
  int16_t expandMuteFactor;  // Q14
  int16_t stopMuting;
  int16_t onset;
  int16_t muteSlope;  // Q20 per sample
};

struct NetEqBackgroundNoise {
  int32_t energy;
  int32_t energyMax;
  int32_t energyUpdate;
  int32_t energyUpdateLow;  // fraction of energyUpdate's growth
  int16_t filterState[8];
  int16_t filter[9];   // Q12
  int16_t muteFactor;  // Q14
  int16_t scale;
  int16_t scaleShift;
  int16_t initialised;
};

// The post-decode voice activity detector.
struct NetEqPostDecodeVad {
  void* state;
  int16_t active;
  int32_t mode;
  int16_t decision;  // 1 speech
  int16_t passiveCalls;
  NetEqVadInitFn init;
  NetEqVadSetModeFn setMode;
  NetEqVadDecideFn decide;
};

struct NetEqDsp {
  NetEqInstance* main;
  int16_t millisecondsPerCall;
  int16_t samplesPerCall;
  int16_t speechBuffer[kNetEqSpeechBufferSamples];
  int32_t currentPosition;  // next sample to play
  int32_t endPosition;      // end of the future samples
  uint32_t endTimestamp;    // timestamp at endPosition
  uint32_t playedTimestamp;
  uint16_t fs;
  int16_t frameLength;
  int16_t mode;        // last operation, with kNetEqModeBgnOnlyFlag
  int16_t muteFactor;  // Q14
  int16_t seedIncrement;
  uint32_t seed;
  int16_t concealedSamples;
  NetEqDecoderRecord codec;
  void* cngDecoder;  // CngDecState*, owned by the caller
  NetEqToneGenerator tone;
  int32_t tonePosition;
  NetEqPostDecodeVad vad;
  NetEqExpandState expand;
  NetEqBackgroundNoise bgn;
  int16_t bgnMode;  // NetEqBgnMode
  int16_t lastSpeechType;
  // Statistics counters.
  uint32_t expandedSamples;
  uint32_t preemptiveSamples;
  uint32_t acceleratedSamples;
  uint32_t expandedSpeechSamples;
  uint32_t expandedNoiseSamples;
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

// Which comfort noise, if any, is running.
enum NetEqCngState : int16_t {
  kNetEqCngNone = 0,
  kNetEqCngRfc3389 = 1,
  kNetEqCngCodec = 2,
};

// The decision side's view of the playout.
struct NetEqBufferStats {
  int16_t cngState;  // NetEqCngState
  int16_t noExpand;  // 1 when the last mode was not an expansion
  int32_t cngPlayedSamples;
  uint16_t averageDelayQ8;
  int16_t maxDelay;
};

struct NetEqControl {
  NetEqInstance* main;
  NetEqBufferStats stats;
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
  int16_t awaitingAudio;  // the stream (re)started and no audio packet has set its timeline yet
  int16_t eventTimeline;  // meanwhile the playout follows a key that came before that audio
  int16_t currentCodec;
  int16_t currentPayloadType;
  uint32_t timeStamp;           // current playout timestamp
  uint32_t playedOutTimestamp;  // timestamp of the last played sample
  int16_t avtPlayout;
  int16_t playoutMode;  // NetEqPlayoutMode
  int16_t msMode;       // NetEqMasterSlaveMode
  int16_t oneDescCount;
  int16_t expandCallCount;
  int16_t cngActive;
  int16_t vadMode;
  int16_t usingStereo;
};

struct NetEqInstance {
  NetEqDsp dsp;
  NetEqControl control;
  int16_t errorCode;
  int16_t masterSlaveRole;  // NetEqMasterSlaveMode; kNetEqMono until the first master or slave call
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
