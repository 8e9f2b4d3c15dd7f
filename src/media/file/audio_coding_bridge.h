// Encodes 10 ms frames into codec packets and decodes packets back into 10 ms frames through an
// audio coding module of its own, for the file player and recorder of every codec other than
// 16-bit linear PCM. Encoding hands the module one frame and collects the packet (if one is
// finished) through SendData; decoding gives the module one payload under timestamps that
// advance by the codec's packet size and pulls 10 ms at the rate asked.
#pragma once

#include <platform/text.h>

#include <cstdint>
#include <memory>

#include "media/coding/audio_coding_module.h"

namespace dederi {

// 16-bit linear PCM needs no coding: the file player and recorder handle it themselves.
inline bool IsL16(const CodecInst& codec) {
  return _stricmp(codec.plname, "L16") == 0;
}

class AudioCodingBridge : public AudioPacketizationCallback {
 public:
  explicit AudioCodingBridge(int32_t instanceId);
  ~AudioCodingBridge() override;

  // 0 / -1.
  int32_t SelectEncodeCodec(const CodecInst& codec);
  int32_t SelectDecodeCodec(const CodecInst& codec);
  // lengthInBytes: the room in encodedData on the way in, the packet's bytes on the way out (0
  // while the encoder still collects a packet). 0 / -1.
  int32_t Encode(const AudioFrame& audio, int8_t* encodedData, uint32_t& lengthInBytes);
  // Gives the payload (none when encodedLength is 0) to the decoder and pulls 10 ms at
  // samplingFreqHz. 0 / -1.
  int32_t Decode(AudioFrame& decodedAudio, uint32_t samplingFreqHz, const int8_t* encodedData,
                 uint32_t encodedLengthInBytes);

  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* payloadData,
                   uint16_t payloadSize, const FragmentationInfo* fragmentation) override;

 private:
  std::unique_ptr<AudioCodingModule> acm_;
  CodecInst decoder_codec_;
  uint32_t encode_timestamp_ = 0;
  int8_t* encode_buffer_ = nullptr;
  uint32_t encode_buffer_size_ = 0;
  uint32_t encoded_length_ = 0;
  uint32_t decode_timestamp_ = 0;
};

}  // namespace dederi
