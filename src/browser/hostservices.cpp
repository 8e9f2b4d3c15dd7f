#include "browser/hostservices.h"

#include "base/hosthooks.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/ibc.h"
#include "package/loader.h"

namespace {

DWORD DeliverEvent(HWND target, const char* name, JSARRAY* arguments, VARIANT* result, DWORD flags) {
  return ZELDeliverAPCEx(target, name, arguments, result, flags, nullptr, 0, nullptr, nullptr);
}

void OpenLoader(HWND focus) {
  ZELCCOpenLoader(focus);
}

// The first container, on the calling thread; its WB_MAINWINDOW makes it the main container.
int CreateLoaderContainer(const ZELLoaderContainerRequest& request) {
  const LONG position[4] = {request.left, request.top, request.width, request.height};
  HWND window = nullptr;
  ZELIBCCreate(request.name, request.title, request.loader, position, nullptr, nullptr, request.flags,
               request.friendFlags, &window, ZELContainerPtr(), ZELContainerPtr());
  return window ? 0 : 1;
}

}  // namespace

void ZELInstallHostServices() {
  ZELHostHooks hooks = ZELGetHostHooks();
  hooks.deliverEvent = DeliverEvent;
  hooks.deliverCallback = ZELDeliverAPCCallback;
  hooks.openLoader = OpenLoader;
  ZELSetHostHooks(&hooks);
  ZELSetLoaderContainerCreator(CreateLoaderContainer);
  ZELInstallContainerLookup();
}
