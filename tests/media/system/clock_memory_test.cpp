#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <cstdint>
#include <cstring>

#include "media/system/aligned_malloc.h"
#include "media/system/cpu_features_wrapper.h"
#include "media/system/tick_util.h"

namespace dederi {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

TEST(TickTimeTest, CountsTimerWrapsOnly) {
  ManualClock clock(0xFFFFFFF0ull * kNsPerMs);
  ScopedClockSource use(&clock);
  const int64_t before = TickTime::Now();
  EXPECT_EQ(before & 0xFFFFFFFF, 0xFFFFFFF0);
  clock.AdvanceMilliseconds(0x20);  // the 32-bit timer reads 0x10 now
  EXPECT_EQ(TickTime::Now() - before, 0x20);

  // A backward step in the middle of the range is not a wrap.
  ManualClock middle(0x80000000ull * kNsPerMs);
  ManualClock behind(0x7FFFFFFFull * kNsPerMs);
  int64_t base;
  {
    ScopedClockSource use_middle(&middle);
    base = TickTime::Now();
  }
  ScopedClockSource use_behind(&behind);
  EXPECT_EQ(TickTime::Now() - base, -1);
}

TEST(AlignedMallocTest, AlignsAndFreesTheAllocatorsBlock) {
  for (size_t alignment : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 4096u}) {
    SCOPED_TRACE(alignment);
    void* block = AlignedMalloc(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    std::memset(block, 0xAB, 100);  // the whole block is usable (checked by the address sanitizer)
    AlignedFree(block);
  }
  EXPECT_EQ(AlignedMalloc(100, 24), nullptr);
  EXPECT_EQ(AlignedMalloc(100, 0), nullptr);
  EXPECT_EQ(AlignedMalloc(0, 16), nullptr);
  EXPECT_EQ(AlignedMalloc(SIZE_MAX - 8, 16), nullptr);
  AlignedFree(nullptr);
}

TEST(CpuFeatureTest, ReportsTheBaselineOfThisProcessor) {
  EXPECT_EQ(GetCpuFeature(kSSE2), 1);  // every x86-64 processor has it
  EXPECT_EQ(GetCpuInfo(kSSE2), 1);
  EXPECT_EQ(GetCpuFeature(static_cast<CpuFeature>(7)), 0);
}

}  // namespace
}  // namespace dederi
