/*
 * Runs the event, critical section, condition variable and read-write lock wrappers against real
 * threads and the steady clock. Lower time bounds sit slightly below the requested time, and the
 * one upper bound is loose, so that a busy machine does not fail a test. Where a test must know
 * that another thread is blocked, it either uses a count kept under the lock or sleeps long enough
 * to make it likely. Plain counters that threads share are guarded by the wrappers' own locks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/system/condition_variable_wrapper.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/rw_lock_wrapper.h"

namespace dederi {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(EventTest, AutoResetSetResetAndTimeout) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  EXPECT_EQ(event->Wait(0), kEventTimeout);
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(0), kEventSignaled);
  EXPECT_EQ(event->Wait(0), kEventTimeout);  // auto-reset
  EXPECT_TRUE(event->Set());
  EXPECT_TRUE(event->Reset());
  EXPECT_EQ(event->Wait(0), kEventTimeout);

  const auto start = Clock::now();
  EXPECT_EQ(event->Wait(30), kEventTimeout);
  EXPECT_GE(Clock::now() - start, milliseconds(29));

  // Either order passes: a Set that comes before the Wait stays latched until a wait consumes it.
  // The delay just makes it likely that the waiter blocks first.
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    event->Set();
  });
  EXPECT_EQ(event->Wait(kEventInfinite), kEventSignaled);
  setter.join();
}

TEST(EventTest, PeriodicTimerWakesAWaiterEveryPeriod) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  ASSERT_TRUE(event->StartTimer(true, 10));
  // Starts the measurement at a tick, so 20 further waits span 20 whole periods, 200 ms.
  ASSERT_EQ(event->Wait(1000), kEventSignaled);
  // 20 periods of 10 ms; the grid does not drift, so only the last tick's lateness counts. The
  // upper bound only tells a 10 ms period from a doubled one, which takes 400 ms every time: a
  // loaded machine has made the last tick of one run of 20 over 300 ms late, so the quickest of a
  // few runs counts.
  long long quickest = 0;
  for (int run = 0; run < 5 && (run == 0 || quickest >= 400); ++run) {
    const auto start = Clock::now();
    for (int ticks = 0; ticks < 20; ++ticks) ASSERT_EQ(event->Wait(1000), kEventSignaled);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    // Finishing much earlier would mean extra ticks; the 15 ms of slack covers a starting tick
    // that was picked up late.
    EXPECT_GE(elapsed, 185);
    quickest = run == 0 ? elapsed : std::min<long long>(quickest, elapsed);
  }
  EXPECT_TRUE(event->StopTimer());
  EXPECT_LT(quickest, 400);
}

TEST(EventTest, StartingTwiceLeavesOneTimerAndStopEndsIt) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  ASSERT_TRUE(event->StartTimer(true, 5));
  ASSERT_TRUE(event->StartTimer(true, 5));
  ASSERT_EQ(event->Wait(1000), kEventSignaled);
  EXPECT_TRUE(event->StopTimer());
  // Drops a tick that may have come between the wait and StopTimer, which would otherwise satisfy
  // the next wait.
  event->Reset();
  EXPECT_EQ(event->Wait(40), kEventTimeout);  // a leaked first timer would still tick
}

TEST(EventTest, OneShotTimerSetsOnce) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  const auto start = Clock::now();
  ASSERT_TRUE(event->StartTimer(false, 20));
  ASSERT_EQ(event->Wait(1000), kEventSignaled);
  EXPECT_GE(Clock::now() - start, milliseconds(19));
  // Two more periods of 20 ms fit into this wait, so a repeating timer would show.
  EXPECT_EQ(event->Wait(50), kEventTimeout);
  EXPECT_TRUE(event->StopTimer());
}

// Counts calls instead of locking, so a test can see how often a guard enters and leaves.
class CountingLock : public CriticalSectionWrapper {
 public:
  void Enter() override { ++enters; }
  void Leave() override { ++leaves; }
  int enters = 0;
  int leaves = 0;
};

TEST(CriticalSectionTest, ScopedGuardLeavesOnceAfterAnEarlyLeave) {
  CountingLock lock;
  {
    CriticalSectionScoped guard(&lock);
    guard.Leave();
  }
  EXPECT_EQ(lock.enters, 1);
  EXPECT_EQ(lock.leaves, 1);
}

TEST(CriticalSectionTest, ReentrantAndExclusive) {
  std::unique_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CriticalSectionScoped outer(lock.get());
        // The same thread takes the lock a second time; without reentrancy it would block on
        // itself here. Both guards must leave before another thread can get in, and 4 threads of
        // 2000 rounds give 8000.
        CriticalSectionScoped inner(lock.get());
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

// Sleepers on one condition variable, each counting itself once it wakes.
struct Sleepers {
  std::unique_ptr<CriticalSectionWrapper> lock{CriticalSectionWrapper::CreateCriticalSection()};
  std::unique_ptr<ConditionVariableWrapper> condition{ConditionVariableWrapper::CreateConditionVariable()};
  int asleep = 0;
  int woken = 0;
  std::vector<std::thread> threads;

  void Add(int count) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        CriticalSectionScoped guard(lock.get());
        // Counted while the lock is held, and SleepCS gives the lock up only as the thread goes to
        // sleep. Whoever sees the count under the lock therefore knows that this thread is already
        // sleeping and can be woken.
        ++asleep;
        condition->SleepCS(*lock);
        ++woken;
      });
    }
    WaitUntil([&] { return asleep == static_cast<int>(threads.size()); });
  }

  int Woken() {
    CriticalSectionScoped guard(lock.get());
    return woken;
  }

  // Evaluates the predicate under the lock, then sleeps without it so that woken threads can get
  // it back and count themselves.
  template <typename Predicate>
  void WaitUntil(Predicate done) {
    for (;;) {
      {
        CriticalSectionScoped guard(lock.get());
        if (done()) return;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  // Blocks for good unless the sleepers have been woken, so the wake-ups must come before the
  // struct leaves scope.
  ~Sleepers() {
    for (auto& t : threads) t.join();
  }
};

TEST(ConditionVariableTest, WakeWakesOneAndWakeAllTheRest) {
  Sleepers s;
  s.Add(3);
  s.condition->Wake();
  s.WaitUntil([&] { return s.woken >= 1; });
  // Gives a second sleeper, had Wake released more than one, time to count itself before the
  // check.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(s.Woken(), 1);
  s.condition->WakeAll();
  s.WaitUntil([&] { return s.woken == 3; });
}

TEST(ConditionVariableTest, WakeAllDoesNotWakeALaterSleeper) {
  Sleepers s;
  s.Add(2);
  std::unique_ptr<CriticalSectionWrapper>& lock = s.lock;
  bool late_woken = true;
  {
    // Held from WakeAll into SleepCS, so the two woken threads cannot retake the lock until this
    // thread sleeps as the third.
    CriticalSectionScoped guard(lock.get());
    s.condition->WakeAll();
    // Sleeps right after the WakeAll, before the woken ones have run.
    late_woken = s.condition->SleepCS(*lock, 50);
  }
  EXPECT_FALSE(late_woken);
  s.WaitUntil([&] { return s.woken == 2; });
}

TEST(ConditionVariableTest, TimedSleepReportsTimeoutAndHoldsTheLockAgain) {
  std::unique_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  std::unique_ptr<ConditionVariableWrapper> condition(ConditionVariableWrapper::CreateConditionVariable());
  CriticalSectionScoped guard(lock.get());
  const auto start = Clock::now();
  EXPECT_FALSE(condition->SleepCS(*lock, 20));
  EXPECT_GE(Clock::now() - start, milliseconds(19));
  // Still held: another thread cannot take it until we leave.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    CriticalSectionScoped g(lock.get());
    taken = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(taken);
  // Leaving must come before the join, because the other thread needs the lock to finish.
  guard.Leave();
  other.join();
  EXPECT_TRUE(taken);
}

TEST(RWLockTest, WaitingWriterHoldsBackNewReaders) {
  std::unique_ptr<RWLockWrapper> rw(RWLockWrapper::CreateRWLock());
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> g(order_mutex);
    order.push_back(what);
  };

  rw->AcquireLockShared();
  std::atomic<bool> writer_started{false};
  std::thread writer([&] {
    // Set before the acquire, since the writer cannot report anything once it blocks; the sleep
    // below covers the gap.
    writer_started = true;
    rw->AcquireLockExclusive();
    note("writer");
    rw->ReleaseLockExclusive();
  });
  while (!writer_started) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(50));  // the writer is waiting now
  std::thread reader([&] {
    rw->AcquireLockShared();
    note("reader");
    rw->ReleaseLockShared();
  });
  std::this_thread::sleep_for(milliseconds(30));
  {
    std::lock_guard<std::mutex> g(order_mutex);
    EXPECT_TRUE(order.empty());
  }
  rw->ReleaseLockShared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(RWLockTest, ReadersShareAndWritersExclude) {
  std::unique_ptr<RWLockWrapper> rw(RWLockWrapper::CreateRWLock());
  rw->AcquireLockShared();
  rw->AcquireLockShared();  // a second reader gets in at once
  rw->ReleaseLockShared();
  rw->ReleaseLockShared();

  int value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // One round in four writes: 125 of 500 in each thread, 500 over the four threads. A lost
        // increment would lower that sum.
        if ((i + t) % 4 == 0) {
          WriteLockScoped w(*rw);
          ++value;
        } else {
          ReadLockScoped r(*rw);
          EXPECT_GE(value, 0);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(value, 500);
}

}  // namespace
}  // namespace dederi
