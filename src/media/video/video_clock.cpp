/*
 * Binds the video clock interface to the engine's tick source.
 */
#include "media/video/video_clock.h"

#include "media/system/tick_util.h"

namespace dederi {

int64_t TickVideoClock::NowMs() {
  return TickTime::Now();
}

}  // namespace dederi
