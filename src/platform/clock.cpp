/*
 * Implements the Windows-style time functions on POSIX clocks, with every reading going through
 * one replaceable clock source. An atomic pointer holds the current source; it starts at the real
 * clock and can be swapped while other threads read it. Tick counts, the performance counter and
 * time limits derive from the source's monotonic nanoseconds, while system and local times derive
 * from its FILETIME value. The conversions between FILETIME, SYSTEMTIME and local time use day
 * arithmetic from the civil date helpers and the C library's time zone rules, not the clock
 * source.
 */
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/types.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "civil_date.h"

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochFileTime = 116444736000000000ull;

class RealClock final : public ClockSource {
 public:
  ULONGLONG MonotonicNanoseconds() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(ts.tv_nsec);
  }
  ULONGLONG SystemFileTime() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // FILETIME counts in 100 ns units, so a second is 10,000,000 of them and the nanoseconds are
    // divided by 100, dropping what is finer.
    return kUnixEpochFileTime + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull +
           static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  }
  void SleepNanoseconds(ULONGLONG nanoseconds) override {
    // nanosleep refuses a nanosecond field of a full second or more, so the duration is split into
    // whole seconds and a remainder.
    timespec ts{static_cast<time_t>(nanoseconds / 1000000000ull), static_cast<long>(nanoseconds % 1000000000ull)};
    // When a signal interrupts the sleep, nanosleep stores the time still left in ts, so the next
    // round waits only for that and not for the whole duration again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

// The real clock is never destroyed: threads that outlive main (a socket closing on a worker, a
// log line written late) may still read the time while static objects are being destroyed.
union RealClockStorage {
  constexpr RealClockStorage() : clock() {}
  // A union does not destroy its members by itself, so with this empty body the clock stays usable
  // during static destruction.
  ~RealClockStorage() {}
  RealClock clock;
};
// constinit demands initialisation at compile time, so static constructors in other files can
// already read the time.
constinit RealClockStorage g_realClockStorage;
RealClock& g_realClock = g_realClockStorage.clock;
constinit std::atomic<ClockSource*> g_clock{&g_realClockStorage.clock};

using platform::CivilFromDays;
using platform::DaysFromCivil;

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
ULONGLONG FromFileTime(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFileTime(ULONGLONG value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// The local zone's offset (seconds east of UTC) at the UTC instant `utcSeconds`.
long LocalOffsetAtUtc(time_t utcSeconds) {
  tm local{};
  localtime_r(&utcSeconds, &local);
  return local.tm_gmtoff;
}

// The offset that applies to a local wall time, as mktime resolves it (the standard-time reading
// for a time that falls twice, the later offset for a time that a change skips).
long LocalOffsetAtLocal(LONGLONG localSeconds) {
  // Division in C++ rounds toward zero, but days before 1970 need rounding down. For localSeconds
  // = -1 this gives day -1, and secs becomes 86399, the last second of 1969-12-31.
  const LONGLONG days = localSeconds >= 0 ? localSeconds / 86400 : (localSeconds - 86399) / 86400;
  const LONGLONG secs = localSeconds - days * 86400;
  LONGLONG year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  tm t{};
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = static_cast<int>(month) - 1;
  t.tm_mday = static_cast<int>(day);
  t.tm_hour = static_cast<int>(secs / 3600);
  t.tm_min = static_cast<int>(secs / 60 % 60);
  t.tm_sec = static_cast<int>(secs % 60);
  // A negative tm_isdst leaves it to mktime to find out whether daylight saving time applies to
  // this wall time.
  t.tm_isdst = -1;
  const time_t utc = mktime(&t);
  // mktime returns -1 on failure, which is also the valid instant one second before 1970. Either
  // way the offset is then looked up as if the local seconds were UTC.
  if (utc == static_cast<time_t>(-1)) return LocalOffsetAtUtc(static_cast<time_t>(localSeconds));
  return static_cast<long>(localSeconds - static_cast<LONGLONG>(utc));
}

constexpr ULONGLONG kFileTimePerSecond = 10000000ull;
// The largest FILETIME the platform converts (high bit clear).
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Counts the open timeBeginPeriod calls. The requested periods are not kept, so timeEndPeriod can
// check the count but not whether its period matches.
std::atomic<int> g_timePeriods{0};

}  // namespace

// A manual clock moves its own time forward instead of waiting. The yield gives other threads a
// chance to run and see the new time.
void ManualClock::SleepNanoseconds(ULONGLONG nanoseconds) {
  Advance(nanoseconds);
  std::this_thread::yield();
}

ClockSource* RealClockSource() {
  return &g_realClock;
}

// Installs a source and returns the one it replaces, so that a caller can put it back later; null
// selects the real clock. Only the pointer is stored, so the source must stay alive as long as any
// thread may still use it.
ClockSource* SetClockSource(ClockSource* source) {
  return g_clock.exchange(source ? source : &g_realClock);
}

ClockSource* CurrentClockSource() {
  return g_clock.load();
}

bool ClockSourceIsReal() {
  return g_clock.load() == &g_realClock;
}

// The start is read from the source installed at this moment. Swapping the source during the
// limit's life would compare readings of two different clocks.
TimeLimit::TimeLimit(DWORD milliseconds)
    : start_(CurrentClockSource()->MonotonicNanoseconds()), milliseconds_(milliseconds) {}

bool TimeLimit::Passed() const {
  return LeftMilliseconds() == 0;
}

DWORD TimeLimit::LeftMilliseconds() const {
  if (milliseconds_ == INFINITE) return INFINITE;
  const ULONGLONG limit = milliseconds_ * 1000000ull;
  const ULONGLONG passed = CurrentClockSource()->MonotonicNanoseconds() - start_;
  // Rounds up, so that a limit reads 0 only once it has fully elapsed: with 10 ms set and
  // 9,000,001 ns passed, 999,999 ns are left and the result is 1. Testing passed >= limit first
  // keeps the unsigned subtraction from wrapping.
  return passed >= limit ? 0 : static_cast<DWORD>((limit - passed + 999999) / 1000000);
}

ULONGLONG GetTickCount64() {
  return CurrentClockSource()->MonotonicNanoseconds() / 1000000ull;
}

// Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days. Callers should
// subtract two readings as unsigned values rather than compare them.
DWORD GetTickCount() {
  return static_cast<DWORD>(GetTickCount64());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Counts in 100 ns steps, which must agree with the 10,000,000 per second that
  // QueryPerformanceFrequency reports.
  count->QuadPart = static_cast<LONGLONG>(CurrentClockSource()->MonotonicNanoseconds() / 100);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  frequency->QuadPart = 10000000;
  return TRUE;
}

DWORD timeGetTime() {
  return GetTickCount();
}

MMRESULT timeBeginPeriod(UINT periodMilliseconds) {
  if (periodMilliseconds == 0) return TIMERR_NOCANDO;
  ++g_timePeriods;
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT periodMilliseconds) {
  if (periodMilliseconds == 0) return TIMERR_NOCANDO;
  int current = g_timePeriods.load();
  // A plain decrement could take the count below zero when two threads end the last period
  // together. A failed exchange reloads current, so the test for zero runs again on the fresh
  // value.
  do {
    if (current <= 0) return TIMERR_NOCANDO;
  } while (!g_timePeriods.compare_exchange_weak(current, current - 1));
  return TIMERR_NOERROR;
}

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
  if (fileTime) *fileTime = ToFileTime(CurrentClockSource()->SystemFileTime());
}

void GetSystemTime(SYSTEMTIME* systemTime) {
  if (!systemTime) return;
  const FILETIME now = ToFileTime(CurrentClockSource()->SystemFileTime());
  FileTimeToSystemTime(&now, systemTime);
}

// One reading is shifted to local time and then split into fields, so all the fields belong to the
// same instant.
void GetLocalTime(SYSTEMTIME* localTime) {
  if (!localTime) return;
  const FILETIME now = ToFileTime(CurrentClockSource()->SystemFileTime());
  FILETIME local{};
  FileTimeToLocalFileTime(&now, &local);
  FileTimeToSystemTime(&local, localTime);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  if (!st || !fileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays, and the && order guarantees that. Year 30827 is
  // the last one that fits whole, as kMaxFileTime falls within 30828. wDayOfWeek is not looked at.
  const bool valid = st->wYear >= 1601 && st->wYear <= 30827 && st->wMonth >= 1 && st->wMonth <= 12 && st->wDay >= 1 &&
                     st->wDay <= kDays[st->wMonth - 1] + (st->wMonth == 2 && platform::IsLeapYear(st->wYear) ? 1 : 0) &&
                     st->wHour < 24 && st->wMinute < 60 && st->wSecond < 60 && st->wMilliseconds < 1000;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Days since 1601-01-01. For 1970-01-01 this is 134,774 days, or 11,644,473,600 seconds, which
  // times 10,000,000 gives exactly kUnixEpochFileTime.
  const LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - DaysFromCivil(1601, 1, 1);
  const ULONGLONG seconds =
      static_cast<ULONGLONG>(days) * 86400ull + st->wHour * 3600ull + st->wMinute * 60ull + st->wSecond;
  *fileTime = ToFileTime(seconds * kFileTimePerSecond + st->wMilliseconds * 10000ull);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
  if (!fileTime || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG value = FromFileTime(*fileTime);
  if (value > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG seconds = value / kFileTimePerSecond;
  const ULONGLONG days = seconds / 86400;
  const ULONGLONG rest = seconds % 86400;
  LONGLONG year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(static_cast<LONGLONG>(days) + DaysFromCivil(1601, 1, 1), &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  // Sunday is 0, so day 0 gives 1 and day 6 gives 0.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(rest / 3600);
  st->wMinute = static_cast<WORD>(rest / 60 % 60);
  st->wSecond = static_cast<WORD>(rest % 60);
  st->wMilliseconds = static_cast<WORD>(value % kFileTimePerSecond / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG value = FromFileTime(*fileTime);
  // Signed arithmetic, because times before 1970 give negative Unix seconds.
  const LONGLONG unixSeconds = static_cast<LONGLONG>(value / kFileTimePerSecond) -
                               static_cast<LONGLONG>(kUnixEpochFileTime / kFileTimePerSecond);
  const LONGLONG offset = LocalOffsetAtUtc(static_cast<time_t>(unixSeconds));
  *localFileTime = ToFileTime(static_cast<ULONGLONG>(static_cast<LONGLONG>(value) + offset * 10000000ll));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
  if (!localFileTime || !fileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG value = FromFileTime(*localFileTime);
  const LONGLONG localSeconds = static_cast<LONGLONG>(value / kFileTimePerSecond) -
                                static_cast<LONGLONG>(kUnixEpochFileTime / kFileTimePerSecond);
  // The input is a wall time, so the offset has to be found from local seconds and not from a UTC
  // instant. One hour east of UTC the offset is 3600, and 12:00 local becomes 11:00 UTC. Fractions
  // of a second survive because the offset is taken from the full value.
  const LONGLONG offset = LocalOffsetAtLocal(localSeconds);
  *fileTime = ToFileTime(static_cast<ULONGLONG>(static_cast<LONGLONG>(value) - offset * 10000000ll));
  return TRUE;
}

// Both pointers are read without a null test, so they must be valid. The halves are joined first,
// so the high half decides before the low one.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
  const ULONGLONG a = FromFileTime(*first);
  const ULONGLONG b = FromFileTime(*second);
  return a < b ? -1 : (a > b ? 1 : 0);
}
