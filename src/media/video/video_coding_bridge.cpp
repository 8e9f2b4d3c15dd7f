/*
 * Resizes raw pictures and turns the callback-driven video coding module into plain calls that
 * fill a caller's record or picture. Encode and Decode each set a target pointer, call the module
 * and clear the pointer again; meanwhile the module calls back into SendData or RenderFrame, which
 * write to that target. A callback arriving with no target set is answered with -1. The two target
 * pointers are unguarded shared state, so calls on one bridge must not overlap.
 */
#include "media/video/video_coding_bridge.h"

#include <cstring>

namespace dederi {

namespace {
constexpr uint32_t kMaxPayloadBytes = 16000;
constexpr int kBilinear = 2;
}  // namespace

int32_t PictureResizer::FitTo(I420Picture& frame, uint32_t width, uint32_t height) {
  if (frame.IsEmpty()) return -1;
  if (static_cast<uint32_t>(frame.Width()) == width && static_cast<uint32_t>(frame.Height()) == height) return 0;
  scaler_.Configure(frame.Width(), frame.Height(), static_cast<int>(width), static_cast<int>(height), kVideoI420,
                    kVideoI420, kBilinear);
  const int32_t status = scaler_.Resize(frame, scaled_);
  if (status != 0) return status;
  // The times are set on the scaled picture before the swap, so that they reach the caller with
  // it. The swap leaves the old buffers of the frame in scaled_ for the next call.
  scaled_.SetTimestamp(frame.Timestamp());
  scaled_.SetRenderTimeMs(frame.RenderTimeMs());
  frame.SwapPicture(scaled_);
  return 0;
}

VideoCodingBridge::VideoCodingBridge(int32_t id) : module_(VideoCodingModule::Create(id)) {
  Connect();
}

VideoCodingBridge::~VideoCodingBridge() = default;

void VideoCodingBridge::Connect() {
  module_->InitializeSender();
  module_->InitializeReceiver();
  module_->RegisterTransportCallback(this);
  module_->RegisterReceiveCallback(this);
}

int32_t VideoCodingBridge::SelectEncodeCodec(const VideoCodec& codec) {
  return module_->RegisterSendCodec(&codec, 1, kMaxPayloadBytes) == kVcmOk ? 0 : -1;
}

uint8_t VideoCodingBridge::ListedPayloadType(const char* name) {
  for (uint8_t i = 0; i < VideoCodingModule::NumberOfCodecs(); ++i) {
    VideoCodec listed;
    if (VideoCodingModule::Codec(i, &listed) == kVcmOk &&
        std::strncmp(listed.plName, name, sizeof(listed.plName)) == 0) {
      return listed.plType;
    }
  }
  return 0;
}

// Works on a copy, so the looked-up payload type does not appear in the caller's record. Since 0
// also means not listed, a codec still at 0 is refused.
int32_t VideoCodingBridge::SelectDecodeCodec(const VideoCodec& codec, int32_t numberOfCores) {
  VideoCodec receive = codec;
  if (receive.plType == 0) receive.plType = ListedPayloadType(receive.plName);
  if (receive.plType == 0) return -1;
  return module_->RegisterReceiveCodec(&receive, numberOfCores, false) == kVcmOk ? 0 : -1;
}

int32_t VideoCodingBridge::Encode(const I420Picture& frame, EncodedFrameData& data) {
  encodeTarget_ = &data;
  // Cleared first, so that a size left from the previous frame cannot pass for output when the
  // encoder drops this one. The buffer itself is kept for reuse.
  data.payloadSize = 0;
  const int32_t status = module_->EncodeVideoFrame(frame);
  encodeTarget_ = nullptr;
  return status < 0 ? -1 : 0;
}

int32_t VideoCodingBridge::SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                                    int64_t /*captureTimeMs*/, const uint8_t* payloadData, uint32_t payloadSize,
                                    const FragmentationInfo& fragmentation, const RTPVideoHeader* /*rtpVideoHeader*/) {
  if (encodeTarget_ == nullptr) return -1;
  EncodedFrameData& data = *encodeTarget_;
  // Comes before any field is written: if memory runs out, payloadSize is still the 0 set by
  // Encode.
  if (data.EnsureBuffer(payloadSize) < 0) return -1;
  data.frameType = frameType;
  data.payloadType = payloadType;
  data.timeStamp = timeStamp;
  data.fragmentationHeader = fragmentation;
  if (payloadSize > 0) std::memcpy(data.payloadData, payloadData, payloadSize);
  data.payloadSize = payloadSize;
  return 0;
}

int32_t VideoCodingBridge::Decode(I420Picture& frame, const EncodedFrameData& data) {
  // Emptied before the size check, so a failed call does not leave an earlier picture in place.
  frame.MarkEmpty();
  if (data.payloadSize == 0) return -1;
  decodeTarget_ = &frame;
  const int32_t status = module_->DecodeFromStorage(data);
  decodeTarget_ = nullptr;
  return status < 0 ? -1 : 0;
}

int32_t VideoCodingBridge::RenderFrame(const I420Picture& frame) {
  if (decodeTarget_ == nullptr) return -1;
  // Copies because the source is only lent for the call, while the target belongs to the caller of
  // Decode.
  return decodeTarget_->CopyPicture(frame);
}

// Repeats the constructor's set-up, which initialises the sending side as well as the receiver.
int32_t VideoCodingBridge::ResetDecoder() {
  module_->ResetDecoder();
  Connect();
  return 0;
}

}  // namespace dederi
