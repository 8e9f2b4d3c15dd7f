#include "media/video/video_codec_interface.h"

#include <cstring>
#include <new>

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
