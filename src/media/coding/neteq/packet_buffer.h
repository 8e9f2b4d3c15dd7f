// NetEq packet buffer: a fixed table of slots over one caller-provided memory block;
// payloads live in a ring of 16-bit words. Also the splitting of payloads into
// frames and of RED (RFC 2198) packets into blocks.
#pragma once

#include <cstdint>

#include "media/coding/neteq/codec_db.h"

namespace dederi {

// One payload on its way into or out of the buffer. The payload's first byte is
// byte startsOnOddByte of the first word.
struct NetEqPacket {
  uint16_t sequenceNumber;
  uint32_t timeStamp;
  uint32_t SSRC;
  int16_t payloadType;  // -1 empty
  int16_t* payload;
  int16_t payloadLengthBytes;
  int16_t startsOnOddByte;
  int16_t redundancyCounter;  // 0 primary, 1 the redundant copy of a RED packet
};

struct NetEqPacketBuffer {
  int16_t packetSizeSamples;
  int16_t* payloadMemoryStart;
  int32_t payloadMemoryWords;
  int16_t* writePosition;
  int32_t packetCount;
  int32_t insertSlot;
  int32_t slotCount;
  // Per-slot arrays laid out at the start of the memory block.
  uint32_t* timeStamp;
  int16_t** payloadLocation;
  uint16_t* sequenceNumber;
  int16_t* payloadType;
  int16_t* payloadLengthBytes;  // 0 = free slot
  int16_t* redundancyCounter;
  int32_t* waitingTime;  // in calls of 10 ms
  uint32_t discardedPackets;
};

// Bytes the per-slot arrays take for each slot.
constexpr int kNetEqSlotBytes =
    static_cast<int>(sizeof(uint32_t) + sizeof(int16_t*) + sizeof(uint16_t) + 3 * sizeof(int16_t) + sizeof(int32_t));

// Largest payload bytes and slots for a codec kind; false for a kind with no sizing.
bool PacketBufferSizing(int kind, int* bytes, int* slots);

int PacketBufferInit(NetEqPacketBuffer* buffer, int maxSlots, void* memory, int memoryWords);
int PacketBufferFlush(NetEqPacketBuffer* buffer);
int PacketBufferInsert(NetEqPacketBuffer* buffer, const NetEqPacket* packet, int16_t* flushed);
// packet->payload must have room for the stored payload.
int PacketBufferExtract(NetEqPacketBuffer* buffer, NetEqPacket* packet, int slot, int32_t* waitingTime);
int PacketBufferFindLowestTimestamp(NetEqPacketBuffer* buffer, uint32_t currentTimestamp, uint32_t* lowestTimestamp,
                                    int* slot, int eraseOld, int16_t* payloadType);
int32_t PacketBufferSizeSamples(const NetEqPacketBuffer* buffer);
void PacketBufferAgeWaitingTimes(NetEqPacketBuffer* buffer);

int SplitAndInsert(const NetEqPacket* packet, NetEqPacketBuffer* buffer, const NetEqSplitInfo* split, int16_t* flushed);
// packets[0] holds the RED packet on entry; on return packets[0] is the primary block
// and, with maxCount 2 or more, packets[1] the last redundant block.
int RedSplit(NetEqPacket* packets, int maxCount, int* count);

// First byte of a packet's payload.
inline const uint8_t* PacketBytes(const NetEqPacket* p) {
  return reinterpret_cast<const uint8_t*>(p->payload) + p->startsOnOddByte;
}
// Points a packet at arbitrary bytes, keeping word pointer and odd flag consistent.
void SetPacketBytes(NetEqPacket* p, const uint8_t* bytes);

}  // namespace dederi
