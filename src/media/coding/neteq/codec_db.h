// NetEq codec database: payload types to decoder entries, comfort-noise payload
// types, how each codec's payloads may be cut into frames, and the RTP/output
// timestamp conversion of codecs whose RTP clock differs from their output rate.
#pragma once

#include <cstdint>

#include "media/coding/neteq/neteq.h"

namespace dederi {

// Codec kinds (the codec field of NetEqCodecDef).
enum NetEqCodecKind : int {
  kNetEqPCMu = 1,
  kNetEqPCMa = 2,
  kNetEqPCMu_2ch = 3,
  kNetEqPCMa_2ch = 4,
  kNetEqILBC = 5,
  kNetEqISAC = 6,
  kNetEqISACswb = 7,
  kNetEqPCM16B = 8,
  kNetEqPCM16Bwb = 9,
  kNetEqPCM16Bswb32 = 10,
  kNetEqPCM16B_2ch = 12,
  kNetEqPCM16Bwb_2ch = 13,
  kNetEqPCM16Bswb32_2ch = 14,
  kNetEqG722 = 15,
  kNetEqG722_2ch = 16,
  kNetEqRED = 17,
  kNetEqAVT = 18,
  kNetEqCNG = 19,
  kNetEqG729 = 21,
  kNetEqOpus = 33,
};

constexpr int kNetEqMaxCodecKind = 40;
constexpr int kNetEqMaxCodecs = 47;

struct NetEqCodecDatabase {
  int16_t position[kNetEqMaxCodecKind + 1];  // entry index per kind, -1 when absent
  int16_t count;
  int16_t payloadType[kNetEqMaxCodecs];
  NetEqDecodeFn decode[kNetEqMaxCodecs];
  NetEqDecodeFn decodeRedundant[kNetEqMaxCodecs];
  NetEqConcealFn conceal[kNetEqMaxCodecs];
  NetEqDecoderInitFn init[kNetEqMaxCodecs];
  NetEqAddLatePacketFn addLatePacket[kNetEqMaxCodecs];
  NetEqGetMDInfoFn getMultipleDescriptionInfo[kNetEqMaxCodecs];
  NetEqGetPitchFn getPitch[kNetEqMaxCodecs];
  NetEqUpdateBweFn updateBandwidthEstimate[kNetEqMaxCodecs];
  NetEqGetErrorCodeFn getErrorCode[kNetEqMaxCodecs];
  void* state[kNetEqMaxCodecs];
  uint16_t sampleRate[kNetEqMaxCodecs];
  // 8, 16, 32 and 48 kHz. 48 kHz has a slot of its own: sharing the 8 kHz one made the
  // audio coding module's 48 kHz registration drop its 8 kHz comfort noise.
  int16_t cngPayloadType[4];
};

// The decoder as the signal side sees it (no pitch function).
struct NetEqDecoderRecord {
  int16_t kind;
  NetEqDecodeFn decode;
  NetEqDecodeFn decodeRedundant;
  NetEqConcealFn conceal;
  NetEqDecoderInitFn init;
  NetEqAddLatePacketFn addLatePacket;
  NetEqGetMDInfoFn getMultipleDescriptionInfo;
  NetEqUpdateBweFn updateBandwidthEstimate;
  NetEqGetErrorCodeFn getErrorCode;
  void* state;
  uint16_t sampleRate;
};

// deltaBytes -1: never cut; below -10: sample-based (m = -deltaBytes - 10, deltaTime = s);
// above 0: frames of deltaBytes bytes and deltaTime samples.
struct NetEqSplitInfo {
  int16_t deltaBytes;
  int16_t deltaTime;
};

void CodecDbReset(NetEqCodecDatabase* db);
int CodecDB_Add(NetEqCodecDatabase* db, const NetEqCodecDef* def);
int CodecDB_Remove(NetEqCodecDatabase* db, int kind);
int DbGetCodecInfo(const NetEqCodecDatabase* db, int kind, NetEqDecoderRecord* out);
int DbGetPayloadType(const NetEqCodecDatabase* db, int kind);
int DbGetCodec(const NetEqCodecDatabase* db, int payloadType);
uint16_t DbGetSampleRate(const NetEqCodecDatabase* db, int payloadType);
int DbIsCngPayload(const NetEqCodecDatabase* db, int payloadType);
int GetSplitInfo(NetEqSplitInfo* split, int kind, int payloadLengthBytes);
// Whether a payload of this length can be cut into the kind's frames: G.729 payloads are
// 10-byte speech frames, possibly ended by one 2-byte SID frame. True for every other kind.
bool PayloadLengthValid(int kind, int payloadLengthBytes);
// Most samples a decoder of this kind may write for one payload of lengthBytes (the decoder
// interface carries no output size, so NetEq checks its room with this before it decodes).
int MaxDecodedSamples(int kind, int lengthBytes);

// Timestamp scaling: 0 none, 1 two output samples per RTP tick, 2 two per three, 3 four per three.
struct NetEqTimestampScaling {
  int16_t mode;
  int16_t initialised;
  uint32_t externalBase;
  uint32_t internalBase;
};

int SetTimestampScaling(NetEqTimestampScaling* scaling, const NetEqCodecDatabase* db, int payloadType);
uint32_t ScaleTimestampIn(const NetEqTimestampScaling* scaling, uint32_t external);
uint32_t ScaleTimestampOut(const NetEqTimestampScaling* scaling, uint32_t internal);

}  // namespace dederi
