// Timers of the runtime base under a replaced clock: due runs, one-shots, immediate runs,
// re-arming, window mode on the owner thread, blinking, window timers and the timer thread itself.
#include "base/timers.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/messages.h"
#include "voluntary_switches.h"

namespace {

std::atomic<int> g_runs{0};
std::atomic<int> g_destroys{0};
std::atomic<DWORD> g_runThread{0};

void Count(ZELTIMER*) {
  ++g_runs;
  g_runThread = GetCurrentThreadId();
}
void CountDestroy(ZELTIMER*) {
  ++g_destroys;
}

struct TimerTest : ::testing::Test {
  ManualClock clock{1000000000ull};
  ScopedClockSource use{&clock};
  void SetUp() override {
    g_runs = 0;
    g_destroys = 0;
    g_runThread = 0;
    ASSERT_NE(CMSG_ZELTIMER, 0u);
  }
  void Scans(int n) {
    for (int i = 0; i < n; ++i) {
      clock.AdvanceMilliseconds(10);
      ZELTimerScan();
    }
  }
};

TEST_F(TimerTest, RunsWhenDueOnTheTimerThreadFlag) {
  ZELTIMER* timer = ZELSetTimer(nullptr, nullptr, 50, Count, nullptr, nullptr, ZELTIMER_TIMERTHREAD);
  Scans(4);
  EXPECT_EQ(g_runs.load(), 0);
  Scans(1);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(g_runThread.load(), GetCurrentThreadId());
  Scans(5);
  EXPECT_EQ(g_runs.load(), 2);
  EXPECT_EQ(timer->runCount, 2);
  // A restart begins the interval again.
  Scans(3);
  ASSERT_EQ(ZELTimerLookup(timer, 50), timer);
  Scans(4);
  EXPECT_EQ(g_runs.load(), 2);
  Scans(1);
  EXPECT_EQ(g_runs.load(), 3);
  EXPECT_TRUE(ZELKillTimer(&timer));
  EXPECT_EQ(timer, nullptr);
  Scans(10);
  EXPECT_EQ(g_runs.load(), 3);
}

TEST_F(TimerTest, OneShotRunsOnceAndNegativeFlagsRunAtTheNextScan) {
  ZELTIMER* once =
      ZELSetTimer(nullptr, nullptr, 30, Count, CountDestroy, nullptr, ZELTIMER_TIMERTHREAD | ZELTIMER_ONESHOT);
  Scans(10);
  EXPECT_EQ(g_runs.load(), 1);
  // Its last reference went with the run: the record is freed and the destroy callback ran once.
  EXPECT_EQ(g_destroys.load(), 1);
  EXPECT_FALSE(ZELIsValidTimer(once));
  EXPECT_FALSE(ZELKillTimer(&once));

  g_runs = 0;
  ZELTIMER* now = ZELSetTimer(nullptr, nullptr, 100000, Count, nullptr, nullptr,
                              static_cast<LONG>(0x80000000u | ZELTIMER_TIMERTHREAD));
  ZELTimerScan();
  EXPECT_EQ(g_runs.load(), 1);
  ZELTimerScan();
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_TRUE(ZELKillTimer(&now));
}

// One scan runs every timer due, those listed behind a one-shot that leaves the list as it runs
// included, and then has nothing more to wait for: the timer thread sleeps on what the scan
// returns, so a due timer the scan stepped over would not run until some other timer woke it.
TEST_F(TimerTest, AScanRunsEveryDueTimerBesideOneShotsThatEnd) {
  constexpr int kTimers = 6;
  for (int i = 0; i < kTimers; ++i)
    ZELSetTimer(nullptr, nullptr, 30, Count, CountDestroy, nullptr, ZELTIMER_TIMERTHREAD | ZELTIMER_ONESHOT);
  clock.AdvanceMilliseconds(30);
  EXPECT_EQ(INFINITE, ZELTimerScan());
  EXPECT_EQ(kTimers, g_runs.load());
  EXPECT_EQ(kTimers, g_destroys.load());
}

void ArmAgainOnce(ZELTIMER* timer) {
  if (++g_runs == 1)
    ZELSetTimer(nullptr, timer, 30, ArmAgainOnce, CountDestroy, nullptr, ZELTIMER_TIMERTHREAD | ZELTIMER_ONESHOT);
}

// A one-shot that its own run arms again (a page's timer that sets itself anew) runs again.
TEST_F(TimerTest, AOneShotItsRunArmsAgainRunsAgain) {
  ZELSetTimer(nullptr, nullptr, 30, ArmAgainOnce, CountDestroy, nullptr, ZELTIMER_TIMERTHREAD | ZELTIMER_ONESHOT);
  Scans(3);
  EXPECT_EQ(1, g_runs.load());
  Scans(3);
  EXPECT_EQ(2, g_runs.load());
  // Re-arming called the first destroy; the end of the second run the last.
  EXPECT_EQ(2, g_destroys.load());
}

TEST_F(TimerTest, RearmingCallsThePreviousDestroyOnce) {
  ZELTIMER* timer = ZELSetTimer(nullptr, nullptr, 1000, Count, CountDestroy, nullptr, ZELTIMER_TIMERTHREAD);
  ZELTIMER* again = ZELSetTimer(nullptr, timer, 20, Count, nullptr, nullptr, ZELTIMER_TIMERTHREAD);
  EXPECT_EQ(again, timer);
  EXPECT_EQ(g_destroys.load(), 1);
  Scans(2);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_TRUE(ZELKillTimer(&timer));
  EXPECT_EQ(g_destroys.load(), 1);
  ZELTIMER* bogus = reinterpret_cast<ZELTIMER*>(&g_runs);
  EXPECT_FALSE(ZELKillTimer(&bogus));
}

LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CMSG_ZELTIMER) {
    ZELTimerRunFromMessage(lParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(TimerTest, WindowModeRunsOnTheWindowThread) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = TimerWindowProc;
  wc.lpszClassName = "TimerTestWindow";
  RegisterClassA(&wc);
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> windowThread{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    HWND w = CreateWindowExA(0, "TimerTestWindow", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    windowThread = GetCurrentThreadId();
    window = w;
    MSG msg;
    while (!stop.load()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    DestroyWindow(w);
  });
  while (!window.load()) std::this_thread::yield();
  // Window 0 means the main window.
  SetZELMainWindow(window);
  ZELTIMER* timer = ZELSetTimer(nullptr, nullptr, 10, Count, nullptr, nullptr, ZELTIMER_ONESHOT);
  Scans(1);
  for (int i = 0; i < 2000 && g_runs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(g_runThread.load(), windowThread.load());
  ZELKillTimer(&timer);
  stop = true;
  owner.join();
  SetZELMainWindow(nullptr);
}

struct BlinkObject : IUnknown {
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

TEST_F(TimerTest, BlinkFlipsEvery41Scans) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "BlinkTestWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "BlinkTestWindow", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  BlinkObject object;
  MSG msg;
  // Finish the blink period in progress, then count from a flip.
  ZELBlinkAdd(&object, window);
  int guard = 0;
  while (!PeekMessageA(&msg, window, CMSG_ZELBLINK, CMSG_ZELBLINK, PM_REMOVE) && ++guard < 100) Scans(1);
  ASSERT_LT(guard, 100);
  reinterpret_cast<IUnknown*>(msg.lParam)->Release();
  const WPARAM phase = msg.wParam;
  Scans(40);
  EXPECT_FALSE(PeekMessageA(&msg, window, CMSG_ZELBLINK, CMSG_ZELBLINK, PM_REMOVE));
  Scans(1);
  ASSERT_TRUE(PeekMessageA(&msg, window, CMSG_ZELBLINK, CMSG_ZELBLINK, PM_REMOVE));
  EXPECT_EQ(msg.wParam, phase ^ 1);
  EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(static_cast<IUnknown*>(&object)));
  reinterpret_cast<IUnknown*>(msg.lParam)->Release();
  EXPECT_TRUE(ZELBlinkRemove(&object));
  EXPECT_EQ(object.refs.load(), 1u);
  DestroyWindow(window);
}

TEST(Timers, WindowTimersKeepTheirData) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "W32TimerTestWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "W32TimerTestWindow", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  int data = 5;
  int other = 6;
  EXPECT_EQ(ZELSetW32Timer(window, 9, 1000, nullptr, &data), 9u);
  EXPECT_EQ(GetW32Timer(window, 9), &data);
  EXPECT_EQ(ZELSetW32Timer(window, 9, 1000, nullptr, &other), 9u);  // reused
  EXPECT_EQ(GetW32Timer(window, 9), &other);
  EXPECT_FALSE(KillW32Timer(0, window));
  EXPECT_TRUE(KillW32Timer(9, window));
  EXPECT_EQ(GetW32Timer(window, 9), nullptr);
  DestroyWindow(window);
}

std::atomic<int> g_ticks{0};
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  ++g_ticks;
}

// A thread timer killed from another thread ends on its own thread at its next tick, without
// running its callback.
TEST(Timers, AThreadTimerKilledFromAnotherThreadEnds) {
  g_ticks = 0;
  std::atomic<UINT_PTR> id{0};
  std::atomic<bool> killed{false};
  int ticksAfterKill = -1;
  BOOL stillThere = TRUE;
  std::thread owner([&] {
    id = ZELSetW32Timer(nullptr, 0, 10, Tick, &g_ticks);
    // Until a tick handled after the kill (the timer has ended once it is handled), or, when the
    // timer ended at a tick handled while the kill was under way, until nothing came for 500 ms.
    int quiet = 0;
    while (!killed || quiet < 5) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      ++quiet;
      MSG msg;
      bool last = false;
      while (!last && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        last = msg.message == WM_TIMER && msg.wParam == id && killed;
        const int before = g_ticks;
        DispatchMessageA(&msg);
        if (last) ticksAfterKill = g_ticks - before;
      }
      if (last) break;
      if (!killed) quiet = 0;
    }
    stillThere = KillTimer(nullptr, id);
  });
  for (int i = 0; i < 10000 && g_ticks < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(g_ticks.load(), 2);
  KillW32Timer(id, nullptr);
  killed = true;
  owner.join();
  EXPECT_EQ(nullptr, GetW32Timer(nullptr, id));
  EXPECT_FALSE(stillThere) << "the timer still runs on its thread";
  EXPECT_NE(1, ticksAfterKill) << "the callback ran after the kill";
}

TEST(Timers, TimerThreadScansOnItsOwn) {
  g_runs = 0;
  ASSERT_NE(StartTimerThread(), 0u);
  ZELTIMER* timer = ZELSetTimer(nullptr, nullptr, 10, Count, nullptr, nullptr, ZELTIMER_NEWTHREAD);
  for (int i = 0; i < 5000 && g_runs.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(g_runs.load(), 3);
  EXPECT_NE(g_runThread.load(), GetZELTimerThreadId());
  ZELKillTimer(&timer);
  EXPECT_TRUE(StopTimerThread(5000));
}

std::atomic<pid_t> g_timerThreadTid{0};
std::atomic<long long> g_ranAt{0};
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void NoteThread(ZELTIMER*) {
  g_timerThreadTid = gettid();
}
void NoteTime(ZELTIMER*) {
  g_ranAt = NowMs();
  ++g_runs;
}

// With nothing due the timer thread sleeps (it once woke every 10 ms to scan); a timer armed
// sooner than what it sleeps for wakes it, and runs on time; so does a repeating one.
TEST(Timers, TheTimerThreadSleepsUntilATimerIsDue) {
  g_runs = 0;
  g_timerThreadTid = 0;
  ASSERT_NE(StartTimerThread(), 0u);
  ZELSetTimer(nullptr, nullptr, 100000, NoteThread, nullptr, nullptr,
                               static_cast<LONG>(0x80000000u | ZELTIMER_TIMERTHREAD | ZELTIMER_ONESHOT));
  for (int i = 0; i < 5000 && !g_timerThreadTid.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(0, g_timerThreadTid.load());
  ZELTIMER* late = ZELSetTimer(nullptr, nullptr, 600000, Count, nullptr, nullptr, ZELTIMER_TIMERTHREAD);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long before = VoluntarySwitches(g_timerThreadTid);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(VoluntarySwitches(g_timerThreadTid) - before, 5);

  const long long armed = NowMs();
  ZELSetTimer(nullptr, nullptr, 40, NoteTime, nullptr, nullptr, ZELTIMER_TIMERTHREAD | ZELTIMER_ONESHOT);
  for (int i = 0; i < 5000 && g_runs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(1, g_runs.load());
  EXPECT_GE(g_ranAt.load() - armed, 39);
  EXPECT_LT(g_ranAt.load() - armed, 1000);

  g_runs = 0;
  const long long started = NowMs();
  ZELTIMER* repeating = ZELSetTimer(nullptr, nullptr, 30, NoteTime, nullptr, nullptr, ZELTIMER_TIMERTHREAD);
  for (int i = 0; i < 5000 && g_runs.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(g_runs.load(), 5);
  EXPECT_GE(g_ranAt.load() - started, 5 * 30 - 1);
  ZELKillTimer(&repeating);
  ZELKillTimer(&late);  // the one-shots ended with their runs
  EXPECT_TRUE(StopTimerThread(5000));
}

// What one timer of the stress test below did: its runs, its destroy callback's calls, and how
// late its first run came (ms past its arming plus its interval, counted from the steady clock).
struct StressRecord {
  std::atomic<int> runs{0};
  std::atomic<int> destroys{0};
  std::atomic<long long> armedAt{0};
  std::atomic<long long> late{-1000000};
  std::atomic<DWORD> interval{0};
};
void StressRun(ZELTIMER* timer) {
  auto* record = static_cast<StressRecord*>(timer->userData);
  if (record->runs++ == 0) record->late = NowMs() - record->armedAt.load() - record->interval.load();
}
void StressDestroy(ZELTIMER* timer) {
  ++static_cast<StressRecord*>(timer->userData)->destroys;
}

// Threads arm, restart and kill timers at once while the timer thread runs them: a one-shot left
// armed runs once, not before it is due and not long after (however many were armed meanwhile, or
// restarted from a far interval to a near one while the thread slept), a killed one at most once,
// a repeating one killed after a restart stops, and every record is freed once in the end.
TEST(Timers, ManyThreadsArmingAndKillingAtOnceLoseNoTimer) {
  enum Kind { kOneShot, kKilled, kRestarted, kRepeating, kKinds };
  constexpr int kThreads = 6, kEach = 240;
  // Kept when a timer is still listed at the end, which would run into it later.
  auto* kept = new std::vector<StressRecord>(kThreads * kEach);
  std::vector<StressRecord>& records = *kept;
  ASSERT_NE(StartTimerThread(), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&records, t] {
      for (int i = 0; i < kEach; ++i) {
        const int n = t * kEach + i;
        StressRecord& record = records[n];
        const DWORD interval = static_cast<DWORD>(n % 13);
        // Now and then on a thread of its own, as page timers run.
        const LONG runOn = n % 16 == 0 ? ZELTIMER_NEWTHREAD : ZELTIMER_TIMERTHREAD;
        record.interval = interval;
        record.armedAt = NowMs();
        switch (n % kKinds) {
          case kOneShot:
            ZELSetTimer(nullptr, nullptr, interval, StressRun, StressDestroy, &record, runOn | ZELTIMER_ONESHOT);
            break;
          case kKilled: {
            ZELTIMER* timer =
                ZELSetTimer(nullptr, nullptr, interval, StressRun, StressDestroy, &record, runOn | ZELTIMER_ONESHOT);
            if (n % 3) std::this_thread::sleep_for(std::chrono::microseconds(n % 7 * 300));
            ZELKillTimer(&timer);
            break;
          }
          case kRestarted: {
            ZELTIMER* timer =
                ZELSetTimer(nullptr, nullptr, 600000, StressRun, StressDestroy, &record, runOn | ZELTIMER_ONESHOT);
            record.armedAt = NowMs();
            ZELTimerLookup(timer, interval);
            break;
          }
          case kRepeating: {
            ZELTIMER* timer = ZELSetTimer(nullptr, nullptr, 600000, StressRun, StressDestroy, &record, runOn);
            ZELTimerLookup(timer, interval + 10);
            std::this_thread::sleep_for(std::chrono::microseconds(n % 5 * 400));
            ZELKillTimer(&timer);
            break;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto settled = [&] {
    for (size_t n = 0; n < records.size(); ++n) {
      const Kind kind = static_cast<Kind>(n % kKinds);
      if ((kind == kOneShot || kind == kRestarted) && records[n].runs.load() == 0) return false;
      if (records[n].destroys.load() == 0) return false;
    }
    return true;
  };
  for (int i = 0; i < 20000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A run of a killed repeating timer still in flight ends; nothing runs after that.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<int> runs(records.size());
  for (size_t n = 0; n < records.size(); ++n) runs[n] = records[n].runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int wrong = 0;
  long long latest = 0;
  for (size_t n = 0; n < records.size(); ++n) {
    const StressRecord& record = records[n];
    const Kind kind = static_cast<Kind>(n % kKinds);
    const bool once = kind == kOneShot || kind == kRestarted;
    const bool ok = record.destroys.load() == 1 &&
                    (once ? record.runs.load() == 1 : record.runs.load() <= 1 || kind == kRepeating) &&
                    record.runs.load() == runs[n] && (record.runs.load() == 0 || record.late.load() >= -2);
    if (!ok && ++wrong <= 5) {
      ADD_FAILURE() << "timer " << n << " of kind " << kind << ": " << record.runs.load() << " runs, "
                    << record.destroys.load() << " destroys, first run " << record.late.load() << " ms late";
    }
    if (once) latest = std::max(latest, record.late.load());
  }
  EXPECT_EQ(0, wrong);
  EXPECT_LT(latest, 3000) << "a one-shot ran long after it was due";
  EXPECT_TRUE(StopTimerThread(5000));
  if (settled()) delete kept;
}

TEST(Messages, NumbersAreRegisteredAndAgree) {
  EXPECT_EQ(RegisterZELMessages(), 0);
  EXPECT_GE(CMSG_ZELTIMER, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("CMSG_ZELTIMER"), CMSG_ZELTIMER);
  EXPECT_EQ(RegisterWindowMessageA("ZELCC Helper Message"), CMSG_ZELCCHELPERMESSAGE);
  EXPECT_NE(CMSG_APPBAR, CMSG_APPBARSETPOSITION);
}

}  // namespace
