// The hardware interface over the engine's audio device module (see voe_hardware.h).
#pragma once

#include <cstdint>
#include <memory>

#include "media/voice/voe_hardware.h"

namespace dederi {

// A forward declaration is enough for the unique_ptr member below, but CpuWrapper must be complete
// wherever the constructor and destructor are defined.
class CpuWrapper;

namespace voe {
class SharedData;
}

class VoEHardwareImpl : public VoEHardware {
 public:
  int GetNumOfRecordingDevices(int& devices) override;
  int GetNumOfPlayoutDevices(int& devices) override;
  // The 128 is not enforced by the compiler: both array parameters are plain pointers, so the
  // caller has to provide buffers that large.
  int GetRecordingDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) override;
  int GetPlayoutDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) override;
  int GetRecordingDeviceStatus(bool& isAvailable) override;
  int GetPlayoutDeviceStatus(bool& isAvailable) override;
  // The default argument is chosen by the static type of the pointer or reference used for the
  // call.
  int SetRecordingDevice(int index, StereoChannel recordingChannel = kStereoBoth) override;
  int SetPlayoutDevice(int index) override;
  int SetAudioDeviceLayer(AudioLayers audioLayer) override;
  int GetAudioDeviceLayer(AudioLayers& audioLayer) override;
  int GetCPULoad(int& loadPercent) override;
  int GetSystemCPULoad(int& loadPercent) override;
  int ResetAudioDevice() override;
  int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) override;
  int SetLoudspeakerStatus(bool enable) override;
  int GetLoudspeakerStatus(bool& enabled) override;
  int EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;

 protected:
  explicit VoEHardwareImpl(voe::SharedData* shared);
  // Must stay defined out of line, since destroying cpu_ needs the full CpuWrapper type.
  ~VoEHardwareImpl() override;

 private:
  int32_t TraceId() const;
  bool Initialized() const;
  int DeviceName(bool recording, int index, char strNameUTF8[128], char strGuidUTF8[128]);

  // Owned here and freed with the object; it also makes the class non-copyable.
  std::unique_ptr<CpuWrapper> cpu_;
  voe::SharedData* shared_;
};

}  // namespace dederi
