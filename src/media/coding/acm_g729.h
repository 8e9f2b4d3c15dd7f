// G.729 Annex A wrapper (row 15) over the codec layer's function table "SC_G729A": 10 ms of
// 8 kHz audio to one 10-byte frame. The codec has its own DTX (SID frames of 2 bytes and
// untransmitted frames) which it uses while DTX is on, unless the module's comfort noise was
// asked to replace it.
#pragma once

#include "media/coding/acm_codec_base.h"

struct G729CodecFxns;
struct G729CodecInfo;
struct G729Instance;
struct G729MemBlock;

namespace dederi {

class ACMG729Codec : public ACMCodecBase {
 public:
  explicit ACMG729Codec(int16_t codecId);
  ~ACMG729Codec() override;

  // One encoder or decoder of the codec layer and the memory it lives in.
  struct Handle {
    const G729CodecFxns* fxns;
    int32_t numBlocks;
    G729CodecInfo* info;
    G729MemBlock* blocks;
    G729Instance* codec;
    int32_t traceId;
  };

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) override;
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;
  int16_t InternalInitEncoder(ACMCodecParams* params) override;
  int16_t InternalInitDecoder(ACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void DestroyEncoder() override;
  void DestroyDecoder() override;
  int16_t StartDTX() override;
  int16_t StopDTX() override;
  int16_t ReplaceInternalDTXSafe(bool replace) override;
  int16_t IsInternalDTXReplacedSafe(bool* replaced) override;

 private:
  Handle* encoder_ = nullptr;
  Handle* decoder_ = nullptr;
};

}  // namespace dederi
