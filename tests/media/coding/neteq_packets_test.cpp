/*
 * Checks how received payloads reach storage and how they are found again. The codec database maps
 * a payload type to a codec, whose split rule and timestamp scaling decide the frames that the
 * packet buffer keeps in its slots and ring memory. Tests that call these parts directly read
 * negative error codes as results; those built on NetEqTest mostly go through the neteq functions,
 * which return -1 and keep the code for GetErrorCode, and then look into the instance to see what
 * an insert left behind. Steps inside a test often build on the state of earlier ones, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "media/coding/neteq/packet_buffer.h"
#include "neteq_fixture.h"

using namespace dederi;
using coding_test::Def;
using coding_test::NetEqTest;

// The steps share one database and depend on their order. PCMA is refused at 4 because PCMU has
// just moved there, and it can be removed only once because the first removal takes its entry
// away.
TEST(NetEqCodecDb, AddRemoveReplaceAndErrors) {
  NetEqCodecDatabase db;
  CodecDbReset(&db);
  struct Step {
    const char* what;
    bool add;
    int kind;
    int pt;
    uint16_t fs;
    int expect;
  } steps[] = {
      {"PCMU at 0", true, kNetEqPCMu, 0, 8000, 0},
      {"PCMU again at 4 replaces it", true, kNetEqPCMu, 4, 8000, 0},
      {"payload type taken", true, kNetEqPCMa, 4, 8000, -5007},
      {"PCMA at 8", true, kNetEqPCMa, 8, 8000, 0},
      {"G.722 at 9", true, kNetEqG722, 9, 16000, 0},
      {"kind 11", true, 11, 50, 8000, -5008},
      {"kind 24", true, 24, 50, 8000, -5008},
      {"kind 0", true, 0, 50, 8000, -5008},
      {"kind 41", true, 41, 50, 8000, -5008},
      {"unsupported rate", true, kNetEqPCM16B, 50, 11025, -5009},
      {"CN 8 kHz", true, kNetEqCNG, 13, 8000, 0},
      {"CN 16 kHz only records its payload type", true, kNetEqCNG, 98, 16000, 0},
      {"CN payload type is taken", true, kNetEqPCM16B, 98, 8000, -5007},
      {"remove PCMA from the middle", false, kNetEqPCMa, 0, 0, 0},
      {"remove it again", false, kNetEqPCMa, 0, 0, -5005},
      {"remove kind 41", false, 41, 0, 0, -5008},
  };
  for (const Step& s : steps) {
    NetEqCodecDef d = Def(s.kind, s.pt, s.fs);
    // A removal goes by codec kind alone, so the payload type and rate in the rows that remove are
    // not used.
    int r = s.add ? CodecDB_Add(&db, &d) : CodecDB_Remove(&db, s.kind);
    EXPECT_EQ(r, s.expect) << s.what;
  }
  // The count goes 1, 1, 2, 3, 4 over the successful additions up to CN at 8 kHz. The 16 kHz CN
  // row leaves it at 4 because both rates share one entry, and removing PCMA brings it to 3.
  EXPECT_EQ(db.count, 3);  // PCMU, G.722, CN
  EXPECT_EQ(DbGetPayloadType(&db, kNetEqPCMu), 4);
  // Registering PCMU again at 4 released payload type 0, so the old number must no longer resolve.
  EXPECT_EQ(DbGetCodec(&db, 0), -5004);
  EXPECT_EQ(DbGetCodec(&db, 4), kNetEqPCMu);
  EXPECT_EQ(DbGetCodec(&db, 9), kNetEqG722);  // moved down, still reachable
  EXPECT_EQ(DbGetSampleRate(&db, 9), 16000);
  EXPECT_EQ(DbGetCodec(&db, 98), kNetEqCNG);
  EXPECT_EQ(DbGetSampleRate(&db, 98), 16000);
  EXPECT_EQ(DbGetSampleRate(&db, 13), 8000);
  // An unknown payload type and a null database both give rate 0 here instead of a negative code,
  // so a caller has to test for zero.
  EXPECT_EQ(DbGetSampleRate(&db, 77), 0);
  EXPECT_EQ(DbGetSampleRate(nullptr, 13), 0);
  NetEqDecoderRecord rec;
  EXPECT_EQ(DbGetCodecInfo(&db, kNetEqPCMa, &rec), -5002);
  EXPECT_EQ(DbGetPayloadType(&db, kNetEqPCMa), -5003);

  // Removing comfort noise forgets every comfort-noise payload type.
  EXPECT_EQ(CodecDB_Remove(&db, kNetEqCNG), 0);
  EXPECT_EQ(DbIsCngPayload(&db, 13), 0);
  EXPECT_EQ(DbIsCngPayload(&db, 98), 0);
}

// A positive deltaBytes is a fixed frame size and deltaTime its length in samples. For iLBC, 76
// bytes are two 38-byte frames of 160 samples and 100 bytes are two 50-byte frames of 240; 88 is a
// multiple of neither, so it fails. A deltaBytes of -1 accompanies both the iSAC success and the
// errors, so the result has to be checked first.
TEST(NetEqCodecDb, SplitRules) {
  struct Case {
    int kind;
    int length;
    int result;
    int deltaBytes;
    int deltaTime;
  } cases[] = {
      {kNetEqPCMu, 160, 0, -12, 1}, {kNetEqPCM16Bswb32, 640, 0, -18, 2}, {kNetEqG722, 160, 0, -14, 0},
      {kNetEqILBC, 76, 0, 38, 160}, {kNetEqILBC, 100, 0, 50, 240},       {kNetEqILBC, 88, -4010, -1, 0},
      {kNetEqISAC, 100, 0, -1, 0},  {kNetEqG729, 20, 0, 10, 80},         {kNetEqRED, 10, -5006, -1, 0},
      {11, 10, -5006, -1, 0},
  };
  for (const Case& c : cases) {
    NetEqSplitInfo s{};
    EXPECT_EQ(GetSplitInfo(&s, c.kind, c.length), c.result) << c.kind << "/" << c.length;
    EXPECT_EQ(s.deltaBytes, c.deltaBytes) << c.kind << "/" << c.length;
    // On failure only deltaBytes is pinned down; deltaTime is not part of what the test promises.
    if (c.result == 0) {
      EXPECT_EQ(s.deltaTime, c.deltaTime) << c.kind;
    }
  }
}

// G.722 samples at 16 kHz while its RTP clock runs at 8 kHz, so each external tick counts as two
// internal samples.
TEST(NetEqCodecDb, G722TimestampScalingRoundTrips) {
  NetEqCodecDatabase db;
  CodecDbReset(&db);
  NetEqCodecDef g722 = Def(kNetEqG722, 9, 16000);
  ASSERT_EQ(CodecDB_Add(&db, &g722), 0);
  NetEqTimestampScaling s{};
  ASSERT_EQ(SetTimestampScaling(&s, &db, 9), 0);
  EXPECT_EQ(s.mode, 1);
  // The loop below still scales with the mode from the first call, so a failed lookup has to leave
  // the scaling as it was.
  EXPECT_EQ(SetTimestampScaling(&s, &db, 55), -5004);
  // Both clocks start from the same base. External 1160 is 160 ticks on, so it becomes 1000 + 2 *
  // 160 = 1320 inside, and going out halves that distance again.
  s.externalBase = s.internalBase = 1000;
  for (uint32_t ext : {1000u, 1160u, 1320u}) {
    uint32_t in = ScaleTimestampIn(&s, ext);
    EXPECT_EQ(in, 1000 + 2 * (ext - 1000));
    EXPECT_EQ(ScaleTimestampOut(&s, in), ext);
  }
}

TEST_F(NetEqTest, RecommendedSizeAndErrorCodes) {
  int kinds[] = {kNetEqPCMu};
  int slots = 0;
  int bytes = 0;
  ASSERT_EQ(neteq::GetRecommendedBufferSize(inst_, kinds, 1, 3, &slots, &bytes), 0);
  EXPECT_EQ(slots, 240);
  // Network type 3 needs eight times what type 0 needs: the 30 slots counted for PCMU further down
  // become 240 here, and the byte size grows by the same factor.
  EXPECT_EQ(bytes, (1680 + kNetEqSlotBytes * 30) * 8);
  EXPECT_EQ(neteq::GetRecommendedBufferSize(inst_, kinds, 1, 5, &slots, &bytes), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 1002);
  int unknown[] = {kNetEqPCMu, 41};
  // The failing call still writes its outputs. The slot count drops from the 240 of the first call
  // to the 30 that PCMU alone needs.
  EXPECT_EQ(neteq::GetRecommendedBufferSize(inst_, unknown, 2, 0, &slots, &bytes), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 5006);
  EXPECT_EQ(slots, 30);  // the known codecs are still counted

  // Payload type 0 belongs to the PCMU entry made by the fixture. The database itself reports
  // -5007 for this; through the instance the result is -1 and the stored code is the positive
  // 5007.
  NetEqCodecDef taken = Def(kNetEqPCMa, 0, 8000, G711DecodeA);
  EXPECT_EQ(neteq::CodecDB_Add(inst_, &taken), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 5007);
  EXPECT_EQ(neteq::CodecDB_Remove(inst_, kNetEqPCMa), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 5005);

  // The limits are inclusive: a delay of 1000 and playout mode 3 are accepted, and the next value
  // up is refused.
  EXPECT_EQ(neteq::SetExtraDelay(inst_, 1000), 0);
  EXPECT_EQ(neteq::SetExtraDelay(inst_, 1001), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 1003);
  EXPECT_EQ(neteq::SetPlayoutMode(inst_, 3), 0);
  EXPECT_EQ(neteq::SetPlayoutMode(inst_, 4), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 1004);

  // A valid change of rate comes first, so that the refused 48000 can be seen to leave 16000 in
  // place and not the fixture's 8000.
  ASSERT_EQ(neteq::Init(inst_, 16000), 0);
  EXPECT_EQ(neteq::Init(inst_, 48000), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 5009);
  EXPECT_EQ(I()->dsp.fs, 16000);  // the previous rate stays

  EXPECT_EQ(Insert(77, 1, 0, std::vector<uint8_t>(160, 0xFF)), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 3002);
  // With no instance there is no stored code to read, so the -1 here stands for the bad argument.
  EXPECT_EQ(neteq::GetErrorCode(nullptr), -1);
}

// A byte-for-byte copy at another address is recognised as corrupt by Init and RecOut. Running
// Assign on that same memory is enough to make it usable again.
TEST_F(NetEqTest, CopiedInstanceIsCorruptUntilReassigned) {
  std::vector<uint64_t> copy(mem_);
  void* other = copy.data();
  EXPECT_EQ(neteq::Init(other, 8000), -1);
  // Unlike the codes stored for ordinary failures, this one reads back negative.
  EXPECT_EQ(neteq::GetErrorCode(other), -1005);
  EXPECT_EQ(Insert(0, 1, 0, {1, 2}), 0);  // the original still works
  int16_t out[80];
  int16_t n = 0;
  EXPECT_EQ(neteq::RecOut(other, out, &n), -1);
  void* again = nullptr;
  ASSERT_EQ(neteq::Assign(&again, other), 0);
  EXPECT_EQ(neteq::Init(again, 8000), 0);
}

// The last argument is 1 for the master and 0 for the slave. The master writes its mode into the
// shared structure, which is why a null pointer is refused even for the master.
TEST_F(NetEqTest, MasterSlaveRoles) {
  int16_t out[80];
  int16_t n = 0;
  NetEqMasterSlaveInfo ms{};
  EXPECT_EQ(neteq::RecOutMasterSlave(inst_, out, &n, nullptr, 1), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), -1000);
  ASSERT_EQ(neteq::RecOutMasterSlave(inst_, out, &n, &ms, 1), 0);
  EXPECT_EQ(ms.mode, 1);
  // The fill value tells a refused call from one that wrote silence: zeros would show that the
  // output had been touched.
  std::fill(out, out + 80, 7);
  EXPECT_EQ(neteq::RecOutMasterSlave(inst_, out, &n, &ms, 0), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), -1006);
  EXPECT_EQ(out[0], 7);  // nothing produced
  EXPECT_EQ(neteq::GetMasterSlaveInfoSize(), static_cast<int>(sizeof(NetEqMasterSlaveInfo)));
}

// The sign of a code is ignored, so 1005 and -1005 share a name. A code without a name returns -1
// but still fills the buffer with a readable text.
TEST(NetEqErrors, Names) {
  struct Case {
    int code;
    const char* name;
    int result;
  } cases[] = {
      {1005, "CORRUPT_INSTANCE", 0},      {-1005, "CORRUPT_INSTANCE", 0},  {1, "OTHER_ERROR", 0},
      {4004, "PBUFFER_INSERT_ERROR1", 0}, {5003, "CODEC_DB_NOT_EXIST", 0}, {6500, "iSAC ERROR", 0},
      {7002, "RED_SPLIT_ERROR", 0},       {1000, "UNKNOWN_ERROR", -1},     {9999, "UNKNOWN_ERROR", -1},
  };
  char buf[64];
  for (const Case& c : cases) {
    EXPECT_EQ(neteq::GetErrorName(c.code, buf, sizeof(buf)), c.result) << c.code;
    EXPECT_STREQ(buf, c.name) << c.code;
  }
  // The limit of 8 includes the terminating null, so seven characters remain. Truncation still
  // counts as success.
  EXPECT_EQ(neteq::GetErrorName(1005, buf, 8), 0);
  EXPECT_STREQ(buf, "CORRUPT");  // truncated to maxLength - 1
  EXPECT_EQ(neteq::GetErrorName(1005, nullptr, 8), -1);
  EXPECT_EQ(neteq::GetErrorName(1005, buf, 0), -1);
}

// In G.711 one byte is one sample, so the second 240-byte part of a 480-byte payload is stamped
// 1000 + 240. The expected sizes are those that repeated halving gives: 640 to 320 to 160, and 480
// to 240. The 170-byte payload stays whole.
TEST_F(NetEqTest, G711PayloadsAreCutIntoFrames) {
  struct Case {
    int bytes;
    std::vector<std::pair<uint32_t, int>> stored;
  } cases[] = {
      {160, {{1000, 160}}},
      {480, {{1000, 240}, {1240, 240}}},
      {640, {{1000, 160}, {1160, 160}, {1320, 160}, {1480, 160}}},
      {170, {{1000, 170}}},
  };
  for (const Case& c : cases) {
    // Emptying the buffer first lets each case reuse the same sequence number and timestamp
    // without meeting frames of the case before.
    ASSERT_EQ(neteq::FlushBuffers(inst_), 0);
    ASSERT_EQ(Insert(0, 10, 1000, std::vector<uint8_t>(c.bytes, 0x55)), 0) << c.bytes;
    EXPECT_EQ(Stored(), c.stored) << c.bytes;
  }
}

// Each byte holds its own index, so a frame copied from the wrong offset shows at once. The frames
// start at bytes 1, 34 and 67, which makes their source addresses alternate between odd and even
// while the buffer stores 16-bit words.
TEST(NetEqPacketBuffer, FrameSplitKeepsOddFramesInOrder) {
  std::vector<uint64_t> mem(200);
  NetEqPacketBuffer b{};
  // The memory size is given in 16-bit words: 200 elements of 8 bytes are 800 words.
  ASSERT_EQ(PacketBufferInit(&b, 10, mem.data(), 800), 0);
  uint8_t payload[100];
  for (int i = 0; i < 100; ++i) payload[i] = static_cast<uint8_t>(i);
  NetEqPacket p{};
  p.payloadType = 5;
  p.timeStamp = 0;
  SetPacketBytes(&p, payload + 1);  // starts on an odd byte
  p.payloadLengthBytes = 99;        // three 33-byte frames
  // The rule cuts 99 bytes into three frames of 33 and moves the timestamp on by 160 for each: 0,
  // 160 and 320.
  NetEqSplitInfo split{33, 160};
  int16_t flushed = 0;
  ASSERT_EQ(SplitAndInsert(&p, &b, &split, &flushed), 0);
  EXPECT_EQ(b.packetCount, 3);
  alignas(int16_t) uint8_t out[64];
  NetEqPacket got{};
  got.payload = reinterpret_cast<int16_t*>(out);
  for (int f = 0; f < 3; ++f) {
    uint32_t ts;
    int slot;
    // Extracting a packet frees its slot, so the next search for the lowest timestamp returns the
    // following frame.
    ASSERT_EQ(PacketBufferFindLowestTimestamp(&b, 0, &ts, &slot, 0, nullptr), 0);
    EXPECT_EQ(ts, 160u * f);
    ASSERT_EQ(PacketBufferExtract(&b, &got, slot, nullptr), 0);
    EXPECT_EQ(got.payloadLengthBytes, 33);
    EXPECT_EQ(out[0], 1 + 33 * f);
    EXPECT_EQ(out[32], 33 + 33 * f);
  }
}

TEST(NetEqPacketBuffer, InitLimitsOverflowAndExtractErrors) {
  std::vector<uint64_t> mem(400);
  NetEqPacketBuffer b{};
  // Each call breaks one limit: no memory, too few slots, too many slots, and too few words for
  // four slots.
  EXPECT_EQ(PacketBufferInit(&b, 4, nullptr, 1000), -4001);
  EXPECT_EQ(PacketBufferInit(&b, 1, mem.data(), 1000), -4001);
  EXPECT_EQ(PacketBufferInit(&b, 601, mem.data(), 1000), -4001);
  EXPECT_EQ(PacketBufferInit(&b, 4, mem.data(), 149), -4001);
  NetEqPacketBuffer unassigned{};
  NetEqPacket got{};
  EXPECT_EQ(PacketBufferExtract(&unassigned, &got, 0, nullptr), -4009);

  ASSERT_EQ(PacketBufferInit(&b, 4, mem.data(), 1000), 0);
  uint8_t payload[2000] = {};
  NetEqPacket p{};
  p.payloadType = 0;
  SetPacketBytes(&p, payload);
  p.payloadLengthBytes = 10;
  int16_t flushed = 0;
  // Four packets fill the four slots without a flush. The fifth then empties the whole buffer and
  // becomes its only packet, in slot 0, instead of pushing out just the oldest.
  for (int i = 0; i < 4; ++i) {
    p.timeStamp = 80u * i;
    ASSERT_EQ(PacketBufferInsert(&b, &p, &flushed), 0);
    EXPECT_EQ(flushed, 0);
  }
  p.timeStamp = 999;
  ASSERT_EQ(PacketBufferInsert(&b, &p, &flushed), 0);
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(b.packetCount, 1);
  EXPECT_EQ(b.timeStamp[0], 999u);

  // A payload larger than the ring is refused and changes nothing.
  p.payloadLengthBytes = static_cast<int16_t>(2 * b.payloadMemoryWords + 1);
  // Twice the word count is the ring's capacity in bytes, so one byte more could not fit even
  // after a flush. The call has to refuse it before flushing, or the stored packet would be lost
  // for nothing.
  EXPECT_EQ(PacketBufferInsert(&b, &p, &flushed), -1);
  EXPECT_EQ(b.packetCount, 1);
  p.payloadLengthBytes = 0;
  // Length zero is the mark of a free slot, so an empty payload could not be told from no packet.
  EXPECT_EQ(PacketBufferInsert(&b, &p, &flushed), -1);

  alignas(int16_t) uint8_t out[64];
  got.payload = reinterpret_cast<int16_t*>(out);
  // Slot 4 lies outside the valid range 0 to 3, while slot 2 is in range but empty; the two cases
  // have different codes.
  EXPECT_EQ(PacketBufferExtract(&b, &got, 4, nullptr), -1000);
  EXPECT_EQ(PacketBufferExtract(&b, &got, 2, nullptr), -4008);
}

TEST(NetEqPacketBuffer, RingWrapNeverOverwritesAStoredPayload) {
  // Packets leave in timestamp order, not ring order.
  std::vector<uint64_t> mem(100);
  NetEqPacketBuffer b{};
  // The slot bookkeeping is taken from the same memory as the payloads. Adding its size for ten
  // slots leaves exactly 150 words for the ring, as the check below confirms.
  const int words = 150 + 10 * kNetEqSlotBytes / 2;
  ASSERT_EQ(PacketBufferInit(&b, 10, mem.data(), words), 0);
  ASSERT_EQ(b.payloadMemoryWords, 150);
  std::vector<uint8_t> payload(100);
  NetEqPacket p{};
  p.payloadType = 0;
  SetPacketBytes(&p, payload.data());
  p.payloadLengthBytes = 100;
  int16_t flushed = 0;
  uint32_t stamps[3] = {300, 100, 200};  // 50 words each: the ring is full
  for (uint32_t ts : stamps) {
    p.timeStamp = ts;
    // The first byte tags a payload with its timestamp divided by 100, so an overwritten packet
    // can be recognised when it is taken out.
    payload[0] = static_cast<uint8_t>(ts / 100);
    ASSERT_EQ(PacketBufferInsert(&b, &p, &flushed), 0);
  }
  // Take the lowest (second slot, the middle of the ring) out.
  alignas(int16_t) uint8_t out[128];
  NetEqPacket got{};
  got.payload = reinterpret_cast<int16_t*>(out);
  uint32_t ts;
  int slot;
  ASSERT_EQ(PacketBufferFindLowestTimestamp(&b, 0, &ts, &slot, 0, nullptr), 0);
  ASSERT_EQ(ts, 100u);
  // Words 50 to 99 are now free, but the write position has come round to word 0, where the packet
  // stamped 300 is stored.
  ASSERT_EQ(PacketBufferExtract(&b, &got, slot, nullptr), 0);
  // The next 100 bytes wrap to the ring start, where the first payload still lives.
  p.timeStamp = 400;
  payload[0] = 4;
  ASSERT_EQ(PacketBufferInsert(&b, &p, &flushed), 0);
  // Free space exists, though not at the write position, so the buffer flushes instead of writing
  // over the first payload.
  EXPECT_EQ(flushed, 1);
  // The loop checks whatever survived, here the packet stamped 400 with tag 4.
  while (b.packetCount > 0) {
    ASSERT_EQ(PacketBufferFindLowestTimestamp(&b, 0, &ts, &slot, 0, nullptr), 0);
    ASSERT_EQ(PacketBufferExtract(&b, &got, slot, nullptr), 0);
    EXPECT_EQ(out[0], ts / 100) << "payload of " << ts << " was overwritten";
  }
}

TEST_F(NetEqTest, FillingEverySlotFlushesAndResynchronises) {
  std::vector<uint8_t> payload(40, 0xFF);  // small enough that the slots run out first
  for (int i = 0; i < slots_; ++i) ASSERT_EQ(Insert(0, static_cast<uint16_t>(i), 40u * i, payload), 0);
  EXPECT_EQ(B()->packetCount, slots_);
  // Cleared by hand, so that the 1 seen after the overflow must come from the insert that caused
  // the flush.
  I()->control.newCodec = 0;
  ASSERT_EQ(Insert(0, static_cast<uint16_t>(slots_), 40u * slots_, payload), 0);
  EXPECT_EQ(B()->packetCount, 1);
  EXPECT_EQ(Stored()[0].first, 40u * slots_);
  EXPECT_EQ(I()->control.newCodec, 1);
}

// With the erasing flag set, a packet 20000 samples behind the current time is dropped as late,
// while one 40000 behind is kept and returned. Without the flag the search only reports the lowest
// timestamp.
TEST(NetEqPacketBuffer, DiscardWindowOfOldPackets) {
  std::vector<uint64_t> mem(400);
  NetEqPacketBuffer b{};
  ASSERT_EQ(PacketBufferInit(&b, 8, mem.data(), 1000), 0);
  uint8_t payload[10] = {};
  NetEqPacket p{};
  p.payloadType = 0;
  SetPacketBytes(&p, payload);
  p.payloadLengthBytes = 10;
  int16_t flushed = 0;
  const uint32_t current = 100000;
  for (uint32_t ts : {current - 20000, current - 40000, current + 160}) {
    p.timeStamp = ts;
    ASSERT_EQ(PacketBufferInsert(&b, &p, &flushed), 0);
  }
  uint32_t lowest = 0;
  int slot = -1;
  int16_t pt = -1;
  ASSERT_EQ(PacketBufferFindLowestTimestamp(&b, current, &lowest, &slot, 0, &pt), 0);
  EXPECT_EQ(lowest, current - 40000);
  EXPECT_EQ(b.packetCount, 3);  // nothing erased without eraseOld

  ASSERT_EQ(PacketBufferFindLowestTimestamp(&b, current, &lowest, &slot, 1, &pt), 0);
  EXPECT_EQ(lowest, current - 40000);  // too old to be late: taken as a restart
  EXPECT_EQ(pt, 0);
  EXPECT_EQ(b.packetCount, 2);
  EXPECT_EQ(b.discardedPackets, 1u);

  PacketBufferFlush(&b);
  // An empty buffer is not an error: the call returns 0 and reports the missing packet through
  // slot -1.
  ASSERT_EQ(PacketBufferFindLowestTimestamp(&b, current, &lowest, &slot, 1, &pt), 0);
  EXPECT_EQ(slot, -1);
}

TEST(NetEqPacketBuffer, EqualTimestampsPreferThePrimaryCopy) {
  std::vector<uint64_t> mem(400);
  NetEqPacketBuffer b{};
  ASSERT_EQ(PacketBufferInit(&b, 8, mem.data(), 1000), 0);
  uint8_t payload[10] = {};
  NetEqPacket p{};
  p.payloadType = 0;
  SetPacketBytes(&p, payload);
  p.payloadLengthBytes = 10;
  p.timeStamp = 500;
  int16_t flushed = 0;
  // The redundant copy goes in first and takes slot 0. Getting slot 1 back shows that the lower
  // redundancy counter decides a tie, not the position.
  p.redundancyCounter = 1;
  ASSERT_EQ(PacketBufferInsert(&b, &p, &flushed), 0);
  p.redundancyCounter = 0;
  ASSERT_EQ(PacketBufferInsert(&b, &p, &flushed), 0);
  uint32_t lowest;
  int slot;
  ASSERT_EQ(PacketBufferFindLowestTimestamp(&b, 0, &lowest, &slot, 0, nullptr), 0);
  EXPECT_EQ(slot, 1);
}

namespace {

// RFC 2198 payload: redundant blocks (pt, ts offset, data) then the primary block.
std::vector<uint8_t> Red(const std::vector<std::tuple<int, int, std::vector<uint8_t>>>& redundant, int primaryPt,
                         const std::vector<uint8_t>& primary) {
  std::vector<uint8_t> out;
  for (const auto& [pt, offset, data] : redundant) {
    out.push_back(static_cast<uint8_t>(0x80 | pt));
    out.push_back(static_cast<uint8_t>(offset >> 6));
    // The offset has 14 bits and the length 10, spread over three bytes. For offset 160 and length
    // 160 they are 2, 0x80 and 0xA0. Test data therefore has to keep offsets below 16384 and
    // redundant blocks below 1024 bytes.
    out.push_back(static_cast<uint8_t>(((offset & 0x3F) << 2) | (data.size() >> 8)));
    out.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  }
  // The primary header is one byte with the top bit clear, which ends the header list. It has no
  // length, because the primary takes whatever remains after the redundant data.
  out.push_back(static_cast<uint8_t>(primaryPt));
  for (const auto& r : redundant) out.insert(out.end(), std::get<2>(r).begin(), std::get<2>(r).end());
  out.insert(out.end(), primary.begin(), primary.end());
  return out;
}

}  // namespace

TEST_F(NetEqTest, RedKeepsTheLastRedundantBlockAndThePrimary) {
  NetEqCodecDef red = Def(kNetEqRED, 127);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &red), 0);
  std::vector<uint8_t> oldest(160, 1), older(160, 2), primary(160, 3);
  std::vector<uint8_t> payload = Red({{0, 320, oldest}, {0, 160, older}}, 0, primary);
  ASSERT_EQ(Insert(127, 50, 10000, payload), 0);
  // A redundant block is stamped with the packet's time minus its offset, 10000 - 160 = 9840. The
  // older block, which would be at 9680, is dropped.
  EXPECT_EQ(Stored(), (std::vector<std::pair<uint32_t, int>>{{9840, 160}, {10000, 160}}));
  for (int s = 0; s < B()->slotCount; ++s) {
    if (B()->payloadLengthBytes[s] == 0) continue;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(B()->payloadLocation[s]);
    bool isPrimary = B()->timeStamp[s] == 10000;
    EXPECT_EQ(data[0], isPrimary ? 3 : 2);
    EXPECT_EQ(B()->redundancyCounter[s], isPrimary ? 0 : 1);
  }

  // Different codecs in the blocks: only the primary is kept.
  NetEqCodecDef pcma = Def(kNetEqPCMa, 8, 8000, G711DecodeA);
  // PCMA is registered first, so the redundant block is dropped for differing from the primary's
  // codec and not for having an unknown payload type.
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &pcma), 0);
  ASSERT_EQ(neteq::FlushBuffers(inst_), 0);
  ASSERT_EQ(Insert(127, 51, 10160, Red({{8, 160, older}}, 0, primary)), 0);
  EXPECT_EQ(Stored(), (std::vector<std::pair<uint32_t, int>>{{10160, 160}}));

  // A block length running past the payload.
  std::vector<uint8_t> bad = Red({{0, 160, older}}, 0, primary);
  // The headers take 5 bytes, which leaves 95 for a redundant block that claims 160.
  bad.resize(100);
  EXPECT_EQ(Insert(127, 52, 10320, bad), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 7002);
  // The top bit of the first byte announces a four-byte header, but only three bytes are present.
  std::vector<uint8_t> truncatedHeader = {0x80, 0x02, 0x80};
  EXPECT_EQ(Insert(127, 53, 10480, truncatedHeader), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 7002);
}

// The new source brings an unrelated sequence number and timestamp. The packets of the old one
// must be gone before its first packet is stored, and the control state takes over its timestamp
// and source number.
TEST_F(NetEqTest, SsrcChangeFlushesBeforeStoring) {
  std::vector<uint8_t> payload(160, 0xFF);
  ASSERT_EQ(Insert(0, 1, 160, payload, 0xAAAA), 0);
  ASSERT_EQ(Insert(0, 2, 320, payload, 0xAAAA), 0);
  EXPECT_EQ(B()->packetCount, 2);
  ASSERT_EQ(Insert(0, 900, 77777, payload, 0xBBBB), 0);
  EXPECT_EQ(Stored(), (std::vector<std::pair<uint32_t, int>>{{77777, 160}}));
  EXPECT_EQ(I()->control.timeStamp, 77777u);
  EXPECT_EQ(I()->control.ssrc, 0xBBBBu);
}

TEST_F(NetEqTest, G722TimestampsAreScaledOnInsert) {
  NetEqCodecDef g722 = Def(kNetEqG722, 9, 16000);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &g722), 0);
  // Changing the rate after the registration keeps the codec entry, since payload type 9 is still
  // accepted below.
  ASSERT_EQ(neteq::Init(inst_, 16000), 0);
  std::vector<uint8_t> payload(160, 0);
  for (uint32_t ts : {5000u, 5160u, 5320u}) ASSERT_EQ(Insert(9, static_cast<uint16_t>(ts / 160), ts, payload), 0);
  // The first packet sets the base for both clocks at 5000. Later distances double: 5160 is stored
  // as 5320, and 5320 as 5640.
  EXPECT_EQ(Stored(), (std::vector<std::pair<uint32_t, int>>{{5000, 160}, {5320, 160}, {5640, 160}}));
  // The play position is set by hand on the internal clock. Reading it back undoes the scaling:
  // 5000 + 640 / 2 = 5320.
  I()->control.playedOutTimestamp = 5640;
  uint32_t ext = 0;
  ASSERT_EQ(neteq::GetSpeechTimeStamp(inst_, &ext), 0);
  EXPECT_EQ(ext, 5320u);
}

TEST_F(NetEqTest, TelephoneEventsGoToTheEventBufferOnlyWhenPlayedOut) {
  NetEqCodecDef avt = Def(kNetEqAVT, 101);
  ASSERT_EQ(neteq::CodecDB_Add(inst_, &avt), 0);
  // Event 5, end bit clear with volume 10, and a duration of 0x0190 = 400 samples.
  std::vector<uint8_t> ev = {5, 10, 0x01, 0x90};
  ASSERT_EQ(Insert(101, 1, 1000, ev), 0);
  // With event playout off the packet is accepted but leaves nothing behind.
  EXPECT_EQ(I()->control.events.count, 0);
  ASSERT_EQ(neteq::SetAVTPlayout(inst_, 1), 0);
  ASSERT_EQ(Insert(101, 2, 1000, ev), 0);
  EXPECT_EQ(I()->control.events.count, 1);
  EXPECT_EQ(B()->packetCount, 0);  // never stored as a packet
  // An event takes four bytes, so three are refused.
  EXPECT_EQ(Insert(101, 3, 1000, {5, 10, 1}), -1);
  EXPECT_EQ(neteq::GetErrorCode(inst_), 6002);
}

// The receive statistics' jitter takes |D| of every transit step, the most negative one included.
TEST(NetEqRtcpStatsTest, JitterTakesTheMagnitudeOfAnyTransitStep) {
  struct {
    uint32_t firstArrival, secondArrival;
    uint32_t jitterQ4;
  } cases[] = {
      {1000, 1160, 160},             // 160 later than its timestamp says
      {1160, 1000, 160},             // 160 earlier: the same magnitude
      {0x80000000u, 0, 0x80000000u},  // a step of -2^31
  };
  for (const auto& c : cases) {
    // Both packets carry timestamp 0, so the transit step is just the difference of the arrival
    // times. From a jitter of zero the first update adds the whole magnitude. A step of -2^31 has
    // no positive counterpart in 32 signed bits, so its magnitude must be handled as unsigned.
    NetEqRtcpStats stats{};
    RtcpStatsRestart(&stats, 1);
    RtcpStatsUpdate(&stats, 1, 0, c.firstArrival);
    RtcpStatsUpdate(&stats, 2, 0, c.secondArrival);
    EXPECT_EQ(stats.jitterQ4, c.jitterQ4) << c.firstArrival << " then " << c.secondArrival;
  }
}
