// Big-endian field helpers, the payload registry entry, and the RTP header parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_header_extension.h"

namespace dederi {

enum { kRtpPayloadNameSize = 32 };

namespace ModuleRTPUtility {

void AssignUWord32ToBuffer(uint8_t* buffer, uint32_t value);
void AssignUWord24ToBuffer(uint8_t* buffer, uint32_t value);
void AssignUWord16ToBuffer(uint8_t* buffer, uint16_t value);
uint16_t BufferToUWord16(const uint8_t* buffer);
uint32_t BufferToUWord32(const uint8_t* buffer);
// True when the first `length` characters match, ignoring case.
bool StringCompare(const char* a, const char* b, uint32_t length);

struct AudioPayload {
  uint32_t frequency;
  uint8_t channels;
  uint32_t rate;
};

struct VideoPayload {
  RtpVideoCodecTypes videoCodecType;
  uint32_t maxRate;
};

union PayloadUnion {
  AudioPayload Audio;
  VideoPayload Video;
};

struct Payload {
  char name[kRtpPayloadNameSize];
  bool audio;
  PayloadUnion typeSpecific;
};

class RTPHeaderParser {
 public:
  RTPHeaderParser(const uint8_t* data, size_t length);

  // Tells an RTCP datagram from an RTP one by its second octet.
  bool RTCP() const;
  bool Parse(DedEriRTPHeader& header, const RtpHeaderExtensionMap* map = nullptr) const;

 private:
  void ParseOneByteExtensionHeader(DedEriRTPHeader& header, const RtpHeaderExtensionMap* map, const uint8_t* data,
                                   const uint8_t* end) const;

  const uint8_t* begin_;
  const uint8_t* end_;
};

}  // namespace ModuleRTPUtility
}  // namespace dederi
