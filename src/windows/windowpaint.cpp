#include "windows/windowpaint.h"

#include "browser/basecontainer.h"
#include "paint/skindraw.h"
#include "paint/skinreader.h"

namespace {

BOOL WindowSkin(HWND window, ZELSkinPtr* skin) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet() && record->skin.IsSet()) {
    *skin = record->skin;
    return TRUE;
  }
  const ZELContainerPtr container = ZELGetBaseContainerPtr(GetBaseContainerWindow(window));
  if (container.IsSet() && container->skin.IsSet()) {
    *skin = container->skin;
    return TRUE;
  }
  return FALSE;
}

BOOL HasBaseContainer(HWND window) {
  return GetBaseContainerWindow(window) != nullptr;
}

const ZELPaintWindowServices kServices = {WindowSkin, HasBaseContainer};

}  // namespace

void ZELInstallPaintServices() {
  ZELSetPaintWindowServices(&kServices);
  SKINInstallSkinEngine();
}
