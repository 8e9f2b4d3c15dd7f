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

#include <atomic>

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

// A clock that only moves when told to (or when a thread sleeps on it). Safe to share between
// threads. Its wall clock starts at the real time unless given one.
class ManualClock : public ClockSource {
 public:
  explicit ManualClock(ULONGLONG monotonicNanoseconds = 0,
                       ULONGLONG systemFileTime = RealClockSource()->SystemFileTime())
      : monotonic_(monotonicNanoseconds), system_(systemFileTime) {}
  ULONGLONG MonotonicNanoseconds() override { return monotonic_.load(); }
  ULONGLONG SystemFileTime() override { return system_.load(); }
  void SleepNanoseconds(ULONGLONG nanoseconds) override;
  void Advance(ULONGLONG nanoseconds) {
    monotonic_ += nanoseconds;
    system_ += nanoseconds / 100;
  }
  void AdvanceMilliseconds(ULONGLONG milliseconds) { Advance(milliseconds * 1000000ull); }
  void SetSystemFileTime(ULONGLONG fileTime) { system_ = fileTime; }

 private:
  std::atomic<ULONGLONG> monotonic_;
  std::atomic<ULONGLONG> system_;
};

class ScopedClockSource {
 public:
  explicit ScopedClockSource(ClockSource* source) : previous_(SetClockSource(source)) {}
  ~ScopedClockSource() { SetClockSource(previous_); }
  ScopedClockSource(const ScopedClockSource&) = delete;
  ScopedClockSource& operator=(const ScopedClockSource&) = delete;

 private:
  ClockSource* previous_;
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
