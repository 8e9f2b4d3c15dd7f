#include "media/rtp/rtp_system.h"

#include <cstdarg>
#include <cstdio>

#include "media/system/tick_util.h"
#include "media/system/trace.h"

namespace dederi {

void RtpTrace(uint32_t level, uint32_t module, int32_t id, const char* format, ...) {
  uint32_t filter = 0;
  Trace::LevelFilter(filter);
  if ((level & filter) == 0) {
    return;  // filtered lines cost no formatting
  }
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  Trace::Add(static_cast<TraceLevel>(level), static_cast<TraceModule>(module), id, "%s", message);
}

int64_t RtpTickMs() {
  return TickTime::Now();
}

}  // namespace dederi
