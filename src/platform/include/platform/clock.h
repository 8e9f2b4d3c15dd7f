// Time: tick counts, the performance counter, multimedia time, system and local time, and the
// FILETIME/SYSTEMTIME conversions.
//
// Every clock reading, Sleep and timed wait of the layer goes through one replaceable clock
// source. Tests install a ManualClock to start the tick count just before its 32-bit wrap or to
// make long sleeps and time-outs instant:
//
//   ManualClock clock(0xFFFFFF00ull * 1000000);   // tick count 0xFFFFFF00 ms
//   ScopedClockSource use(&clock);                // restored when `use` goes out of scope
//   Sleep(500);                                   // returns at once; the clock moved 500 ms
//
// With a non-real clock a timed wait that is not satisfied at once does not block in real time:
// it sleeps its time-out on that clock (a ManualClock just advances) and then times out. INFINITE
// waits always block for real. Stands on types.h and CLOCK_MONOTONIC / CLOCK_REALTIME.
#pragma once

#include <platform/types.h>

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

// The source every clock of the layer reads.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Monotonic time in nanoseconds (the tick count is this in milliseconds, truncated to 32 bits).
  virtual ULONGLONG MonotonicNanoseconds() = 0;
  // Wall-clock time, 100 ns units since 1601-01-01 UTC.
  virtual ULONGLONG SystemFileTime() = 0;
  // Lets `nanoseconds` of this clock's time pass for the calling thread.
  virtual void SleepNanoseconds(ULONGLONG nanoseconds) = 0;
};

// The real clocks (CLOCK_MONOTONIC, CLOCK_REALTIME, nanosleep).
ClockSource* RealClockSource();
// Installs `source` (nullptr restores the real clocks) and returns the previous one.
ClockSource* SetClockSource(ClockSource* source);
ClockSource* CurrentClockSource();
bool ClockSourceIsReal();

// ManualClock, a clock that only moves when told to, is in <platform/manualclock.h>.

class ScopedClockSource {
 public:
  explicit ScopedClockSource(ClockSource* source) : previous_(SetClockSource(source)) {}
  ~ScopedClockSource() { SetClockSource(previous_); }
  ScopedClockSource(const ScopedClockSource&) = delete;
  ScopedClockSource& operator=(const ScopedClockSource&) = delete;

 private:
  ClockSource* previous_;
};

// A time-out of whole milliseconds counted from its making, on the clock source to the
// nanosecond. Counted in tick counts instead, a wait ends up to a millisecond before its time-out:
// the tick count rounds both of its readings down.
class TimeLimit {
 public:
  explicit TimeLimit(DWORD milliseconds);  // 0xFFFFFFFF (INFINITE): never passes
  bool Passed() const;
  // What is left, rounded up to whole milliseconds: 0 once passed; 0xFFFFFFFF for INFINITE.
  DWORD LeftMilliseconds() const;

 private:
  ULONGLONG start_;
  DWORD milliseconds_;
};

// Milliseconds of the monotonic clock (64-bit; never wraps).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 10,000,000 per second

// Multimedia time: the tick count, with the periods only counted.
#define TIMERR_NOERROR 0
#define TIMERR_BASE 96
#define TIMERR_NOCANDO (TIMERR_BASE + 1)
#define TIMERR_STRUCT (TIMERR_BASE + 33)
using MMRESULT = UINT;
DWORD timeGetTime();
MMRESULT timeBeginPeriod(UINT periodMilliseconds);
MMRESULT timeEndPeriod(UINT periodMilliseconds);

void GetSystemTime(SYSTEMTIME* systemTime);
void GetLocalTime(SYSTEMTIME* localTime);
void GetSystemTimeAsFileTime(FILETIME* fileTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);
