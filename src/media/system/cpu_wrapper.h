// CPU load meter that samples the system's per-processor counters once a second on its own thread.
#pragma once

#include <cstdint>

namespace dederi {

class CpuWrapper {
 public:
  // A new meter, already polling; ownership passes to the caller.
  static CpuWrapper* CreateCpu();

  virtual ~CpuWrapper() = default;

  // Per-process loads are not measured: both answer -1.
  virtual int32_t CpuUsage(int8_t* process_name, uint32_t length) = 0;
  virtual int32_t CpuUsage(uint32_t process_id) = 0;
  // Overall load 0..100, or -1 until the first successful initialisation.
  virtual int32_t CpuUsage() = 0;
  // Overall load; `cores` and `loads` describe the per-core array inside the object (valid while it lives).
  // -1 with 0 cores and a null array before initialisation or after termination.
  virtual int32_t CpuUsageMultiCore(uint32_t& cores, uint32_t*& loads) = 0;
  virtual void Reset() = 0;
  virtual void Stop() = 0;
};

}  // namespace dederi
