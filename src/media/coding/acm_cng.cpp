/*
 * Lets NetEQ decode comfort noise by giving it the state of a CNG decoder. The base class creates
 * and initializes that decoder through the Internal hooks, and CodeDef then describes it; until
 * initialization has succeeded, CodeDef refuses.
 */
#include "media/coding/acm_cng.h"

#include <cstdlib>

#include "media/coding/acm_codec_database.h"
#include "media/coding/codecs/cng/cng.h"
#include "media/coding/neteq/codec_db.h"

namespace dederi {

ACMCNGCodec::ACMCNGCodec(int16_t codecId)
    : ACMCodecBase(codecId), sampling_freq_hz_(ACMCodecDB::CodecFrequency(codecId)) {}

ACMCNGCodec::~ACMCNGCodec() {
  std::free(encoder_);
  std::free(decoder_);
}

int16_t ACMCNGCodec::InternalCreateEncoder() {
  if (encoder_ == nullptr && CngCreateEncoder(&encoder_) < 0) {
    encoder_ = nullptr;
    return -1;
  }
  return 0;
}

int16_t ACMCNGCodec::InternalCreateDecoder() {
  if (decoder_ == nullptr && CngCreateDecoder(&decoder_) < 0) {
    decoder_ = nullptr;
    return -1;
  }
  return 0;
}

int16_t ACMCNGCodec::InternalInitDecoder(ACMCodecParams*) {
  return CngInitDecoder(decoder_);
}

int16_t ACMCNGCodec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  if (!decoder_initialized_) return -1;
  if (sampling_freq_hz_ != 8000 && sampling_freq_hz_ != 16000 && sampling_freq_hz_ != 32000 &&
      sampling_freq_hz_ != 48000) {
    return -1;
  }
  def = NetEqCodecDef{};
  def.codec = kNetEqCNG;
  def.payloadType = codec.pltype;
  // Passes the pointer itself, so the definition refers to this object's decoder and goes stale
  // once DestroyDecoder frees it.
  def.state = decoder_;
  def.sampleRate = static_cast<uint16_t>(sampling_freq_hz_);
  return 0;
}

void ACMCNGCodec::DestroyEncoder() {
  std::free(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

void ACMCNGCodec::DestroyDecoder() {
  std::free(decoder_);
  decoder_ = nullptr;
  // With both flags cleared, the next InitDecoder creates a new instance before initializing it.
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

}  // namespace dederi
