/*
 * Runs one voice channel, from network packet to playout frame and from captured frame to network
 * packet. Received packets pass through IncomingRTPPacket() to the RTP module, come back in
 * OnReceivedPayloadData() and enter the audio coding module, from which GetAudioFrame() pulls 10
 * ms frames. On the sending side Demultiplex(), PrepareEncodeAndSend() and EncodeAndSend() work in
 * that order on audio_frame_, and the coder's output returns through SendData() and leaves by
 * SendPacket(). SetEngineInformation() has to precede Init(). callback_crit_sect_ guards the
 * transport, encryption and callback pointers, file_crit_sect_ the file players and the recorder.
 */
#include "media/voice/voice_channel.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/audio_device/audio_device.h"
#include "media/file/file_player.h"
#include "media/file/file_recorder.h"
#include "media/file/rtp_dump.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/process_thread.h"
#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/output_mixer.h"
#include "media/voice/statistics.h"
#include "media/voice/utility.h"
#include "media/voice/voe_errors.h"

namespace dederi::voe {

namespace {

// Ignores case, so a codec table that spells a name "opus" or "OPUS" gives the same match.
bool NameIs(const char* name, const char* wanted) {
  return strcasecmp(name, wanted) == 0;
}

// Clamps before the cast, because converting a float outside the int16_t range is undefined. A
// sample of 20000 with gain 2 gives 40000 and comes out as 32767 instead of wrapping to a negative
// value. The fraction is cut off, not rounded.
int16_t Saturate(float v) {
  return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

// On success the caller receives the new object through the reference. On a failed allocation the
// reference holds nullptr and the result is -1.
int32_t Channel::CreateChannel(Channel*& channel, int32_t channelId, uint32_t instanceId) {
  Trace::Add(kTraceMemory, kTraceVoice, VoEId(static_cast<int32_t>(instanceId), channelId),
             "Channel::CreateChannel(channelId=%d, instanceId=%d)", channelId, instanceId);
  // The nothrow form returns nullptr when memory runs out, which is what makes the check below
  // meaningful; plain new would throw instead.
  channel = new (std::nothrow) VoiceChannel(channelId, instanceId);
  if (channel == nullptr) {
    Trace::Add(kTraceMemory, kTraceVoice, VoEId(static_cast<int32_t>(instanceId), channelId),
               "Channel::CreateChannel() unable to allocate memory for channel");
    return -1;
  }
  return 0;
}

// The module id packs the instance into the upper bits and the channel into the lower 16: instance
// 1, channel 3 gives 65536 + 3 = 65539, and the file player and recorder ids are offsets from it,
// here 66563, 66564 and 66565. Members are initialized in the order the class declares them, not
// in the order of this list, so module_id_ must stay declared ahead of the members built from it.
VoiceChannel::VoiceChannel(int32_t channelId, uint32_t instanceId)
    : file_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      instance_id_(static_cast<int32_t>(instanceId)),
      channel_id_(channelId),
      module_id_((static_cast<int32_t>(instanceId) << 16) + channelId),
      audio_coding_(AudioCodingModule::Create(module_id_)),
      inband_dtmf_queue_(module_id_),
      inband_dtmf_generator_(module_id_),
      input_file_player_id_(module_id_ + 1024),
      output_file_player_id_(module_id_ + 1025),
      output_file_recorder_id_(module_id_ + 1026),
      rtp_dump_in_(NewRtpDump()),
      rtp_dump_out_(NewRtpDump()) {
  socket_transport_ = UdpTransport::Create(module_id_, num_socket_threads_);
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "Channel::Channel() - ctor");
  inband_dtmf_queue_.ResetDtmf();
  inband_dtmf_generator_.Init();
  output_audio_level_.Clear();

  // The channel registers itself for the module's data, message, feedback and audio callbacks and
  // as its outgoing transport. The module therefore holds pointers to this object and must not
  // outlive it; the destructor resets it.
  RtpRtcpConfiguration configuration;
  configuration.id = module_id_;
  configuration.audio = true;
  configuration.incoming_data = this;
  configuration.incoming_messages = this;
  configuration.outgoing_transport = this;
  configuration.rtcp_feedback = this;
  configuration.audio_messages = this;
  rtp_rtcp_module_.reset(RtpRtcp::CreateRtpRtcp(configuration));

  // The result is not tested here, since a constructor has no status to return. Init() looks for
  // the null pointer and fails there.
  rx_audio_processing_ = AudioProcessing::Create(module_id_);
}

// Teardown goes from the outside in: callbacks are detached and traffic is stopped first, then
// files are closed, then the modules leave the process thread, and after that they are destroyed.
// Destroying a module earlier would leave the thread or another module calling into freed memory.
VoiceChannel::~VoiceChannel() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "Channel::~Channel() - dtor");
  if (output_external_media_callback_ != nullptr) DeRegisterExternalMediaProcessing(kPlaybackPerChannel);
  if (input_external_media_callback_ != nullptr) DeRegisterExternalMediaProcessing(kRecordingPerChannel);
  // engine_statistics_ stands for "SetEngineInformation() was called". Without it the channel has
  // no engine objects, so the stop calls are left out.
  if (engine_statistics_ != nullptr) {
    StopSend();
    StopReceiving();
  }
  // Initializing the receive sockets with a null callback detaches this channel from the socket
  // transport, so that no packet is delivered to a half-destroyed object.
  if (socket_transport_ != nullptr && socket_transport_->InitializeReceiveSockets(nullptr, 0, nullptr, nullptr, 0) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "~Channel() failed to de-register receive callback");
  }
  // StopPlayout() uses output_mixer_, which SetEngineInformation() sets together with
  // engine_statistics_, so this test covers both pointers.
  if (engine_statistics_ != nullptr) StopPlayout();
  {
    CriticalSectionScoped cs(*file_crit_sect_);
    // Iterates over the addresses of the two members so that each can be set to nullptr after its
    // player is destroyed. The callback is removed before stopping, so stopping does not notify
    // this channel.
    for (FilePlayer** player : {&input_file_player_, &output_file_player_}) {
      if (*player == nullptr) continue;
      (*player)->SetFileCallback(nullptr);
      (*player)->StopPlayingFile();
      FilePlayer::Destroy(*player);
      *player = nullptr;
    }
    if (output_file_recorder_ != nullptr) {
      output_file_recorder_->SetFileCallback(nullptr);
      output_file_recorder_->StopRecording();
      FileRecorder::Destroy(output_file_recorder_);
      output_file_recorder_ = nullptr;
    }
  }
  if (audio_coding_ != nullptr) {
    // The coder holds this channel as its packetization and VAD callback since Init(). Failing to
    // detach is just traced, as a destructor cannot report it and the remaining cleanup still has
    // to run.
    if (audio_coding_->RegisterPacketizationCallback(nullptr) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "~Channel() failed to de-register transport callback (Audio coding module)");
    }
    if (audio_coding_->RegisterVADCallback(nullptr) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "~Channel() failed to de-register VAD callback (Audio coding module)");
    }
  }
  // The process thread runs these modules on its own, so they have to be taken off it before the
  // destroy calls below. The pointer is null if SetEngineInformation() was never called.
  if (module_process_thread_ != nullptr) {
    if (socket_transport_ != nullptr && module_process_thread_->RemoveModule(socket_transport_) == -1) {
      Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "~Channel() failed to deregister socket module");
    }
    if (rtp_rtcp_module_ != nullptr && module_process_thread_->RemoveModule(rtp_rtcp_module_.get()) == -1) {
      Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "~Channel() failed to deregister RTP/RTCP module");
    }
  }
  UdpTransport::Destroy(socket_transport_);
  socket_transport_ = nullptr;
  audio_coding_.reset();
  AudioProcessing::Destroy(rx_audio_processing_);
  rx_audio_processing_ = nullptr;
  DeleteRtpDump(rtp_dump_in_);
  DeleteRtpDump(rtp_dump_out_);
  rtp_dump_in_ = rtp_dump_out_ = nullptr;
  AudioProcessing::Destroy(tx_audio_processing_);
  tx_audio_processing_ = nullptr;
  output_audio_level_.Clear();
  // The RTP module goes last of the modules, as earlier steps such as StopSend() and
  // StopReceiving() still call it.
  rtp_rtcp_module_.reset();
}

int32_t VoiceChannel::TraceId() const {
  return VoEId(instance_id_, channel_id_);
}

// Does nothing until SetEngineInformation() has supplied the statistics object, so errors raised
// before that leave no last-error code. Callers still return their own status.
void VoiceChannel::SetLastError(int32_t error, TraceLevel level, const char* msg) const {
  if (engine_statistics_ != nullptr) engine_statistics_->SetLastError(error, level, msg);
}

// Stores plain pointers to objects the channel does not delete, so they have to stay alive as long
// as the channel does. Even the destructor uses the mixer and the process thread.
int32_t VoiceChannel::SetEngineInformation(Statistics& engineStatistics, OutputMixer& outputMixer,
                                           TransmitMixer& transmitMixer, ProcessThread& moduleProcessThread,
                                           AudioDeviceModule& audioDeviceModule,
                                           VoiceEngineObserver* voiceEngineObserver,
                                           CriticalSectionWrapper* callbackCritSect) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetEngineInformation()");
  engine_statistics_ = &engineStatistics;
  output_mixer_ = &outputMixer;
  transmit_mixer_ = &transmitMixer;
  module_process_thread_ = &moduleProcessThread;
  audio_device_module_ = &audioDeviceModule;
  voice_engine_observer_ = voiceEngineObserver;
  engine_callback_crit_sect_ = callbackCritSect;
  return 0;
}

// Prepares the channel in stages and returns -1 at the first one that playback or sending cannot
// do without. Nothing is undone on failure: what was registered by then stays in place until the
// destructor removes it. Codec registration and far-end processing settings are treated as
// optional, so their failures are recorded and Init() goes on.
int32_t VoiceChannel::Init() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::Init()");
  // SetLastError() would be silent here because engine_statistics_ may be the missing pointer, so
  // this error goes straight to the trace.
  if (engine_statistics_ == nullptr || module_process_thread_ == nullptr) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::Init() must call SetEngineInformation() first");
    return -1;
  }
  // The constructor cannot report a failed creation, so the modules it made are tested here before
  // anything dereferences them.
  if (rtp_rtcp_module_ == nullptr || audio_coding_ == nullptr || socket_transport_ == nullptr) {
    SetLastError(kVeModuleCreationFailed, kTraceCritical, "Channel::Init() failed to create a module");
    return -1;
  }
  if (module_process_thread_->AddModule(rtp_rtcp_module_.get()) != 0 ||
      module_process_thread_->AddModule(socket_transport_) != 0) {
    SetLastError(kVeCannotRegisterModules, kTraceError, "Channel::Init() modules not registered");
    return -1;
  }
  // The || chain stops at the first failure, so the sender is not initialized when the receiver
  // setup failed.
  if (audio_coding_->InitializeReceiver() == -1 || audio_coding_->SetAVTPlayout(true) == -1 ||
      audio_coding_->InitSender() == -1) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "Channel::Init() unable to initialize the ACM - 1");
    return -1;
  }
  if (rtp_rtcp_module_->SetTelephoneEventStatus(false, true, true) == -1 ||
      rtp_rtcp_module_->SetRTCPStatus(kRtcpCompound) == -1) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "Channel::Init() RTP/RTCP module not initialized");
    return -1;
  }
  if (audio_coding_->RegisterPacketizationCallback(this) == -1 || audio_coding_->RegisterVADCallback(this) == -1) {
    SetLastError(kVeCannotRegisterModules, kTraceError, "Channel::Init() callbacks not registered");
    return -1;
  }

  // Walks the coder's codec table and offers each entry to the RTP receiver, so that an incoming
  // payload type can be mapped to a codec. Some names need extra registrations, handled by the
  // branches below. One rejected codec costs a warning, not the channel.
  const int nSupportedCodecs = AudioCodingModule::NumberOfCodecs();
  for (int idx = 0; idx < nSupportedCodecs; ++idx) {
    CodecInst codec{};
    if (AudioCodingModule::Codec(static_cast<uint8_t>(idx), &codec) == -1 ||
        rtp_rtcp_module_->RegisterReceivePayload(codec) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "Channel::Init() unable to register %s (%d/%d/%d/%d) to RTP/RTCP receiver", codec.plname,
                 codec.pltype, codec.plfreq, codec.channels, codec.rate);
    } else {
      Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                 "Channel::Init() %s (%d/%d/%d/%d) has been added to the RTP/RTCP receiver", codec.plname,
                 codec.pltype, codec.plfreq, codec.channels, codec.rate);
    }
    // Mono PCMU becomes the initial send codec, so the channel can encode before the application
    // has called SetSendCodec(). Its result is not checked; a failure shows up in the trace.
    if (NameIs(codec.plname, "PCMU") && codec.channels == 1) {
      SetSendCodec(codec);
    } else if (NameIs(codec.plname, "telephone-event")) {
      // Telephone events are needed in both directions: the RTP module sends them, and the coder
      // must accept them on reception.
      if (rtp_rtcp_module_->RegisterSendPayload(codec) == -1 || audio_coding_->RegisterReceiveCodec(codec) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "Channel::Init() failed to register outband 'telephone-event' (%d/%d) correctly", codec.pltype,
                   codec.plfreq);
      }
    } else if (NameIs(codec.plname, "CN")) {
      // Comfort noise is produced by the coder, so the coder needs it as a send codec and a
      // receive codec, and the RTP module needs the payload type for sending.
      if (audio_coding_->RegisterSendCodec(codec) == -1 || audio_coding_->RegisterReceiveCodec(codec) == -1 ||
          rtp_rtcp_module_->RegisterSendPayload(codec) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::Init() failed to register CN (%d/%d) correctly - 1",
                   codec.pltype, codec.plfreq);
      }
    } else if (NameIs(codec.plname, "RED")) {
      // RED is registered with the coder just for reception; no send payload is set up for it
      // here.
      if (audio_coding_->RegisterReceiveCodec(codec) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::Init() failed to register RED (%d/%d) correctly",
                   codec.pltype, codec.plfreq);
      }
    }
  }

  {
    CriticalSectionScoped cs(*callback_crit_sect_);
    // The built-in sockets are the default transport. RegisterExternalTransport() can replace the
    // pointer later, and DeRegisterExternalTransport() puts this one back. The lock is the one the
    // send path takes when reading it.
    transport_ = socket_transport_;
  }

  if (rx_audio_processing_ == nullptr) {
    SetLastError(kVeModuleCreationFailed, kTraceCritical,
                 "Channel::Init() failed to create the far-end AudioProcessing module");
    return -1;
  }
  // From here on a failure records a last error but does not stop Init(), so the channel can still
  // carry audio when a far-end setting is refused.
  if (rx_audio_processing_->set_sample_rate_hz(8000) != 0) {
    SetLastError(kVeApmError, kTraceWarning, "Channel::Init() failed to set the sample rate to 8K for far-end AP module");
  }
  if (rx_audio_processing_->set_num_channels(1, 1) != 0) {
    SetLastError(kVeDeviceSettingFailed, kTraceWarning, "Init() failed to set channels for the primary audio stream");
  }
  if (rx_audio_processing_->high_pass_filter()->Enable(false) != 0) {
    SetLastError(kVeApmError, kTraceWarning, "Channel::Init() failed to set the high-pass filter for far-end AP module");
  }
  // Level and mode are set although noise suppression and gain control are disabled right after.
  // Whoever enables them later then gets a defined setting.
  if (rx_audio_processing_->noise_suppression()->set_level(AudioProcessing::NoiseSuppression::kModerate) != 0) {
    SetLastError(kVeApmError, kTraceWarning, "Init() failed to set noise reduction level for far-end AP module");
  }
  if (rx_audio_processing_->noise_suppression()->Enable(false) != 0) {
    SetLastError(kVeApmError, kTraceWarning, "Init() failed to set noise reduction state for far-end AP module");
  }
  if (rx_audio_processing_->gain_control()->set_mode(AudioProcessing::GainControl::kAdaptiveDigital) != 0) {
    SetLastError(kVeApmError, kTraceWarning, "Init() failed to set AGC mode for far-end AP module");
  }
  if (rx_audio_processing_->gain_control()->Enable(false) != 0) {
    SetLastError(kVeApmError, kTraceWarning, "Init() failed to set AGC state for far-end AP module");
  }
  return 0;
}

// Repeats the receive registrations of Init() on the RTP module alone; the coder's own
// registrations are left as they are. StopReceiving() calls it so that the module knows the full
// codec table before the next start.
void VoiceChannel::RegisterReceiveCodecsToRTPModule() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RegisterReceiveCodecsToRTPModule()");
  const int nSupportedCodecs = AudioCodingModule::NumberOfCodecs();
  for (int idx = 0; idx < nSupportedCodecs; ++idx) {
    CodecInst codec{};
    if (AudioCodingModule::Codec(static_cast<uint8_t>(idx), &codec) == -1 ||
        rtp_rtcp_module_->RegisterReceivePayload(codec) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "Channel::RegisterReceiveCodecsToRTPModule() unable to register %s (%d/%d/%d/%d) to RTP/RTCP "
                 "receiver",
                 codec.plname, codec.pltype, codec.plfreq, codec.channels, codec.rate);
    } else {
      Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                 "Channel::RegisterReceiveCodecsToRTPModule() %s (%d/%d/%d/%d) has been added to the RTP/RTCP "
                 "receiver",
                 codec.plname, codec.pltype, codec.plfreq, codec.channels, codec.rate);
    }
  }
}

int32_t VoiceChannel::RegisterVoiceEngineObserver(VoiceEngineObserver& observer) {
  return RegisterObserver(voice_engine_observer_, observer, "RegisterVoiceEngineObserver() observer already enabled");
}

int32_t VoiceChannel::DeRegisterVoiceEngineObserver() {
  return DeRegisterObserver(voice_engine_observer_, "DeRegisterVoiceEngineObserver() observer already disabled");
}

// ---- Receive and playout ----

int32_t VoiceChannel::SetLocalReceiver(uint16_t rtpPort, uint16_t rtcpPort, const char ipAddr[64],
                                       const char multicastIpAddr[64]) {
  // The sockets can be set up only while they are the transport in use and idle, hence the three
  // refusals before anything is touched.
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetLocalReceiver()");
  if (external_transport_) {
    SetLastError(kVeExternalTransportEnabled, kTraceError, "SetLocalReceiver() conflict with external transport");
    return -1;
  }
  if (Sending()) {
    SetLastError(kVeAlreadySending, kTraceError, "SetLocalReceiver() already sending");
    return -1;
  }
  if (receiving_) {
    SetLastError(kVeAlreadyListening, kTraceError, "SetLocalReceiver() already receiving");
    return -1;
  }
  // Passing this makes the channel the receiver of incoming socket packets. On failure the
  // transport's own error is translated into an engine error code, with the undefined-socket code
  // for causes that have no case.
  if (socket_transport_->InitializeReceiveSockets(this, rtpPort, ipAddr, multicastIpAddr, rtcpPort) != 0) {
    switch (socket_transport_->LastError()) {
      case UdpTransport::kFailedToBindPort:
        SetLastError(kVeSocketError, kTraceError, "SetLocalReceiver() binding failed");
        break;
      case UdpTransport::kIpAddressInvalid:
        SetLastError(kVeInvalidIpAddress, kTraceError, "SetLocalReceiver() invalid IP address");
        break;
      case UdpTransport::kSocketInvalid:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetLocalReceiver() invalid socket");
        break;
      case UdpTransport::kPortInvalid:
        SetLastError(kVeInvalidPort, kTraceError, "SetLocalReceiver() invalid port");
        break;
      default:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetLocalReceiver() undefined socket error");
        break;
    }
    return -1;
  }
  return 0;
}

int32_t VoiceChannel::GetLocalReceiver(int& port, int& RTCPport, char ipAddr[64]) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::GetLocalReceiver()");
  if (external_transport_) {
    SetLastError(kVeExternalTransportEnabled, kTraceError, "GetLocalReceiver() conflict with external transport");
    return -1;
  }
  // The socket data is read into locals first, so a failed query leaves the caller's variables
  // unchanged.
  char ipAddrTmp[64] = {};
  char multicast[64] = {};
  uint16_t rtpPort = 0, rtcpPort = 0;
  if (socket_transport_->ReceiveSocketInformation(ipAddrTmp, rtpPort, rtcpPort, multicast) != 0) {
    SetLastError(kVeSocketInfoError, kTraceError, "GetLocalReceiver() unable to retrieve socket information");
    return -1;
  }
  port = rtpPort;
  RTCPport = rtcpPort;
  // A null ipAddr means the caller wants just the ports.
  if (ipAddr != nullptr) {
    CopyIpText(ipAddr, ipAddrTmp);
  }
  return 0;
}

// With an external transport no socket is involved: the application feeds packets through
// ReceivedRTPPacket() and this call sets just the state. With sockets, SetLocalReceiver() has to
// come first. Starting twice is harmless and returns 0 without resetting the discard counter.
int32_t VoiceChannel::StartReceiving() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartReceiving()");
  if (receiving_) return 0;
  if (!external_transport_) {
    if (!socket_transport_->ReceiveSocketsInitialized()) {
      SetLastError(kVeSocketsNotInitialized, kTraceError, "StartReceive() must set local receiver first");
      return -1;
    }
    if (socket_transport_->StartReceiving(8) != 0) {
      SetLastError(kVeSocketTransportModuleError, kTraceError, "StartReceiving() failed to start receiving");
      return -1;
    }
  }
  // Set after the sockets have started, so a failed start leaves the channel in the stopped state
  // and can be repeated.
  receiving_ = true;
  // The counter of packets dropped while not playing begins anew with each receiving session;
  // OnReceivedPayloadData() increments it.
  discarded_packets_ = 0;
  return 0;
}

// Stops the sockets, then puts the RTP module's telephone-event and payload settings back.
// receiving_ is cleared at the end, so after a socket failure the channel still counts as
// receiving and the call can be tried again.
int32_t VoiceChannel::StopReceiving() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopReceiving()");
  if (!receiving_) return 0;
  if (!external_transport_ && socket_transport_->ReceiveSocketsInitialized()) {
    if (socket_transport_->StopReceiving() != 0) {
      SetLastError(kVeSocketTransportModuleError, kTraceError, "StopReceiving() failed to stop receiving.");
      return -1;
    }
  }
  // The detection flag is read and written back unchanged, while the other two arguments are the
  // same as in Init().
  const bool dtmfDetection = rtp_rtcp_module_->TelephoneEvent();
  if (rtp_rtcp_module_->SetTelephoneEventStatus(dtmfDetection, true, true) != 0) {
    SetLastError(kVeInvalidOperation, kTraceWarning, "StopReceiving() failed to restore telephone-event status.");
  }
  RegisterReceiveCodecsToRTPModule();
  receiving_ = false;
  return 0;
}

int32_t VoiceChannel::StartPlayout() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartPlayout()");
  if (playing_) return 0;
  // Joins the mixer before playing_ is set, so a refusal leaves the channel not playing. While
  // playing_ is false, OnReceivedPayloadData() drops packets before they reach the decoder.
  if (output_mixer_->SetMixabilityStatus(*this, true) != 0) {
    SetLastError(kVeConferenceMixerError, kTraceError, "StartPlayout() failed to add participant to mixer");
    return -1;
  }
  playing_ = true;
  // A file may have been started while playout was off. It is added to the mixer now that the
  // channel takes part in playout.
  if (output_file_playing_ && RegisterFilePlayingToMixer() != 0) return -1;
  return 0;
}

int32_t VoiceChannel::StopPlayout() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopPlayout()");
  if (!playing_) return 0;
  if (output_mixer_->SetMixabilityStatus(*this, false) != 0) {
    SetLastError(kVeConferenceMixerError, kTraceError, "StopPlayout() failed to remove participant from mixer");
    return -1;
  }
  playing_ = false;
  // Clears the meter, because GetAudioFrame() no longer updates it and the last level would
  // otherwise stay readable.
  output_audio_level_.Clear();
  return 0;
}

int32_t VoiceChannel::SetNetEQPlayoutMode(NetEqModes mode) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetNetEQPlayoutMode()");
  // Maps the public mode to the coder's number: streaming is 2, fax is 1, and every other value
  // falls back to 0. GetNetEQPlayoutMode() holds the reverse mapping, so both have to change
  // together.
  int playoutMode = 0;
  if (mode == kNetEqStreaming) playoutMode = 2;
  if (mode == kNetEqFax) playoutMode = 1;
  if (audio_coding_->SetPlayoutMode(playoutMode) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetNetEQPlayoutMode() failed to set playout mode");
    return -1;
  }
  return 0;
}

int32_t VoiceChannel::GetNetEQPlayoutMode(NetEqModes& mode) {
  switch (audio_coding_->PlayoutMode()) {
    case 0:
      mode = kNetEqDefault;
      break;
    case 2:
      mode = kNetEqStreaming;
      break;
    case 1:
      mode = kNetEqFax;
      break;
    default:
      // An unlisted number leaves the caller's variable as it was, and the call still returns 0.
      break;
  }
  return 0;
}

int32_t VoiceChannel::SetNetEQBGNMode(NetEqBgnModes mode) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetNetEQBGNMode()");
  // The two named modes are passed on by their enum value and any other becomes 0.
  // GetNetEQBGNMode() casts the number back, so the enum values and the coder's numbers must stay
  // equal.
  const int bgn = (mode == kBgnFade || mode == kBgnOff) ? static_cast<int>(mode) : 0;
  if (audio_coding_->SetBackgroundNoiseMode(bgn) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetBackgroundNoiseMode() failed to set noise mode");
    return -1;
  }
  return 0;
}

int32_t VoiceChannel::GetNetEQBGNMode(NetEqBgnModes& mode) {
  // Starts at -1 so that a query which writes nothing fails the range test and leaves mode
  // unchanged.
  int bgn = -1;
  audio_coding_->BackgroundNoiseMode(&bgn);
  if (bgn >= 0 && bgn <= 2) mode = static_cast<NetEqBgnModes>(bgn);
  return 0;
}

int VoiceChannel::SetMinimumPlayoutDelay(int delayMs) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetMinimumPlayoutDelay()");
  // The cast folds two checks into one: a negative delay becomes a huge unsigned number. So 1000
  // passes, while 1001 and -1 are both refused.
  if (static_cast<unsigned int>(delayMs) > 1000) {
    SetLastError(kVeInvalidArgument, kTraceError, "SetMinimumPlayoutDelay() invalid min delay");
    return -1;
  }
  if (audio_coding_->SetMinimumDelay(delayMs) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetMinimumPlayoutDelay() failed to set min playout delay");
    return -1;
  }
  return 0;
}

int VoiceChannel::GetDelayEstimate(int& delayMs) const {
  // Adds the last measured packet interval to the smoothed delay, which is kept in tenths of a
  // millisecond and rounded here. With an interval of 20 and an average of 123 the result is 20 +
  // (123 + 5) / 10 = 32 ms.
  delayMs = static_cast<int>(recv_packet_delay_ms_.load() + (average_delay_ms_.load() + 5) / 10);
  return 0;
}

// Returns the RTP timestamp rate of the received stream, which can differ from its sample rate.
// G.722 samples at 16 kHz but its RTP clock is 8000, and Opus uses a 48000 clock whatever rate is
// decoded. For other codecs, or before a codec is known, the coder's playout or receive frequency
// serves.
int32_t VoiceChannel::ReceiveClockRate(bool playout) {
  CodecInst codec{};
  if (audio_coding_->LastReceiveCodec(&codec) == 0) {
    if (NameIs(codec.plname, "G722")) return 8000;
    if (NameIs(codec.plname, "opus")) return 48000;
  }
  return playout ? audio_coding_->PlayoutFrequency() : audio_coding_->ReceiveFrequency();
}

// Calculates the RTP timestamp of the sound now leaving the speaker, which is older than the one
// the coder last delivered. Returns -1 and leaves the argument alone if the coder or the audio
// device cannot supply its part.
int32_t VoiceChannel::GetPlayoutTimeStamp(uint32_t& playoutTimestamp) {
  uint32_t timestamp = 0;
  if (audio_coding_->PlayoutTimestamp(&timestamp) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "Channel::GetPlayoutTimeStamp() failed to read playout timestamp from the ACM");
    return -1;
  }
  uint16_t delayMs = 0;
  if (audio_device_module_ == nullptr || audio_device_module_->PlayoutDelay(&delayMs) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "Channel::GetPlayoutTimeStamp() failed to read playout delay from the ADM");
    return -1;
  }
  const int32_t rate = ReceiveClockRate(true);
  // Converts the device delay to RTP ticks and subtracts it. At 16000 Hz and 50 ms that is 16 * 50
  // = 800, so 100000 becomes 99200. Unsigned arithmetic keeps the result right across the 32-bit
  // timestamp wrap.
  playoutTimestamp = timestamp - static_cast<uint32_t>(rate / 1000) * delayMs;
  return 0;
}

int VoiceChannel::GetPlayoutTimestamp(unsigned int& timestamp) {
  uint32_t playoutTimestamp = 0;
  if (GetPlayoutTimeStamp(playoutTimestamp) != 0) {
    SetLastError(kVeCannotRetrieveValue, kTraceError, "GetPlayoutTimestamp() failed to retrieve timestamp");
    return -1;
  }
  timestamp = playoutTimestamp;
  return 0;
}

int VoiceChannel::SetPacketTimeoutNotification(bool enable, int timeoutSeconds) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetPacketTimeoutNotification()");
  if (enable) {
    // The module takes milliseconds, so 5 seconds is passed as 5000. When the time expires it
    // reports back through OnPacketTimeout().
    rtp_rtcp_module_->SetPacketTimeout(static_cast<uint32_t>(timeoutSeconds) * 1000, 0);
    rtp_packet_timeout_is_enabled_ = true;
    rtp_timeout_seconds_ = timeoutSeconds;
  } else {
    rtp_rtcp_module_->SetPacketTimeout(0, 0);
    rtp_packet_timeout_is_enabled_ = false;
    rtp_timeout_seconds_ = 0;
  }
  return 0;
}

int VoiceChannel::GetPacketTimeoutNotification(bool& enabled, int& timeoutSeconds) {
  enabled = rtp_packet_timeout_is_enabled_;
  // When notification is off, timeoutSeconds is left untouched, so the caller must look at enabled
  // first.
  if (enabled) timeoutSeconds = rtp_timeout_seconds_;
  return 0;
}

int VoiceChannel::RegisterDeadOrAliveObserver(VoEConnectionObserver& observer) {
  return RegisterObserver(connection_observer_, observer, "RegisterDeadOrAliveObserver() observer already enabled");
}

int VoiceChannel::DeRegisterDeadOrAliveObserver() {
  return DeRegisterObserver(connection_observer_, "DeRegisterDeadOrAliveObserver() observer already disabled");
}

int VoiceChannel::SetPeriodicDeadOrAliveStatus(bool enable, int sampleTimeSeconds) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetPeriodicDeadOrAliveStatus()");
  // A missing observer is just a warning; the status is still set. Until one is registered
  // OnPeriodicDeadOrAlive() returns early, so the counters stay at zero too.
  if (connection_observer_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "SetPeriodicDeadOrAliveStatus() connection observer has not been registered");
  }
  if (enable) {
    // Counting begins again with each enable call, so GetDeadOrAliveCounters() covers the time
    // since the latest one.
    count_alive_detections_ = 0;
    count_dead_detections_ = 0;
  }
  bool enabled = false;
  uint8_t currentSampleTimeSec = 0;
  // Reads the interval in force before it is overwritten; it is needed again below when disabling.
  rtp_rtcp_module_->PeriodicDeadOrAliveStatus(enabled, currentSampleTimeSec);
  // The module takes the interval as a uint8_t, so the caller has to keep sampleTimeSeconds
  // between 0 and 255.
  if (rtp_rtcp_module_->SetPeriodicDeadOrAliveStatus(enable, static_cast<uint8_t>(sampleTimeSeconds)) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetPeriodicDeadOrAliveStatus() failed to set dead-or-alive status");
    return -1;
  }
  // Disabling should not change the configured interval. The call above has stored the caller's
  // value, so the earlier interval is written back with the feature still off.
  if (!enable) rtp_rtcp_module_->SetPeriodicDeadOrAliveStatus(false, currentSampleTimeSec);
  return 0;
}

int VoiceChannel::GetPeriodicDeadOrAliveStatus(bool& enabled, int& sampleTimeSeconds) {
  uint8_t sampleTime = 0;
  rtp_rtcp_module_->PeriodicDeadOrAliveStatus(enabled, sampleTime);
  sampleTimeSeconds = sampleTime;
  return 0;
}

int VoiceChannel::GetDeadOrAliveCounters(int& countDead, int& countAlive) {
  bool enabled = false;
  uint8_t sampleTime = 0;
  rtp_rtcp_module_->PeriodicDeadOrAliveStatus(enabled, sampleTime);
  // Without active detection there are no current counts, so the call fails and leaves both
  // outputs unchanged.
  if (!enabled) return -1;
  countDead = static_cast<int>(count_dead_detections_.load());
  countAlive = static_cast<int>(count_alive_detections_.load());
  return 0;
}

int VoiceChannel::RegisterRxVadObserver(VoERxVadCallback& observer) {
  // The observer is registered before the flag goes up, so GetAudioFrame() does not begin VAD
  // reporting for a registration that was refused.
  if (RegisterObserver(rx_vad_observer_, observer, "RegisterRxVadObserver() observer already enabled") != 0) return -1;
  rx_vad_detection_ = true;
  return 0;
}

int VoiceChannel::DeRegisterRxVadObserver() {
  // The reverse of registering: the flag goes down first, so new frames skip the VAD step before
  // the observer is removed.
  rx_vad_detection_ = false;
  return DeRegisterObserver(rx_vad_observer_, "DeRegisterRxVadObserver() observer already disabled");
}

// Entry for packets the application received over its own transport. They take the same path as
// socket packets; address and port are placeholders that end up only in the trace. The result is 0
// even if the packet is rejected, and a rejection shows as the last error.
int VoiceChannel::ReceivedRTPPacket(const void* data, unsigned int length) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::ReceivedRTPPacket()");
  IncomingRTPPacket(static_cast<const int8_t*>(data), static_cast<int32_t>(length), "127.0.0.1", 0);
  return 0;
}

int VoiceChannel::ReceivedRTCPPacket(const void* data, unsigned int length) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::ReceivedRTCPPacket()");
  IncomingRTCPPacket(static_cast<const int8_t*>(data), static_cast<int32_t>(length), "127.0.0.1", 0);
  return 0;
}

// Handles one RTP packet in a fixed order: note the playout position, decrypt, dump, parse. A
// valid packet comes back through OnReceivedPayloadData() while the RTP module is processing it.
void VoiceChannel::IncomingRTPPacket(const int8_t* incomingRtpPacket, int32_t rtpPacketLength, const char* fromIP,
                                     uint16_t fromPort) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "Channel::IncomingRTPPacket(rtpPacketLength=%d, fromIP=%s, fromPort=%u)", rtpPacketLength, fromIP,
             fromPort);
  uint32_t playoutTimestamp = 0;
  // Records where playout stands as the packet arrives, and UpdatePacketDelay() compares the
  // packet's timestamp with it. When the position cannot be read, the previous value stays in use.
  if (GetPlayoutTimeStamp(playoutTimestamp) == 0) playout_timestamp_rtp_ = playoutTimestamp;
  const void* packet = incomingRtpPacket;
  // On success Crypt() redirects packet to the decrypted bytes and updates the length, so the code
  // below works on clear data. A packet that cannot be decrypted is dropped here and does not
  // reach the parser.
  if (decrypting_ && !Crypt(&Encryption::decrypt, decrypted_rtp_, incomingRtpPacket, rtpPacketLength, packet,
                            rtpPacketLength)) {
    SetLastError(kVeDecryptionFailed, kTraceError, "Channel::IncomingRTPPacket() decryption failed");
    return;
  }
  // Dumping after decryption puts readable packets into the file.
  DumpPacket(rtp_dump_in_, packet, rtpPacketLength, "Channel::IncomingRTPPacket() RTP dump to input file failed");
  // The module takes a 16-bit length. Without this test a length of 65536 would be cut to 0 by the
  // cast.
  if (rtpPacketLength <= 0 || rtpPacketLength > 0xFFFF) return;
  if (rtp_rtcp_module_->IncomingPacket(static_cast<const uint8_t*>(packet),
                                       static_cast<uint16_t>(rtpPacketLength)) == -1) {
    SetLastError(kVeSocketTransportModuleError, kTraceWarning, "Channel::IncomingRTPPacket() RTP packet is invalid");
  }
}

// The RTCP counterpart of IncomingRTPPacket(). It has its own decryption buffer and its own
// playout timestamp, so neither kind of packet overwrites the other's, but both go to the same
// dump.
void VoiceChannel::IncomingRTCPPacket(const int8_t* incomingRtcpPacket, int32_t rtcpPacketLength, const char* fromIP,
                                      uint16_t fromPort) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "Channel::IncomingRTCPPacket(rtcpPacketLength=%d, fromIP=%s, fromPort=%u)", rtcpPacketLength, fromIP,
             fromPort);
  uint32_t playoutTimestamp = 0;
  if (GetPlayoutTimeStamp(playoutTimestamp) == 0) playout_timestamp_rtcp_ = playoutTimestamp;
  const void* packet = incomingRtcpPacket;
  if (decrypting_ && !Crypt(&Encryption::decrypt_rtcp, decrypted_rtcp_, incomingRtcpPacket, rtcpPacketLength,
                            packet, rtcpPacketLength)) {
    SetLastError(kVeDecryptionFailed, kTraceError, "Channel::IncomingRTCPPacket() decryption failed");
    return;
  }
  DumpPacket(rtp_dump_in_, packet, rtcpPacketLength, "Channel::IncomingRTCPPacket() RTCP dump to input file failed");
  if (rtcpPacketLength <= 0 || rtcpPacketLength > 0xFFFF) return;
  if (rtp_rtcp_module_->IncomingPacket(static_cast<const uint8_t*>(packet),
                                       static_cast<uint16_t>(rtcpPacketLength)) == -1) {
    SetLastError(kVeSocketTransportModuleError, kTraceWarning,
                 "Channel::IncomingRTCPPacket() RTCP packet is invalid");
  }
}

// Takes payloads the RTP module has unpacked and passes them to the decoder. A decoder failure
// returns -1 and leaves the delay statistics as they were.
int32_t VoiceChannel::OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                            const DedEriRTPHeader* rtpHeader) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "Channel::OnReceivedPayloadData(payloadSize=%d, payloadType=%u)", payloadSize,
             rtpHeader->header.payloadType);
  // Without playout nothing drains the decoder, so the payload is counted and dropped. Returning 0
  // tells the RTP module that this is not an error.
  if (!playing_) {
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "received packet is discarded since playing is not activated");
    ++discarded_packets_;
    return 0;
  }
  if (audio_coding_->IncomingPacket(payloadData, payloadSize, *rtpHeader) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceWarning,
                 "Channel::OnReceivedPayloadData() unable to push data to the ACM");
    return -1;
  }
  UpdatePacketDelay(rtpHeader->header.timestamp, rtpHeader->header.sequenceNumber);
  return 0;
}

// Updates two figures for GetDelayEstimate(): a smoothed distance between the arriving packet and
// the playout position, and the packet interval of the sender.
int32_t VoiceChannel::UpdatePacketDelay(uint32_t timestamp, uint16_t sequenceNumber) {
  const int32_t rate = ReceiveClockRate(false);
  // Converts RTP ticks to milliseconds for the four supported rates, for example 800 ticks at
  // 16000 Hz to 800 >> 4 = 50 ms. For other rates it returns false and does not write the result.
  auto toMs = [rate](uint32_t samples, uint32_t& ms) {
    switch (rate) {
      case 8000:
        ms = samples >> 3;
        return true;
      case 16000:
        ms = samples >> 4;
        return true;
      case 32000:
        ms = samples >> 5;
        return true;
      case 48000:
        ms = samples / 48;
        return true;
      default:
        return false;
    }
  };
  const uint32_t playoutTimestamp = playout_timestamp_rtp_;
  // Equal timestamps carry no distance, so both figures stay as they are and just the
  // previous-packet values move on.
  if (timestamp != playoutTimestamp) {
    uint32_t diffMs = 0;
    if (!toMs(timestamp - playoutTimestamp, diffMs)) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::UpdatePacketDelay() invalid sample rate");
      return -1;
    }
    // An implausible distance counts as zero. This also catches a packet older than the playout
    // position, where the unsigned subtraction wraps to a very large number.
    if (diffMs > 5000) diffMs = 0;
    // Every sample enters the filter in tenths of a millisecond, the first one too, so the
    // estimate does not start ten times too small.
    const uint32_t average = average_delay_ms_;
    // Weighs the old average with 7/8 and the new sample with 1/8, adding 4 to round the shift.
    // With an average of 100 (10 ms) and a new distance of 20 ms: (700 + 200 + 4) >> 3 = 113, or
    // 11.3 ms. An average of 0 means "no value yet" and takes the sample directly.
    average_delay_ms_ = average == 0 ? diffMs * 10 : (7 * average + 10 * diffMs + 4) >> 3;
    // Only directly consecutive packets show the sender's packet length; after a loss the
    // timestamp gap would span several packets. Results outside 10 to 60 ms are ignored, so a
    // pause in speech does not count as an interval. At 8000 Hz a gap of 160 ticks gives 20 ms.
    if (sequenceNumber - previous_sequence_number_ == 1) {
      uint32_t intervalMs = 0;
      toMs(timestamp - previous_timestamp_, intervalMs);
      const uint16_t interval = static_cast<uint16_t>(intervalMs);
      if (interval >= 10 && interval <= 60) recv_packet_delay_ms_ = interval;
    }
  }
  previous_sequence_number_ = sequenceNumber;
  previous_timestamp_ = timestamp;
  return 0;
}

// Called by the RTP module when a stream arrives with a payload type whose decoder has to be set
// up. It builds a codec description from the arguments and registers it with the coder; -1 reports
// that the coder refused it.
int32_t VoiceChannel::OnInitializeDecoder(int32_t, int8_t payloadType, const char payloadName[32], int frequency,
                                          uint8_t channels, uint32_t rate) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "Channel::OnInitializeDecoder(payloadType=%d, payloadName=%s, frequency=%u, channels=%u, rate=%u)",
             payloadType, payloadName, frequency, channels, rate);
  CodecInst receiveCodec{};
  CodecInst dummyCodec{};
  receiveCodec.pltype = payloadType;
  // strncpy() adds no terminator when the source fills the space, so the last byte is set
  // separately.
  std::strncpy(receiveCodec.plname, payloadName, 31);
  receiveCodec.plname[31] = '\0';
  receiveCodec.plfreq = frequency;
  receiveCodec.channels = channels;
  receiveCodec.rate = static_cast<int>(rate);
  // The RTP side supplies no packet size, so it is taken from the coder's own entry for the same
  // name, frequency and channel count.
  AudioCodingModule::CodecByName(receiveCodec.plname, &dummyCodec, frequency, channels);
  receiveCodec.pacsize = dummyCodec.pacsize;
  if (audio_coding_->RegisterReceiveCodec(receiveCodec) == -1) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "Channel::OnInitializeDecoder() invalid codec (pt=%d, name=%s) received - 1", payloadType, payloadName);
    if (engine_statistics_ != nullptr) engine_statistics_->SetLastError(kVeAudioCodingModuleError);
    return -1;
  }
  return 0;
}

// Tells the engine's observer that packets have stopped and remembers it in rtp_packet_timed_out_,
// so that OnReceivedPacket() can report the restart. The observer runs with the engine's callback
// lock held, so it should return quickly.
void VoiceChannel::OnPacketTimeout(int32_t) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnPacketTimeout()");
  if (engine_callback_crit_sect_ == nullptr) return;
  CriticalSectionScoped cs(*engine_callback_crit_sect_);
  if (voice_engine_observer_ != nullptr && (receiving_ || external_transport_)) {
    rtp_packet_timed_out_ = true;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::OnPacketTimeout() => CallbackOnError(VE_RECEIVE_PACKET_TIMEOUT)");
    voice_engine_observer_->CallbackOnError(channel_id_, kVeReceivePacketTimeout);
  }
}

void VoiceChannel::OnReceivedPacket(int32_t, RtpRtcpPacketType packetType) {
  // Runs for received packets, so the cheap tests come before the lock. In normal operation no
  // timeout is pending and the method ends here. RTCP does not count as a restart of media.
  if (!rtp_packet_timed_out_ || packetType != kPacketRtp || engine_callback_crit_sect_ == nullptr) return;
  CriticalSectionScoped cs(*engine_callback_crit_sect_);
  if (voice_engine_observer_ != nullptr) {
    // Cleared before the callback, so one timeout leads to one restart message and the following
    // packets pass silently.
    rtp_packet_timed_out_ = false;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::OnReceivedPacket() => CallbackOnError(VE_PACKET_RECEIPT_RESTARTED)");
    voice_engine_observer_->CallbackOnError(channel_id_, kVePacketReceiptRestarted);
  }
}

void VoiceChannel::OnPeriodicDeadOrAlive(int32_t, RTPAliveType alive) {
  {
    CriticalSectionScoped cs(*callback_crit_sect_);
    // Without an observer the report is dropped before it is counted, so the counters match what
    // an observer could have been told.
    if (connection_observer_ == nullptr) return;
  }
  // "No RTP" alone does not mean dead, as a silent sender may pause. During playout the channel
  // counts as dead when the last frame from GetAudioFrame() was of type kPLCCNG, meaning the
  // decoder had run out of real data. When not playing, the benefit of the doubt goes to alive.
  bool isAlive = true;
  if (alive == kRtpDead) {
    isAlive = false;
  } else if (alive == kRtpNoRtp && playing_) {
    isAlive = output_speech_type_ != AudioFrame::kPLCCNG;
  }
  if (isAlive) {
    ++count_alive_detections_;
  } else {
    ++count_dead_detections_;
  }
  // The lock was released while deciding, so the observer may have been removed in between and has
  // to be tested again.
  CriticalSectionScoped cs(*callback_crit_sect_);
  if (connection_observer_ != nullptr) connection_observer_->OnPeriodicDeadOrAlive(channel_id_, isAlive);
}

void VoiceChannel::OnIncomingSSRCChanged(int32_t, uint32_t ssrc) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnIncomingSSRCChanged(SSRC=%u)", ssrc);
  // A new source numbers its packets independently, so receive counters and statistics are reset
  // before the observer hears of the change. Kept, they would mix two streams.
  rtp_rtcp_module_->ResetReceiveDataCountersRTP();
  rtp_rtcp_module_->ResetStatisticsRTP();
  CriticalSectionScoped cs(*callback_crit_sect_);
  if (rtp_observer_ != nullptr) rtp_observer_->OnIncomingSSRCChanged(channel_id_, ssrc);
}

void VoiceChannel::OnIncomingCSRCChanged(int32_t, uint32_t csrc, bool added) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnIncomingCSRCChanged(CSRC=%u, added=%d)", csrc, added);
  CriticalSectionScoped cs(*callback_crit_sect_);
  if (rtp_observer_ != nullptr) rtp_observer_->OnIncomingCSRCChanged(channel_id_, csrc, added);
}

void VoiceChannel::OnApplicationDataReceived(int32_t, uint8_t subType, uint32_t name, uint16_t length,
                                             const uint8_t* data) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "Channel::OnApplicationDataReceived(subType=%u, name=%u, length=%u)", subType, name, length);
  CriticalSectionScoped cs(*callback_crit_sect_);
  // The observer takes data before length, the other way round from this callback.
  if (rtcp_observer_ != nullptr) rtcp_observer_->OnApplicationDataReceived(channel_id_, subType, name, data, length);
}

void VoiceChannel::OnReceivedTelephoneEvent(int32_t, uint8_t event, bool endOfEvent) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnReceivedTelephoneEvent(event=%u, endOfEvent=%d)", event,
             endOfEvent);
}

void VoiceChannel::OnPlayTelephoneEvent(int32_t, uint8_t event, uint16_t lengthMs, uint8_t volume) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnPlayTelephoneEvent(event=%u, lengthMs=%u, volume=%u)",
             event, lengthMs, volume);
  // Local playback follows the flag from the latest SendTelephoneEventOutband(). Event codes 0 to
  // 15 are the DTMF digits, star, pound and A to D; higher codes have no keypad tone to play.
  if (!play_outband_dtmf_event_ || event > 15) return;
  // The local tone is 80 ms shorter than the sent event: an event of 200 ms plays for 120 ms.
  if (output_mixer_ != nullptr) output_mixer_->PlayDtmfTone(event, lengthMs - 80, volume);
}

// Reports the voice decision on a change, not for each frame. The remembered value moves only
// after an observer has been told, so a change that happens with no observer registered is still
// reported once one is there.
void VoiceChannel::UpdateRxVadDetection(const AudioFrame& audioFrame) {
  const int vadDecision = audioFrame.vad_activity_ == AudioFrame::kVadActive ? 1 : 0;
  if (vadDecision != old_vad_decision_) {
    CriticalSectionScoped cs(*callback_crit_sect_);
    if (rx_vad_observer_ != nullptr) {
      rx_vad_observer_->OnRxVad(channel_id_, vadDecision);
      old_vad_decision_ = vadDecision;
    }
  }
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::UpdateRxVadDetection() => vadDecision=%d", vadDecision);
}

// Delivers the next 10 ms of this channel to the mixer. The order of the steps decides what
// affects what: gain and pan act on the decoded voice, the file is mixed in after them, hold
// silences both, and the external callback, the recorder and the level meter then see the finished
// signal. On a decoder failure the frame is not processed further.
int32_t VoiceChannel::GetAudioFrame(int32_t id, AudioFrame& audioFrame) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::GetAudioFrame(id=%d)", id);
  if (audio_coding_->PlayoutData10Ms(audioFrame.sample_rate_hz_, &audioFrame) == -1) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::GetAudioFrame() PlayoutData10Ms() failed!");
    return -1;
  }
  if (rx_vad_detection_) UpdateRxVadDetection(audioFrame);
  // Keeps the low 16 bits, where the module id carries the channel number: 65539 becomes 3.
  audioFrame.id_ = id & 0xFFFF;
  // Remembered for OnPeriodicDeadOrAlive(), which judges from it whether real speech is still
  // arriving.
  output_speech_type_ = audioFrame.speech_type_;
  if (rx_apm_is_enabled_) ApmProcessRx(audioFrame);

  const int n = audioFrame.samples_per_channel_ * audioFrame.num_channels_;
  const float gain = output_gain_;
  // Gains within 0.01 of 1 are taken as unity, so the usual case costs no pass over the samples
  // and comparing floats for equality is avoided.
  if (gain < 0.99f || gain > 1.01f) {
    for (int i = 0; i < n; ++i) audioFrame.data_[i] = Saturate(audioFrame.data_[i] * gain);
  }
  const float left = pan_left_, right = pan_right_;
  if (left != 1.0f || right != 1.0f) {
    // Pan needs two channels, so a mono frame is widened when the buffer has room for twice the
    // samples. If it has not, the frame stays mono and is passed on without pan.
    if (audioFrame.num_channels_ == 1 && audioFrame.samples_per_channel_ * 2 <= AudioFrame::kMaxDataSizeSamples) {
      // Runs backwards because source and target share the buffer. For samples a, b the step i = 1
      // writes b to positions 2 and 3, then i = 0 writes a to 0 and 1, giving a, a, b, b. Going
      // forwards would overwrite b before it was read.
      for (int i = audioFrame.samples_per_channel_ - 1; i >= 0; --i) {
        audioFrame.data_[2 * i] = audioFrame.data_[i];
        audioFrame.data_[2 * i + 1] = audioFrame.data_[i];
      }
      audioFrame.num_channels_ = 2;
    }
    // Covers both frames that were stereo from the start and those just widened. Even positions
    // hold the left channel, odd ones the right.
    if (audioFrame.num_channels_ == 2) {
      for (int i = 0; i < audioFrame.samples_per_channel_; ++i) {
        audioFrame.data_[2 * i] = Saturate(audioFrame.data_[2 * i] * left);
        audioFrame.data_[2 * i + 1] = Saturate(audioFrame.data_[2 * i + 1] * right);
      }
    }
  }
  if (output_file_playing_) MixAudioWithFile(audioFrame, audioFrame.sample_rate_hz_);
  // Hold replaces the samples instead of skipping the decoder, so the jitter buffer keeps draining
  // and playout resumes at the current position. energy_ is zeroed to agree with the silent
  // samples.
  if (output_is_on_hold_) {
    std::fill_n(audioFrame.data_, audioFrame.samples_per_channel_ * audioFrame.num_channels_, int16_t{0});
    audioFrame.energy_ = 0;
  }
  {
    CriticalSectionScoped cs(*callback_crit_sect_);
    // Processing happens in place, so whatever the callback writes is what is recorded, measured
    // and mixed. It runs under the lock, and the pointer cannot change while it is in use by code
    // that honours the lock.
    if (output_external_media_callback_ != nullptr) {
      output_external_media_callback_->Process(channel_id_, kPlaybackPerChannel, audioFrame.data_,
                                               audioFrame.samples_per_channel_, audioFrame.sample_rate_hz_,
                                               audioFrame.num_channels_ == 2);
    }
  }
  // The flag avoids taking the lock when nothing is recorded; the pointer is tested again under
  // the lock because recording may have ended in between.
  if (output_file_recording_) {
    CriticalSectionScoped cs(*file_crit_sect_);
    if (output_file_recorder_ != nullptr) output_file_recorder_->RecordAudioToFile(audioFrame);
  }
  output_audio_level_.ComputeLevel(audioFrame);
  return 0;
}

// Gives the mixer the highest rate this channel can make use of, so neither the decoded voice nor
// a playing file has to lose bandwidth. With a receive rate of 8000, a playout rate of 16000 and a
// file at 32000 the answer is 32000.
int32_t VoiceChannel::NeededFrequency(int32_t) {
  int32_t frequency = std::max(audio_coding_->ReceiveFrequency(), audio_coding_->PlayoutFrequency());
  if (output_file_playing_) {
    CriticalSectionScoped cs(*file_crit_sect_);
    if (output_file_player_ != nullptr) frequency = std::max(frequency, output_file_player_->OutputFrequency());
  }
  return frequency;
}

// ---- Send ----

int32_t VoiceChannel::SetSendDestination(uint16_t rtpPort, const char ipAddr[64], int sourcePort, uint16_t rtcpPort) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetSendDestination()");
  if (external_transport_) {
    SetLastError(kVeExternalTransportEnabled, kTraceError, "SetSendDestination() conflict with external transport");
    return -1;
  }
  // Addresses and ports are checked by the transport, and its last error is translated into the
  // matching engine error. Nothing further is set up after a failure.
  if (socket_transport_->InitializeSendSockets(ipAddr, rtpPort, rtcpPort) != 0) {
    switch (socket_transport_->LastError()) {
      case UdpTransport::kIpAddressInvalid:
        SetLastError(kVeInvalidIpAddress, kTraceError, "SetSendDestination() invalid IP address 1");
        break;
      case UdpTransport::kSocketInvalid:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetSendDestination() invalid socket 1");
        break;
      case UdpTransport::kMulticastAddressInvalid:
        SetLastError(kVeInvalidMulticastAddress, kTraceError, "SetSendDestination() invalid multicast address");
        break;
      case UdpTransport::kQosError:
        SetLastError(kVeTosError, kTraceError, "SetSendDestination() failed to set QoS");
        break;
      default:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetSendDestination() undefined socket error 1");
        break;
    }
    return -1;
  }
  // A source port of -1 means the caller has no preference, and the setup ends with the
  // destination alone.
  if (sourcePort == -1) return 0;
  char ipAddrTmp[64] = {};
  char multicast[64] = {};
  uint16_t rtpPortLocal = 0, rtcpPortLocal = 0;
  if (socket_transport_->ReceiveSocketInformation(ipAddrTmp, rtpPortLocal, rtcpPortLocal, multicast) != 0) {
    SetLastError(kVeSocketInfoError, kTraceError, "SetSendDestination() failed to retrieve socket information");
    return -1;
  }
  const uint16_t sourcePort16 = static_cast<uint16_t>(sourcePort);
  // Packets sent from the receive socket already carry this port as their source, so a second
  // socket would be superfluous.
  if (sourcePort16 == rtpPortLocal) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "SetSendDestination() sourcePort equals the local receive port => no extra socket is created");
    return 0;
  }
  // The RTCP source port is the one after the RTP port, the usual RTP pairing: 5000 for RTP gives
  // 5001 for RTCP. At this point the destination is already set and stays so if the source ports
  // fail.
  if (socket_transport_->InitializeSourcePorts(sourcePort16, static_cast<uint16_t>(sourcePort16 + 1)) != 0) {
    switch (socket_transport_->LastError()) {
      case UdpTransport::kIpAddressInvalid:
        SetLastError(kVeInvalidIpAddress, kTraceError, "SetSendDestination() invalid IP address 2");
        break;
      case UdpTransport::kSocketInvalid:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetSendDestination() invalid socket 2");
        break;
      default:
        SetLastError(kVeSocketErrorUndefined, kTraceError, "SetSendDestination() undefined socket error 2");
        break;
    }
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "SetSendDestination() extra local socket is created to facilitate unique source port");
  return 0;
}

int32_t VoiceChannel::GetSendDestination(int& port, char ipAddr[64], int& sourcePort, int& RTCPport) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::GetSendDestination()");
  if (external_transport_) {
    SetLastError(kVeExternalTransportEnabled, kTraceError, "GetSendDestination() conflict with external transport");
    return -1;
  }
  char ipAddrTmp[64] = {};
  uint16_t rtpPort = 0, rtcpPort = 0, rtpSourcePort = 0, rtcpSourcePort = 0;
  // The results of the two queries are not checked. The locals begin at zero, so values that are
  // not filled in reach the caller as zero.
  socket_transport_->SendSocketInformation(ipAddrTmp, rtpPort, rtcpPort);
  socket_transport_->SourcePorts(rtpSourcePort, rtcpSourcePort);
  port = rtpPort;
  RTCPport = rtcpPort;
  sourcePort = rtpSourcePort;
  if (ipAddr != nullptr) {
    CopyIpText(ipAddr, ipAddrTmp);
  }
  return 0;
}

bool VoiceChannel::ExternalTransport() {
  CriticalSectionScoped cs(*callback_crit_sect_);
  return external_transport_;
}

bool VoiceChannel::SendSocketsInitialized() const {
  return socket_transport_->SendSocketsInitialized();
}

int32_t VoiceChannel::StartSend() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StartSend()");
  {
    CriticalSectionScoped cs(*callback_crit_sect_);
    if (sending_) return 0;
    // The flag is claimed inside the lock, so of two simultaneous calls one starts the module and
    // the other returns 0. The lock is released before the module is called.
    sending_ = true;
  }
  if (rtp_rtcp_module_->SetSendingStatus(true) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "StartSend() RTP/RTCP failed to start sending");
    // Takes the claim back, so the channel is not left marked as sending and a later call can try
    // again.
    CriticalSectionScoped cs(*callback_crit_sect_);
    sending_ = false;
    return -1;
  }
  return 0;
}

int32_t VoiceChannel::StopSend() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::StopSend()");
  {
    CriticalSectionScoped cs(*callback_crit_sect_);
    if (!sending_) return 0;
    // The channel counts as stopped from here on, even if the module reports a problem below;
    // those failures are recorded as warnings and the result stays 0.
    sending_ = false;
  }
  if (rtp_rtcp_module_->SetSendingStatus(false) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceWarning, "StartSend() RTP/RTCP failed to stop sending");
  } else if (rtp_rtcp_module_->ResetSendDataCountersRTP() != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceWarning, "StopSend() RTP/RTCP failed to reset send data counters");
  }
  return 0;
}

bool VoiceChannel::Sending() {
  CriticalSectionScoped cs(*callback_crit_sect_);
  return sending_;
}

// Changes only the directions the mode names, so holds add up: after holding play and send
// separately, GetOnHoldStatus() reports kHoldSendAndPlay. Releasing with kHoldPlayOnly then leaves
// the send side on hold.
int32_t VoiceChannel::SetOnHoldStatus(bool enable, OnHoldModes mode) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetOnHoldStatus()");
  if (mode == kHoldSendAndPlay) {
    output_is_on_hold_ = enable;
    input_is_on_hold_ = enable;
  } else if (mode == kHoldPlayOnly) {
    output_is_on_hold_ = enable;
  } else if (mode == kHoldSendOnly) {
    input_is_on_hold_ = enable;
  }
  return 0;
}

int32_t VoiceChannel::GetOnHoldStatus(bool& enabled, OnHoldModes& mode) {
  // Both flags are copied once so that enabled and mode are derived from the same values. With no
  // hold in force mode is not written, and the caller should look at enabled first.
  const bool out = output_is_on_hold_, in = input_is_on_hold_;
  enabled = out || in;
  if (out && in) {
    mode = kHoldSendAndPlay;
  } else if (in) {
    mode = kHoldSendOnly;
  } else if (out) {
    mode = kHoldPlayOnly;
  }
  return 0;
}

int32_t VoiceChannel::GetSendCodec(CodecInst& codec) {
  return audio_coding_->SendCodec(&codec);
}

int32_t VoiceChannel::GetRecCodec(CodecInst& codec) {
  return audio_coding_->LastReceiveCodec(&codec);
}

// Brings the coder and the RTP module to the same codec: encoder, payload type, packet size. The
// steps are not rolled back, so after a failure the coder may already use the new codec. Errors go
// to the trace and the return value, not to the engine's last error.
int32_t VoiceChannel::SetSendCodec(const CodecInst& codec) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetSendCodec()");
  if (audio_coding_->RegisterSendCodec(codec) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetSendCodec() failed to register codec to ACM");
    return -1;
  }
  if (rtp_rtcp_module_->RegisterSendPayload(codec) != 0) {
    // Registration can fail because the payload type is already in use, so the old entry is
    // removed and the registration is tried once more. SetRecPayloadType() and
    // SetSendCNPayloadType() use the same pattern.
    rtp_rtcp_module_->DeRegisterSendPayload(static_cast<int8_t>(codec.pltype));
    if (rtp_rtcp_module_->RegisterSendPayload(codec) != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetSendCodec() failed to register codec to RTP/RTCP module");
      return -1;
    }
  }
  if (rtp_rtcp_module_->SetAudioPacketSize(static_cast<uint16_t>(codec.pacsize)) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetSendCodec() failed to set audio packet size");
    return -1;
  }
  return 0;
}

int32_t VoiceChannel::SetRecPayloadType(const CodecInst& codec) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetRecPayloadType()");
  // Payload mappings may only change while the receive side is idle, since packets in transit
  // would otherwise be given to the wrong decoder.
  if (playing_) {
    SetLastError(kVeAlreadyPlaying, kTraceError, "SetRecPayloadType() unable to set PT while playing");
    return -1;
  }
  if (receiving_) {
    SetLastError(kVeAlreadyListening, kTraceError, "SetRecPayloadType() unable to set PT while listening");
    return -1;
  }
  // A payload type of -1 asks for removal. The caller does not know the number in use, so it is
  // looked up from the other codec fields and then removed from the RTP module and the coder.
  if (codec.pltype == -1) {
    int8_t pltype = -1;
    CodecInst rxCodec = codec;
    rtp_rtcp_module_->ReceivePayloadType(rxCodec, &pltype);
    rxCodec.pltype = pltype;
    if (rtp_rtcp_module_->DeRegisterReceivePayload(pltype) != 0) {
      SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetRecPayloadType() RTP/RTCP-module deregistration failed");
      return -1;
    }
    if (audio_coding_->RemoveReceiveCodec(static_cast<uint8_t>(rxCodec.pltype)) != 0) {
      SetLastError(kVeAudioCodingModuleError, kTraceError, "SetRecPayloadType() ACM deregistration failed - 1");
      return -1;
    }
    return 0;
  }
  // Registers with the RTP module first and the coder second. If the coder refuses twice, the RTP
  // registration stays in place.
  if (rtp_rtcp_module_->RegisterReceivePayload(codec) != 0) {
    rtp_rtcp_module_->DeRegisterReceivePayload(static_cast<int8_t>(codec.pltype));
    if (rtp_rtcp_module_->RegisterReceivePayload(codec) != 0) {
      SetLastError(kVeRtpRtcpModuleError, kTraceError, "SetRecPayloadType() RTP/RTCP-module registration failed");
      return -1;
    }
  }
  if (audio_coding_->RegisterReceiveCodec(codec) != 0) {
    audio_coding_->RemoveReceiveCodec(static_cast<uint8_t>(codec.pltype));
    if (audio_coding_->RegisterReceiveCodec(codec) != 0) {
      SetLastError(kVeAudioCodingModuleError, kTraceError, "SetRecPayloadType() ACM registration failed - 1");
      return -1;
    }
  }
  return 0;
}

int32_t VoiceChannel::GetRecPayloadType(CodecInst& codec) {
  int8_t payloadType = -1;
  // The module finds the number from the name and settings in codec; only pltype is filled in, and
  // only on success.
  if (rtp_rtcp_module_->ReceivePayloadType(codec, &payloadType) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceWarning, "GetRecPayloadType() failed to retrieve RX payload type");
    return -1;
  }
  codec.pltype = payloadType;
  return 0;
}

int32_t VoiceChannel::SetSendCNPayloadType(int type, int frequency) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetSendCNPayloadType()");
  // Only 16000 and 32000 are looked up by rate. Another value, such as 8000, is passed as -1,
  // leaving the choice of the CN entry to the lookup.
  const int samplingFreqHz = (frequency == 16000 || frequency == 32000) ? frequency : -1;
  CodecInst codec{};
  if (AudioCodingModule::CodecByName("CN", &codec, samplingFreqHz, 1) == -1) {
    SetLastError(kVeAudioCodingModuleError, kTraceError,
                 "SetSendCNPayloadType() failed to retrieve default CN codec settings");
    return -1;
  }
  // The default entry supplies the remaining fields and the caller's number replaces its payload
  // type, in the coder and the RTP module alike, so that both label comfort noise the same way.
  codec.pltype = type;
  if (audio_coding_->RegisterSendCodec(codec) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetSendCNPayloadType() failed to register CN to ACM");
    return -1;
  }
  if (rtp_rtcp_module_->RegisterSendPayload(codec) != 0) {
    rtp_rtcp_module_->DeRegisterSendPayload(static_cast<int8_t>(codec.pltype));
    if (rtp_rtcp_module_->RegisterSendPayload(codec) != 0) {
      SetLastError(kVeRtpRtcpModuleError, kTraceError,
                   "SetSendCNPayloadType() failed to register CN to RTP/RTCP module");
      return -1;
    }
  }
  return 0;
}

int32_t VoiceChannel::SetVADStatus(bool enableVAD, int mode, bool disableDTX) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetVADStatus(mode=%d)", mode);
  // Discontinuous transmission depends on voice detection, so it is on only when VAD is enabled
  // and DTX is not disabled. With enableVAD false the first argument is false whatever disableDTX
  // says. GetVADStatus() turns the flag round again.
  if (audio_coding_->SetVAD(enableVAD && !disableDTX, enableVAD, mode) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetVADStatus() failed to set VAD");
    return -1;
  }
  return 0;
}

// The send codec when it is iSAC; else 8085 with `operation`'s texts.
bool VoiceChannel::SendCodecIsIsac(const char* operation, CodecInst& codec) {
  // The calling method's name is put into the message, so one helper serves the iSAC setters and
  // the error still says which of them was refused.
  char text[96];
  if (audio_coding_->SendCodec(&codec) != 0) {
    std::snprintf(text, sizeof(text), "%s() failed to retrieve send codec", operation);
    SetLastError(kVeCodecError, kTraceError, text);
    return false;
  }
  if (!NameIs(codec.plname, "ISAC")) {
    std::snprintf(text, sizeof(text), "%s() send codec is not iSAC", operation);
    SetLastError(kVeCodecError, kTraceError, text);
    return false;
  }
  return true;
}

// Sets the starting rate of the iSAC bandwidth estimator. Zero is accepted without a range check.
// Otherwise the rate must lie between 10000 and 32000 for a 16 kHz codec, or 10000 and 56000 for
// 32 kHz, so 40000 is refused in the first case and taken in the second.
int VoiceChannel::SetISACInitTargetRate(int rateBps, bool useFixedFrameSize) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetISACInitTargetRate()");
  CodecInst codec{};
  if (!SendCodecIsIsac("SetISACInitTargetRate", codec)) return -1;
  uint8_t initFrameSizeMs = 0;
  if (codec.plfreq == 16000) {
    if (rateBps != 0 && (rateBps < 10000 || rateBps > 32000)) {
      SetLastError(kVeInvalidArgument, kTraceError, "SetISACInitTargetRate() invalid target rate - 1");
      return -1;
    }
    // Turns the packet size from samples into milliseconds: at 16 kHz there are 16 samples per ms,
    // so 480 samples are 30 ms. The 32 kHz branch divides by 32, where 960 samples give the same
    // 30 ms.
    initFrameSizeMs = static_cast<uint8_t>(codec.pacsize / 16);
  } else if (codec.plfreq == 32000) {
    if (rateBps != 0 && (rateBps < 10000 || rateBps > 56000)) {
      SetLastError(kVeInvalidArgument, kTraceError, "SetISACInitTargetRate() invalid target rate - 2");
      return -1;
    }
    initFrameSizeMs = static_cast<uint8_t>(codec.pacsize / 32);
  }
  // The accepted rates end at 56000, which fits the 16-bit parameter without loss.
  if (audio_coding_->ConfigISACBandwidthEstimator(initFrameSizeMs, static_cast<uint16_t>(rateBps),
                                                  useFixedFrameSize) == -1) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "SetISACInitTargetRate() iSAC BWE config failed");
    return -1;
  }
  return 0;
}

// A maximum of the iSAC encoder: `value` within [low, high16] for a 16 kHz send codec or
// [low, high32] for a 32 kHz one (8005 with "<operation>() invalid <what> - 1" or "- 2"), not
// while sending (8038), then `set`.
template <typename F>
int VoiceChannel::SetISACLimit(const char* operation, const char* what, int value, int low, int high16, int high32,
                               F set) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::%s()", operation);
  CodecInst codec{};
  if (!SendCodecIsIsac(operation, codec)) return -1;
  char text[128];
  // The sampling rate picks the upper limit. For SetISACMaxRate() a value of 60000 exceeds the
  // 53400 allowed at 16 kHz but is within the 107000 allowed at 32 kHz.
  const int high = codec.plfreq == 16000 ? high16 : high32;
  if ((codec.plfreq == 16000 || codec.plfreq == 32000) && (value < low || value > high)) {
    std::snprintf(text, sizeof(text), "%s() invalid max %s - %d", operation, what, codec.plfreq == 16000 ? 1 : 2);
    SetLastError(kVeInvalidArgument, kTraceError, text);
    return -1;
  }
  if (Sending()) {
    std::snprintf(text, sizeof(text), "%s() unable to set max %s while sending", operation, what);
    SetLastError(kVeSendingSettingRefused, kTraceError, text);
    return -1;
  }
  // The setter runs only after the codec, range and sending checks have passed, so a refused call
  // leaves the encoder unchanged.
  if (set() == -1) {
    std::snprintf(text, sizeof(text), "%s() failed to set max %s", operation,
                  std::strcmp(what, "rate") == 0 ? "rate" : "payload size");
    SetLastError(kVeAudioCodingModuleError, kTraceError, text);
    return -1;
  }
  return 0;
}

int VoiceChannel::SetISACMaxRate(int rateBps) {
  // The lambda captures by reference, which is fine because SetISACLimit() calls it before
  // returning and does not keep it.
  return SetISACLimit("SetISACMaxRate", "rate", rateBps, 32000, 53400, 107000,
                      [&] { return audio_coding_->SetISACMaxRate(static_cast<uint32_t>(rateBps)); });
}

int VoiceChannel::SetISACMaxPayloadSize(int sizeBytes) {
  // The range check comes before the lambda, so at an iSAC rate of 16 or 32 kHz the value is at
  // most 600 when it is narrowed to 16 bits.
  return SetISACLimit("SetISACMaxPayloadSize", "payload", sizeBytes, 120, 400, 600,
                      [&] { return audio_coding_->SetISACMaxPayloadSize(static_cast<uint16_t>(sizeBytes)); });
}

int32_t VoiceChannel::GetVADStatus(bool& enabledVAD, int& mode, bool& disabledDTX) {
  bool dtx = false;
  if (audio_coding_->VADStatus(&dtx, &enabledVAD, &mode) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceError, "GetVADStatus() failed to get VAD status");
    return -1;
  }
  // The coder reports whether DTX is on while the interface asks whether it is disabled, hence the
  // negation.
  disabledDTX = !dtx;
  return 0;
}

int32_t VoiceChannel::Demultiplex(const AudioFrame& audioFrame) {
  // Works on its own copy, since the later steps change the samples and the same captured frame
  // may serve other channels. The copy's id is replaced by this channel's number.
  audio_frame_ = audioFrame;
  audio_frame_.id_ = channel_id_;
  return 0;
}

// Moves the send clock on by one frame without encoding. EncodeAndSend() advances the clock
// itself, so a frame should go through one of the two, not both; otherwise the receiver sees a
// jump in time.
int32_t VoiceChannel::UpdateTimeStamp() {
  send_timestamp_ += static_cast<uint32_t>(audio_frame_.samples_per_channel_);
  return 0;
}

// Applies this channel's changes to the stored frame before encoding. The order matters: mute
// comes after the file, so it silences microphone and file together, while DTMF is inserted after
// mute, so tones are sent from a muted channel too. The level is measured last, on the signal that
// is really encoded.
int32_t VoiceChannel::PrepareEncodeAndSend(int mixingFrequency) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::PrepareEncodeAndSend(mixingFrequency=%d)",
             mixingFrequency);
  // An empty frame means that Demultiplex() has supplied no audio, so there is nothing to process.
  if (audio_frame_.samples_per_channel_ == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::PrepareEncodeAndSend() invalid audio frame");
    return -1;
  }
  if (input_file_playing_) MixOrReplaceAudioWithFile(mixingFrequency);
  if (mute_) {
    std::fill_n(audio_frame_.data_, audio_frame_.samples_per_channel_ * audio_frame_.num_channels_, int16_t{0});
  }
  {
    CriticalSectionScoped cs(*callback_crit_sect_);
    if (input_external_media_callback_ != nullptr) {
      input_external_media_callback_->Process(channel_id_, kRecordingPerChannel, audio_frame_.data_,
                                              audio_frame_.samples_per_channel_, audio_frame_.sample_rate_hz_,
                                              audio_frame_.num_channels_ == 2);
    }
  }
  InsertInbandDtmfTone();
  if (include_audio_level_indication_ && tx_audio_processing_ != nullptr) {
    // The processing module is reconfigured only when the frame's format differs from its current
    // one, so a steady stream does not trigger a setup every 10 ms.
    if (tx_audio_processing_->sample_rate_hz() != audio_frame_.sample_rate_hz_ &&
        tx_audio_processing_->set_sample_rate_hz(audio_frame_.sample_rate_hz_) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Error setting AudioProcessing sample rate");
      return -1;
    }
    if (tx_audio_processing_->num_input_channels() != audio_frame_.num_channels_ &&
        tx_audio_processing_->set_num_channels(audio_frame_.num_channels_, audio_frame_.num_channels_) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Error setting AudioProcessing channels");
      return -1;
    }
    // Run for the sake of the level estimate: SendData() reads the RMS value from this module and
    // attaches it to the outgoing packet.
    tx_audio_processing_->ProcessStream(&audio_frame_);
  }
  return 0;
}

// Starts a queued tone if the generator is ready for one, then overwrites this frame with the next
// 10 ms of the tone in progress. A tone thus stretches over many calls, one for each frame.
int VoiceChannel::InsertInbandDtmfTone() {
  uint16_t lengthMs = 0;
  uint8_t attenuationDb = 0;
  const int8_t eventCode = inband_dtmf_generator_.StartQueuedTone(inband_dtmf_queue_, &lengthMs, &attenuationDb);
  // A non-negative code means that a new tone started with this frame, so local playback is
  // triggered once per tone and not for each of its frames.
  if (eventCode >= 0 && play_inband_dtmf_event_ && output_mixer_ != nullptr) {
    output_mixer_->PlayDtmfTone(static_cast<uint8_t>(eventCode), lengthMs - 80, attenuationDb);
  }
  if (inband_dtmf_generator_.IsAddingTone()) {
    uint16_t frequency = 0;
    inband_dtmf_generator_.GetSampleRate(frequency);
    // The tone has to match the frame's sample rate or its pitch would be wrong. After a rate
    // change the generator is reset so that it calculates the tone anew.
    if (frequency != audio_frame_.sample_rate_hz_) {
      inband_dtmf_generator_.SetSampleRate(static_cast<uint16_t>(audio_frame_.sample_rate_hz_));
      inband_dtmf_generator_.ResetTone();
    }
    // Room for 10 ms at 32 kHz.
    int16_t toneBuffer[320];
    uint16_t toneSamples = 0;
    if (inband_dtmf_generator_.Get10msTone(toneBuffer, toneSamples) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::EncodeAndSend() inserting Dtmf failed");
      return -1;
    }
    // Limited by the frame, by what the generator produced and by the local buffer, so the copy
    // overruns none of them.
    const int samples = std::min<int>(audio_frame_.samples_per_channel_, std::min<int>(toneSamples, 320));
    const int channels = audio_frame_.num_channels_;
    for (int sample = 0; sample < samples; ++sample) {
      // The mono tone replaces the speech and is copied to each interleaved channel: in stereo,
      // tone sample 5 goes to positions 10 and 11.
      for (int channel = 0; channel < channels; ++channel) audio_frame_.data_[sample * channels + channel] = toneBuffer[sample];
    }
  } else {
    // In frames without a tone the generator is told that time has passed, which lets it keep a
    // gap between two queued tones.
    inband_dtmf_generator_.UpdateDelaySinceLastTone();
  }
  return 0;
}

// Stamps the prepared frame and gives it to the coder. Process() may then complete a packet, which
// arrives in SendData() through the callback registered in Init().
int32_t VoiceChannel::EncodeAndSend() {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::EncodeAndSend()");
  if (audio_frame_.samples_per_channel_ == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::EncodeAndSend() invalid audio frame");
    return -1;
  }
  audio_frame_.id_ = channel_id_;
  audio_frame_.timestamp_ = send_timestamp_;
  if (audio_coding_->Add10MsData(audio_frame_) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::EncodeAndSend() ACM encoding failed");
    return -1;
  }
  // The clock counts samples per channel, so stereo does not run twice as fast: 10 ms at 16 kHz
  // adds 160. It advances after the coder has accepted the frame, and a refused frame returns
  // before this.
  send_timestamp_ += static_cast<uint32_t>(audio_frame_.samples_per_channel_);
  return audio_coding_->Process();
}

// Receives encoded payloads from the coder and passes them to the RTP module, which adds the
// header and returns the packet through SendPacket().
int32_t VoiceChannel::SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp,
                               const uint8_t* payloadData, uint16_t payloadSize,
                               const FragmentationInfo* fragmentation) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::SendData(frameType=%u, payloadType=%u, timeStamp=%u, "
             "payloadSize=%u)", frameType, payloadType, timestamp, payloadSize);
  // The level must be set before the payload is sent, because it goes into the header of the
  // packet built by the next call.
  if (include_audio_level_indication_ && tx_audio_processing_ != nullptr) {
    rtp_rtcp_module_->SetAudioLevel(static_cast<uint8_t>(tx_audio_processing_->level_estimator()->RMS()));
  }
  if (rtp_rtcp_module_->SendOutgoingData(frameType, static_cast<int8_t>(payloadType), timestamp, -1, payloadData,
                                         payloadSize, fragmentation) == -1) {
    SetLastError(kVeRtpRtcpModuleError, kTraceWarning, "Channel::SendData() failed to send data to RTP/RTCP module");
    return -1;
  }
  // Kept for InsertExtraRTPPacket(), which sends its packet with the timestamp and payload type of
  // the latest regular one.
  last_local_timestamp_ = timestamp;
  last_payload_type_ = static_cast<int8_t>(payloadType);
  return 0;
}

int32_t VoiceChannel::InFrameType(int16_t frameType) {
  // Reduces the value to a flag: 1 stays 1 and anything else is stored as 0.
  send_frame_type_ = frameType == 1 ? 1 : 0;
  return 0;
}

// Last stage for an RTP packet from the module: optional header rewrite, dump, encryption,
// transmission. Returns the transport's result, or -1 if a stage failed.
int VoiceChannel::SendPacket(int, const void* data, int length) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::SendPacket(length=%d)", length);
  Transport* transport = nullptr;
  bool external = false;
  {
    // Takes a consistent pair of pointer and mode under the lock and then releases it, so dumping
    // and socket sending do not hold up other users of the lock.
    CriticalSectionScoped cs(*callback_crit_sect_);
    transport = transport_;
    external = external_transport_;
  }
  if (transport == nullptr) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(),
               "Channel::SendPacket() failed to send RTP packet due to invalid transport object");
    return -1;
  }
  const void* packet = data;
  uint8_t rewritten[1500];
  // Applies to the one packet InsertExtraRTPPacket() has announced. The length test makes sure
  // that the second header byte exists and that the packet fits the local copy; the input is const
  // and must not be changed itself.
  if (insert_extra_rtp_packet_ && length >= 2 && length <= static_cast<int>(sizeof(rewritten))) {
    std::memcpy(rewritten, data, static_cast<size_t>(length));
    // The second RTP header byte holds the marker in its top bit and the payload type in the lower
    // seven. Type 96 with marker gives 96 + 128 = 224, and without it 96.
    rewritten[1] = static_cast<uint8_t>(extra_payload_type_ + (extra_marker_bit_ ? 0x80 : 0));
    // Cleared at once so that the next regular packet keeps its own header.
    insert_extra_rtp_packet_ = false;
    packet = rewritten;
  }
  // Dumped before encryption, which matches the receive side, where dumping follows decryption.
  DumpPacket(rtp_dump_out_, packet, length, "Channel::SendPacket() RTP dump to output file failed");
  if (encrypting_ && !Crypt(&Encryption::encrypt, encrypted_rtp_, packet, length, packet, length)) {
    SetLastError(kVeEncryptionFailed, kTraceError, "Channel::SendPacket() encryption failed");
    return -1;
  }
  // A null pointer tells Transmit() to fetch the application's transport itself under the lock,
  // instead of using the copy taken above.
  return Transmit(&Transport::SendPacket, external ? nullptr : transport, packet, length, kTraceError,
                  "Channel::SendPacket() RTP transmission using external transport failed",
                  "Channel::SendPacket() RTP transmission using DedEri sockets failed");
}

// Same path as SendPacket() but without the header rewrite, with a separate encryption buffer, and
// with a failed transmission traced at info level.
int VoiceChannel::SendRTCPPacket(int, const void* data, int length) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::SendRTCPPacket(length=%d)", length);
  Transport* transport = nullptr;
  bool external = false;
  {
    CriticalSectionScoped cs(*callback_crit_sect_);
    transport = transport_;
    external = external_transport_;
    if (transport == nullptr) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(),
                 "Channel::SendRTCPPacket() failed to send RTCP packet due to invalid transport object");
      return -1;
    }
  }
  DumpPacket(rtp_dump_out_, data, length, "Channel::SendPacket() RTCP dump to output file failed");
  if (encrypting_ && !Crypt(&Encryption::encrypt_rtcp, encrypted_rtcp_, data, length, data, length)) {
    SetLastError(kVeEncryptionFailed, kTraceError, "Channel::SendRTCPPacket() encryption failed");
    return -1;
  }
  return Transmit(&Transport::SendRTCPPacket, external ? nullptr : transport, data, length, kTraceInfo,
                  "Channel::SendRTCPPacket() transmission using external transport failed",
                  "Channel::SendRTCPPacket() transmission using DedEri sockets failed");
}

// Shared by RTP and RTCP; the member pointer selects which Transport method is called. A null
// sockets argument selects the external transport. A negative result is traced with the matching
// text and returned as -1, anything else is returned unchanged.
int VoiceChannel::Transmit(int (Transport::*send)(int, const void*, int), Transport* sockets, const void* data,
                           int length, TraceLevel level, const char* externalFailed, const char* socketsFailed) {
  int n = -1;
  if (sockets == nullptr) {
    // The application's transport may be replaced meanwhile: it is used under the callback lock.
    CriticalSectionScoped cs(*callback_crit_sect_);
    // n is still -1 if no transport is set, so that case is reported like a failed transmission.
    if (transport_ != nullptr) n = (transport_->*send)(channel_id_, data, length);
  } else {
    n = (sockets->*send)(channel_id_, data, length);
  }
  if (n < 0) {
    Trace::Add(level, kTraceVoice, TraceId(), "%s", sockets == nullptr ? externalFailed : socketsFailed);
    return -1;
  }
  return n;
}

// Runs one of the four encryption operations on a packet. On success out and outLength describe
// the result, which lies in the given buffer and is valid until the next packet of the same kind
// overwrites it. The lock keeps DeRegisterExternalEncryption() from removing the object during the
// call.
bool VoiceChannel::Crypt(CryptOperation operation, std::unique_ptr<uint8_t[]>& buffer, const void* in, int length,
                         const void*& out, int& outLength) {
  CriticalSectionScoped cs(*callback_crit_sect_);
  // With no encryption object the call succeeds and leaves out and outLength alone, so the caller
  // carries on with the packet it had.
  if (encryption_ == nullptr) return true;
  if (length <= 0 || length > kMaxCryptPacketBytes) return false;
  // The buffer is allocated with the first packet that needs it and reused afterwards, so channels
  // without encryption do not pay for it.
  if (buffer == nullptr) buffer.reset(new uint8_t[kCryptBufferBytes]());
  int produced = 0;
  (encryption_->*operation)(channel_id_, static_cast<unsigned char*>(const_cast<void*>(in)), buffer.get(), length,
                            &produced);
  // produced starts at 0, so an operation that reports no output counts as a failure.
  if (produced <= 0 || produced > kCryptBufferBytes) return false;
  out = buffer.get();
  outLength = produced;
  return true;
}

int VoiceChannel::RegisterExternalEncryption(Encryption& encryption) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RegisterExternalEncryption()");
  CriticalSectionScoped cs(*callback_crit_sect_);
  // One encryption object at a time: the second registration fails until the first is removed. The
  // pointer is stored, so the object has to live until then.
  if (encryption_ != nullptr) {
    SetLastError(kVeInvalidOperation, kTraceError, "RegisterExternalEncryption() encryption already enabled");
    return -1;
  }
  encryption_ = &encryption;
  // One registration switches on both directions; the send and receive paths each read their own
  // flag.
  encrypting_ = true;
  decrypting_ = true;
  return 0;
}

int VoiceChannel::DeRegisterExternalEncryption() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::DeRegisterExternalEncryption()");
  CriticalSectionScoped cs(*callback_crit_sect_);
  if (encryption_ == nullptr) {
    SetLastError(kVeInvalidOperation, kTraceWarning, "DeRegisterExternalEncryption() encryption already disabled");
    // Removing what is not there leaves the channel in the wanted state, so it is a warning with
    // result 0, not an error.
    return 0;
  }
  encryption_ = nullptr;
  encrypting_ = false;
  decrypting_ = false;
  return 0;
}

// Sends one additional packet with the caller's payload type and marker. The RTP module builds it
// as an ordinary packet with the latest type and timestamp, and SendPacket() then replaces the
// second header byte.
int VoiceChannel::InsertExtraRTPPacket(unsigned char payloadType, bool markerBit, const char* payloadData,
                                       unsigned short payloadSize) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::InsertExtraRTPPacket(payloadType=%u, payloadSize=%u)",
             payloadType, payloadSize);
  // The RTP payload type field has seven bits, so 127 is the highest value.
  if (payloadType > 127) {
    SetLastError(kVeInvalidPayloadType, kTraceError, "InsertExtraRTPPacket() invalid payload type");
    return -1;
  }
  if (payloadData == nullptr) {
    SetLastError(kVeInvalidArgument, kTraceError, "InsertExtraRTPPacket() invalid payload data");
    return -1;
  }
  if (payloadSize > rtp_rtcp_module_->MaxDataPayloadLength()) {
    SetLastError(kVeInvalidArgument, kTraceError, "InsertExtraRTPPacket() invalid payload size");
    return -1;
  }
  if (!Sending()) {
    SetLastError(kVeNotSending, kTraceError, "InsertExtraRTPPacket() not sending");
    return -1;
  }
  extra_payload_type_ = payloadType;
  extra_marker_bit_ = markerBit;
  // Set after the type and marker are stored and before the send call, because SendPacket()
  // consumes these values when the module hands it the packet.
  insert_extra_rtp_packet_ = true;
  if (rtp_rtcp_module_->SendOutgoingData(kAudioFrameSpeech, last_payload_type_, last_local_timestamp_, -1,
                                         reinterpret_cast<const uint8_t*>(payloadData), payloadSize) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError, "InsertExtraRTPPacket() failed to send extra RTP packet");
    return -1;
  }
  return 0;
}

int VoiceChannel::RegisterExternalTransport(Transport& transport) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RegisterExternalTransport()");
  CriticalSectionScoped cs(*callback_crit_sect_);
  // An external transport and the built-in sockets exclude each other, so the change is refused
  // once sockets are initialized in either direction. In turn, SetLocalReceiver() and
  // SetSendDestination() refuse while an external transport is set.
  if (socket_transport_->SendSocketsInitialized()) {
    SetLastError(kVeSendSocketsConflict, kTraceError, "RegisterExternalTransport() send sockets already initialized");
    return -1;
  }
  if (socket_transport_->ReceiveSocketsInitialized()) {
    SetLastError(kVeReceiveSocketsConflict, kTraceError,
                 "RegisterExternalTransport() receive sockets already initialized");
    return -1;
  }
  if (external_transport_) {
    SetLastError(kVeInvalidOperation, kTraceError, "RegisterExternalTransport() external transport already enabled");
    return -1;
  }
  external_transport_ = true;
  // The flag and the pointer change under one lock, so SendPacket() sees either both old or both
  // new values. The transport object must remain valid until it is deregistered.
  transport_ = &transport;
  return 0;
}

int VoiceChannel::DeRegisterExternalTransport() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::DeRegisterExternalTransport()");
  CriticalSectionScoped cs(*callback_crit_sect_);
  if (!external_transport_) {
    SetLastError(kVeInvalidOperation, kTraceWarning, "DeRegisterExternalTransport() external transport already disabled");
    return 0;
  }
  external_transport_ = false;
  // Falls back to the built-in sockets. They still need SetSendDestination() and
  // SetLocalReceiver() before they carry traffic, as registration required them to be
  // uninitialized.
  transport_ = socket_transport_;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "DeRegisterExternalTransport() internal Transport is enabled");
  return 0;
}

// Sends the caller's bytes as they are, straight through the socket transport. They bypass this
// class's SendPacket(), so the dump and the header rewrite do not apply.
int VoiceChannel::SendUDPPacket(const void* data, unsigned int length, int& transmittedBytes, bool useRtcpSocket) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SendUDPPacket()");
  if (ExternalTransport()) {
    SetLastError(kVeExternalTransportEnabled, kTraceError, "SendUDPPacket() external transport is enabled");
    return -1;
  }
  if (useRtcpSocket && rtp_rtcp_module_->RTCP() == kRtcpOff) {
    SetLastError(kVeRtcpError, kTraceError, "SendUDPPacket() RTCP is disabled");
    return -1;
  }
  if (!Sending()) {
    SetLastError(kVeNotSending, kTraceError, "SendUDPPacket() not sending");
    return -1;
  }
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  const int n = useRtcpSocket ? transport_->SendRTCPPacket(channel_id_, copy.data(), static_cast<int>(length))
                              : transport_->SendPacket(channel_id_, copy.data(), static_cast<int>(length));
  // Zero bytes count as a failure too. transmittedBytes is written on this path and on the failed
  // one, but not when an early check refuses the call.
  if (n > 0) {
    transmittedBytes = n;
    return 0;
  }
  SetLastError(kVeSendError, kTraceError, "SendUDPPacket() transmission failed");
  transmittedBytes = 0;
  return -1;
}

int VoiceChannel::SendTelephoneEventOutband(unsigned char eventCode, int lengthMs, int attenuationDb,
                                            bool playDtmfEvent) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SendTelephoneEventOutband(..., playDtmfEvent=%d)",
             playDtmfEvent);
  // Stored before the event is sent, because OnPlayTelephoneEvent() reads it when the RTP module
  // reports the event for local playback.
  play_outband_dtmf_event_ = playDtmfEvent;
  if (rtp_rtcp_module_->SendTelephoneEventOutband(eventCode, static_cast<uint16_t>(lengthMs),
                                                  static_cast<uint8_t>(attenuationDb)) != 0) {
    SetLastError(kVeSendDtmfFailed, kTraceWarning, "SendTelephoneEventOutband() failed to send event");
    return -1;
  }
  return 0;
}

int VoiceChannel::SendTelephoneEventInband(unsigned char eventCode, int lengthMs, int attenuationDb,
                                           bool playDtmfEvent) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SendTelephoneEventInband(..., playDtmfEvent=%d)",
             playDtmfEvent);
  // Read by InsertInbandDtmfTone() when the queued tone starts, so the latest call decides about
  // local playback for tones still waiting.
  play_inband_dtmf_event_ = playDtmfEvent;
  const uint16_t length = static_cast<uint16_t>(lengthMs);
  // Only queues the tone. It becomes audible to the far end as PrepareEncodeAndSend() processes
  // the following frames, so without frames to send it stays in the queue.
  if (inband_dtmf_queue_.AddDtmf(eventCode, length, static_cast<uint8_t>(attenuationDb)) != 0) {
    SetLastError(kVeSendDtmfFailed, kTraceWarning, "SendTelephoneEventInband() failed to queue the tone");
    return -1;
  }
  return 0;
}

int VoiceChannel::SetSendTelephoneEventPayloadType(unsigned char type) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetSendTelephoneEventPayloadType()");
  if (type > 127) {
    SetLastError(kVeInvalidArgument, kTraceError, "SetSendTelephoneEventPayloadType() invalid type");
    return -1;
  }
  CodecInst codec{};
  codec.pltype = type;
  // The name takes 16 bytes with its terminator, which fits the 32-byte name field.
  std::strcpy(codec.plname, "telephone-event");
  codec.plfreq = 8000;
  if (rtp_rtcp_module_->RegisterSendPayload(codec) != 0) {
    SetLastError(kVeRtpRtcpModuleError, kTraceError,
                 "SetSendTelephoneEventPayloadType() failed to register sendpayload type");
    return -1;
  }
  // Remembered after the module has accepted it, so GetSendTelephoneEventPayloadType() does not
  // report a refused number.
  send_telephone_event_payload_type_ = type;
  return 0;
}

int VoiceChannel::GetSendTelephoneEventPayloadType(unsigned char& type) {
  type = send_telephone_event_payload_type_;
  return 0;
}

int VoiceChannel::SetDtmfPlayoutStatus(bool enable) {
  if (audio_coding_->SetAVTPlayout(enable) != 0) {
    SetLastError(kVeAudioCodingModuleError, kTraceWarning, "SetDtmfPlayoutStatus() failed to set Dtmf playout");
    return -1;
  }
  return 0;
}

bool VoiceChannel::DtmfPlayoutStatus() const {
  return audio_coding_->AVTPlayout();
}

int32_t VoiceChannel::SetMute(bool enable) {
  // Takes effect with the next PrepareEncodeAndSend(), which zeroes the samples but keeps the
  // frame, so packets and timestamps go on.
  mute_ = enable;
  return 0;
}

int32_t VoiceChannel::GetSpeechOutputLevel(uint32_t& level) const {
  // Reads the meter that GetAudioFrame() updates at the end of its processing, so the level
  // includes gain, pan, file and hold. StopPlayout() clears it.
  level = static_cast<uint32_t>(output_audio_level_.Level());
  return 0;
}

int32_t VoiceChannel::GetSpeechOutputLevelFullRange(uint32_t& level) const {
  level = static_cast<uint32_t>(output_audio_level_.LevelFullRange());
  return 0;
}

int32_t VoiceChannel::SetChannelOutputVolumeScaling(float scaling) {
  // A plain factor with no range check here. GetAudioFrame() applies it to the next frame and
  // clips samples that become too large; values from 0.99 to 1.01 leave the audio unchanged.
  output_gain_ = scaling;
  return 0;
}

int32_t VoiceChannel::GetChannelOutputVolumeScaling(float& scaling) const {
  scaling = output_gain_;
  return 0;
}

int32_t VoiceChannel::SetOutputVolumePan(float left, float right) {
  // Factors for the two sides; 1 and 1 means no pan. Any other pair makes GetAudioFrame() turn
  // mono into stereo where the buffer allows: 1 and 0 leaves the voice on the left side only.
  pan_left_ = left;
  pan_right_ = right;
  return 0;
}

int32_t VoiceChannel::GetOutputVolumePan(float& left, float& right) const {
  left = pan_left_;
  right = pan_right_;
  return 0;
}

}  // namespace dederi::voe
