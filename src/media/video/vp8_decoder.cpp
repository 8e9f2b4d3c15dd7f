/*
 * Decodes VP8 frames through a libvpx context and passes the pictures to the registered callback.
 * InitDecoder and RegisterDecodedCallback must both have been called before Decode does any work.
 * Decode settles the loss accounting, checks the picture size, decodes, stores a key frame and
 * delivers the picture. The stored key frame and the current reference pictures let Copy start a
 * second decoder from the same state. The methods share propagationCount_, where -1 means that no
 * error is being tracked and larger values count frames since one.
 */
#include "media/video/vp8_decoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>  // VPX_DL_REALTIME

#include <cstring>
#include <memory>

namespace dederi {

namespace {

// Propagating frames after which a key frame is asked for.
constexpr int kMaxPropagationFrames = 30;

// Restarts a running count without ending it: 12 becomes 0, while 0 and -1 stay as they are. The
// error is still tracked afterwards; only a complete key frame or a new initialisation brings back
// -1.
void ResetCount(int& count) {
  if (count > 0) count = 0;
}

}  // namespace

VpxVp8Decoder* VpxVp8Decoder::Make() {
  return new VpxVp8Decoder();
}

VpxVp8Decoder::VpxVp8Decoder() {
  lastKeyFrame_.frameType = kDeltaFrame;
}

VpxVp8Decoder::~VpxVp8Decoder() {
  Release();
}

int32_t VpxVp8Decoder::RegisterDecodedCallback(DecodeCompleteCallback* callback) {
  callback_ = callback;
  return kVcmOk;
}

// Can be called repeatedly, because each pointer is nulled once its object is freed. The libvpx
// context has to be destroyed before the struct holding it is deleted. The callback and codec_
// stay, so a later InitDecoder needs no new registration.
int32_t VpxVp8Decoder::Release() {
  int32_t status = kVcmOk;
  delete[] lastKeyFrame_.buffer;
  lastKeyFrame_.buffer = nullptr;
  lastKeyFrame_.length = 0;
  lastKeyFrame_.size = 0;
  if (decoder_ != nullptr) {
    if (vpx_codec_destroy(decoder_) != VPX_CODEC_OK) status = kVcmMemory;
    delete decoder_;
    decoder_ = nullptr;
  }
  if (referenceBuffer_ != nullptr) {
    vpx_img_free(referenceBuffer_);
    referenceBuffer_ = nullptr;
  }
  initialized_ = false;
  return status;
}

// Needs an initialised decoder_. Without post-processing support it answers 0, so the caller takes
// the switch as done and does not try again with every frame.
int VpxVp8Decoder::ConfigurePostProcessing(bool qualityEnhancement) {
  if (!postProcessing_) return 0;
  vp8_postproc_cfg_t config{};
  config.post_proc_flag = VP8_DEBLOCK | VP8_DEMACROBLOCK | (qualityEnhancement ? VP8_MFQE : 0);
  config.deblocking_level = 3;
  config.noise_level = 0;
  return vpx_codec_control(decoder_, VP8_SET_POSTPROC, &config) == VPX_CODEC_OK ? 0 : -1;
}

int32_t VpxVp8Decoder::InitDecoder(const VideoCodec* codec, int32_t /*numberOfCores*/) {
  if (codec == nullptr) return kVcmParameterError;
  const int32_t released = Release();
  if (released < 0) return released;
  if (decoder_ == nullptr) decoder_ = new vpx_codec_ctx_t{};
  // A codec of another type leaves the feedback mode as it was.
  if (codec->codecType == kVideoCodecVP8) feedbackMode_ = codec->vp8.feedbackModeOn;

  // Post-processing and error concealment only where this build of libvpx offers them.
  const vpx_codec_caps_t caps = vpx_codec_get_caps(vpx_codec_vp8_dx());
  postProcessing_ = (caps & VPX_CODEC_CAP_POSTPROC) != 0;
  vpx_codec_flags_t flags = postProcessing_ ? VPX_CODEC_USE_POSTPROC : 0;
  if (codec->vp8.errorConcealmentOn && (caps & VPX_CODEC_CAP_ERROR_CONCEALMENT) != 0) {
    flags |= VPX_CODEC_USE_ERROR_CONCEALMENT;
  }
  vpx_codec_dec_cfg_t config{};
  config.threads = 1;
  if (vpx_codec_dec_init(decoder_, vpx_codec_vp8_dx(), &config, flags) != VPX_CODEC_OK) {
    // Deleting the refused context here keeps a later Release from destroying something libvpx
    // never started.
    delete decoder_;
    decoder_ = nullptr;
    return kVcmMemory;
  }
  ConfigurePostProcessing(false);
  if (&codec_ != codec) codec_ = *codec;
  propagationCount_ = -1;
  lastKeyFrameComplete_ = false;
  // Set last, so that a start failing after Release leaves Decode answering kVcmUninitialized.
  initialized_ = true;
  return kVcmOk;
}

namespace {

// A key frame names its picture size in a few bytes, and the decoder allocates and clears its
// picture buffers for it: a peer could make us take gigabytes and seconds per frame. Pictures
// larger than 4K UHD are refused before they reach the decoder.
constexpr uint64_t kMaxDecodedPixels = 3840 * 2160;

// Reads only the frame header, before any picture memory is allocated. Delta frames and data that
// cannot be parsed pass, and the decoder itself judges them. The limit is on the area, not the
// sides: 3840x2160 and 2160x3840 both give 8294400 and pass, 4096x2160 gives 8847360 and is
// refused.
bool SizeAllowed(const uint8_t* data, uint32_t length) {
  vpx_codec_stream_info_t info{};
  // libvpx checks this size and rejects the call without it, which would let every frame through.
  info.sz = sizeof info;
  if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data, length, &info) != VPX_CODEC_OK || !info.is_kf) return true;
  return uint64_t{info.w} * info.h <= kMaxDecodedPixels;
}

}  // namespace

int32_t VpxVp8Decoder::Decode(const EncodedImage& image, bool missingFrames, const FragmentationInfo* /*fragmentation*/,
                              const CodecFrameInfo* info, int64_t /*renderTimeMs*/) {
  if (!initialized_ || callback_ == nullptr) return kVcmUninitialized;
  if (image.buffer == nullptr && image.length > 0) {
    ResetCount(propagationCount_);
    return kVcmParameterError;
  }
  if (!qualityEnhancement_ && info != nullptr && info->codecType == kVideoCodecVP8 && info->vp8.temporalIdx != 0) {
    // Temporal layers (or no layer information at all): enhancement across frames pays off.
    if (ConfigurePostProcessing(true) == 0) qualityEnhancement_ = true;
  }

  // Outside feedback mode a missing or incomplete frame starts the count at 0, and the increment
  // below makes that frame number 1. Later frames count too, even intact ones, since they predict
  // from damaged pictures. A complete key frame depends on nothing earlier and ends the count.
  const bool key = image.frameType == kKeyFrame;
  if (!feedbackMode_) {
    if (key && image.completeFrame) {
      propagationCount_ = -1;
    } else if ((key || !image.completeFrame || missingFrames) && propagationCount_ == -1) {
      propagationCount_ = 0;
    }
    if (propagationCount_ >= 0) ++propagationCount_;
  }

  vpx_codec_iter_t iter = nullptr;
  if (missingFrames) {
    // Tell libvpx of the loss; whatever it yields for it is not shown.
    if (vpx_codec_decode(decoder_, nullptr, 0, nullptr, VPX_DL_REALTIME) == VPX_CODEC_OK) {
      while (vpx_codec_get_frame(decoder_, &iter) != nullptr) {
      }
    }
    // The draining loop has used up the iterator; it must start afresh to find the picture of the
    // real frame.
    iter = nullptr;
  }
  // An empty image goes to libvpx as null with length 0, the same signal as for a lost frame.
  const uint8_t* data = image.length > 0 ? image.buffer : nullptr;
  if (data != nullptr && !SizeAllowed(data, image.length)) {
    ResetCount(propagationCount_);
    return kVcmError;
  }
  if (vpx_codec_decode(decoder_, data, image.length, nullptr, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    ResetCount(propagationCount_);
    return kVcmError;
  }

  // Stored only after libvpx accepted it, so Copy does not start from refused data. The buffer
  // grows when needed and is otherwise reused: size is its capacity, length the bytes in use.
  if (key && image.length > 0) {
    if (lastKeyFrame_.size < image.length) {
      delete[] lastKeyFrame_.buffer;
      lastKeyFrame_.buffer = new uint8_t[image.length];
      lastKeyFrame_.size = image.length;
    }
    // The own buffer and its capacity are set aside before the whole struct is assigned and put
    // back afterwards; otherwise lastKeyFrame_ could end up pointing at the caller's memory.
    uint8_t* buffer = lastKeyFrame_.buffer;
    const uint32_t size = lastKeyFrame_.size;
    lastKeyFrame_ = image;
    lastKeyFrame_.buffer = buffer;
    lastKeyFrame_.size = size;
    std::memcpy(buffer, image.buffer, image.length);
  }

  vpx_image_t* img = vpx_codec_get_frame(decoder_, &iter);
  if (img == nullptr) return kCodecNoOutput;
  // Chroma rows are rounded up: a picture 5 rows high has 3. The plane sizes are stride times rows
  // and so include the padding.
  const int halfHeight = static_cast<int>((img->d_h + 1) / 2);
  const int sizeY = img->stride[VPX_PLANE_Y] * static_cast<int>(img->d_h);
  const int sizeU = img->stride[VPX_PLANE_U] * halfHeight;
  const int sizeV = img->stride[VPX_PLANE_V] * halfHeight;
  decodedFrame_.FillPicture(sizeY, img->planes[VPX_PLANE_Y], sizeU, img->planes[VPX_PLANE_U], sizeV,
                            img->planes[VPX_PLANE_V], static_cast<int>(img->d_w), static_cast<int>(img->d_h),
                            img->stride[VPX_PLANE_Y], img->stride[VPX_PLANE_U], img->stride[VPX_PLANE_V]);
  decodedFrame_.SetTimestamp(image.timeStamp);
  const int32_t delivered = callback_->Decoded(decodedFrame_);
  // Any answer but 0 ends the call here, skipping the feedback reports and the propagation limit.
  // The format is remembered for Copy, which allocates its transfer picture with it.
  if (delivered == 0) {
    imageFormat_ = img->fmt;
  } else {
    if (delivered < 0) ResetCount(propagationCount_);
    return delivered;
  }

  if (feedbackMode_) {
    if (key) lastKeyFrameComplete_ = image.completeFrame;
    // Until a complete key frame has come, each delta frame is answered with an error, although
    // its picture was already delivered.
    if (!lastKeyFrameComplete_) return kVcmError;
    int referenceUpdates = 0;
    int corrupted = 0;
    if (vpx_codec_control(decoder_, VP8D_GET_LAST_REF_UPDATES, &referenceUpdates) != VPX_CODEC_OK ||
        vpx_codec_control(decoder_, VP8D_GET_FRAME_CORRUPTED, &corrupted) != VPX_CODEC_OK) {
      ResetCount(propagationCount_);
      return kVcmError;
    }
    if (info != nullptr && info->codecType == kVideoCodecVP8 && info->vp8.pictureId >= 0) {
      const uint64_t pictureId = static_cast<uint64_t>(info->vp8.pictureId);
      // Only an intact golden or alternate picture is reported as a reference, since the sender
      // may go on to predict from it. FrameDecoded follows for corrupted frames as well.
      if ((referenceUpdates & (VP8_GOLD_FRAME | VP8_ALTR_FRAME)) != 0 && corrupted == 0) {
        callback_->ReferenceFrameDecoded(pictureId);
      }
      callback_->FrameDecoded(pictureId);
    }
    if (corrupted != 0) return kCodecRequestSli;
  }

  // With a loss at frame 1, the count reaches 31 at frame 31 and the error is returned. Starting
  // again from 0 repeats the request after another 31 frames if no complete key frame arrives. In
  // feedback mode the count stays at -1.
  if (propagationCount_ > kMaxPropagationFrames) {
    propagationCount_ = 0;
    return kVcmError;
  }
  return kVcmOk;
}

// Reinitialising frees the stored key frame, so Copy returns null until another one is decoded. It
// also sets post-processing back to the plain mode, which is why qualityEnhancement_ is cleared
// and Decode may switch it on again.
int32_t VpxVp8Decoder::Reset() {
  if (!initialized_) return kVcmUninitialized;
  const VideoCodec codec = codec_;
  InitDecoder(&codec, 1);
  propagationCount_ = -1;
  lastKeyFrameComplete_ = false;
  qualityEnhancement_ = false;
  return kVcmOk;
}

// Decoding the stored key frame gives the new context its picture size and buffers; the three
// reference pictures are then replaced by the current ones. The caller owns the result and must
// register a callback on it, as this one's is not carried over.
VideoDecoder* VpxVp8Decoder::Copy() {
  if (!initialized_ || decodedFrame_.IsEmpty() || lastKeyFrame_.buffer == nullptr || lastKeyFrame_.length == 0) {
    return nullptr;
  }
  std::unique_ptr<VpxVp8Decoder> copy(new VpxVp8Decoder());
  if (copy->InitDecoder(&codec_, 1) != kVcmOk) return nullptr;
  if (vpx_codec_decode(copy->decoder_, lastKeyFrame_.buffer, lastKeyFrame_.length, nullptr, VPX_DL_REALTIME) !=
      VPX_CODEC_OK) {
    return nullptr;
  }

  const unsigned width = static_cast<unsigned>(decodedFrame_.Width());
  const unsigned height = static_cast<unsigned>(decodedFrame_.Height());
  // The transfer picture is kept between calls and replaced only when the size or format has
  // changed.
  if (referenceBuffer_ != nullptr && (referenceBuffer_->d_w != width || referenceBuffer_->d_h != height ||
                                      static_cast<int>(referenceBuffer_->fmt) != imageFormat_)) {
    vpx_img_free(referenceBuffer_);
    referenceBuffer_ = nullptr;
  }
  if (referenceBuffer_ == nullptr) {
    referenceBuffer_ =
        vpx_img_alloc(nullptr, static_cast<vpx_img_fmt_t>(imageFormat_), width, height, width % 32 == 0 ? 32 : 1);
    if (referenceBuffer_ == nullptr) return nullptr;
  }
  // reference.img shares the planes of referenceBuffer_, so the pixels travel through that one
  // picture. Each reference must be set in the copy before the next is fetched over it.
  for (vpx_ref_frame_type_t type : {VP8_LAST_FRAME, VP8_GOLD_FRAME, VP8_ALTR_FRAME}) {
    vpx_ref_frame_t reference{};
    reference.frame_type = type;
    reference.img = *referenceBuffer_;
    if (vpx_codec_control(decoder_, VP8_COPY_REFERENCE, &reference) != VPX_CODEC_OK) return nullptr;
    if (vpx_codec_control(copy->decoder_, VP8_SET_REFERENCE, &reference) != VPX_CODEC_OK) return nullptr;
  }

  copy->feedbackMode_ = feedbackMode_;
  copy->imageFormat_ = imageFormat_;
  copy->lastKeyFrame_ = lastKeyFrame_;
  // The copy needs its own allocation, because both decoders free their key frame in Release.
  copy->lastKeyFrame_.buffer = new uint8_t[lastKeyFrame_.length];
  copy->lastKeyFrame_.size = lastKeyFrame_.length;
  std::memcpy(copy->lastKeyFrame_.buffer, lastKeyFrame_.buffer, lastKeyFrame_.length);
  return copy.release();
}

}  // namespace dederi
