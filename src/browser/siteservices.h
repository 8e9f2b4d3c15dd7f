// The host service objects that the document host site makes when its browser asks for them:
// the new-window manager, the download manager, the focus guard, the HTTP authentication handler,
// the element-behavior factory and the security manager of "zel:" URLs. Each is a small heap
// object with an interlocked count starting at 1; all but the security manager hold a share of
// the container of the site that made them.
#pragma once

#include <platform/urlmon.h>

#include "browser/basecontainer.h"
#include "html/mshtml.h"

enum ZELHostService {
  ZELSERVICE_NEWWINDOW,     // INewWindowManager
  ZELSERVICE_DOWNLOAD,      // IDownloadManager
  ZELSERVICE_FOCUS,         // IProtectFocus
  ZELSERVICE_AUTHENTICATE,  // IAuthenticate
  ZELSERVICE_BEHAVIORS,     // IElementBehaviorFactory
};

// A new service object (count 1) holding a share of the container; null when out of memory.
IUnknown* ZELNewHostService(ZELHostService kind, const ZELContainerPtr& container);
// A new security manager (count 1).
IInternetSecurityManager* ZELNewInternetSecurityManager();

// Whether the application is active: the top-level window procedure sets it when one of the
// application's windows is activated and clears it when the application loses the activation;
// the focus guard answers page script's focus requests from it. One flag for the program.
void ZELSetApplicationActive(BOOL active);
BOOL ZELGetApplicationActive();

// The element behaviors of the host: the behaviors library fills in its finder; until then the
// factory makes none (E_NOTIMPL).
using ZELBehaviorFinder = HRESULT (*)(const ZELContainerPtr& container, BSTR name, BSTR url, IElementBehaviorSite* site,
                                      IElementBehavior** behavior);
void ZELSetBehaviorFinder(ZELBehaviorFinder finder);
