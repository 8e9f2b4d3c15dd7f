// The clock of the video coding module: milliseconds of the engine's tick clock. Tests hand the
// module a clock of their own.
#pragma once

#include <cstdint>

namespace dederi {

class VideoClock {
 public:
  virtual ~VideoClock() = default;
  virtual int64_t NowMs() = 0;
  virtual int64_t NowUs() { return NowMs() * 1000; }
};

// The tick clock (TickTime).
class TickVideoClock : public VideoClock {
 public:
  int64_t NowMs() override;
};

}  // namespace dederi
