// AudioDeviceBuffer: between a platform audio device and the voice engine's AudioTransport. The
// device hands it one recorded 10 ms block with the delay estimates and then asks it to deliver;
// for playout the device asks it to fetch a block and then copies the block out. It keeps one
// channel of a stereo recording when asked, carries the microphone level both ways and can write
// both directions to raw 16-bit PCM files.
//
// Locks: the buffer lock guards settings, both blocks and the raw files; the callback lock guards
// the transport and is held for the whole transport call, never together with the buffer lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/audio_device/audio_device.h"

namespace dederi {

class CriticalSectionWrapper;
class FileWrapper;

// 10 ms of 48 kHz stereo is 1,920 bytes; twice that is allowed.
constexpr uint32_t kMaxBufferSizeBytes = 3840;

class AudioDeviceBuffer {
 public:
  AudioDeviceBuffer();
  ~AudioDeviceBuffer();
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  // Settings (module side); each returns 0 unless stated.
  int32_t SetId(uint32_t id);
  int32_t RegisterAudioCallback(AudioTransport* audioCallback);
  int32_t InitPlayout();
  int32_t InitRecording();
  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  int32_t RecordingSampleRate() const;
  int32_t PlayoutSampleRate() const;
  int32_t SetRecordingChannels(uint8_t channels);
  int32_t SetPlayoutChannels(uint8_t channels);
  uint8_t RecordingChannels() const;
  uint8_t PlayoutChannels() const;
  // -1 while the recording is mono.
  int32_t SetRecordingChannel(const AudioDeviceModule::ChannelType channel);
  int32_t RecordingChannel(AudioDeviceModule::ChannelType& channel) const;
  // Open (truncate) the raw file; 0 or -1. Stop closes it.
  int32_t StartInputFileRecording(const char* fileName);
  int32_t StopInputFileRecording();
  int32_t StartOutputFileRecording(const char* fileName);
  int32_t StopOutputFileRecording();

  // Data (device side, audio thread).
  // -1 when the channels are not set or the block exceeds kMaxBufferSizeBytes.
  int32_t SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples);
  int32_t SetDelayEstimates(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift);
  // 0 also without a transport (a WARNING); -1 when rates or counts are missing.
  int32_t DeliverRecordedData();
  int32_t SetCurrentMicLevel(uint32_t level);
  uint32_t NewMicLevel() const;
  // Frames the transport wrote (0 without a transport), or -1. What the transport did not write
  // is silence.
  int32_t RequestPlayoutData(uint32_t nSamples);
  // The frames of the last request, or -1.
  int32_t GetPlayoutData(void* audioBuffer);

 private:
  int32_t _id;
  CriticalSectionWrapper& _critSect;
  CriticalSectionWrapper& _critSectCb;
  AudioTransport* _ptrCbAudioTransport;
  uint32_t _recSampleRate;
  uint32_t _playSampleRate;
  uint8_t _recChannels;
  uint8_t _playChannels;
  AudioDeviceModule::ChannelType _recChannel;
  uint8_t _recBytesPerSample;
  uint8_t _playBytesPerSample;
  int8_t _recBuffer[kMaxBufferSizeBytes];
  uint32_t _recSamples;
  uint32_t _recSize;
  int8_t _playBuffer[kMaxBufferSizeBytes];
  uint32_t _playSamples;
  uint32_t _playSize;
  FileWrapper& _recFile;
  FileWrapper& _playFile;
  // The device's volume thread sets the current level and reads the new one while the capture
  // thread delivers, each under a lock of its own.
  std::atomic<uint32_t> _currentMicLevel;
  std::atomic<uint32_t> _newMicLevel;
  uint32_t _playDelayMS;
  uint32_t _recDelayMS;
  int32_t _clockDrift;
};

}  // namespace dederi
