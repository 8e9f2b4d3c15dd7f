/*
 * Counts suspensions per thread id and holds a suspended thread at its park point until the count
 * is back to zero. An entry exists only while its count is above zero, so a missing entry means
 * "running".
 */
#include "base/threadpark.h"

#include <platform/threads.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::atomic<int> g_parked{0};  // threads with a count: loops take no lock while it is 0
std::condition_variable g_resumed;
// Call with g_lock held. The map is never destroyed, so threads still running at process exit can
// use it.
std::map<DWORD, DWORD>& Counts() {
  static auto* counts = new std::map<DWORD, DWORD>;
  return *counts;
}

}  // namespace

DWORD ZELThreadParkSuspend(DWORD threadId) {
  if (!threadId) return 0xFFFFFFFF;
  std::lock_guard<std::mutex> hold(g_lock);
  DWORD& count = Counts()[threadId];
  if (count == 0) ++g_parked;
  return count++;
}

DWORD ZELThreadParkResume(DWORD threadId) {
  if (!threadId) return 0xFFFFFFFF;
  std::lock_guard<std::mutex> hold(g_lock);
  auto at = Counts().find(threadId);
  if (at == Counts().end()) return 0;
  const DWORD previous = at->second;
  if (--at->second == 0) {
    Counts().erase(at);
    --g_parked;
    // Waiters share one condition, so all wake and each checks its own id.
    g_resumed.notify_all();
  }
  return previous;
}

void ZELThreadParkPoint() {
  if (g_parked.load(std::memory_order_relaxed) == 0) return;
  const DWORD self = GetCurrentThreadId();
  std::unique_lock<std::mutex> hold(g_lock);
  g_resumed.wait(hold, [self] { return Counts().find(self) == Counts().end(); });
}
