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

TEST(Messages, NumbersAreRegisteredAndAgree) {
  EXPECT_EQ(RegisterZELMessages(), 0);
  EXPECT_GE(CMSG_ZELTIMER, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("CMSG_ZELTIMER"), CMSG_ZELTIMER);
  EXPECT_EQ(RegisterWindowMessageA("ZELCC Helper Message"), CMSG_ZELCCHELPERMESSAGE);
  EXPECT_NE(CMSG_APPBAR, CMSG_APPBARSETPOSITION);
}

}  // namespace
