// The stopwatch behind the log's step and total columns and the script profiler, the moving average it
// keeps, calendar helpers (day of week, time differences, date and time texts) and small system helpers.
//
// Readings come from the platform clocks (QueryPerformanceCounter, GetTickCount, timeGetTime), so a
// replaced clock source drives them in tests.
#pragma once

#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/types.h>

// Mean of the last `capacity` samples, in a ring.
struct MovingAverage {
  CRITICAL_SECTION* lock;
  double* samples;  // capacity + 1
  double average;
  double dropped;  // the sample the last addition overwrote
  DWORD count;
  DWORD fullStart;  // a reset counts all `capacity` zero samples
  DWORD position;
  DWORD capacity;
};

void MovingAverageInit(MovingAverage* record, DWORD capacity);
BOOL MovingAverageReset(MovingAverage* record);
double MovingAverageAdd(MovingAverage* record, double sample);
// Called with the lock held.
double MovingAverageCompute(MovingAverage* record);
// Frees the samples and the lock (the record itself belongs to its owner).
void MovingAverageDestroy(MovingAverage* record);

inline constexpr DWORD kStopwatchNameLength = 515;
inline constexpr DWORD kStopwatchAverageCapacity = 25;
// A step counts only when the counter and the tick count agree within this many milliseconds.
inline constexpr LONGLONG kStopwatchPlausibleMs = 500;

struct Stopwatch {
  char name[kStopwatchNameLength + 1];
  DWORD autoRestart;
  DWORD restartPending;
  DWORD highResolution;  // 1: performance counter; 0: timeGetTime milliseconds
  LONGLONG start;
  LONGLONG frequency;
  double lastStep;
  double stepCount;
  double total;
  MovingAverage* average;
  DWORD stepTick;
  DWORD resetTick;
  CRITICAL_SECTION* lock;
};

// The name is cut to 515 characters.
Stopwatch* StopwatchInit(Stopwatch* record, const char* name);
void StopwatchReset(Stopwatch* record);
void StopwatchRestartIfPending(Stopwatch* record);
// Seconds since the start; with `restart` the next step starts now. Implausible steps (the counter
// jumped) are returned but leave the statistics alone.
double StopwatchStep(Stopwatch* record, BOOL restart);
// Milliseconds of the stopwatch's clock.
double StopwatchNow(Stopwatch* record);
void StopwatchLock(Stopwatch* record);
void StopwatchUnlock(Stopwatch* record);
// Frees the lock and the moving average; the record belongs to its owner.
void StopwatchDestroy(Stopwatch* record);
// Destroys and frees a stopwatch that lives in a heap block (HeapAllocExt).
void ProfilerRecordFree(Stopwatch* record);

// A named profiler: a stopwatch held by pointer (start-up's "ZELCC" and those page script makes);
// it goes with its last holder.
struct ZELProfiler {
  explicit ZELProfiler(const char* name) { StopwatchInit(&watch, name); }
  ~ZELProfiler() { StopwatchDestroy(&watch); }
  ZELProfiler(const ZELProfiler&) = delete;
  ZELProfiler& operator=(const ZELProfiler&) = delete;
  Stopwatch watch;
};

// 0 for Sunday to 6 for Saturday, Gregorian calendar.
int DayOfWeek(int month, int year, int day);
double MillisecondsBetween(const SYSTEMTIME* first, const SYSTEMTIME* second);
// Stores the local file time back into `fileTime`; 0 when a conversion fails.
BOOL FileTimeToLocalSystemTime(FILETIME* fileTime, SYSTEMTIME* systemTime);
// "MM/DD/YYYY" (any separators): sets year, month, day and day of week.
BOOL ParseDateText(SYSTEMTIME* systemTime, const char* text);
// "HH:MM:SS" or "HH:MM:SS:mmm" after optional blanks: sets hour, minute, second and milliseconds.
BOOL ParseTimeText(SYSTEMTIME* systemTime, const char* text);
// The date at the start and the time from the eleventh character.
BOOL ParseDateTimeText(SYSTEMTIME* systemTime, const char* text);

// The executable's path in lower case into a buffer of MAX_PATH characters; returns the length.
DWORD GetModulePathLower(char* buffer);
BOOL IsValidMemoryBlockOrNull(const void* pointer, SIZE_T size);
int DecreaseByPercent(int value, int percent);
DWORD NextPowerOfTwo(DWORD n);
