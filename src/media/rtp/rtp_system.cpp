/*
 * Supplies the RTP code's time by forwarding to the engine's TickTime.
 */
#include "media/rtp/rtp_system.h"

#include "media/system/tick_util.h"

namespace dederi {

int64_t RtpTickMs() {
  return TickTime::Now();
}

}  // namespace dederi
