/*
 * Keeps one engine's last error code and initialised flag behind a lock, and traces the errors
 * that come with a level. The error setters are const and the stored code is mutable, so code with
 * a const reference can still report. A later error overwrites an earlier one, and reading does
 * not clear it.
 */
#include "media/voice/statistics.h"

#include <cstdio>

#include "media/system/critical_section_wrapper.h"
#include "media/voice/utility.h"

namespace dederi::voe {

Statistics::Statistics(uint32_t instanceId)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), instance_id_(instanceId) {}

Statistics::~Statistics() = default;

int32_t Statistics::SetInitialized() {
  CriticalSectionScoped lock(*lock_);
  is_initialized_ = true;
  return 0;
}

int32_t Statistics::SetUnInitialized() {
  CriticalSectionScoped lock(*lock_);
  is_initialized_ = false;
  return 0;
}

bool Statistics::Initialized() const {
  CriticalSectionScoped lock(*lock_);
  return is_initialized_;
}

int32_t Statistics::SetLastError(int32_t error) const {
  CriticalSectionScoped lock(*lock_);
  last_error_ = error;
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level) const {
  CriticalSectionScoped lock(*lock_);
  last_error_ = error;
  Trace::Add(level, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1), "error code is set to %d",
             last_error_);
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level, const char* msg) const {
  CriticalSectionScoped lock(*lock_);
  last_error_ = error;
  char line[256];
  // snprintf cuts a long message to 255 characters plus the terminator, which can drop the error
  // code at the end.
  std::snprintf(line, sizeof(line), "%s (error=%d)", msg, last_error_);
  Trace::Add(level, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1), "%s", line);
  return 0;
}

int32_t Statistics::LastError() const {
  CriticalSectionScoped lock(*lock_);
  return last_error_;
}

}  // namespace dederi::voe
