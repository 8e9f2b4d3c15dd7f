// What the AVI recorder and the video file player use of the video coding module: the resizer
// that brings a frame to the size a file was opened with, and the bridge that encodes raw frames
// into stored-frame records and decodes such records back into frames, each bridge through a
// video coding module of its own. No locks: their owners call them under their own locks.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video/i420_picture.h"
#include "media/video/video_coding_module.h"

namespace dederi {

class PictureResizer {
 public:
  // Scales `frame` in place (bilinear), keeping its timestamp and render time. 0 when it already
  // has that size, -1 for an empty frame, else the scaler's answer.
  int32_t FitTo(I420Picture& frame, uint32_t width, uint32_t height);

 private:
  PictureScaler scaler_;
  I420Picture scaled_;
};

class VideoCodingBridge : public VideoTransportCallback, public VideoReceiveCallback {
 public:
  explicit VideoCodingBridge(int32_t id);
  ~VideoCodingBridge() override;

  // The payload type the module's codec list gives the codec named `name`; 0 when none is listed.
  static uint8_t ListedPayloadType(const char* name);

  // One core, payloads up to 16,000 bytes. 0 or -1.
  int32_t SelectEncodeCodec(const VideoCodec& codec);
  // A payload type of 0 is looked up by name in the module's codec list. 0 or -1.
  int32_t SelectDecodeCodec(const VideoCodec& codec, int32_t numberOfCores);
  // The encoded frame lands in `data`; a payload size of 0 afterwards means the frame was dropped.
  int32_t Encode(const I420Picture& frame, EncodedFrameData& data);
  // The decoded picture lands in `frame` (left empty when the decoder gave none).
  int32_t Decode(I420Picture& frame, const EncodedFrameData& data);
  int32_t ResetDecoder();

  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, int64_t captureTimeMs,
                   const uint8_t* payloadData, uint32_t payloadSize, const FragmentationInfo& fragmentation,
                   const RTPVideoHeader* rtpVideoHeader) override;
  int32_t RenderFrame(const I420Picture& frame) override;

 private:
  void Connect();

  std::unique_ptr<VideoCodingModule> module_;
  I420Picture* decodeTarget_ = nullptr;
  EncodedFrameData* encodeTarget_ = nullptr;
};

}  // namespace dederi
