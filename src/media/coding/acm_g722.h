// G.722 wrapper (rows 13 mono, 14 stereo). The RTP clock of G.722 runs at 8 kHz while the
// codec samples at 16 kHz, so input timestamps are halved. Stereo frames carry one left and
// one right code byte in every byte pair, high nibbles first.
#pragma once

#include "media/coding/acm_codec_base.h"

namespace dederi {

struct G722State;

class ACMG722Codec : public ACMCodecBase {
 public:
  explicit ACMG722Codec(int16_t codecId);
  ~ACMG722Codec() override;
  void SplitStereoPayload(uint8_t* payload, int32_t* lengthBytes) override;

 protected:
  int32_t Add10MsAudio(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel, uint8_t channels) override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) override;
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;
  int16_t InternalInitEncoder(ACMCodecParams* params) override;
  int16_t InternalInitDecoder(ACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void DestroyEncoder() override;
  void DestroyDecoder() override;

 private:
  G722State* encoder_left_ = nullptr;  // also the mono encoder
  G722State* encoder_right_ = nullptr;
  G722State* decoder_ = nullptr;
};

}  // namespace dederi
