// The voice engine's error codes: what a failing operation leaves in the last-error store (read
// with VoEBase::LastError), and the device and capture warnings and errors that reach a
// VoiceEngineObserver through CallbackOnError instead (the kVeRuntime* codes and the two capture
// warnings).
#pragma once

namespace dederi {

enum VoEErrorCode {
  kVeChannelNotFound = 8002,
  kVeFunctionNotSupported = 8003,  // by the device or the platform
  kVeInvalidArgument = 8005,       // or a missing buffer
  kVeInvalidPort = 8006,
  kVeChannelNotCreated = 8013,  // no free id, no memory, or it could not be wired or initialised
  kVeAlreadyPlaying = 8020,
  kVeNotInitialized = 8026,
  kVeStopRecordingFailed = 8030,
  kVeDtmfToneRefused = 8036,  // invalid event or attenuation, or a tone already running
  kVeStereoPlayoutUnavailable = 8040,
  kVeInvalidOperation = 8088,  // wrong state: observer already set or not set, file not playing
  kVeCpuLoadUnavailable = 8089,
  kVeDeviceSettingFailed = 8090,  // device selection, channel counts, stereo mode, stopping a stream
  kVeApmError = 8097,             // the audio processing module refused a setting
  kVeRuntimePlayWarning = 8098,
  kVeRuntimeRecWarning = 8099,
  kVeSendDestinationNotSet = 8104,
  kVeTypingNoiseWarning = 8107,
  kVeSaturationWarning = 8108,
  kVeNotAllowedNow = 8112,  // e.g. changing the audio layer after Init
  kVeVolumeSetFailed = 9002,
  kVeMicrophoneError = 9004,
  kVeSpeakerError = 9005,
  kVeVolumeAccessFailed = 9006,
  kVeDeviceNameError = 9013,
  kVePlayoutStatusError = 10001,
  kVeAudioLayerError = 10009,
  kVeRecordingStatusError = 10010,
  kVeProcessThreadError = 10011,
  kVeFileStartFailed = 10016,
  kVeRuntimePlayError = 10019,
  kVeRuntimeRecError = 10020,
  kVeBadFileParameter = 10021,  // file scaling failed, or an invalid recording compression
  kVeModuleCreationFailed = 10024,
  kVeAudioDeviceModuleError = 10028,
  kVeDeviceStopRecordingFailed = 10030,
  kVeStopPlayoutFailed = 10031,
};

}  // namespace dederi
