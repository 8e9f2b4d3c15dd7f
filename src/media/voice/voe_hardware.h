// The hardware interface of the voice engine: the audio layer, the recording and playout
// devices (lists, names, availability, selection with a running stream stopped and restarted),
// CPU loads and the platform's built-in echo canceller. Got with VoEHardware::GetInterface(engine)
// and given back with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

namespace dederi {

class VoiceEngine;

enum AudioLayers {
  kAudioPlatformDefault = 0,
  kAudioWindowsWave = 1,
  kAudioWindowsCore = 2,
  kAudioLinuxAlsa = 3,
  kAudioLinuxPulse = 4,
};

enum StereoChannel { kStereoLeft = 0, kStereoRight = 1, kStereoBoth = 2 };

class VoEHardware {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEHardware* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int GetNumOfRecordingDevices(int& devices) = 0;
  virtual int GetNumOfPlayoutDevices(int& devices) = 0;
  // Names and GUID texts in 128-byte buffers; strGuidUTF8 may be null.
  virtual int GetRecordingDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) = 0;
  virtual int GetPlayoutDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) = 0;
  virtual int GetRecordingDeviceStatus(bool& isAvailable) = 0;
  virtual int GetPlayoutDeviceStatus(bool& isAvailable) = 0;
  // index -1: the default communication device; -2: the default device.
  virtual int SetRecordingDevice(int index, StereoChannel recordingChannel = kStereoBoth) = 0;
  virtual int SetPlayoutDevice(int index) = 0;
  // Before Init only (8112 after): 1 to 4 are kept, anything else means the platform default.
  virtual int SetAudioDeviceLayer(AudioLayers audioLayer) = 0;
  virtual int GetAudioDeviceLayer(AudioLayers& audioLayer) = 0;
  virtual int GetCPULoad(int& loadPercent) = 0;
  virtual int GetSystemCPULoad(int& loadPercent) = 0;
  // Not supported (8003).
  virtual int ResetAudioDevice() = 0;
  virtual int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) = 0;
  virtual int SetLoudspeakerStatus(bool enable) = 0;
  virtual int GetLoudspeakerStatus(bool& enabled) = 0;
  // The device module's answer.
  virtual int EnableBuiltInAEC(bool enable) = 0;
  virtual bool BuiltInAECIsEnabled() const = 0;

 protected:
  virtual ~VoEHardware() = default;
};

}  // namespace dederi
