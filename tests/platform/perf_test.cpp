/*
 * Checks that PerfGetProcessorTimes reports the entries it needs, fills one per online processor
 * plus a closing total, and gives counters that do not fall between two samples.
 */
#include <gtest/gtest.h>
#include <platform/perf.h>
#include <unistd.h>

#include <vector>

namespace {

TEST(PerfTest, ProcessorTimesOnePerProcessorAndTheTotalLast) {
  DWORD needed = 0;
  EXPECT_FALSE(PerfGetProcessorTimes(nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN) + 1));
  EXPECT_FALSE(PerfGetProcessorTimes(nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  std::vector<PERF_PROCESSOR_TIMES> first(needed), second(needed);
  DWORD count = 0;
  ASSERT_TRUE(PerfGetProcessorTimes(first.data(), needed, &count));
  EXPECT_EQ(count, needed);
  usleep(50000);
  ASSERT_TRUE(PerfGetProcessorTimes(second.data(), needed, &count));

  ULONGLONG idle_sum = 0, elapsed_sum = 0;
  for (DWORD i = 0; i < count; ++i) {
    EXPECT_LE(first[i].IdleTime, first[i].ElapsedTime);
    EXPECT_GE(second[i].IdleTime, first[i].IdleTime);
    EXPECT_GE(second[i].ElapsedTime, first[i].ElapsedTime);
    // Skips the closing total, which would double the sums: with 4 processors count is 5 and
    // entries 0 to 3 are added.
    if (i + 1 < count) {
      idle_sum += first[i].IdleTime;
      elapsed_sum += first[i].ElapsedTime;
    }
  }
  // The total is the sum of the processors (give or take the processors' own rounding).
  const PERF_PROCESSOR_TIMES& total = first[count - 1];
  EXPECT_NEAR(static_cast<double>(total.ElapsedTime), static_cast<double>(elapsed_sum), elapsed_sum * 0.01);
  // The fixed 1e7 keeps a margin when the processors were hardly idle and one percent of idle_sum
  // is close to nothing.
  EXPECT_NEAR(static_cast<double>(total.IdleTime), static_cast<double>(idle_sum), idle_sum * 0.01 + 1e7);
}

}  // namespace
