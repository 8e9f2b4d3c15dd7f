// The engine's last-error store and initialised flag. Set from any thread (API calls, the device
// threads, the process thread); every field is read and written under the object's own lock.
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/trace.h"

namespace dederi {

class CriticalSectionWrapper;

namespace voe {

class Statistics {
 public:
  explicit Statistics(uint32_t instanceId);
  ~Statistics();

  int32_t SetInitialized();
  int32_t SetUnInitialized();
  bool Initialized() const;

  // Each stores the code and returns 0. With a level the store is traced: "error code is set to
  // %d", or the message followed by " (error=%d)".
  int32_t SetLastError(int32_t error) const;
  int32_t SetLastError(int32_t error, TraceLevel level) const;
  int32_t SetLastError(int32_t error, TraceLevel level, const char* msg) const;
  int32_t LastError() const;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  const uint32_t instance_id_;
  mutable int32_t last_error_ = 0;
  bool is_initialized_ = false;
};

}  // namespace voe
}  // namespace dederi
