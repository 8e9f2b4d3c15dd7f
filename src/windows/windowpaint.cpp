#include "windows/windowpaint.h"

#include <platform/oleauto.h>
#include <platform/text.h>

#include <string>

#include "browser/basecontainer.h"
#include "browser/lookups.h"
#include "browser/pagescript.h"
#include "paint/linkhover.h"
#include "paint/skindraw.h"
#include "paint/skinreader.h"
#include "windows/containerpaint.h"
#include "windows/subclass.h"

namespace {

// A skin without layers (what windows without a skin of their own carry) counts as none.
BOOL WindowSkin(HWND window, ZELSkinPtr* skin) {
  // A subclassed control's own skin first.
  if (ZELSkinPtr own = ZELGetWindowBlockSkin(window); SKINHasLayers(own)) {
    *skin = own;
    return TRUE;
  }
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet() && SKINHasLayers(record->skin)) {
    *skin = record->skin;
    return TRUE;
  }
  const ZELContainerPtr container = ZELGetBaseContainerPtr(GetBaseContainerWindow(window));
  if (container.IsSet() && SKINHasLayers(container->skin)) {
    *skin = container->skin;
    return TRUE;
  }
  return FALSE;
}

BOOL HasBaseContainer(HWND window) {
  return GetBaseContainerWindow(window) != nullptr;
}

// Menu records come with the menus; until then no window carries one.
const ZELPaintWindowServices kServices = {WindowSkin, HasBaseContainer, nullptr};

// A script link of drawn markup runs in the page of the container.
BOOL RunLinkScript(HWND container, const char* script) {
  IHTMLDocument2* document = ZELGetContainerDocument(ZELGetBaseContainerPtr(container));
  if (!document) return FALSE;
  const int n = MultiByteToWideChar(CP_UTF8, 0, script, -1, nullptr, 0);
  std::u16string wide(static_cast<size_t>(n > 0 ? n : 1), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, script, -1, wide.data(), n);
  BSTR code = SysAllocString(wide.c_str());
  const DWORD result = ExecScriptText(code, document);
  SysFreeString(code);
  document->Release();
  return result == 0;
}

const ZELLinkServices kLinkServices = {nullptr, GetBaseContainerWindow, RunLinkScript};

// New window records take the skin their window opens with, by class name.
const ZELWindowSkinHooks kSkinHooks = {ZELSkinCreateForWindow, ZELSetWindowSkin};

}  // namespace

void ZELInstallPaintServices() {
  ZELSetPaintWindowServices(&kServices);
  ZELSetLinkServices(&kLinkServices);
  ZELSetWindowSkinHooks(&kSkinHooks);
  SKINInstallSkinEngine();
  ZELSetContainerPaintHandler(ZELContainerPaintMessage);
}
