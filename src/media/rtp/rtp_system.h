// Internal to the RTP folder: the few media-engine services the RTP send path
// uses (locks, trace, the millisecond clock), gathered in one place so the
// rest of the folder does not depend on how they are provided.
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/critical_section_wrapper.h"

namespace dederi {

enum RtpTraceLevel : uint32_t {
  kRtpTraceStateInfo = 0x0001,
  kRtpTraceWarning = 0x0002,
  kRtpTraceError = 0x0004,
  kRtpTraceModuleCall = 0x0020,
  kRtpTraceMemory = 0x0100,
  kRtpTraceStream = 0x0400,
  kRtpTraceDebugInfo = 0x1000,
};

enum RtpTraceModule : uint32_t {
  kRtpTraceModuleVoice = 1,
  kRtpTraceModuleRtpRtcp = 4,
};

void RtpTrace(uint32_t level, uint32_t module, int32_t id, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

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
