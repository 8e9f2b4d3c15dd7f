/*
 * Forwards the base's requests to functions supplied by the host and gives a fixed fallback when
 * the needed entry is empty. Each forwarder copies the table under the lock and calls through the
 * copy, so a hook runs unlocked and may itself read or replace the table. The two window handles
 * are atomics outside that lock.
 */
#include "base/hosthooks.h"

#include <atomic>

#include "base/log.h"
#include <mutex>

namespace {

std::mutex g_lock;
ZELHostHooks g_hostHooks{};
std::atomic<HWND> g_mainContainer{nullptr};
std::atomic<HWND> g_mainTop{nullptr};

}  // namespace

void ZELSetHostHooks(const ZELHostHooks* hooks) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_hostHooks = hooks ? *hooks : ZELHostHooks{};
}

ZELHostHooks ZELGetHostHooks() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_hostHooks;
}

DWORD ZELDeliverEvent(HWND target, const char* name, JSARRAY* arguments, VARIANT* result, DWORD flags) {
  const ZELHostHooks hooks = ZELGetHostHooks();
  if (hooks.deliverEvent) return hooks.deliverEvent(target, name, arguments, result, flags);
  return 104;
}

DWORD ZELDeliverEventCallback(HWND target, const char* name, DWORD flags) {
  const ZELHostHooks hooks = ZELGetHostHooks();
  return hooks.deliverCallback ? hooks.deliverCallback(target, name, flags) : 104;
}

BOOL ZELPreTranslateMessage(HWND window, MSG* message) {
  const ZELHostHooks hooks = ZELGetHostHooks();
  return hooks.preTranslate ? hooks.preTranslate(window, message) : FALSE;
}

BOOL ZELReportError(const char* description, DWORD code, const char* secondText, BOOL fatal) {
  const ZELHostHooks hooks = ZELGetHostHooks();
  if (hooks.reportError) return hooks.reportError(description, code, secondText, fatal);
  // The fallback logs only the description and the code, and it returns even when fatal is set.
  ZELTrace("ZELCCError: Description: \"%s\", Code: %08X", description ? description : "", static_cast<unsigned>(code));
  return TRUE;
}

void ZELSetMainContainerWindow(HWND window) {
  g_mainContainer = window;
  // The parent is looked up once, here; a later change of parent is not seen until this is called
  // again.
  g_mainTop = window ? GetParent(window) : nullptr;
}

HWND ZELGetMainTopWindow() {
  return g_mainTop.load();
}

HWND ZELGetMainContainerWindow() {
  return g_mainContainer.load();
}
