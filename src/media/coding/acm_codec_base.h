// Base of every codec wrapper of the audio coding module. It buffers 10 ms input blocks with
// their timestamps until a frame is complete, runs the voice activity detector over the frame,
// replaces passive frames by comfort-noise SID frames when DTX is on, hands the rest to the
// codec's own encoder and classifies the result; it also creates, initialises and releases the
// codec's encoder and decoder and describes the decoder to NetEq.
//
// Locks: the wrapper lock serialises all use of one wrapper. NetEq's decode lock (owned by the
// module's NetEq wrapper) is taken shared while encoding or (re)initialising the encoder and
// exclusively while (re)initialising or releasing the decoder, because NetEq decodes with the
// same codec instances while it holds that lock exclusively. Order: module lock, wrapper lock,
// decode lock.
#pragma once

#include <cstdint>

#include "media/coding/acm_common_defs.h"
#include "media/coding/neteq/neteq.h"

namespace dederi {

class ACMNetEQ;
class RWLockWrapper;
struct CngEncState;
struct VadInst;

// Scopes on NetEq's decode lock that tolerate a wrapper used before the module handed it the
// lock (null).
class SharedDecodeLock {
 public:
  explicit SharedDecodeLock(RWLockWrapper* lock);
  ~SharedDecodeLock();
  SharedDecodeLock(const SharedDecodeLock&) = delete;
  SharedDecodeLock& operator=(const SharedDecodeLock&) = delete;

 private:
  RWLockWrapper* lock_;
};

class ExclusiveDecodeLock {
 public:
  explicit ExclusiveDecodeLock(RWLockWrapper* lock);
  ~ExclusiveDecodeLock();
  ExclusiveDecodeLock(const ExclusiveDecodeLock&) = delete;
  ExclusiveDecodeLock& operator=(const ExclusiveDecodeLock&) = delete;

 private:
  RWLockWrapper* lock_;
};

class ACMCodecBase {
 public:
  explicit ACMCodecBase(int16_t codecId);
  virtual ~ACMCodecBase();

  ACMCodecBase(const ACMCodecBase&) = delete;
  ACMCodecBase& operator=(const ACMCodecBase&) = delete;

  // Encodes one frame when enough audio is buffered. Returns the payload length (1 with
  // kNoEncoding asks the module to send an empty frame), 0 when there is nothing to send
  // yet, -1 on failure. bitstream must hold kACMMaxPayloadBytes.
  int16_t Encode(uint8_t* bitstream, int16_t* lengthBytes, uint32_t* timestamp, ACMEncodingType* encodingType);
  // Buffers 10 ms. 0, -1 when the block is not 10 ms at the codec's rate, or minus the number
  // of old samples dropped because the buffer was full.
  int32_t Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel, uint8_t channels);
  // 0, or 1 when DTX switched the detector on although VAD was not asked for; -1 on failure.
  int16_t InitEncoder(ACMCodecParams* params, bool force);
  int16_t InitDecoder(ACMCodecParams* params, bool force);
  int16_t ResetEncoder();
  int16_t ResetDecoder(int16_t payloadType);
  // 0, 1 (detector forced on by DTX) or -1.
  int16_t SetVAD(bool enableDTX, bool enableVAD, int mode);
  // 0 with the encoder's parameters (rate refreshed), -1 when the encoder is not initialised.
  int16_t EncoderParams(ACMCodecParams* params);
  // True with the decoder's parameters for that payload type.
  bool DecoderParams(ACMCodecParams* params, uint8_t payloadType);
  bool DecoderInitialized();
  // Samples per channel still missing for the next frame.
  int16_t SamplesLeftToEncode();
  int16_t SetBitRate(int32_t bitsPerSecond);
  int32_t EstimatedBandwidth();
  int32_t SetEstimatedBandwidth(int32_t bitsPerSecond);
  // A redundant version of the last frame for RED; -1 when the codec has none.
  int32_t RedundantPayload(uint8_t* payload, int16_t* lengthBytes);
  // 1 (detector forced on), 0, or -1.
  int32_t ReplaceInternalDTXWithDedEri(bool replace);
  int32_t IsInternalDTXReplacedWithDedEri(bool* replaced);
  void StoreDecoderParam(const ACMCodecParams& params);
  void SetIsMaster(bool isMaster);
  void SetUniqueId(int32_t id) { unique_id_ = id; }
  // The module's NetEq decode lock; not owned.
  void SetNetEqDecodeLock(RWLockWrapper* lock) { neteq_decode_lock_ = lock; }
  // Fills the decoder entry and adds it to NetEq's master or slave database.
  int16_t RegisterInNetEq(ACMNetEQ* netEq, const CodecInst& codec);
  // Releases the encoder side (detector, comfort-noise encoder, encoder instance).
  void DestructEncoder();
  void DestructDecoder();
  bool HasInternalDTX() const { return has_internal_dtx_; }
  int32_t DroppedSamples() const { return dropped_samples_; }

  // Codec-specific operations with a default for codecs that do not have them.
  // Separates a received stereo payload in place into all left then all right.
  virtual void SplitStereoPayload(uint8_t* payload, int32_t* lengthBytes);
  virtual int16_t UpdateDecoderRate(int row);
  virtual int16_t UpdateEncoderRate(int32_t hz);
  virtual int16_t EncoderSampFreq(uint16_t* hz);
  virtual int32_t ConfigISACBandwidthEstimator(uint8_t initFrameMs, uint16_t initRate, bool enforceFrameSize);
  virtual int32_t SetISACMaxPayloadSize(uint16_t bytes);
  virtual int32_t SetISACMaxRate(uint32_t bitsPerSecond);
  virtual int16_t REDPayloadISAC(int32_t rate, int16_t bandwidthIndex, uint8_t* payload, int16_t* lengthBytes);
  // No wrapper shares its decoder with the second-channel slot.
  virtual bool SharesDecoderWithSlave() const { return false; }

 protected:
  virtual int32_t Add10MsAudio(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel, uint8_t channels);
  virtual int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) = 0;
  virtual bool DecoderParamsSafe(ACMCodecParams* params, uint8_t payloadType);
  virtual void DestroyEncoder() = 0;
  virtual void DestroyDecoder() = 0;
  virtual int16_t SetBitRateSafe(int32_t bitsPerSecond);
  virtual int32_t EstimatedBandwidthSafe() { return -1; }
  virtual int32_t SetEstimatedBandwidthSafe(int32_t) { return -1; }
  virtual int32_t RedundantPayloadSafe(uint8_t*, int16_t*) { return -1; }
  virtual int16_t ReplaceInternalDTXSafe(bool) { return -1; }
  virtual int16_t IsInternalDTXReplacedSafe(bool* replaced);
  virtual int16_t StartDTX();
  virtual int16_t StopDTX();
  // Encodes from in_audio_[in_audio_ix_read_] and advances the read index.
  virtual int16_t InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) = 0;
  virtual int16_t InternalInitEncoder(ACMCodecParams* params) = 0;
  virtual int16_t InternalInitDecoder(ACMCodecParams* params) = 0;
  virtual int16_t InternalCreateEncoder() = 0;
  virtual int16_t InternalCreateDecoder() = 0;
  virtual int16_t ResetEncoderInstance();
  virtual bool AcceptsEncoderChange(const ACMCodecParams&) { return true; }
  virtual void RefreshRate(int32_t*) {}
  virtual void StoreDecoderParams(const ACMCodecParams& params);

  // Reorders interleaved samples of `bytesPerSample` bytes (L0 R0 L1 R1 ...) into all left
  // samples followed by all right ones, in place; payloads above kACMStereoSplitBytes are left.
  static void SeparateChannels(uint8_t* payload, int32_t lengthBytes, int bytesPerSample);

  // The base forms behind the overridable ones (G.729 switches between them).
  int16_t BaseStartDTX();
  int16_t BaseStopDTX();
  int16_t SetVADSafe(bool enableDTX, bool enableVAD, int mode);

  int16_t EncodeSafe(uint8_t* bitstream, int16_t* lengthBytes, uint32_t* timestamp, ACMEncodingType* encodingType);
  int16_t InitEncoderSafe(ACMCodecParams* params, bool force);
  int16_t InitDecoderSafe(ACMCodecParams* params, bool force);
  int16_t ResetEncoderSafe();
  int16_t EncoderParamsSafe(ACMCodecParams* params);
  int16_t EnableVAD(int mode);
  void DisableVAD();
  // Detector and comfort noise over the buffered frame. samplesProcessed gets the samples
  // that comfort noise took; the status is that of the last detector or comfort-noise call.
  int16_t ProcessFrameVADDTX(uint8_t* bitstream, int16_t* lengthBytes, int16_t* samplesProcessed);

  // Input buffer: interleaved samples, one timestamp per 10 ms block.
  int16_t in_audio_[kACMMaxInAudioSamples];
  uint32_t in_timestamp_[kACMMaxTimestamps];
  int16_t in_audio_ix_write_ = 0;
  int16_t in_audio_ix_read_ = 0;
  int16_t in_timestamp_ix_write_ = 0;
  int32_t dropped_samples_ = 0;
  int16_t frame_len_smpl_ = -1;  // per channel
  int16_t num_channels_ = 1;
  int16_t codec_id_;

  bool encoder_exist_ = false;
  bool decoder_exist_ = false;
  bool encoder_initialized_ = false;
  bool decoder_initialized_ = false;
  bool registered_in_neteq_ = false;
  bool has_internal_dtx_ = false;
  bool is_master_ = true;
  bool sent_cn_previous_ = false;
  bool prev_frame_cng_ = false;

  VadInst* ptr_vad_inst_ = nullptr;
  bool vad_enabled_ = false;
  int32_t vad_mode_ = 0;
  int16_t vad_label_[kACMMaxVadBlocks];
  bool dtx_enabled_ = false;
  CngEncState* ptr_dtx_inst_ = nullptr;
  uint8_t num_lpc_params_ = kACMNewCNGNumPLCParams;

  ACMCodecParams encoder_params_;
  ACMCodecParams decoder_params_;
  RWLockWrapper* neteq_decode_lock_ = nullptr;
  RWLockWrapper* codec_wrapper_lock_;
  uint32_t last_encoded_timestamp_ = 0;
  uint32_t last_timestamp_ = 0xD87F3F9F;
  bool is_audio_buff_fresh_ = true;
  int32_t unique_id_ = 0;
};

// A codec without encoder or decoder state (G.711, L16, RED, telephone events): creating,
// initialising and destroying only set and clear the base's flags.
class ACMStatelessCodec : public ACMCodecBase {
 protected:
  using ACMCodecBase::ACMCodecBase;
  int16_t InternalInitEncoder(ACMCodecParams*) override { return 0; }
  int16_t InternalInitDecoder(ACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  int16_t InternalCreateDecoder() override { return 0; }
  void DestroyEncoder() override {
    encoder_exist_ = false;
    encoder_initialized_ = false;
  }
  void DestroyDecoder() override {
    decoder_exist_ = false;
    decoder_initialized_ = false;
  }
};

}  // namespace dederi
