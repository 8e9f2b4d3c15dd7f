/*
 * Translates frame types between the codec interface and the transport side, and manages the heap
 * buffer of a stored frame. In that buffer bufferSize is the allocated length and payloadSize the
 * bytes in use, and both moving and growing keep the two in step with payloadData.
 */
#include "media/video/video_codec_interface.h"

#include <cstring>
#include <new>
#include <utility>

namespace dederi {

FrameType ToFrameType(VideoFrameType type) {
  switch (type) {
    case kKeyFrame:
      return kVideoFrameKey;
    case kGoldenFrame:
      return kVideoFrameGolden;
    case kAltRefFrame:
      return kVideoFrameAltRef;
    case kSkipFrame:
      return kFrameEmpty;
    default:
      return kVideoFrameDelta;
  }
}

// kFrameEmpty falls to the default, so kSkipFrame does not survive a round trip: it comes back as
// kDeltaFrame.
VideoFrameType ToVideoFrameType(FrameType type) {
  switch (type) {
    case kVideoFrameKey:
      return kKeyFrame;
    case kVideoFrameGolden:
      return kGoldenFrame;
    case kVideoFrameAltRef:
      return kAltRefFrame;
    default:
      return kDeltaFrame;
  }
}

std::vector<VideoFrameType> ToVideoFrameTypes(const std::vector<FrameType>& types) {
  std::vector<VideoFrameType> out;
  out.reserve(types.size());
  for (FrameType type : types) out.push_back(ToVideoFrameType(type));
  return out;
}

EncodedFrameData::EncodedFrameData(EncodedFrameData&& other) noexcept {
  *this = std::move(other);
}

EncodedFrameData& EncodedFrameData::operator=(EncodedFrameData&& other) noexcept {
  if (this == &other) return *this;
  delete[] payloadData;
  payloadType = other.payloadType;
  timeStamp = other.timeStamp;
  renderTimeMs = other.renderTimeMs;
  encodedWidth = other.encodedWidth;
  encodedHeight = other.encodedHeight;
  completeFrame = other.completeFrame;
  missingFrame = other.missingFrame;
  payloadData = other.payloadData;
  payloadSize = other.payloadSize;
  bufferSize = other.bufferSize;
  fragmentationHeader = std::move(other.fragmentationHeader);
  frameType = other.frameType;
  codec = other.codec;
  // Without this both destructors would delete the same buffer.
  other.payloadData = nullptr;
  other.payloadSize = 0;
  other.bufferSize = 0;
  return *this;
}

// Never shrinks and leaves payloadSize alone: with 400 of 1000 bytes used, a request for 800
// changes nothing, one for 1500 copies 400 bytes. On failure the old buffer stays valid.
int EncodedFrameData::EnsureBuffer(uint32_t size) {
  if (size <= bufferSize) return 0;
  auto* grown = new (std::nothrow) uint8_t[size];
  if (grown == nullptr) return -1;
  if (payloadData != nullptr && payloadSize > 0) std::memcpy(grown, payloadData, payloadSize);
  delete[] payloadData;
  payloadData = grown;
  bufferSize = size;
  return 0;
}

}  // namespace dederi
