/*
 * Tests the multimedia timers: periodic and one-shot, calling a function or signalling an event.
 * The callbacks reach their test's Ticks through the timer's user value, while the test polls in
 * real time until enough calls are counted. Two tests install a ManualClock so that the recorded
 * times can be compared exactly; the others use the default clock. A Ticks lives on the test's
 * stack, so its timer must be over or killed before the test returns.
 */
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/mmsystem.h>
#include <platform/sync.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// The mutex guards times; calls is atomic so that PollFor can read it without the lock.
struct Ticks {
  std::mutex mutex;
  std::vector<DWORD> times;  // timeGetTime at each call
  // Limits what is recorded, not what is counted: a periodic timer may fire more often before it
  // is killed, and calls goes on rising.
  size_t keep = 6;
  std::atomic<int> calls{0};
};

void RecordTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* ticks = reinterpret_cast<Ticks*>(user);
  std::lock_guard<std::mutex> guard(ticks->mutex);
  if (ticks->times.size() < ticks->keep) ticks->times.push_back(timeGetTime());
  // Counted after the time is stored, so a test that sees calls reach 1 or 6 finds that many times
  // already recorded.
  ++ticks->calls;
}

// Waits in real time: a wait of the layer would move a manual clock.
template <typename Predicate>
bool PollFor(Predicate done) {
  const auto end = std::chrono::steady_clock::now() + milliseconds(5000);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(MultimediaTimerTest, PeriodicTimerFiresOnItsGrid) {
  // The start is given in nanoseconds: 5000 * 1000000 is 5000 ms, so a 10 ms period gives ticks at
  // 5010, 5020 and so on up to 5060.
  ManualClock clock(5000ull * 1000000);
  ScopedClockSource use(&clock);
  Ticks ticks;
  const MMRESULT id = timeSetEvent(10, 0, RecordTick, reinterpret_cast<DWORD_PTR>(&ticks), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(PollFor([&] { return ticks.calls >= 6; }));
  EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  const int calls = ticks.calls;
  std::lock_guard<std::mutex> guard(ticks.mutex);
  ASSERT_EQ(ticks.times.size(), 6u);
  EXPECT_EQ(ticks.times[0], 5010u);
  for (size_t i = 1; i < ticks.times.size(); ++i) EXPECT_EQ(ticks.times[i] - ticks.times[i - 1], 10u);
  // The kill is synchronous: no call after it returned.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(ticks.calls, calls);
}

TEST(MultimediaTimerTest, OneShotTimerFiresOnce) {
  ManualClock clock(1000ull * 1000000);
  ScopedClockSource use(&clock);
  Ticks ticks;
  const MMRESULT id = timeSetEvent(250, 1, RecordTick, reinterpret_cast<DWORD_PTR>(&ticks), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(PollFor([&] { return ticks.calls >= 1; }));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(ticks.calls, 1);
  // The clock starts at 1000 ms and the delay is 250 ms, so the call is due at 1250.
  EXPECT_EQ(ticks.times[0], 1250u);
  EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));  // already over
}

TEST(MultimediaTimerTest, EventTargetsAreSetOnTime) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto start = std::chrono::steady_clock::now();
  const MMRESULT id =
      timeSetEvent(20, 0, reinterpret_cast<LPTIMECALLBACK>(event), 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 2000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Allows one millisecond less than the 20 requested.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(19));

  const MMRESULT periodic =
      timeSetEvent(5, 0, reinterpret_cast<LPTIMECALLBACK>(event), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE);
  ASSERT_NE(periodic, 0u);
  // The event resets itself after each successful wait, so three waits need three separate
  // firings; the one-shot's signal was used up by the wait above.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(event, 2000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(timeKillEvent(periodic), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  // Clears a signal that may have come between the last wait and the kill. The 30 ms wait then
  // spans six periods and times out only if the timer has stopped.
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

void KillSelf(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* ticks = reinterpret_cast<Ticks*>(user);
  timeKillEvent(id);  // must not wait for itself
  // Reached only once timeKillEvent has returned: if the kill waited for this callback to finish,
  // calls would stay 0 and PollFor would give up.
  ++ticks->calls;
}

TEST(MultimediaTimerTest, CallbackMayKillItsOwnTimer) {
  Ticks ticks;
  ASSERT_NE(timeSetEvent(2, 0, KillSelf, reinterpret_cast<DWORD_PTR>(&ticks), TIME_PERIODIC), 0u);
  ASSERT_TRUE(PollFor([&] { return ticks.calls >= 1; }));
  // Ten periods of 2 ms, time enough for a timer that survived its kill to raise calls above 1.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(ticks.calls, 1);
}

// timeSetEvent reports a refusal as id 0, whereas timeKillEvent and timeGetDevCaps return an error
// code.
TEST(MultimediaTimerTest, RefusesBadArguments) {
  Ticks ticks;
  const DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&ticks);
  EXPECT_EQ(timeSetEvent(0, 0, RecordTick, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(1000001, 0, RecordTick, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, nullptr, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, RecordTick, user, 0x8000), 0u);
  EXPECT_EQ(timeKillEvent(0xFFFFFF), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  TIMECAPS caps;
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(timeGetDevCaps(&caps, 1), static_cast<MMRESULT>(TIMERR_STRUCT));
}

}  // namespace
