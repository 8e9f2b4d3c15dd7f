// Browser containers: their creation on the caller's thread or on a UI thread of their own, the
// container inside its host window, the UI-thread object of container threads and the containers
// that element behaviors host inside another container's page.
//
// ZELIBCCreate makes a window of the class "ZELCC Window" (registered by the window layer) whose
// creation handler calls ZELCreateBaseContainer. A container gets a thread of its own only with the
// internal bit WB_OWNTHREAD; the creator then waits for the new window on a manual-reset event while
// handling its own messages, so sends to its thread cannot deadlock. The thread runs its message
// loop over its UI-thread object (the list of the windows it serves) until the list empties.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "base/listvalues.h"
#include "browser/basecontainer.h"
#include "html/exdisp.h"

struct ZELIBCCreateParams {
  ZELIBCCreateParams() = default;
  ~ZELIBCCreateParams();  // the parent pointer, then the caller, then the five texts

  HWND window = nullptr;  // out: the created window or the existing exclusive one
  HWND owner = nullptr;
  SizedBuffer name;
  SizedBuffer title;
  SizedBuffer loader;
  LONG x = 0, y = 0, width = 0, height = 0;
  StoredValue* arguments = nullptr;
  SizedBuffer id;
  SizedBuffer skin;  // the name of the skin built for the window; empty: none
  DWORD flags = 0;
  DWORD friendFlags = 0;
  HANDLE readyEvent = nullptr;
  LONG created = 0;
  LONG exists = 0;
  ZELContainerPtr caller;
  ZELContainerPtr parent;
};

// Results.
inline constexpr int ZELIBC_OK = 0;
inline constexpr int ZELIBC_NOEVENT = 2;
inline constexpr int ZELIBC_EXISTS = 105;

// Creates a container window (see above). `position` is four integers x, y, width, height or null;
// `window` (may be null) receives the window. 0 (created, or failed with a null window), 105 (an
// exclusive window of the same id and loader exists: that window), 2 (no ready event). `skin`
// names the skin the window is built with (null or empty: none).
int ZELIBCCreate(const char* name, const char* title, const char* loader, const LONG* position, StoredValue* arguments,
                 const char* id, DWORD flags, DWORD friendFlags, HWND* window, ZELContainerPtr caller,
                 ZELContainerPtr parent, const char* skin = nullptr);
// The creation on a thread: also called directly on the caller's thread. Adopts the envelope.
unsigned thZELIBCCreate(void* envelope);

// The container inside a host window: the record, its properties, the host site and the browser,
// activated in place. Empty on failure.
ZELContainerPtr ZELCreateBaseContainer(BOOL top, ZELContainerPtr caller, ZELContainerPtr parent, HWND hostWindow,
                                       LockedPtr<ZELBASESKIN> skin, const char* id, const char* loader,
                                       StoredValue* arguments, const char* text1, const char* text2, DWORD flags,
                                       DWORD friendFlags);
// The verbs of a container's browser object: shown, or activated in place, in the host window at
// the container's stored rectangle (0 when there is no object or it lacks the interface); a new
// rectangle is stored and handed to the object (1 when the object took it).
BOOL BrowserObjectShow(ZELBASECONTAINER* container);
BOOL BrowserObjectActivate(ZELBASECONTAINER* container);
BOOL BrowserObjectSetRect(ZELBASECONTAINER* container, const RECT* rect);
// A container inside a placeholder of the parent container's "Internet Explorer_Server" window,
// marked detached and joined to the parent's UI thread.
ZELContainerPtr ZELIBCCreateDetached(BOOL top, const char* id, const char* loader, StoredValue* arguments,
                                     const char* text1, const char* text2, DWORD flags, DWORD friendFlags,
                                     ZELContainerPtr caller, ZELContainerPtr parent, LockedPtr<ZELBASESKIN> skin);

// 0 when an own-mode container without WB_ALLOWSRENAVIGATION whose top-level navigation has begun
// would navigate again; 1 otherwise.
BOOL ZELIBCCheckRenavigation(const ZELContainerPtr& container);
// The navigation events' hook: lets go of the pointer. 0.
int ZELIBCNavigationHook(ZELContainerPtr container);
// Navigates the container's browser to an address, or to its start page for a null URL (with
// WB_ZELLOADERWINDOW the start page takes a "zel:" prefix). 0 on success.
int ZELContainerNavigate(const ZELContainerPtr& caller, const ZELContainerPtr& container, const char* url,
                         const char* target, DWORD flags, const char* headers, const VARIANT* postData);
// Takes a closing window's entry out of the exclusive window list.
void ZELExclusiveWindowClosed(HWND window);
// The windows of the exclusive window list, in the list's order.
std::vector<HWND> ZELExclusiveWindows();
// Injects the browser-helper script into the page of a container outside own mode and calls its
// start function with the container's start page.
BOOL ZELIBCRunBrowserHelperScript(const ZELContainerPtr& container);
// Reads a script file (by its byte-order mark) and inserts it into the document. 1 on success.
BOOL ZELInjectScriptFile(const char* path, IHTMLDocument2* document);
// Marks the browser's windows inside the host window as painted by the program.
void ZELMarkBrowserWindowsNoPaint(HWND window);
// Splashes over a container's host window are the window layer's, which sets these at start-up.
struct ZELSplashHooks {
  BOOL (*show)(HWND host);
  BOOL (*remove)(HWND host);
};
void ZELSetSplashHooks(const ZELSplashHooks* hooks);
// Shows the splash of the container's skin over the host window: 1 when one was started; 0 (with
// a log line without the window layer) otherwise.
BOOL ZELShowContainerSplash(HWND host);
// Removes the window's splash (and shows the browser).
void ZELRemoveSplash(HWND window);
// "<drive root>ZELCVFS\PID.<process id in hexadecimal>" unless the buffer already holds a text.
BOOL ZELFormatVFSTempRoot(std::string* buffer);

// The procedure that every new host window (detached and behavior-hosted ones too) is subclassed
// with: the container window procedure of the window layer, set at start-up. The procedure it
// replaces is kept in the window's parameter block. Without one the host keeps its own procedure.
void ZELSetHostWindowProc(WNDPROC procedure);
WNDPROC ZELGetHostWindowProc();

// What the host window's procedure calls of this floor: the attachment of a behavior-hosted
// container (CMSG_ATTACHEDZELCONTAINER, wParam the record); the browser fitted to the host window's
// client area; the renderer closed and released while the container is marked created (the mark
// cleared).
LRESULT ZELAttachedContainerReceive(HWND window, WPARAM record);
void ZELContainerFitBrowser(HWND window);
void ZELContainerCloseRenderer(const ZELContainerPtr& container);

// What the host window does with the HTTP servers' socket notifications
// (CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE: wParam the socket, lParam the event); the network library
// installs it at start-up. Without it the notifications are ignored.
using ZELSocketMessageHook = void (*)(HWND window, WPARAM socket, LPARAM event);
void ZELSetHTTPServerMessageHook(ZELSocketMessageHook hook);
// The same for the SIP sockets (CMSG_WSA_SIPTCP_EVENTMESSAGE), which are armed to the main
// container window; the SIP start-up installs it.
void ZELSetSIPSocketMessageHook(ZELSocketMessageHook hook);
ZELSocketMessageHook ZELGetHTTPServerMessageHook();
ZELSocketMessageHook ZELGetSIPSocketMessageHook();

// ---- The UI-thread object ----

// Puts the new container's window into the UI-thread object of the parent's window (same process).
void ZELJoinUIThreadObject(const ZELContainerPtr& container, const ZELContainerPtr& caller,
                           const ZELContainerPtr& parent);
// Takes the window out of the UI-thread object it belongs to (when it goes).
void ZELLeaveUIThreadObject(HWND window);

struct ZELUIThreadObjectParams {
  ZELUIThreadObjectParams() = default;
  ~ZELUIThreadObjectParams();  // the texts, the behavior's reference and the four pointers

  LONG ready = 0;
  HWND hostParent = nullptr;
  ZELContainerPtr parent;
  BOOL top = FALSE;
  ZELContainerPtr caller;
  ZELContainerPtr owner;
  LockedPtr<ZELBASESKIN> skin;
  char* id = nullptr;
  char* loader = nullptr;
  StoredValue* arguments = nullptr;
  DWORD flags = 0;
  DWORD friendFlags = 0;
  char* text1 = nullptr;
  char* text2 = nullptr;
  IUnknown* behavior = nullptr;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  HANDLE done = nullptr;       // CMSG_ATTACHZELCONTAINER: set once the container is made (the sender's)
  LONG retries = 0;            // rounds waited for the behavior
  HWND placeholder = nullptr;  // out: the behavior's window
  ZELContainerPtr container;   // out: the behavior's container
};

// What the owner's window does with the attach message, filled by the element behaviors library:
// whether the behavior is ready (until it is, the message comes again every 10 ms, for at most
// 5 s, after which the record is dropped with a log line), and the making of the script-side
// container object. Without them the behavior counts as ready and nothing is made.
using ZELAttachedContainerHook = void (*)(ZELUIThreadObjectParams* record);
using ZELBehaviorReadyProbe = BOOL (*)(IUnknown* behavior);
void ZELSetAttachedContainerHook(ZELAttachedContainerHook hook, ZELBehaviorReadyProbe probe);

// A container hosted by an element behavior inside the owner container's page: always on the
// thread of that page.
void ZELBehaviorCreateContainer(BOOL top, const char* id, const char* loader, StoredValue* arguments, const char* text1,
                                const char* text2, DWORD flags, DWORD friendFlags, ZELContainerPtr parent,
                                ZELContainerPtr caller, ZELContainerPtr owner, LockedPtr<ZELBASESKIN> skin,
                                IUnknown* behavior);
void ZELCCCreateUIThreadObject(ZELUIThreadObjectParams* record);
