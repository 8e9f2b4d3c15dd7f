/*
 * Pins down the exact sizes, zero filling and failure behaviour of the heap helpers and the
 * records built on them. Sizes are read back with HeapSizeExt, which includes two spare bytes
 * behind each request, so the expected numbers show how much each helper adds of its own. The
 * remaining tests cover tag comparison, the check that an address range lies in a live block, and
 * elapsed ticks.
 */
#include "base/heap.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <cstring>

namespace {

bool AllZero(const void* p, SIZE_T n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (SIZE_T i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(Heap, BlocksAreZeroedWithTwoSpareBytesAndGrowZeroed) {
  auto* p = static_cast<char*>(HeapAllocExt(10));
  EXPECT_EQ(HeapSizeExt(p), 12u);
  EXPECT_TRUE(AllZero(p, 12));
  std::memset(p, 'x', 10);
  p = static_cast<char*>(HeapReAllocExt(p, 100));
  EXPECT_EQ(HeapSizeExt(p), 102u);
  EXPECT_EQ(p[9], 'x');
  // The 92 bytes are the 102 of the grown block less the 10 written before; they include the new
  // spare bytes.
  EXPECT_TRUE(AllZero(p + 10, 92));
  HeapFreeExt(p);
  HeapFreeExt(nullptr);
  // A size whose two spare bytes would wrap around is refused, not turned into a tiny block.
  EXPECT_THROW(HeapAllocExt(static_cast<SIZE_T>(-1)), std::bad_alloc);
  // Adding the text's 3 characters to this extra wraps around to 1, so the sum has to be checked
  // before it is used.
  EXPECT_THROW(StrDupExt("abc", static_cast<SIZE_T>(-2)), std::bad_alloc);
}

TEST(Heap, SizedBufferAllocationSizes) {
  SizedBuffer b;
  for (LONG n : {0, -5}) {
    EXPECT_EQ(b.Alloc(n), nullptr);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.data, nullptr);
  }
  b.Alloc(4);
  EXPECT_EQ(b.length, 4);
  // 4 bytes, 1 for a terminator and 2 spare make 7. The wide version doubles only the characters:
  // 8 + 1 + 2 = 11.
  EXPECT_EQ(HeapSizeExt(b.data), 7u);
  EXPECT_TRUE(AllZero(b.data, 7));
  b.AllocWide(4);
  EXPECT_EQ(HeapSizeExt(b.data), 11u);
  EXPECT_TRUE(AllZero(b.data, 11));
}

TEST(Heap, SizedBufferFreeAttachAndWipe) {
  SizedBuffer b;
  b.Wipe();  // null data stays null
  EXPECT_EQ(b.data, nullptr);
  std::strcpy(b.Alloc(6), "secret");
  b.Free();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 6);  // the length is the caller's
  char* text = StrDupExt("key");
  b.Attach(text);
  EXPECT_EQ(b.data, text);
  char* other = StrDupExt("other");
  b.length = 3;
  b.WipeAttach(other);
  EXPECT_EQ(b.data, other);
}

TEST(Heap, StrDupExtSizes) {
  char* empty = StrDupExt(nullptr, 10);
  EXPECT_STREQ(empty, "");
  // Null counts as empty text: 0 + 10 extra + 1 terminator + 2 spare make 13. Below, "abc" takes 3
  // + 0 + 1 + 2 = 6.
  EXPECT_EQ(HeapSizeExt(empty), 13u);
  char* abc = StrDupExt("abc", 0);
  EXPECT_STREQ(abc, "abc");
  EXPECT_EQ(HeapSizeExt(abc), 6u);
  HeapFreeExt(empty);
  HeapFreeExt(abc);
}

TEST(Heap, CheckTagComparesThePrefixUpToSixtyFourCharacters) {
  struct Record {
    char tag[65];
    DWORD serial;
  };
  Record longer{}, shorter{}, wide{};
  TaggedHeaderInit(&longer, "+LLITEMEXTRA");
  TaggedHeaderInit(&shorter, "+LLITE");
  std::string seventy(70, 'A');
  // Differs from the seventy A's only after character 64, where the comparison has already
  // stopped, so the two match.
  TaggedHeaderInit(&wide, (seventy.substr(0, 64) + "ZZZZZZ").c_str());
  struct Case {
    const char* expected;
    const void* record;
    BOOL result;
  } cases[] = {
      {"+LLITEM", &longer, TRUE}, {"+LLITEM", &shorter, FALSE}, {seventy.c_str(), &wide, TRUE},
      {nullptr, &longer, FALSE},  {"+LLITEM", nullptr, FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckTag(c.expected, c.record), c.result) << (c.expected ? c.expected : "null");
  EXPECT_EQ(wide.tag[64], 0);  // the tag area keeps its terminator
}

TEST(Heap, IsValidMemoryBlockNeedsTheWholeExtentInOneLiveBlock) {
  auto* p = static_cast<char*>(HeapAllocExt(30));  // 32 usable bytes
  static const char kReadOnly[16] = "read only";
  int onStack = 0;
  EXPECT_TRUE(IsValidMemoryBlock(p, 32));
  // From offset 8, 32 - 8 = 24 bytes remain, so 24 pass and 25 fail.
  EXPECT_TRUE(IsValidMemoryBlock(p + 8, 24));
  EXPECT_FALSE(IsValidMemoryBlock(p + 8, 25));
  EXPECT_FALSE(IsValidMemoryBlock(p, 33));
  EXPECT_FALSE(IsValidMemoryBlock(nullptr, 1));
  EXPECT_FALSE(IsValidMemoryBlock(kReadOnly, 4));
  EXPECT_FALSE(IsValidMemoryBlock(&onStack, sizeof onStack));
  HeapFreeExt(p);
  // The freed pointer serves only as an address to look up; its memory must not be read.
  EXPECT_FALSE(IsValidMemoryBlock(p, 1));
}

TEST(Heap, TickCountSinceSurvivesTheWrap) {
  struct Case {
    DWORD now, stamp, elapsed;
  } cases[] = {{350, 100, 250}, {16, 0xFFFFFF00u, 272}, {7, 7, 0}};
  for (const Case& c : cases) {
    ManualClock clock(static_cast<ULONGLONG>(c.now) * 1000000ull);
    ScopedClockSource use(&clock);
    EXPECT_EQ(TickCountSince(c.stamp), c.elapsed);
  }
}

}  // namespace
