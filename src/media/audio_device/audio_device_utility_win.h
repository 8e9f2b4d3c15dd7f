// The platform utility of the Core Audio and Wave back ends: traces a description of the
// operating system when the module is initialised.
#pragma once

#include "media/audio_device/audio_device_generic.h"

namespace dederi {

class CriticalSectionWrapper;

class AudioDeviceUtilityWindows : public AudioDeviceUtility {
 public:
  explicit AudioDeviceUtilityWindows(int32_t id);
  ~AudioDeviceUtilityWindows() override;
  // Always 0.
  int32_t Init() override;

 private:
  CriticalSectionWrapper& _critSect;
  int32_t _id;
};

}  // namespace dederi
