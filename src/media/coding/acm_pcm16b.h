// L16 wrapper (linear 16-bit PCM in network order) at 8, 16 and 32 kHz, mono and stereo.
// Stateless; NetEq decodes with the plain decoder function.
#pragma once

#include "media/coding/acm_codec_base.h"

namespace dederi {

class ACMPCM16BCodec : public ACMStatelessCodec {
 public:
  explicit ACMPCM16BCodec(int16_t codecId);
  void SplitStereoPayload(uint8_t* payload, int32_t* lengthBytes) override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) override;
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;

 private:
  int32_t sampling_freq_hz_;
};

}  // namespace dederi
