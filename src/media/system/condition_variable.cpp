/*
 * Builds a sleep-and-wake primitive on top of the caller's lock. A sleeper counts itself in,
 * releases that lock, blocks on a single-wake and a broadcast event, counts itself out and takes
 * the lock back. The wakers read the same counts to decide whether to signal. section_ guards the
 * counts and the generation, and is never held while a thread blocks on the events or retakes the
 * caller's lock.
 */
#include <platform/sync.h>

#include "media/system/condition_variable_wrapper.h"
#include "media/system/critical_section_win.h"

namespace dederi {
namespace {

// Built from events because the platform has no native condition variable. WakeAll wakes one
// generation of waiters through its manual-reset event; later sleepers join the other generation,
// so they are not woken by a WakeAll that came before them.
class ConditionVariableEmulated : public ConditionVariableWrapper {
 public:
  ConditionVariableEmulated() {
    InitializeCriticalSection(&section_);
    wake_one_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    wake_all_[0] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wake_all_[1] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }

  ~ConditionVariableEmulated() override {
    CloseHandle(wake_one_);
    CloseHandle(wake_all_[0]);
    CloseHandle(wake_all_[1]);
    DeleteCriticalSection(&section_);
  }

  bool SleepCS(CriticalSectionWrapper& lock, uint32_t max_time_ms) override {
    EnterCriticalSection(&section_);
    const int generation = 1 - generation_;
    // Counted before the caller's lock is released, so a Wake in between finds a waiter and its
    // event stays set until the wait begins.
    ++waiters_[generation];
    LeaveCriticalSection(&section_);

    CRITICAL_SECTION* caller = static_cast<CriticalSectionWindows&>(lock).Section();
    LeaveCriticalSection(caller);
    const HANDLE events[2] = {wake_one_, wake_all_[generation]};
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, max_time_ms);

    EnterCriticalSection(&section_);
    --waiters_[generation];
    const bool last_of_broadcast = result == WAIT_OBJECT_0 + 1 && waiters_[generation] == 0;
    LeaveCriticalSection(&section_);
    if (last_of_broadcast) ResetEvent(wake_all_[generation]);

    EnterCriticalSection(caller);
    return result != WAIT_TIMEOUT;
  }

  void SleepCS(CriticalSectionWrapper& lock) override { SleepCS(lock, INFINITE); }

  void Wake() override {
    EnterCriticalSection(&section_);
    const bool have_waiters = waiters_[0] > 0 || waiters_[1] > 0;
    LeaveCriticalSection(&section_);
    // With nobody waiting, a set event would linger and end some later sleep at once.
    if (have_waiters) SetEvent(wake_one_);
  }

  void WakeAll() override {
    EnterCriticalSection(&section_);
    // Sleepers join generation 1 at first; this flips generation_ from 0 to 1, wakes them and
    // sends later sleepers to 0.
    generation_ = 1 - generation_;
    if (waiters_[generation_] > 0) SetEvent(wake_all_[generation_]);
    LeaveCriticalSection(&section_);
  }

 private:
  CRITICAL_SECTION section_;
  int waiters_[2] = {0, 0};
  int generation_ = 0;
  HANDLE wake_one_;
  HANDLE wake_all_[2];
};

}  // namespace

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable() {
  return new ConditionVariableEmulated();
}

}  // namespace dederi
