#include "browser/container.h"

#include <mutex>

namespace {

std::mutex g_lock;
ZELContainerLookup g_lookup{};

ZELContainerLookup Current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_lookup;
}

}  // namespace

ZELContainerLookup ZELSetContainerLookup(const ZELContainerLookup* lookup) {
  std::lock_guard<std::mutex> hold(g_lock);
  const ZELContainerLookup previous = g_lookup;
  g_lookup = lookup ? *lookup : ZELContainerLookup{};
  return previous;
}

ZELContainerRef ZELGetBaseContainer(HWND window) {
  const ZELContainerLookup lookup = Current();
  if (window == nullptr || lookup.fromWindow == nullptr) return nullptr;
  return lookup.fromWindow(window);
}

ZELContainerRef ZELContainerFromWeakId(DWORD weakId) {
  const ZELContainerLookup lookup = Current();
  if (weakId == 0 || lookup.fromWeakId == nullptr) return nullptr;
  return lookup.fromWeakId(weakId);
}
