/*
 * Drives an audio coding module for one stream in each direction. Encode lends the caller's buffer
 * to SendData for the length of one Process call, and SendData copies the finished packet into it.
 * Decode numbers each payload itself and then pulls 10 ms of sound. A codec has to be selected per
 * direction first. If the module could not be created, each of these calls returns -1.
 */
#include "media/file/audio_coding_bridge.h"

#include <cstring>

namespace dederi {

AudioCodingBridge::AudioCodingBridge(int32_t instanceId) : acm_(AudioCodingModule::Create(instanceId)) {
  std::memset(&decoder_codec_, 0, sizeof(decoder_codec_));
  if (acm_ == nullptr) return;
  acm_->InitSender();
  acm_->InitializeReceiver();
  acm_->RegisterPacketizationCallback(this);
}

AudioCodingBridge::~AudioCodingBridge() = default;

int32_t AudioCodingBridge::SelectEncodeCodec(const CodecInst& codec) {
  if (acm_ == nullptr) return -1;
  return acm_->RegisterSendCodec(codec) == 0 ? 0 : -1;
}

int32_t AudioCodingBridge::SelectDecodeCodec(const CodecInst& codec) {
  if (acm_ == nullptr || acm_->RegisterReceiveCodec(codec) != 0) return -1;
  // Kept only once the module has accepted it, because Decode takes the payload type and timestamp
  // step from here.
  decoder_codec_ = codec;
  return 0;
}

int32_t AudioCodingBridge::Encode(const AudioFrame& audio, int8_t* encodedData, uint32_t& lengthInBytes) {
  const uint32_t room = lengthInBytes;
  lengthInBytes = 0;
  if (acm_ == nullptr) return -1;
  AudioFrame frame(audio);
  frame.timestamp_ = encode_timestamp_;
  // Advances even when the module refuses the frame. Frames of 160 samples are stamped 0, 160,
  // 320.
  encode_timestamp_ += static_cast<uint32_t>(audio.samples_per_channel_);
  encoded_length_ = 0;
  if (acm_->Add10MsData(frame) == -1) return -1;
  encode_buffer_ = encodedData;
  encode_buffer_size_ = room;
  const int32_t result = acm_->Process();
  // A packet delivered outside Process is refused by SendData from here on, as the caller's buffer
  // may no longer exist.
  encode_buffer_ = nullptr;
  if (result < 0) return -1;
  lengthInBytes = encoded_length_;
  return 0;
}

int32_t AudioCodingBridge::Decode(AudioFrame& decodedAudio, uint32_t samplingFreqHz, const int8_t* encodedData,
                                  uint32_t encodedLengthInBytes) {
  if (acm_ == nullptr) return -1;
  if (encodedLengthInBytes > 0) {
    // With a pacsize of 320 the payloads are stamped 320, 640 and so on; calls without a payload
    // leave the stamp alone.
    decode_timestamp_ += static_cast<uint32_t>(decoder_codec_.pacsize);
    if (acm_->IncomingBarePayload(reinterpret_cast<const uint8_t*>(encodedData),
                                  static_cast<int32_t>(encodedLengthInBytes),
                                  static_cast<uint8_t>(decoder_codec_.pltype), decode_timestamp_) == -1) {
      return -1;
    }
  }
  return acm_->PlayoutData10Ms(static_cast<int32_t>(samplingFreqHz), &decodedAudio) == 0 ? 0 : -1;
}

int32_t AudioCodingBridge::SendData(FrameType /*frameType*/, uint8_t /*payloadType*/, uint32_t /*timestamp*/,
                                    const uint8_t* payloadData, uint16_t payloadSize,
                                    const FragmentationInfo* /*fragmentation*/) {
  if (encode_buffer_ == nullptr || payloadSize > encode_buffer_size_) return -1;
  std::memcpy(encode_buffer_, payloadData, payloadSize);
  encoded_length_ = payloadSize;
  return 0;
}

}  // namespace dederi
