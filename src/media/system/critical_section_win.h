// The lock behind CriticalSectionWrapper, shared with the condition variable, which needs the raw section.
#pragma once

#include <platform/sync.h>

#include "media/system/critical_section_wrapper.h"

namespace dederi {

class CriticalSectionWindows : public CriticalSectionWrapper {
 public:
  CriticalSectionWindows() { InitializeCriticalSection(&section_); }
  ~CriticalSectionWindows() override { DeleteCriticalSection(&section_); }
  void Enter() override { EnterCriticalSection(&section_); }
  void Leave() override { LeaveCriticalSection(&section_); }

  CRITICAL_SECTION* Section() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

}  // namespace dederi
