// A module of the process thread that calls its observer about once a second: the transmit
// mixer's delivery of typing and saturation warnings to the application.
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/module.h"

namespace dederi {

class CriticalSectionWrapper;

namespace voe {

class MonitorObserver {
 public:
  // On the process thread.
  virtual void OnPeriodicProcess() = 0;
  virtual ~MonitorObserver() = default;
};

class PeriodicMonitor : public Module {
 public:
  PeriodicMonitor();
  ~PeriodicMonitor() override;

  // 0; -1 when an observer is set already.
  int32_t RegisterObserver(MonitorObserver& observer);
  int32_t DeRegisterObserver();

  int32_t ChangeUniqueId(int32_t) override { return 0; }
  // Milliseconds until a second has passed since the last Process.
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  MonitorObserver* observer_ = nullptr;
  int64_t last_process_time_;
};

}  // namespace voe
}  // namespace dederi
