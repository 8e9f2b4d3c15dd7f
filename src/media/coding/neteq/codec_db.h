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

// Each answers 0 or a value on success and a negative kNetEqCodecDb* code (see
// neteq_error_codes.h) on failure, unless its group says otherwise.
//
// CodecDbReset empties the table. CodecDB_Add refuses kinds outside 1..kNetEqMaxCodecKind and those
// not decoded here (-kNetEqCodecDbUnsupportedCodec), rates other than 8, 16, 32 and 48 kHz, a payload
// type another kind holds, and a full table; a kind already present is replaced. Comfort noise keeps
// one entry for every rate: a 16 or 32 kHz one only adds its payload type.
// CodecDB_Remove: -kNetEqCodecDbNotExist4 for a kind not in the table.
void CodecDbReset(NetEqCodecDatabase* db);
int CodecDB_Add(NetEqCodecDatabase* db, const NetEqCodecDef* def);
int CodecDB_Remove(NetEqCodecDatabase* db, int kind);

// Lookups. DbGetCodecInfo copies a kind's entry (-kNetEqCodecDbNotExist1 when absent);
// DbGetPayloadType answers its payload type (-kNetEqCodecDbNotExist2). DbGetCodec answers the kind
// of a payload type, kNetEqCNG for any comfort-noise one (-kNetEqCodecDbNotExist3 when unknown).
// DbGetSampleRate answers a payload type's rate, 0 when it is unknown or the table null;
// DbIsCngPayload 1 or 0.
int DbGetCodecInfo(const NetEqCodecDatabase* db, int kind, NetEqDecoderRecord* out);
int DbGetPayloadType(const NetEqCodecDatabase* db, int kind);
int DbGetCodec(const NetEqCodecDatabase* db, int payloadType);
uint16_t DbGetSampleRate(const NetEqCodecDatabase* db, int payloadType);
int DbIsCngPayload(const NetEqCodecDatabase* db, int payloadType);
// How a payload of the kind splits into frames (NetEqSplitInfo above); 0, or
// -kNetEqAmbiguousIlbcFrameSize for an iLBC length that is not 1 to 12 frames of 38 or 50 bytes
// (deltaBytes then -1: never cut), or -kNetEqCodecDbUnknownCodec.
int GetSplitInfo(NetEqSplitInfo* split, int kind, int payloadLengthBytes);
// Whether a payload of this length can be cut into the kind's frames: G.729 payloads are
// 10-byte speech frames, possibly ended by one 2-byte SID frame. True for every other kind.
bool PayloadLengthValid(int kind, int payloadLengthBytes);
// Most samples a decoder of this kind may write for one payload of lengthBytes (the decoder
// interface carries no output size, so NetEq checks its room with this before it decodes).
int MaxDecodedSamples(int kind, int lengthBytes);

// Timestamp scaling: output samples per RTP tick.
enum NetEqScalingMode : int16_t {
  kNetEqScaleNone = 0,
  kNetEqScaleTwoPerOne = 1,     // G.722
  kNetEqScaleTwoPerThree = 2,   // Opus, 48 kHz events and comfort noise
  kNetEqScaleFourPerThree = 3,
};

struct NetEqTimestampScaling {
  int16_t mode;
  int16_t initialised;
  uint32_t externalBase;
  uint32_t internalBase;
};

// Sets the mode for the codec of a payload type: 1 for G.722, 2 for Opus, none for the others.
// Telephone events and comfort noise keep the mode they find unless they run at 48 kHz (then 2),
// since they ride on the speech codec's clock. Answers 0, or DbGetCodec's code for an unknown type.
// The Scale* pair converts between RTP (external) and sample (internal) timestamps from the bases.
int SetTimestampScaling(NetEqTimestampScaling* scaling, const NetEqCodecDatabase* db, int payloadType);
uint32_t ScaleTimestampIn(const NetEqTimestampScaling* scaling, uint32_t external);
uint32_t ScaleTimestampOut(const NetEqTimestampScaling* scaling, uint32_t internal);

}  // namespace dederi
