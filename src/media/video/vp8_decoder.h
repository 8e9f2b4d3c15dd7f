// The VP8 decoder of the video coding module on libvpx. Decoded pictures go to the registered
// callback. After a loss it counts the frames an error may have propagated through and asks for
// a key frame (answer -1) after 30 of them; in feedback mode it reports decoded reference
// pictures; it keeps the last key frame so that a copy of the decoder can be made for dual
// decoding, and switches to multi-frame quality enhancement once temporal layers are seen.
#pragma once

#include <cstdint>

#include "media/video/video_codec_interface.h"

struct vpx_codec_ctx;
struct vpx_image;

namespace dederi {

class VpxVp8Decoder : public VideoDecoder {
 public:
  static VpxVp8Decoder* Make();
  ~VpxVp8Decoder() override;

  // -4 without codec, -3 when libvpx refuses to start.
  int32_t InitDecoder(const VideoCodec* codec, int32_t numberOfCores) override;
  // 0 decoded, 1 no picture, 2 decoded but corrupted (feedback mode), -1 the caller should ask
  // for a key frame, -4 a null buffer with a length, -7 uninitialised or without callback.
  int32_t Decode(const EncodedImage& image, bool missingFrames, const FragmentationInfo* fragmentation,
                 const CodecFrameInfo* info, int64_t renderTimeMs) override;
  int32_t RegisterDecodedCallback(DecodeCompleteCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetCodecConfiguration(const uint8_t*, int32_t) override { return -1; }
  // Null before the first key frame was decoded and stored.
  VideoDecoder* Copy() override;

 private:
  VpxVp8Decoder();
  int ConfigurePostProcessing(bool qualityEnhancement);

  I420Picture decodedFrame_;
  DecodeCompleteCallback* callback_ = nullptr;
  bool initialized_ = false;
  bool feedbackMode_ = false;
  vpx_codec_ctx* decoder_ = nullptr;
  VideoCodec codec_;
  EncodedImage lastKeyFrame_;
  int imageFormat_ = 0;
  vpx_image* referenceBuffer_ = nullptr;
  int propagationCount_ = -1;
  bool lastKeyFrameComplete_ = false;
  bool qualityEnhancement_ = false;
  bool postProcessing_ = false;
};

}  // namespace dederi
