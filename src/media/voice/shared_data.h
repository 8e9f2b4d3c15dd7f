// What every part of one voice engine shares: its instance id, the API lock, the channel
// registry, the last-error store, the audio device module, the two mixers, the capture-side audio
// processing module and the module process thread. The engine object derives from it; each
// sub-interface holds a pointer to it.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_device/audio_device.h"
#include "media/system/trace.h"
#include "media/voice/channel_manager.h"
#include "media/voice/statistics.h"

namespace dederi {

class AudioProcessing;
class CriticalSectionWrapper;
class ProcessThread;

namespace voe {

class OutputMixer;
class TransmitMixer;

class SharedData {
 public:
  uint32_t instance_id() const { return instance_id_; }
  // Serialises Init, Terminate and the channel and start/stop operations; re-entrant.
  CriticalSectionWrapper* crit_sec() { return api_crit_.get(); }
  ChannelManager& channel_manager() { return channel_manager_; }
  Statistics& statistics() { return engine_statistics_; }
  // Null until Init (or after Terminate).
  AudioDeviceModule* audio_device() { return audio_device_; }
  // Adds a reference to `module` (may be null) and drops the one of the module it replaces.
  void set_audio_device(AudioDeviceModule* module);
  AudioProcessing* audio_processing() { return audio_processing_; }
  // Destroys the module it replaces.
  void set_audio_processing(AudioProcessing* module);
  TransmitMixer* transmit_mixer() { return transmit_mixer_; }
  OutputMixer* output_mixer() { return output_mixer_; }
  ProcessThread* process_thread() { return process_thread_.get(); }
  // The layer Init makes the device module for (0 = the platform's default).
  AudioDeviceModule::AudioLayer audio_device_layer() const { return audio_device_layer_; }
  void set_audio_device_layer(AudioDeviceModule::AudioLayer layer) { audio_device_layer_ = layer; }
  // While set, the base interface neither starts nor stops the device's recording or playout:
  // the application delivers and takes the audio itself.
  bool ext_recording() const { return external_recording_; }
  void set_ext_recording(bool value) { external_recording_ = value; }
  bool ext_playout() const { return external_playout_; }
  void set_ext_playout(bool value) { external_playout_ = value; }

  // The number of channels whose sending flag is set.
  uint16_t NumOfSendingChannels();

  void SetLastError(int32_t error, TraceLevel level) const { engine_statistics_.SetLastError(error, level); }
  void SetLastError(int32_t error, TraceLevel level, const char* message) const {
    engine_statistics_.SetLastError(error, level, message);
  }

 protected:
  SharedData();
  virtual ~SharedData();

 private:
  const uint32_t instance_id_;
  std::unique_ptr<CriticalSectionWrapper> api_crit_;
  ChannelManager channel_manager_;
  Statistics engine_statistics_;
  AudioDeviceModule* audio_device_ = nullptr;
  OutputMixer* output_mixer_ = nullptr;
  TransmitMixer* transmit_mixer_ = nullptr;
  AudioProcessing* audio_processing_ = nullptr;
  std::unique_ptr<ProcessThread> process_thread_;
  bool external_recording_ = false;
  bool external_playout_ = false;
  AudioDeviceModule::AudioLayer audio_device_layer_ = AudioDeviceModule::kPlatformDefaultAudio;
};

}  // namespace voe
}  // namespace dederi
