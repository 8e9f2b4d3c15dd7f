/*
 * Keeps the header extensions in use in a map sorted by id and answers lookups by id or by type.
 * The length queries and the First/Next walk follow that ascending id order, so they agree on
 * where an element sits. Lookups return -1 when nothing matches. Nothing here locks, so callers
 * guard the map themselves.
 */
#include "media/rtp/rtp_header_extension.h"

namespace dederi {

int32_t RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id) {
  if (id < 1 || id > 14 || map_.count(id) != 0) {
    return -1;
  }
  uint8_t length = type == kRtpExtensionTransmissionTimeOffset ? kTransmissionTimeOffsetLength : 0;
  map_[id] = Entry{type, length};
  return 0;
}

// Removing a type that was not registered also counts as success.
int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  uint8_t id = 0;
  if (GetId(type, &id) == 0) {
    map_.erase(id);
  }
  return 0;
}

int32_t RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const {
  auto it = map_.find(id);
  if (it == map_.end()) {
    return -1;
  }
  *type = it->second.type;
  return 0;
}

int32_t RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const {
  for (const auto& [key, entry] : map_) {
    if (entry.type == type) {
      *id = key;
      return 0;
    }
  }
  return -1;
}

uint16_t RtpHeaderExtensionMap::GetTotalLengthInBytes() const {
  uint16_t length = 0;
  for (const auto& [key, entry] : map_) {
    length += entry.length;
  }
  return length == 0 ? 0 : static_cast<uint16_t>(length + kRtpOneByteHeaderLength);
}

// Adds the 4-byte block header and the lengths of elements with lower ids. A lone transmission
// time offset starts at byte 4.
int32_t RtpHeaderExtensionMap::GetLengthUntilBlockStartInBytes(RTPExtensionType type) const {
  int32_t length = kRtpOneByteHeaderLength;
  for (const auto& [key, entry] : map_) {
    if (entry.type == type) {
      return length;
    }
    length += entry.length;
  }
  return -1;
}

RTPExtensionType RtpHeaderExtensionMap::First() const {
  return map_.empty() ? kRtpExtensionNone : map_.begin()->second.type;
}

RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const {
  uint8_t id = 0;
  if (GetId(type, &id) != 0) {
    return kRtpExtensionNone;
  }
  auto it = map_.upper_bound(id);
  return it == map_.end() ? kRtpExtensionNone : it->second.type;
}

// Adds to `other` without clearing it; ids already taken there keep their entries, because
// Register refuses them.
void RtpHeaderExtensionMap::GetCopy(RtpHeaderExtensionMap* other) const {
  for (const auto& [key, entry] : map_) {
    other->Register(entry.type, key);
  }
}

}  // namespace dederi
