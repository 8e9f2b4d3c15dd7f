// Until the program's log is opened it keeps the lines written so far (up to 65,536) for the file
// it will open. A harness whose libraries log sends the log to /dev/null first, so that nothing
// piles up from one input to the next and the leak checker can stay on.
#pragma once

#include "base/log.h"

namespace fuzz {

inline void SendLogToNowhere() { LogOpen(ZELLog(), "/dev/null", FALSE); }

}  // namespace fuzz
