/*
 * Tests a moving average, a stopwatch, calendar functions and a few number, memory and path
 * helpers. The stopwatch tests share a fixture whose clock moves when a test advances it, so
 * elapsed times are exact values and no test has to wait. Shifting the stopwatch's start against
 * that clock imitates a counter that disagrees with the tick count. The calendar tests compare
 * days of the week with std::chrono and run date parsing through a table of accepted and rejected
 * texts.
 */
#include "base/timeutil.h"

#include <gtest/gtest.h>
#include <platform/manualclock.h>

#include <chrono>
#include <cstring>

#include "base/heap.h"

namespace {

// With a window of 3 the averages are 3/1, 9/2 and 18/3; then 12 replaces the oldest value, giving
// 27/3 = 9, and the replaced 3 is left in dropped.
TEST(MovingAverage, RingAndFullStart) {
  MovingAverage average;
  MovingAverageInit(&average, 3);
  EXPECT_DOUBLE_EQ(MovingAverageAdd(&average, 3), 3);
  EXPECT_DOUBLE_EQ(MovingAverageAdd(&average, 6), 4.5);
  EXPECT_DOUBLE_EQ(MovingAverageAdd(&average, 9), 6);
  EXPECT_DOUBLE_EQ(MovingAverageAdd(&average, 12), 9);
  EXPECT_DOUBLE_EQ(average.dropped, 3);
  MovingAverageReset(&average);
  EXPECT_DOUBLE_EQ(MovingAverageAdd(&average, 0), 0);
  EXPECT_DOUBLE_EQ(MovingAverageAdd(&average, 0), 0);
  MovingAverageDestroy(&average);

  MovingAverage full;
  MovingAverageInit(&full, 4);
  // With the flag set before the reset, the first value is already divided by the whole window: 8
  // / 4 = 2.
  full.fullStart = 1;
  MovingAverageReset(&full);
  EXPECT_DOUBLE_EQ(MovingAverageAdd(&full, 8), 2);
  MovingAverageDestroy(&full);
}

class StopwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watch_ = static_cast<Stopwatch*>(HeapAllocExt(sizeof(Stopwatch)));
    StopwatchInit(watch_, "ZELCCLOG Profiler");
  }
  void TearDown() override { ProfilerRecordFree(watch_); }
  // Makes the performance counter lag behind the tick count, as a counter jump does.
  void ShiftCounter(double seconds) { watch_->start += static_cast<LONGLONG>(seconds * watch_->frequency); }

  // Members are built before SetUp, so StopwatchInit already reads this clock. use_ refers to
  // clock_ and so has to be declared after it, which also makes it go first.
  ManualClock clock_{5000ull * 1000000};
  ScopedClockSource use_{&clock_};
  Stopwatch* watch_ = nullptr;
};

TEST_F(StopwatchTest, PlausibleStepsCountAndJumpsDoNot) {
  EXPECT_STREQ(watch_->name, "ZELCCLOG Profiler");
  clock_.AdvanceMilliseconds(1500);
  EXPECT_DOUBLE_EQ(StopwatchStep(watch_, TRUE), 1.5);
  EXPECT_EQ(watch_->stepCount, 1);
  EXPECT_DOUBLE_EQ(watch_->total, 1.5);

  // 2.0 s on the counter while the tick count moved 2,600 ms: returned, not counted.
  clock_.AdvanceMilliseconds(2600);
  ShiftCounter(0.6);
  EXPECT_DOUBLE_EQ(StopwatchStep(watch_, TRUE), 2.0);
  EXPECT_EQ(watch_->stepCount, 1);
  EXPECT_DOUBLE_EQ(watch_->lastStep, 1.5);

  // A difference of exactly 500 ms still counts; 501 does not.
  clock_.AdvanceMilliseconds(1000);
  ShiftCounter(0.5);
  // The result is 0.5 and not 2.5: the uncounted step before it restarted the measurement all the
  // same.
  EXPECT_DOUBLE_EQ(StopwatchStep(watch_, TRUE), 0.5);
  EXPECT_EQ(watch_->stepCount, 2);
  clock_.AdvanceMilliseconds(1000);
  ShiftCounter(0.501);
  StopwatchStep(watch_, TRUE);
  EXPECT_EQ(watch_->stepCount, 2);
  // Just the two counted steps are in here: 1.5 + 0.5 = 2.0, an average of 1.0.
  EXPECT_DOUBLE_EQ(watch_->total, 2.0);
  EXPECT_DOUBLE_EQ(watch_->average->average, 1.0);
}

TEST_F(StopwatchTest, RestartAndPendingReset) {
  clock_.AdvanceMilliseconds(200);
  EXPECT_DOUBLE_EQ(StopwatchStep(watch_, FALSE), 0.2);
  clock_.AdvanceMilliseconds(300);
  EXPECT_DOUBLE_EQ(StopwatchStep(watch_, FALSE), 0.5);  // still from the same start
  double before = StopwatchNow(watch_);
  clock_.AdvanceMilliseconds(250);
  EXPECT_DOUBLE_EQ(StopwatchNow(watch_) - before, 250);

  watch_->autoRestart = 1;
  // With autoRestart set, the reset merely marks the restart as pending. The next step carries it
  // out, so the 700 ms in between are lost.
  StopwatchReset(watch_);
  EXPECT_EQ(watch_->restartPending, 1u);
  clock_.AdvanceMilliseconds(700);
  EXPECT_DOUBLE_EQ(StopwatchStep(watch_, FALSE), 0);  // the pending restart resets first
  EXPECT_EQ(watch_->restartPending, 0u);

  watch_->autoRestart = 0;
  watch_->highResolution = 0;  // millisecond clock
  StopwatchReset(watch_);
  clock_.AdvanceMilliseconds(1234);
  EXPECT_DOUBLE_EQ(StopwatchStep(watch_, TRUE), 1.234);
  EXPECT_EQ(watch_->stepCount, 1);
}

TEST(Calendar, DayOfWeekMatchesChronoFor1600To2400) {
  using namespace std::chrono;
  // The range spans two full 400-year Gregorian cycles, with leap centuries (1600, 2000, 2400) and
  // common ones (1700, 1800, 1900).
  for (sys_days d = sys_days{year{1600} / January / 1}; d <= sys_days{year{2400} / December / 31}; d += days{1}) {
    year_month_day ymd{d};
    int expected = static_cast<int>(weekday{d}.c_encoding());
    ASSERT_EQ(
        DayOfWeek(static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.day())),
        expected)
        << static_cast<int>(ymd.year()) << "-" << static_cast<unsigned>(ymd.month()) << "-"
        << static_cast<unsigned>(ymd.day());
  }
  EXPECT_EQ(DayOfWeek(1, 2024, 1), 1);
  EXPECT_EQ(DayOfWeek(2, 2024, 29), 4);
  EXPECT_EQ(DayOfWeek(3, 2000, 1), 3);
}

TEST(Calendar, DateAndTimeTexts) {
  struct Case {
    const char* text;
    BOOL ok;
    WORD year = 0, month = 0, day = 0, dayOfWeek = 0, hour = 0, minute = 0, second = 0, ms = 0;
  };
  // Dates are month first, so 01.02.2003 is 2 January, a Thursday (4). Second 60 is accepted and
  // 61 is not. Rejected rows leave the other fields at zero, and those are not compared.
  const Case cases[] = {
      {"02/29/2024 13:05:09", TRUE, 2024, 2, 29, 4, 13, 5, 9, 0},
      {"12-31-1999 23:59:60:999", TRUE, 1999, 12, 31, 5, 23, 59, 60, 999},
      {"01.02.2003  7:08:09", TRUE, 2003, 1, 2, 4, 7, 8, 9, 0},
      {"13/01/2020 10:00:00", FALSE},
      {"00/10/2020 10:00:00", FALSE},
      {"01/32/2020 10:00:00", FALSE},
      {"01/01/2020 24:00:00", FALSE},
      {"01/01/2020 10:61:00", FALSE},
      {"01/01/2020 10:00:61", FALSE},
      {"01/01/2020 10:00", FALSE},
      {"01/01/20", FALSE},
      {"ab/cd/efgh 10:00:00", FALSE},
  };
  for (const Case& c : cases) {
    SYSTEMTIME t = {};
    EXPECT_EQ(ParseDateTimeText(&t, c.text), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t.wYear, c.year) << c.text;
    EXPECT_EQ(t.wMonth, c.month) << c.text;
    EXPECT_EQ(t.wDay, c.day) << c.text;
    EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek) << c.text;
    EXPECT_EQ(t.wHour, c.hour) << c.text;
    EXPECT_EQ(t.wMinute, c.minute) << c.text;
    EXPECT_EQ(t.wSecond, c.second) << c.text;
    EXPECT_EQ(t.wMilliseconds, c.ms) << c.text;
  }
  SYSTEMTIME t = {};
  EXPECT_FALSE(ParseDateTimeText(&t, nullptr));
}

TEST(Calendar, DifferencesAndLocalTime) {
  // 2024 is a leap year, so the whole of 29 February lies between the two: 86,400,000 ms plus the
  // last 500 ms of the 28th.
  SYSTEMTIME a = {2024, 2, 0, 28, 23, 59, 59, 500}, b = {2024, 3, 0, 1, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(MillisecondsBetween(&a, &b), 86400000.0 + 500);
  EXPECT_DOUBLE_EQ(MillisecondsBetween(&b, &a), MillisecondsBetween(&a, &b));
  FILETIME ft = {}, expected = {};
  SystemTimeToFileTime(&a, &ft);
  // Worked out first, because the call under test overwrites ft.
  FileTimeToLocalFileTime(&ft, &expected);
  SYSTEMTIME local = {};
  ASSERT_TRUE(FileTimeToLocalSystemTime(&ft, &local));
  EXPECT_EQ(ft.dwLowDateTime, expected.dwLowDateTime);  // the local file time is stored back
  EXPECT_EQ(ft.dwHighDateTime, expected.dwHighDateTime);
  EXPECT_EQ(local.wMilliseconds, 500);
}

TEST(SmallHelpers, NumbersAndPaths) {
  // The sign is dropped before the percentage is taken off: 200 - 20 = 180.
  EXPECT_EQ(DecreaseByPercent(-200, 10), 180);
  EXPECT_EQ(DecreaseByPercent(1000, 0), 1000);
  EXPECT_EQ(NextPowerOfTwo(0), 0u);
  EXPECT_EQ(NextPowerOfTwo(1), 1u);
  EXPECT_EQ(NextPowerOfTwo(5), 8u);
  EXPECT_EQ(NextPowerOfTwo(64), 64u);
  EXPECT_FALSE(IsValidMemoryBlockOrNull(nullptr, 4));
  void* block = HeapAllocExt(16);
  EXPECT_TRUE(IsValidMemoryBlockOrNull(block, 16));
  HeapFreeExt(block);
  char path[MAX_PATH] = {};
  DWORD n = GetModulePathLower(path);
  EXPECT_GT(n, 0u);
  for (DWORD i = 0; i < n; ++i) EXPECT_FALSE(path[i] >= 'A' && path[i] <= 'Z');
}

}  // namespace
