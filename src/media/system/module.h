// The media engine's periodic-module interface: the process thread asks each module how long
// until it wants to run and then runs it. The RTP/RTCP module, the UDP transport, the audio
// device module and the audio coding module are modules.
#pragma once

#include <cstdint>

namespace dederi {

class Module {
 public:
  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual int32_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;
  virtual ~Module() = default;
};

}  // namespace dederi
