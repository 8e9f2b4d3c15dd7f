/*
 * Supplies the sender tests with a clock that moves on request and a transport that keeps what it
 * is given, plus readers for big-endian header fields.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "media/rtp/rtp_clock.h"
#include "media/rtp/rtp_rtcp_defines.h"

namespace dederi::testing {

class FakeClock : public RtpRtcpClock {
 public:
  explicit FakeClock(int64_t nowMs = 100000) : nowMs_(nowMs) {}
  int64_t GetTimeInMS() override { return nowMs_; }
  void CurrentNTP(uint32_t& secs, uint32_t& frac) override {
    secs = static_cast<uint32_t>(nowMs_ / 1000);
    // 4294967 is 2^32 / 1000 rounded down, which turns milliseconds into NTP fraction units; 999
    // ms still fits 32 bits.
    frac = static_cast<uint32_t>((nowMs_ % 1000) * 4294967ull);
  }
  void Advance(int64_t ms) { nowMs_ += ms; }
  int64_t nowMs_;
};

class CapturingTransport : public Transport {
 public:
  int SendPacket(int, const void* data, int length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> guard(mutex);
    // Copies the octets, so the caller may reuse its buffer. This comes before the failure check,
    // so failed sends are recorded too.
    packets.emplace_back(bytes, bytes + length);
    return fail ? -1 : length;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  std::vector<std::vector<uint8_t>> packets;
  bool fail = false;
  std::mutex mutex;
};

inline uint16_t Seq(const std::vector<uint8_t>& p) {
  return static_cast<uint16_t>((p[2] << 8) | p[3]);
}
inline uint32_t Word(const std::vector<uint8_t>& p, size_t at) {
  return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
}

}  // namespace dederi::testing
