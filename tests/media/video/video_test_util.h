// Helpers of the video tests: synthetic moving pictures, PSNR, codec settings and callbacks that
// keep what codecs deliver.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/video/i420_picture.h"
#include "media/video/video_clock.h"
#include "media/video/video_codec_interface.h"

namespace dederi::video_test {

// A picture with a diagonal gradient, a moving bright square and moving chroma bands; `frame`
// steps the motion. Strides may be wider than the picture to test padded rows.
inline void MakePicture(I420Picture& picture, int width, int height, int frame, int padding = 0) {
  const int half = (width + 1) / 2;
  picture.AllocatePicture(width, height, width + padding, half + padding, half + padding);
  uint8_t* y = picture.PlaneData(kYPlane);
  const int sy = picture.PlaneStride(kYPlane);
  const int bx = (frame * 4) % (width > 48 ? width - 48 : 1);
  const int by = (frame * 2) % (height > 48 ? height - 48 : 1);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      int v = 16 + ((r + c + frame) % 200);
      if (c >= bx && c < bx + 48 && r >= by && r < by + 48) v = 235;
      y[r * sy + c] = static_cast<uint8_t>(v);
    }
    for (int c = width; c < sy; ++c) y[r * sy + c] = 0xEE;  // padding must never be read
  }
  for (int p = kUPlane; p <= kVPlane; ++p) {
    uint8_t* plane = picture.PlaneData(static_cast<PlaneType>(p));
    const int stride = picture.PlaneStride(static_cast<PlaneType>(p));
    for (int r = 0; r < (height + 1) / 2; ++r) {
      for (int c = 0; c < half; ++c) {
        plane[r * stride + c] = static_cast<uint8_t>(p == kUPlane ? 128 + ((c + frame) % 64) - 32 : 100 + (r % 50));
      }
      for (int c = half; c < stride; ++c) plane[r * stride + c] = 0x11;
    }
  }
  picture.SetTimestamp(static_cast<uint32_t>(frame) * 3000);
  picture.SetRenderTimeMs(1000 + frame * 33);
}

// Luma PSNR in dB of two pictures of the same size (99 for identical pictures).
inline double LumaPsnr(const I420Picture& a, const I420Picture& b) {
  double sum = 0;
  for (int r = 0; r < a.Height(); ++r) {
    for (int c = 0; c < a.Width(); ++c) {
      const double d = a.PlaneData(kYPlane)[r * a.PlaneStride(kYPlane) + c] -
                       static_cast<double>(b.PlaneData(kYPlane)[r * b.PlaneStride(kYPlane) + c]);
      sum += d * d;
    }
  }
  if (sum == 0) return 99.0;
  const double mse = sum / (a.Width() * a.Height());
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline VideoCodec Vp8Codec(int width, int height, int kbps = 1000, int fps = 30) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  std::strcpy(codec.plName, "VP8");
  codec.plType = 120;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = static_cast<uint32_t>(kbps);
  codec.maxBitrate = 0;
  codec.minBitrate = 30;
  codec.maxFramerate = static_cast<uint8_t>(fps);
  codec.vp8.resilience = kResilientStream;
  codec.vp8.numberOfTemporalLayers = 1;
  return codec;
}

inline VideoCodec I420Codec(int width, int height) {
  VideoCodec codec;
  codec.codecType = kVideoCodecI420;
  std::strcpy(codec.plName, "I420");
  codec.plType = 124;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = 36495;
  codec.maxBitrate = 36495;
  codec.maxFramerate = 30;
  return codec;
}

// Keeps a copy of every encoded frame with its codec information and partitions.
class EncodedCollector : public EncodeCompleteCallback {
 public:
  struct Frame {
    std::vector<uint8_t> bytes;
    EncodedImage image;
    CodecFrameInfo info;
    bool hasInfo;
    std::vector<uint32_t> partitionOffsets, partitionLengths;
  };

  int32_t Encoded(EncodedImage& image, const CodecFrameInfo* info, const FragmentationInfo* fragmentation) override {
    Frame f;
    f.bytes.assign(image.buffer, image.buffer + image.length);
    f.image = image;
    f.image.buffer = nullptr;
    f.hasInfo = info != nullptr;
    if (info != nullptr) f.info = *info;
    if (fragmentation != nullptr) {
      for (int i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
        f.partitionOffsets.push_back(fragmentation->fragmentationOffset[i]);
        f.partitionLengths.push_back(fragmentation->fragmentationLength[i]);
      }
    }
    frames.push_back(std::move(f));
    return 0;
  }

  // The frame as a decoder takes it; the bytes stay owned by the collector.
  EncodedImage ImageOf(size_t index) {
    EncodedImage image = frames[index].image;
    image.buffer = frames[index].bytes.data();
    image.length = static_cast<uint32_t>(frames[index].bytes.size());
    image.size = image.length;
    image.completeFrame = true;
    return image;
  }

  std::vector<Frame> frames;
};

// Keeps a copy of the last decoded picture and counts the pictures and notices.
class DecodedCollector : public DecodeCompleteCallback {
 public:
  int32_t Decoded(I420Picture& frame) override {
    last.CopyPicture(frame);
    ++count;
    return answer;
  }
  int32_t ReferenceFrameDecoded(uint64_t pictureId) override {
    references.push_back(pictureId);
    return 0;
  }
  int32_t FrameDecoded(uint64_t pictureId) override {
    decodedIds.push_back(pictureId);
    return 0;
  }

  I420Picture last;
  int count = 0;
  int32_t answer = 0;
  std::vector<uint64_t> references;
  std::vector<uint64_t> decodedIds;
};

}  // namespace dederi::video_test

namespace dederi::video_test {

// A clock the test moves by hand.
class FakeClock : public VideoClock {
 public:
  explicit FakeClock(int64_t startMs = 100000) : nowMs_(startMs) {}
  int64_t NowMs() override { return nowMs_; }
  void Advance(int64_t ms) { nowMs_ += ms; }
  void Set(int64_t ms) { nowMs_ = ms; }

 private:
  int64_t nowMs_;
};

}  // namespace dederi::video_test

#include "media/rtp/rtp_header.h"

namespace dederi::video_test {

// The parsed RTP header of one VP8 packet.
struct PacketFields {
  uint16_t seq;
  uint32_t timestamp;
  bool first = true;
  bool marker = true;
  FrameType type = kVideoFrameDelta;
  int16_t pictureId = -1;
  int8_t temporalIdx = -1;
  int16_t tl0PicIdx = -1;
  bool layerSync = false;
};

inline DedEriRTPHeader Vp8Header(const PacketFields& desc) {
  DedEriRTPHeader h{};
  h.header.payloadType = 120;
  h.header.sequenceNumber = desc.seq;
  h.header.timestamp = desc.timestamp;
  h.header.markerBit = desc.marker;
  h.frameType = desc.type;
  h.type.Video.codec = kRTPVideoVP8;
  h.type.Video.isFirstPacket = desc.first;
  h.type.Video.codecHeader.pictureId = desc.pictureId;
  h.type.Video.codecHeader.temporalIdx = desc.temporalIdx;
  h.type.Video.codecHeader.tl0PicIdx = desc.tl0PicIdx;
  h.type.Video.codecHeader.layerSync = desc.layerSync;
  h.type.Video.codecHeader.keyIdx = -1;
  return h;
}

}  // namespace dederi::video_test
