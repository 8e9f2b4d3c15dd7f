// VP8 payload descriptor writer: cuts one encoded frame into RTP payloads of
// balanced size, each led by the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/rtp/fragmentation_info.h"
#include "media/rtp/rtp_header.h"

namespace dederi {

using VP8HeaderInfo = RTPVideoHeaderVP8;

// A header info with every optional field absent.
VP8HeaderInfo EmptyVP8HeaderInfo();

class VP8Packetizer {
 public:
  VP8Packetizer(const uint8_t* payloadData, uint32_t payloadSize, const VP8HeaderInfo& hdrInfo, int maxPayloadLen);

  // Writes the next packet (descriptor and payload share) into `buffer`, which
  // holds at least the maximum payload length. Returns the packet's first
  // partition index, or -1 when planning fails or no packet is left.
  int TakeNextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket);

 private:
  struct InfoStruct {
    uint32_t payloadStartPos;
    uint32_t size;
    bool firstFragment;
    uint32_t firstPartitionIx;
  };

  int GeneratePackets();
  int WriteHeaderAndPayload(const InfoStruct& info, uint8_t* buffer, int bufferLength) const;
  int PayloadDescriptorExtraLength() const;
  int PictureIdLength() const;
  bool XFieldPresent() const;
  bool TIDFieldPresent() const { return hdrInfo_.temporalIdx >= 0; }
  bool KeyIdxFieldPresent() const { return hdrInfo_.keyIdx >= 0; }
  bool TL0PicIdxFieldPresent() const { return hdrInfo_.tl0PicIdx >= 0; }

  const uint8_t* payloadData_;
  uint32_t payloadSize_;
  FragmentationInfo partInfo_;
  const int vp8FixedPayloadDescriptorBytes_ = 1;
  VP8HeaderInfo hdrInfo_;
  int maxPayloadLen_;
  std::vector<InfoStruct> packets_;
  size_t nextPacket_ = 0;
  bool packetsCalculated_ = false;
};

}  // namespace dederi
