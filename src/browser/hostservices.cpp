/*
 * Connects the browser side to the callbacks that lower layers call, and opens the loader and
 * package pages, both by way of ZELIBCCreate. ZELInstallHostServices has to run first, because the
 * base reaches OpenLoader and the package library reaches ZELOpenPackagePage through what it
 * installs. Both openers turn an exception from the container's creation into FALSE; the loader's
 * also reports an error code.
 */
#include "browser/hostservices.h"

#include "base/fileext.h"
#include "base/hosthooks.h"
#include "base/msgloop.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "package/classfiles.h"
#include "package/descriptors.h"
#include "package/loader.h"
#include "package/package.h"
#include "package/signature.h"

namespace {

DWORD DeliverEvent(HWND target, const char* name, JSARRAY* arguments, VARIANT* result, DWORD flags) {
  return ZELDeliverAPCEx(target, name, arguments, result, flags, nullptr, 0, nullptr, nullptr);
}

// Start-up errors of the loader's opening.
constexpr DWORD kCodeLoaderRejected = 0x80000001;
constexpr DWORD kCodeMainContainerMissing = 0x8000000c;
constexpr DWORD kCodeContainerFailed = 0x8000000d;
// The loader window: own mode, main window, root, hidden, with the frame's usual abilities.
constexpr DWORD kLoaderWindowFlags = 0x4611B880;

void OpenLoader(HWND focus) {
  ZELCCOpenLoader(focus);
}

// The message loops' pre-translation: keystrokes for a page go to its browser first.
BOOL PreTranslate(HWND window, MSG* message) {
  // The hook's answer has the opposite sense to ZELPreTranslateBrowserMessage's, hence the
  // negation.
  return !ZELPreTranslateBrowserMessage(window, message);
}

}  // namespace

void ZELInstallHostServices() {
  // The current hooks are copied, four entries replaced and the whole set written back, so a hook
  // set by another library between the read and the write would be lost.
  ZELHostHooks hooks = ZELGetHostHooks();
  hooks.deliverEvent = DeliverEvent;
  hooks.deliverCallback = ZELDeliverAPCCallback;
  hooks.openLoader = OpenLoader;
  hooks.preTranslate = PreTranslate;
  ZELSetHostHooks(&hooks);
  ZELInstallContainerLookup();
  ZELSetPackagePageOpener(ZELOpenPackagePage);
}

BOOL ZELOpenPackagePage(const char* title, const char* url, DWORD flags, BOOL wait) {
  HWND window = nullptr;
  try {
    ZELIBCCreate("", title, url, nullptr, nullptr, nullptr, flags, 0, &window, ZELContainerPtr(), ZELContainerPtr());
  } catch (...) {
    // An exception counts as no window, whatever was stored before it.
    window = nullptr;
  }
  if (!window) return FALSE;
  if (wait) RunMessageLoop(window);
  return TRUE;
}

BOOL ZELCCOpenLoader(HWND) {
  const ZELLoaderChoice choice = ZELGetLoaderChoice();
  try {
    // The check comes first, so a rejected loader file leaves no class definitions processed and
    // no window made.
    if (!ZELCheckLoaderFile(choice.loaderPath.c_str())) {
      ZELReportError(nullptr, kCodeLoaderRejected, choice.loaderPath.c_str(), TRUE);
      return FALSE;
    }
    // The class definitions file is optional; when present it is processed before the container
    // exists, so the loader's page can already rely on it.
    if (FileExistsExt(choice.classFile.c_str())) ZELPreprocessScript(nullptr, choice.classFile.c_str(), 0, nullptr);
    // The first container, on this thread; its WB_MAINWINDOW makes it the main container.
    const LONG position[4] = {-16384, -16384, 0, 0};
    // A position has to be given: with null, ZELIBCCreate would add WB_CENTERONDESKTOP and size
    // the window to nearly the whole desktop. This one asks for no size at -16384, -16384, off the
    // usual screen area.
    HWND window = nullptr;
    ZELIBCCreate("", ZELGetLoaderDescriptor()->name, choice.loaderPath.c_str(), position, nullptr, nullptr,
                 kLoaderWindowFlags, 1, &window, ZELContainerPtr(), ZELContainerPtr());
    if (!window) {
      ZELReportError(nullptr, kCodeContainerFailed, nullptr, TRUE);
      return FALSE;
    }
    // A frame window alone is not enough, since it can exist although its container was not made.
    if (!IsWindow(ZELGetMainContainerWindow())) {
      ZELReportError(nullptr, kCodeMainContainerMissing, nullptr, TRUE);
      return FALSE;
    }
    return TRUE;
  } catch (...) {
    ZELReportError(nullptr, kCodeContainerFailed, nullptr, TRUE);
    return FALSE;
  }
}
