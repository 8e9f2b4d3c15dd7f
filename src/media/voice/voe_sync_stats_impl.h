// The jitter-buffer statistics and lip-sync interfaces over the channels (see voe_neteq_stats.h and
// voe_video_sync.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_neteq_stats.h"
#include "media/voice/voe_video_sync.h"

namespace dederi {

namespace voe {
class SharedData;
}

// Used as a base of the engine object, which is why construction and destruction are protected.
// GetInterface hands out that engine object, not a separate instance.
class VoENetEqStatsImpl : public VoENetEqStats {
 public:
  int GetNetworkStatistics(int channel, NetworkStatistics& stats) override;

 protected:
  explicit VoENetEqStatsImpl(voe::SharedData* shared);
  ~VoENetEqStatsImpl() override;

 private:
  int32_t TraceId() const;
  // Not owned, and still read by the destructor's trace.
  voe::SharedData* shared_;
};

// Leaves Release() pure, so this class stays abstract and the class derived from it has to supply
// the reference counting that GetInterface relies on.
class VoEVideoSyncImpl : public VoEVideoSync {
 public:
  int GetPlayoutBufferSize(int& bufferMs) override;
  int SetMinimumPlayoutDelay(int channel, int delayMs) override;
  int GetDelayEstimate(int channel, int& delayMs) override;
  int SetInitTimestamp(int channel, unsigned int timestamp) override;
  int SetInitSequenceNumber(int channel, short sequenceNumber) override;
  int GetPlayoutTimestamp(int channel, unsigned int& timestamp) override;
  int GetRtpRtcp(int channel, RtpRtcp*& rtpRtcpModule) override;

 protected:
  explicit VoEVideoSyncImpl(voe::SharedData* shared);
  ~VoEVideoSyncImpl() override;

 private:
  int32_t TraceId() const;
  // The same kind of borrowed pointer as in VoENetEqStatsImpl; each class stores its own copy.
  voe::SharedData* shared_;
};

}  // namespace dederi
