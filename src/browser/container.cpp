#include "browser/container.h"

#include <atomic>
#include <mutex>

namespace {

// The two look-ups are read on every script call, so each is an atomic of its own; a caller uses
// only one of them, and setting them is serialised.
std::mutex g_setLock;
std::atomic<ZELContainerRef (*)(HWND)> g_fromWindow{nullptr};
std::atomic<ZELContainerRef (*)(DWORD)> g_fromWeakId{nullptr};

}  // namespace

ZELContainerLookup ZELSetContainerLookup(const ZELContainerLookup* lookup) {
  std::lock_guard<std::mutex> hold(g_setLock);
  const ZELContainerLookup previous{g_fromWindow.load(std::memory_order_relaxed),
                                    g_fromWeakId.load(std::memory_order_relaxed)};
  g_fromWindow.store(lookup ? lookup->fromWindow : nullptr, std::memory_order_release);
  g_fromWeakId.store(lookup ? lookup->fromWeakId : nullptr, std::memory_order_release);
  return previous;
}

ZELContainerRef ZELGetBaseContainer(HWND window) {
  const auto fromWindow = g_fromWindow.load(std::memory_order_acquire);
  if (window == nullptr || fromWindow == nullptr) return nullptr;
  return fromWindow(window);
}

ZELContainerRef ZELContainerFromWeakId(DWORD weakId) {
  const auto fromWeakId = g_fromWeakId.load(std::memory_order_acquire);
  if (weakId == 0 || fromWeakId == nullptr) return nullptr;
  return fromWeakId(weakId);
}
