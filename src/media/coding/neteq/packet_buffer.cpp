/*
 * Keeps received payloads in one caller-supplied block: parallel per-slot arrays describe the
 * packets, and a ring of 16-bit words behind them holds the bytes. RedSplit separates a redundant
 * packet into blocks that still point at the received bytes; SplitAndInsert cuts a payload into
 * pieces with their own timestamps and has PacketBufferInsert copy each into the ring. On the way
 * out, PacketBufferFindLowestTimestamp picks a slot and PacketBufferExtract copies it out and
 * frees it. A positive payload length marks a slot as in use, and packetCount must equal the
 * number of such slots.
 */
#include "media/coding/neteq/packet_buffer.h"

#include <cstring>

#include "media/coding/neteq/neteq_error_codes.h"

namespace dederi {

namespace {

struct SizingRow {
  int from, to, bytes, slots;
};

// The ranges include both ends and do not overlap, so row order has no effect; the first match
// wins if that changes. Kinds 17 to 19 are known but reserve nothing: they give zeros and true,
// while an unknown kind such as 41 gives zeros and false.
constexpr SizingRow kSizing[] = {
    {1, 4, 1680, 30},    {5, 5, 380, 10},     {6, 6, 960, 8},     {7, 7, 1560, 8},    {8, 8, 3360, 15},
    {12, 12, 3360, 15},  {9, 9, 6720, 15},    {13, 13, 6720, 15}, {20, 20, 6720, 15}, {10, 10, 13440, 15},
    {14, 14, 13440, 15}, {11, 11, 20160, 15}, {15, 16, 1680, 15}, {17, 19, 0, 0},     {21, 21, 210, 20},
    {22, 22, 840, 10},   {29, 29, 840, 10},   {31, 31, 840, 10},  {23, 23, 400, 10},  {24, 24, 600, 10},
    {25, 25, 800, 10},   {26, 26, 1000, 10},  {27, 27, 420, 10},  {28, 28, 630, 10},  {30, 30, 630, 10},
    {32, 32, 1260, 10},  {33, 33, 15300, 30}, {34, 37, 1250, 10}, {38, 38, 340, 10},  {39, 39, 384, 10},
    {40, 40, 744, 10},
};

// Rounds up because every payload starts on a word boundary: 5 bytes take 3 words.
int Words(int bytes) {
  return (bytes + 1) / 2;
}

// Leaves packetCount alone, so whoever frees a single slot must lower it as well.
void FreeSlot(NetEqPacketBuffer* b, int slot) {
  b->payloadType[slot] = -1;
  b->payloadLengthBytes[slot] = 0;
  b->sequenceNumber[slot] = 0;
  b->timeStamp[slot] = 0;
  b->waitingTime[slot] = 0;
  b->redundancyCounter[slot] = 0;
  b->payloadLocation[slot] = b->payloadMemoryStart;
}

bool Occupied(const NetEqPacketBuffer* b, int slot) {
  return b->payloadLengthBytes[slot] > 0;
}

}  // namespace

bool PacketBufferSizing(int kind, int* bytes, int* slots) {
  for (const SizingRow& r : kSizing) {
    if (kind >= r.from && kind <= r.to) {
      *bytes = r.bytes;
      *slots = r.slots;
      return true;
    }
  }
  *bytes = 0;
  *slots = 0;
  return false;
}

// Stores the address without copying, so the bytes must outlive the packet's use. An odd address
// is split in two: 0x1001 becomes payload 0x1000 with startsOnOddByte 1.
void SetPacketBytes(NetEqPacket* p, const uint8_t* bytes) {
  uintptr_t a = reinterpret_cast<uintptr_t>(bytes);
  p->payload = reinterpret_cast<int16_t*>(a & ~static_cast<uintptr_t>(1));
  p->startsOnOddByte = static_cast<int16_t>(a & 1);
}

// memoryWords counts 16-bit words. The record is cleared only after the checks pass, so a failed
// call leaves it as it was.
int PacketBufferInit(NetEqPacketBuffer* b, int maxSlots, void* memory, int memoryWords) {
  if (memory == nullptr || maxSlots < 2 || maxSlots > 600 || memoryWords < 150) return -kNetEqPbufferInitError;
  // Pointer-sized slot arrays first, then the narrower ones, so each stays aligned.
  uintptr_t start = reinterpret_cast<uintptr_t>(memory);
  // The bytes skipped for alignment come off the budget: with 8-byte pointers, memory at 0x1002 is
  // used from 0x1008 and loses 6 bytes.
  uintptr_t aligned = (start + alignof(int16_t*) - 1) & ~(alignof(int16_t*) - 1);
  int64_t bytes = static_cast<int64_t>(memoryWords) * 2 - static_cast<int64_t>(aligned - start);
  int64_t arrays = static_cast<int64_t>(maxSlots) * kNetEqSlotBytes;
  // At least one word must be left for payloads once the slot arrays are placed.
  if (bytes - arrays < 2) return -kNetEqPbufferInitError;

  std::memset(b, 0, sizeof(*b));
  uint8_t* p = reinterpret_cast<uint8_t*>(aligned);
  b->payloadLocation = reinterpret_cast<int16_t**>(p);
  p += sizeof(int16_t*) * maxSlots;
  b->timeStamp = reinterpret_cast<uint32_t*>(p);
  p += sizeof(uint32_t) * maxSlots;
  b->waitingTime = reinterpret_cast<int32_t*>(p);
  p += sizeof(int32_t) * maxSlots;
  b->sequenceNumber = reinterpret_cast<uint16_t*>(p);
  p += sizeof(uint16_t) * maxSlots;
  b->payloadType = reinterpret_cast<int16_t*>(p);
  p += sizeof(int16_t) * maxSlots;
  b->payloadLengthBytes = reinterpret_cast<int16_t*>(p);
  p += sizeof(int16_t) * maxSlots;
  b->redundancyCounter = reinterpret_cast<int16_t*>(p);
  p += sizeof(int16_t) * maxSlots;
  b->payloadMemoryStart = reinterpret_cast<int16_t*>(p);
  b->payloadMemoryWords = static_cast<int32_t>((bytes - arrays) / 2);
  b->slotCount = maxSlots;
  // Must come after the memory start and slot count are set, since the flush returns early without
  // them and the slots would keep unset values.
  PacketBufferFlush(b);
  return 0;
}

// Dropped packets are not added to discardedPackets. A zeroed record without memory is left alone
// and still gives 0.
int PacketBufferFlush(NetEqPacketBuffer* b) {
  if (b->payloadMemoryStart == nullptr || b->slotCount <= 0) return 0;
  for (int i = 0; i < b->slotCount; ++i) FreeSlot(b, i);
  b->writePosition = b->payloadMemoryStart;
  b->insertSlot = 0;
  b->packetCount = 0;
  return 0;
}

// Copies the payload in, so the caller's bytes are free afterwards. When the ring or the slots run
// out, everything stored is dropped in favour of the new packet and *flushed becomes 1; that still
// counts as success.
int PacketBufferInsert(NetEqPacketBuffer* b, const NetEqPacket* packet, int16_t* flushed) {
  *flushed = 0;
  const int len = packet->payloadLengthBytes;
  if (b->payloadMemoryStart == nullptr || b->slotCount <= 0 || len <= 0 || len > 2 * b->payloadMemoryWords) {
    return -1;
  }
  int16_t* const ringEnd = b->payloadMemoryStart + b->payloadMemoryWords;
  const int words = Words(len);

  if (b->packetCount == 0) {
    b->writePosition = b->payloadMemoryStart;
    b->insertSlot = 0;
  } else {
    b->insertSlot = (b->insertSlot + 1) % b->slotCount;
    // A payload is never split across the ring's end: with 100 words, a write position of 90 and
    // 20 words to store, it goes to word 0 and the last 10 stay unused.
    if (b->writePosition + words > ringEnd) b->writePosition = b->payloadMemoryStart;
    // A stored payload inside the region about to be written would be overwritten:
    // start afresh instead. Every occupied slot is checked, so the test holds whatever
    // order packets left in.
    bool overlap = false;
    for (int s = 0; s < b->slotCount && !overlap; ++s) {
      if (!Occupied(b, s)) continue;
      int16_t* loc = b->payloadLocation[s];
      // Both regions exclude their end: writing words 0 to 19 collides with a payload at 10 to 29,
      // but not with one starting at 20.
      overlap = loc < b->writePosition + words && loc + Words(b->payloadLengthBytes[s]) > b->writePosition;
    }
    if (!overlap && Occupied(b, b->insertSlot)) overlap = true;  // every slot in use
    if (overlap) {
      PacketBufferFlush(b);
      *flushed = 1;
    }
  }

  const int slot = b->insertSlot;
  std::memcpy(b->writePosition, PacketBytes(packet), len);
  if (len & 1) reinterpret_cast<uint8_t*>(b->writePosition)[len] = 0;
  b->payloadLocation[slot] = b->writePosition;
  b->payloadLengthBytes[slot] = static_cast<int16_t>(len);
  b->payloadType[slot] = packet->payloadType;
  b->sequenceNumber[slot] = packet->sequenceNumber;
  b->timeStamp[slot] = packet->timeStamp;
  b->redundancyCounter[slot] = packet->redundancyCounter;
  b->waitingTime[slot] = 0;
  b->packetCount++;
  b->writePosition += words;
  return 0;
}

// packet->payload must already point to room for the stored length. An empty slot sets the
// packet's length to 0 and fails. The write position does not move back; the freed words are
// reused when the ring comes round.
int PacketBufferExtract(NetEqPacketBuffer* b, NetEqPacket* packet, int slot, int32_t* waitingTime) {
  if (b->payloadMemoryStart == nullptr || b->slotCount <= 0) return -kNetEqPbufferNotInitialized;
  if (slot < 0 || slot >= b->slotCount) return -kNetEqOtherErrorNumber;
  if (!Occupied(b, slot)) {
    packet->payloadLengthBytes = 0;
    return -kNetEqPbufferNonexistingPacket;
  }
  const int len = b->payloadLengthBytes[slot];
  std::memcpy(packet->payload, b->payloadLocation[slot], len);
  packet->payloadLengthBytes = static_cast<int16_t>(len);
  packet->payloadType = b->payloadType[slot];
  packet->sequenceNumber = b->sequenceNumber[slot];
  packet->timeStamp = b->timeStamp[slot];
  packet->redundancyCounter = b->redundancyCounter[slot];
  packet->startsOnOddByte = 0;
  if (waitingTime) *waitingTime = b->waitingTime[slot];
  FreeSlot(b, slot);
  b->packetCount--;
  return 0;
}

// Finding nothing is not an error: the result is 0 with *slot at -1, also when erasing removed the
// last packet.
int PacketBufferFindLowestTimestamp(NetEqPacketBuffer* b, uint32_t current, uint32_t* lowest, int* slot, int eraseOld,
                                    int16_t* payloadType) {
  *lowest = 0;
  *slot = -1;
  if (payloadType) *payloadType = -1;
  if (b->payloadMemoryStart == nullptr || b->slotCount <= 0) return -kNetEqPbufferNotInitialized;
  if (b->packetCount == 0) return 0;
  int best = -1;
  int32_t bestDiff = 0;
  for (int s = 0; s < b->slotCount; ++s) {
    if (!Occupied(b, s)) continue;
    // The signed difference keeps the order right across timestamp wrap: 5 against a current
    // 0xFFFFFFFB gives 10, so it counts as later.
    int32_t d = static_cast<int32_t>(b->timeStamp[s] - current);
    // Only packets 1 to 29999 behind are dropped. One 30000 or more behind stays and competes as a
    // candidate.
    if (eraseOld && d < 0 && d > -30000) {
      FreeSlot(b, s);
      b->packetCount--;
      b->discardedPackets++;
      continue;
    }
    // For equal timestamps the lower redundancyCounter wins.
    if (best == -1 || d < bestDiff || (d == bestDiff && b->redundancyCounter[s] < b->redundancyCounter[best])) {
      best = s;
      bestDiff = d;
    }
  }
  if (best >= 0) {
    *slot = best;
    *lowest = b->timeStamp[best];
    if (payloadType) *payloadType = b->payloadType[best];
  }
  return 0;
}

// An estimate that gives every stored piece the same length: 3 occupied slots at 160 samples make
// 480.
int32_t PacketBufferSizeSamples(const NetEqPacketBuffer* b) {
  int32_t n = 0;
  for (int s = 0; s < b->slotCount; ++s) {
    if (Occupied(b, s)) ++n;
  }
  int32_t samples = n * b->packetSizeSamples;
  return samples < 0 ? 0 : samples;
}

// Waiting time is counted in calls of this function, starting from 0 at insertion.
void PacketBufferAgeWaitingTimes(NetEqPacketBuffer* b) {
  for (int s = 0; s < b->slotCount; ++s) {
    if (Occupied(b, s)) b->waitingTime[s]++;
  }
}

// Pieces share the packet's other fields and differ in bytes, length and timestamp. If one fails,
// those already inserted stay. *flushed is set if any piece caused a flush.
int SplitAndInsert(const NetEqPacket* packet, NetEqPacketBuffer* buffer, const NetEqSplitInfo* split,
                   int16_t* flushed) {
  *flushed = 0;
  NetEqPacket piece = *packet;
  const uint8_t* bytes = PacketBytes(packet);
  int remaining = packet->payloadLengthBytes;
  int16_t f = 0;

  auto insert = [&](int len, int error) {
    SetPacketBytes(&piece, bytes);
    piece.payloadLengthBytes = static_cast<int16_t>(len);
    int r = PacketBufferInsert(buffer, &piece, &f);
    *flushed = static_cast<int16_t>(*flushed | f);
    return r < 0 ? -error : 0;
  };

  if (split->deltaBytes == -1 || remaining <= 0) return insert(remaining, kNetEqPbufferInsertError5);

  // Here deltaBytes encodes a multiplier and deltaTime is a shift. With -12 and 1, m is 2 and the
  // limit 320, so 400 bytes halve to 200 and give two pieces whose timestamps are 200 apart.
  if (split->deltaBytes < -10) {
    const int m = -split->deltaBytes - 10;
    const int s = split->deltaTime;
    const int limit = (80 << s) * m;
    int d = remaining;
    while (d >= limit) d >>= 1;
    if (d > 1) d &= ~1;
    // Stopping below 2 * d lets the last piece absorb the remainder, so it holds d to 2 * d - 1
    // bytes when the payload was split.
    while (remaining >= 2 * d) {
      if (int r = insert(d, kNetEqPbufferInsertError1)) return r;
      piece.timeStamp += static_cast<uint32_t>((2 * d) >> s);
      bytes += d;
      remaining -= d;
    }
    return insert(remaining, kNetEqPbufferInsertError2);
  }

  if (split->deltaBytes > 0) {
    const int frame = split->deltaBytes;
    // With frames of 20 bytes and 160 samples, 50 bytes become 20, 20 and 10 at offsets 0, 160 and
    // 320.
    while (remaining >= frame) {
      if (int r = insert(frame, kNetEqPbufferInsertError3)) return r;
      piece.timeStamp += static_cast<uint32_t>(split->deltaTime);
      bytes += frame;
      remaining -= frame;
    }
    if (remaining > 0) return insert(remaining, kNetEqPbufferInsertError4);
    return 0;
  }
  return insert(remaining, kNetEqPbufferInsertError5);
}

// Puts the primary block in packets[0] and the last redundant one in packets[1], both pointing
// into the original payload. Failures leave the packets unchanged and *count at 0.
int RedSplit(NetEqPacket* packets, int maxCount, int* count) {
  const NetEqPacket red = packets[0];
  const uint8_t* p = PacketBytes(&red);
  const int total = red.payloadLengthBytes;
  *count = 0;
  if (total < 1) return -kNetEqRedSplitError2;

  auto clearFrom = [&](int first) {
    for (int i = first; i < maxCount; ++i) {
      packets[i].payloadType = -1;
      packets[i].payloadLengthBytes = 0;
    }
  };

  // A clear top bit means the primary block is alone behind a one-byte header.
  if ((p[0] & 0x80) == 0) {
    packets[0].payloadType = static_cast<int16_t>(p[0] & 0x7F);
    SetPacketBytes(&packets[0], p + 1);
    packets[0].payloadLengthBytes = static_cast<int16_t>(total - 1);
    *count = 1;
    clearFrom(1);
    return 0;
  }

  // Skip every redundant block but the last; their header and data are dropped.
  int header = 0;
  int skipped = 0;
  for (;;) {
    // Four header bytes plus the first byte of the next header must be present before either is
    // read.
    if (header + 4 >= total) return -kNetEqRedSplitError2;
    if ((p[header + 4] & 0x80) == 0) break;
    skipped += (((p[header + 2] & 3) << 8) | p[header + 3]) + 4;
    header += 4;
  }
  const int redPt = p[header] & 0x7F;
  // A 14-bit timestamp offset and a 10-bit length share three bytes: 0x02, 0x80, 0x14 give 160 and
  // 20.
  const uint32_t offset = (static_cast<uint32_t>(p[header + 1]) << 6) | (p[header + 2] >> 2);
  const int redLen = ((p[header + 2] & 3) << 8) | p[header + 3];
  const int primPt = p[header + 4] & 0x7F;
  // The 5 covers this block's header and the primary's single byte. After skipping a 10-byte
  // block, skipped is 14 and the data starts at 19: 9 header bytes plus 10 skipped.
  const int redStart = skipped + 5;
  const int primLen = total - 5 - redLen - skipped;
  if (primLen < 0) return -kNetEqRedSplitError2;

  if (maxCount >= 2) {
    packets[1] = red;
    packets[1].payloadType = static_cast<int16_t>(redPt);
    SetPacketBytes(&packets[1], p + redStart);
    packets[1].timeStamp = red.timeStamp - offset;
    packets[1].payloadLengthBytes = static_cast<int16_t>(redLen);
    *count = 2;
  } else {
    *count = 1;
  }
  packets[0].payloadType = static_cast<int16_t>(primPt);
  SetPacketBytes(&packets[0], p + redStart + redLen);
  packets[0].payloadLengthBytes = static_cast<int16_t>(primLen);
  clearFrom(*count);
  return 0;
}

}  // namespace dederi
