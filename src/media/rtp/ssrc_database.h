// Process-wide registry that keeps the SSRCs of all RTP senders unique.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <set>

#include "media/rtp/rtp_system.h"

namespace dederi {

class SSRCDatabase {
 public:
  // Each call takes a reference; the first creates the database.
  static SSRCDatabase* GetSSRCDatabase();
  // Drops a reference; the last one deletes the database.
  static void ReturnSSRCDatabase();

  uint32_t CreateSSRC();
  int32_t RegisterSSRC(uint32_t ssrc);
  int32_t ReturnSSRC(uint32_t ssrc);

  // Replaces the 15-bit random source (tests that need repeated draws).
  void SetRandomSource(std::function<uint32_t()> draw);

 private:
  SSRCDatabase();
  ~SSRCDatabase();
  uint32_t GenerateRandom();

  RtpLock lock_;
  std::set<uint32_t> ssrcs_;
  std::mt19937 generator_;
  std::function<uint32_t()> draw_;
};

}  // namespace dederi
