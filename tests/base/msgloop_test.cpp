// Waits that keep a thread's messages flowing: each way a wait ends, plain and through COM, and
// that a thread waiting on its own sleeps until then instead of waking to look.
#include "base/msgloop.h"

#include <gtest/gtest.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/appstate.h"
#include "base/fileext.h"

namespace {

// The times the calling thread gave up its processor (slept, waited), as the kernel counts them.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

std::atomic<int> g_handled{0};
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) {
    ++g_handled;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// What another thread does to end a wait on `event` (held in *variable) after a moment.
enum class End { kSignal, kCloseVariable, kStopApplication, kTimeOut, kMessageThenSignal };

struct Case {
  End end;
  DWORD flags;
  DWORD result, error;  // of the wait; error only for a result of 0
};

class WaitPumpingTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { ZELSetApplicationState(0); }
};

TEST_P(WaitPumpingTest, EndsAsItShould) {
  const Case& c = GetParam();
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "WaitPumpingTestWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  g_handled = 0;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE variable = event;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    switch (c.end) {
      case End::kSignal:
        SetEvent(event);
        break;
      case End::kCloseVariable: {
        // The variable's own handle goes: the event stays open for the test's clean-up.
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
        event = copy;
        CloseHandleExt(&variable);
        break;
      }
      case End::kStopApplication:
        ZELSetApplicationState(2);
        break;
      case End::kTimeOut:
        break;
      case End::kMessageThenSignal:
        PostMessageA(window, WM_USER + 7, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(event);
        break;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const DWORD timeout = c.end == End::kTimeOut ? 150 : 10000;
  SetLastError(0);
  const DWORD result = WaitPumping(&variable, timeout, window, c.flags);
  const DWORD error = GetLastError();
  const auto took = std::chrono::steady_clock::now() - start;
  other.join();
  EXPECT_EQ(c.result, result);
  if (result == 0) {
    EXPECT_EQ(c.error, error);
  }
  EXPECT_LT(took, std::chrono::seconds(5));
  if (c.end == End::kTimeOut) {
    EXPECT_GE(took, std::chrono::milliseconds(150));
  }
  if (c.end == End::kMessageThenSignal) {
    EXPECT_EQ(1, g_handled.load());
  }
  CloseHandle(event);
  DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WaitPumpingTest,
    ::testing::Values(Case{End::kSignal, 0, 1, 0}, Case{End::kSignal, ZELWAIT_COM, 1, 0},
                      Case{End::kCloseVariable, 0, 0, WAIT_ABANDONED},
                      Case{End::kCloseVariable, ZELWAIT_COM, 0, WAIT_ABANDONED},
                      Case{End::kStopApplication, 0, 0, WAIT_ABANDONED},
                      Case{End::kStopApplication, ZELWAIT_COM | ZELWAIT_ALLINPUT, 0, WAIT_ABANDONED},
                      Case{End::kTimeOut, 0, 0, WAIT_TIMEOUT}, Case{End::kTimeOut, ZELWAIT_COM, 0, WAIT_TIMEOUT},
                      Case{End::kMessageThenSignal, ZELWAIT_ALLINPUT, 1, 0},
                      Case{End::kMessageThenSignal, ZELWAIT_COM, 1, 0}));

// A wait that goes on while the application stops ends only with its handle.
TEST(WaitPumping, AWaitWhileStoppingOutlastsTheStop) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ZELSetApplicationState(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    SetEvent(event);
  });
  EXPECT_EQ(1u, WaitPumping(&event, 10000, nullptr, ZELWAIT_WHILESTOPPING));
  other.join();
  ZELSetApplicationState(0);
  CloseHandle(event);
}

// A thread waiting for its handle sleeps until it comes, however long that is: it is not woken
// again and again to look (every 10 ms, it once was). Nested waits each end on their own.
TEST(WaitPumping, AWaitingThreadSleepsUntilItsHandleComes) {
  for (const DWORD flags : {DWORD{0}, ZELWAIT_ALLINPUT, ZELWAIT_COM}) {
    SCOPED_TRACE(flags);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<long> switches{-1};
    std::atomic<DWORD> result{0};
    std::thread waiter([&] {
      const long before = VoluntarySwitches();
      result = WaitForSingleObjectExt(&event, INFINITE, nullptr, flags);
      switches = VoluntarySwitches() - before;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(1u, result.load());
    EXPECT_LT(switches.load(), 8);
    CloseHandle(event);
  }
}

}  // namespace

// Pairs of threads run thousands of waits at once: in each round one thread waits for an event
// kept in a variable of the pair, and the other ends the wait by signalling the event or emptying
// the variable with CloseHandleExt, or lets it time out, at once or after a moment; a further
// thread wakes every watch again and again meanwhile, which ends no wait. Every wait ends with
// what its round's end calls for, so no wake went astray and none was lost (a lost one would
// show as the round's 10 s time-out).
TEST(WaitPumping, ManyWaitsAndWakesAtOnceEachEndAsTheirRoundSays) {
  enum Action { kSignal, kClose, kTimeOut };
  constexpr int kPairs = 6, kRounds = 300;
  struct Pair {
    DWORD flags = 0;
    HANDLE variable = nullptr;
    HANDLE event = nullptr;
    std::atomic<int> ready{-1};  // the round whose event is in place
    int wrong = 0, signalled = 0, closed = 0, timedOut = 0;
  };
  // Both threads of a pair agree on a round's action and on whether it comes at once.
  const auto action = [](int pair, int round) {
    const unsigned mix = static_cast<unsigned>(pair * 7919 + round * 104729) % 97;
    return mix < 4 ? kTimeOut : mix % 2 ? kSignal : kClose;
  };
  const auto atOnce = [](int pair, int round) { return (pair + round) % 3 == 0; };

  Pair pairs[kPairs];
  const DWORD flagsOf[] = {0, ZELWAIT_ALLINPUT, ZELWAIT_COM};
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < kPairs; ++p) {
    Pair& pair = pairs[p];
    pair.flags = flagsOf[p % 3];
    threads.emplace_back([&pair, p, action] {
      for (int round = 0; round < kRounds; ++round) {
        pair.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        pair.variable = pair.event;
        pair.ready.store(round, std::memory_order_release);
        const Action end = action(p, round);
        SetLastError(0);
        const DWORD result = WaitForSingleObjectExt(&pair.variable, end == kTimeOut ? 20 : 10000, nullptr, pair.flags);
        const DWORD error = GetLastError();
        switch (end) {
          case kSignal:
            pair.wrong += result != 1;
            ++pair.signalled;
            CloseHandle(pair.event);
            break;
          case kClose:
            // Emptied before the wait looked or while it waited (the error is then the wait's own,
            // which must not say it timed out).
            pair.wrong += result != 0 || error == WAIT_TIMEOUT;
            ++pair.closed;
            break;
          case kTimeOut:
            pair.wrong += result != 0 || error != WAIT_TIMEOUT;
            ++pair.timedOut;
            CloseHandle(pair.event);
            break;
        }
      }
    });
    threads.emplace_back([&pair, p, action, atOnce] {
      for (int round = 0; round < kRounds; ++round) {
        while (pair.ready.load(std::memory_order_acquire) != round) std::this_thread::yield();
        if (!atOnce(p, round)) std::this_thread::sleep_for(std::chrono::microseconds(200 + round % 5 * 100));
        switch (action(p, round)) {
          case kSignal:
            SetEvent(pair.event);
            break;
          case kClose:
            CloseHandleExt(&pair.variable);
            break;
          case kTimeOut:
            break;
        }
      }
    });
  }
  std::thread waker([&] {
    HANDLE unwatched = nullptr;
    while (!over.load()) {
      WakeHandleVariableWaiters(nullptr);
      WakeHandleVariableWaiters(&unwatched);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (std::thread& thread : threads) thread.join();
  over = true;
  waker.join();
  int timedOut = 0;
  for (const Pair& pair : pairs) {
    EXPECT_EQ(0, pair.wrong) << "flags " << pair.flags;
    EXPECT_EQ(kRounds, pair.signalled + pair.closed + pair.timedOut);
    EXPECT_GT(pair.signalled, 0);
    EXPECT_GT(pair.closed, 0);
    timedOut += pair.timedOut;
  }
  EXPECT_GT(timedOut, 0);
}
