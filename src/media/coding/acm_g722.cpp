/*
 * Codes 16 kHz audio to G.722 and gives NetEq a decoder state to work on. Stereo is built from two
 * mono encoders whose code bytes are interleaved by nibble in InternalEncode; SplitStereoPayload
 * is the inverse on the receive side, so the two must change together. States are created first,
 * then initialised, and CodeDef refuses until the decoder has been initialised.
 */
#include "media/coding/acm_g722.h"

#include "media/coding/codecs/g722/g722.h"
#include "media/coding/neteq/codec_db.h"

namespace dederi {

namespace {

int16_t DecodeHook(void* state, const uint8_t* payload, int16_t lengthBytes, int16_t* out, int16_t* speechType) {
  return G722Decode(static_cast<G722State*>(state), payload, lengthBytes, out, speechType);
}

int16_t InitHook(void* state) {
  return G722InitState(static_cast<G722State*>(state));
}

// The frame length of a stereo frame (samples per channel) is at most 60 ms at 16 kHz.
constexpr int kMaxFrame = 960;

}  // namespace

ACMG722Codec::ACMG722Codec(int16_t codecId) : ACMCodecBase(codecId) {}

ACMG722Codec::~ACMG722Codec() {
  G722Free(encoder_left_);
  G722Free(encoder_right_);
  G722Free(decoder_);
}

int32_t ACMG722Codec::Add10MsAudio(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel,
                                   uint8_t channels) {
  // 10 ms are 160 samples here but 80 ticks of the RTP clock, so an input timestamp of 320 is
  // passed on as 160.
  return ACMCodecBase::Add10MsAudio(timestamp >> 1, data, samplesPerChannel, channels);
}

int16_t ACMG722Codec::InternalCreateEncoder() {
  if (encoder_left_ == nullptr && G722Create(&encoder_left_) < 0) {
    encoder_left_ = nullptr;
    return -1;
  }
  return 0;
}

int16_t ACMG722Codec::InternalCreateDecoder() {
  if (decoder_ == nullptr && G722Create(&decoder_) < 0) {
    decoder_ = nullptr;
    return -1;
  }
  return 0;
}

int16_t ACMG722Codec::InternalInitEncoder(ACMCodecParams* params) {
  // The right encoder is created here and not in InternalCreateEncoder, because the channel count
  // is first known from these parameters; mono never needs it.
  if (params->codecInstant.channels == 2) {
    if (encoder_right_ == nullptr && G722Create(&encoder_right_) < 0) {
      encoder_right_ = nullptr;
      return -1;
    }
    if (G722InitState(encoder_right_) < 0) return -1;
  }
  return G722InitState(encoder_left_);
}

int16_t ACMG722Codec::InternalInitDecoder(ACMCodecParams*) {
  return G722InitState(decoder_);
}

int16_t ACMG722Codec::InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) {
  const int16_t* in = in_audio_ + in_audio_ix_read_;
  // The stack buffers below hold kMaxFrame samples per channel, so the frame is capped to what
  // they can take.
  const int frame = frame_len_smpl_ > kMaxFrame ? kMaxFrame : frame_len_smpl_;
  if (num_channels_ == 2) {
    int16_t left[kMaxFrame];
    int16_t right[kMaxFrame];
    for (int i = 0; i < frame; ++i) {
      left[i] = in[2 * i];
      right[i] = in[2 * i + 1];
    }
    uint8_t leftCodes[kMaxFrame / 2];
    uint8_t rightCodes[kMaxFrame / 2];
    const int16_t l = G722Encode(encoder_left_, left, static_cast<int16_t>(frame), leftCodes);
    const int16_t r = G722Encode(encoder_right_, right, static_cast<int16_t>(frame), rightCodes);
    // Interleaving pairs the bytes one to one, so both channels must have produced the same number
    // of them.
    if (l < 0 || r != l) return -1;
    for (int i = 0; i < l; ++i) {
      // Left 0xAB and right 0xCD become 0xAC, 0xBD: the high nibbles first, then the low ones.
      bitstream[2 * i] = static_cast<uint8_t>((leftCodes[i] & 0xF0) | (rightCodes[i] >> 4));
      bitstream[2 * i + 1] = static_cast<uint8_t>((leftCodes[i] << 4) | (rightCodes[i] & 0x0F));
    }
    *lengthBytes = static_cast<int16_t>(l + r);
  } else {
    *lengthBytes = G722Encode(encoder_left_, in, static_cast<int16_t>(frame), bitstream);
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + num_channels_ * frame_len_smpl_);
  return *lengthBytes;
}

void ACMG722Codec::SplitStereoPayload(uint8_t* payload, int32_t* lengthBytes) {
  // Undo the nibble interleave of each byte pair, then separate the byte stream.
  for (int32_t i = 0; i + 1 < *lengthBytes; i += 2) {
    // Both bytes are read before either is overwritten, since each result needs both. 0xAC, 0xBD
    // turn back into 0xAB, 0xCD.
    const uint8_t b0 = payload[i];
    const uint8_t b1 = payload[i + 1];
    payload[i] = static_cast<uint8_t>((b0 & 0xF0) | (b1 >> 4));
    payload[i + 1] = static_cast<uint8_t>((b0 << 4) | (b1 & 0x0F));
  }
  SeparateChannels(payload, *lengthBytes, 1);
}

int16_t ACMG722Codec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  if (!decoder_initialized_) return -1;
  def = NetEqCodecDef{};
  def.codec = codec.channels == 2 ? kNetEqG722_2ch : kNetEqG722;
  def.payloadType = codec.pltype;
  def.decode = DecodeHook;
  def.init = InitHook;
  // NetEq receives the raw pointer, so the definition must not be used once DestroyDecoder has
  // freed the state.
  def.state = decoder_;
  def.sampleRate = 16000;
  return 0;
}

void ACMG722Codec::DestroyEncoder() {
  // Only the left encoder goes; the right one is kept for the next stereo initialisation and freed
  // by the destructor.
  G722Free(encoder_left_);
  encoder_left_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

void ACMG722Codec::DestroyDecoder() {
  G722Free(decoder_);
  decoder_ = nullptr;
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

}  // namespace dederi
