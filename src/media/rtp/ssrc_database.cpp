/*
 * Hands out 32-bit SSRCs that are unique within one shared set. The set lives in a
 * reference-counted singleton whose lifetime g_ssrcDatabaseLock guards, while the instance's own
 * lock_ guards the set and the random source. Callers pair GetSSRCDatabase with
 * ReturnSSRCDatabase, and CreateSSRC with ReturnSSRC.
 */
#include "media/rtp/ssrc_database.h"

#include <mutex>

namespace dederi {
namespace {

// Creation and release are rare; one process-wide lock keeps them from
// interleaving (a release that nulls the pointer after a new creation).
std::mutex g_ssrcDatabaseLock;
int32_t g_ssrcDatabaseRefCount = 0;
SSRCDatabase* g_ssrcDatabase = nullptr;

}  // namespace

SSRCDatabase* SSRCDatabase::GetSSRCDatabase() {
  std::lock_guard<std::mutex> guard(g_ssrcDatabaseLock);
  if (g_ssrcDatabaseRefCount++ == 0) {
    g_ssrcDatabase = new SSRCDatabase();
  }
  return g_ssrcDatabase;
}

void SSRCDatabase::ReturnSSRCDatabase() {
  SSRCDatabase* last = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_ssrcDatabaseLock);
    // A surplus return is ignored, so the count cannot drop below zero.
    if (g_ssrcDatabaseRefCount == 0) {
      return;
    }
    if (--g_ssrcDatabaseRefCount == 0) {
      last = g_ssrcDatabase;
      g_ssrcDatabase = nullptr;
    }
  }
  // Runs outside the lock; the global is already null, so a concurrent GetSSRCDatabase builds a
  // fresh instance.
  delete last;
}

SSRCDatabase::SSRCDatabase() : generator_(std::random_device{}()) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "dederi::SSRCDatabase::SSRCDatabase");
}

SSRCDatabase::~SSRCDatabase() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "dederi::SSRCDatabase::~SSRCDatabase");
}

void SSRCDatabase::SetRandomSource(std::function<uint32_t()> draw) {
  RtpLockScoped cs(lock_);
  draw_ = std::move(draw);
}

uint32_t SSRCDatabase::GenerateRandom() {
  uint32_t ssrc = 0;
  do {
    if (draw_) {
      ssrc = (draw_() << 16) + draw_();
    } else {
      // Two 15-bit draws form the value: 1 and 2 give 0x00010002. Results of 0 and 0xFFFFFFFF are
      // drawn again.
      ssrc = ((generator_() & 0x7FFF) << 16) + (generator_() & 0x7FFF);
    }
  } while (ssrc == 0 || ssrc == 0xFFFFFFFF);
  return ssrc;
}

uint32_t SSRCDatabase::CreateSSRC() {
  RtpLockScoped cs(lock_);
  uint32_t ssrc = GenerateRandom();
  while (ssrcs_.count(ssrc) != 0) {
    ssrc = GenerateRandom();
  }
  ssrcs_.insert(ssrc);
  return ssrc;
}

int32_t SSRCDatabase::RegisterSSRC(uint32_t ssrc) {
  RtpLockScoped cs(lock_);
  ssrcs_.insert(ssrc);
  return 0;
}

int32_t SSRCDatabase::ReturnSSRC(uint32_t ssrc) {
  RtpLockScoped cs(lock_);
  ssrcs_.erase(ssrc);
  return 0;
}

}  // namespace dederi
