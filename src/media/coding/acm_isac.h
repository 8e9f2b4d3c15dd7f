// The iSAC wrapper (rows 0 and 1, 16 and 32 kHz, share it): one codec instance codes and
// decodes, so creating either side makes the other exist (not yet initialised), and the
// receive-side bandwidth estimate that our payloads carry comes from the same instance that
// NetEq decodes with. Fixed-rate (10 to 56 kbit/s) or channel-adaptive coding (rate -1), where
// the far end's estimates steer the rate and the frame length.
#pragma once

#include <cstdint>

#include "media/coding/acm_codec_base.h"

namespace dederi {

struct IsacInstance;

class ACMISACCodec : public ACMCodecBase {
 public:
  explicit ACMISACCodec(int16_t codecId);
  ~ACMISACCodec() override;

  // Row 0 decodes at 16 kHz, row 1 at 32 kHz; -1 for other rows.
  int16_t UpdateDecoderRate(int row) override;
  // 16000 or 32000 Hz input (the buffered input is dropped); -1 otherwise.
  int16_t UpdateEncoderRate(int32_t hz) override;
  int16_t EncoderSampFreq(uint16_t* hz) override;
  int32_t ConfigISACBandwidthEstimator(uint8_t initFrameMs, uint16_t initRate, bool enforceFrameSize) override;
  int32_t SetISACMaxPayloadSize(uint16_t bytes) override;
  int32_t SetISACMaxRate(uint32_t bitsPerSecond) override;
  // The last frame re-coded as a redundant copy for the given rate and bandwidth index;
  // 0, or -1 with length 0.
  int16_t REDPayloadISAC(int32_t rate, int16_t bandwidthIndex, uint8_t* payload, int16_t* lengthBytes) override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) override;
  int16_t InternalInitEncoder(ACMCodecParams* params) override;
  int16_t InternalInitDecoder(ACMCodecParams* params) override;
  int16_t InternalCreateEncoder() override;
  int16_t InternalCreateDecoder() override;
  void DestroyEncoder() override;
  void DestroyDecoder() override;
  int16_t CodeDef(NetEqCodecDef& def, const CodecInst& codec) override;
  int16_t SetBitRateSafe(int32_t bitsPerSecond) override;
  // The far end's estimate of its receive rate (what our payloads tell it), bits/s; -1
  // without one.
  int32_t EstimatedBandwidthSafe() override;
  int32_t SetEstimatedBandwidthSafe(int32_t bitsPerSecond) override;
  int32_t RedundantPayloadSafe(uint8_t* payload, int16_t* lengthBytes) override;
  void RefreshRate(int32_t* rate) override;
  void StoreDecoderParams(const ACMCodecParams& params) override;
  bool DecoderParamsSafe(ACMCodecParams* params, uint8_t payloadType) override;

 private:
  int16_t CreateInstance();
  int16_t SetEncoderRate(int32_t hz);
  void RefreshFrameLength();

  IsacInstance* isac_ = nullptr;
  int32_t coding_mode_ = 1;  // 1 fixed rate, 0 channel-adaptive
  int32_t current_rate_ = 32000;
  int16_t samples_in_10ms_ = 160;
  ACMCodecParams decoder_params_32khz_;
};

// A new iSAC wrapper with the given id, or null.
ACMCodecBase* CreateACMISACCodec(int16_t codecId);

}  // namespace dederi
