/*
 * Sleeps the calling thread; negative times become 0, since -1 cast to DWORD would mean forever.
 */
#include "media/system/sleep.h"

#include <platform/threads.h>

namespace dederi {

void SleepMs(int msecs) {
  Sleep(msecs > 0 ? static_cast<DWORD>(msecs) : 0);
}

}  // namespace dederi
