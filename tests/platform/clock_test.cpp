/*
 * Checks tick counts, sleeping, and the conversions between system, file and local time. Where
 * exact numbers matter, a ManualClock holds the time and a ScopedClockSource makes the platform
 * functions read it, so Sleep advances time by precisely its argument. Zone tests set TZ through
 * ScopedZone. Clock source and zone are both shared by the whole process, so each is held by a
 * local object and put back at the end of its test; the real-clock test relies on that.
 */
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/threads.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(Clock, TickCountWrapsAndElapsedTimeSurvivesIt) {
  // The clock takes nanoseconds, so this is an uptime of 2^32 - 256 ms. Sleeping 272 ms passes the
  // wrap by 16, and the unsigned difference 16 - 0xFFFFFF00 still comes to 272.
  ManualClock clock(0xFFFFFF00ull * 1000000ull);
  ScopedClockSource use(&clock);
  const DWORD stamp = GetTickCount();
  EXPECT_EQ(stamp, 0xFFFFFF00u);
  const ULONGLONG stamp64 = GetTickCount64();
  Sleep(272);
  EXPECT_EQ(GetTickCount(), 16u) << "the 32-bit count wrapped";
  EXPECT_EQ(GetTickCount() - stamp, 272u);
  EXPECT_EQ(GetTickCount64() - stamp64, 272u) << "the 64-bit count does not wrap";
  EXPECT_EQ(timeGetTime(), GetTickCount());
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // Whole seconds of the same uptime, 4294967, so the check holds whatever the counter's
  // frequency.
  EXPECT_EQ(counter.QuadPart / frequency.QuadPart, static_cast<LONGLONG>(0x100000010ull / 1000));
}

TEST(Clock, RealClockMovesForward) {
  EXPECT_TRUE(ClockSourceIsReal());
  const ULONGLONG before = GetTickCount64();
  Sleep(15);
  EXPECT_GE(GetTickCount64() - before, 14u);
  EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOCANDO)) << "more ends than begins";
}

// Leaves wDayOfWeek at 0; the conversion to file time ignores it, and the way back has to work it
// out.
SYSTEMTIME Make(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return st;
}

// Joins the halves into one count of 100 ns units. The high half is widened first, since shifting
// a 32-bit value by 32 is undefined.
ULONGLONG Value(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST(FileTime, SystemTimeRoundTrips) {
  struct Case {
    SYSTEMTIME st;
    WORD dayOfWeek;
  } cases[] = {
      {Make(1601, 1, 1, 0, 0, 0, 0), 1},        // the epoch, a Monday
      {Make(1970, 1, 1, 0, 0, 0, 0), 4},        // Thursday
      {Make(2024, 2, 29, 23, 59, 59, 999), 4},  // leap day, Thursday
      {Make(2000, 3, 1, 12, 30, 0, 5), 3},      // Wednesday
      {Make(2100, 12, 31, 1, 2, 3, 4), 5},
  };
  for (const Case& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
  }
  FILETIME epoch{};
  SYSTEMTIME unixEpoch = Make(1970, 1, 1, 0, 0, 0, 0);
  SystemTimeToFileTime(&unixEpoch, &epoch);
  // 1601 to 1970 is 134774 days, or 11644473600 seconds, times 10^7 units per second.
  EXPECT_EQ(Value(epoch), 116444736000000000ull);

  SYSTEMTIME noLeapDay = Make(2023, 2, 29, 0, 0, 0, 0);
  FILETIME ft{};
  EXPECT_FALSE(SystemTimeToFileTime(&noLeapDay, &ft));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Runs the body with TZ set to `zone`, restoring the previous zone afterwards.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv below.
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, which the C library may treat differently.
  bool hadOld_ = false;
  std::string old_;
};

TEST(FileTime, LocalTimeFollowsDaylightSaving) {
  // POSIX zone strings count west as positive, so CET-1 is one hour ahead of UTC. Summer time
  // starts on the last Sunday of March at 02:00 local, which in 2024 is 31 March, 01:00 UTC.
  ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    SYSTEMTIME utc;
    SYSTEMTIME local;
  } cases[] = {
      {Make(2024, 1, 15, 12, 0, 0, 0), Make(2024, 1, 15, 13, 0, 0, 0)},    // winter: +1
      {Make(2024, 7, 15, 12, 0, 0, 0), Make(2024, 7, 15, 14, 0, 0, 0)},    // summer: +2
      {Make(2024, 3, 31, 0, 59, 59, 0), Make(2024, 3, 31, 1, 59, 59, 0)},  // just before the change
      {Make(2024, 3, 31, 1, 0, 0, 0), Make(2024, 3, 31, 3, 0, 0, 0)},      // just after it
      {Make(2024, 2, 29, 23, 30, 0, 0), Make(2024, 3, 1, 0, 30, 0, 0)},    // across a leap day
  };
  for (const Case& c : cases) {
    FILETIME utc{}, local{}, expected{}, back{};
    SystemTimeToFileTime(&c.utc, &utc);
    SystemTimeToFileTime(&c.local, &expected);
    // The offset must come from the date being converted, not from the current one. No case lies
    // in the October hour that local clocks pass twice, so each round trip has a single answer.
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Value(local), Value(expected)) << c.utc.wMonth << "/" << c.utc.wDay << " " << c.utc.wHour;
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Value(back), Value(utc)) << "round trip " << c.utc.wMonth << "/" << c.utc.wDay;
  }
}

TEST(FileTime, SystemAndLocalClockReadTheSeam) {
  ScopedZone zone("UTC-3");
  SYSTEMTIME when = Make(2030, 6, 1, 10, 20, 30, 400);
  FILETIME ft{};
  SystemTimeToFileTime(&when, &ft);
  // The second argument is the wall-clock time as a file time value. UTC-3 is three hours ahead of
  // UTC, so 10:20 reads as 13:20 locally.
  ManualClock clock(0, Value(ft));
  ScopedClockSource use(&clock);
  SYSTEMTIME st{}, local{};
  GetSystemTime(&st);
  GetLocalTime(&local);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(Value(now), Value(ft));
  EXPECT_EQ(st.wHour, 10);
  EXPECT_EQ(st.wMilliseconds, 400);
  EXPECT_EQ(local.wHour, 13);
}

}  // namespace
