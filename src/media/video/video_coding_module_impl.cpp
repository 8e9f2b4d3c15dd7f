/*
 * Runs the send and receive sides of a video coding module behind two locks: sendLock_ guards the
 * encoder, rate control and send settings, and receiveLock_ guards the decoders, receive callbacks
 * and key request state. On the send side, a codec is registered first, and raw frames then pass
 * through the frame dropper to the encoder. On the receive side, packets go into a main receiver
 * and, when active, a dual one; Decode takes a frame out and hands it to the decoder chosen by
 * payload type. Process must be called regularly, since it sends the periodic statistics,
 * retransmission requests and postponed key frame requests. InitializeReceiver must succeed before
 * Decode will work, and it clears callbacks registered through the receive side.
 */
#include "media/video/video_coding_module_impl.h"

#include <algorithm>

#include "media/system/trace.h"

namespace dederi {

namespace {
// Both the length of the stack array in Process and the capacity passed to NackList, so the two
// cannot drift apart.
constexpr uint16_t kNackListCapacity = 450;
}  // namespace

// The module takes ownership of the clock created here, whereas the overload below leaves a
// supplied clock with the caller, who must keep it alive for as long as the module uses it.
VideoCodingModule* VideoCodingModule::Create(int32_t id) {
  return new VideoCodingModuleImpl(id, new TickVideoClock(), true);
}

VideoCodingModule* VideoCodingModule::Create(int32_t id, VideoClock* clock) {
  return new VideoCodingModuleImpl(id, clock, false);
}

uint8_t VideoCodingModule::NumberOfCodecs() {
  return 2;
}

int32_t VideoCodingModule::Codec(uint8_t listIndex, VideoCodec* codec) {
  if (codec == nullptr) return kVcmParameterError;
  return VideoCodecDatabase::Codec(listIndex, codec) ? kVcmOk : kVcmError;
}

// The main chain (timing, receiver, callback) uses receiver number 1 and the dual chain number 2.
// The dual timing is built with a pointer to the main timing. ownedClock_ is set only when the
// module owns the clock; clock_ is what the code uses in both cases. nextFrameTypes_ starts with
// one entry because EncodeVideoFrame reads element 0 without checking the size.
VideoCodingModuleImpl::VideoCodingModuleImpl(int32_t id, VideoClock* clock, bool ownsClock)
    : id_(id),
      ownedClock_(ownsClock ? clock : nullptr),
      clock_(clock),
      receiveLock_(CriticalSectionWrapper::CreateCriticalSection()),
      timing_(clock, id, 1),
      dualTiming_(clock, id, 2, &timing_),
      receiver_(&timing_, clock, id, 1, true),
      dualReceiver_(&dualTiming_, clock, id, 2, false),
      decodedFrameCallback_(&timing_, clock),
      dualDecodedFrameCallback_(&dualTiming_, clock),
      sendLock_(CriticalSectionWrapper::CreateCriticalSection()),
      nextFrameTypes_(1, kVideoFrameDelta),
      mediaOpt_(id, clock),
      codecDataBase_(id),
      receiveStatsTimer_(clock, 1000),
      sendStatsTimer_(clock, 1000),
      retransmissionTimer_(clock, 10),
      keyRequestTimer_(clock, 500) {}

VideoCodingModuleImpl::~VideoCodingModuleImpl() {
  // The dual decoder is a copy obtained from codecDataBase_, so it is handed back while that
  // member still exists; members are destroyed only after this body ends.
  codecDataBase_.ReleaseDecoder(dualDecoder_);
  dualDecoder_ = nullptr;
  if (debugFile_ != nullptr) std::fclose(debugFile_);
}

// Takes both locks because both sides use the id. Any new code that needs the two together must
// also take receive before send, or two threads could deadlock.
int32_t VideoCodingModuleImpl::ChangeUniqueId(int32_t id) {
  CriticalSectionScoped receive(receiveLock_.get());
  CriticalSectionScoped send(sendLock_.get());
  id_ = id;
  return 0;
}

// Returns the shortest wait among the timers that matter now. With 400 and 700 left on the
// statistics timers and 120 on the key request timer, the answer is 120; if NACK is on and the
// retransmission timer has 7 left, it is 7.
int32_t VideoCodingModuleImpl::TimeUntilNextProcess() {
  uint32_t t = std::min(receiveStatsTimer_.TimeUntilProcess(), sendStatsTimer_.TimeUntilProcess());
  // The retransmission timer has a short period of 10, so it is left out while there is nothing to
  // retransmit, which spares the caller frequent wake-ups.
  if (receiver_.NackMode() != kNoNack || dualReceiver_.State() != kPassive) {
    t = std::min(t, retransmissionTimer_.TimeUntilProcess());
  }
  return static_cast<int32_t>(std::min(t, keyRequestTimer_.TimeUntilProcess()));
}

// Each timer is checked on its own, so one call may do several jobs. Later jobs still run after a
// failure, and the first failing status is the one returned.
int32_t VideoCodingModuleImpl::Process() {
  int32_t result = kVcmOk;
  if (receiveStatsTimer_.TimeUntilProcess() == 0) {
    receiveStatsTimer_.Processed();
    // The receive callbacks below are called with receiveLock_ held, so they must not wait for
    // another thread that needs this lock.
    CriticalSectionScoped cs(receiveLock_.get());
    if (receiveStatsCallback_ != nullptr) {
      uint32_t bitRate = 0, frameRate = 0;
      receiver_.ReceiverRates(bitRate, frameRate);
      receiveStatsCallback_->ReportReceiveRates(bitRate, frameRate);
    }
  }
  if (sendStatsTimer_.TimeUntilProcess() == 0) {
    sendStatsTimer_.Processed();
    VideoSendStatisticsCallback* callback;
    uint32_t bitRate, frameRate;
    {
      // The callback pointer and rates are copied under the lock and the callback is called after
      // it is released, so the callback does not run while this function holds sendLock_. Adding
      // 0.5 before the cast rounds to the nearest integer: 29.6 becomes 30 and 29.4 becomes 29.
      CriticalSectionScoped cs(sendLock_.get());
      callback = sendStatsCallback_;
      bitRate = static_cast<uint32_t>(mediaOpt_.SentBitRate() + 0.5f);
      frameRate = static_cast<uint32_t>(mediaOpt_.InputFrameRate() + 0.5f);
    }
    if (callback != nullptr) callback->ReportSendRates(bitRate, frameRate);
  }
  if (retransmissionTimer_.TimeUntilProcess() == 0) {
    retransmissionTimer_.Processed();
    // NackList may take receiveLock_ again while it is held here, so the lock has to allow
    // re-entry by the same thread. The flush path in IncomingPacket relies on this too.
    CriticalSectionScoped cs(receiveLock_.get());
    if (packetRequestCallback_ != nullptr) {
      uint16_t list[kNackListCapacity];
      // Passed by reference: it goes in as the capacity of the list and comes back as the number
      // of entries.
      uint16_t size = kNackListCapacity;
      const int32_t status = NackList(list, size);
      if (status != kVcmOk && result == kVcmOk) result = status;
      if (size > 0) packetRequestCallback_->RequestRetransmission(list, size);
    }
  }
  if (keyRequestTimer_.TimeUntilProcess() == 0) {
    keyRequestTimer_.Processed();
    CriticalSectionScoped cs(receiveLock_.get());
    // DecodeFrame sets the flag when it meets a loss, and the request is sent from here, so losses
    // between two ticks of this timer lead to one request rather than one per frame.
    if (scheduleKeyRequest_ && frameTypeCallback_ != nullptr) {
      const int32_t status = RequestKeyFrame();
      if (status != kVcmOk && result == kVcmOk) result = status;
    }
  }
  return result;
}

// The main receiver supplies the list whenever its NACK mode is on; the dual receiver is asked
// only when the main one has NACK off and the dual one is not passive. A fetch result of 1 becomes
// a memory error with an empty list, and 2 means a key frame is requested.
int32_t VideoCodingModuleImpl::NackList(uint16_t* list, uint16_t& size) {
  int32_t answer;
  if (receiver_.NackMode() == kNoNack && dualReceiver_.State() == kPassive) {
    size = 0;
    return kVcmOk;
  }
  if (receiver_.NackMode() != kNoNack) {
    answer = receiver_.FetchNackList(list, size);
  } else {
    answer = dualReceiver_.FetchNackList(list, size);
  }
  if (answer == 1) {
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "Out of memory");
    size = 0;
    return kVcmMemory;
  }
  if (answer == 2) {
    CriticalSectionScoped cs(receiveLock_.get());
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "Failed to get NACK list, requesting key frame");
    return RequestKeyFrame();
  }
  return kVcmOk;
}

// Callers in this code hold receiveLock_, which protects both the callback pointer and the flag
// changed here.
int32_t VideoCodingModuleImpl::RequestKeyFrame() {
  if (frameTypeCallback_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "No frame type request callback registered");
    return kVcmRequestSliNotSent;
  }
  const int32_t status = frameTypeCallback_->RequestKeyFrame();
  if (status < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "Failed to request key frame");
    return status;
  }
  // Cleared only after the request went out. A missing callback or a failed request leaves a
  // scheduled request pending, so Process tries again on the next key request tick.
  scheduleKeyRequest_ = false;
  return kVcmOk;
}

// Unlike RequestKeyFrame, this leaves scheduleKeyRequest_ alone, so a key frame request that is
// already pending still goes out.
int32_t VideoCodingModuleImpl::RequestSliceLossIndication(uint64_t pictureId) const {
  if (frameTypeCallback_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "No frame type request callback registered");
    return kVcmRequestSliNotSent;
  }
  const int32_t status = frameTypeCallback_->RequestSliceLossIndication(pictureId);
  if (status < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "Failed to request key frame");
    return status;
  }
  return kVcmOk;
}

// ---------------------------------------------------------------------------------------------
// Sending

int32_t VideoCodingModuleImpl::InitializeSender() {
  // Clears the encoder and the transport, so a send codec and a transport callback must be
  // registered again before encoded frames can reach the transport.
  CriticalSectionScoped cs(sendLock_.get());
  codecDataBase_.ResetSender();
  encoder_ = nullptr;
  encodedFrameCallback_.SetTransport(nullptr);
  mediaOpt_.SetEncodingParameters(kVideoCodecUnknown, 0, 0, 0, 0, 0, 0);
  mediaOpt_.Reset();
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                                                 uint32_t maxPayloadSize) {
  CriticalSectionScoped cs(sendLock_.get());
  if (sendCodec == nullptr) return kVcmParameterError;
  if (!codecDataBase_.SetSendCodec(sendCodec, numberOfCores, static_cast<int32_t>(maxPayloadSize))) return kVcmError;
  // The database's copy carries the derived maximum rate.
  const VideoCodec& stored = codecDataBase_.StoredSendCodec();
  // A null result is stored in encoder_ as well, so after a failure here the encoding calls report
  // kVcmUninitialized instead of using an earlier encoder.
  encoder_ = codecDataBase_.GetEncoder(stored, &encodedFrameCallback_);
  if (encoder_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "Failed to initialize encoder");
    return kVcmCodecError;
  }
  sendCodecType_ = sendCodec->codecType;
  const int numberOfLayers = sendCodec->codecType == kVideoCodecVP8 ? sendCodec->vp8.numberOfTemporalLayers : 1;
  // One entry per simulcast stream and at least one: 0 streams gives 1 entry, 3 streams gives 3.
  // Assigning also drops any key frame request still waiting from the former codec.
  nextFrameTypes_.assign(std::max<size_t>(1, sendCodec->numberOfSimulcastStreams), kVideoFrameDelta);
  mediaOpt_.SetEncodingParameters(stored.codecType, stored.maxBitrate, stored.maxFramerate, stored.startBitrate,
                                  stored.width, stored.height, numberOfLayers);
  mediaOpt_.SetMaxPayloadSize(static_cast<int32_t>(maxPayloadSize));
  return kVcmOk;
}

VideoCodecType VideoCodingModuleImpl::SendCodecType() const {
  CriticalSectionScoped cs(sendLock_.get());
  return codecDataBase_.SendCodecType();
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* currentSendCodec) const {
  CriticalSectionScoped cs(sendLock_.get());
  if (currentSendCodec == nullptr) return kVcmParameterError;
  return codecDataBase_.SendCodec(currentSendCodec) ? kVcmOk : kVcmError;
}

// A null encoder means deregister the one for this payload type. Registering only records the
// encoder in the database; encoder_ changes when RegisterSendCodec is called.
int32_t VideoCodingModuleImpl::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payloadType,
                                                       bool internalSource) {
  CriticalSectionScoped cs(sendLock_.get());
  if (encoder == nullptr) {
    bool wasSendCodec = false;
    if (!codecDataBase_.DeregisterExternalEncoder(payloadType, &wasSendCodec)) return kVcmError;
    // The current encoder belonged to the entry just removed, so the pointer must go with it. When
    // another payload type is being sent, encoding carries on undisturbed.
    if (wasSendCodec) encoder_ = nullptr;
    return kVcmOk;
  }
  codecDataBase_.RegisterExternalEncoder(encoder, payloadType, internalSource);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::GetCodecConfiguration(uint8_t* buffer, int32_t size) {
  CriticalSectionScoped cs(sendLock_.get());
  if (encoder_ == nullptr) return kVcmUninitialized;
  return encoder_->GetCodecConfiguration(buffer, size);
}

int32_t VideoCodingModuleImpl::Bitrate(uint32_t* bitrate) const {
  CriticalSectionScoped cs(sendLock_.get());
  if (encoder_ == nullptr) return kVcmUninitialized;
  if (bitrate == nullptr) return kVcmParameterError;
  *bitrate = encoder_->BitRate();
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::FrameRate(uint32_t* frameRate) const {
  CriticalSectionScoped cs(sendLock_.get());
  if (encoder_ == nullptr) return kVcmUninitialized;
  if (frameRate == nullptr) return kVcmParameterError;
  *frameRate = encoder_->FrameRate();
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::SetChannelConditions(uint32_t availableBandwidthKbps, uint8_t lossRate, uint32_t rttMs) {
  CriticalSectionScoped cs(sendLock_.get());
  // Rate control is updated before the encoder check, so it learns the bandwidth, loss and
  // round-trip time even when no encoder is set and the call returns kVcmUninitialized.
  const uint32_t targetRate = mediaOpt_.UpdateTargetRate(availableBandwidthKbps, lossRate, rttMs);
  if (encoder_ == nullptr) return kVcmUninitialized;
  int32_t status = encoder_->SetChannelConditions(lossRate, static_cast<int>(rttMs));
  if (status < 0) return status;
  status = encoder_->SetRates(targetRate, static_cast<uint32_t>(mediaOpt_.InputFrameRate()));
  return status < 0 ? status : kVcmOk;
}

int32_t VideoCodingModuleImpl::SetReceiveRtt(uint32_t rttMs) {
  CriticalSectionScoped cs(receiveLock_.get());
  receiver_.UpdateRtt(rttMs);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterTransportCallback(VideoTransportCallback* transport) {
  CriticalSectionScoped cs(sendLock_.get());
  // Rate control is attached along with the transport, even when the transport is null.
  encodedFrameCallback_.SetMediaOptimization(&mediaOpt_);
  encodedFrameCallback_.SetTransport(transport);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VideoSendStatisticsCallback* callback) {
  CriticalSectionScoped cs(sendLock_.get());
  sendStatsCallback_ = callback;
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterQualityModeCallback(QualityModeCallback* callback) {
  CriticalSectionScoped cs(sendLock_.get());
  mediaOpt_.RegisterQualityModeCallback(callback);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VideoProtectionCallback* callback) {
  CriticalSectionScoped cs(sendLock_.get());
  mediaOpt_.RegisterProtectionCallback(callback);
  return kVcmOk;
}

// Sender methods change mediaOpt_ under sendLock_, and receiver methods change the receivers or
// the key request mode under receiveLock_. An unknown value is ignored and reported as kVcmOk.
int32_t VideoCodingModuleImpl::SetVideoProtection(VideoProtection protection, bool enable) {
  switch (protection) {
    case kProtectionNack:
      // No lock is held here, since each nested call takes the one it needs.
      SetVideoProtection(kProtectionNackSender, enable);
      SetVideoProtection(kProtectionNackReceiver, enable);
      return kVcmOk;
    case kProtectionNackSender: {
      CriticalSectionScoped cs(sendLock_.get());
      mediaOpt_.EnableProtectionMethod(enable, kNackMethod);
      return kVcmOk;
    }
    case kProtectionNackReceiver: {
      CriticalSectionScoped cs(receiveLock_.get());
      receiver_.SetNackMode(enable ? kNackWait : kNoNack);
      return kVcmOk;
    }
    case kProtectionDualDecoder: {
      CriticalSectionScoped cs(receiveLock_.get());
      if (enable) {
        // With the dual decoder, the main receiver goes on without waiting for retransmissions and
        // the dual receiver does the waiting. Disabling it later turns off the dual receiver's
        // NACK but does not restore the mode the main receiver had before.
        receiver_.SetNackMode(kNoNack);
        dualReceiver_.SetNackMode(kNackWait);
      } else {
        dualReceiver_.SetNackMode(kNoNack);
      }
      return kVcmOk;
    }
    case kProtectionFEC: {
      CriticalSectionScoped cs(sendLock_.get());
      mediaOpt_.EnableProtectionMethod(enable, kFecMethod);
      return kVcmOk;
    }
    case kProtectionNackFEC: {
      {
        // The inner scope releases receiveLock_ before sendLock_ is taken, so the two are never
        // held together here.
        CriticalSectionScoped cs(receiveLock_.get());
        receiver_.SetNackMode(enable ? kNackHybrid : kNoNack);
      }
      CriticalSectionScoped cs(sendLock_.get());
      mediaOpt_.EnableProtectionMethod(enable, kNackFecMethod);
      return kVcmOk;
    }
    case kProtectionKeyOnLoss:
    case kProtectionKeyOnKeyLoss: {
      CriticalSectionScoped cs(receiveLock_.get());
      const KeyRequestMode mode = protection == kProtectionKeyOnLoss ? kKeyOnLoss : kKeyOnKeyLoss;
      if (enable) {
        keyRequestMode_ = mode;
      } else if (keyRequestMode_ == mode) {
        keyRequestMode_ = kKeyNever;
      } else {
        return kVcmParameterError;
      }
      return kVcmOk;
    }
    case kProtectionPeriodicKeyFrames: {
      CriticalSectionScoped cs(sendLock_.get());
      return codecDataBase_.EnablePeriodicKeyFrames(enable) ? kVcmOk : kVcmError;
    }
    default:
      return kVcmOk;
  }
}

int32_t VideoCodingModuleImpl::EncodeVideoFrame(const I420Picture& frame, const ContentMetrics* contentMetrics,
                                                const CodecFrameInfo* codecSpecificInfo) {
  CriticalSectionScoped cs(sendLock_.get());
  if (encoder_ == nullptr) return kVcmUninitialized;
  if (nextFrameTypes_[0] == kFrameEmpty) return kVcmOk;
  // Counted before the drop decision, so the measured input rate includes frames that are then
  // dropped.
  mediaOpt_.UpdateIncomingFrameRate();
  // A dropped frame returns before nextFrameTypes_ is reset, so a forced key frame is not lost but
  // applies to the next frame that is encoded.
  if (mediaOpt_.DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideoCoding, TraceId(), "Drop frame due to bitrate");
    return kVcmOk;
  }
  mediaOpt_.TakeContentMetrics(contentMetrics);
  const int32_t status = encoder_->Encode(frame, codecSpecificInfo, nextFrameTypes_);
  if (debugFile_ != nullptr && WritePictureToFile(frame, debugFile_) < 0) return kVcmError;
  if (status < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "Encode error: %d", status);
    return status;
  }
  // The key frame request has been used up by a successful encode. The error returns above skip
  // this, which keeps the request for the next attempt.
  std::fill(nextFrameTypes_.begin(), nextFrameTypes_.end(), kVideoFrameDelta);
  return kVcmOk;
}

// Marks one stream so that its next encoded frame is a key frame. The index must lie within the
// streams set by RegisterSendCodec: with 3 streams, 0 to 2 are accepted and 3 returns kVcmError.
int32_t VideoCodingModuleImpl::ForceKeyFrame(int streamIndex) {
  CriticalSectionScoped cs(sendLock_.get());
  if (streamIndex < 0 || static_cast<size_t>(streamIndex) >= nextFrameTypes_.size()) return kVcmError;
  nextFrameTypes_[static_cast<size_t>(streamIndex)] = kVideoFrameKey;
  // An encoder with an internal source is asked for output directly. If it accepts, the mark is
  // taken back, since leaving it would cause a second key frame.
  if (encoder_ != nullptr && encoder_->InternalSource() && encoder_->RequestOutput(nextFrameTypes_) == 0) {
    nextFrameTypes_[static_cast<size_t>(streamIndex)] = kVideoFrameDelta;
  }
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::EnableFrameDropper(bool enable) {
  CriticalSectionScoped cs(sendLock_.get());
  mediaOpt_.EnableFrameDropper(enable);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::SentFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const {
  CriticalSectionScoped cs(sendLock_.get());
  if (keyFrames == nullptr || deltaFrames == nullptr) return kVcmParameterError;
  mediaOpt_.SentFrameCount(keyFrames, deltaFrames);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::SetSenderNackMode(SenderNackMode mode) {
  CriticalSectionScoped cs(sendLock_.get());
  switch (mode) {
    case kNackNone:
      mediaOpt_.EnableProtectionMethod(false, kNackMethod);
      return kVcmOk;
    case kNackAll:
      mediaOpt_.EnableProtectionMethod(true, kNackMethod);
      return kVcmOk;
    case kNackSelective:
      return kVcmNotSupported;
    default:
      return kVcmOk;
  }
}

int32_t VideoCodingModuleImpl::UnsupportedSenderSetting(int32_t /*value*/) {
  return kVcmNotSupported;
}

int32_t VideoCodingModuleImpl::SetSenderFecMode(bool enable) {
  CriticalSectionScoped cs(sendLock_.get());
  mediaOpt_.EnableProtectionMethod(enable, kFecMethod);
  return kVcmOk;
}

// Records the raw input pictures that EncodeVideoFrame passes to the encoder; dropped frames are
// not written. A null name still ends a running recording before kVcmError is returned.
int32_t VideoCodingModuleImpl::StartDebugRecording(const char* fileNameUtf8) {
  CriticalSectionScoped cs(sendLock_.get());
  if (debugFile_ != nullptr) {
    // One recording at a time: the earlier file is closed, not leaked.
    std::fclose(debugFile_);
    debugFile_ = nullptr;
  }
  if (fileNameUtf8 == nullptr) return kVcmError;
  debugFile_ = std::fopen(fileNameUtf8, "wb");
  return debugFile_ != nullptr ? kVcmOk : kVcmError;
}

int32_t VideoCodingModuleImpl::StopDebugRecording() {
  CriticalSectionScoped cs(sendLock_.get());
  if (debugFile_ != nullptr) std::fclose(debugFile_);
  debugFile_ = nullptr;
  return kVcmOk;
}

// ---------------------------------------------------------------------------------------------
// Receiving

int32_t VideoCodingModuleImpl::InitializeReceiver() {
  // Callbacks and the key request mode are reset below, so they must be set after this call, not
  // before. If either receiver fails to initialize, the function returns early and
  // receiverInitialized_ keeps its earlier value.
  CriticalSectionScoped cs(receiveLock_.get());
  int32_t status = receiver_.Initialize();
  if (status < 0) return status;
  status = dualReceiver_.Initialize();
  if (status < 0) return status;
  codecDataBase_.ResetReceiver();
  timing_.Reset();
  decoder_ = nullptr;
  decodedFrameCallback_.SetUserCallback(nullptr);
  receiverInitialized_ = true;
  frameTypeCallback_ = nullptr;
  frameStorageCallback_ = nullptr;
  receiveStatsCallback_ = nullptr;
  packetRequestCallback_ = nullptr;
  keyRequestMode_ = kKeyNever;
  scheduleKeyRequest_ = false;
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                                                    bool requireKeyFrame) {
  CriticalSectionScoped cs(receiveLock_.get());
  if (receiveCodec == nullptr) return kVcmParameterError;
  return codecDataBase_.RegisterReceiveCodec(receiveCodec, numberOfCores, requireKeyFrame) ? kVcmOk : kVcmError;
}

int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payloadType,
                                                       bool internalRenderTiming) {
  CriticalSectionScoped cs(receiveLock_.get());
  if (decoder == nullptr) {
    // Cleared whatever the payload type, so the pointer cannot outlive the decoder being removed.
    // DecodeFrame fetches a decoder again for each frame, so other payload types keep working.
    decoder_ = nullptr;
    return codecDataBase_.DeregisterExternalDecoder(payloadType) ? kVcmOk : kVcmError;
  }
  codecDataBase_.RegisterExternalDecoder(decoder, payloadType, internalRenderTiming);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VideoReceiveCallback* receiveCallback) {
  decodedFrameCallback_.SetUserCallback(receiveCallback);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(VideoReceiveStatisticsCallback* callback) {
  CriticalSectionScoped cs(receiveLock_.get());
  receiveStatsCallback_ = callback;
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VideoFrameTypeRequestCallback* callback) {
  CriticalSectionScoped cs(receiveLock_.get());
  frameTypeCallback_ = callback;
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterFrameStorageCallback(VideoFrameStorageCallback* callback) {
  CriticalSectionScoped cs(receiveLock_.get());
  frameStorageCallback_ = callback;
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::RegisterPacketRequestCallback(VideoPacketRequestCallback* callback) {
  CriticalSectionScoped cs(receiveLock_.get());
  packetRequestCallback_ = callback;
  return kVcmOk;
}

// Waits up to maxWaitTimeMs for a frame from the main receiver, decodes it and gives it back. It
// also notices when the dual receiver starts on a gap and prepares a decoder for it.
int32_t VideoCodingModuleImpl::Decode(uint16_t maxWaitTimeMs) {
  bool renderTiming;
  {
    // The lock is held only for these checks and released before the wait in FrameToDecode, so
    // other threads can register callbacks or handle a flush in the meantime.
    CriticalSectionScoped cs(receiveLock_.get());
    if (!receiverInitialized_) return kVcmUninitialized;
    if (!codecDataBase_.HasReceiveCodecs()) return kVcmNoCodecRegistered;
    renderTiming = codecDataBase_.RenderTiming();
  }
  // Sampled before FrameToDecode, which is given the dual receiver and may start it. Comparing the
  // state before and after reveals the moment of takeover.
  const bool dualArmedButIdle = dualReceiver_.State() != kReceiving && dualReceiver_.NackMode() == kNackWait;
  int64_t nextRenderTimeMs = -1;
  FrameBuffer* frame = receiver_.FrameToDecode(maxWaitTimeMs, nextRenderTimeMs, renderTiming, &dualReceiver_);

  // Handled before the null frame check, so the takeover is not missed when the main receiver has
  // nothing to decode.
  if (dualArmedButIdle && dualReceiver_.State() == kReceiving) {
    // The dual receiver has just taken over the gap: it decodes from a copy of the decoder.
    CriticalSectionScoped cs(receiveLock_.get());
    codecDataBase_.ReleaseDecoder(dualDecoder_);
    // The copy has to be made before DecodeFrame runs below, because decoding the next frame would
    // move the main decoder past the point where the dual one must start.
    dualDecoder_ = codecDataBase_.CreateDecoderCopy();
    if (dualDecoder_ != nullptr) {
      dualDecoder_->RegisterDecodedCallback(&dualDecodedFrameCallback_);
    } else {
      // Without a decoder copy the dual receiver's frames could not be decoded, so it is reset
      // instead of being left running.
      dualReceiver_.Reset();
    }
  }
  if (frame == nullptr) return kVcmNoFrameReady;

  CriticalSectionScoped cs(receiveLock_.get());
  // The delay is adjusted and the frame stored before decoding, so both happen even for a frame
  // that then fails to decode.
  timing_.AdjustCurrentDelay(frame->RenderTimeMs(), clock_->NowMs());
  if (frameStorageCallback_ != nullptr) frame->Store(*frameStorageCallback_);
  const int32_t status = DecodeFrame(*frame);
  // The frame stays owned by the receiver and must be returned whatever the decode status, and not
  // used afterwards.
  receiver_.ReleaseFrame(frame);
  return status;
}

// Shared by Decode and DecodeFromStorage, both of which hold receiveLock_. It picks the decoder,
// decodes, and turns failures or losses into requests to the sender.
int32_t VideoCodingModuleImpl::DecodeFrame(const EncodedFrame& frame) {
  const bool renderTimingBefore = codecDataBase_.RenderTiming();
  decoder_ = codecDataBase_.SetDecoder(frame.PayloadType(), &decodedFrameCallback_);
  // The payload type may have switched to a decoder with another render timing setting, in which
  // case decode times gathered under the old setting no longer apply.
  if (renderTimingBefore != codecDataBase_.RenderTiming()) timing_.ClearDecodeTimes();
  if (decoder_ == nullptr) return kVcmNoCodecRegistered;

  int32_t status = decoder_->Decode(frame, clock_->NowMs());
  if (status < 0) {
    if (status == kVcmRequestSli) {
      // The request names the picture after the last one decoded: if that was 41, the loss is
      // reported for 42. This path returns at once and skips the key request modes below.
      return RequestSliceLossIndication(decodedFrameCallback_.LastPictureId() + 1);
    }
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "Failed to decode frame %u, requesting key frame",
               frame.TimeStamp());
    status = RequestKeyFrame();
  } else if (status == kCodecRequestSli) {
    status = RequestSliceLossIndication(decodedFrameCallback_.LastPictureId() + 1);
  }
  // An incomplete frame, or one with a missing frame before it, only sets a flag here; Process
  // sends the request later. Under kKeyOnKeyLoss a damaged delta frame does not set it, and the
  // decode status is returned as it is.
  if (!frame.Complete() || frame.MissingFrame()) {
    switch (keyRequestMode_) {
      case kKeyOnKeyLoss:
        if (frame.FrameKind() == kKeyFrame) {
          scheduleKeyRequest_ = true;
          return kVcmOk;
        }
        break;
      case kKeyOnLoss:
        scheduleKeyRequest_ = true;
        return kVcmOk;
      default:
        break;
    }
  }
  return status;
}

// Does nothing unless the dual receiver is working on a gap, so it can be called regularly
// alongside Decode.
int32_t VideoCodingModuleImpl::DecodeOnDualDecoder(uint16_t maxWaitTimeMs) {
  CriticalSectionScoped cs(receiveLock_.get());
  if (dualReceiver_.State() != kReceiving || dualReceiver_.NackMode() != kNackWait) return kVcmOk;
  int64_t dummyRenderTime = -1;
  FrameBuffer* dualFrame = dualReceiver_.FrameToDecode(maxWaitTimeMs, dummyRenderTime, true, nullptr);
  int32_t status = kVcmOk;
  if (dualFrame != nullptr && dualDecoder_ != nullptr) {
    Trace::Add(kTraceStream, kTraceVideoCoding, TraceId(), "Decoding frame %u with dual decoder",
               dualFrame->TimeStamp());
    if (dualDecoder_->Decode(*dualFrame, clock_->NowMs()) != 0) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "Failed to decode frame with dual decoder");
      dualReceiver_.ReleaseFrame(dualFrame);
      return kVcmCodecError;
    }
    // Once the dual receiver has reached the main one, its decoder has seen the retransmitted
    // data, so its state replaces that of the main decoder and the copy is released.
    // kVcmDualDecoderCaughtUp tells the caller that this has happened.
    if (receiver_.DualCaughtUp(dualFrame, dualReceiver_)) {
      Trace::Add(kTraceStream, kTraceVideoCoding, TraceId(), "Dual decoder caught up");
      decoder_ = codecDataBase_.CopyDecoder(*dualDecoder_);
      codecDataBase_.ReleaseDecoder(dualDecoder_);
      dualDecoder_ = nullptr;
      status = kVcmDualDecoderCaughtUp;
    }
  }
  dualReceiver_.ReleaseFrame(dualFrame);
  return status;
}

// The data is first taken into a frame member of the module, and the lock keeps two calls from
// using that one member at once. From there it follows the same path as a live frame, including
// key frame requests.
int32_t VideoCodingModuleImpl::DecodeFromStorage(const EncodedFrameData& frameFromStorage) {
  CriticalSectionScoped cs(receiveLock_.get());
  if (frameFromStorage_.TakeStoredFrame(frameFromStorage) < 0) return kVcmMemory;
  return DecodeFrame(frameFromStorage_);
}

int32_t VideoCodingModuleImpl::ResetDecoder() {
  CriticalSectionScoped cs(receiveLock_.get());
  // The main receiver and timing are reset only if a decoder has been in use. The dual side is
  // cleared separately, since its state does not depend on decoder_.
  if (decoder_ != nullptr) {
    receiver_.Initialize();
    timing_.Reset();
    scheduleKeyRequest_ = false;
    decoder_->Reset();
  }
  if (dualReceiver_.State() != kPassive) dualReceiver_.Initialize();
  codecDataBase_.ReleaseDecoder(dualDecoder_);
  dualDecoder_ = nullptr;
  return kVcmOk;
}

VideoCodecType VideoCodingModuleImpl::ReceiveCodecType() const {
  CriticalSectionScoped cs(receiveLock_.get());
  return codecDataBase_.ReceiveCodecType();
}

int32_t VideoCodingModuleImpl::ReceiveCodec(VideoCodec* currentReceiveCodec) const {
  CriticalSectionScoped cs(receiveLock_.get());
  if (currentReceiveCodec == nullptr) return kVcmParameterError;
  return codecDataBase_.ReceiveCodec(currentReceiveCodec) ? kVcmOk : kVcmError;
}

// The dual receiver, unless passive, gets the packet first and then the main one. Packets are
// inserted without taking receiveLock_ here; it is taken only when a receiver reports a flush.
int32_t VideoCodingModuleImpl::IncomingPacket(const uint8_t* incomingPayload, uint32_t payloadLength,
                                              const DedEriRTPHeader& rtpInfo) {
  const VideoPacket packet(incomingPayload, payloadLength, rtpInfo);
  const uint16_t width = rtpInfo.type.Video.width;
  const uint16_t height = rtpInfo.type.Video.height;
  if (dualReceiver_.State() != kPassive) {
    const int32_t status = dualReceiver_.InsertPacket(packet, width, height);
    // Frames the decoder depends on are gone after a flush, so a key frame is requested and
    // decoding starts afresh. Processing then continues, so the main receiver still gets this
    // packet.
    if (status == kVcmFlushIndicator) {
      CriticalSectionScoped cs(receiveLock_.get());
      RequestKeyFrame();
      ResetDecoder();
    } else if (status < 0) {
      return status;
    }
  }
  const int32_t status = receiver_.InsertPacket(packet, width, height);
  if (status == kVcmFlushIndicator) {
    CriticalSectionScoped cs(receiveLock_.get());
    RequestKeyFrame();
    ResetDecoder();
    return kVcmOk;
  }
  return status < 0 ? status : kVcmOk;
}

int32_t VideoCodingModuleImpl::SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) {
  timing_.SetMinimumTotalDelay(minPlayoutDelayMs);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t timeMs) {
  timing_.SetRenderDelay(timeMs);
  return kVcmOk;
}

int32_t VideoCodingModuleImpl::Delay() const {
  return static_cast<int32_t>(timing_.TargetDelay());
}

int32_t VideoCodingModuleImpl::ReceivedFrameCount(uint32_t* keyFrames, uint32_t* deltaFrames) const {
  if (keyFrames == nullptr || deltaFrames == nullptr) return kVcmParameterError;
  receiver_.JitterBuffer().FrameCounts(keyFrames, deltaFrames);
  return kVcmOk;
}

uint32_t VideoCodingModuleImpl::DiscardedPackets() const {
  return receiver_.JitterBuffer().DiscardedPackets();
}

// Sets the NACK mode of both receivers and the key request mode as one consistent set.
// Combinations that contradict each other are rejected before anything changes, so the previous
// settings stay in force.
int32_t VideoCodingModuleImpl::SetReceiverRobustness(ReceiverRobustness robustnessMode, DecodeErrors errorMode) {
  CriticalSectionScoped cs(receiveLock_.get());
  switch (robustnessMode) {
    case kNone:
      receiver_.SetNackMode(kNoNack);
      dualReceiver_.SetNackMode(kNoNack);
      // Without NACK a loss cannot be repaired, so if decode errors are not accepted, each loss
      // must lead to a key frame request.
      keyRequestMode_ = errorMode == kNoDecodeErrors ? kKeyOnLoss : kKeyNever;
      return kVcmOk;
    case kHardNack:
      // Hard NACK waits for missing packets, which conflicts with allowing decode errors.
      if (errorMode == kAllowDecodeErrors) return kVcmParameterError;
      receiver_.SetNackMode(kNackWait);
      dualReceiver_.SetNackMode(kNoNack);
      keyRequestMode_ = kKeyNever;
      return kVcmOk;
    case kSoftNack:
      return kVcmNotSupported;
    case kDualDecoder:
      // The main receiver does not wait for retransmissions in this mode, so it may decode with
      // errors until the dual decoder catches up; a caller who rules errors out cannot use it.
      if (errorMode == kNoDecodeErrors) return kVcmParameterError;
      receiver_.SetNackMode(kNoNack);
      dualReceiver_.SetNackMode(kNackWait);
      keyRequestMode_ = kKeyNever;
      return kVcmOk;
    case kReferenceSelection:
      return kVcmNotSupported;
    default:
      return kVcmOk;
  }
}

}  // namespace dederi
