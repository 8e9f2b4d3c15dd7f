// NetEq decision side: the playout decision made at the start of each output call
// and the two messages that pass between it and the signal side.
#pragma once

#include <cstdint>

#include "media/coding/neteq/codec_db.h"

namespace dederi {

struct NetEqInstance;
struct NetEqControl;
struct NetEqBufferStats;
struct NetEqAutomode;

// Operations (bits 15-12 of the instruction).
enum : uint16_t {
  kNetEqOpNormal = 0x1000,
  kNetEqOpMerge = 0x2000,
  kNetEqOpExpand = 0x3000,
  kNetEqOpAccelerate = 0x4000,
  kNetEqOpRfc3389Cng = 0x5000,
  kNetEqOpDtmfOnly = 0x6000,
  kNetEqOpNormalSecondDescription = 0x7000,
  kNetEqOpCodecCng = 0x8000,
  kNetEqOpPreemptiveExpand = 0x9000,
  kNetEqOpCodecPlc = 0xB000,
  kNetEqOpCodecPlcAdvance = 0xC000,
  kNetEqOpFaxRepeat = 0xD000,
  kNetEqOpFaxRepeatAdvance = 0xE000,
  kNetEqOpFadeToBgn = 0xF000,
  kNetEqOpMask = 0xF000,
  kNetEqActionNewDecoder = 0x0200,
  kNetEqActionResetDecoder = 0x0400,
  kNetEqEventFollows = 0x0010,
};

// Decision values.
enum : int {
  kDecisionNormal = 0,
  kDecisionAccelerate = 1,
  kDecisionMerge = 2,
  kDecisionExpand = 3,
  kDecisionRestart = 4,
  kDecisionCngPacket = 5,
  kDecisionCngNoPacket = 6,
  kDecisionCodecCng = 7,
  kDecisionPreemptive = 8,
  kDecisionResetDecoder = 9,
  kDecisionDtmfOnly = 10,
  kDecisionCodecPlc = 11,
  kDecisionCodecPlcAdvance = 12,
  kDecisionFaxRepeat = 13,
  kDecisionFaxRepeatAdvance = 14,
};

// Flags the signal side adds to its last mode.
enum : uint16_t {
  kNetEqFlagNoDecoder = 0x100,
  kNetEqFlagBgnOnly = 0x200,
  kNetEqFlagMasterTone = 0x400,
  kNetEqFlagStereo = 0x800,
};

struct NetEqMcuInMessage {
  uint32_t playedOutTimestamp;  // timestamp at the end of the speech buffer
  uint16_t samplesLeft;         // future samples beyond the overlap
  int16_t multipleDescription;
  uint16_t lastMode;
  int16_t frameLength;
};

struct NetEqMcuPayload {
  int32_t offset;  // into the message's data area
  int16_t lengthBytes;
  int16_t redundant;
};

constexpr int kNetEqMcuMaxPayloads = 32;
constexpr int kNetEqMcuDataBytes = 32768;  // one payload of the largest storable length always fits

struct NetEqMcuOutMessage {
  uint16_t instruction;
  uint32_t gap;
  int16_t event;
  int16_t volume;
  NetEqDecoderRecord decoder;  // with kNetEqActionNewDecoder
  uint32_t decoderTimestamp;
  void* cngDecoder;
  int16_t payloadCount;
  NetEqMcuPayload payloads[kNetEqMcuMaxPayloads];
  alignas(8) uint8_t data[kNetEqMcuDataBytes];
};

int SignalMcu(NetEqInstance* inst, const NetEqMcuInMessage* in, NetEqMcuOutMessage* out);
int BufferStatsDecision(NetEqBufferStats* stats, NetEqAutomode* automode, int packetSizeSamples, int32_t bufferLevel,
                        uint32_t targetTimestamp, uint32_t availableTimestamp, int noPacket, int cngPacket,
                        int lastMode, int playoutMode, int samplesPerCall, int expandCalls, int fsMult,
                        int backgroundOnly, int playTone);
int McuSetSampleRate(NetEqControl* control, uint16_t fs);

}  // namespace dederi
