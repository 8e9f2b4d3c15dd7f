#include "browser/hostservices.h"

#include "base/hosthooks.h"
#include "browser/delivery.h"
#include "package/loader.h"

namespace {

DWORD DeliverEvent(HWND target, const char* name, JSARRAY* arguments, VARIANT* result, DWORD flags) {
  return ZELDeliverAPCEx(target, name, arguments, result, flags, nullptr, 0, nullptr, nullptr);
}

void OpenLoader(HWND focus) {
  ZELCCOpenLoader(focus);
}

}  // namespace

void ZELInstallHostServices() {
  ZELHostHooks hooks = ZELGetHostHooks();
  hooks.deliverEvent = DeliverEvent;
  hooks.deliverCallback = ZELDeliverAPCCallback;
  hooks.openLoader = OpenLoader;
  ZELSetHostHooks(&hooks);
}
