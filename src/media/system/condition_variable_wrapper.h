// Condition variable over a CriticalSectionWrapper made by CriticalSectionWrapper::CreateCriticalSection.
#pragma once

#include <cstdint>

namespace dederi {

class CriticalSectionWrapper;

class ConditionVariableWrapper {
 public:
  // Ownership passes to the caller.
  static ConditionVariableWrapper* CreateConditionVariable();

  virtual ~ConditionVariableWrapper() = default;
  // The caller holds `lock`; it is released while sleeping and held again on return. False only on time-out.
  virtual bool SleepCS(CriticalSectionWrapper& lock, uint32_t max_time_ms) = 0;
  virtual void SleepCS(CriticalSectionWrapper& lock) = 0;
  virtual void Wake() = 0;
  virtual void WakeAll() = 0;
};

}  // namespace dederi
