// Plain sleep of the calling thread.
#pragma once

namespace dederi {

void SleepMs(int msecs);

}  // namespace dederi
