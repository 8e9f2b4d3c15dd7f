/*
 * Calls one observer about once a second, paced by the time of the last Process; a single lock
 * covers the observer and that time.
 */
#include "media/voice/periodic_monitor.h"

#include "media/system/critical_section_wrapper.h"
#include "media/system/tick_util.h"

namespace dederi::voe {

PeriodicMonitor::PeriodicMonitor()
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), last_process_time_(TickTime::Now()) {}

PeriodicMonitor::~PeriodicMonitor() = default;

int32_t PeriodicMonitor::RegisterObserver(MonitorObserver& observer) {
  CriticalSectionScoped lock(*lock_);
  if (observer_ != nullptr) return -1;
  observer_ = &observer;
  return 0;
}

int32_t PeriodicMonitor::DeRegisterObserver() {
  CriticalSectionScoped lock(*lock_);
  observer_ = nullptr;
  return 0;
}

int32_t PeriodicMonitor::TimeUntilNextProcess() {
  CriticalSectionScoped lock(*lock_);
  // Zero or less means due: last at 5000, now 6200 gives -200.
  return static_cast<int32_t>(last_process_time_ + 1000 - TickTime::Now());
}

int32_t PeriodicMonitor::Process() {
  CriticalSectionScoped lock(*lock_);
  last_process_time_ = TickTime::Now();
  // Runs under the lock, so DeRegisterObserver on another thread waits for a call in progress.
  if (observer_ != nullptr) observer_->OnPeriodicProcess();
  return 0;
}

}  // namespace dederi::voe
