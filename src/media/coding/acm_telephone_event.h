// Wrappers that only describe a payload type to NetEq: telephone events (row 21, played as
// tones by NetEq; sent by the RTP module, never encoded here) and RED (row 22, split into its
// blocks by NetEq; built by the module's send path).
#pragma once

#include "media/coding/acm_codec_base.h"

namespace dederi {

class ACMPayloadOnlyCodec : public ACMStatelessCodec {
 protected:
  ACMPayloadOnlyCodec(int16_t codecId, int kind, bool needsDecoder)
      : ACMStatelessCodec(codecId), kind_(kind), needs_decoder_(needsDecoder) {}

  int16_t InternalEncode(uint8_t*, int16_t* lengthBytes) override {
    *lengthBytes = 0;
    return 0;
  }
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;

 private:
  int kind_;
  bool needs_decoder_;
};

class ACMTelephoneEventCodec : public ACMPayloadOnlyCodec {
 public:
  explicit ACMTelephoneEventCodec(int16_t codecId);
};

}  // namespace dederi
