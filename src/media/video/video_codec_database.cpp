/*
 * Keeps at most one encoder and one decoder in use and builds them from stored settings. For
 * sending, SetSendCodec checks and stores the settings, and GetEncoder then replaces the encoder.
 * For receiving, registration only fills the maps; SetDecoder builds a decoder when the payload
 * type changes. Wrappers do not delete the codec inside them, so teardown calls Release, deletes
 * the codec if it is built in, and then drops the wrapper. Codecs registered by users are released
 * but never deleted here.
 */
#include "media/video/video_codec_database.h"

#include <algorithm>
#include <cstring>

#include "media/system/trace.h"
#include "media/video/raw_i420_codec.h"
#include "media/video/vp8_decoder.h"
#include "media/video/vp8_encoder.h"

namespace dederi {

namespace {
constexpr uint32_t kMaxCores = 32;
constexpr uint32_t kMaxStartBitrate = 1000000;
}  // namespace

VideoCodecDatabase::VideoCodecDatabase(int32_t id) : id_(id) {}

VideoCodecDatabase::~VideoCodecDatabase() {
  DeleteEncoder();
  periodicKeyFrames_ = false;
  ResetReceiver();
}

bool VideoCodecDatabase::Codec(int listIndex, VideoCodec* codec) {
  if (codec == nullptr || (listIndex != 0 && listIndex != 1)) return false;
  *codec = VideoCodec{};
  if (listIndex == 0) {
    std::strcpy(codec->plName, "VP8");
    codec->codecType = kVideoCodecVP8;
    codec->plType = 120;
    codec->startBitrate = 100;
    // 0 leaves the maximum to SetSendCodec, which derives it from the picture size and frame rate.
    codec->maxBitrate = 0;
    codec->vp8.resilience = kResilientStream;
    codec->vp8.numberOfTemporalLayers = 1;
    codec->vp8.denoisingOn = true;
    codec->vp8.errorConcealmentOn = false;
    codec->vp8.automaticResizeOn = false;
    codec->vp8.frameDroppingOn = true;
    codec->vp8.feedbackModeOn = false;
    codec->vp8.complexity = kComplexityNormal;
  } else {
    std::strcpy(codec->plName, "I420");
    codec->codecType = kVideoCodecI420;
    codec->plType = 124;
    // Uncompressed 4:2:0 at 352 x 288 and 30 frames per second.
    codec->startBitrate = 36495;
    // 352 * 288 pixels * 12 bits * 30 frames = 36,495,360 bit/s, which is cut to whole kbit/s.
    codec->maxBitrate = 36495;
  }
  codec->minBitrate = 30;
  codec->maxFramerate = 30;
  codec->width = 352;
  codec->height = 288;
  codec->numberOfSimulcastStreams = 0;
  return true;
}

// All checks come before the first assignment, so a refused call leaves the earlier settings
// intact. A running encoder is not touched; the settings matter once GetEncoder is called.
bool VideoCodecDatabase::SetSendCodec(const VideoCodec* codec, uint32_t numberOfCores, int32_t maxPayloadSize) {
  if (codec == nullptr || numberOfCores > kMaxCores || codec->plType == 0 || codec->startBitrate > kMaxStartBitrate ||
      codec->codecType == kVideoCodecUnknown) {
    return false;
  }
  numberOfCores_ = numberOfCores;
  maxPayloadSize_ = maxPayloadSize > 0 ? static_cast<uint32_t>(maxPayloadSize) : kDefaultPayloadSize;
  sendCodec_ = *codec;
  if (sendCodec_.maxBitrate == 0) {
    // One bit per pixel, in kbit/s: 640 x 480 at 30 gives 9216. The 64-bit product cannot wrap for
    // large pictures. The start rate is the lower bound, so 176 x 144 at 10 (253) with a start
    // rate of 300 yields 300.
    const uint32_t derived = static_cast<uint32_t>(static_cast<uint64_t>(sendCodec_.width) * sendCodec_.height *
                                                   sendCodec_.maxFramerate / 1000);
    sendCodec_.maxBitrate = std::max(derived, sendCodec_.startBitrate);
  }
  return true;
}

bool VideoCodecDatabase::SendCodec(VideoCodec* codec) const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, id_ << 16, "SendCodec");
  if (encoder_ == nullptr) return false;
  *codec = sendCodec_;
  return true;
}

VideoCodecType VideoCodecDatabase::SendCodecType() const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, id_ << 16, "SendCodec type");
  return encoder_ != nullptr ? sendCodec_.codecType : kVideoCodecUnknown;
}

// There is one slot, so a second registration replaces the first. The encoder is not owned and is
// picked up only by a later GetEncoder for this payload type.
void VideoCodecDatabase::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payloadType, bool internalSource) {
  externalEncoder_ = encoder;
  externalPayloadType_ = payloadType;
  internalSource_ = internalSource;
}

bool VideoCodecDatabase::DeregisterExternalEncoder(uint8_t payloadType, bool* wasSendCodec) {
  *wasSendCodec = false;
  if (externalPayloadType_ != payloadType) return false;
  if (sendCodec_.plType == payloadType) {
    // The user's encoder must still exist at this point, because DeleteEncoder calls its wrapper's
    // Release. The external flag is cleared afterwards since DeleteEncoder reads it to decide
    // about deletion.
    DeleteEncoder();
    sendCodec_ = VideoCodec{};
    currentEncoderIsExternal_ = false;
    *wasSendCodec = true;
  }
  externalPayloadType_ = 0;
  externalEncoder_ = nullptr;
  internalSource_ = false;
  return true;
}

VideoEncoder* VideoCodecDatabase::CreateEncoder(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return VpxVp8Encoder::Make();
    case kVideoCodecI420:
      return new RawI420Encoder();
    default:
      return nullptr;
  }
}

VideoDecoder* VideoCodecDatabase::CreateDecoder(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return VpxVp8Decoder::Make();
    case kVideoCodecI420:
      return new RawI420Decoder();
    default:
      return nullptr;
  }
}

// The codec is deleted through the wrapper, so this has to happen before the wrapper itself goes.
void VideoCodecDatabase::DeleteEncoder() {
  if (encoder_ == nullptr) return;
  encoder_->Release();
  if (!currentEncoderIsExternal_) delete encoder_->Encoder();
  encoder_.reset();
}

EncoderWrapper* VideoCodecDatabase::GetEncoder(const VideoCodec& sendCodec, EncodedFrameCallback* callback) {
  // The old encoder goes first, while currentEncoderIsExternal_ still describes it; the branches
  // below overwrite that flag.
  DeleteEncoder();
  // A user's encoder takes precedence over a built-in one for the same payload type, whatever the
  // codec type.
  if (externalEncoder_ != nullptr && sendCodec.plType == externalPayloadType_) {
    encoder_ = std::make_unique<EncoderWrapper>(externalEncoder_, internalSource_);
    currentEncoderIsExternal_ = true;
  } else if (VideoEncoder* created = CreateEncoder(sendCodec.codecType)) {
    encoder_ = std::make_unique<EncoderWrapper>(created, false);
    currentEncoderIsExternal_ = false;
  }
  callback->SetPayloadType(sendCodec.plType);
  if (encoder_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Failed to create encoder: %s.", sendCodec.plName);
    return nullptr;
  }
  // Core count and payload size come from the last SetSendCodec, not from the argument, so that
  // call has to come first.
  if (encoder_->InitEncoder(&sendCodec, static_cast<int32_t>(numberOfCores_), maxPayloadSize_) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Failed to initialize encoder: %s.", sendCodec.plName);
    DeleteEncoder();
    return nullptr;
  }
  if (encoder_->AttachCallback(callback) < 0) {
    DeleteEncoder();
    return nullptr;
  }
  // Applies the stored wish to each new encoder. The answer is ignored, so a codec without
  // periodic key frames, such as raw I420, still works.
  encoder_->EnablePeriodicKeyFrames(periodicKeyFrames_);
  return encoder_.get();
}

// The wish is stored even without an encoder and then counts as success; GetEncoder applies it
// later.
bool VideoCodecDatabase::EnablePeriodicKeyFrames(bool enable) {
  periodicKeyFrames_ = enable;
  if (encoder_ == nullptr) return true;
  return encoder_->EnablePeriodicKeyFrames(enable) == 0;
}

// The stored send settings and the user's registered encoder survive this.
void VideoCodecDatabase::ResetSender() {
  DeleteEncoder();
  periodicKeyFrames_ = false;
}

bool VideoCodecDatabase::RegisterReceiveCodec(const VideoCodec* codec, int32_t numberOfCores, bool requireKeyFrame) {
  if (numberOfCores < 0 || codec == nullptr) return false;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_ << 16,
             "Codec: %s, Payload type %d, Height %d, Width %d, Bitrate %d,Framerate %d.", codec->plName, codec->plType,
             codec->height, codec->width, codec->startBitrate, codec->maxFramerate);
  // Runs before the type check, so registering an unknown codec type removes the existing entry
  // and returns false.
  DeregisterReceiveCodec(codec->plType);
  if (codec->codecType == kVideoCodecUnknown) return false;
  receiveCodecs_[codec->plType] = ReceiveCodecEntry{*codec, numberOfCores, requireKeyFrame};
  return true;
}

bool VideoCodecDatabase::DeregisterReceiveCodec(uint8_t payloadType) {
  auto it = receiveCodecs_.find(payloadType);
  if (it == receiveCodecs_.end()) return false;
  receiveCodecs_.erase(it);
  if (receiveCodec_.plType == payloadType) {
    // The decoder in use stays until it is next replaced or released.
    receiveCodec_ = VideoCodec{};
    currentDecoderIsExternal_ = false;
  }
  return true;
}

bool VideoCodecDatabase::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payloadType,
                                                 bool internalRenderTiming) {
  // Replacing a user's decoder goes through full deregistration, which also drops the receive
  // codec of that type; RegisterReceiveCodec has to be called again afterwards.
  DeregisterExternalDecoder(payloadType);
  externalDecoders_[payloadType] = ExternalDecoderEntry{payloadType, decoder, internalRenderTiming};
  return true;
}

bool VideoCodecDatabase::DeregisterExternalDecoder(uint8_t payloadType) {
  auto it = externalDecoders_.find(payloadType);
  if (it == externalDecoders_.end()) return false;
  // Releasing calls into the user's decoder, so that object must outlive this call.
  if (receiveCodec_.plType == payloadType) ReleaseCurrentDecoder();
  DeregisterReceiveCodec(payloadType);
  externalDecoders_.erase(payloadType);
  return true;
}

bool VideoCodecDatabase::ReceiveCodec(VideoCodec* codec) const {
  if (decoder_ == nullptr) return false;
  *codec = receiveCodec_;
  return true;
}

VideoCodecType VideoCodecDatabase::ReceiveCodecType() const {
  return decoder_ != nullptr ? receiveCodec_.codecType : kVideoCodecUnknown;
}

// Ownership is read from the wrapper itself. The receive settings are cleared even when no decoder
// exists.
void VideoCodecDatabase::ReleaseCurrentDecoder() {
  if (decoder_ != nullptr) {
    decoder_->Release();
    if (!decoder_->External()) delete decoder_->Decoder();
    decoder_.reset();
  }
  receiveCodec_ = VideoCodec{};
}

DecoderWrapper* VideoCodecDatabase::CreateAndInitDecoder(uint8_t payloadType) {
  auto entry = receiveCodecs_.find(payloadType);
  if (entry == receiveCodecs_.end()) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Unknown payload type: %u", payloadType);
    return nullptr;
  }
  std::unique_ptr<DecoderWrapper> wrapper;
  auto external = externalDecoders_.find(payloadType);
  // A user's decoder is preferred, but only for a payload type that also has a registered receive
  // codec; otherwise the lookup above has already failed.
  if (external != externalDecoders_.end()) {
    wrapper = std::make_unique<DecoderWrapper>(external->second.decoder, id_, true);
    currentDecoderIsExternal_ = true;
  } else if (VideoDecoder* created = CreateDecoder(entry->second.codec.codecType)) {
    wrapper = std::make_unique<DecoderWrapper>(created, id_, false);
    currentDecoderIsExternal_ = false;
  }
  if (wrapper == nullptr) return nullptr;
  if (wrapper->InitDecoder(&entry->second.codec, entry->second.numberOfCores, entry->second.requireKeyFrame) < 0) {
    // Letting the unique_ptr clean up would delete only the wrapper; ReleaseDecoder also releases
    // the codec and deletes a built-in one.
    ReleaseDecoder(wrapper.release());
    return nullptr;
  }
  // Set only on success, so the receive settings never name a decoder that failed to start.
  receiveCodec_ = entry->second.codec;
  return wrapper.release();
}

DecoderWrapper* VideoCodecDatabase::SetDecoder(uint8_t payloadType, DecodedFrameCallback* callback) {
  // The decoder in use is returned as it is, and the callback passed in is not registered with it.
  if (payloadType == 0 || payloadType == receiveCodec_.plType) return decoder_.get();
  // Has to precede creation, as it clears the receive settings that CreateAndInitDecoder fills in.
  ReleaseCurrentDecoder();
  decoder_.reset(CreateAndInitDecoder(payloadType));
  if (decoder_ == nullptr) return nullptr;
  if (decoder_->RegisterDecodedCallback(callback) < 0) {
    ReleaseCurrentDecoder();
    return nullptr;
  }
  return decoder_.get();
}

// The copy carries no callback; the caller registers one. Codecs that cannot be copied, such as
// raw I420, give null.
DecoderWrapper* VideoCodecDatabase::CreateDecoderCopy() const {
  if (decoder_ == nullptr) return nullptr;
  VideoDecoder* copy = decoder_->Decoder()->Copy();
  if (copy == nullptr) return nullptr;
  return new DecoderWrapper(copy, id_, decoder_->External());
}

DecoderWrapper* VideoCodecDatabase::CopyDecoder(const DecoderWrapper& source) {
  // Copying comes first, so a failure leaves the current decoder in place.
  VideoDecoder* copy = source.Decoder()->Copy();
  if (copy == nullptr) return nullptr;
  // Callback and settings are saved here because the release below discards both; the copy then
  // takes over the same receiver and payload type.
  DecodedFrameCallback* callback = decoder_ != nullptr ? decoder_->Callback() : nullptr;
  const VideoCodec codec = receiveCodec_;
  ReleaseCurrentDecoder();
  receiveCodec_ = codec;
  decoder_ = std::make_unique<DecoderWrapper>(copy, id_, source.External());
  if (callback != nullptr) decoder_->RegisterDecodedCallback(callback);
  return decoder_.get();
}

void VideoCodecDatabase::ReleaseDecoder(DecoderWrapper* decoder) const {
  if (decoder == nullptr) return;
  decoder->Release();
  if (!decoder->External()) delete decoder->Decoder();
  delete decoder;
}

void VideoCodecDatabase::ResetReceiver() {
  ReleaseCurrentDecoder();
  receiveCodecs_.clear();
  externalDecoders_.clear();
  currentDecoderIsExternal_ = false;
}

// False only for a user's decoder registered without internal render timing; no decoder or a
// built-in one gives true.
bool VideoCodecDatabase::RenderTiming() const {
  if (decoder_ == nullptr || !decoder_->External()) return true;
  auto it = externalDecoders_.find(receiveCodec_.plType);
  return it == externalDecoders_.end() || it->second.internalRenderTiming;
}

}  // namespace dederi
