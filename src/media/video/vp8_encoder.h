// The VP8 encoder of the video coding module on libvpx: I420 pictures in, VP8 frames out through
// the registered callback with one fragmentation entry per output partition, a 15-bit picture id,
// optional temporal layers and, in feedback mode, reference picture selection. Real-time
// constant-bit-rate coding in one pass, no look-ahead.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video/video_codec_interface.h"

struct vpx_codec_ctx;
struct vpx_codec_enc_cfg;
struct vpx_image;

namespace dederi {

class LayerPattern;
class LongTermReferenceControl;

class VpxVp8Encoder : public VideoEncoder {
 public:
  // The encoder's configuration as handed to libvpx, for callers that check it.
  struct Settings {
    unsigned threads;
    unsigned targetBitrateKbps;
    unsigned layerBitratesKbps[4];
    unsigned numberOfLayers;
    unsigned errorResilient;
    unsigned dropFrameThreshold;
    bool keyFramesAutomatic;
    unsigned keyFrameMaxDistance;
    int cpuSpeed;
    uint32_t maxIntraRatePct;
  };

  static VpxVp8Encoder* Make();
  ~VpxVp8Encoder() override;

  // -4 for a bad codec (no codec, frame rate 0, maximum below start rate, no size, no core, or
  // independent partitions), -1 when libvpx has no configuration, -7 when it refuses it.
  int32_t InitEncoder(const VideoCodec* codec, int32_t numberOfCores, uint32_t maxPayloadSize) override;
  // -7 uninitialised or without callback, -4 for an empty frame, -1 when libvpx fails.
  int32_t Encode(const I420Picture& frame, const CodecFrameInfo* info,
                 const std::vector<VideoFrameType>* frameTypes) override;
  int32_t RegisterEncodedCallback(EncodeCompleteCallback* callback) override;
  int32_t Release() override;
  // Hands the round-trip time to the reference picture selection; 0.
  int32_t SetChannelConditions(uint8_t packetLoss, int rttMs) override;
  // Caps the rate at a non-zero maximum; -7 uninitialised, -4 for frame rate 0, -1 on libvpx failure.
  int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) override;
  int32_t EnablePeriodicKeyFrames(bool) override { return -1; }
  int32_t GetCodecConfiguration(uint8_t*, int32_t) override { return -1; }

  // False before InitEncoder.
  bool CurrentSettings(Settings* out) const;

 private:
  VpxVp8Encoder();
  int CollectPartitions(const I420Picture& frame);
  void FillFrameInfo(CodecFrameInfo* info, uint32_t packetFlags, uint32_t timestamp);

  EncodedImage image_;
  EncodeCompleteCallback* callback_ = nullptr;
  VideoCodec codec_;
  bool initialized_ = false;
  uint64_t timestamp_ = 0;
  uint16_t pictureId_ = 0;
  bool feedbackMode_ = false;
  int cpuSpeed_ = -6;
  uint32_t maxIntraRatePct_ = 0;
  int tokenPartitions_ = 0;
  std::unique_ptr<LongTermReferenceControl> referenceControl_;
  std::unique_ptr<LayerPattern> layers_;
  vpx_codec_ctx* encoder_ = nullptr;
  vpx_codec_enc_cfg* config_ = nullptr;
  vpx_image* raw_ = nullptr;
  FragmentationInfo fragmentation_;
};

}  // namespace dederi
