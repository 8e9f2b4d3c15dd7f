#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Waits (really) until `condition` holds or a generous limit passes.
template <typename F>
bool Eventually(F condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

TEST(CriticalSection, ReentrantForItsOwnerAndExclusiveForOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSectionAndSpinCount(&section, 4000);
  EXPECT_EQ(section.SpinCount, 4000u);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_EQ(section.RecursionCount, 2);
  EXPECT_EQ(section.OwningThread, GetCurrentThreadId());

  BOOL triedWhileHeld = TRUE;
  std::thread([&] { triedWhileHeld = TryEnterCriticalSection(&section); }).join();
  EXPECT_FALSE(triedWhileHeld);

  LeaveCriticalSection(&section);
  BOOL triedAfterOneLeave = TRUE;
  std::thread([&] { triedAfterOneLeave = TryEnterCriticalSection(&section); }).join();
  EXPECT_FALSE(triedAfterOneLeave) << "one level is still held";

  LeaveCriticalSection(&section);
  BOOL triedWhenFree = FALSE;
  std::thread([&] {
    triedWhenFree = TryEnterCriticalSection(&section);
    if (triedWhenFree) LeaveCriticalSection(&section);
  }).join();
  EXPECT_TRUE(triedWhenFree);
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, SerialisesIncrements) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&section);
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

// Keeps the calling thread on the nth processor it may run on, when there are two.
void RunOnProcessor(int nth) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || seen++ != nth) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

void SpinFor(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// A thread that leaves a section and enters it again at once, in a loop (a thread painting a skin
// while the window's own thread waits to shape the window), lets a waiting thread in. The waiter is
// slow to run once woken, as a thread woken on a sleeping processor is: it shares its processor
// with a busy thread, at the lowest priority. Without the hand-over it found the section taken
// again at every wake and slept on for as long as the loop ran; the loop gives up after a generous
// time. The loop holds the section for a while each round, as a paint does.
TEST(CriticalSection, AThreadThatEntersAgainAtOnceLetsAWaiterIn) {
  for (const int holdMicroseconds : {50, 2000}) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    std::atomic<bool> done{false}, gaveUp{false};
    std::atomic<long> rounds{0};
    std::thread looper([&] {
      RunOnProcessor(1);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done.load()) {
        EnterCriticalSection(&section);
        SpinFor(std::chrono::microseconds(holdMicroseconds));
        rounds.fetch_add(1);
        const bool late = std::chrono::steady_clock::now() > limit;
        LeaveCriticalSection(&section);
        if (late) {
          gaveUp = true;
          break;
        }
      }
    });
    std::thread busy([&] {
      RunOnProcessor(0);
      while (!done.load()) SpinFor(std::chrono::microseconds(100));
    });
    std::thread waiter([&] {
      RunOnProcessor(0);
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      while (rounds.load() == 0) std::this_thread::yield();
      for (int i = 0; i < 20; ++i) {
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
      done = true;
    });
    waiter.join();
    busy.join();
    looper.join();
    EXPECT_FALSE(gaveUp.load()) << "the waiter got the section only once the loop ended, held " << holdMicroseconds
                                << " us a round";
    DeleteCriticalSection(&section);
  }
}

// A section the waiters are owed is handed to them one after the other while its owners enter again
// at once: each thread gets it, and the section stays exclusive.
TEST(CriticalSection, ThreadsThatAllEnterAgainAtOnceEachGetTheSection) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  constexpr int kThreads = 6;
  std::atomic<int> inside{0}, finished{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        EnterCriticalSection(&section);
        if (inside.fetch_add(1) != 0) overlapped = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (std::chrono::steady_clock::now() < until) {
        }
        inside.fetch_sub(1);
        LeaveCriticalSection(&section);
      }
      finished.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(finished.load(), kThreads);
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(section.LockWord, 0) << "free once all left";
  EXPECT_EQ(section.Reserved, 0) << "no thread is owed it";
  DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnValuesFollowThePlatform) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 9) << "no swap when the comparand differs";
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 1);
  EXPECT_EQ(InterlockedAdd(&value, 10), 21);
}

TEST(ConditionVariable, WakesASleeperAndTimesOut) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  CONDITION_VARIABLE variable = CONDITION_VARIABLE_INIT;
  bool ready = false;
  std::thread producer([&] {
    EnterCriticalSection(&section);
    ready = true;
    LeaveCriticalSection(&section);
    WakeAllConditionVariable(&variable);
  });
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // a nested owner still sleeps with the section free
  while (!ready) SleepConditionVariableCS(&variable, &section, INFINITE);
  EXPECT_EQ(section.RecursionCount, 2);
  LeaveCriticalSection(&section);
  producer.join();  // its wake is spent
  EXPECT_FALSE(SleepConditionVariableCS(&variable, &section, 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

TEST(SlimLock, WriterExcludesReaders) {
  SRWLOCK lock = SRWLOCK_INIT;
  AcquireSRWLockShared(&lock);
  EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockShared(&lock);
  ReleaseSRWLockShared(&lock);
  AcquireSRWLockExclusive(&lock);
  EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
  ReleaseSRWLockExclusive(&lock);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockExclusive(&lock);
}

// Several threads wait on one event; counts how many got through after one SetEvent. A waiter that
// a busy machine has not yet put to sleep when the event is set comes through later: a manual-reset
// event stays set for it, so all of them are waited for; an auto-reset one lets one through, and
// 50 ms give a wrongly released second waiter time to show.
int ReleasedBySetEvent(BOOL manualReset) {
  HANDLE event = CreateEventA(nullptr, manualReset, FALSE, nullptr);
  std::atomic<int> waiting{0}, released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      ++waiting;
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++released;
    });
  }
  Eventually([&] { return waiting == 4; });
  Sleep(20);  // let them block
  SetEvent(event);
  if (manualReset) {
    Eventually([&] { return released == 4; });
  } else {
    Eventually([&] { return released > 0; });
    Sleep(50);
  }
  const int count = released;
  SetEvent(event);  // auto-reset: let the rest go, one by one
  for (int i = 0; i < 4 && !manualReset; ++i) {
    Sleep(5);
    SetEvent(event);
  }
  for (auto& t : threads) t.join();
  CloseHandle(event);
  return count;
}

TEST(Event, AutoResetReleasesOneWaiterManualResetReleasesAll) {
  EXPECT_EQ(ReleasedBySetEvent(FALSE), 1);
  EXPECT_EQ(ReleasedBySetEvent(TRUE), 4);
}

// Two threads hand a turn back and forth through auto-reset events and semaphores, so that every
// signal races the other side going to sleep: a lost wake shows as a time-out.
TEST(Event, HandOffsBetweenTwoThreadsLoseNoWake) {
  constexpr int kRounds = 5000;
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  std::atomic<int> timeouts{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ping, 5000) != WAIT_OBJECT_0) ++timeouts;
      ReleaseSemaphore(pong, 1, nullptr);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0) ++timeouts;
  }
  other.join();
  EXPECT_EQ(timeouts.load(), 0);
  CloseHandle(ping);
  CloseHandle(pong);
}

TEST(Event, InitialStateAndResetState) {
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto reset took the signal";
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(WaitForMultipleObjects, AnyAllAndTimeOut) {
  HANDLE events[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr),
                      CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));

  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1) << "the lowest signalled index wins";
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);

  // Wait-all takes nothing until every object is signalled.
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0) << "the auto-reset event kept its signal";
  SetEvent(events[1]);
  std::thread late([&] {
    Sleep(30);
    SetEvent(events[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 5000), WAIT_OBJECT_0);
  late.join();
  EXPECT_EQ(WaitForSingleObject(events[1], 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "wait-all consumed it";

  HANDLE twice[2] = {events[0], events[0]};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  for (HANDLE e : events) CloseHandle(e);
}

TEST(Mutex, OwnershipRecursionAndAbandonment) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner enters again";
  DWORD otherWait = 0;
  BOOL otherRelease = TRUE;
  std::thread([&] {
    otherWait = WaitForSingleObject(mutex, 10);
    otherRelease = ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(otherRelease);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  std::thread([&] { WaitForSingleObject(mutex, 0); }).join();  // ends while owning it
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST(Semaphore, CountsAndRefusesOverflow) {
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
  HANDLE semaphore = CreateSemaphoreA(nullptr, 2, 3, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  CloseHandle(semaphore);
}

TEST(Handles, ClosedAndBogusHandlesFail) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, event);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0) << "the duplicate keeps the object alive";
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  EXPECT_TRUE(CloseHandle(copy));
}

TEST(Waits, TestClockMakesLongTimeOutsInstant) {
  ManualClock clock(1000ull * 1000000);
  ScopedClockSource use(&clock);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_TIMEOUT));
  Sleep(500);
  EXPECT_EQ(GetTickCount() - before, 10500u);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount() - before, 10500u) << "a satisfied wait takes no time";
  CloseHandle(event);
}

}  // namespace
