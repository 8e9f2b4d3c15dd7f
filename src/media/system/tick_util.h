// 64-bit millisecond clock over the platform's 32-bit multimedia timer, counting its wraps.
#pragma once

#include <cstdint>

namespace dederi {

class TickTime {
 public:
  // Milliseconds since the system started; callable from any thread.
  static int64_t Now();
};

}  // namespace dederi
