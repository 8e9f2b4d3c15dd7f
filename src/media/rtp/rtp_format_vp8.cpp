/*
 * Splits one VP8 payload into RTP payloads, each with a payload descriptor in front. The first
 * TakeNextPacket call plans the split through GeneratePackets, and each successful call writes the
 * next planned piece. The plan depends on PayloadDescriptorExtraLength matching what
 * WriteHeaderAndPayload really writes, so change the two together. Payload octets are read only at
 * writing time, so the caller's buffer must outlive the last call.
 */
#include "media/rtp/rtp_format_vp8.h"

#include <cstring>

namespace dederi {

VP8HeaderInfo EmptyVP8HeaderInfo() {
  VP8HeaderInfo info{};
  info.pictureId = -1;
  info.tl0PicIdx = -1;
  info.temporalIdx = -1;
  info.keyIdx = -1;
  return info;
}

VP8Packetizer::VP8Packetizer(const uint8_t* payloadData, uint32_t payloadSize, const VP8HeaderInfo& hdrInfo,
                             int maxPayloadLen)
    : payloadData_(payloadData), payloadSize_(payloadSize), hdrInfo_(hdrInfo), maxPayloadLen_(maxPayloadLen) {
  partInfo_.VerifyAndAllocateFragmentationHeader(1);
  partInfo_.fragmentationOffset[0] = 0;
  partInfo_.fragmentationLength[0] = payloadSize;
}

int VP8Packetizer::PictureIdLength() const {
  if (hdrInfo_.pictureId < 0) {
    return 0;
  }
  // IDs below 128 fit the 7-bit form; larger ones take the two-octet form.
  return hdrInfo_.pictureId < 128 ? 1 : 2;
}

bool VP8Packetizer::XFieldPresent() const {
  return TIDFieldPresent() || TL0PicIdxFieldPresent() || PictureIdLength() > 0 || KeyIdxFieldPresent();
}

int VP8Packetizer::PayloadDescriptorExtraLength() const {
  int length = PictureIdLength();
  length += TL0PicIdxFieldPresent() ? 1 : 0;
  length += (TIDFieldPresent() || KeyIdxFieldPresent()) ? 1 : 0;
  // The added octet holds the extension flags and exists only if some optional field does.
  // Temporal and key index share one octet, so a two-octet picture ID with all other fields gives
  // 2 + 1 + 1 + 1 = 5.
  return length > 0 ? length + 1 : 0;
}

int VP8Packetizer::GeneratePackets() {
  const int overhead = vp8FixedPayloadDescriptorBytes_ + PayloadDescriptorExtraLength();
  if (maxPayloadLen_ < overhead + 1) {
    return -1;  // no room for a single payload octet
  }
  const uint32_t room = static_cast<uint32_t>(maxPayloadLen_ - overhead);
  uint32_t start = 0;
  uint32_t remaining = payloadSize_;
  bool first = true;
  while (remaining > 0) {
    // Equal shares, rounded up so the earlier packets take the odd octets.
    const uint32_t packets = remaining / room + 1;
    // Recomputed for each packet. With room for 100 and 250 octets left, three packets are planned
    // and the sizes come out as 84, 83 and 83.
    const uint32_t size = (remaining + packets - 1) / packets;
    packets_.push_back({start, size, first, 0});
    first = false;
    start += size;
    remaining -= size;
  }
  packetsCalculated_ = true;
  return 0;
}

int VP8Packetizer::TakeNextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket) {
  if (!packetsCalculated_ && GeneratePackets() < 0) {
    return -1;
  }
  // Also reached on the first call for an empty payload, which plans no packets.
  if (nextPacket_ >= packets_.size()) {
    return -1;
  }
  const InfoStruct& info = packets_[nextPacket_];
  const int written = WriteHeaderAndPayload(info, buffer, maxPayloadLen_);
  if (written < 0) {
    return -1;
  }
  // Advances only after a successful write, so a failed call does not lose the packet.
  ++nextPacket_;
  *bytesToSend = written;
  *lastPacket = nextPacket_ == packets_.size();
  return static_cast<int>(info.firstPartitionIx);
}

int VP8Packetizer::WriteHeaderAndPayload(const InfoStruct& info, uint8_t* buffer, int bufferLength) const {
  int pos = 0;
  buffer[pos++] = static_cast<uint8_t>((XFieldPresent() ? 0x80 : 0) | (hdrInfo_.nonReference ? 0x20 : 0) |
                                       (info.firstFragment ? 0x10 : 0) | (info.firstPartitionIx & 0x0F));
  if (XFieldPresent()) {
    if (pos >= bufferLength) {
      return -1;
    }
    // A reference into the buffer: flags are added as each field is written, so it must start at
    // zero.
    uint8_t& x = buffer[pos++];
    x = 0;
    if (PictureIdLength() > 0) {
      x |= 0x80;
      if (pos + PictureIdLength() > bufferLength) {
        return -1;
      }
      if (PictureIdLength() == 1) {
        buffer[pos++] = static_cast<uint8_t>(hdrInfo_.pictureId & 0x7F);
      } else {
        // The top bit marks the 15-bit form: ID 300 is written as 0x81 0x2C.
        buffer[pos++] = static_cast<uint8_t>(0x80 | ((hdrInfo_.pictureId >> 8) & 0x7F));
        buffer[pos++] = static_cast<uint8_t>(hdrInfo_.pictureId & 0xFF);
      }
    }
    if (TL0PicIdxFieldPresent()) {
      x |= 0x40;
      if (pos >= bufferLength) {
        return -1;
      }
      buffer[pos++] = static_cast<uint8_t>(hdrInfo_.tl0PicIdx);
    }
    if (TIDFieldPresent() || KeyIdxFieldPresent()) {
      if (pos >= bufferLength) {
        return -1;
      }
      uint8_t tk = 0;
      if (TIDFieldPresent()) {
        x |= 0x20;
        tk |= static_cast<uint8_t>((hdrInfo_.temporalIdx & 0x3) << 6);
        tk |= hdrInfo_.layerSync ? 0x20 : 0;
      }
      if (KeyIdxFieldPresent()) {
        x |= 0x10;
        tk |= static_cast<uint8_t>(hdrInfo_.keyIdx & 0x1F);
      }
      buffer[pos++] = tk;
    }
  }
  if (pos + static_cast<int>(info.size) > bufferLength) {
    return -1;
  }
  std::memcpy(buffer + pos, payloadData_ + info.payloadStartPos, info.size);
  return pos + static_cast<int>(info.size);
}

}  // namespace dederi
