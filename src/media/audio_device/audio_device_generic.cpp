/*
 * Answers for the operations that a back end may leave out. Each default goes through one helper
 * that traces the reason and gives -1, which the module passes on to its caller. A back end that
 * can do the job overrides the method and the default is not reached.
 */
#include "media/audio_device/audio_device_generic.h"

#include "media/system/trace.h"

namespace dederi {

namespace {
// The -1 stands where the module's traces pass their _id, since these defaults have no id to give.
int32_t NotSupported(const char* text) {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, text);
  return -1;
}
}  // namespace

int32_t PlatformAudioDevice::SetRecordingSampleRate(const uint32_t) {
  return NotSupported("Set recording sample rate not supported on this platform");
}

int32_t PlatformAudioDevice::SetPlayoutSampleRate(const uint32_t) {
  return NotSupported("Set playout sample rate not supported on this platform");
}

int32_t PlatformAudioDevice::SetLoudspeakerStatus(bool) {
  return NotSupported("Set loudspeaker status not supported on this platform");
}

int32_t PlatformAudioDevice::GetLoudspeakerStatus(bool&) const {
  return NotSupported("Get loudspeaker status not supported on this platform");
}

int32_t PlatformAudioDevice::ResetAudioDevice() {
  return NotSupported("Reset audio device not supported on this platform");
}

int32_t PlatformAudioDevice::SoundDeviceControl(unsigned int, unsigned int, unsigned int, unsigned int) {
  return NotSupported("Sound device control not supported on this platform");
}

int32_t PlatformAudioDevice::EnableBuiltInAEC(bool) {
  return NotSupported("Windows AEC not supported on this platform");
}

// The helper's -1 would turn into true as a bool, so it is dropped and false returned.
bool PlatformAudioDevice::BuiltInAECIsEnabled() const {
  NotSupported("Windows AEC not supported on this platform");
  return false;
}

}  // namespace dederi
