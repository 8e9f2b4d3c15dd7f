/*
 * Binds the lock factory to CriticalSectionWindows, so callers need only the wrapper header.
 */
#include "media/system/critical_section_win.h"

namespace dederi {

CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() {
  return new CriticalSectionWindows();
}

}  // namespace dederi
