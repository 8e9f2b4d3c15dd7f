// The small objects between the video coding module and a codec: the encoder wrapper and its
// encoded-frame callback (codec output to the transport, the sent frame reported to the media
// optimisation), and the decoder wrapper and its decoded-frame callback (codec output to the
// user, decode timing reported to the timing), with the map from timestamps to frame timing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/system/critical_section_wrapper.h"
#include "media/video/frame_buffer.h"
#include "media/video/media_optimization.h"
#include "media/video/video_codec_interface.h"
#include "media/video/video_timing.h"

namespace dederi {

struct DecodeFrameInfo {
  int64_t renderTimeMs = -1;
  int64_t decodeStartTimeMs = -1;
};

// Timestamps of frames handed to a decoder, oldest first; a full ring holds capacity - 1 entries.
class DecodeTimestampMap {
 public:
  explicit DecodeTimestampMap(int capacity = 10);
  // -1 when the oldest entry had to be dropped to make room.
  int Add(uint32_t timestamp, DecodeFrameInfo* info);
  // The entry of this timestamp (older ones are dropped on the way), or null.
  DecodeFrameInfo* Pop(uint32_t timestamp);

 private:
  struct Entry {
    uint32_t timestamp = 0;
    DecodeFrameInfo* info = nullptr;
  };
  std::vector<Entry> ring_;
  int capacity_;
  int write_ = 0;
  int oldest_ = 0;
};

class EncodedFrameCallback : public EncodeCompleteCallback {
 public:
  void SetTransport(VideoTransportCallback* transport) { transport_ = transport; }
  void SetMediaOptimization(MediaOptimization* mediaOpt) { mediaOpt_ = mediaOpt; }
  void SetPayloadType(uint8_t payloadType) { payloadType_ = payloadType; }
  void SetCodecType(VideoCodecType type) { codecType_ = type; }
  void SetInternalSource(bool internalSource) { internalSource_ = internalSource; }
  // -7 without transport; the transport's negative answer; 1 when an encoder with an internal
  // source should drop its next frame; else 0.
  int32_t Encoded(EncodedImage& image, const CodecFrameInfo* info, const FragmentationInfo* fragmentation) override;
  uint32_t LastFrameSize() const { return lastFrameSize_; }

 private:
  VideoTransportCallback* transport_ = nullptr;
  MediaOptimization* mediaOpt_ = nullptr;
  uint32_t lastFrameSize_ = 0;
  uint8_t payloadType_ = 0;
  VideoCodecType codecType_ = kVideoCodecUnknown;
  bool internalSource_ = false;
};

class EncoderWrapper {
 public:
  EncoderWrapper(VideoEncoder* encoder, bool internalSource) : encoder_(encoder), internalSource_(internalSource) {}

  int32_t InitEncoder(const VideoCodec* codec, int32_t numberOfCores, uint32_t maxPayloadSize);
  int32_t Release();
  int32_t Encode(const I420Picture& frame, const CodecFrameInfo* info, const std::vector<FrameType>& frameTypes);
  // Asks an encoder with an internal source to produce a frame now.
  int32_t RequestOutput(const std::vector<FrameType>& frameTypes);
  int32_t SetChannelConditions(uint8_t packetLoss, int rttMs) {
    return encoder_->SetChannelConditions(packetLoss, rttMs);
  }
  int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate);
  int32_t GetCodecConfiguration(uint8_t* buffer, int32_t size) { return encoder_->GetCodecConfiguration(buffer, size); }
  int32_t EnablePeriodicKeyFrames(bool enable) { return encoder_->EnablePeriodicKeyFrames(enable); }
  int32_t AttachCallback(EncodedFrameCallback* callback);
  bool InternalSource() const { return internalSource_; }
  uint32_t BitRate() const { return bitRate_; }
  uint32_t FrameRate() const { return frameRate_; }
  VideoEncoder* Encoder() const { return encoder_; }

 private:
  VideoEncoder* encoder_;
  VideoCodecType codecType_ = kVideoCodecUnknown;
  EncodedFrameCallback* callback_ = nullptr;
  uint32_t bitRate_ = 0;
  uint32_t frameRate_ = 0;
  bool internalSource_;
};

class DecodedFrameCallback : public DecodeCompleteCallback {
 public:
  DecodedFrameCallback(VideoTiming* timing, VideoClock* clock);

  void SetUserCallback(VideoReceiveCallback* callback);
  VideoReceiveCallback* UserCallback() const;
  void Map(uint32_t timestamp, DecodeFrameInfo* info);
  DecodeFrameInfo* Pop(uint32_t timestamp);
  // -1 for a frame that was never mapped; otherwise the picture goes to the user, 0.
  int32_t Decoded(I420Picture& decodedFrame) override;
  int32_t ReferenceFrameDecoded(uint64_t pictureId) override;
  int32_t FrameDecoded(uint64_t pictureId) override;
  uint64_t LastPictureId() const;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  VideoClock* clock_;
  I420Picture frame_;
  VideoReceiveCallback* userCallback_ = nullptr;
  VideoTiming* timing_;
  DecodeTimestampMap map_;
  uint64_t lastPictureId_ = 0;
};

class DecoderWrapper {
 public:
  DecoderWrapper(VideoDecoder* decoder, int32_t moduleId, bool external)
      : moduleId_(moduleId), decoder_(decoder), external_(external) {}

  int32_t InitDecoder(const VideoCodec* codec, int32_t numberOfCores, bool requireKeyFrame);
  // -6 for a delta frame when a key frame is required first; otherwise the decoder's answer.
  int32_t Decode(const EncodedFrame& frame, int64_t nowMs);
  int32_t Release();
  int32_t Reset();
  int32_t RegisterDecodedCallback(DecodedFrameCallback* callback);
  DecodedFrameCallback* Callback() const { return callback_; }
  bool External() const { return external_; }
  VideoDecoder* Decoder() const { return decoder_; }
  VideoCodecType CodecType() const { return codecType_; }

 private:
  static constexpr int kFrameInfos = 10;
  int32_t moduleId_;
  DecodedFrameCallback* callback_ = nullptr;
  DecodeFrameInfo frameInfos_[kFrameInfos];
  int nextFrameInfo_ = 0;
  VideoDecoder* decoder_;
  VideoCodecType codecType_ = kVideoCodecUnknown;
  bool external_;
  bool requireKeyFrame_ = false;
  bool keyFrameDecoded_ = false;
};

}  // namespace dederi
