/*
 * Lets a caller list, query and switch the audio devices of a voice engine and read CPU loads,
 * mostly by passing calls on to the audio device module held in the shared data. The audio layer
 * can be set only until the engine is initialized, while the device calls need it initialized
 * first, because they use the module without a null check. Switching a device holds the shared
 * lock and goes through stop, select, open, stereo choice and restart. Output arguments are
 * written after the underlying call has succeeded, and error codes go into the shared data.
 */
#include "media/voice/voe_hardware_impl.h"

#include <cstring>

#include "media/system/cpu_wrapper.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"
#include "media/voice/shared_data.h"
#include "media/voice/utility.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

// The engine object itself implements the interface, so the cast is valid only for a pointer to a
// real VoiceEngineImpl. The return converts it to its VoEHardware base. Each non-null result holds
// one reference, which the caller must give back with Release.
VoEHardware* VoEHardware::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// shared_ must be non-null and usable by the time the body runs, because TraceId() reads the
// instance id through it.
VoEHardwareImpl::VoEHardwareImpl(voe::SharedData* shared) : cpu_(CpuWrapper::CreateCpu()), shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEHardwareImpl() - ctor");
  // The value is dropped here; GetSystemCPULoad later reads the same object. CreateCpu may yield
  // null, and that method then answers that the load is not supported.
  if (cpu_ != nullptr) cpu_->CpuUsage();  // starts the measurement
}

VoEHardwareImpl::~VoEHardwareImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~VoEHardwareImpl() - dtor");
}

// Reads the instance id afresh on each call. The second argument is fixed at -1, as the calls here
// are not about one channel.
int32_t VoEHardwareImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// Not a plain query: on false it also records kVeNotInitialized, so callers just return. It can do
// so although const, because the shared data is only pointed to.
bool VoEHardwareImpl::Initialized() const {
  if (shared_->statistics().Initialized()) return true;
  shared_->SetLastError(kVeNotInitialized, kTraceError);
  return false;
}

int VoEHardwareImpl::SetAudioDeviceLayer(AudioLayers audioLayer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAudioDeviceLayer(audioLayer=%d)", audioLayer);
  // Tests the statistics directly instead of calling Initialized(), since here the initialized
  // state is the error and the helper would record the opposite one.
  if (shared_->statistics().Initialized()) {
    shared_->SetLastError(kVeNotAllowedNow, kTraceError);
    return -1;
  }
  // The range test keeps 1 to 4: 3 is stored as 3, while 0, 5 or -1 store the platform default and
  // still return 0. The cast relies on both enums using the same numbers for these layers.
  const bool known = audioLayer >= kAudioWindowsWave && audioLayer <= kAudioLinuxPulse;
  shared_->set_audio_device_layer(known ? static_cast<AudioDeviceModule::AudioLayer>(audioLayer)
                                        : AudioDeviceModule::kPlatformDefaultAudio);
  return 0;
}

int VoEHardwareImpl::GetAudioDeviceLayer(AudioLayers& audioLayer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAudioDeviceLayer(devices=?)");
  // Starts from the stored choice, which is the answer as long as no device module exists. Once
  // there is one, it is asked for the layer actually in use. No initialization is required, so
  // this also works before Init.
  AudioDeviceModule::AudioLayer layer = shared_->audio_device_layer();
  if (shared_->audio_device() != nullptr && shared_->audio_device()->ActiveAudioLayer(&layer) != 0) {
    shared_->SetLastError(kVeAudioLayerError, kTraceError, "  Audio Device error");
    return -1;
  }
  if (layer < AudioDeviceModule::kPlatformDefaultAudio || layer > AudioDeviceModule::kLinuxPulseAudio) {
    shared_->SetLastError(kVeAudioLayerError, kTraceError, "  unknown audio layer");
    return 0;
  }
  audioLayer = static_cast<AudioLayers>(layer);
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: audioLayer=%d", audioLayer);
  return 0;
}

int VoEHardwareImpl::GetNumOfRecordingDevices(int& devices) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNumOfRecordingDevices(devices=?)");
  if (!Initialized()) return -1;
  // The module pointer is used unchecked; the test above is what guards it, so keep that order.
  devices = static_cast<int>(shared_->audio_device()->RecordingDevices());
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: devices=%d", devices);
  return 0;
}

int VoEHardwareImpl::GetNumOfPlayoutDevices(int& devices) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNumOfPlayoutDevices(devices=?)");
  if (!Initialized()) return -1;
  devices = static_cast<int>(shared_->audio_device()->PlayoutDevices());
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: devices=%d", devices);
  return 0;
}

// Shared body of the two name getters; the flag picks the module call and the error text. The name
// buffer is required and the GUID buffer optional. On failure neither caller buffer has been
// touched, because the module writes into local arrays first.
int VoEHardwareImpl::DeviceName(bool recording, int index, char strNameUTF8[128], char strGuidUTF8[128]) {
  if (!Initialized()) return -1;
  if (strNameUTF8 == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError,
                          recording ? "GetRecordingDeviceName() invalid argument" : "GetPlayoutDeviceName() invalid argument");
    return -1;
  }
  char name[kAdmMaxDeviceNameSize] = {};
  char guid[kAdmMaxGuidSize] = {};
  AudioDeviceModule* adm = shared_->audio_device();
  const uint16_t i = static_cast<uint16_t>(index);
  if ((recording ? adm->RecordingDeviceName(i, name, guid) : adm->PlayoutDeviceName(i, name, guid)) != 0) {
    shared_->SetLastError(kVeDeviceNameError, kTraceError,
                          recording ? "GetRecordingDeviceName() failed to get device name"
                                    : "GetPlayoutDeviceName() failed to get device name");
    return -1;
  }
  // Forces an end mark in the last place, so that the copies below, which stop at the same size,
  // always carry a terminator even if the module filled the whole array.
  name[kAdmMaxDeviceNameSize - 1] = '\0';
  guid[kAdmMaxGuidSize - 1] = '\0';
  // strncpy pads with zeros up to the full size, so the caller's buffer must really have
  // kAdmMaxDeviceNameSize bytes: a three-letter name still writes all of them.
  std::strncpy(strNameUTF8, name, kAdmMaxDeviceNameSize);
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: strNameUTF8=%s", strNameUTF8);
  if (strGuidUTF8 != nullptr) {
    std::strncpy(strGuidUTF8, guid, kAdmMaxGuidSize);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: strGuidUTF8=%s", strGuidUTF8);
  }
  return 0;
}

int VoEHardwareImpl::GetRecordingDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRecordingDeviceName(index=%d)", index);
  return DeviceName(true, index, strNameUTF8, strGuidUTF8);
}

int VoEHardwareImpl::GetPlayoutDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlayoutDeviceName(index=%d)", index);
  return DeviceName(false, index, strNameUTF8, strGuidUTF8);
}

int VoEHardwareImpl::GetRecordingDeviceStatus(bool& isAvailable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRecordingDeviceStatus()");
  if (!Initialized()) return -1;
  // A local takes the answer, so isAvailable keeps its old value when the query fails.
  bool available = false;
  if (shared_->audio_device()->RecordingIsAvailable(&available) != 0) {
    shared_->SetLastError(kVeRecordingStatusError, kTraceError, "  Audio Device error");
    return -1;
  }
  isAvailable = available;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: isAvailable = %d)", isAvailable);
  return 0;
}

// Works like the recording query, but a failure is recorded as kVePlayoutStatusError.
int VoEHardwareImpl::GetPlayoutDeviceStatus(bool& isAvailable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlayoutDeviceStatus()");
  if (!Initialized()) return -1;
  bool available = false;
  if (shared_->audio_device()->PlayoutIsAvailable(&available) != 0) {
    shared_->SetLastError(kVePlayoutStatusError, kTraceError, "  Audio Device error");
    return -1;
  }
  isAvailable = available;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: isAvailable = %d)", isAvailable);
  return 0;
}

// Moves recording to another device, stopping a running stream first. Failing to stop or to select
// the device ends the call with -1; trouble with the channel, the microphone or stereo is recorded
// as a warning and the switch goes on. So a return of 0 can still leave a last error behind.
int VoEHardwareImpl::SetRecordingDevice(int index, StereoChannel recordingChannel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRecordingDevice(index=%d, recordingChannel=%d)", index,
             recordingChannel);
  // Taken before the state checks and held to the end, so no other holder of this lock can start
  // or stop the stream between the test, the switch and the restart.
  CriticalSectionScoped lock(shared_->crit_sec());
  if (!Initialized()) return -1;
  AudioDeviceModule* adm = shared_->audio_device();
  bool restart = false;
  if (adm->Recording()) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "SetRecordingDevice() device is modified while recording is active...");
    if (adm->StopRecording() != 0) {
      shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "SetRecordingDevice() unable to stop recording");
      return -1;
    }
    // Remembers that the stream was running, since after the stop the module can no longer tell;
    // an idle device is not started by a switch.
    restart = true;
  }
  // Values other than left and right, not just kStereoBoth, select both channels.
  const AudioDeviceModule::ChannelType channel =
      recordingChannel == kStereoLeft    ? AudioDeviceModule::kChannelLeft
      : recordingChannel == kStereoRight ? AudioDeviceModule::kChannelRight
                                         : AudioDeviceModule::kChannelBoth;
  if (adm->SetRecordingChannel(channel) != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceWarning,
                          "SetRecordingChannel() unable to set the recording channel");
  }
  // The two special values go to the module as named constants, other values as a 16-bit index: -1
  // gives the default communication device, 2 gives device index 2.
  const int selected = index == -1   ? adm->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice)
                       : index == -2 ? adm->SetRecordingDevice(AudioDeviceModule::kDefaultDevice)
                                     : adm->SetRecordingDevice(static_cast<uint16_t>(index));
  if (selected != 0) {
    shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "SetRecordingDevice() unable to set the recording device");
    return -1;
  }
  if (adm->InitMicrophone() != 0) {
    shared_->SetLastError(kVeMicrophoneError, kTraceWarning, "SetRecordingDevice() cannot access microphone");
  }
  // Stereo is asked for only after the new device is selected, because the answer belongs to that
  // device; if it has none, the same call sets mono.
  bool stereo = false;
  if (adm->StereoRecordingIsAvailable(&stereo) != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning,
                          "StereoRecordingIsAvailable() failed to query stereo recording");
  }
  if (adm->SetStereoRecording(stereo) != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning, "SetRecordingDevice() failed to set mono recording mode");
  }
  // With ext_recording() set, the device stays stopped even if it was running before. Otherwise
  // the stream is set up again with InitRecording before StartRecording, as the earlier setup was
  // for the old device.
  if (restart && !shared_->ext_recording()) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "SetRecordingDevice() recording is now being restored...");
    if (adm->InitRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetRecordingDevice() failed to initialize recording");
      return -1;
    }
    if (adm->StartRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetRecordingDevice() failed to start recording");
      return -1;
    }
  }
  return 0;
}

// The playout counterpart of SetRecordingDevice, with the same lock and order of steps but no
// channel choice. Failure to select the device is recorded as kVeDeviceSettingFailed here, not
// kVeAudioDeviceModuleError.
int VoEHardwareImpl::SetPlayoutDevice(int index) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetPlayoutDevice(index=%d)", index);
  CriticalSectionScoped lock(shared_->crit_sec());
  if (!Initialized()) return -1;
  AudioDeviceModule* adm = shared_->audio_device();
  bool restart = false;
  if (adm->Playing()) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "SetPlayoutDevice() device is modified while playout is active...");
    if (adm->StopPlayout() != 0) {
      shared_->SetLastError(kVeAudioDeviceModuleError, kTraceError, "SetPlayoutDevice() unable to stop playout");
      return -1;
    }
    restart = true;
  }
  const int selected = index == -1   ? adm->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice)
                       : index == -2 ? adm->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice)
                                     : adm->SetPlayoutDevice(static_cast<uint16_t>(index));
  if (selected != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceError, "SetPlayoutDevice() unable to set the playout device");
    return -1;
  }
  // Not fatal: the error is stored as a warning, and the stereo setup and restart still follow.
  if (adm->InitSpeaker() != 0) {
    shared_->SetLastError(kVeSpeakerError, kTraceWarning, "SetPlayoutDevice() cannot access speaker");
  }
  bool stereo = false;
  // A failed query falls back to mono without recording an error, and the reset discards whatever
  // the call may have left in the variable.
  if (adm->StereoPlayoutIsAvailable(&stereo) != 0) stereo = false;
  if (adm->SetStereoPlayout(stereo) != 0) {
    shared_->SetLastError(kVeDeviceSettingFailed, kTraceWarning, "SetPlayoutDevice() failed to set stereo playout mode");
  }
  // Restarts only a stream that this call stopped, and not while ext_playout() is set.
  if (restart && !shared_->ext_playout()) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "SetPlayoutDevice() playout is now being restored...");
    if (adm->InitPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetPlayoutDevice() failed to initialize playout");
      return -1;
    }
    if (adm->StartPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetPlayoutDevice() failed to start playout");
      return -1;
    }
  }
  return 0;
}

// Takes its figure from the audio device module, unlike GetSystemCPULoad, which uses the cpu_
// object.
int VoEHardwareImpl::GetCPULoad(int& loadPercent) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetCPULoad()");
  if (!Initialized()) return -1;
  uint16_t load = 0;
  if (shared_->audio_device()->CPULoad(&load) != 0) {
    shared_->SetLastError(kVeCpuLoadUnavailable, kTraceError, "  error getting system CPU load");
    return -1;
  }
  loadPercent = load;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: loadPercent = %d", loadPercent);
  return 0;
}

int VoEHardwareImpl::GetSystemCPULoad(int& loadPercent) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSystemCPULoad(loadPercent=?)");
  if (!Initialized()) return -1;
  // Separates a missing CPU object, which is not supported, from a failed reading below, which is
  // unavailable.
  if (cpu_ == nullptr) {
    shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "  no support for getting system CPU load");
    return -1;
  }
  const int32_t load = cpu_->CpuUsage();
  // A negative reading means failure, so zero passes as a valid load.
  if (load < 0) {
    shared_->SetLastError(kVeCpuLoadUnavailable, kTraceError, "  error getting system CPU load");
    return -1;
  }
  loadPercent = load;
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "  Output: loadPercent = %d", loadPercent);
  return 0;
}

// Returns -1 on both paths; only the error differs, kVeNotInitialized before Init and
// kVeFunctionNotSupported after it.
int VoEHardwareImpl::ResetAudioDevice() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ResetAudioDevice()");
  if (!Initialized()) return -1;
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "  no support for resetting sound device");
  return -1;
}

// The three parameters are traced and otherwise unused.
int VoEHardwareImpl::AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "AudioDeviceControl(%i, %i, %i)", par1, par2, par3);
  if (!Initialized()) return -1;
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "  no support for resetting sound device");
  return -1;
}

int VoEHardwareImpl::SetLoudspeakerStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetLoudspeakerStatus(enable=%i)", enable);
  if (!Initialized()) return -1;
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "  no support for setting loudspeaker status");
  return -1;
}

// Reports kVeFunctionNotSupported whether or not the engine is initialized, and leaves the unnamed
// output argument untouched.
int VoEHardwareImpl::GetLoudspeakerStatus(bool&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLoudspeakerStatus()");
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "  no support for setting loudspeaker status");
  return -1;
}

int VoEHardwareImpl::EnableBuiltInAEC(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "%s", "dederi::VoEHardwareImpl::EnableBuiltInAEC");
  if (!Initialized()) return -1;
  // Hands the module's result through unchanged and adds no last error of its own.
  return shared_->audio_device()->EnableBuiltInAEC(enable);
}

// False can mean switched off or not initialized; in the second case kVeNotInitialized is also
// recorded, which lets a caller tell them apart.
bool VoEHardwareImpl::BuiltInAECIsEnabled() const {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "%s", "dederi::VoEHardwareImpl::BuiltInAECIsEnabled");
  if (!Initialized()) return false;
  return shared_->audio_device()->BuiltInAECIsEnabled();
}

}  // namespace dederi
