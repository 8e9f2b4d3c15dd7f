// The audio coding module's implementation: send path (codec registration, channel and rate
// conversion, encoding, comfort noise and RED) and receive path (decoder registration with
// master and slave NetEq instances for stereo, codec changes, bare payloads, output
// resampling and statistics).
//
// The module lock guards all module state, the callback lock the two callbacks. Process
// releases the module lock before it calls back, so a callback may call into the module.
// Lock order: module lock, then a wrapper's lock, then NetEq's decode lock; the hand-over to
// NetEq (RecIn, RecOut) happens outside the module lock under NetEq's own lock.
#pragma once

#include <cstdint>

#include "media/coding/acm_codec_database.h"
#include "media/coding/acm_neteq.h"
#include "media/coding/acm_resampler.h"
#include "media/coding/audio_coding_module.h"

namespace dederi {

class ACMCodecBase;
class CriticalSectionWrapper;

class AudioCodingModuleImpl : public AudioCodingModule {
 public:
  explicit AudioCodingModuleImpl(int32_t id);
  ~AudioCodingModuleImpl() override;

  AudioCodingModuleImpl(const AudioCodingModuleImpl&) = delete;
  AudioCodingModuleImpl& operator=(const AudioCodingModuleImpl&) = delete;

  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t InitSender() override;
  int32_t ResetEncoder() override;
  int32_t RegisterSendCodec(const CodecInst& codec) override;
  int32_t SendCodec(CodecInst* codec) const override;
  int32_t SendFrequency() const override;
  int32_t SendBitrate() const override;
  int32_t SetReceivedBandwidthEstimate(int32_t bitsPerSecond) override;
  int32_t RegisterPacketizationCallback(AudioPacketizationCallback* callback) override;
  int32_t Add10MsData(const AudioFrame& frame) override;
  int32_t SetREDStatus(bool enable) override;
  bool REDStatus() const override;
  int32_t SetVAD(bool enableDTX, bool enableVAD, int vadMode) override;
  int32_t VADStatus(bool* dtxEnabled, bool* vadEnabled, int* vadMode) const override;
  int32_t ReplaceInternalDTXWithDedEri(bool useDedEriDTX) override;
  int32_t IsInternalDTXReplacedWithDedEri(bool* usesDedEriDTX) override;
  int32_t RegisterVADCallback(ACMVADCallback* callback) override;

  int32_t InitializeReceiver() override;
  int32_t ResetDecoder() override;
  int32_t ReceiveFrequency() const override;
  int32_t PlayoutFrequency() const override;
  int32_t RegisterReceiveCodec(const CodecInst& codec) override;
  int32_t RemoveReceiveCodec(uint8_t payloadType) override;
  int32_t LastReceiveCodec(CodecInst* codec) const override;
  int32_t IncomingPacket(const uint8_t* payload, int32_t length, const DedEriRTPHeader& header) override;
  int32_t IncomingBarePayload(const uint8_t* payload, int32_t length, uint8_t payloadType,
                              uint32_t timestamp = 0) override;
  int32_t SetMinimumDelay(int32_t timeMs) override;
  int32_t RegisterToneCallback(void* callback, int mode) override;
  int32_t SetAVTPlayout(bool enable) override;
  bool AVTPlayout() const override;
  int32_t SetBackgroundNoiseMode(int mode) override;
  int32_t BackgroundNoiseMode(int* mode) override;
  int32_t PlayoutTimestamp(uint32_t* timestamp) override;
  int32_t DecoderEstimatedBandwidth() const override;
  int32_t SetPlayoutMode(int mode) override;
  int PlayoutMode() const override;
  int32_t PlayoutData10Ms(int32_t desiredFreqHz, AudioFrame* frame) override;
  int32_t SetVADMode(int mode) override;
  int VADMode() const override;

  int32_t SetISACMaxRate(uint32_t bitsPerSecond) override;
  int32_t SetISACMaxPayloadSize(uint16_t bytes) override;
  int32_t ConfigISACBandwidthEstimator(uint8_t initFrameSizeMs, uint16_t initRateBitsPerSecond,
                                       bool enforceFrameSize) override;
  int32_t NetworkStatistics(ACMNetworkStats* statistics) const override;

 private:
  static constexpr int kMaxCodecs = ACMCodecDB::kMaxNumCodecs;
  static constexpr uint8_t kNoPayloadType = 255;
  static constexpr uint32_t kInitialTimestamp = 0xD87F3F9F;
  // Two local buffers of 10 ms of 48 kHz stereo for channel conversion and resampling.
  static constexpr int kLocalBufferSamples = 2 * 960;

  int32_t InitializeReceiverSafe();
  bool HaveValidSendCodec(const char* operation) const;
  // A new wrapper with the module id and NetEq's decode lock; null (traced) when none.
  ACMCodecBase* CreateCodec(const CodecInst& codec);
  void ResetFragmentation();
  int32_t RegisterRecCodecMSSafe(const CodecInst& codec, int row, int mirror, bool master);
  int32_t UnregisterReceiveCodecSafe(int row);
  int32_t UpdateUponReceivingCodec(int row);
  // The slot of the row registered with this payload type, searching rows 0..49; -1 when none.
  int FindRegisteredRow(uint8_t payloadType) const;

  int32_t id_;
  CriticalSectionWrapper* acm_crit_sect_;
  CriticalSectionWrapper* callback_crit_sect_;
  AudioPacketizationCallback* packetization_callback_ = nullptr;
  ACMVADCallback* vad_callback_ = nullptr;

  // Send side.
  uint32_t last_timestamp_ = kInitialTimestamp;     // of the last output to the encoder
  uint32_t last_in_timestamp_ = kInitialTimestamp;  // of the last input frame
  CodecInst send_codec_inst_;
  int current_send_codec_idx_ = -1;
  bool send_codec_registered_ = false;
  uint8_t cng_nb_pltype_;
  uint8_t cng_wb_pltype_;
  uint8_t cng_swb_pltype_;
  uint8_t cng_fb_pltype_;
  uint8_t red_pltype_;
  bool vad_enabled_ = false;
  bool dtx_enabled_ = false;
  int vad_mode_ = 0;
  bool stereo_send_ = false;
  ACMCodecBase* codecs_[kMaxCodecs] = {};
  int16_t mirror_codec_idx_[kMaxCodecs];
  bool red_enabled_ = false;
  bool is_first_red_ = true;
  uint8_t* red_buffer_;
  FragmentationInfo fragmentation_;      // lengths[1] is the redundant block kept for the next packet
  FragmentationInfo red_fragmentation_;  // what SendData receives, filled under the callback lock
  uint32_t last_fec_timestamp_ = 0;
  uint8_t previous_pltype_ = kNoPayloadType;
  ACMAudioResampler input_resampler_;
  ACMAudioResampler output_resampler_;
  ACMNetEQ neteq_;

  // Receive side.
  int16_t registered_pltypes_[kMaxCodecs];
  ACMCodecBase* slave_codecs_[kMaxCodecs] = {};
  uint8_t stereo_receive_[kMaxCodecs] = {};
  bool stereo_receive_registered_ = false;
  int expected_channels_ = 1;
  int current_receive_codec_idx_ = -1;
  uint8_t last_recv_audio_codec_pltype_ = kNoPayloadType;
  uint8_t receive_red_pltype_ = kNoPayloadType;
  bool receiver_initialized_ = false;
  DedEriRTPHeader* bare_header_ = nullptr;
  int16_t bare_timestamp_step_ = 0;
  AudioFrame audio_frame_;  // NetEq's output
};

}  // namespace dederi
