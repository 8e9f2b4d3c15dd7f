#include "media/system/tick_util.h"

#include <platform/clock.h>

#include <atomic>

namespace dederi {
namespace {

std::atomic<uint32_t> g_last_timer_value{0};
// Counted without a lock: two threads that see the same wrap may both count it (once per 49.7 days).
std::atomic<int64_t> g_wraps{0};

}  // namespace

int64_t TickTime::Now() {
  const uint32_t timer_ms = timeGetTime();
  const uint32_t old_value = g_last_timer_value.exchange(timer_ms);
  if (timer_ms < old_value && old_value > 0xF0000000u && timer_ms < 0x0FFFFFFFu) ++g_wraps;
  return static_cast<int64_t>(timer_ms) + (g_wraps.load() << 32);
}

}  // namespace dederi
