// Registry of one-byte header extension ids (1-14) and the element types they carry.
#pragma once

#include <cstdint>
#include <map>

namespace dederi {

enum RTPExtensionType : int32_t {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
};

// Lengths are in bytes. The block header is the 16-bit 0xBEDE marker followed by a 16-bit length
// field, hence 4.
enum {
  kRtpOneByteHeaderExtensionId = 0xBEDE,
  kRtpOneByteHeaderLength = 4,
  kTransmissionTimeOffsetLength = 4,
};

class RtpHeaderExtensionMap {
 public:
  // Returns -1 for an id outside 1-14 or already in use, even if it is in use by the same type.
  int32_t Register(RTPExtensionType type, uint8_t id);
  int32_t Deregister(RTPExtensionType type);
  int32_t GetType(uint8_t id, RTPExtensionType* type) const;
  int32_t GetId(RTPExtensionType type, uint8_t* id) const;
  uint16_t GetTotalLengthInBytes() const;
  int32_t GetLengthUntilBlockStartInBytes(RTPExtensionType type) const;
  uint16_t Size() const { return static_cast<uint16_t>(map_.size()); }
  RTPExtensionType First() const;
  RTPExtensionType Next(RTPExtensionType type) const;
  void GetCopy(RtpHeaderExtensionMap* other) const;
  void Erase() { map_.clear(); }

 private:
  struct Entry {
    RTPExtensionType type;
    // Bytes the element takes in the block; 0 for types other than the transmission time offset.
    uint8_t length;
  };
  std::map<uint8_t, Entry> map_;
};

}  // namespace dederi
