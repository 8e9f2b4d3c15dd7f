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

int AssignSize(int* sizeBytes);
int Assign(void** instance, void* memory);
int Init(void* instance, uint16_t sampleRateHz);
int GetRecommendedBufferSize(void* instance, const int* codecs, int count, int networkType, int* maxSlots,
                             int* maxBytes);
int AssignBuffer(void* instance, int maxSlots, void* memory, int memoryBytes);
int FlushBuffers(void* instance);
int SetAVTPlayout(void* instance, int on);
int SetExtraDelay(void* instance, int ms);
int SetPlayoutMode(void* instance, int mode);
int SetBGNMode(void* instance, int mode);
int GetBGNMode(void* instance, int* mode);
int CodecDB_Add(void* instance, const NetEqCodecDef* codec);
int CodecDB_Remove(void* instance, int codec);
int RecInRTPStruct(void* instance, const NetEqRTPInfo* rtp, const uint8_t* payload, int16_t payloadLengthBytes,
                   uint32_t arrivalTimeSamples);
int RecOut(void* instance, int16_t* output, int16_t* samples);
int RecOutMasterSlave(void* instance, int16_t* output, int16_t* samples, NetEqMasterSlaveInfo* msInfo,
                      int16_t isMaster);
int GetMasterSlaveInfoSize();
int GetSpeechTimeStamp(void* instance, uint32_t* timestamp);
int GetSpeechOutputType(void* instance, int* type);
int getNetworkStatistics(void* instance, NetEqNetworkStatistics* stats);
int getRawFrameWaitingTimes(void* instance, int maxCount, int16_t* out);
int setVADinstance(void* instance, void* vadState, NetEqVadInitFn init, NetEqVadSetModeFn setMode,
                   NetEqVadDecideFn decide);
int setVADmode(void* instance, int mode);
inline int SetVADmode(void* instance, int mode) {
  return setVADmode(instance, mode);
}
int GetErrorCode(void* instance);
int GetErrorName(int code, char* buffer, int maxLength);

}  // namespace neteq

}  // namespace dederi
