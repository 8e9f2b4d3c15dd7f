// NetEq: the receive-side jitter buffer and playout engine. Plain functions over
// one instance record in caller-provided memory; NetEq allocates nothing and takes
// no lock (the caller serialises every call on one instance).
#pragma once

#include <cstdint>

namespace dederi {

using NetEqDecodeFn = int16_t (*)(void* state, const uint8_t* payload, int16_t lengthBytes, int16_t* out,
                                  int16_t* speechType);
using NetEqConcealFn = int16_t (*)(void* state, int16_t* out, int16_t frames);
using NetEqDecoderInitFn = int16_t (*)(void* state);
using NetEqAddLatePacketFn = int16_t (*)(void* state, const uint8_t* payload, int16_t lengthBytes);
using NetEqGetMDInfoFn = int16_t (*)(void* state);
using NetEqGetPitchFn = int16_t (*)(void* state, int16_t* pitch);
using NetEqUpdateBweFn = int16_t (*)(void* state, const uint8_t* payload, int32_t lengthBytes, uint16_t sequenceNumber,
                                     uint32_t sendTimestamp, uint32_t arrivalTime);
using NetEqGetErrorCodeFn = int16_t (*)(void* state);

using NetEqVadInitFn = int (*)(void* vadState);
using NetEqVadSetModeFn = int (*)(void* vadState, int mode);
using NetEqVadDecideFn = int (*)(void* vadState, int sampleRate, int16_t* samples, int count);

// A decoder entry handed to CodecDB_Add.
struct NetEqCodecDef {
  int codec;  // codec kind 1..40
  int payloadType;
  NetEqDecodeFn decode;
  NetEqDecodeFn decodeRedundant;  // null: decode is used
  NetEqConcealFn conceal;
  NetEqDecoderInitFn init;
  NetEqAddLatePacketFn addLatePacket;
  NetEqGetMDInfoFn getMultipleDescriptionInfo;
  NetEqGetPitchFn getPitch;
  NetEqUpdateBweFn updateBandwidthEstimate;
  NetEqGetErrorCodeFn getErrorCode;
  void* state;  // owned by the caller
  uint16_t sampleRate;
};

struct NetEqRTPInfo {
  uint8_t payloadType;
  uint16_t sequenceNumber;
  uint32_t timeStamp;
  uint32_t SSRC;
  uint8_t markerBit;
};

// Shared by a master and a slave instance playing two channels of one stream.
// An instance's part in a stereo pair (NetEqMasterSlaveInfo::mode).
enum NetEqMasterSlaveMode : int {
  kNetEqMono = 0,
  kNetEqMaster = 1,
  kNetEqSlave = 2,
};

// What the master tells its slave beside the instruction (NetEqMasterSlaveInfo::extraInfo).
enum NetEqMasterSlaveExtra : int {
  kNetEqExtraNone = 0,
  kNetEqExtraStretchFailed = 1,
  kNetEqExtraNoStretchOnSlave = 2,
  kNetEqExtraToneOverSpeech = 3,
  kNetEqExtraToneOnly = 4,
};

// SetPlayoutMode's modes.
enum NetEqPlayoutMode : int {
  kNetEqPlayoutOn = 0,
  kNetEqPlayoutOff = 1,
  kNetEqPlayoutFax = 2,
  kNetEqPlayoutStreaming = 3,
};

// SetBGNMode's modes: background noise after long expansions kept, faded out, or off.
enum NetEqBgnMode : int {
  kNetEqBgnOn = 0,
  kNetEqBgnFade = 1,
  kNetEqBgnOff = 2,
};

struct NetEqMasterSlaveInfo {
  int32_t mode;       // NetEqMasterSlaveMode
  int32_t extraInfo;  // NetEqMasterSlaveExtra
  uint16_t instruction;
  int16_t distortionLag;
  int16_t correlationLag;
  int16_t bestIndex;
  uint32_t endTimestamp;
  int32_t samplesLeft;
};

struct NetEqNetworkStatistics {
  uint16_t bufferSizeMs;
  uint16_t preferredBufferSizeMs;
  uint16_t jitterPeaksFound;
  uint16_t packetLossRate;  // Q14
  uint16_t discardRate;     // Q14
  uint16_t expandRate;      // Q14
  uint16_t preemptiveRate;  // Q14
  uint16_t accelerateRate;  // Q14
  int32_t clockDriftPpm;
};

namespace neteq {

// Unless a group says otherwise, each call answers 0 on success and -1 on failure. A null instance
// fails with nothing recorded; an instance whose record was overwritten (its self-pointers broken)
// fails with -kNetEqCorruptInstance recorded; every other failure records its code, positive, for
// GetErrorCode.

// ---- Creating an instance ----
// AssignSize: the bytes an instance needs (into *sizeBytes when not null); always 0.
// Assign: clears `memory` into an 8 kHz instance without codecs and stores it in *instance; -1 only
// for a null argument, with nothing recorded.
// Init: restarts the instance at 8000, 16000 or 32000 Hz (any other rate fails with
// kNetEqCodecDbUnsupportedFs). The packet buffer is flushed, the VAD uninstalled, the statistics
// and the recorded error restarted; the codecs and the buffer memory stay.
// GetRecommendedBufferSize: slots and bytes for the largest of `codecs` on `networkType` 0..4 (each
// scaled by 1, 4, 4, 8 or 20). An unknown network type answers 0 and 0 and fails; an unknown codec
// fails after the known ones are counted, so both outputs stay usable.
// AssignBuffer: hands the packet buffer `maxSlots` (2..600) slots in `memory`; fails for null
// memory, a slot count outside that range, or memory too small for the slots' tables.
int AssignSize(int* sizeBytes);
int Assign(void** instance, void* memory);
int Init(void* instance, uint16_t sampleRateHz);
int GetRecommendedBufferSize(void* instance, const int* codecs, int count, int networkType, int* maxSlots,
                             int* maxBytes);
int AssignBuffer(void* instance, int maxSlots, void* memory, int memoryBytes);

// ---- Settings ----
// FlushBuffers drops every waiting packet. SetExtraDelay takes 0..1000 ms (else
// kNetEqFaultyDelayValue); SetPlayoutMode a NetEqPlayoutMode (else kNetEqFaultyPlayoutMode).
// SetBGNMode stores any value unchecked; GetBGNMode answers it (a null `mode` fails, nothing recorded).
int FlushBuffers(void* instance);
int SetAVTPlayout(void* instance, int on);
int SetExtraDelay(void* instance, int ms);
int SetPlayoutMode(void* instance, int mode);
int SetBGNMode(void* instance, int mode);
int GetBGNMode(void* instance, int* mode);

// ---- Codecs ----
// CodecDB_Add fails for a null definition or with the codec table's own code (unknown codec, table
// full, payload type taken); CodecDB_Remove with the table's code for a codec not in it.
int CodecDB_Add(void* instance, const NetEqCodecDef* codec);
int CodecDB_Remove(void* instance, int codec);

// ---- Packets in, audio out ----
// RecInRTPStruct: one received packet (arrival in samples of the sampling clock). A null header, or
// a null payload with a length, fails; so does a packet the buffer or codec table refuses.
// RecOut: the next 10 ms of audio into `output`, and its sample count into *samples, which is set
// even when producing fails (the output then holds what the failing step left).
// RecOutMasterSlave: the same for one channel of a stereo pair. A null `msInfo` fails with
// -kNetEqOtherErrorNumber recorded, and an instance that played the other part before with
// -kNetEqIllegalMasterSlaveSwitch (both negative, unlike the other codes).
// GetMasterSlaveInfoSize: sizeof(NetEqMasterSlaveInfo), never fails.
int RecInRTPStruct(void* instance, const NetEqRTPInfo* rtp, const uint8_t* payload, int16_t payloadLengthBytes,
                   uint32_t arrivalTimeSamples);
int RecOut(void* instance, int16_t* output, int16_t* samples);
int RecOutMasterSlave(void* instance, int16_t* output, int16_t* samples, NetEqMasterSlaveInfo* msInfo,
                      int16_t isMaster);
int GetMasterSlaveInfoSize();

// ---- What was played ----
// GetSpeechTimeStamp: the RTP timestamp of the last sample played (scaled back for codecs whose RTP
// clock differs from their rate). GetSpeechOutputType: what the last RecOut produced (a
// kNetEqOutput* value). A null output pointer fails for both, with nothing recorded.
// getNetworkStatistics: the statistics since the last call, which restarts them.
// getRawFrameWaitingTimes: the count of waiting times (ms, at most 32767 each) copied into `out`, at
// most `maxCount` (a negative count is 0); the ones not copied are dropped with the rest, since the
// call empties the list. A null `out` fails only when there is something to copy.
int GetSpeechTimeStamp(void* instance, uint32_t* timestamp);
int GetSpeechOutputType(void* instance, int* type);
int getNetworkStatistics(void* instance, NetEqNetworkStatistics* stats);
int getRawFrameWaitingTimes(void* instance, int maxCount, int16_t* out);

// ---- Post-decode voice detection ----
// setVADinstance installs the detector when `vadState` and all three functions are given and uninstalls
// it otherwise (0 either way); it fails, leaving none installed and nothing recorded, when the
// detector's init or setMode answers non-zero. The detector runs only at 8 and 16 kHz.
// setVADmode keeps the mode for later detectors and answers the installed one's setMode (0 without one).
int setVADinstance(void* instance, void* vadState, NetEqVadInitFn init, NetEqVadSetModeFn setMode,
                   NetEqVadDecideFn decide);
int setVADmode(void* instance, int mode);
inline int SetVADmode(void* instance, int mode) {
  return setVADmode(instance, mode);
}

// ---- Errors ----
// GetErrorCode: the last recorded code (0 after Init; negative for the corrupt-instance and
// master/slave failures above), or -1 for a null instance. Codes stay until the next failure or Init.
// GetErrorName: the code's name (either sign) cut to fit `maxLength` bytes with its terminator; for an
// unknown code "UNKNOWN_ERROR" and -1; -1 without writing for a null or empty buffer.
int GetErrorCode(void* instance);
int GetErrorName(int code, char* buffer, int maxLength);

}  // namespace neteq

}  // namespace dederi
