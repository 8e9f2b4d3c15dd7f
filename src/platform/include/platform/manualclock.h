// ManualClock: a clock source for tests (see clock.h). Apart from clock.h so that the many files
// that only read the time do not parse <atomic>.
#pragma once

#include <platform/clock.h>

#include <atomic>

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
