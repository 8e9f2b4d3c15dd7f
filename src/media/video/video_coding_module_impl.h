// The implementation of the video coding module (see video_coding_module.h). Two locks: the send
// lock guards every sending operation, the media optimisation and the debug file; the receive
// lock guards the decoders, the receive-side callbacks, the key-request state and decoding.
// Receivers, jitter buffers, timings and the decoded-frame callbacks lock themselves inside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/system/critical_section_wrapper.h"
#include "media/video/video_codec_database.h"
#include "media/video/video_coding_module.h"
#include "media/video/video_receiver.h"
#include "media/video/video_timing.h"

namespace dederi {

// Joins one sending chain with two receiving chains behind the module interface. Each receiving
// chain has its own timing, receiver, decoded-frame callback and decoder pointer, and the second
// set carries the dual prefix. Members are built in the order of their declaration and destroyed
// in reverse, so a member may lean only on those above it.
class VideoCodingModuleImpl : public VideoCodingModule {
 public:
  // `clock` is deleted with the module when `ownsClock`.
  VideoCodingModuleImpl(int32_t id, VideoClock* clock, bool ownsClock);
  ~VideoCodingModuleImpl() override;

  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t InitializeSender() override;
  int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores, uint32_t maxPayloadSize) override;
  VideoCodecType SendCodecType() const override;
  int32_t SendCodec(VideoCodec* currentSendCodec) const override;
  int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payloadType, bool internalSource) override;
  int32_t GetCodecConfiguration(uint8_t* buffer, int32_t size) override;
  int32_t Bitrate(uint32_t* bitrate) const override;
  int32_t FrameRate(uint32_t* frameRate) const override;
  int32_t SetChannelConditions(uint32_t availableBandwidthKbps, uint8_t lossRate, uint32_t rttMs) override;
  int32_t SetReceiveRtt(uint32_t rttMs) override;
  int32_t RegisterTransportCallback(VideoTransportCallback* transport) override;
  int32_t RegisterSendStatisticsCallback(VideoSendStatisticsCallback* callback) override;
  int32_t RegisterQualityModeCallback(QualityModeCallback* callback) override;
  int32_t RegisterProtectionCallback(VideoProtectionCallback* callback) override;
  int32_t SetVideoProtection(VideoProtection protection, bool enable) override;
  int32_t EncodeVideoFrame(const I420Picture& frame, const ContentMetrics* contentMetrics,
                           const CodecFrameInfo* codecSpecificInfo) override;
  int32_t ForceKeyFrame(int streamIndex) override;
  int32_t EnableFrameDropper(bool enable) override;
  int32_t SentFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const override;

  int32_t InitializeReceiver() override;
  int32_t RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores, bool requireKeyFrame) override;
  int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payloadType, bool internalRenderTiming) override;
  int32_t RegisterReceiveCallback(VideoReceiveCallback* receiveCallback) override;
  int32_t RegisterReceiveStatisticsCallback(VideoReceiveStatisticsCallback* callback) override;
  int32_t RegisterFrameTypeCallback(VideoFrameTypeRequestCallback* callback) override;
  int32_t RegisterFrameStorageCallback(VideoFrameStorageCallback* callback) override;
  int32_t RegisterPacketRequestCallback(VideoPacketRequestCallback* callback) override;
  int32_t Decode(uint16_t maxWaitTimeMs) override;
  int32_t DecodeOnDualDecoder(uint16_t maxWaitTimeMs) override;
  int32_t DecodeFromStorage(const EncodedFrameData& frameFromStorage) override;
  int32_t ResetDecoder() override;
  VideoCodecType ReceiveCodecType() const override;
  int32_t ReceiveCodec(VideoCodec* currentReceiveCodec) const override;
  int32_t IncomingPacket(const uint8_t* incomingPayload, uint32_t payloadLength,
                         const DedEriRTPHeader& rtpInfo) override;
  int32_t SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) override;
  int32_t SetRenderDelay(uint32_t timeMs) override;
  int32_t Delay() const override;
  int32_t ReceivedFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const override;
  uint32_t DiscardedPackets() const override;
  int32_t SetSenderNackMode(SenderNackMode mode) override;
  int32_t UnsupportedSenderSetting(int32_t value) override;
  int32_t SetSenderFecMode(bool enable) override;
  int32_t SetReceiverRobustness(ReceiverRobustness robustnessMode, DecodeErrors errorMode) override;
  int32_t StartDebugRecording(const char* fileNameUtf8) override;
  int32_t StopDebugRecording() override;

 private:
  enum KeyRequestMode { kKeyNever = 0, kKeyOnKeyLoss = 1, kKeyOnLoss = 2 };

  // Tells when a periodic job is due by the given clock. It starts no thread and calls nothing
  // back: its user has to ask with TimeUntilProcess and report each run with Processed.
  class ProcessTimer {
   public:
    // Reads the clock at once, so the pointer must be valid here. The first run falls due one full
    // period after construction, not straight away.
    ProcessTimer(VideoClock* clock, int64_t periodMs) : clock_(clock), periodMs_(periodMs), lastMs_(clock->NowMs()) {}
    // With a period of 1000 and a last run at 5000, the answer is 700 at 5300 and 0 at 6200. The
    // difference stays signed until it is tested, as a late call would otherwise turn into a huge
    // wait.
    uint32_t TimeUntilProcess() const {
      const int64_t left = lastMs_ + periodMs_ - clock_->NowMs();
      return left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    // Counts the next period from now, not from the moment the run was due. A run due at 6000 but
    // done at 6200 makes the next one due at 7200, so a late caller gets no burst of catch-up
    // runs.
    void Processed() { lastMs_ = clock_->NowMs(); }

   private:
    VideoClock* clock_;
    int64_t periodMs_;
    int64_t lastMs_;
  };

  int32_t DecodeFrame(const EncodedFrame& frame);
  int32_t RequestKeyFrame();
  int32_t RequestSliceLossIndication(uint64_t pictureId) const;
  int32_t NackList(uint16_t* list, uint16_t& size);
  // Leaves the low 16 bits free for a receiver id, the form in which the jitter buffer builds its
  // trace ids. Module 2 gives 131072, and receiver 1 under it would be 131073.
  int32_t TraceId() const { return id_ << 16; }

  int32_t id_;
  // Stands ahead of the timers, so an owned clock is destroyed only after the objects that point
  // to it.
  std::unique_ptr<VideoClock> ownedClock_;
  VideoClock* clock_;
  // Held by pointer, so const methods can enter the lock as well: their constness stops at the
  // pointer. The same goes for sendLock_.
  std::unique_ptr<CriticalSectionWrapper> receiveLock_;
  bool receiverInitialized_ = false;
  // Both timings stand before the receivers and the decoded-frame callbacks, so they are built
  // earlier and destroyed later than these.
  VideoTiming timing_;
  VideoTiming dualTiming_;
  VideoReceiver receiver_;
  VideoReceiver dualReceiver_;
  DecodedFrameCallback decodedFrameCallback_;
  DecodedFrameCallback dualDecodedFrameCallback_;
  VideoFrameTypeRequestCallback* frameTypeCallback_ = nullptr;
  VideoFrameStorageCallback* frameStorageCallback_ = nullptr;
  VideoReceiveStatisticsCallback* receiveStatsCallback_ = nullptr;
  VideoPacketRequestCallback* packetRequestCallback_ = nullptr;
  DecoderWrapper* decoder_ = nullptr;
  DecoderWrapper* dualDecoder_ = nullptr;
  FrameBuffer frameFromStorage_;
  KeyRequestMode keyRequestMode_ = kKeyNever;
  bool scheduleKeyRequest_ = false;

  std::unique_ptr<CriticalSectionWrapper> sendLock_;
  EncoderWrapper* encoder_ = nullptr;
  EncodedFrameCallback encodedFrameCallback_;
  std::vector<FrameType> nextFrameTypes_;
  MediaOptimization mediaOpt_;
  VideoCodecType sendCodecType_ = kVideoCodecUnknown;
  VideoSendStatisticsCallback* sendStatsCallback_ = nullptr;
  FILE* debugFile_ = nullptr;
  VideoCodecDatabase codecDataBase_;
  // The timers must stay below clock_, because their constructors read the clock. Each keeps its
  // own last run, so a late job does not shift the others.
  ProcessTimer receiveStatsTimer_;
  ProcessTimer sendStatsTimer_;
  ProcessTimer retransmissionTimer_;
  ProcessTimer keyRequestTimer_;
};

}  // namespace dederi
