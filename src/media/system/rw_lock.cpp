/*
 * Implements the reader/writer lock with counters guarded by one critical section and two
 * condition variables, one for readers and one for writers. Acquirers sleep until the counters
 * admit them, and releasers wake the next waiters, writers first.
 */
#include <memory>

#include "media/system/condition_variable_wrapper.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/rw_lock_wrapper.h"

namespace dederi {
namespace {

// Built on the condition variable so that waiting writers hold back new readers.
class RWLockGeneric : public RWLockWrapper {
 public:
  void AcquireLockExclusive() override {
    CriticalSectionScoped guard(lock_.get());
    // Checked again after each wake-up, since another thread may have entered first.
    while (writer_active_ || readers_active_ > 0) {
      ++writers_waiting_;
      write_condition_->SleepCS(*lock_);
      --writers_waiting_;
    }
    writer_active_ = true;
  }

  void ReleaseLockExclusive() override {
    CriticalSectionScoped guard(lock_.get());
    writer_active_ = false;
    // Readers are woken only when no writer waits, and all together because they can share the
    // lock.
    if (writers_waiting_ > 0) {
      write_condition_->Wake();
    } else if (readers_waiting_ > 0) {
      read_condition_->WakeAll();
    }
  }

  void AcquireLockShared() override {
    CriticalSectionScoped guard(lock_.get());
    // A thread holding the shared lock must not take it again: a writer queued in between would
    // wait for that thread while the thread waits for the writer.
    while (writer_active_ || writers_waiting_ > 0) {
      ++readers_waiting_;
      read_condition_->SleepCS(*lock_);
      --readers_waiting_;
    }
    ++readers_active_;
  }

  void ReleaseLockShared() override {
    CriticalSectionScoped guard(lock_.get());
    --readers_active_;
    // Only the last reader out can admit a writer.
    if (readers_active_ == 0 && writers_waiting_ > 0) write_condition_->Wake();
  }

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_{CriticalSectionWrapper::CreateCriticalSection()};
  std::unique_ptr<ConditionVariableWrapper> read_condition_{ConditionVariableWrapper::CreateConditionVariable()};
  std::unique_ptr<ConditionVariableWrapper> write_condition_{ConditionVariableWrapper::CreateConditionVariable()};
  int readers_active_ = 0;
  bool writer_active_ = false;
  int readers_waiting_ = 0;
  int writers_waiting_ = 0;
};

}  // namespace

RWLockWrapper* RWLockWrapper::CreateRWLock() {
  return new RWLockGeneric();
}

}  // namespace dederi
