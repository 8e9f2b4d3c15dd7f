/*
 * Moves uncompressed pictures through the codec interfaces by copying planes, keeping no
 * prediction state between frames. The encoder owns one output buffer, sized at initialisation and
 * replaced when a frame of another size arrives, and hands it to the callback from within Encode.
 * The decoder knows the picture size only from initialisation and refills one picture for each
 * frame it delivers. Both need initialisation and a registered callback before the first frame.
 */
#include "media/video/raw_i420_codec.h"

#include <new>

namespace dederi {

RawI420Encoder::~RawI420Encoder() {
  delete[] image_.buffer;
}

int32_t RawI420Encoder::InitEncoder(const VideoCodec* codec, int32_t /*numberOfCores*/, uint32_t /*maxPayloadSize*/) {
  if (codec == nullptr || codec->width < 1 || codec->height < 1) return kVcmParameterError;
  delete[] image_.buffer;
  const int packed = PackedPictureSize(kVideoI420, codec->width, codec->height);
  image_.buffer = new (std::nothrow) uint8_t[static_cast<size_t>(packed)];
  // The size follows the allocation and is 0 without one; Encode compares against it to decide
  // whether the buffer still fits.
  image_.size = image_.buffer != nullptr ? static_cast<uint32_t>(packed) : 0;
  if (image_.buffer == nullptr) return kVcmMemory;
  initialized_ = true;
  return kVcmOk;
}

int32_t RawI420Encoder::Encode(const I420Picture& frame, const CodecFrameInfo* /*info*/,
                               const std::vector<VideoFrameType>* /*frameTypes*/) {
  if (!initialized_ || callback_ == nullptr) return kVcmUninitialized;
  // No frame depends on an earlier one, so each can be marked as a key frame.
  image_.frameType = kKeyFrame;
  image_.timeStamp = frame.Timestamp();
  image_.encodedWidth = static_cast<uint32_t>(frame.Width());
  image_.encodedHeight = static_cast<uint32_t>(frame.Height());
  const int packed = PackedPictureSize(kVideoI420, frame.Width(), frame.Height());
  // Tested before the cast below, which would turn a negative size into a huge unsigned one.
  if (packed < 0) return kVcmMemory;
  // A change of picture size needs no new InitEncoder: any difference, also a smaller picture,
  // replaces the buffer.
  if (image_.size != static_cast<uint32_t>(packed)) {
    delete[] image_.buffer;
    image_.buffer = new (std::nothrow) uint8_t[static_cast<size_t>(packed)];
    image_.size = image_.buffer != nullptr ? static_cast<uint32_t>(packed) : 0;
    if (image_.buffer == nullptr) return kVcmMemory;
  }
  const int length = PackPicture(frame, static_cast<int>(image_.size), image_.buffer);
  if (length < 0) return kVcmMemory;
  image_.length = static_cast<uint32_t>(length);
  // The buffer stays the encoder's and is overwritten by the next Encode, so the receiver has to
  // use or copy the bytes before then.
  callback_->Encoded(image_, nullptr, nullptr);
  return kVcmOk;
}

int32_t RawI420Encoder::RegisterEncodedCallback(EncodeCompleteCallback* callback) {
  callback_ = callback;
  return kVcmOk;
}

// The callback stays registered, but Encode refuses frames until InitEncoder runs again.
int32_t RawI420Encoder::Release() {
  delete[] image_.buffer;
  image_.buffer = nullptr;
  image_.size = 0;
  initialized_ = false;
  return kVcmOk;
}

int32_t RawI420Decoder::InitDecoder(const VideoCodec* codec, int32_t /*numberOfCores*/) {
  if (codec == nullptr || codec->width < 1 || codec->height < 1) return kVcmParameterError;
  width_ = codec->width;
  height_ = codec->height;
  initialized_ = true;
  return kVcmOk;
}

int32_t RawI420Decoder::Decode(const EncodedImage& image, bool /*missingFrames*/,
                               const FragmentationInfo* /*fragmentation*/, const CodecFrameInfo* /*info*/,
                               int64_t /*renderTimeMs*/) {
  if (image.buffer == nullptr) return kVcmParameterError;
  if (callback_ == nullptr) return kVcmUninitialized;
  if (image.length == 0) return kVcmParameterError;
  if (!initialized_) return kVcmUninitialized;
  // A short image would be read past its end.
  if (static_cast<int64_t>(image.length) < PackedPictureSize(kVideoI420, width_, height_)) return kVcmParameterError;
  // Chroma sides round up for odd sizes: 5 x 3 gives halfWidth 3, sizeY 15 and sizeChroma 3 * 2 =
  // 6, so the second plane starts at byte 15, the third at 21, and the picture ends at 27.
  const int halfWidth = (width_ + 1) / 2;
  const int sizeY = width_ * height_;
  const int sizeChroma = halfWidth * ((height_ + 1) / 2);
  const uint8_t* y = image.buffer;
  if (decodedFrame_.FillPicture(sizeY, y, sizeChroma, y + sizeY, sizeChroma, y + sizeY + sizeChroma, width_, height_,
                                width_, halfWidth, halfWidth) < 0) {
    return kVcmMemory;
  }
  decodedFrame_.SetTimestamp(image.timeStamp);
  callback_->Decoded(decodedFrame_);
  return kVcmOk;
}

int32_t RawI420Decoder::RegisterDecodedCallback(DecodeCompleteCallback* callback) {
  callback_ = callback;
  return kVcmOk;
}

// Size and callback are kept; only the flag that lets Decode run is cleared.
int32_t RawI420Decoder::Release() {
  initialized_ = false;
  return kVcmOk;
}

}  // namespace dederi
