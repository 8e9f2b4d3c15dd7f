/*
 * Carries frames between the video coding module and its codecs in both directions. An encoder
 * delivers its output to EncodedFrameCallback, which builds the RTP video header, sends the frame
 * and then reports its size to the media optimisation. On the other side DecoderWrapper notes the
 * start and render time of a frame under its timestamp before decoding, and DecodedFrameCallback
 * looks that note up when the picture arrives, to report the timing and render it. The timestamp
 * is the only link between the two steps, and the callback's lock guards the map that holds it.
 */
#include "media/video/video_codec_wrappers.h"

#include "media/system/trace.h"

namespace dederi {

DecodeTimestampMap::DecodeTimestampMap(int capacity) : capacity_(capacity <= 0 ? 10 : capacity) {
  ring_.resize(static_cast<size_t>(capacity_));
}

// One slot stays unused so that write_ == oldest_ can only mean empty. With capacity 10, the tenth
// pending entry brings write_ round to oldest_, so the oldest is given up and nine remain. The new
// entry is stored even when the answer is -1.
int DecodeTimestampMap::Add(uint32_t timestamp, DecodeFrameInfo* info) {
  ring_[write_] = {timestamp, info};
  write_ = (write_ + 1) % capacity_;
  if (write_ == oldest_) {
    oldest_ = (oldest_ + 1) % capacity_;
    return -1;
  }
  return 0;
}

// Relies on entries being added in timestamp order. With 3000, 6000 and 9000 pending, asking for
// 6000 discards 3000, returns the info of 6000 and keeps 9000.
DecodeFrameInfo* DecodeTimestampMap::Pop(uint32_t timestamp) {
  while (oldest_ != write_) {
    Entry& entry = ring_[oldest_];
    if (entry.timestamp == timestamp) {
      DecodeFrameInfo* info = entry.info;
      entry.info = nullptr;
      oldest_ = (oldest_ + 1) % capacity_;
      return info;
    }
    // The oldest entry is already past the wanted timestamp, so it stays for its own picture.
    if (IsNewerTimestamp(entry.timestamp, timestamp)) return nullptr;
    oldest_ = (oldest_ + 1) % capacity_;  // an older frame that will not come: drop it
  }
  return nullptr;
}

int32_t EncodedFrameCallback::Encoded(EncodedImage& image, const CodecFrameInfo* info,
                                      const FragmentationInfo* fragmentation) {
  const FrameType frameType = ToFrameType(image.frameType);
  if (transport_ == nullptr) return kVcmUninitialized;
  RTPVideoHeader header{};
  // Stays null unless the codec information is VP8, which tells the transport that there is no
  // codec header.
  const RTPVideoHeader* headerPtr = nullptr;
  if (info != nullptr && info->codecType == kVideoCodecVP8) {
    RTPVideoHeaderVP8& vp8 = header.codecHeader;
    vp8.pictureId = info->vp8.pictureId;
    vp8.nonReference = info->vp8.nonReference;
    vp8.temporalIdx = static_cast<int8_t>(info->vp8.temporalIdx);  // 255 reads as -1: none
    vp8.layerSync = info->vp8.layerSync;
    vp8.tl0PicIdx = static_cast<int16_t>(info->vp8.tl0PicIdx);
    vp8.keyIdx = info->vp8.keyIdx;
    header.simulcastIdx = info->vp8.simulcastIdx;
    headerPtr = &header;
  }
  static const FragmentationInfo kNoFragments;
  const int32_t sent =
      transport_->SendData(frameType, payloadType_, image.timeStamp, image.captureTimeMs, image.buffer, image.length,
                           fragmentation != nullptr ? *fragmentation : kNoFragments, headerPtr);
  // A frame the transport refused counts neither as the last frame size nor in the media
  // optimisation.
  if (sent < 0) return sent;
  lastFrameSize_ = image.length;
  if (mediaOpt_ != nullptr) {
    mediaOpt_->RecordEncodedFrame(static_cast<int32_t>(image.length), frameType);
    // DropFrame is consulted here only for an encoder that makes its own pictures, since the
    // return value is the way to tell it to skip one.
    if (internalSource_) return mediaOpt_->DropFrame() ? 1 : 0;
  }
  return 0;
}

// The rates and codec type are stored before the encoder answers, so they change even if its
// initialisation fails.
int32_t EncoderWrapper::InitEncoder(const VideoCodec* codec, int32_t numberOfCores, uint32_t maxPayloadSize) {
  bitRate_ = codec->startBitrate;
  frameRate_ = codec->maxFramerate;
  codecType_ = codec->codecType;
  if (callback_ != nullptr) callback_->SetCodecType(codecType_);
  return encoder_->InitEncoder(codec, numberOfCores, maxPayloadSize);
}

// Forgets the callback as well, so AttachCallback must run again before a later InitEncoder can
// pass the codec type on.
int32_t EncoderWrapper::Release() {
  bitRate_ = 0;
  frameRate_ = 0;
  callback_ = nullptr;
  return encoder_->Release();
}

int32_t EncoderWrapper::Encode(const I420Picture& frame, const CodecFrameInfo* info,
                               const std::vector<FrameType>& frameTypes) {
  const std::vector<VideoFrameType> types = ToVideoFrameTypes(frameTypes);
  return encoder_->Encode(frame, info, &types);
}

// The empty picture carries no image; the request lies in the frame types alone.
int32_t EncoderWrapper::RequestOutput(const std::vector<FrameType>& frameTypes) {
  const I420Picture empty;
  const std::vector<VideoFrameType> types = ToVideoFrameTypes(frameTypes);
  return encoder_->Encode(empty, nullptr, &types);
}

// BitRate and FrameRate keep the last accepted values when the encoder refuses; a positive status
// is reported as 0.
int32_t EncoderWrapper::SetRates(uint32_t bitRateKbps, uint32_t frameRate) {
  const int32_t status = encoder_->SetRates(bitRateKbps, frameRate);
  if (status < 0) return status;
  bitRate_ = bitRateKbps;
  frameRate_ = frameRate;
  return 0;
}

// Passes on the codec type already known, so attaching works before or after InitEncoder. The
// callback must not be null.
int32_t EncoderWrapper::AttachCallback(EncodedFrameCallback* callback) {
  callback_ = callback;
  callback->SetCodecType(codecType_);
  callback->SetInternalSource(internalSource_);
  return encoder_->RegisterEncodedCallback(callback);
}

DecodedFrameCallback::DecodedFrameCallback(VideoTiming* timing, VideoClock* clock)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), clock_(clock), timing_(timing) {}

void DecodedFrameCallback::SetUserCallback(VideoReceiveCallback* callback) {
  CriticalSectionScoped cs(lock_.get());
  userCallback_ = callback;
}

VideoReceiveCallback* DecodedFrameCallback::UserCallback() const {
  CriticalSectionScoped cs(lock_.get());
  return userCallback_;
}

void DecodedFrameCallback::Map(uint32_t timestamp, DecodeFrameInfo* info) {
  CriticalSectionScoped cs(lock_.get());
  map_.Add(timestamp, info);
}

DecodeFrameInfo* DecodedFrameCallback::Pop(uint32_t timestamp) {
  CriticalSectionScoped cs(lock_.get());
  return map_.Pop(timestamp);
}

// Holds the lock through RenderFrame, so a SetUserCallback from another thread waits until a
// running render has returned. Decode timing is reported even without a user callback, and a
// render error is only traced: the decoder still gets 0.
int32_t DecodedFrameCallback::Decoded(I420Picture& decodedFrame) {
  CriticalSectionScoped cs(lock_.get());
  DecodeFrameInfo* info = map_.Pop(decodedFrame.Timestamp());
  if (info == nullptr) return -1;
  timing_->DecodeFinished(decodedFrame.Timestamp(), info->decodeStartTimeMs, clock_->NowMs());
  if (userCallback_ != nullptr) {
    // The decoder gets our previous buffers back: nothing is copied.
    frame_.SwapPicture(decodedFrame);
    frame_.SetRenderTimeMs(info->renderTimeMs);
    const int32_t rendered = userCallback_->RenderFrame(frame_);
    if (rendered < 0) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Render callback returned error: %d", rendered);
    }
  }
  return 0;
}

int32_t DecodedFrameCallback::ReferenceFrameDecoded(uint64_t pictureId) {
  CriticalSectionScoped cs(lock_.get());
  if (userCallback_ == nullptr) return -1;
  return userCallback_->ReferenceFrameDecoded(pictureId);
}

// Only remembers the id, for LastPictureId to return.
int32_t DecodedFrameCallback::FrameDecoded(uint64_t pictureId) {
  CriticalSectionScoped cs(lock_.get());
  lastPictureId_ = pictureId;
  return 0;
}

uint64_t DecodedFrameCallback::LastPictureId() const {
  CriticalSectionScoped cs(lock_.get());
  return lastPictureId_;
}

// Closes the key-frame gate again, as Release and Reset do: if a key frame is required, delta
// frames are refused until a key or golden frame has been decoded.
int32_t DecoderWrapper::InitDecoder(const VideoCodec* codec, int32_t numberOfCores, bool requireKeyFrame) {
  requireKeyFrame_ = requireKeyFrame;
  keyFrameDecoded_ = false;
  codecType_ = codec->codecType;
  return decoder_->InitDecoder(codec, numberOfCores);
}

int32_t DecoderWrapper::Decode(const EncodedFrame& frame, int64_t nowMs) {
  const bool keyOrGolden = frame.FrameKind() == kKeyFrame || frame.FrameKind() == kGoldenFrame;
  // Refused before anything is mapped, so the map needs no clean-up on this path.
  if (requireKeyFrame_ && !keyFrameDecoded_ && !keyOrGolden) return kVcmCodecError;
  // The map keeps a pointer to this slot, not a copy. Ten slots against at most nine pending map
  // entries mean that the eleventh frame reuses the first slot only after its entry has left the
  // map.
  DecodeFrameInfo& info = frameInfos_[nextFrameInfo_];
  info.decodeStartTimeMs = nowMs;
  info.renderTimeMs = frame.RenderTimeMs();
  // Must precede the decoder call, because a decoder may deliver its picture from inside Decode
  // and Decoded rejects a timestamp that is not mapped.
  if (callback_ != nullptr) callback_->Map(frame.TimeStamp(), &info);
  Trace::Add(kTraceDebug, kTraceVideoCoding, moduleId_ << 16, "Decoding timestamp %u", frame.TimeStamp());
  nextFrameInfo_ = (nextFrameInfo_ + 1) % kFrameInfos;

  const int32_t status = decoder_->Decode(frame.Image(), frame.MissingFrame(), frame.Fragmentation(), frame.CodecInfo(),
                                          frame.RenderTimeMs());
  if (status < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, moduleId_ << 16, "Decoder error: %d\n", status);
    // Removes the entry of the failed frame, so it does not take up room in the ring.
    if (callback_ != nullptr) callback_->Pop(frame.TimeStamp());
    return status;
  }
  if ((status == kCodecNoOutput || status == kCodecRequestSli) && callback_ != nullptr) {
    callback_->Pop(frame.TimeStamp());  // no picture will come for it
  }
  // Reached only with a non-negative status, so a key frame that failed to decode leaves the gate
  // closed.
  if (keyOrGolden) keyFrameDecoded_ = true;
  return status;
}

int32_t DecoderWrapper::Release() {
  keyFrameDecoded_ = false;
  return decoder_->Release();
}

int32_t DecoderWrapper::Reset() {
  keyFrameDecoded_ = false;
  return decoder_->Reset();
}

int32_t DecoderWrapper::RegisterDecodedCallback(DecodedFrameCallback* callback) {
  callback_ = callback;
  return decoder_->RegisterDecodedCallback(callback);
}

}  // namespace dederi
