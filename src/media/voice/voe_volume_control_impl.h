// The volume-control interface over the audio device module, the mixers and the channels (see
// voe_volume_control.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_volume_control.h"

namespace dederi {

namespace voe {
class SharedData;
}

// Methods report through an int status and hand results back in reference parameters. Those that
// take a channel number address one channel; the ones without it have no channel to select.
class VoEVolumeControlImpl : public VoEVolumeControl {
 public:
  int SetSpeakerVolume(unsigned int volume) override;
  int GetSpeakerVolume(unsigned int& volume) override;
  int SetSystemOutputMute(bool enable) override;
  int GetSystemOutputMute(bool& enabled) override;
  int SetMicVolume(unsigned int volume) override;
  int GetMicVolume(unsigned int& volume) override;
  int SetInputMute(int channel, bool enable) override;
  int GetInputMute(int channel, bool& enabled) override;
  int SetSystemInputMute(bool enable) override;
  int GetSystemInputMute(bool& enabled) override;
  int GetSpeechInputLevel(unsigned int& level) override;
  int GetSpeechOutputLevel(int channel, unsigned int& level) override;
  int GetSpeechInputLevelFullRange(unsigned int& level) override;
  int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) override;
  int SetChannelOutputVolumeScaling(int channel, float scaling) override;
  int GetChannelOutputVolumeScaling(int channel, float& scaling) override;
  int SetOutputVolumePan(int channel, float left, float right) override;
  int GetOutputVolumePan(int channel, float& left, float& right) override;

 protected:
  // Constructor and destructor are both protected, so an object exists only as the base of a
  // derived class, and outside code cannot delete it through this type.
  explicit VoEVolumeControlImpl(voe::SharedData* shared);
  ~VoEVolumeControlImpl() override;

 private:
  int32_t TraceId() const;
  bool Initialized() const;
  bool StereoPlayoutAvailable() const;

  // Set from the constructor argument. SharedData is just forward declared in this header, so a
  // source file that dereferences the pointer must include the full definition first.
  voe::SharedData* shared_;
};

}  // namespace dederi
