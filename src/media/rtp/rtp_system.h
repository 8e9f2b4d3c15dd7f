// Internal to the RTP folder: the engine's critical section as an owned member
// lock with a scoped guard, and the engine's millisecond clock. Traces go
// straight to Trace::Add (media/system/trace.h).
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

// Milliseconds of the engine's monotonic clock.
int64_t RtpTickMs();

// An owned engine critical section (re-entrant) that can live as a member.
class RtpLock {
 public:
  RtpLock() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}
  void Enter() { lock_->Enter(); }
  void Leave() { lock_->Leave(); }

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
};

class RtpLockScoped {
 public:
  explicit RtpLockScoped(RtpLock& lock) : lock_(&lock) { lock_->Enter(); }
  ~RtpLockScoped() { Leave(); }
  void Leave() {
    if (lock_ != nullptr) {
      lock_->Leave();
      lock_ = nullptr;
    }
  }
  RtpLockScoped(const RtpLockScoped&) = delete;
  RtpLockScoped& operator=(const RtpLockScoped&) = delete;

 private:
  RtpLock* lock_;
};

}  // namespace dederi
