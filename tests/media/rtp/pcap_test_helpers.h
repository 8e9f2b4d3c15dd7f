// Capture files and external dissectors for the RTP peer tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace dederi::testing {

// The shell's command -v exits with 0 when it finds the program. The name goes into the command
// unquoted, so it has to be a plain word.
inline bool HaveProgram(const std::string& program) {
  return system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns what it wrote to standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty string, and the exit status is dropped below, so
  // callers notice a failure only by missing output.
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Writes a little-endian pcap file: Ethernet, IPv4 and UDP from and to
// 127.0.0.1:port around each datagram, one second apart.
inline void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& datagrams, uint16_t port) {
  using Bytes = std::vector<uint8_t>;
  std::ofstream out(path, std::ios::binary);
  auto put32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  // The words go out in the host's byte order, so the file is little-endian on a little-endian
  // host. 0x00040002 then puts version 2 before 4; 65535 is the snap length and 1 the Ethernet
  // link type.
  for (uint32_t v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 1u}) put32(v);
  uint32_t second = 1700000000;
  for (const Bytes& d : datagrams) {
    Bytes frame = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0x08, 0x00};
    // 20 bytes of IPv4 header and 8 of UDP: a 172-byte packet gives 200.
    const uint16_t ipLength = static_cast<uint16_t>(28 + d.size());
    Bytes ip = {0x45,
                0,
                static_cast<uint8_t>(ipLength >> 8),
                static_cast<uint8_t>(ipLength),
                0,
                0,
                0x40,
                0,
                64,
                17,
                0,
                0,
                127,
                0,
                0,
                1,
                127,
                0,
                0,
                1};
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) sum += (ip[i] << 8) | ip[i + 1];
    // Folds the carries back in and inverts, with the checksum field itself still 0 during the
    // sum. For ipLength 200 the sum is 0x1C3DB, folded 0xC3DC, inverted 0x3C23.
    sum = ~((sum & 0xFFFF) + (sum >> 16)) & 0xFFFF;
    ip[10] = static_cast<uint8_t>(sum >> 8);
    ip[11] = static_cast<uint8_t>(sum);
    const uint16_t udpLength = static_cast<uint16_t>(8 + d.size());
    const uint8_t hi = static_cast<uint8_t>(port >> 8), lo = static_cast<uint8_t>(port);
    // A UDP checksum of 0 means "not computed" in IPv4, so the two last bytes may stay 0.
    const Bytes udp = {hi, lo, hi, lo, static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength), 0, 0};
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), udp.begin(), udp.end());
    frame.insert(frame.end(), d.begin(), d.end());
    put32(second++);
    put32(0);
    // Captured and original length are equal because no frame is cut.
    put32(static_cast<uint32_t>(frame.size()));
    put32(static_cast<uint32_t>(frame.size()));
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

}  // namespace dederi::testing
