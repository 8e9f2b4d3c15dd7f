/*
 * Codes each 16-bit sample into one mu-law or A-law byte on the send side and describes the
 * matching decoder to NetEq for the receive side, with mu_law_ choosing the law in both places.
 */
#include "media/coding/acm_g711.h"

#include "media/coding/codecs/g711/g711.h"
#include "media/coding/neteq/codec_db.h"

namespace dederi {

int16_t ACMG711Codec::InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) {
  // Counts the samples of all channels: 160 per channel in stereo give 320 samples and, at one
  // byte each, 320 bytes.
  const int count = frame_len_smpl_ * num_channels_;
  const int16_t* in = in_audio_ + in_audio_ix_read_;
  for (int i = 0; i < count; ++i) bitstream[i] = mu_law_ ? G711LinearToUlaw(in[i]) : G711LinearToAlaw(in[i]);
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + count);
  *lengthBytes = static_cast<int16_t>(count);
  return *lengthBytes;
}

int16_t ACMG711Codec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  const bool stereo = codec.channels == 2;
  def = NetEqCodecDef{};
  def.codec = mu_law_ ? (stereo ? kNetEqPCMu_2ch : kNetEqPCMu) : (stereo ? kNetEqPCMa_2ch : kNetEqPCMa);
  def.payloadType = codec.pltype;
  def.decode = mu_law_ ? G711DecodeU : G711DecodeA;
  def.sampleRate = 8000;
  return 0;
}

void ACMG711Codec::SplitStereoPayload(uint8_t* payload, int32_t* lengthBytes) {
  SeparateChannels(payload, *lengthBytes, 1);
}

}  // namespace dederi
