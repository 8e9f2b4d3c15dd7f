// The voice engine's error codes: what a failing operation leaves in the last-error store (read
// with VoEBase::LastError), and the device and capture warnings and errors that reach a
// VoiceEngineObserver through CallbackOnError instead (the kVeRuntime* codes and the two capture
// warnings).
#pragma once

namespace dederi {

enum VoEErrorCode {
  kVeChannelNotFound = 8002,
  kVeFunctionNotSupported = 8003,  // by the device or the platform
  kVeInvalidListNr = 8004,
  kVeInvalidArgument = 8005,       // or a missing buffer
  kVeInvalidPort = 8006,
  kVeInvalidPayloadFrequency = 8008,
  kVeInvalidPayloadType = 8009,
  kVeAlreadyListening = 8012,
  kVeChannelNotCreated = 8013,  // no free id, no memory, or it could not be wired or initialised
  kVeAlreadySending = 8018,
  kVeInvalidIpAddress = 8019,
  kVeAlreadyPlaying = 8020,
  kVeNotInitialized = 8026,
  kVeNotSending = 8027,
  kVeExternalTransportEnabled = 8029,
  kVeStopRecordingFailed = 8030,
  kVeInvalidPacket = 8032,
  kVeReceivePacketTimeout = 8035,  // to the observer
  kVeSendingSettingRefused = 8038,  // a setting that cannot change while sending
  kVeDtmfToneRefused = 8036,  // invalid event or attenuation, or a tone already running
  kVeStereoPlayoutUnavailable = 8040,
  kVePacketReceiptRestarted = 8082,  // to the observer
  kVeCannotSetSendCodec = 8084,
  kVeCodecError = 8085,
  kVeRtcpError = 8087,
  kVeInvalidOperation = 8088,  // wrong state: observer already set or not set, file not playing
  kVeCpuLoadUnavailable = 8089,
  kVeDeviceSettingFailed = 8090,  // device selection, channel counts, stereo mode, stopping a stream
  kVeSendError = 8092,
  kVeApmError = 8097,             // the audio processing module refused a setting
  kVeRuntimePlayWarning = 8098,
  kVeRuntimeRecWarning = 8099,
  kVeNotPlaying = 8100,
  kVeSocketsNotInitialized = 8101,
  kVeSocketInfoError = 8102,
  kVeInvalidMulticastAddress = 8103,
  kVeSendDestinationNotSet = 8104,
  kVeReceiveSocketsConflict = 8105,
  kVeSendSocketsConflict = 8106,
  kVeTypingNoiseWarning = 8107,
  kVeSaturationWarning = 8108,
  kVeCannotGetSendCodec = 8110,
  kVeCannotGetRecCodec = 8111,
  kVeNotAllowedNow = 8112,  // e.g. changing the audio layer after Init
  kVeVolumeSetFailed = 9002,
  kVeMicrophoneError = 9004,
  kVeSpeakerError = 9005,
  kVeVolumeAccessFailed = 9006,
  kVeDeviceNameError = 9013,
  kVeTosGQoSConflict = 9017,
  kVeSendDtmfFailed = 9024,
  kVeCannotRetrieveCName = 9025,
  kVeDecryptionFailed = 9026,
  kVeEncryptionFailed = 9027,
  kVeCannotRetrieveRtpStat = 9028,
  kVeTosError = 9029,
  kVeSocketError = 9030,
  kVeTosInvalid = 9031,
  kVeTosError2 = 9032,
  kVeCannotRetrieveValue = 9033,
  kVePlayoutStatusError = 10001,
  kVeSocketErrorUndefined = 10003,
  kVeAudioLayerError = 10009,
  kVeRecordingStatusError = 10010,
  kVeProcessThreadError = 10011,
  kVeFileStartFailed = 10016,
  kVeRuntimePlayError = 10019,
  kVeRuntimeRecError = 10020,
  kVeBadFileParameter = 10021,  // file scaling failed, or an invalid recording compression
  kVeModuleCreationFailed = 10024,
  kVeRtpRtcpModuleError = 10026,
  kVeAudioCodingModuleError = 10027,
  kVeAudioDeviceModuleError = 10028,
  kVeDeviceStopRecordingFailed = 10030,
  kVeStopPlayoutFailed = 10031,
  kVeCannotRegisterModules = 10032,
  kVeSocketTransportModuleError = 10034,
  kVeConferenceMixerError = 10035,
};

}  // namespace dederi
