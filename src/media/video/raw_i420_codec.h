// The pass-through codec for payload "I420": the encoder packs each picture into one contiguous
// I420 buffer reported as a key frame, the decoder turns such a buffer back into a picture of the
// size it was initialised with.
#pragma once

#include <cstdint>

#include "media/video/video_codec_interface.h"

namespace dederi {

class RawI420Encoder : public VideoEncoder {
 public:
  RawI420Encoder() = default;
  ~RawI420Encoder() override;

  // -4 without codec or size, -3 when the buffer cannot be allocated.
  int32_t InitEncoder(const VideoCodec* codec, int32_t numberOfCores, uint32_t maxPayloadSize) override;
  // -7 uninitialised or without callback, -3 when packing fails; 0 whatever the callback answers.
  int32_t Encode(const I420Picture& frame, const CodecFrameInfo* info,
                 const std::vector<VideoFrameType>* frameTypes) override;
  int32_t RegisterEncodedCallback(EncodeCompleteCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelConditions(uint8_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t EnablePeriodicKeyFrames(bool) override { return -1; }
  int32_t GetCodecConfiguration(uint8_t*, int32_t) override { return 0; }

 private:
  bool initialized_ = false;
  EncodedImage image_;
  EncodeCompleteCallback* callback_ = nullptr;
};

class RawI420Decoder : public VideoDecoder {
 public:
  RawI420Decoder() = default;

  // -4 without codec or size.
  int32_t InitDecoder(const VideoCodec* codec, int32_t numberOfCores) override;
  // -4 for a null or empty buffer, or one shorter than a packed picture of the initialised size;
  // -7 uninitialised or without callback.
  int32_t Decode(const EncodedImage& image, bool missingFrames, const FragmentationInfo* fragmentation,
                 const CodecFrameInfo* info, int64_t renderTimeMs) override;
  int32_t RegisterDecodedCallback(DecodeCompleteCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override { return 0; }
  int32_t SetCodecConfiguration(const uint8_t*, int32_t) override { return 0; }
  VideoDecoder* Copy() override { return nullptr; }

 private:
  I420Picture decodedFrame_;
  int width_ = 0;
  int height_ = 0;
  bool initialized_ = false;
  DecodeCompleteCallback* callback_ = nullptr;
};

}  // namespace dederi
