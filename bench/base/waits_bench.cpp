// How soon a waiting thread sees what it waits for, beside the waits they replace: a handle
// signalled to a thread in WaitForSingleObjectExt, against the same thread looking every 10 ms in
// slices as it once did; and a one-shot timer of 20 ms, run by the timer thread that sleeps until
// the next timer is due, against a thread that scans the same list every 10 ms as the timer
// thread once did. Each reports the delay in microseconds past what was asked (items: waits).
#include <benchmark/benchmark.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/messages.h"
#include "base/msgloop.h"
#include "base/timers.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The wait as it was: slices of 10 ms, the variable read again after each.
DWORD SlicedWait(HANDLE* handle) {
  for (HANDLE current = __atomic_load_n(handle, __ATOMIC_ACQUIRE); current && current != INVALID_HANDLE_VALUE;
       current = __atomic_load_n(handle, __ATOMIC_ACQUIRE)) {
    const DWORD result = MsgWaitForMultipleObjectsEx(1, &current, 10, 0, 0);
    if (result == WAIT_OBJECT_0) return 1;
    if (result != WAIT_TIMEOUT) return 0;
  }
  return 0;
}

// range(0): 0 the sliced wait, 1 WaitForSingleObjectExt.
void BM_SignalToWaitingThread(benchmark::State& state) {
  const bool sliced = state.range(0) == 0;
  double total = 0;
  for (auto _ : state) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> waiting{false};
    Clock::time_point signalled;
    double delay = 0;
    std::thread waiter([&] {
      waiting = true;
      if (sliced) {
        SlicedWait(&event);
      } else {
        WaitForSingleObjectExt(&event, INFINITE, nullptr, 0);
      }
      delay = MicrosecondsSince(signalled);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // asleep in its wait by now
    signalled = Clock::now();
    SetEvent(event);
    waiter.join();
    CloseHandle(event);
    total += delay;
  }
  state.counters["delay_us"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

std::atomic<bool> g_ran{false};
Clock::time_point g_ranAt;
void NoteRun(ZELTIMER*) {
  g_ranAt = Clock::now();
  g_ran = true;
}

// range(0): 0 a thread scanning every 10 ms, 1 the timer thread.
void BM_OneShotTimerOf20Ms(benchmark::State& state) {
  const bool sliced = state.range(0) == 0;
  RegisterZELMessages();
  std::atomic<bool> stop{false};
  std::thread scanner;
  if (sliced) {
    scanner = std::thread([&] {
      HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      while (!stop) {
        ZELTimerScan();
        WaitForSingleObject(event, 10);
      }
      CloseHandle(event);
    });
  } else {
    StartTimerThread();
  }
  double total = 0;
  for (auto _ : state) {
    g_ran = false;
    const Clock::time_point armed = Clock::now();
    ZELSetTimer(nullptr, nullptr, 20, NoteRun, nullptr, nullptr, ZELTIMER_TIMERTHREAD | ZELTIMER_ONESHOT);
    while (!g_ran) std::this_thread::sleep_for(std::chrono::microseconds(200));
    total += std::chrono::duration<double, std::micro>(g_ranAt - armed).count() - 20000.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(7));  // armed at another point of a scan period
  }
  if (sliced) {
    stop = true;
    scanner.join();
  } else {
    StopTimerThread(5000);
  }
  state.counters["delay_us"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_SignalToWaitingThread)->Arg(0)->Arg(1)->Iterations(200)->UseRealTime();
BENCHMARK(BM_OneShotTimerOf20Ms)->Arg(0)->Arg(1)->Iterations(60)->UseRealTime();

}  // namespace
