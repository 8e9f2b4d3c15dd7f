// Opus wrapper (row 16): 48 kHz mono, 20 ms frames, 6 to 510 kbit/s through the Opus adapter.
// NetEq plays Opus at 32 kHz.
#pragma once

#include "media/coding/acm_codec_base.h"

namespace dederi {

struct OpusEncInst;
struct OpusDecInst;

class ACMOpusCodec : public ACMCodecBase {
 public:
  explicit ACMOpusCodec(int16_t codecId);
  ~ACMOpusCodec() override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) override;
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;
  int16_t InternalInitEncoder(ACMCodecParams* params) override;
  int16_t InternalInitDecoder(ACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override { return 0; }
  int16_t InternalCreateDecoder() override { return 0; }
  void DestroyEncoder() override;
  void DestroyDecoder() override;
  int16_t SetBitRateSafe(int32_t bitsPerSecond) override;

 private:
  OpusEncInst* encoder_ = nullptr;
  OpusDecInst* decoder_ = nullptr;
  int32_t sampling_freq_hz_;
  int32_t bitrate_;
};

}  // namespace dederi
