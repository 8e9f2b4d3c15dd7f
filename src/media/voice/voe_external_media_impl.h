// The external media interface over the channels and mixers (see voe_external_media.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_external_media.h"

namespace dederi {

namespace voe {
class SharedData;
}

// Release() is left to a derived class, which also has to be the one to create and destroy the
// object, since the constructor and destructor are protected.
class VoEExternalMediaImpl : public VoEExternalMedia {
 public:
  int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& processObject) override;
  int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) override;
  int SetExternalRecordingStatus(bool enable) override;
  int SetExternalPlayoutStatus(bool enable) override;
  int ExternalRecordingInsertData(const int16_t speechData10ms[], int lengthSamples, int samplingFreqHz,
                                  int current_delay_ms) override;
  int ExternalPlayoutGetData(int16_t speechData10ms[], int samplingFreqHz, int current_delay_ms,
                             int& lengthSamples) override;

 protected:
  explicit VoEExternalMediaImpl(voe::SharedData* shared);
  ~VoEExternalMediaImpl() override;

 private:
  int32_t TraceId() const;
  // Borrowed, and read even in the destructor, so it must outlive this object.
  voe::SharedData* shared_;
  // Stays 0 until the first successful playout call, and ExternalRecordingInsertData uses it only
  // while external playout is on.
  int32_t playout_delay_ms_ = 0;  // the delay last given to ExternalPlayoutGetData
};

}  // namespace dederi
