// The voice channel: one call's audio between the engine's mixers and the network. It owns an
// RTP/RTCP module, an audio coding module (encoder, NetEq and decoders) and a UDP transport with
// its own sockets, and receives their callbacks: encoded frames from the coding module go to the
// RTP module, RTP packets from it leave through the transport (or an application's transport),
// packets from the sockets go back through the RTP module into NetEq, and the conference mixer
// pulls 10 ms of decoded audio every round.
//
// Locks: the file lock guards the file objects; the callback lock guards the observers, the
// transport choice and the sending flag. The UDP path sends without a lock; an external transport
// is called under the callback lock. The engine's callback lock guards the engine observer calls
// of the time-out path. Plain state flags are bytes written by API calls and read by the media
// threads without a lock, as the engine core's other flags are.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "media/coding/audio_coding_module.h"
#include "media/coding/audio_frame.h"
#include "media/file/media_file.h"
#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/udp_transport.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"
#include "media/voice/audio_level.h"
#include "media/voice/channel.h"
#include "media/voice/conference_mixer.h"
#include "media/voice/dtmf_inband.h"
#include "media/voice/voe_encryption.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voe_media_process.h"
#include "media/voice/voe_rtp_rtcp.h"

namespace dederi {

class AudioProcessing;
class FilePlayer;
class FileRecorder;
class RtpDump;

// The receive-side gain control settings of a channel (and the send side's of the engine).
struct AgcConfig {
  unsigned short targetLeveldBOv;
  unsigned short digitalCompressionGaindB;
  bool limiterEnable;
};

// Told every change of the received stream's voice activity (1 speech, 0 not).
class VoERxVadCallback {
 public:
  virtual void OnRxVad(int channel, int vadDecision) = 0;
  virtual ~VoERxVadCallback() = default;
};

// Told the periodic dead-or-alive verdict of a channel.
class VoEConnectionObserver {
 public:
  virtual void OnPeriodicDeadOrAlive(int channel, bool alive) = 0;
  virtual ~VoEConnectionObserver() = default;
};

namespace voe {

// Copies an IP text of up to 63 characters and its terminator into a 64-byte buffer.
inline void CopyIpText(char dst[64], const char* src) {
  const size_t n = strnlen(src, 63);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

class VoiceChannel final : public Channel,
                           public RtpData,
                           public RtpFeedback,
                           public RtcpFeedback,
                           public UdpTransportData,
                           public Transport,
                           public RtpAudioFeedback,
                           public AudioPacketizationCallback,
                           public ACMVADCallback,
                           public ConferenceParticipant,
                           public FileCallback {
 public:
  VoiceChannel(int32_t channelId, uint32_t instanceId);
  ~VoiceChannel() override;

  int32_t ChannelId() const { return channel_id_; }

  // Engine wiring.
  int32_t SetEngineInformation(Statistics& engineStatistics, OutputMixer& outputMixer, TransmitMixer& transmitMixer,
                               ProcessThread& moduleProcessThread, AudioDeviceModule& audioDeviceModule,
                               VoiceEngineObserver* voiceEngineObserver,
                               CriticalSectionWrapper* callbackCritSect) override;
  int32_t Init() override;
  void RegisterReceiveCodecsToRTPModule();
  int32_t RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override;
  int32_t DeRegisterVoiceEngineObserver() override;

  // Receive and playout.
  int32_t SetLocalReceiver(uint16_t rtpPort, uint16_t rtcpPort, const char ipAddr[64],
                           const char multicastIpAddr[64]) override;
  int32_t GetLocalReceiver(int& port, int& RTCPport, char ipAddr[64]) override;
  int32_t StartReceiving() override;
  int32_t StopReceiving() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return playing_; }
  bool Receiving() const { return receiving_; }
  int32_t SetNetEQPlayoutMode(NetEqModes mode) override;
  int32_t GetNetEQPlayoutMode(NetEqModes& mode) override;
  int32_t SetNetEQBGNMode(NetEqBgnModes mode) override;
  int32_t GetNetEQBGNMode(NetEqBgnModes& mode) override;
  int SetMinimumPlayoutDelay(int delayMs);
  int GetDelayEstimate(int& delayMs) const;
  int GetPlayoutTimestamp(unsigned int& timestamp);
  int SetPacketTimeoutNotification(bool enable, int timeoutSeconds);
  int GetPacketTimeoutNotification(bool& enabled, int& timeoutSeconds);
  int RegisterDeadOrAliveObserver(VoEConnectionObserver& observer);
  int DeRegisterDeadOrAliveObserver();
  int SetPeriodicDeadOrAliveStatus(bool enable, int sampleTimeSeconds);
  int GetPeriodicDeadOrAliveStatus(bool& enabled, int& sampleTimeSeconds);
  int GetDeadOrAliveCounters(int& countDead, int& countAlive);
  int ReceivedRTPPacket(const void* data, unsigned int length);
  int ReceivedRTCPPacket(const void* data, unsigned int length);
  uint32_t DiscardedPackets() const { return discarded_packets_; }
  int RegisterRxVadObserver(VoERxVadCallback& observer);
  int DeRegisterRxVadObserver();

  // Send.
  int32_t SetSendDestination(uint16_t rtpPort, const char ipAddr[64], int sourcePort, uint16_t rtcpPort) override;
  int32_t GetSendDestination(int& port, char ipAddr[64], int& sourcePort, int& RTCPport) override;
  bool ExternalTransport() override;
  bool SendSocketsInitialized() const override;
  int32_t StartSend() override;
  int32_t StopSend() override;
  bool Sending() override;
  int32_t SetOnHoldStatus(bool enable, OnHoldModes mode) override;
  int32_t GetOnHoldStatus(bool& enabled, OnHoldModes& mode) override;
  bool InputIsOnHold() const override { return input_is_on_hold_; }
  int32_t GetSendCodec(CodecInst& codec) override;
  int32_t SetSendCodec(const CodecInst& codec);
  int32_t SetRecPayloadType(const CodecInst& codec);
  int32_t GetRecPayloadType(CodecInst& codec);
  int32_t GetRecCodec(CodecInst& codec);
  int32_t SetSendCNPayloadType(int type, int frequency);
  int32_t SetVADStatus(bool enableVAD, int mode, bool disableDTX);
  int SetISACInitTargetRate(int rateBps, bool useFixedFrameSize);
  int SetISACMaxRate(int rateBps);
  int SetISACMaxPayloadSize(int sizeBytes);
  int32_t GetVADStatus(bool& enabledVAD, int& mode, bool& disabledDTX);
  int32_t Demultiplex(const AudioFrame& audioFrame) override;
  int32_t PrepareEncodeAndSend(int mixingFrequency) override;
  int32_t EncodeAndSend() override;
  int32_t UpdateTimeStamp() override;
  int InsertExtraRTPPacket(unsigned char payloadType, bool markerBit, const char* payloadData,
                           unsigned short payloadSize);
  int RegisterExternalTransport(Transport& transport);
  int DeRegisterExternalTransport();
  int SendUDPPacket(const void* data, unsigned int length, int& transmittedBytes, bool useRtcpSocket);
  int SendTelephoneEventOutband(unsigned char eventCode, int lengthMs, int attenuationDb, bool playDtmfEvent);
  int SendTelephoneEventInband(unsigned char eventCode, int lengthMs, int attenuationDb, bool playDtmfEvent);
  int SetSendTelephoneEventPayloadType(unsigned char type);
  int GetSendTelephoneEventPayloadType(unsigned char& type);
  int SetDtmfPlayoutStatus(bool enable);
  int RegisterExternalEncryption(Encryption& encryption);
  int DeRegisterExternalEncryption();
  bool DtmfPlayoutStatus() const;

  int32_t SetMute(bool enable) override;
  bool Mute() const override { return mute_; }
  int32_t GetSpeechOutputLevel(uint32_t& level) const override;
  int32_t GetSpeechOutputLevelFullRange(uint32_t& level) const override;
  int32_t SetChannelOutputVolumeScaling(float scaling) override;
  int32_t GetChannelOutputVolumeScaling(float& scaling) const override;
  int32_t SetOutputVolumePan(float left, float right) override;
  int32_t GetOutputVolumePan(float& left, float& right) const override;

  // Files played into the playout (locally) or in place of the microphone, and the recording of the
  // playout. The local file is heard only while the channel plays.
  int StartPlayingFileLocally(const char* fileName, bool loop, FileFormat format, int startPosition,
                              float volumeScaling, int stopPosition, const CodecInst* codecInst);
  int StartPlayingFileLocally(InStream* stream, FileFormat format, int startPosition, float volumeScaling,
                              int stopPosition, const CodecInst* codecInst);
  int StopPlayingFileLocally();
  int IsPlayingFileLocally() const { return output_file_playing_ ? 1 : 0; }
  int ScaleLocalFilePlayout(float scale);
  int GetLocalPlayoutPosition(int& positionMs);
  int StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormat format, int startPosition,
                                   float volumeScaling, int stopPosition, const CodecInst* codecInst);
  int StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, int startPosition, float volumeScaling,
                                   int stopPosition, const CodecInst* codecInst);
  int StopPlayingFileAsMicrophone();
  int IsPlayingFileAsMicrophone() const { return input_file_playing_ ? 1 : 0; }
  int ScaleFileAsMicrophonePlayout(float scale);
  void SetMixWithMicrophone(bool mix) { mix_file_with_microphone_ = mix; }
  int StartRecordingPlayout(const char* fileName, const CodecInst* codecInst);
  int StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst);
  int StopRecordingPlayout();

  // Hooks of type 0 (playout) and 2 (capture); other types are the mixers'.
  int RegisterExternalMediaProcessing(ProcessingTypes type, VoEMediaProcess& processObject);
  int DeRegisterExternalMediaProcessing(ProcessingTypes type);

  // Receive-side noise suppression and gain control.
  int SetRxNsStatus(bool enable, int mode);
  int GetRxNsStatus(bool& enabled, int& mode);
  int SetRxAgcStatus(bool enable, int mode);
  int GetRxAgcStatus(bool& enabled, int& mode);
  int SetRxAgcConfig(const AgcConfig& config);
  int GetRxAgcConfig(AgcConfig& config);
  int VoiceActivityIndicator(int& activity) const;

  // RTP dumps: direction 0 incoming, 1 outgoing.
  int StartRTPDump(const char* fileName, int direction);
  int StopRTPDump(int direction);
  bool RTPDumpIsActive(int direction);

  // FileCallback.
  void PlayNotification(int32_t id, uint32_t durationMs) override;
  void RecordNotification(int32_t id, uint32_t durationMs) override;
  void PlayFileEnded(int32_t id) override;
  void RecordFileEnded(int32_t id) override;

  // RTP/RTCP settings and statistics, socket options.
  int RegisterRTPObserver(VoERTPObserver& observer);
  int DeRegisterRTPObserver();
  int RegisterRTCPObserver(VoERTCPObserver& observer);
  int DeRegisterRTCPObserver();
  int SetLocalSSRC(unsigned int ssrc);
  int GetLocalSSRC(unsigned int& ssrc);
  int GetRemoteSSRC(unsigned int& ssrc);
  int GetRemoteCSRCs(unsigned int arrCSRC[15]);
  int SetRTPAudioLevelIndicationStatus(bool enable, unsigned char ID);
  int GetRTPAudioLevelIndicationStatus(bool& enabled, unsigned char& ID);
  int SetRTCPStatus(bool enable);
  int GetRTCPStatus(bool& enabled);
  int SetRTCP_CNAME(const char cName[256]);
  int GetRTCP_CNAME(char cName[256]);
  int GetRemoteRTCP_CNAME(char cName[256]);
  int GetRemoteRTCPData(unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                        unsigned int& playoutTimestamp, unsigned int* jitter, unsigned short* fractionLost);
  int SendApplicationDefinedRTCPPacket(unsigned char subType, unsigned int name, const char* data,
                                       unsigned short dataLengthInBytes);
  int GetRTPStatistics(unsigned int& averageJitterMs, unsigned int& maxJitterMs, unsigned int& discardedPackets);
  int GetRTPStatistics(CallStatistics& stats);
  int GetRemoteRTCPSenderInfo(SenderInfo* senderInfo);
  int GetRemoteRTCPReportBlocks(std::vector<ReportBlock>* reportBlocks);
  int GetRoundTripTimeSummary(int& minMs, int& maxMs, int& avgMs);
  int ResetRTCPStatistics();
  int ResetDeadOrAliveCounters();
  int SetFECStatus(bool enable, int redPayloadtype);
  int GetFECStatus(bool& enabled, int& redPayloadtype);
  int SetInitTimestamp(unsigned int timestamp);
  int SetInitSequenceNumber(short sequenceNumber);
  int GetNetworkStatistics(ACMNetworkStats& stats);
  int GetSourceInfo(int& rtpPort, int& rtcpPort, char ipAddr[64]);
  int EnableIPv6();
  bool IPv6IsEnabled() const;
  int SetSourceFilter(int rtpPort, int rtcpPort, const char ipAddr[64]);
  int GetSourceFilter(int& rtpPort, int& rtcpPort, char ipAddr[64]);
  int SetSendTOS(int DSCP, int priority, bool useSetSockopt);
  int GetSendTOS(int& DSCP, int& priority, bool& useSetSockopt);
  int SetSendGQoS(bool enable, int serviceType, int overrideDSCP);
  int GetSendGQoS(bool& enabled, int& serviceType, int& overrideDSCP);

  // The modules, for the sub-interfaces.
  RtpRtcp* RtpRtcpModulePtr() const { return rtp_rtcp_module_.get(); }
  AudioCodingModule* AudioCodingModulePtr() const { return audio_coding_.get(); }

  // RtpData.
  int32_t OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                const DedEriRTPHeader* rtpHeader) override;
  // RtpFeedback.
  int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char payloadName[32], int frequency,
                              uint8_t channels, uint32_t rate) override;
  void OnPacketTimeout(int32_t id) override;
  void OnReceivedPacket(int32_t id, RtpRtcpPacketType packetType) override;
  void OnPeriodicDeadOrAlive(int32_t id, RTPAliveType alive) override;
  void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) override;
  void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) override;
  // RtcpFeedback.
  void OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                 const uint8_t* data) override;
  // UdpTransportData.
  void IncomingRTPPacket(const int8_t* incomingRtpPacket, int32_t rtpPacketLength, const char* fromIP,
                         uint16_t fromPort) override;
  void IncomingRTCPPacket(const int8_t* incomingRtcpPacket, int32_t rtcpPacketLength, const char* fromIP,
                          uint16_t fromPort) override;
  // Transport.
  int SendPacket(int channel, const void* data, int length) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;
  // RtpAudioFeedback.
  void OnReceivedTelephoneEvent(int32_t id, uint8_t event, bool endOfEvent) override;
  void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t lengthMs, uint8_t volume) override;
  // AudioPacketizationCallback.
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* payloadData,
                   uint16_t payloadSize, const FragmentationInfo* fragmentation) override;
  // ACMVADCallback.
  int32_t InFrameType(int16_t frameType) override;
  // ConferenceParticipant.
  int32_t GetAudioFrame(int32_t id, AudioFrame& audioFrame) override;
  int32_t NeededFrequency(int32_t id) override;

 private:
  int32_t TraceId() const;
  void SetLastError(int32_t error, TraceLevel level, const char* msg) const;
  int32_t GetPlayoutTimeStamp(uint32_t& playoutTimestamp);
  int32_t UpdatePacketDelay(uint32_t timestamp, uint16_t sequenceNumber);
  int32_t ReceiveClockRate(bool playout);
  void UpdateRxVadDetection(const AudioFrame& audioFrame);
  int InsertInbandDtmfTone();
  bool SendCodecIsIsac(const char* operation, CodecInst& codec);
  // Runs one of the encryption's four operations on a packet into `buffer` (made on first use),
  // under the callback lock; false when the packet is to be dropped (too long, or a result of no
  // bytes or longer than the buffer).
  using CryptOperation = void (Encryption::*)(int, unsigned char*, unsigned char*, int, int*);
  // Sends through the application's transport (`sockets` null) or the channel's own sockets; a
  // failure is traced at `level` with the text for the way it went, and answers -1.
  int Transmit(int (Transport::*send)(int, const void*, int), Transport* sockets, const void* data, int length,
               TraceLevel level, const char* externalFailed, const char* socketsFailed);
  bool Crypt(CryptOperation operation, std::unique_ptr<uint8_t[]>& buffer, const void* in, int length,
             const void*& out, int& outLength);
  int MixOrReplaceAudioWithFile(int mixingFrequency);
  int MixAudioWithFile(AudioFrame& audioFrame, int mixingFrequency);
  int ApmProcessRx(AudioFrame& audioFrame);
  // Adds the channel as the mixer's anonymous participant for the local file; -1 (10035) after
  // dropping the file when the mixer refuses.
  int RegisterFilePlayingToMixer();
  int StartPlayingLocally(const char* fileName, InStream* stream, bool loop, FileFormat format, int startPosition,
                          float volumeScaling, int stopPosition, const CodecInst* codecInst);
  int StartPlayingAsMicrophone(const char* fileName, InStream* stream, bool loop, FileFormat format,
                               int startPosition, float volumeScaling, int stopPosition, const CodecInst* codecInst);
  // Makes `player` afresh for the format and starts it on the file or stream with the channel as its
  // file callback, under the file lock: -1 with 8005 (`formatError`) or 10016.
  int StartPlayer(FilePlayer*& player, int32_t id, const char* fileName, InStream* stream, bool loop,
                  FileFormat format, int startPosition, float volumeScaling, int stopPosition,
                  const CodecInst* codecInst, const char* formatError);
  int StartRecording(const char* fileName, OutStream* stream, const CodecInst* codecInst);
  // Writes a packet to the dump of a direction (nothing while it is inactive).
  void DumpPacket(RtpDump* dump, const void* data, int length, const char* failure);
  template <typename F>
  int SetISACLimit(const char* operation, const char* what, int value, int low, int high16, int high32, F set);
  // Sets an observer slot under the callback lock: 8088 with `alreadyEnabled` when it is taken.
  template <typename T>
  int RegisterObserver(T*& slot, T& observer, const char* alreadyEnabled);
  // Clears it: a warning 8088 with `alreadyDisabled` when it is empty; 0 either way.
  template <typename T>
  int DeRegisterObserver(T*& slot, const char* alreadyDisabled);

  std::unique_ptr<CriticalSectionWrapper> file_crit_sect_;
  std::unique_ptr<CriticalSectionWrapper> callback_crit_sect_;
  const int32_t instance_id_;
  const int32_t channel_id_;
  const int32_t module_id_;

  std::unique_ptr<AudioCodingModule> audio_coding_;
  uint8_t num_socket_threads_ = 1;
  UdpTransport* socket_transport_ = nullptr;
  AudioLevel output_audio_level_;
  std::atomic<bool> external_transport_{false};
  AudioFrame audio_frame_;
  DtmfInbandQueue inband_dtmf_queue_;
  DtmfInband inband_dtmf_generator_;

  uint32_t send_timestamp_ = 0;
  uint8_t send_telephone_event_payload_type_ = 106;
  std::atomic<uint32_t> playout_timestamp_rtp_{0};
  std::atomic<uint32_t> playout_timestamp_rtcp_{0};
  std::atomic<uint32_t> discarded_packets_{0};

  Statistics* engine_statistics_ = nullptr;
  OutputMixer* output_mixer_ = nullptr;
  TransmitMixer* transmit_mixer_ = nullptr;
  ProcessThread* module_process_thread_ = nullptr;
  AudioDeviceModule* audio_device_module_ = nullptr;
  VoiceEngineObserver* voice_engine_observer_ = nullptr;
  CriticalSectionWrapper* engine_callback_crit_sect_ = nullptr;
  Transport* transport_ = nullptr;

  AudioProcessing* rx_audio_processing_ = nullptr;
  AudioProcessing* tx_audio_processing_ = nullptr;  // made for the audio-level indication
  std::atomic<bool> include_audio_level_indication_{false};
  VoERTPObserver* rtp_observer_ = nullptr;    // under the callback lock
  VoERTCPObserver* rtcp_observer_ = nullptr;  // under the callback lock
  VoERxVadCallback* rx_vad_observer_ = nullptr;
  int old_vad_decision_ = -1;
  std::atomic<int> send_frame_type_{0};

  std::atomic<bool> output_is_on_hold_{false};
  std::atomic<bool> input_is_on_hold_{false};
  std::atomic<bool> playing_{false};
  bool sending_ = false;  // under the callback lock
  std::atomic<bool> receiving_{false};
  std::atomic<bool> mute_{false};
  std::atomic<float> pan_left_{1.0f};
  std::atomic<float> pan_right_{1.0f};
  std::atomic<float> output_gain_{1.0f};
  std::atomic<bool> play_outband_dtmf_event_{false};
  std::atomic<bool> play_inband_dtmf_event_{false};
  std::atomic<uint8_t> extra_payload_type_{0};
  std::atomic<bool> insert_extra_rtp_packet_{false};
  std::atomic<bool> extra_marker_bit_{false};
  std::atomic<uint32_t> last_local_timestamp_{0};
  std::atomic<int8_t> last_payload_type_{0};
  std::atomic<bool> rtp_packet_timed_out_{false};
  bool rtp_packet_timeout_is_enabled_ = false;
  int rtp_timeout_seconds_ = 0;
  VoEConnectionObserver* connection_observer_ = nullptr;
  std::atomic<uint32_t> count_alive_detections_{0};
  std::atomic<uint32_t> count_dead_detections_{0};
  std::atomic<int> output_speech_type_{0};
  std::atomic<uint32_t> average_delay_ms_{0};  // tenths of a millisecond once filtered
  uint16_t previous_sequence_number_ = 0;
  uint32_t previous_timestamp_ = 0;
  std::atomic<uint16_t> recv_packet_delay_ms_{20};
  std::atomic<bool> rx_vad_detection_{false};

  // External encryption, under the callback lock. The scratch buffers hold a packet of the
  // largest size and room to grow.
  static constexpr int kMaxCryptPacketBytes = 1500;
  static constexpr int kCryptBufferBytes = kMaxCryptPacketBytes + 512;
  Encryption* encryption_ = nullptr;
  std::atomic<bool> encrypting_{false};
  std::atomic<bool> decrypting_{false};
  std::unique_ptr<uint8_t[]> encrypted_rtp_, decrypted_rtp_, encrypted_rtcp_, decrypted_rtcp_;

  // Files, under the file lock; the flags are also read without it.
  FilePlayer* input_file_player_ = nullptr;
  FilePlayer* output_file_player_ = nullptr;
  FileRecorder* output_file_recorder_ = nullptr;
  const int32_t input_file_player_id_;
  const int32_t output_file_player_id_;
  const int32_t output_file_recorder_id_;
  std::atomic<bool> input_file_playing_{false};
  std::atomic<bool> output_file_playing_{false};
  std::atomic<bool> output_file_recording_{false};
  std::atomic<bool> mix_file_with_microphone_{false};

  // External media hooks, under the callback lock.
  VoEMediaProcess* input_external_media_callback_ = nullptr;
  VoEMediaProcess* output_external_media_callback_ = nullptr;

  std::atomic<bool> rx_apm_is_enabled_{false};
  std::atomic<bool> rx_agc_is_enabled_{false};
  std::atomic<bool> rx_ns_is_enabled_{false};

  RtpDump* rtp_dump_in_ = nullptr;
  RtpDump* rtp_dump_out_ = nullptr;

  // Last: the module calls back into the fields above while it lives.
  std::unique_ptr<RtpRtcp> rtp_rtcp_module_;
};

template <typename T>
inline int VoiceChannel::RegisterObserver(T*& slot, T& observer, const char* alreadyEnabled) {
  CriticalSectionScoped cs(*callback_crit_sect_);
  if (slot != nullptr) {
    SetLastError(kVeInvalidOperation, kTraceError, alreadyEnabled);
    return -1;
  }
  slot = &observer;
  return 0;
}

template <typename T>
inline int VoiceChannel::DeRegisterObserver(T*& slot, const char* alreadyDisabled) {
  CriticalSectionScoped cs(*callback_crit_sect_);
  if (slot == nullptr) {
    SetLastError(kVeInvalidOperation, kTraceWarning, alreadyDisabled);
    return 0;
  }
  slot = nullptr;
  return 0;
}

}  // namespace voe
}  // namespace dederi
