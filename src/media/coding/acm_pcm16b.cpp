/*
 * Encodes linear 16-bit PCM and describes it to NetEq. The sampling rate is read from the codec
 * database once, at construction; together with the channel count it selects the NetEq decoder
 * type. Encoding consumes one frame from the inherited input buffer and moves its read index on.
 */
#include "media/coding/acm_pcm16b.h"

#include "media/coding/acm_codec_database.h"
#include "media/coding/codecs/pcm16b/pcm16b.h"
#include "media/coding/neteq/codec_db.h"

namespace dederi {

ACMPCM16BCodec::ACMPCM16BCodec(int16_t codecId)
    : ACMStatelessCodec(codecId), sampling_freq_hz_(ACMCodecDB::CodecFrequency(codecId)) {}

int16_t ACMPCM16BCodec::InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) {
  // Counts the samples of both channels: a stereo frame of 160 per channel makes 320.
  const int count = frame_len_smpl_ * num_channels_;
  *lengthBytes = Pcm16bEncode(in_audio_ + in_audio_ix_read_, static_cast<int16_t>(count), bitstream);
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + count);
  return *lengthBytes;
}

int16_t ACMPCM16BCodec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  const bool stereo = codec.channels == 2;
  def = NetEqCodecDef{};
  switch (sampling_freq_hz_) {
    case 8000:
      def.codec = stereo ? kNetEqPCM16B_2ch : kNetEqPCM16B;
      break;
    case 16000:
      def.codec = stereo ? kNetEqPCM16Bwb_2ch : kNetEqPCM16Bwb;
      break;
    case 32000:
      def.codec = stereo ? kNetEqPCM16Bswb32_2ch : kNetEqPCM16Bswb32;
      break;
    // def is already cleared here, so a refused rate leaves it empty.
    default:
      return -1;
  }
  def.payloadType = codec.pltype;
  def.decode = Pcm16bDecode;
  def.sampleRate = static_cast<uint16_t>(sampling_freq_hz_);
  return 0;
}

void ACMPCM16BCodec::SplitStereoPayload(uint8_t* payload, int32_t* lengthBytes) {
  SeparateChannels(payload, *lengthBytes, 2);
}

}  // namespace dederi
