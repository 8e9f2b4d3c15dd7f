// A clock for tests of time-outs, on which the creating thread's time passes as a real wait's
// does: a little between any two of its readings, and a little more than asked in each sleep (the
// work between a wait's steps). It starts wherever a test wants, within a millisecond included, so
// that the rounding of whole milliseconds shows. Other threads sleep in real time.
#pragma once

#include <platform/clock.h>

#include <atomic>
#include <thread>

namespace test_clock {

class PacingClock final : public ClockSource {
 public:
  PacingClock(ULONGLONG start, ULONGLONG perReading, ULONGLONG perSleep)
      : now_(start), perReading_(perReading), perSleep_(perSleep) {}
  ULONGLONG MonotonicNanoseconds() override { return Own() ? now_.fetch_add(perReading_) : now_.load(); }
  ULONGLONG SystemFileTime() override { return RealClockSource()->SystemFileTime(); }
  void SleepNanoseconds(ULONGLONG nanoseconds) override {
    if (Own())
      now_ += nanoseconds + perSleep_;
    else
      RealClockSource()->SleepNanoseconds(nanoseconds);
  }

 private:
  bool Own() const { return std::this_thread::get_id() == owner_; }

  std::atomic<ULONGLONG> now_;
  const ULONGLONG perReading_;
  const ULONGLONG perSleep_;
  const std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace test_clock
