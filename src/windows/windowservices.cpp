/*
 * Keeps one callback table for the process, replaced and read whole under a mutex.
 */
#include "windows/windowservices.h"

#include <mutex>

namespace {

std::mutex g_lock;
ZELWindowServices g_services{};

}  // namespace

void ZELSetWindowServices(const ZELWindowServices* services) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_services = services ? *services : ZELWindowServices{};
}

ZELWindowServices ZELGetWindowServices() {
  std::lock_guard<std::mutex> hold(g_lock);
  // The return copy is made before the lock releases, so it never mixes two tables.
  return g_services;
}
