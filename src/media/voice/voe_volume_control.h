// The volume-control interface of the voice engine: speaker and microphone volume on the engine's
// 0..255 scale (converted to and from the device's own scale), the device's and the engine's
// mutes, the speech levels, a channel's output scaling and the left/right pan. Channel -1 means
// the engine-wide object (the transmit mixer for input, the output mixer for output). Got with
// VoEVolumeControl::GetInterface(engine) and given back with Release. Methods return 0, or -1
// with the engine's last error set.
#pragma once

namespace dederi {

class VoiceEngine;

class VoEVolumeControl {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEVolumeControl* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  // 0..255.
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int GetSpeakerVolume(unsigned int& volume) = 0;
  virtual int SetSystemOutputMute(bool enable) = 0;
  virtual int GetSystemOutputMute(bool& enabled) = 0;
  // 0..255; 255 leaves a device volume boosted above its maximum as it is.
  virtual int SetMicVolume(unsigned int volume) = 0;
  virtual int GetMicVolume(unsigned int& volume) = 0;
  virtual int SetInputMute(int channel, bool enable) = 0;
  virtual int GetInputMute(int channel, bool& enabled) = 0;
  virtual int SetSystemInputMute(bool enable) = 0;
  virtual int GetSystemInputMute(bool& enabled) = 0;
  // 0..9.
  virtual int GetSpeechInputLevel(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevel(int channel, unsigned int& level) = 0;
  // 0..32767.
  virtual int GetSpeechInputLevelFullRange(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) = 0;
  // 0.0 to 10.0.
  virtual int SetChannelOutputVolumeScaling(int channel, float scaling) = 0;
  virtual int GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;
  // 0.0 to 1.0 each; needs a device that can play stereo (8040).
  virtual int SetOutputVolumePan(int channel, float left, float right) = 0;
  virtual int GetOutputVolumePan(int channel, float& left, float& right) = 0;

 protected:
  virtual ~VoEVolumeControl() = default;
};

}  // namespace dederi
