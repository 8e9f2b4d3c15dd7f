/*
 * Checks a byte ring that overwrites its oldest data when full: a write returns the number of
 * dropped bytes as a negative value, while a read or peek delivers the whole requested length or
 * fails. Fixed cases cover the wrap, clear and resize edges, a std::deque serves as the reference
 * for long random sequences, and a two-thread run checks the order of values. The last test
 * damages a position on purpose and expects the process to die.
 */
#include "base/ringbuffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

ZELCBUFFER* NewBuffer(DWORD capacity) {
  return ZELCBufferCreate(capacity, static_cast<ZELCBUFFER*>(HeapAllocExt(sizeof(ZELCBUFFER))));
}

TEST(RingBuffer, EdgeCases) {
  ZELCBUFFER* buffer = NewBuffer(8);
  EXPECT_TRUE(IsValidTaggedRecord(buffer, "+ZELCBUFFER"));
  EXPECT_EQ(0, RingBufferWrite(buffer, "abcdef", 6));
  // 6 stored plus 4 new make 10 in a ring of 8, so the oldest two, "ab", are lost and the result
  // is -2.
  EXPECT_EQ(-2, RingBufferWrite(buffer, "ghij", 4));
  char out[9] = {};
  EXPECT_TRUE(RingBufferRead(buffer, out, 8));
  EXPECT_STREQ("cdefghij", out);

  EXPECT_EQ(0, RingBufferWrite(buffer, "xyz", 3));
  char four[4] = {1, 1, 1, 1};
  // With 3 bytes stored, a read of 4 fails, zeroes the caller's memory and leaves the 3 bytes in
  // place.
  EXPECT_FALSE(RingBufferRead(buffer, four, 4));
  EXPECT_EQ(std::vector<char>(4, 0), std::vector<char>(four, four + 4));
  EXPECT_EQ(3u, buffer->fill);

  buffer->skipCount = 2;
  // The two failing reads use up the skip count although enough data is stored; the third then
  // succeeds.
  EXPECT_FALSE(RingBufferRead(buffer, out, 3));
  EXPECT_FALSE(RingBufferRead(buffer, out, 3));
  EXPECT_TRUE(RingBufferRead(buffer, out, 3));
  EXPECT_EQ("xyz", std::string(out, 3));

  ZELCBufferClear(buffer);
  EXPECT_EQ(0, RingBufferWrite(buffer, "123456", 6));
  EXPECT_EQ(0, RingBufferWrite(buffer, "78", 2));
  EXPECT_EQ(0u, buffer->writePosition);  // the write ended exactly at the end of the data
  ZELCBufferReset(buffer, 4);
  // The ring now holds 4, so of ten bytes the last four survive and 10 - 4 = 6 are reported as
  // lost.
  EXPECT_EQ(-6, RingBufferWrite(buffer, "0123456789", 10));  // more than the capacity at once
  EXPECT_TRUE(RingBufferRead(buffer, out, 4));
  EXPECT_EQ("6789", std::string(out, 4));
  ZELCBufferFree(buffer);
}

// Random writes and reads against a deque that drops from the front when full.
// Peeking copies the newest bytes, across the wrap, and leaves them for the next reader.
TEST(RingBuffer, PeekingTheNewestBytesTakesNothing) {
  ZELCBUFFER* r = NewBuffer(8);
  const BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RingBufferWrite(r, data, 6);
  RingBufferWrite(r, data + 6, 4);  // wraps: the ring holds 3 .. 10
  BYTE out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The second round must see the same bytes as the first: 7 and 8 from the end of the block, 9
  // and 10 from its start.
  for (int reader = 0; reader < 2; ++reader) {
    ASSERT_TRUE(RingBufferPeekNewest(r, out, 4)) << reader;
    EXPECT_EQ((std::vector<BYTE>{7, 8, 9, 10}), std::vector<BYTE>(out, out + 4)) << reader;
  }
  EXPECT_EQ(8u, r->fill);
  BYTE wide[9] = {0xFF};
  EXPECT_FALSE(RingBufferPeekNewest(r, wide, 9)) << "more than the ring holds";
  EXPECT_EQ(0, wide[0]);
  ZELCBufferFree(r);
}

TEST(RingBuffer, MatchesAModel) {
  std::mt19937 random(7);
  for (DWORD capacity : {1u, 7u, 64u}) {
    ZELCBUFFER* buffer = NewBuffer(capacity);
    std::deque<char> model;
    for (int step = 0; step < 5000; ++step) {
      if (random() % 2) {
        // Lengths run from 0 to capacity + 2, so empty writes and writes larger than the ring both
        // occur.
        std::vector<char> data(random() % (capacity + 3));
        for (char& c : data) c = static_cast<char>(random());
        for (char c : data) model.push_back(c);
        LONG dropped = 0;
        while (model.size() > capacity) {
          model.pop_front();
          --dropped;
        }
        ASSERT_EQ(dropped, RingBufferWrite(buffer, data.data(), static_cast<DWORD>(data.size())));
      } else {
        const DWORD length = random() % (capacity + 2);
        std::vector<char> out(length);
        const bool enough = model.size() >= length;
        // A null destination, used when the length is a multiple of 3, still consumes the bytes,
        // so the model erases them in both cases.
        ASSERT_EQ(enough, RingBufferRead(buffer, length % 3 == 0 ? nullptr : out.data(), length) != 0);
        if (enough) {
          std::vector<char> expected(model.begin(), model.begin() + length);
          if (length % 3 != 0) {
            ASSERT_EQ(expected, out);
          }
          model.erase(model.begin(), model.begin() + length);
        }
      }
      ASSERT_EQ(model.size(), buffer->fill);
    }
    ZELCBufferFree(buffer);
  }
}

// A reader that falls behind loses the oldest values but never sees a torn or repeated one.
TEST(RingBuffer, OneWriterOneReader) {
  // 256 bytes hold 64 ints. As the ring size is a multiple of the int size, overwriting drops
  // whole values and the reader stays aligned.
  ZELCBUFFER* buffer = NewBuffer(256);
  constexpr int kBlocks = 20000;
  std::thread writer([&] {
    for (int i = 0; i < kBlocks; ++i) RingBufferWrite(buffer, &i, sizeof i);
  });
  int last = -1;
  bool ordered = true;
  // The loop can end because nothing is written after the last value, so that one is never
  // overwritten.
  while (last < kBlocks - 1 && ordered) {
    int value;
    if (RingBufferRead(buffer, &value, sizeof value)) {
      ordered = value > last && value < kBlocks;
      last = value;
    }
  }
  writer.join();
  EXPECT_TRUE(ordered) << last;
  ZELCBufferFree(buffer);
}

}  // namespace

// Positions that left the data block are caught when the next write begins, before any copy.
TEST(RingBufferDeathTest, PositionOutsideTheBlockIsCaughtAtTheNextWrite) {
#if defined(ZELCC_NO_ASSERTS)
  GTEST_SKIP() << "invariants are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ZELCBUFFER* buffer = NewBuffer(8);
        RingBufferWrite(buffer, "abc", 3);
        buffer->writePosition = 8;
        RingBufferWrite(buffer, "d", 1);
      },
      "invariant broken: .*writePosition < record->capacity");
#endif
}
