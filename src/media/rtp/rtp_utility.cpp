/*
 * Reads and writes big-endian integers, compares payload names and decodes RTP headers. Parse
 * checks the 12 fixed bytes, then the CSRC list, then the extension block, and passes a
 * one-byte-form block to ParseOneByteExtensionHeader, which uses the caller's map to turn ids into
 * extension types. The parser keeps only pointers into the packet, so the buffer must outlive it.
 */
#include "media/rtp/rtp_utility.h"

#include <platform/textkit.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "media/rtp/rtp_system.h"

namespace dederi {
namespace ModuleRTPUtility {

// Writes one byte at a time, so host byte order and buffer alignment do not matter. The buffer
// needs room for 4 bytes.
void AssignUWord32ToBuffer(uint8_t* buffer, uint32_t value) {
  buffer[0] = static_cast<uint8_t>(value >> 24);
  buffer[1] = static_cast<uint8_t>(value >> 16);
  buffer[2] = static_cast<uint8_t>(value >> 8);
  buffer[3] = static_cast<uint8_t>(value);
}

// The top 8 bits are dropped: 0x12345678 is stored as 34 56 78.
void AssignUWord24ToBuffer(uint8_t* buffer, uint32_t value) {
  buffer[0] = static_cast<uint8_t>(value >> 16);
  buffer[1] = static_cast<uint8_t>(value >> 8);
  buffer[2] = static_cast<uint8_t>(value);
}

void AssignUWord16ToBuffer(uint8_t* buffer, uint16_t value) {
  buffer[0] = static_cast<uint8_t>(value >> 8);
  buffer[1] = static_cast<uint8_t>(value);
}

uint16_t BufferToUWord16(const uint8_t* buffer) {
  return static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
}

uint32_t BufferToUWord32(const uint8_t* buffer) {
  // The cast comes before the shift because a byte promotes to signed int, and a set top bit moved
  // by 24 would land in the sign.
  return (static_cast<uint32_t>(buffer[0]) << 24) | (static_cast<uint32_t>(buffer[1]) << 16) |
         (static_cast<uint32_t>(buffer[2]) << 8) | buffer[3];
}

bool StringCompare(const char* a, const char* b, uint32_t length) {
  // strnlen stops at the terminator or at the limit, so neither string is read past length. Names
  // of different length within the limit do not match: "VP" against "VP8".
  return platform::EqualNoCase(std::string_view(a, strnlen(a, length)), std::string_view(b, strnlen(b, length)));
}

RTPHeaderParser::RTPHeaderParser(const uint8_t* data, size_t length)
    : begin_(data), end_(data != nullptr ? data + length : nullptr) {}

bool RTPHeaderParser::RTCP() const {
  if (end_ - begin_ < 2) {
    return false;
  }
  uint8_t type = begin_[1];
  // The second octet of RTP holds the marker bit and payload type, so a marked packet of type 72
  // (128 + 72 = 200) would be taken for RTCP. Payload types must be chosen to avoid this.
  return type == 192 || type == 195 || (type >= 200 && type <= 207);
}

// Returns false for a short packet, a version other than 2 or a cut-off extension. The last case
// is found after fields were filled in, so ignore the header on false.
bool RTPHeaderParser::Parse(DedEriRTPHeader& header, const RtpHeaderExtensionMap* map) const {
  const ptrdiff_t length = end_ - begin_;
  if (begin_ == nullptr || length < 12) {
    return false;
  }
  const uint8_t version = begin_[0] >> 6;
  const bool padding = (begin_[0] & 0x20) != 0;
  const bool extension = (begin_[0] & 0x10) != 0;
  const uint8_t cc = begin_[0] & 0x0F;
  const bool marker = (begin_[1] & 0x80) != 0;
  const uint8_t payloadType = begin_[1] & 0x7F;
  if (version != 2) {
    return false;
  }
  // Each CSRC takes 4 bytes: two of them end at 20, and the maximum of 15 at 72.
  const ptrdiff_t csrcEnd = 12 + 4 * cc;
  if (csrcEnd > length) {
    return false;
  }

  header.header.markerBit = marker;
  header.header.payloadType = payloadType;
  header.header.sequenceNumber = BufferToUWord16(begin_ + 2);
  header.header.timestamp = BufferToUWord32(begin_ + 4);
  header.header.ssrc = BufferToUWord32(begin_ + 8);
  header.header.numCSRCs = cc;
  header.header.paddingLength = padding ? end_[-1] : 0;
  for (uint8_t i = 0; i < cc; ++i) {
    header.header.arrOfCSRCs[i] = BufferToUWord32(begin_ + 12 + 4 * i);
  }
  header.type.Audio.numEnergy = cc;
  header.header.headerLength = static_cast<uint16_t>(csrcEnd);
  // Cleared so that a reused header does not keep the offset of an earlier packet.
  header.extension.transmissionTimeOffset = 0;

  if (extension) {
    const uint8_t* ext = begin_ + csrcEnd;
    const ptrdiff_t remain = end_ - ext;
    if (remain < 4) {
      return false;
    }
    header.header.headerLength += 4;
    const uint16_t profile = BufferToUWord16(ext);
    // The length field counts 32-bit words after the 4-byte extension header. A value of 1 means 4
    // bytes, making the full header 12 + 4 + 4 = 20 without CSRCs.
    const ptrdiff_t dataLength = static_cast<ptrdiff_t>(BufferToUWord16(ext + 2)) * 4;
    if (remain < 4 + dataLength) {
      return false;
    }
    if (profile == kRtpOneByteHeaderExtensionId) {
      ParseOneByteExtensionHeader(header, map, ext + 4, ext + 4 + dataLength);
    }
    // Counted for unknown profiles too, so the payload start is right even when the block is not
    // decoded.
    header.header.headerLength = static_cast<uint16_t>(header.header.headerLength + dataLength);
  }
  return true;
}

// Stops at the first element it cannot handle. Parse still returns true then, and values decoded
// earlier stay in the header.
void RTPHeaderParser::ParseOneByteExtensionHeader(DedEriRTPHeader& header, const RtpHeaderExtensionMap* map,
                                                  const uint8_t* data, const uint8_t* end) const {
  if (map == nullptr) {
    return;
  }
  while (data < end) {
    const uint8_t id = *data >> 4;
    // The low four bits hold the data length minus one: 0x12 is id 1 with 3 data bytes.
    const uint8_t len = *data & 0x0F;
    ++data;
    if (id == 15) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Ext id: 15 encountered, parsing terminated.");
      return;
    }
    RTPExtensionType type = kRtpExtensionNone;
    if (map->GetType(id, &type) != 0) {
      Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "Failed to find extension id: %d", id);
      return;
    }
    // An element whose data runs past the block ends parsing.
    if (end - data < len + 1) {
      return;
    }
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset: {
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect transmission time offset len: %d", len);
          return;
        }
        int32_t offset = (data[0] << 16) | (data[1] << 8) | data[2];
        // Sign-extends the 24-bit value: FF FF FE becomes 0xFFFFFFFE, which is -2.
        if ((offset & 0x800000) != 0) {
          offset |= static_cast<int32_t>(0xFF000000u);
        }
        header.extension.transmissionTimeOffset = offset;
        break;
      }
      case kRtpExtensionAudioLevel:
        // Receivers do not use the level.
        break;
      default:
        Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "Extension type not implemented.");
        return;
    }
    data += len + 1;
    // Zero bytes are padding between elements and would otherwise be read as an element with id 0.
    while (data < end && *data == 0) {
      ++data;
    }
  }
}

}  // namespace ModuleRTPUtility
}  // namespace dederi
