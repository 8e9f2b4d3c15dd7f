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
#include "windows/msgboxplace.h"
#include "windows/placement.h"
#include "windows/subclass.h"

namespace {

// The window's skin: a subclassed control's own, else its window record's, else its container's.
// A skin with layers is preferred: a window without a skin of its own carries an empty one (which
// still keeps the window's forced cursor), and a control's empty block skin must not hide the
// skin of its window.
BOOL WindowSkin(HWND window, ZELSkinPtr* skin) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  const ZELContainerPtr container = ZELGetBaseContainerPtr(GetBaseContainerWindow(window));
  const ZELSkinPtr candidates[] = {ZELGetWindowBlockSkin(window), record.IsSet() ? record->skin : ZELSkinPtr(),
                                   container.IsSet() ? container->skin : ZELSkinPtr()};
  for (const ZELSkinPtr& candidate : candidates) {
    if (SKINHasLayers(candidate)) {
      *skin = candidate;
      return TRUE;
    }
  }
  for (const ZELSkinPtr& candidate : candidates) {
    if (candidate.IsSet()) {
      *skin = candidate;
      return TRUE;
    }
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

// A link in a message box's note runs in its owner's page.
HWND MessageBoxTarget(HANDLE data) {
  const auto* box = static_cast<const ZELMESSAGEBOX*>(data);
  if (!IsMessageBoxRecord(box) || box->owner == reinterpret_cast<HWND>(static_cast<INT_PTR>(-1))) return nullptr;
  return box->owner;
}

const ZELLinkServices kLinkServices = {MessageBoxTarget, GetBaseContainerWindow, RunLinkScript};

// New window records take the skin their window opens with, by class name.
const ZELWindowSkinHooks kSkinHooks = {ZELSkinCreateForWindow, ZELSetWindowSkin, ZELAdjustWindowToContainerSize};

}  // namespace

void ZELInstallPaintServices() {
  ZELSetPaintWindowServices(&kServices);
  ZELSetLinkServices(&kLinkServices);
  ZELSetWindowSkinHooks(&kSkinHooks);
  SKINInstallSkinEngine();
  ZELSetContainerPaintHandler(ZELContainerPaintMessage);
}
