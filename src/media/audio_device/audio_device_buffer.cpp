/*
 * Holds one recorded and one playout block of 16-bit audio between the device code and the
 * registered AudioTransport. For recording, SetRecordedBuffer stores a block and
 * DeliverRecordedData passes it on; for playout, RequestPlayoutData has the transport fill a block
 * and GetPlayoutData copies it out. Sample rates and channel counts must be set first, or the
 * transfers are refused. _critSect is taken for formats, block copies and the optional dump files,
 * and _critSectCb for registering the transport and calling into it.
 */
#include "media/audio_device/audio_device_buffer.h"

#include <cstring>

#include "media/system/critical_section_wrapper.h"
#include "media/system/file_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

// The locks and files are heap objects held by reference, which the destructor must delete. Zero
// rates, channels and sample sizes mean "not configured yet", and the transfer methods test for
// them.
AudioDeviceBuffer::AudioDeviceBuffer()
    : _id(-1),
      _critSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _critSectCb(*CriticalSectionWrapper::CreateCriticalSection()),
      _ptrCbAudioTransport(nullptr),
      _recSampleRate(0),
      _playSampleRate(0),
      _recChannels(0),
      _playChannels(0),
      _recChannel(AudioDeviceModule::kChannelBoth),
      _recBytesPerSample(0),
      _playBytesPerSample(0),
      _recBuffer(),
      _recSamples(0),
      _recSize(0),
      _playBuffer(),
      _playSamples(0),
      _playSize(0),
      _recFile(*FileWrapper::Create()),
      _playFile(*FileWrapper::Create()),
      _currentMicLevel(0),
      _newMicLevel(0),
      _playDelayMS(0),
      _recDelayMS(0),
      _clockDrift(0) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s created", "dederi::AudioDeviceBuffer::AudioDeviceBuffer");
}

AudioDeviceBuffer::~AudioDeviceBuffer() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed", "dederi::AudioDeviceBuffer::~AudioDeviceBuffer");
  {
    // The inner braces end this lock's lifetime before _critSect is deleted below; without them
    // the lock would release a section that no longer exists.
    CriticalSectionScoped lock(_critSect);
    _recFile.Flush();
    _recFile.CloseFile();
    delete &_recFile;
    _playFile.Flush();
    _playFile.CloseFile();
    delete &_playFile;
  }
  delete &_critSect;
  delete &_critSectCb;
}

int32_t AudioDeviceBuffer::SetId(uint32_t id) {
  // Traced under the new id, since _id still holds the old one here.
  Trace::Add(kTraceMemory, kTraceAudioDevice, static_cast<int32_t>(id), "AudioDeviceBuffer::SetId(id=%d)", id);
  _id = static_cast<int32_t>(id);
  return 0;
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audioCallback) {
  // The same lock is held while the transport is being called, so once this returns to another
  // thread, no call into the previous transport is still running. Null unregisters.
  CriticalSectionScoped lock(_critSectCb);
  _ptrCbAudioTransport = audioCallback;
  return 0;
}

// Only traces: formats and the last block stay as they were.
int32_t AudioDeviceBuffer::InitPlayout() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceBuffer::InitPlayout");
  return 0;
}

int32_t AudioDeviceBuffer::InitRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceBuffer::InitRecording");
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetRecordingSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped lock(_critSect);
  _recSampleRate = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetPlayoutSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped lock(_critSect);
  _playSampleRate = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingSampleRate() const {
  return static_cast<int32_t>(_recSampleRate);
}

int32_t AudioDeviceBuffer::PlayoutSampleRate() const {
  return static_cast<int32_t>(_playSampleRate);
}

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetRecordingChannels(channels=%u)",
             static_cast<unsigned>(channels));
  CriticalSectionScoped lock(_critSect);
  _recChannels = channels;
  // A "sample" here spans all channels at 2 bytes each: 1 channel gives 2 bytes, 2 channels give
  // 4.
  _recBytesPerSample = static_cast<uint8_t>(2 * channels);
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetPlayoutChannels(channels=%u)",
             static_cast<unsigned>(channels));
  CriticalSectionScoped lock(_critSect);
  _playChannels = channels;
  _playBytesPerSample = static_cast<uint8_t>(2 * channels);
  return 0;
}

uint8_t AudioDeviceBuffer::RecordingChannels() const {
  return _recChannels;
}

uint8_t AudioDeviceBuffer::PlayoutChannels() const {
  return _playChannels;
}

int32_t AudioDeviceBuffer::SetRecordingChannel(const AudioDeviceModule::ChannelType channel) {
  CriticalSectionScoped lock(_critSect);
  // A mono recording has no left or right to choose from, so the current choice is kept.
  if (_recChannels == 1) return -1;
  _recChannel = channel;
  // Replaces the size SetRecordingChannels computed, so call this after it: one side of a stereo
  // pair takes 2 bytes, both take 4.
  _recBytesPerSample = channel == AudioDeviceModule::kChannelBoth ? 4 : 2;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingChannel(AudioDeviceModule::ChannelType& channel) const {
  channel = _recChannel;
  return 0;
}

int32_t AudioDeviceBuffer::StartInputFileRecording(const char* fileName) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceBuffer::StartInputFileRecording");
  CriticalSectionScoped lock(_critSect);
  // Ends a dump already in progress, so starting again switches to the new file. The result is
  // whatever OpenFile returns.
  _recFile.Flush();
  _recFile.CloseFile();
  return _recFile.OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopInputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceBuffer::StopInputFileRecording");
  CriticalSectionScoped lock(_critSect);
  _recFile.Flush();
  _recFile.CloseFile();
  return 0;
}

int32_t AudioDeviceBuffer::StartOutputFileRecording(const char* fileName) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceBuffer::StartOutputFileRecording");
  CriticalSectionScoped lock(_critSect);
  // As for the input dump, an earlier file is closed before the new one opens.
  _playFile.Flush();
  _playFile.CloseFile();
  return _playFile.OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopOutputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceBuffer::StopOutputFileRecording");
  CriticalSectionScoped lock(_critSect);
  _playFile.Flush();
  _playFile.CloseFile();
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples) {
  CriticalSectionScoped lock(_critSect);
  if (_recBytesPerSample == 0) return -1;
  _recSamples = nSamples;
  // 480 stereo samples make 4 * 480 = 1920 bytes; with one side chosen, 2 * 480 = 960.
  _recSize = _recBytesPerSample * nSamples;
  if (_recSize > kMaxBufferSizeBytes) return -1;
  if (_recChannel == AudioDeviceModule::kChannelBoth) {
    std::memcpy(_recBuffer, audioBuffer, _recSize);
  } else {
    // One channel of an interleaved stereo block.
    const int16_t* in = static_cast<const int16_t*>(audioBuffer);
    // Room for kMaxBufferSizeBytes bytes of 16-bit samples, the same limit as tested above.
    int16_t out[kMaxBufferSizeBytes / 2];
    const int offset = _recChannel == AudioDeviceModule::kChannelRight ? 1 : 0;
    // For the right channel, i = 0 reads in[1] and i = 1 reads in[3]. The input must therefore
    // hold 2 * nSamples values, twice what _recSize counts.
    for (uint32_t i = 0; i < nSamples; ++i) out[i] = in[2 * i + offset];
    std::memcpy(_recBuffer, out, _recSize);
  }
  // Written after the channel choice, so the dump holds one channel when one side was picked.
  if (_recFile.Open()) _recFile.Write(_recBuffer, static_cast<int>(_recSize));
  return 0;
}

int32_t AudioDeviceBuffer::SetDelayEstimates(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift) {
  // Only warns; the values are stored either way. 200 + 150 = 350 is reported, 150 + 150 = 300 is
  // not.
  if (playDelayMS + recDelayMS > 300) {
    Trace::Add(kTraceWarning, kTraceUtility, _id, "too long delay (play:%i rec:%i)", playDelayMS, recDelayMS);
  }
  _playDelayMS = playDelayMS;
  _recDelayMS = recDelayMS;
  _clockDrift = clockDrift;
  return 0;
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  CriticalSectionScoped lock(_critSectCb);
  if (_recSampleRate == 0 || _recSamples == 0 || _recBytesPerSample == 0 || _recChannels == 0) return -1;
  // A missing transport is not an error to the device code: the block is dropped and the result is
  // 0.
  if (_ptrCbAudioTransport == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
               "failed to deliver recorded data (AudioTransport does not exist)");
    return 0;
  }
  uint32_t newMicLevel = 0;
  const int32_t res = _ptrCbAudioTransport->RecordedDataIsAvailable(
      _recBuffer, _recSamples, _recBytesPerSample, _recChannels, _recSampleRate, _playDelayMS + _recDelayMS,
      _clockDrift, _currentMicLevel.load(), newMicLevel);
  // On -1 the earlier level stands. Any other result publishes the transport's level, which is 0
  // if it set none. The caller gets 0 in both cases.
  if (res != -1) _newMicLevel = newMicLevel;
  return 0;
}

// The level goes to the transport with the next DeliverRecordedData.
int32_t AudioDeviceBuffer::SetCurrentMicLevel(uint32_t level) {
  _currentMicLevel = level;
  return 0;
}

uint32_t AudioDeviceBuffer::NewMicLevel() const {
  return _newMicLevel;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(uint32_t nSamples) {
  {
    // Released before _critSectCb is taken, so a slow transport does not hold up the setters, and
    // no method here holds both locks at once.
    CriticalSectionScoped lock(_critSect);
    if (_playBytesPerSample == 0 || _playChannels == 0 || _playSampleRate == 0) return -1;
    _playSamples = nSamples;
    _playSize = _playBytesPerSample * nSamples;
    if (_playSize >= kMaxBufferSizeBytes + 1) return -1;
    // What the transport does not fill plays as silence, never as an older block.
    std::memset(_playBuffer, 0, _playSize);
  }
  CriticalSectionScoped lock(_critSectCb);
  // Without a transport the block stays zeroed at full length, so GetPlayoutData then delivers
  // silence.
  if (_ptrCbAudioTransport == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
               "failed to feed data to playout (AudioTransport does not exist)");
    return 0;
  }
  uint32_t nSamplesOut = 0;
  // A failure is only logged; the count reported in nSamplesOut is still used below.
  if (_ptrCbAudioTransport->NeedMorePlayData(nSamples, _playBytesPerSample, _playChannels, _playSampleRate,
                                             _playBuffer, nSamplesOut) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "NeedMorePlayData() failed");
  }
  // Never more than was asked: for 480 requested, a reported 500 returns 480 and a reported 300
  // returns 300.
  return static_cast<int32_t>(nSamplesOut > nSamples ? nSamples : nSamplesOut);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void* audioBuffer) {
  CriticalSectionScoped lock(_critSect);
  // RequestPlayoutData stores _playSize before checking it, so a refused oversized request is
  // caught here before the copy.
  if (_playSize > kMaxBufferSizeBytes) {
    Trace::Add(kTraceError, kTraceUtility, _id,
               "_playSize %i exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData", _playSize);
    return -1;
  }
  // The caller's buffer must have room for _playSize bytes, 1920 for 480 stereo samples. Before
  // the first request the size is 0 and nothing is copied.
  std::memcpy(audioBuffer, _playBuffer, _playSize);
  if (_playFile.Open()) _playFile.Write(_playBuffer, static_cast<int>(_playSize));
  // The count last requested, not what the transport filled; the remainder of the block is
  // silence.
  return static_cast<int32_t>(_playSamples);
}

}  // namespace dederi
