#include <platform/clock.h>
#include <platform/mmsystem.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct Timer {
  UINT delay_ms;
  bool periodic;
  UINT target;  // TIME_CALLBACK_* bits
  LPTIMECALLBACK callback;
  DWORD_PTR user;
  ULONGLONG due_ns;
};

// Never destroyed: the timer thread runs until the process ends.
struct TimerService {
  std::mutex mutex;
  std::condition_variable wake;           // a timer was added or killed
  std::condition_variable callback_done;  // a callback returned
  std::map<UINT, Timer> timers;
  UINT next_id = 1;
  UINT firing_id = 0;  // timer whose callback runs right now
  bool thread_started = false;
  DWORD thread_id = 0;
};

TimerService& Service() {
  static TimerService* service = new TimerService();
  return *service;
}

ULONGLONG NowNs() {
  return CurrentClockSource()->MonotonicNanoseconds();
}

void Fire(UINT id, const Timer& timer) {
  switch (timer.target) {
    case TIME_CALLBACK_EVENT_SET:
    case TIME_CALLBACK_EVENT_PULSE:
      // A pulse is delivered as a set (see the header).
      SetEvent(reinterpret_cast<HANDLE>(timer.callback));
      break;
    default:
      timer.callback(id, 0, timer.user, 0, 0);
      break;
  }
}

DWORD TimerThread(LPVOID) {
  TimerService& s = Service();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    auto next = s.timers.end();
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
      if (next == s.timers.end() || it->second.due_ns < next->second.due_ns) next = it;
    }
    if (next == s.timers.end()) {
      s.wake.wait(lock);
      continue;
    }
    const ULONGLONG now = NowNs();
    if (next->second.due_ns > now) {
      if (ClockSourceIsReal()) {
        // The real monotonic clock is the steady clock, so the due time is waited for to the nanosecond.
        s.wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next->second.due_ns)));
      } else {
        // A test clock moves by being slept on, at once. That happens under the lock, so that once
        // timeKillEvent has returned this thread no longer uses a clock the test may then let go.
        CurrentClockSource()->SleepNanoseconds(next->second.due_ns - now);
      }
      continue;
    }
    const UINT id = next->first;
    const Timer timer = next->second;
    if (timer.periodic) {
      const ULONGLONG period = static_cast<ULONGLONG>(timer.delay_ms) * 1000000;
      next->second.due_ns += period;
      // After a long stall start a new grid instead of firing a burst of late ticks.
      if (next->second.due_ns <= now) next->second.due_ns = now + period;
    } else {
      s.timers.erase(next);
    }
    s.firing_id = id;
    lock.unlock();
    Fire(id, timer);
    lock.lock();
    s.firing_id = 0;
    s.callback_done.notify_all();
  }
}

}  // namespace

MMRESULT timeSetEvent(UINT delayMs, UINT /*resolutionMs*/, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  const UINT target = flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE);
  const UINT known = TIME_PERIODIC | TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE | TIME_KILL_SYNCHRONOUS;
  if (delayMs < TIMECAPS_PERIOD_MIN || delayMs > TIMECAPS_PERIOD_MAX || callback == nullptr || (flags & ~known) != 0 ||
      target == (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE)) {
    return 0;
  }
  TimerService& s = Service();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.thread_started) {
    HANDLE thread = CreateThread(nullptr, 0, TimerThread, nullptr, 0, &s.thread_id);
    if (thread == nullptr) return 0;
    CloseHandle(thread);
    s.thread_started = true;
  }
  UINT id = s.next_id;
  while (id == 0 || s.timers.count(id) != 0) ++id;
  s.next_id = id + 1;
  s.timers[id] = Timer{delayMs, (flags & TIME_PERIODIC) != 0,
                       target,  callback,
                       user,    NowNs() + static_cast<ULONGLONG>(delayMs) * 1000000};
  s.wake.notify_one();
  return id;
}

MMRESULT timeKillEvent(UINT timerId) {
  TimerService& s = Service();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.timers.erase(timerId) == 0 && s.firing_id != timerId) return MMSYSERR_INVALPARAM;
  // A callback that kills its own timer must not wait for itself.
  if (GetCurrentThreadId() != s.thread_id) {
    s.callback_done.wait(lock, [&] { return s.firing_id != timerId; });
  }
  s.wake.notify_one();
  return MMSYSERR_NOERROR;
}

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) {
  if (caps == nullptr || size < sizeof(TIMECAPS)) return TIMERR_STRUCT;
  caps->wPeriodMin = TIMECAPS_PERIOD_MIN;
  caps->wPeriodMax = TIMECAPS_PERIOD_MAX;
  return TIMERR_NOERROR;
}
