/*
 * Runs a function in a loop on a platform thread and ends it cooperatively. Start launches
 * ThreadBody, which marks itself running, signals the start event and calls the function until it
 * returns false or the alive flag is cleared. Wrapper and thread each hold a reference to one
 * ThreadState. Its lock guards the handle and the dead flag, while alive is atomic so that
 * SetNotAlive can clear it without the lock.
 */
#include <platform/sync.h>
#include <platform/threads.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/thread_wrapper.h"
#include "media/system/trace.h"

namespace dederi {
namespace {

constexpr SIZE_T kStackSize = 0x100000;
constexpr DWORD kStopTimeoutMs = 2000;

// Everything the running thread touches. The thread holds its own reference, so deleting the wrapper
// after a Stop that timed out never frees what the thread still uses.
struct ThreadState {
  ThreadRunFunction run = nullptr;
  ThreadObj obj = nullptr;
  ThreadPriority priority = kNormalPriority;
  std::atomic<bool> alive{false};
  // Starts true, so Stop on a thread that was not started succeeds without waiting.
  bool dead = true;
  // Set by Stop so that the ending thread leaves the handle open while Stop waits on it.
  bool do_not_close_handle = false;
  std::unique_ptr<EventWrapper> start_event{EventWrapper::Create()};
  std::unique_ptr<CriticalSectionWrapper> lock{CriticalSectionWrapper::CreateCriticalSection()};
  HANDLE handle = nullptr;
  DWORD id = 0;
  char name[ThreadWrapper::kThreadMaxNameLength] = {};
  bool has_name = false;
};

// The separate `known` flag is needed because 0 is also the value of THREAD_PRIORITY_NORMAL.
int WindowsPriority(ThreadPriority priority, bool* known) {
  *known = true;
  switch (priority) {
    case kLowPriority:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case kNormalPriority:
      return THREAD_PRIORITY_NORMAL;
    case kHighPriority:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case kHighestPriority:
      return THREAD_PRIORITY_HIGHEST;
    case kRealtimePriority:
      return THREAD_PRIORITY_TIME_CRITICAL;
  }
  *known = false;
  return 0;
}

void AnnounceName(const char* name) {
  WCHAR wide[ThreadWrapper::kThreadMaxNameLength];
  size_t i = 0;
  for (; name[i] != '\0' && i + 1 < ThreadWrapper::kThreadMaxNameLength; ++i) {
    // The unsigned cast prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    wide[i] = static_cast<unsigned char>(name[i]);
  }
  wide[i] = 0;
  SetThreadDescription(GetCurrentThread(), wide);
}

DWORD ThreadBody(LPVOID parameter) {
  // Adopts the heap-allocated reference that Start passed in, keeping the state alive until this
  // function returns.
  std::unique_ptr<std::shared_ptr<ThreadState>> owner(static_cast<std::shared_ptr<ThreadState>*>(parameter));
  ThreadState& s = **owner;
  // `dead` is read under the lock by Stop and Start.
  s.lock->Enter();
  s.alive = true;
  s.dead = false;
  s.lock->Leave();
  // Signalled after alive is set, so a stop request made once Start has returned cannot be
  // overwritten.
  s.start_event->Set();

  const int32_t trace_id = static_cast<int32_t>(GetCurrentThreadId());
  if (s.has_name) {
    Trace::Add(kTraceStateInfo, kTraceUtility, trace_id, "Thread with name:%s started ", s.name);
    AnnounceName(s.name);
  } else {
    Trace::Add(kTraceStateInfo, kTraceUtility, trace_id, "Thread without name started");
  }

  while (s.alive) {
    if (s.run == nullptr || !s.run(s.obj)) s.alive = false;
  }

  if (s.has_name) {
    Trace::Add(kTraceStateInfo, kTraceUtility, trace_id, "Thread with name:%s stopped", s.name);
  } else {
    Trace::Add(kTraceStateInfo, kTraceUtility, trace_id, "Thread without name stopped");
  }

  // Declared after `owner` and therefore destroyed before it: the lock is released before the
  // state can be freed.
  CriticalSectionScoped guard(s.lock.get());
  // A thread that ends by itself closes its own handle; a later Stop then finds null and goes by
  // `dead`.
  if (s.handle != nullptr && !s.do_not_close_handle) {
    HANDLE handle = s.handle;
    s.handle = nullptr;
    CloseHandle(handle);
  }
  s.dead = true;
  return 0;
}

class ThreadWindows : public ThreadWrapper {
 public:
  ThreadWindows(ThreadRunFunction func, ThreadObj obj, ThreadPriority priority, const char* name)
      : state_(std::make_shared<ThreadState>()) {
    state_->run = func;
    state_->obj = obj;
    state_->priority = priority;
    if (name != nullptr) {
      state_->has_name = true;
      // The array is zero-filled and at most 63 characters are copied, so the name stays
      // terminated.
      std::strncpy(state_->name, name, kThreadMaxNameLength - 1);
    }
  }

  ~ThreadWindows() override {
    CriticalSectionScoped guard(state_->lock.get());
    // A thread that outlived Stop ends after its current call and releases the state itself.
    state_->alive = false;
    if (state_->handle != nullptr) {
      CloseHandle(state_->handle);
      state_->handle = nullptr;
    }
  }

  void SetNotAlive() override { state_->alive = false; }

  bool Start(unsigned int& id) override {
    ThreadState& s = *state_;
    if (s.run == nullptr) return false;
    {
      // Held until the handle is stored, so a thread that ends at once finds it and closes it.
      CriticalSectionScoped guard(s.lock.get());
      s.do_not_close_handle = false;
      // The new thread takes ownership of this copy; it is deleted here only if creation fails.
      auto* parameter = new std::shared_ptr<ThreadState>(state_);
      DWORD thread_id = 0;
      s.handle = ::CreateThread(nullptr, kStackSize, ThreadBody, parameter, 0, &thread_id);
      if (s.handle == nullptr) {
        delete parameter;
        return false;
      }
      s.id = thread_id;
      id = thread_id;
    }
    // Waited for outside the lock, because ThreadBody needs the lock before it can signal.
    s.start_event->Wait(kEventInfinite);

    bool known = false;
    const int priority = WindowsPriority(s.priority, &known);
    CriticalSectionScoped guard(s.lock.get());
    // The handle may be null by now if the thread has already ended and closed it.
    if (known && s.handle != nullptr) SetThreadPriority(s.handle, priority);
    return true;
  }

  bool Stop() override {
    ThreadState& s = *state_;
    s.lock->Enter();
    s.do_not_close_handle = true;
    s.alive = false;
    bool ended = false;
    if (s.handle != nullptr && !s.dead) {
      HANDLE handle = s.handle;
      // The thread must take the lock to record its end, so holding it here would make the wait
      // time out.
      s.lock->Leave();
      ended = WaitForSingleObject(handle, kStopTimeoutMs) == WAIT_OBJECT_0;
      s.lock->Enter();
    }
    if (s.handle != nullptr) {
      CloseHandle(s.handle);
      s.handle = nullptr;
    }
    const bool dead = s.dead;
    s.lock->Leave();
    // Either sign is enough: the thread recorded its end, or the wait saw it finish.
    return dead || ended;
  }

  bool Shutdown() override {
    ThreadState& s = *state_;
    CriticalSectionScoped guard(s.lock.get());
    if (s.handle == nullptr) return true;
    if (!TerminateThread(s.handle, 0)) return false;
    // A terminated thread does not reach the end of ThreadBody, so its final bookkeeping is done
    // here.
    s.alive = false;
    s.dead = true;
    CloseHandle(s.handle);
    s.handle = nullptr;
    return true;
  }

 private:
  std::shared_ptr<ThreadState> state_;
};

}  // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, ThreadObj obj, ThreadPriority priority,
                                           const char* name) {
  return new ThreadWindows(func, obj, priority, name);
}

}  // namespace dederi
