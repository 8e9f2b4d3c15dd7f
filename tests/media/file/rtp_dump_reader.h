// Reads an rtpdump file as the RTP tools do: the "#!rtpplay" text line, the 16-byte file header,
// then records of {length, RTP length or 0 for RTCP, offset in ms} (big-endian) and the packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace file_test {

struct DumpRecord {
  uint16_t recordLength = 0;
  uint16_t rtpLength = 0;  // 0 for RTCP
  uint32_t offsetMs = 0;
  std::vector<uint8_t> packet;
};

struct Dump {
  std::string firstLine;  // up to and including the newline
  std::vector<uint8_t> fileHeader;
  std::vector<DumpRecord> records;
  bool complete = false;  // every byte was accounted for
};

inline Dump ReadDump(const std::vector<uint8_t>& bytes) {
  Dump dump;
  size_t at = 0;
  while (at < bytes.size() && bytes[at] != '\n') ++at;
  if (at >= bytes.size()) return dump;
  dump.firstLine.assign(bytes.begin(), bytes.begin() + static_cast<long>(at + 1));
  ++at;
  if (at + 16 > bytes.size()) return dump;
  dump.fileHeader.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 16));
  at += 16;
  while (at + 8 <= bytes.size()) {
    DumpRecord r;
    r.recordLength = static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    r.rtpLength = static_cast<uint16_t>(bytes[at + 2] << 8 | bytes[at + 3]);
    r.offsetMs =
        uint32_t(bytes[at + 4]) << 24 | uint32_t(bytes[at + 5]) << 16 | uint32_t(bytes[at + 6]) << 8 | bytes[at + 7];
    if (r.recordLength < 8 || at + r.recordLength > bytes.size()) return dump;
    r.packet.assign(bytes.begin() + static_cast<long>(at + 8), bytes.begin() + static_cast<long>(at + r.recordLength));
    at += r.recordLength;
    dump.records.push_back(std::move(r));
  }
  dump.complete = at == bytes.size();
  return dump;
}

}  // namespace file_test
