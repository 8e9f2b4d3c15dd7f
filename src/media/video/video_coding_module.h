// The video coding module: the one object through which raw video frames are encoded into a
// compressed stream (codec database with the current encoder, media optimisation, encoded-frame
// callback) and a compressed stream, from RTP packets or from storage, is decoded back into raw
// frames (primary and dual receivers with their jitter buffers, timing, decoders). It is also a
// periodic module that reports statistics and sends retransmission and key-frame requests when a
// process thread drives it. Status values are the VideoCodingStatus codes.
#pragma once

#include <cstdint>

#include "media/rtp/rtp_header.h"
#include "media/system/module.h"
#include "media/video/media_optimization.h"
#include "media/video/video_clock.h"
#include "media/video/video_codec_interface.h"

namespace dederi {

class VideoFrameTypeRequestCallback {
 public:
  virtual ~VideoFrameTypeRequestCallback() = default;
  virtual int32_t RequestKeyFrame() = 0;
  virtual int32_t RequestSliceLossIndication(uint64_t pictureId) = 0;
};

class VideoReceiveStatisticsCallback {
 public:
  virtual ~VideoReceiveStatisticsCallback() = default;
  virtual int32_t ReportReceiveRates(uint32_t bitRateKbps, uint32_t frameRate) = 0;
};

class VideoSendStatisticsCallback {
 public:
  virtual ~VideoSendStatisticsCallback() = default;
  virtual int32_t ReportSendRates(uint32_t bitRateKbps, uint32_t frameRate) = 0;
};

class VideoPacketRequestCallback {
 public:
  virtual ~VideoPacketRequestCallback() = default;
  virtual int32_t RequestRetransmission(const uint16_t* sequenceNumbers, uint16_t count) = 0;
};

class VideoFrameStorageCallback {
 public:
  virtual ~VideoFrameStorageCallback() = default;
  // The record holds a private copy of the payload, freed after the call.
  virtual int32_t StoreFrame(const EncodedFrameData& frame) = 0;
};

enum VideoProtection {
  kProtectionNack = 0,
  kProtectionNackSender = 1,
  kProtectionNackReceiver = 2,
  kProtectionDualDecoder = 3,
  kProtectionFEC = 4,
  kProtectionNackFEC = 5,
  kProtectionKeyOnLoss = 6,
  kProtectionKeyOnKeyLoss = 7,
  kProtectionPeriodicKeyFrames = 8,
};

enum ReceiverRobustness { kNone = 0, kHardNack = 1, kSoftNack = 2, kDualDecoder = 3, kReferenceSelection = 4 };
enum DecodeErrors { kNoDecodeErrors = 0, kAllowDecodeErrors = 1 };
enum SenderNackMode : int { kNackNone = 0, kNackAll = 1, kNackSelective = 2 };  // any number may come in

class VideoCodingModule : public Module {
 public:
  // A module with its own tick clock; delete through the virtual destructor.
  static VideoCodingModule* Create(int32_t id);
  // A module on the caller's clock, which must outlive it.
  static VideoCodingModule* Create(int32_t id, VideoClock* clock);
  static void Destroy(VideoCodingModule* module) { delete module; }

  // 2: VP8 and I420.
  static uint8_t NumberOfCodecs();
  // -4 without a record, -1 for an index other than 0 or 1.
  static int32_t Codec(uint8_t listIndex, VideoCodec* codec);

  virtual int32_t InitializeSender() = 0;
  virtual int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores, uint32_t maxPayloadSize) = 0;
  virtual VideoCodecType SendCodecType() const = 0;
  virtual int32_t SendCodec(VideoCodec* currentSendCodec) const = 0;
  virtual int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payloadType, bool internalSource) = 0;
  virtual int32_t GetCodecConfiguration(uint8_t* buffer, int32_t size) = 0;
  virtual int32_t Bitrate(uint32_t* bitrate) const = 0;
  virtual int32_t FrameRate(uint32_t* frameRate) const = 0;
  virtual int32_t SetChannelConditions(uint32_t availableBandwidthKbps, uint8_t lossRate, uint32_t rttMs) = 0;
  virtual int32_t SetReceiveRtt(uint32_t rttMs) = 0;
  virtual int32_t RegisterTransportCallback(VideoTransportCallback* transport) = 0;
  virtual int32_t RegisterSendStatisticsCallback(VideoSendStatisticsCallback* callback) = 0;
  virtual int32_t RegisterQualityModeCallback(QualityModeCallback* callback) = 0;
  virtual int32_t RegisterProtectionCallback(VideoProtectionCallback* callback) = 0;
  virtual int32_t SetVideoProtection(VideoProtection protection, bool enable) = 0;
  virtual int32_t EncodeVideoFrame(const I420Picture& frame, const ContentMetrics* contentMetrics = nullptr,
                                   const CodecFrameInfo* codecSpecificInfo = nullptr) = 0;
  virtual int32_t ForceKeyFrame(int streamIndex = 0) = 0;
  virtual int32_t EnableFrameDropper(bool enable) = 0;
  virtual int32_t SentFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const = 0;

  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                                       bool requireKeyFrame = false) = 0;
  virtual int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payloadType, bool internalRenderTiming) = 0;
  virtual int32_t RegisterReceiveCallback(VideoReceiveCallback* receiveCallback) = 0;
  virtual int32_t RegisterReceiveStatisticsCallback(VideoReceiveStatisticsCallback* callback) = 0;
  virtual int32_t RegisterFrameTypeCallback(VideoFrameTypeRequestCallback* callback) = 0;
  virtual int32_t RegisterFrameStorageCallback(VideoFrameStorageCallback* callback) = 0;
  virtual int32_t RegisterPacketRequestCallback(VideoPacketRequestCallback* callback) = 0;
  // 3 when no frame became ready within the wait.
  virtual int32_t Decode(uint16_t maxWaitTimeMs = 200) = 0;
  // 1 when the dual decoder has caught up with the primary one.
  virtual int32_t DecodeOnDualDecoder(uint16_t maxWaitTimeMs = 200) = 0;
  virtual int32_t DecodeFromStorage(const EncodedFrameData& frameFromStorage) = 0;
  virtual int32_t ResetDecoder() = 0;
  virtual VideoCodecType ReceiveCodecType() const = 0;
  virtual int32_t ReceiveCodec(VideoCodec* currentReceiveCodec) const = 0;
  virtual int32_t IncomingPacket(const uint8_t* incomingPayload, uint32_t payloadLength,
                                 const DedEriRTPHeader& rtpInfo) = 0;
  virtual int32_t SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) = 0;
  virtual int32_t SetRenderDelay(uint32_t timeMs) = 0;
  virtual int32_t Delay() const = 0;
  virtual int32_t ReceivedFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const = 0;
  virtual uint32_t DiscardedPackets() const = 0;
  virtual int32_t SetSenderNackMode(SenderNackMode mode) = 0;
  // Sender settings this module does not offer (reference selection, key-frame period): -20.
  virtual int32_t UnsupportedSenderSetting(int32_t value) = 0;
  virtual int32_t SetSenderFecMode(bool enable) = 0;
  virtual int32_t SetReceiverRobustness(ReceiverRobustness robustnessMode, DecodeErrors errorMode) = 0;
  // Raw pictures as they enter the encoder; a second start closes the earlier file first.
  virtual int32_t StartDebugRecording(const char* fileNameUtf8) = 0;
  virtual int32_t StopDebugRecording() = 0;
};

}  // namespace dederi
