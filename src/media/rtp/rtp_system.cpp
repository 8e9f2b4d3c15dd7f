#include "media/rtp/rtp_system.h"

#include <time.h>

namespace dederi {

void RtpTrace(uint32_t, uint32_t, int32_t, const char*, ...) {}

int64_t RtpTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace dederi
