#include <platform/clock.h>
#include <platform/mmsystem.h>
#include <platform/sync.h>

#include "media/system/event_wrapper.h"

namespace dederi {
namespace {

class EventWindows : public EventWrapper {
 public:
  EventWindows() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~EventWindows() override {
    // A timer left running would keep firing at a closed handle.
    StopTimer();
    if (event_ != nullptr) CloseHandle(event_);
  }

  bool Set() override { return SetEvent(event_) != FALSE; }
  bool Reset() override { return ResetEvent(event_) != FALSE; }

  EventTypeWrapper Wait(uint32_t max_time_ms) override {
    switch (WaitForSingleObject(event_, max_time_ms)) {
      case WAIT_OBJECT_0:
        return kEventSignaled;
      case WAIT_TIMEOUT:
        return kEventTimeout;
      default:
        return kEventError;
    }
  }

  bool StartTimer(bool periodic, uint32_t time_ms) override {
    StopTimer();
    // Periodic timers pulse, so a tick only wakes a thread that is already waiting; one-shot timers set.
    const UINT flags = periodic ? (TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE | TIME_KILL_SYNCHRONOUS)
                                : (TIME_ONESHOT | TIME_CALLBACK_EVENT_SET | TIME_KILL_SYNCHRONOUS);
    timer_id_ = timeSetEvent(time_ms, 0, reinterpret_cast<LPTIMECALLBACK>(event_), 0, flags);
    return timer_id_ != 0;
  }

  bool StopTimer() override {
    if (timer_id_ != 0) {
      timeKillEvent(timer_id_);
      timer_id_ = 0;
    }
    return true;
  }

 private:
  HANDLE event_;
  MMRESULT timer_id_ = 0;
};

}  // namespace

EventWrapper* EventWrapper::Create() {
  return new EventWindows();
}

// The platform has no global keyboard state to poll, so typing is never detected.
int EventWrapper::KeyPressed() {
  return 0;
}

}  // namespace dederi
