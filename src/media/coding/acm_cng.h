// Comfort-noise wrapper (rows 17..20): only ever a decoder. The module registers it at start
// so that SID frames are understood without registration; it is never a send codec (the
// module's DTX makes SID frames with its own encoder).
#pragma once

#include "media/coding/acm_codec_base.h"

namespace dederi {

struct CngDecState;

class ACMCNGCodec : public ACMCodecBase {
 public:
  explicit ACMCNGCodec(int16_t codecId);
  ~ACMCNGCodec() override;

 protected:
  int16_t InternalEncode(uint8_t*, int16_t*) override { return -1; }
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;
  int16_t InternalInitEncoder(ACMCodecParams*) override { return -1; }
  int16_t InternalInitDecoder(ACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void DestroyEncoder() override;
  void DestroyDecoder() override;

 private:
  CngEncState* encoder_ = nullptr;
  CngDecState* decoder_ = nullptr;
  int32_t sampling_freq_hz_;
};

}  // namespace dederi
