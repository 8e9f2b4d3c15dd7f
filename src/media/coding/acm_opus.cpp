/*
 * Connects the codec base class and NetEq to the Opus adapter. The init methods create the encoder
 * and decoder themselves, so the separate create steps have nothing to do. Encoding reads from the
 * base class's input buffer, while decoding runs through two hooks that CodeDef hands to NetEq
 * along with the decoder, which must be initialised first.
 */
#include "media/coding/acm_opus.h"

#include "media/coding/acm_codec_database.h"
#include "media/coding/neteq/codec_db.h"
#include "media/coding/opus_adapter.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

int16_t DecodeHook(void* state, const uint8_t* payload, int16_t lengthBytes, int16_t* out, int16_t* speechType) {
  return OpusAdapter::Decode(static_cast<OpusDecInst*>(state), payload, lengthBytes, out, speechType);
}

int16_t InitHook(void* state) {
  return OpusAdapter::DecoderInit(static_cast<OpusDecInst*>(state));
}

}  // namespace

// A wrong id still yields an object, but with both the rate and the bitrate set to -1.
ACMOpusCodec::ACMOpusCodec(int16_t codecId) : ACMCodecBase(codecId), sampling_freq_hz_(32000), bitrate_(20000) {
  if (codecId != ACMCodecDB::kOpus) {
    sampling_freq_hz_ = -1;
    bitrate_ = -1;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Wrong codec id for Opus.");
  }
}

ACMOpusCodec::~ACMOpusCodec() {
  OpusAdapter::EncoderFree(encoder_);
  OpusAdapter::DecoderFree(decoder_);
}

int16_t ACMOpusCodec::InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) {
  const int16_t n =
      OpusAdapter::Encode(encoder_, in_audio_ + in_audio_ix_read_, frame_len_smpl_, kACMMaxPayloadBytes, bitstream);
  if (n < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: Encode error for Opus");
    *lengthBytes = 0;
    return -1;
  }
  *lengthBytes = n;
  // The frame length counts samples per channel, so 960 samples in stereo move the index by 1920.
  // After an error it stays put.
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_ * num_channels_);
  return n;
}

// Replaces an existing encoder, since the channel count is fixed at creation. Nulling the pointer
// first keeps a failed creation from leaving a freed one behind.
int16_t ACMOpusCodec::InternalInitEncoder(ACMCodecParams* params) {
  if (encoder_) {
    OpusAdapter::EncoderFree(encoder_);
    encoder_ = nullptr;
  }
  int16_t r = OpusAdapter::EncoderCreate(&encoder_, params->codecInstant.channels);
  if (r < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Encoder creation failed for Opus");
    return r;
  }
  r = OpusAdapter::SetBitRate(encoder_, params->codecInstant.rate);
  if (r < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Setting initial bitrate failed for Opus");
    return r;
  }
  bitrate_ = params->codecInstant.rate;
  return 0;
}

int16_t ACMOpusCodec::InternalInitDecoder(ACMCodecParams* params) {
  if (decoder_) {
    OpusAdapter::DecoderFree(decoder_);
    decoder_ = nullptr;
  }
  if (OpusAdapter::DecoderCreate(&decoder_, params->codecInstant.channels) < 0) return -1;
  return OpusAdapter::DecoderInit(decoder_) < 0 ? -1 : 0;
}

int16_t ACMOpusCodec::SetBitRateSafe(int32_t bitsPerSecond) {
  // Both limits are accepted: 6000 passes, 5999 does not.
  if (bitsPerSecond < 6000 || bitsPerSecond > 510000) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetBitRateSafe: Invalid rate Opus");
    return -1;
  }
  bitrate_ = bitsPerSecond;
  if (OpusAdapter::SetBitRate(encoder_, bitsPerSecond) < 0) return -1;
  encoder_params_.codecInstant.rate = bitsPerSecond;
  return 0;
}

int16_t ACMOpusCodec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  if (!decoder_initialized_ || decoder_ == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "CodeDef: Decoder uninitialized for Opus");
    return -1;
  }
  def = NetEqCodecDef{};
  def.codec = kNetEqOpus;
  def.payloadType = codec.pltype;
  def.decode = DecodeHook;
  def.init = InitHook;
  // Still owned by this object; InternalInitDecoder and DestroyDecoder free it, so the definition
  // has to be registered again after either.
  def.state = decoder_;
  def.sampleRate = static_cast<uint16_t>(sampling_freq_hz_);
  return 0;
}

void ACMOpusCodec::DestroyEncoder() {
  OpusAdapter::EncoderFree(encoder_);
  // Cleared so that the destructor does not free the same encoder twice.
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

void ACMOpusCodec::DestroyDecoder() {
  OpusAdapter::DecoderFree(decoder_);
  decoder_ = nullptr;
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

}  // namespace dederi
