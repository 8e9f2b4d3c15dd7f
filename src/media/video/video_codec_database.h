// The codec database of the video coding module: the send codec settings and the one encoder
// made from them, the registered receive codecs and the one decoder in use, and the encoders and
// decoders that users register themselves. Built-in codecs (VP8, raw I420) are created by type;
// every codec is wrapped (and the wrappers owned) here. No lock of its own: sending operations run
// under the module's send lock, receiving ones under its receive lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "media/video/video_codec_wrappers.h"

namespace dederi {

class VideoCodecDatabase {
 public:
  static constexpr uint32_t kDefaultPayloadSize = 1440;

  explicit VideoCodecDatabase(int32_t id);
  ~VideoCodecDatabase();
  VideoCodecDatabase(const VideoCodecDatabase&) = delete;
  VideoCodecDatabase& operator=(const VideoCodecDatabase&) = delete;

  // The default settings of entry 0 (VP8) or 1 (I420); false for another index or no record.
  static bool Codec(int listIndex, VideoCodec* codec);

  // False for no codec, more than 32 cores, payload type 0, a start rate above 1,000,000 kbit/s
  // or an unknown codec type. A maximum rate of 0 is derived from size and frame rate.
  bool SetSendCodec(const VideoCodec* codec, uint32_t numberOfCores, int32_t maxPayloadSize);
  bool SendCodec(VideoCodec* codec) const;
  // The settings of the last accepted SetSendCodec, encoder or not.
  const VideoCodec& StoredSendCodec() const { return sendCodec_; }
  VideoCodecType SendCodecType() const;
  void RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payloadType, bool internalSource);
  bool DeregisterExternalEncoder(uint8_t payloadType, bool* wasSendCodec);
  // Creates, initialises and connects the encoder for the send codec; null on failure.
  EncoderWrapper* GetEncoder(const VideoCodec& sendCodec, EncodedFrameCallback* callback);
  bool EnablePeriodicKeyFrames(bool enable);
  void ResetSender();
  EncoderWrapper* CurrentEncoder() const { return encoder_.get(); }

  bool RegisterReceiveCodec(const VideoCodec* codec, int32_t numberOfCores, bool requireKeyFrame);
  bool DeregisterReceiveCodec(uint8_t payloadType);
  bool RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payloadType, bool internalRenderTiming);
  bool DeregisterExternalDecoder(uint8_t payloadType);
  bool ReceiveCodec(VideoCodec* codec) const;
  VideoCodecType ReceiveCodecType() const;
  // The decoder for the payload type (0: the one in use), created and initialised when needed.
  DecoderWrapper* SetDecoder(uint8_t payloadType, DecodedFrameCallback* callback);
  DecoderWrapper* CurrentDecoder() const { return decoder_.get(); }
  // A new wrapper around a copy of the decoder in use (the caller owns it), or null.
  DecoderWrapper* CreateDecoderCopy() const;
  // Makes a copy of `source` the decoder in use.
  DecoderWrapper* CopyDecoder(const DecoderWrapper& source);
  // Releases and deletes a wrapper the caller owns.
  void ReleaseDecoder(DecoderWrapper* decoder) const;
  void ResetReceiver();
  bool RenderTiming() const;
  bool HasReceiveCodecs() const { return !receiveCodecs_.empty(); }

 private:
  struct ReceiveCodecEntry {
    VideoCodec codec;
    int32_t numberOfCores;
    bool requireKeyFrame;
  };
  struct ExternalDecoderEntry {
    uint8_t payloadType;
    VideoDecoder* decoder;
    bool internalRenderTiming;
  };

  void DeleteEncoder();
  void ReleaseCurrentDecoder();
  DecoderWrapper* CreateAndInitDecoder(uint8_t payloadType);
  static VideoEncoder* CreateEncoder(VideoCodecType type);
  static VideoDecoder* CreateDecoder(VideoCodecType type);

  int32_t id_;
  uint32_t numberOfCores_ = 0;
  uint32_t maxPayloadSize_ = kDefaultPayloadSize;
  bool periodicKeyFrames_ = false;
  bool currentEncoderIsExternal_ = false;
  VideoCodec sendCodec_;
  VideoCodec receiveCodec_;
  uint8_t externalPayloadType_ = 0;
  VideoEncoder* externalEncoder_ = nullptr;
  bool internalSource_ = false;
  std::unique_ptr<EncoderWrapper> encoder_;
  std::unique_ptr<DecoderWrapper> decoder_;
  bool currentDecoderIsExternal_ = false;
  std::map<uint8_t, ReceiveCodecEntry> receiveCodecs_;
  std::map<uint8_t, ExternalDecoderEntry> externalDecoders_;
};

}  // namespace dederi
