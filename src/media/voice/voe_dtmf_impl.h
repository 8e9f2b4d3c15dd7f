// The DTMF interface over the channels and the output mixer (see voe_dtmf.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "media/voice/voe_dtmf.h"

namespace dederi {

namespace voe {
class SharedData;
}

// The constructor and destructor are protected, so an object of this class exists only as the base
// of a derived one, and holders of the interface cannot delete it through this type.
class VoEDtmfImpl : public VoEDtmf {
 public:
  int SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) override;
  int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override;
  int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) override;
  int SetDtmfPlayoutStatus(int channel, bool enable) override;
  int GetDtmfPlayoutStatus(int channel, bool& enabled) override;
  int SetDtmfFeedbackStatus(bool enable, bool directFeedback) override;
  int GetDtmfFeedbackStatus(bool& enabled, bool& directFeedback) override;
  int PlayDtmfTone(int eventCode, int lengthMs, int attenuationDb) override;
  int StartPlayingDtmfTone(int eventCode, int attenuationDb) override;
  int StopPlayingDtmfTone() override;
  int RegisterTelephoneEventDetection(int channel, int detectionMethod, void* observer) override;
  int DeRegisterTelephoneEventDetection(int channel) override;
  int GetTelephoneEventDetectionStatus(int channel, bool& enabled, int& detectionMethod) override;

 protected:
  explicit VoEDtmfImpl(voe::SharedData* shared);
  ~VoEDtmfImpl() override;

 private:
  int32_t TraceId() const;
  // A plain pointer handed in by the constructor; the class takes no reference count on it through
  // this member.
  voe::SharedData* shared_;
  // Written under the API lock; SendTelephoneEvent reads them without it.
  std::atomic<bool> dtmf_feedback_{true};
  // A separate atomic from dtmf_feedback_: each flag is read whole, but a reader without the lock
  // may see the new value of one beside the old value of the other.
  std::atomic<bool> dtmf_direct_feedback_{false};
};

}  // namespace dederi
