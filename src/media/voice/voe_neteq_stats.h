// The jitter-buffer statistics of a channel. Got with VoENetEqStats::GetInterface(engine) and
// given back with Release.
#pragma once

#include "media/coding/acm_common_defs.h"

namespace dederi {

class VoiceEngine;

using NetworkStatistics = ACMNetworkStats;

class VoENetEqStats {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoENetEqStats* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int GetNetworkStatistics(int channel, NetworkStatistics& stats) = 0;

 protected:
  virtual ~VoENetEqStats() = default;
};

}  // namespace dederi
