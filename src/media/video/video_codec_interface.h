// The records and interfaces between the video coding module, its codecs and its users: frame
// types at the codec interface, per-frame codec information, encoded images, encoded frames as
// stored in files, the encoder and decoder interfaces and the callbacks through which encoded
// frames leave and decoded frames arrive.
#pragma once

#include <cstdint>
#include <vector>

#include "media/rtp/fragmentation_info.h"
#include "media/rtp/rtp_header.h"
#include "media/video/i420_picture.h"
#include "media/system/video_codec.h"

namespace dederi {

// Status values shared by the codecs and the module.
enum VideoCodingStatus : int32_t {
  kVcmOk = 0,
  kVcmRequestSliNotSent = 1,  // no frame-type request callback: the request was not sent
  kVcmDualDecoderCaughtUp = 1,
  kVcmNoFrameReady = 3,
  kVcmFlushIndicator = 4,
  kVcmError = -1,
  kVcmMemory = -3,
  kVcmParameterError = -4,
  kVcmCodecError = -6,
  kVcmUninitialized = -7,
  kVcmNoCodecRegistered = -8,
  kVcmJitterBufferError = -9,
  kVcmRequestSli = -12,
  kVcmNotSupported = -20,
};

// Codec answers beyond the module's table.
constexpr int32_t kCodecNoOutput = 1;
constexpr int32_t kCodecRequestSli = 2;

enum VideoFrameType : int32_t {
  kKeyFrame = 0,
  kDeltaFrame = 1,
  kGoldenFrame = 2,
  kAltRefFrame = 3,
  kSkipFrame = 4,
};

FrameType ToFrameType(VideoFrameType type);
VideoFrameType ToVideoFrameType(FrameType type);
std::vector<VideoFrameType> ToVideoFrameTypes(const std::vector<FrameType>& types);

struct CodecFrameInfoVP8 {
  // Feedback a caller may hand to an encoder.
  bool sliReceived = false;
  bool rpsiReceived = false;
  uint64_t rpsiPictureId = 0;
  // Filled by the encoder for each frame.
  int16_t pictureId = -1;
  bool nonReference = false;
  uint8_t simulcastIdx = 0;
  uint8_t temporalIdx = 255;  // 255: none
  bool layerSync = false;
  int32_t tl0PicIdx = -1;
  int8_t keyIdx = -1;
};

struct CodecFrameInfo {
  VideoCodecType codecType = kVideoCodecUnknown;
  CodecFrameInfoVP8 vp8;
};

// One compressed frame as a codec produces or consumes it. The buffer belongs to whoever made
// the image (a codec's output buffer, a frame buffer of the jitter buffer).
struct EncodedImage {
  uint32_t encodedWidth = 0;
  uint32_t encodedHeight = 0;
  uint32_t timeStamp = 0;  // 90 kHz
  int64_t captureTimeMs = 0;
  VideoFrameType frameType = kDeltaFrame;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t size = 0;
  bool completeFrame = false;
};

// A compressed frame handed to and from storage (AVI files). Owns its payload buffer.
struct EncodedFrameData {
  EncodedFrameData() = default;
  ~EncodedFrameData() { delete[] payloadData; }
  EncodedFrameData(const EncodedFrameData&) = delete;
  EncodedFrameData& operator=(const EncodedFrameData&) = delete;
  // Moves take the payload buffer along.
  EncodedFrameData(EncodedFrameData&& other) noexcept;
  EncodedFrameData& operator=(EncodedFrameData&& other) noexcept;

  // Grows the buffer to at least `size` bytes keeping the bytes in use. 0, or -1 when memory runs out.
  int EnsureBuffer(uint32_t size);

  uint8_t payloadType = 0;
  uint32_t timeStamp = 0;
  int64_t renderTimeMs = 0;
  uint32_t encodedWidth = 0;
  uint32_t encodedHeight = 0;
  bool completeFrame = false;
  bool missingFrame = false;
  uint8_t* payloadData = nullptr;
  uint32_t payloadSize = 0;
  uint32_t bufferSize = 0;
  FragmentationInfo fragmentationHeader;
  FrameType frameType = kVideoFrameDelta;
  VideoCodecType codec = kVideoCodecUnknown;
};

class EncodeCompleteCallback {
 public:
  virtual ~EncodeCompleteCallback() = default;
  // `info` and `fragmentation` may be null.
  virtual int32_t Encoded(EncodedImage& image, const CodecFrameInfo* info, const FragmentationInfo* fragmentation) = 0;
};

class DecodeCompleteCallback {
 public:
  virtual ~DecodeCompleteCallback() = default;
  virtual int32_t Decoded(I420Picture& frame) = 0;
  virtual int32_t ReferenceFrameDecoded(uint64_t /*pictureId*/) { return -1; }
  virtual int32_t FrameDecoded(uint64_t /*pictureId*/) { return -1; }
};

// Status 0 success, negative failure throughout.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int32_t InitEncoder(const VideoCodec* codec, int32_t numberOfCores, uint32_t maxPayloadSize) = 0;
  // `info` and `frameTypes` may be null; frameTypes holds one entry per simulcast stream.
  virtual int32_t Encode(const I420Picture& frame, const CodecFrameInfo* info,
                         const std::vector<VideoFrameType>* frameTypes) = 0;
  virtual int32_t RegisterEncodedCallback(EncodeCompleteCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t SetChannelConditions(uint8_t packetLoss, int rttMs) = 0;
  virtual int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) = 0;
  virtual int32_t EnablePeriodicKeyFrames(bool enable) = 0;
  virtual int32_t GetCodecConfiguration(uint8_t* buffer, int32_t size) = 0;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual int32_t InitDecoder(const VideoCodec* codec, int32_t numberOfCores) = 0;
  // 0 decoded (the picture arrives through the callback), 1 no output, 2 decoded but asks for a
  // slice loss indication, -12 failed and asks for one, other negative values failure.
  virtual int32_t Decode(const EncodedImage& image, bool missingFrames, const FragmentationInfo* fragmentation,
                         const CodecFrameInfo* info, int64_t renderTimeMs) = 0;
  virtual int32_t RegisterDecodedCallback(DecodeCompleteCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetCodecConfiguration(const uint8_t* buffer, int32_t size) = 0;
  // A new decoder in the same state (the caller owns it), or null when the codec cannot be copied.
  virtual VideoDecoder* Copy() = 0;
};

class VideoTransportCallback {
 public:
  virtual ~VideoTransportCallback() = default;
  // `rtpVideoHeader` is null for codecs without one.
  virtual int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, int64_t captureTimeMs,
                           const uint8_t* payloadData, uint32_t payloadSize, const FragmentationInfo& fragmentation,
                           const RTPVideoHeader* rtpVideoHeader) = 0;
};

class VideoReceiveCallback {
 public:
  virtual ~VideoReceiveCallback() = default;
  virtual int32_t RenderFrame(const I420Picture& frame) = 0;
  virtual int32_t ReferenceFrameDecoded(uint64_t /*pictureId*/) { return -1; }
};

}  // namespace dederi
