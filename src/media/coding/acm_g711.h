// G.711 wrappers (mu-law and A-law, mono and stereo). The coders have no state; decoding
// happens inside NetEq with the plain decoder functions.
#pragma once

#include "media/coding/acm_codec_base.h"

namespace dederi {

class ACMG711Codec : public ACMStatelessCodec {
 protected:
  ACMG711Codec(int16_t codecId, bool muLaw) : ACMStatelessCodec(codecId), mu_law_(muLaw) {}

 public:
  void SplitStereoPayload(uint8_t* payload, int32_t* lengthBytes) override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) override;
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;

 private:
  bool mu_law_;
};

// Rows 8 (mono) and 10 (stereo).
class ACMPCMUCodec : public ACMG711Codec {
 public:
  explicit ACMPCMUCodec(int16_t codecId) : ACMG711Codec(codecId, true) {}
};

// Rows 9 (mono) and 11 (stereo).
class ACMPCMACodec : public ACMG711Codec {
 public:
  explicit ACMPCMACodec(int16_t codecId) : ACMG711Codec(codecId, false) {}
};

}  // namespace dederi
