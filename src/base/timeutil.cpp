/*
 * Measures elapsed time with stopwatches that keep a moving average of their steps, and converts
 * and parses calendar values. A step reads the counter, compares it with the tick count and, when
 * the two agree, feeds the totals and the average. Stopwatch and average each own a lock; the
 * stopwatch's is taken first and the average's inside it. Initialisation must come before any
 * other call on a record, and destruction after the last one. The date, path and number helpers
 * further down keep no state between calls.
 */
#include "base/timeutil.h"

#include <platform/process.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/heap.h"
#include "base/locks.h"

namespace {

CRITICAL_SECTION* NewLock() {
  CRITICAL_SECTION* lock = HeapNew<CRITICAL_SECTION>();
  InitializeCriticalSection(lock);
  return lock;
}

void FreeLock(CRITICAL_SECTION*& lock) {
  if (!lock) return;
  DeleteCriticalSection(lock);
  HeapDelete(lock);
  lock = nullptr;
}

// The current reading of the stopwatch's clock, refreshing the frequency in high-resolution mode.
LONGLONG ReadCounter(Stopwatch* s) {
  if (s->highResolution) {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    s->frequency = frequency.QuadPart;
    return counter.QuadPart;
  }
  // Milliseconds here, performance counter units above: two readings can be compared only while
  // the mode stays the same.
  return timeGetTime();
}

ULONGLONG ToQuad(const FILETIME& t) {
  // Widening comes before the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A run of 1 to `maximum` digits; advances the text.
bool ReadNumber(const char*& p, int maximum, int* value) {
  int digits = 0, v = 0;
  for (; *p >= '0' && *p <= '9' && digits < maximum; ++p, ++digits) v = v * 10 + (*p - '0');
  *value = v;
  return digits > 0;
}

}  // namespace

void MovingAverageInit(MovingAverage* record, DWORD capacity) {
  record->lock = NewLock();
  record->samples = static_cast<double*>(HeapAllocExt((static_cast<SIZE_T>(capacity) + 1) * sizeof(double)));
  record->capacity = capacity;
  // Must be set before the reset, which reads it to choose the starting count; the reset also
  // needs the lock, samples and capacity.
  record->fullStart = 0;
  MovingAverageReset(record);
}

BOOL MovingAverageReset(MovingAverage* record) {
  AutoCriticalSection hold(record->lock);
  for (DWORD i = 0; i < record->capacity; ++i) record->samples[i] = 0;
  record->dropped = 0;
  record->position = 0;
  record->average = 0;
  record->count = record->fullStart ? record->capacity : 0;
  return TRUE;
}

double MovingAverageAdd(MovingAverage* record, double sample) {
  AutoCriticalSection hold(record->lock);
  double average = 0;
  if (record->capacity) {
    // Until the ring is full, position equals count, so the filled slots are the first `count`
    // ones. With capacity 3, adding 1, 2, 3, 4 puts 4 over 1 and the average becomes (4 + 2 + 3) /
    // 3 = 3.
    record->dropped = record->samples[record->position];
    record->samples[record->position] = sample;
    if (++record->position >= record->capacity) record->position = 0;
    if (record->count < record->capacity) ++record->count;
    average = MovingAverageCompute(record);
  }
  return average;
}

double MovingAverageCompute(MovingAverage* record) {
  double sum = 0;
  // Summing afresh each time keeps rounding errors from building up over many additions.
  for (DWORD i = 0; i < record->count; ++i) sum += record->samples[i];
  record->average = record->count && sum != 0 ? sum / record->count : 0;
  return record->average;
}

void MovingAverageDestroy(MovingAverage* record) {
  HeapFreeExt(record->samples);
  record->samples = nullptr;
  FreeLock(record->lock);
}

Stopwatch* StopwatchInit(Stopwatch* record, const char* name) {
  record->highResolution = 1;
  std::memset(record->name, 0, sizeof record->name);
  // The buffer is one longer than this limit and already zeroed, so a cut name still ends in a
  // null.
  if (name) std::strncpy(record->name, name, kStopwatchNameLength);
  record->autoRestart = 0;
  record->restartPending = 0;
  record->lock = NewLock();
  record->average = HeapNew<MovingAverage>();
  MovingAverageInit(record->average, kStopwatchAverageCapacity);
  StopwatchReset(record);
  return record;
}

void StopwatchReset(Stopwatch* record) {
  AutoCriticalSection hold(record->lock);
  record->start = ReadCounter(record);
  record->stepTick = record->resetTick = GetTickCount();
  MovingAverageReset(record->average);
  record->lastStep = record->total = record->stepCount = 0;
  record->restartPending = record->autoRestart;
}

void StopwatchRestartIfPending(Stopwatch* record) {
  AutoCriticalSection hold(record->lock);
  if (record->restartPending) {
    StopwatchReset(record);
    // The reset has just set the flag again from autoRestart; unless it is cleared here, every
    // later step would restart the stopwatch.
    record->restartPending = 0;
  }
}

double StopwatchStep(Stopwatch* record, BOOL restart) {
  AutoCriticalSection hold(record->lock);  // re-entrant: a pending restart resets under the same lock
  StopwatchRestartIfPending(record);
  LONGLONG counter = ReadCounter(record);
  double seconds;
  if (record->highResolution) {
    seconds = record->frequency ? static_cast<double>(counter - record->start) / record->frequency : 0;
  } else {
    // Subtracting modulo 2^32 survives the wrap of timeGetTime: from 0xFFFFFF00 to 0x100 gives 512
    // ms, so 0.512 seconds.
    seconds = static_cast<double>(static_cast<DWORD>(counter - record->start)) / 1000;
  }
  LONGLONG ticks = TickCountSince(record->stepTick);
  LONGLONG measured = static_cast<LONGLONG>(seconds * 1000);
  // A counter reading of 2.0 s against 1990 ticks differs by 10 and counts; 9.0 s against 2000
  // ticks differs by 7000 and is left out.
  if (std::llabs(measured - ticks) <= kStopwatchPlausibleMs) {
    record->total += seconds;
    record->stepCount += 1;
    MovingAverageAdd(record->average, seconds);
    record->lastStep = seconds;
  }
  if (restart) {
    // Both starting points move together; moving only one would make the next step's comparison
    // fail.
    record->start = counter;
    record->stepTick = GetTickCount();
  }
  return seconds;
}

double StopwatchNow(Stopwatch* record) {
  StopwatchRestartIfPending(record);
  AutoCriticalSection hold(record->lock);
  LONGLONG counter = ReadCounter(record);
  double now = record->highResolution ? (record->frequency ? counter * 1000.0 / record->frequency : 0)
                                      : static_cast<double>(counter);
  return now;
}

void StopwatchLock(Stopwatch* record) {
  EnterCriticalSection(record->lock);
}
void StopwatchUnlock(Stopwatch* record) {
  LeaveCriticalSection(record->lock);
}

void StopwatchDestroy(Stopwatch* record) {
  // No thread may hold or wait for the lock at this point. Both pointers end up null, so a
  // repeated call does nothing.
  FreeLock(record->lock);
  if (record->average) {
    MovingAverageDestroy(record->average);
    HeapDelete(record->average);
    record->average = nullptr;
  }
}

void ProfilerRecordFree(Stopwatch* record) {
  if (!record) return;
  StopwatchDestroy(record);
  HeapFreeExt(record);
}

int DayOfWeek(int month, int year, int day) {
  // January and February count as months 13 and 14 of the year before, hence the 312 (26 * 12).
  // The 777 is a multiple of 7 that keeps the sum positive. For 1 March 2024: 6 + 2 + 5 + 24 + 1 -
  // 40 + 777 = 775, and 775 % 7 = 5, a Friday.
  int y = month <= 2 ? year - 1 : year;
  int c = month <= 2 ? 312 : 0;
  return ((y % 100) / 4 + (26 * month - 54 + c) / 10 + y / 400 + (y % 100) + day - 2 * (y / 100) + 777) % 7;
}

double MillisecondsBetween(const SYSTEMTIME* first, const SYSTEMTIME* second) {
  FILETIME a = {}, b = {};
  SystemTimeToFileTime(first, &a);
  SystemTimeToFileTime(second, &b);
  ULONGLONG x = ToQuad(a), y = ToQuad(b);
  // File times count units of 100 ns, 10000 to a millisecond. Taking the smaller from the larger
  // avoids unsigned wraparound, so the order of the arguments doesn't matter.
  return static_cast<double>(x > y ? x - y : y - x) / 10000.0;
}

BOOL FileTimeToLocalSystemTime(FILETIME* fileTime, SYSTEMTIME* systemTime) {
  FILETIME local;
  if (!FileTimeToLocalFileTime(fileTime, &local)) return FALSE;
  *fileTime = local;
  // `fileTime` already holds local time even if this conversion fails; passing it in again would
  // shift it twice.
  return FileTimeToSystemTime(fileTime, systemTime) ? TRUE : FALSE;
}

BOOL ParseDateText(SYSTEMTIME* systemTime, const char* text) {
  if (!text || std::strlen(text) < 10) return FALSE;
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return FALSE;
  }
  int month = (text[0] - '0') * 10 + (text[1] - '0');
  int day = (text[3] - '0') * 10 + (text[4] - '0');
  int year = 0;
  for (int i = 6; i < 10; ++i) year = year * 10 + (text[i] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return FALSE;
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(day);
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wDayOfWeek = static_cast<WORD>(DayOfWeek(month, year, day));
  return TRUE;
}

BOOL ParseTimeText(SYSTEMTIME* systemTime, const char* text) {
  if (!text) return FALSE;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  int hour, minute, second, milliseconds = 0;
  // Evaluation stops at the first mismatch, so a text that ends early is never read past its null.
  if (!ReadNumber(p, 2, &hour) || *p++ != ':' || !ReadNumber(p, 2, &minute) || *p++ != ':' ||
      !ReadNumber(p, 2, &second)) {
    return FALSE;
  }
  if (*p == ':' && p[1] >= '0' && p[1] <= '9') {
    ++p;
    // The digits are a plain count of milliseconds, not a fraction: ":5" means 5 ms, not 500.
    ReadNumber(p, 3, &milliseconds);
  }
  if (hour > 23 || minute > 60 || second > 60 || milliseconds > 999) return FALSE;
  systemTime->wHour = static_cast<WORD>(hour);
  systemTime->wMinute = static_cast<WORD>(minute);
  systemTime->wSecond = static_cast<WORD>(second);
  systemTime->wMilliseconds = static_cast<WORD>(milliseconds);
  return TRUE;
}

BOOL ParseDateTimeText(SYSTEMTIME* systemTime, const char* text) {
  if (!ParseDateText(systemTime, text)) return FALSE;
  // The date check guarantees at least ten characters, so this offset stays within the text. If
  // the time fails, the date fields have already been written.
  return ParseTimeText(systemTime, text + 10);
}

DWORD GetModulePathLower(char* buffer) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  for (DWORD i = 0; i < n; ++i) {
    if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = static_cast<char>(buffer[i] + 32);
  }
  return n;
}

BOOL IsValidMemoryBlockOrNull(const void* pointer, SIZE_T size) {
  // Null yields FALSE without the block being checked.
  return pointer ? IsValidMemoryBlock(pointer, size) : FALSE;
}

int DecreaseByPercent(int value, int percent) {
  int magnitude = std::abs(value);
  float hundredth = static_cast<float>(magnitude) / 100.0f;
  // The sign is dropped and the cut is truncated: -200 less 25 percent gives 150, and 99 less 10
  // percent gives 90.
  return magnitude - static_cast<int>(hundredth * static_cast<float>(percent));
}

DWORD NextPowerOfTwo(DWORD n) {
  if (n == 0) return 0;
  DWORD p = 1;
  while (p < n && p < 0x80000000u) p <<= 1;
  // 5 gives 8 and 8 stays 8. Above 0x80000000 no power fits a DWORD, so the result is 0; the
  // loop's bound stops the shift from reaching zero and running forever.
  return p < n ? 0 : p;
}
