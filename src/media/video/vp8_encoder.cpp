/*
 * Encodes I420 pictures with libvpx and hands each finished frame, its codec information and its
 * partition table to the registered callback. InitEncoder builds the whole configuration and must
 * succeed before Encode or SetRates does anything. Encode chooses the reference flags, from the
 * temporal layers or from the reference control in feedback mode, and then CollectPartitions
 * gathers the output. pictureId_ links these steps: the flags are chosen for the id the frame will
 * get, and it advances only once a frame has come out.
 */
#include "media/video/vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/system/tick_util.h"
#include "media/video/vp8_layers.h"

namespace dederi {

VpxVp8Encoder* VpxVp8Encoder::Make() {
  return new VpxVp8Encoder();
}

VpxVp8Encoder::VpxVp8Encoder() : referenceControl_(std::make_unique<LongTermReferenceControl>()) {
  // Seeds the process-wide generator from which InitEncoder draws the first picture id and base
  // layer index.
  std::srand(static_cast<unsigned>(TickTime::Now() & 0xFFFFFFFF));
}

VpxVp8Encoder::~VpxVp8Encoder() {
  Release();
}

// Also clears up after an InitEncoder that stopped halfway, so each member may be null here. The
// callback and the reference control outlive it.
int32_t VpxVp8Encoder::Release() {
  int32_t status = kVcmOk;
  delete[] image_.buffer;
  image_.buffer = nullptr;
  image_.size = 0;
  image_.length = 0;
  if (encoder_ != nullptr) {
    // A context whose initialisation was refused (or never reached) has nothing to destroy.
    if (encoder_->iface != nullptr && vpx_codec_destroy(encoder_) != VPX_CODEC_OK) status = kVcmMemory;
    delete encoder_;
    encoder_ = nullptr;
  }
  delete config_;
  config_ = nullptr;
  if (raw_ != nullptr) {
    vpx_img_free(raw_);
    raw_ = nullptr;
  }
  layers_.reset();
  initialized_ = false;
  return status;
}

int32_t VpxVp8Encoder::RegisterEncodedCallback(EncodeCompleteCallback* callback) {
  callback_ = callback;
  return kVcmOk;
}

// The round trip limits how often references are renewed and refreshes are sent. InitEncoder sets
// it back to 0, so it has to be given again afterwards.
int32_t VpxVp8Encoder::SetChannelConditions(uint8_t /*packetLoss*/, int rttMs) {
  referenceControl_->SetRoundTrip(rttMs);
  return kVcmOk;
}

// The parameter checks come before Release, so a codec they refuse leaves a running encoder
// untouched. Failures further down leave it uninitialised.
int32_t VpxVp8Encoder::InitEncoder(const VideoCodec* codec, int32_t numberOfCores, uint32_t /*maxPayloadSize*/) {
  if (codec == nullptr || codec->maxFramerate < 1) return kVcmParameterError;
  // A maximum of 0 means no limit.
  if (codec->maxBitrate > 0 && codec->startBitrate > codec->maxBitrate) return kVcmParameterError;
  if (codec->width < 1 || codec->height < 1 || numberOfCores < 1) return kVcmParameterError;

  feedbackMode_ = codec->vp8.feedbackModeOn;
  const int32_t released = Release();
  if (released < 0) return released;

  if (encoder_ == nullptr) encoder_ = new vpx_codec_ctx_t{};
  if (config_ == nullptr) config_ = new vpx_codec_enc_cfg_t{};
  timestamp_ = 0;
  codec_ = *codec;
  if (codec_.vp8.numberOfTemporalLayers > 1) {
    layers_ = std::make_unique<LayerPattern>(codec_.vp8.numberOfTemporalLayers, static_cast<uint8_t>(std::rand()));
  }
  pictureId_ = static_cast<uint16_t>(std::rand() & 0x7FFF);

  // The raw picture size is only a starting capacity for the output; CollectPartitions enlarges
  // the buffer when a frame needs more.
  const int packed = PackedPictureSize(kVideoI420, codec_.width, codec_.height);
  image_.buffer = new uint8_t[static_cast<size_t>(packed)];
  image_.size = static_cast<uint32_t>(packed);
  image_.completeFrame = true;

  raw_ = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, codec_.width, codec_.height, codec_.width % 32 == 0 ? 32 : 1);
  if (raw_ == nullptr) return kVcmMemory;

  // Fills in the whole struct, so every setting of our own, including those of SetLayerRates, must
  // come after it.
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), config_, 0) != VPX_CODEC_OK) return kVcmError;
  config_->g_w = codec_.width;
  config_->g_h = codec_.height;
  config_->rc_target_bitrate = codec_.startBitrate;
  if (layers_ != nullptr) layers_->SetLayerRates(static_cast<int>(codec_.startBitrate), config_);
  // Times are in 90 kHz ticks, the unit Encode uses for durations.
  config_->g_timebase.num = 1;
  config_->g_timebase.den = 90000;
  switch (codec_.vp8.resilience) {
    case kResilienceOff:
      // Temporal layers need error resilience even when the codec asks for none, as frames of
      // upper layers may be left out on the way and the rest must still decode.
      config_->g_error_resilient = layers_ != nullptr ? VPX_ERROR_RESILIENT_DEFAULT : 0;
      break;
    case kResilientStream:
      config_->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
      break;
    case kResilientFrames:
      return kVcmParameterError;  // independent partitions are not offered
    default:
      break;
  }
  // Without look-ahead the output of a picture is ready right after its encode call, which
  // CollectPartitions relies on.
  config_->g_lag_in_frames = 0;
  // A second thread is used above 405376 pixels: 1280x720 has 921600 and gets it if there are two
  // cores, 640x480 does not.
  config_->g_threads = (codec_.width * codec_.height > 704 * 576 && numberOfCores > 1) ? 2 : 1;
  config_->rc_dropframe_thresh = codec_.vp8.frameDroppingOn ? 30 : 0;
  config_->rc_end_usage = VPX_CBR;
  config_->g_pass = VPX_RC_ONE_PASS;
  config_->rc_resize_allowed = codec_.vp8.automaticResizeOn ? 1 : 0;
  config_->rc_min_quantizer = 2;
  config_->rc_max_quantizer = 56;
  config_->rc_undershoot_pct = 100;
  config_->rc_overshoot_pct = 15;
  // The three buffer levels are in milliseconds of data at the target rate.
  config_->rc_buf_initial_sz = 500;
  config_->rc_buf_optimal_sz = 600;
  config_->rc_buf_sz = 1000;
  // In feedback mode losses are repaired through acknowledged references, so libvpx places no key
  // frames of its own after the first; later ones come from a request to Encode.
  if (feedbackMode_) {
    config_->kf_mode = VPX_KF_DISABLED;
  } else {
    config_->kf_mode = VPX_KF_AUTO;
    config_->kf_max_dist = 3000;
  }

  // The optimal buffer level in frames, scaled to a percentage of the per-frame rate.
  const float scalePar = 0.5f;
  // At 30 frames per second this gives 600 * 0.5 * 30 / 10 = 900 percent. At 10 or fewer the floor
  // of 300 applies.
  maxIntraRatePct_ =
      std::max<uint32_t>(300, static_cast<uint32_t>(config_->rc_buf_optimal_sz * scalePar * codec_.maxFramerate / 10));

  // In real-time mode a negative value fixes the speed: the closer to zero, the more time is spent
  // on each picture.
  switch (codec_.vp8.complexity) {
    case kComplexityHigh:
      cpuSpeed_ = -5;
      break;
    case kComplexityHigher:
      cpuSpeed_ = -4;
      break;
    case kComplexityMax:
      cpuSpeed_ = -3;
      break;
    default:
      cpuSpeed_ = -6;
      break;
  }
  referenceControl_->Restart();

  // The partition flag makes libvpx return each partition as its own packet, from which
  // CollectPartitions builds one table entry each.
  if (vpx_codec_enc_init(encoder_, vpx_codec_vp8_cx(), config_, VPX_CODEC_USE_OUTPUT_PARTITION) != VPX_CODEC_OK) {
    return kVcmUninitialized;
  }
  vpx_codec_control(encoder_, VP8E_SET_STATIC_THRESHOLD, 1u);
  vpx_codec_control(encoder_, VP8E_SET_CPUUSED, cpuSpeed_);
  vpx_codec_control(encoder_, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(tokenPartitions_));
  vpx_codec_control(encoder_, VP8E_SET_NOISE_SENSITIVITY, codec_.vp8.denoisingOn ? 1u : 0u);
  vpx_codec_control(encoder_, VP8E_SET_MAX_INTRA_BITRATE_PCT, static_cast<unsigned>(maxIntraRatePct_));
  initialized_ = true;
  return kVcmOk;
}

// The new rate is written into the configuration kept since InitEncoder, so all other settings are
// sent again unchanged. Layer shares are worked out anew from the capped rate.
int32_t VpxVp8Encoder::SetRates(uint32_t bitRateKbps, uint32_t frameRate) {
  if (!initialized_) return kVcmUninitialized;
  if (encoder_->err != VPX_CODEC_OK) return kVcmError;
  if (frameRate < 1) return kVcmParameterError;
  if (codec_.maxBitrate > 0 && bitRateKbps > codec_.maxBitrate) bitRateKbps = codec_.maxBitrate;
  config_->rc_target_bitrate = bitRateKbps;
  if (layers_ != nullptr) layers_->SetLayerRates(static_cast<int>(bitRateKbps), config_);
  // Capped to fit the 8-bit field: 300 would otherwise wrap to 44 and make the durations in Encode
  // far too long.
  codec_.maxFramerate = static_cast<uint8_t>(std::min<uint32_t>(frameRate, 255));
  return vpx_codec_enc_config_set(encoder_, config_) == VPX_CODEC_OK ? kVcmOk : kVcmError;
}

// The pixels are not copied: raw_ serves as a descriptor whose planes are pointed at the frame for
// the call. vpx_img_free releases the memory raw_ was allocated with through a separate pointer,
// so redirecting the planes does not disturb it.
int32_t VpxVp8Encoder::Encode(const I420Picture& frame, const CodecFrameInfo* info,
                              const std::vector<VideoFrameType>* frameTypes) {
  if (!initialized_) return kVcmUninitialized;
  if (frame.IsEmpty()) return kVcmParameterError;
  if (callback_ == nullptr) return kVcmUninitialized;

  // Only the first requested type counts; without a request the frame is a delta frame.
  const VideoFrameType frameType = (frameTypes != nullptr && !frameTypes->empty()) ? frameTypes->front() : kDeltaFrame;

  // libvpx refuses a picture whose size differs from its configuration, so a new size is announced
  // before encoding.
  if (frame.Width() != codec_.width || frame.Height() != codec_.height) {
    codec_.width = static_cast<uint16_t>(frame.Width());
    codec_.height = static_cast<uint16_t>(frame.Height());
    raw_->w = raw_->d_w = codec_.width;
    raw_->h = raw_->d_h = codec_.height;
    raw_->stride[VPX_PLANE_Y] = codec_.width;
    raw_->stride[VPX_PLANE_U] = codec_.width / 2;
    raw_->stride[VPX_PLANE_V] = codec_.width / 2;
    raw_->r_w = raw_->r_h = 0;
    config_->g_w = codec_.width;
    config_->g_h = codec_.height;
    if (vpx_codec_enc_config_set(encoder_, config_) != VPX_CODEC_OK) return kVcmError;
  }
  // The frame's own strides, so pictures with padded rows are read as they are laid out.
  raw_->planes[VPX_PLANE_Y] = const_cast<uint8_t*>(frame.PlaneData(kYPlane));
  raw_->planes[VPX_PLANE_U] = const_cast<uint8_t*>(frame.PlaneData(kUPlane));
  raw_->planes[VPX_PLANE_V] = const_cast<uint8_t*>(frame.PlaneData(kVPlane));
  raw_->stride[VPX_PLANE_Y] = frame.PlaneStride(kYPlane);
  raw_->stride[VPX_PLANE_U] = frame.PlaneStride(kUPlane);
  raw_->stride[VPX_PLANE_V] = frame.PlaneStride(kVPlane);

  // Called for key frames too, although their flags are replaced, so that the layer pattern
  // advances by one with each picture.
  vpx_enc_frame_flags_t flags = layers_ != nullptr ? layers_->NextFrameFlags() : 0;
  if (frameType == kKeyFrame) {
    flags = VPX_EFLAG_FORCE_KF;
  } else if (feedbackMode_ && info != nullptr) {
    bool sendRefresh = false;
    if (info->codecType == kVideoCodecVP8) {
      // The acknowledgement is taken in first, so that a refresh asked for in the same call can
      // already use the newly confirmed reference.
      if (info->vp8.rpsiReceived) referenceControl_->OnRpsi(static_cast<uint32_t>(info->vp8.rpsiPictureId));
      if (info->vp8.sliReceived) sendRefresh = referenceControl_->OnSli(frame.Timestamp());
    }
    flags = referenceControl_->NextFrameFlags(pictureId_, sendRefresh, frame.Timestamp());
  }

  // At 30 frames per second a frame lasts 3000 ticks. InitEncoder and SetRates both refuse a rate
  // of 0, which keeps this division valid. The time passed to libvpx is the sum of these
  // durations, not the frame's own timestamp.
  const unsigned long duration = 90000 / codec_.maxFramerate;
  if (vpx_codec_encode(encoder_, raw_, static_cast<vpx_codec_pts_t>(timestamp_), duration, flags, VPX_DL_REALTIME) !=
      VPX_CODEC_OK) {
    return kVcmError;
  }
  timestamp_ += duration;
  return CollectPartitions(frame);
}

// Runs once per finished frame and uses up its picture id. Without layers, 255 and -1 mark the
// fields as absent.
void VpxVp8Encoder::FillFrameInfo(CodecFrameInfo* info, uint32_t packetFlags, uint32_t timestamp) {
  info->codecType = kVideoCodecVP8;
  CodecFrameInfoVP8& vp8 = info->vp8;
  vp8.pictureId = static_cast<int16_t>(pictureId_);
  vp8.nonReference = (packetFlags & VPX_FRAME_IS_DROPPABLE) != 0;
  vp8.simulcastIdx = 0;
  vp8.keyIdx = -1;
  if (layers_ != nullptr) {
    layers_->FillFrameInfo((packetFlags & VPX_FRAME_IS_KEY) != 0, &vp8, timestamp);
  } else {
    vp8.temporalIdx = 255;
    vp8.layerSync = false;
    vp8.tl0PicIdx = -1;
  }
  // Stays within 15 bits: 32767 is followed by 0.
  pictureId_ = static_cast<uint16_t>((pictureId_ + 1) & 0x7FFF);
}

// Appends the packets of one frame to image_ and notes the offset and length of each. When libvpx
// drops the frame there is no packet, so the callback is not called, no picture id is used and the
// answer is still kVcmOk.
int VpxVp8Encoder::CollectPartitions(const I420Picture& frame) {
  // One entry for the first partition and one for each token partition: with tokenPartitions_ 0
  // that is 1 + 1 = 2.
  fragmentation_.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>((1 << tokenPartitions_) + 1));
  image_.length = 0;
  image_.frameType = kDeltaFrame;
  CodecFrameInfo info;
  int partitions = 0;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(encoder_, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const uint32_t bytes = static_cast<uint32_t>(pkt->data.frame.sz);
    if (image_.length + bytes > image_.size) {
      // A partition set larger than the raw picture (tiny pictures at high rates): grow.
      const uint32_t grown = image_.length + bytes;
      auto* buffer = new uint8_t[grown];
      std::memcpy(buffer, image_.buffer, image_.length);
      delete[] image_.buffer;
      image_.buffer = buffer;
      image_.size = grown;
    }
    if (partitions >= fragmentation_.fragmentationVectorSize) {
      fragmentation_.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(partitions + 1));
    }
    std::memcpy(image_.buffer + image_.length, pkt->data.frame.buf, bytes);
    fragmentation_.fragmentationOffset[partitions] = image_.length;
    fragmentation_.fragmentationLength[partitions] = bytes;
    fragmentation_.fragmentationTimeDiff[partitions] = 0;
    fragmentation_.fragmentationPlType[partitions] = 0;
    ++partitions;
    image_.length += bytes;
    // Packets carry the fragment flag except the last of a frame, so its absence means the frame
    // is complete.
    if ((pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT) == 0) {
      if ((pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0) {
        image_.frameType = kKeyFrame;
        // Must come before FillFrameInfo, which advances pictureId_; otherwise the reference
        // control would wait for the acknowledgement of the wrong picture.
        referenceControl_->OnKeyFrame(pictureId_);
      }
      FillFrameInfo(&info, pkt->data.frame.flags, frame.Timestamp());
      break;
    }
  }
  if (image_.length > 0) {
    // Lowered to the entries really filled, so the receiver of the table does not read unused
    // ones.
    fragmentation_.fragmentationVectorSize = static_cast<uint16_t>(partitions);
    image_.timeStamp = frame.Timestamp();
    image_.captureTimeMs = frame.RenderTimeMs();
    image_.encodedWidth = raw_->d_w;
    image_.encodedHeight = raw_->d_h;
    callback_->Encoded(image_, &info, &fragmentation_);
  }
  return kVcmOk;
}

// Reports the configuration as last prepared for libvpx, after capping and layer sharing. When it
// answers false, out is left untouched.
bool VpxVp8Encoder::CurrentSettings(Settings* out) const {
  if (config_ == nullptr || !initialized_) return false;
  out->threads = config_->g_threads;
  out->targetBitrateKbps = config_->rc_target_bitrate;
  out->numberOfLayers = config_->ts_number_layers;
  for (int i = 0; i < 4; ++i) out->layerBitratesKbps[i] = config_->ts_target_bitrate[i];
  out->errorResilient = config_->g_error_resilient;
  out->dropFrameThreshold = config_->rc_dropframe_thresh;
  out->keyFramesAutomatic = config_->kf_mode == VPX_KF_AUTO;
  out->keyFrameMaxDistance = config_->kf_max_dist;
  out->cpuSpeed = cpuSpeed_;
  out->maxIntraRatePct = maxIntraRatePct_;
  return true;
}

}  // namespace dederi
