// The browser container as the script bridge sees it.
//
// Deliveries go to a container's window, run in the page its browser shows, and hand page functions
// the calling container's script object; script objects answer some properties from their owner's
// container. The container record itself belongs to the windows and containers code, which sits
// above this library: it implements ZELPageContainer over its record and installs a lookup with
// ZELSetContainerLookup at start-up. Until one is installed every lookup finds nothing (deliveries
// then answer 104, as for a window without a container).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <memory>

#include "html/mshtml.h"

// Container state bits.
inline constexpr DWORD ZELCONTAINER_READY = 0x1;  // the page takes script calls (set at DocumentComplete)
// Container flags that exempt it from the "ZELCCGlobal" object rule.
inline constexpr DWORD ZELCONTAINER_GLOBALOBJECTS = 0x800 | 0x4000000;

class ZELPageContainer {
 public:
  virtual ~ZELPageContainer() = default;
  // The container window: target of deliveries and owner of the container's script objects.
  virtual HWND Window() = 0;
  // The 32-bit container id (part of the coalescing keys).
  virtual DWORD Id() = 0;
  // The weak id that ZELContainerFromWeakId turns back into this container while it lives; never 0.
  virtual DWORD WeakId() = 0;
  // The state word (ZELCONTAINER_READY) and the WB flags word.
  virtual DWORD State() = 0;
  virtual DWORD Flags() = 0;
  // The page document of the container's browser (a new reference), or null without a browser.
  // Called on the container's thread only.
  virtual IHTMLDocument2* Document() = 0;
  // Adds to the counter of page calls and answers its new value (it names injected functions).
  virtual LONG AddPageCall(LONG delta) = 0;
  // The container's script object handed to page functions as their first argument (a new
  // reference), or null.
  virtual IDispatch* ScriptObject() = 0;
  // The download-control value of the browser record; false when there is no browser record.
  virtual bool DownloadControl(LONG* value) = 0;
};

using ZELContainerRef = std::shared_ptr<ZELPageContainer>;

struct ZELContainerLookup {
  // The container whose window is the given one or contains it; null for a window that is gone,
  // belongs to another process or has no container.
  ZELContainerRef (*fromWindow)(HWND window);
  // The container registered under a weak id; null once it is gone.
  ZELContainerRef (*fromWeakId)(DWORD weakId);
};

// Installs the lookup (null: no containers). The previous one is returned.
ZELContainerLookup ZELSetContainerLookup(const ZELContainerLookup* lookup);

ZELContainerRef ZELGetBaseContainer(HWND window);
ZELContainerRef ZELContainerFromWeakId(DWORD weakId);
