/*
 * Creates browser containers with their windows, loads their first page and closes their
 * renderers. ZELIBCCreate packs its arguments into a shared record for thZELIBCCreate, which makes
 * the window on the caller's thread or on a new one; a new one signals an event and stays in the
 * message loop. ZELCreateBaseContainer builds record, renderer and browser inside a host window;
 * detached and behavior-hosted containers call it on a placeholder window. Shared between calls
 * are the list of exclusive windows, the window list of each separate UI thread, found through a
 * window property, and the hooks that other libraries set.
 */
#include "browser/ibc.h"

#include <platform/com.h>
#include <platform/controls.h>
#include <platform/files.h>
#include <platform/process.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <atomic>
#include <cstring>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/locks.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/timers.h"
#include "base/variants.h"
#include "browser/asyncnavigate.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/eventtarget.h"
#include "browser/hostutil.h"
#include "browser/lookups.h"
#include "browser/navevents.h"
#include "browser/pagescript.h"
#include "browser/renderer.h"
#include "html/browser.h"
#include "package/helpers.h"
#include "package/vfs.h"

namespace {

constexpr char kUIThreadProperty[] = "ZELCCUITHREADOBJ";
constexpr char kNoPaintProperty[] = "PAINTING::NO";
// Attachments of behavior-hosted containers wait at most this many 10 ms rounds for the behavior.
constexpr LONG kAttachRetries = 500;

// Initialised together with the list in ExclusiveList, so it may be entered only after that
// function has been called.
CRITICAL_SECTION g_exclusiveLock;
ZELAttachedContainerHook g_attachedHook = nullptr;
ZELBehaviorReadyProbe g_readyProbe = nullptr;

// The static's initialiser runs once even when several threads arrive together, so the lock and
// the list are ready before any caller gets the list. Nothing here deletes the list.
LockedList* ExclusiveList() {
  static LockedList* list = [] {
    InitializeCriticalSection(&g_exclusiveLock);
    LLRef holder{};
    LLRefCreate(&holder);
    return holder.list;
  }();
  return list;
}

const char* TextOf(const SizedBuffer& b) {
  return b.data ? b.data : "";
}

// Id "main" and loader "zel:a" give "[main][zel:a]". The key entered in the list adds the window's
// number, as in "[main][zel:a][1234]".
std::string ExclusivePrefix(const ZELIBCCreateParams& p) {
  return "[" + std::string(TextOf(p.id)) + "][" + std::string(TextOf(p.loader)) + "]";
}

// On success the renderer keeps the sink's reference; otherwise the sink is released here and the
// renderer has no event sink.
void AdviseEvents(CZELRenderer* renderer, const ZELContainerPtr& container) {
  CBaseEventSink* sink = ZELCreateIBCEventSink(container);
  if (EventSinkAdvise(nullptr, sink, renderer->browser))
    renderer->eventSink = sink;
  else
    sink->Release();
}

// Atomic because the hooks are set by other code and read on whichever thread makes a window. Each
// reader loads the pointer once and calls that same value.
std::atomic<WNDPROC> g_hostWindowProc{nullptr};
std::atomic<BOOL (*)(HWND)> g_splashShow{nullptr};
std::atomic<BOOL (*)(HWND)> g_splashRemove{nullptr};

void SubclassHostWindow(HWND window) {
  if (WNDPROC procedure = g_hostWindowProc.load()) ZELWindowParamSubclass(window, procedure);
}

// The property holds the list of windows that share one separate UI thread; a window without it
// gives null.
LockedList* UIThreadObjectOf(HWND window) {
  return window ? static_cast<LockedList*>(GetPropA(window, kUIThreadProperty)) : nullptr;
}

// The search and the insertion share one hold of the list's lock, so two callers cannot enter the
// same window twice.
void AppendToList(LockedList* list, HWND window) {
  LockedListLock(list);
  if (LockedListFind(list, window, 0, TRUE) < 0)
    LockedListInsert(0, list, window, LL_APPEND, 0, 0, LLF_VALUEITEM, nullptr);
  LockedListUnlock(list);
}

// The timer's id is the address of the waiting record, so posting it as the first parameter brings
// the same record back to AttachedContainer. The timer is stopped first because it would otherwise
// repeat and post the record again.
void CALLBACK AttachRetryTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  PostMessageA(window, CMSG_ATTACHEDZELCONTAINER, id, 0);
}

// The attachment of a behavior-hosted container on the owner's window: waits (paced, bounded) for
// the behavior, then hands the record to the behavior library and frees it.
void AttachedContainer(HWND window, ZELUIThreadObjectParams* record) {
  // Owns the record in each call: it either leaves it with a timer for the next round or frees it
  // at the end. Without a probe, or without a behavior, there is no waiting.
  const ZELBehaviorReadyProbe probe = g_readyProbe;
  if (probe && record->behavior && !probe(record->behavior)) {
    // While a timer is pending the record must stay alive. After 500 rounds, or when no timer can
    // be set, control falls through to the trace and the record is freed without reaching the
    // hook.
    if (++record->retries <= kAttachRetries &&
        SetTimer(window, reinterpret_cast<UINT_PTR>(record), kZELInterfaceRetryMs, AttachRetryTimer))
      return;
    ZELTrace("CMSG_ATTACHEDZELCONTAINER: the behavior never became ready; the attachment is dropped");
  } else if (g_attachedHook) {
    g_attachedHook(record);
  }
  // Once a container was made (ready is 1) the arguments belong to it; otherwise this is their
  // last owner. The pointer is cleared before the record goes.
  if (!record->ready && record->arguments) StoredVariantFree(record->arguments);
  record->arguments = nullptr;
  HeapDelete(record);
}

}  // namespace

// The script arguments are not freed here, because ZELIBCCreate frees them or leaves them to the
// container before it returns.
ZELIBCCreateParams::~ZELIBCCreateParams() {
  parent.Release();
  caller.Release();
  skin.Free();
  id.Free();
  loader.Free();
  title.Free();
  name.Free();
}

// The behavior's reference released here is the one ZELBehaviorCreateContainer added.
ZELUIThreadObjectParams::~ZELUIThreadObjectParams() {
  HeapFreeExt(text2);
  HeapFreeExt(text1);
  HeapFreeExt(loader);
  HeapFreeExt(id);
  if (behavior) behavior->Release();
}

// Has thZELIBCCreate make the window, then does the creator's part: it enters the window among the
// caller's tracked children, starts the first page and frees arguments that no container took.
// From the call on, the arguments are no longer the caller's to free, whatever the result.
int ZELIBCCreate(const char* name, const char* title, const char* loader, const LONG* position, StoredValue* arguments,
                 const char* id, DWORD flags, DWORD friendFlags, HWND* window, ZELContainerPtr caller,
                 ZELContainerPtr parent, const char* skin) {
  // WB_SEPARATEDTHREAD is derived from WB_OWNTHREAD alone, so a value passed in by the caller has
  // no effect.
  flags &= ~WB_SEPARATEDTHREAD;
  if (flags & WB_OWNTHREAD) flags |= WB_SEPARATEDTHREAD;
  LockedPtr<ZELIBCCreateParams> params;
  ZELIBCCreateParams* p = params.InitNew();
  ZELSizedBufferSet(&p->name, name);
  ZELSizedBufferSet(&p->title, title);
  ZELSizedBufferSet(&p->loader, loader);
  ZELSizedBufferSet(&p->id, id);
  if (skin && *skin) ZELSizedBufferSet(&p->skin, skin);
  p->caller = caller;
  p->parent = parent;
  p->arguments = arguments;
  p->flags = flags;
  p->friendFlags = friendFlags;
  if (parent.IsSet()) {
    ZELWindowPtr record = ZELGetWindowParam(parent->window);
    if (record.IsSet()) {
      // The new window is owned by the parent's top-level window, so Windows keeps it above that
      // window and destroys it along with it. A main window gets no owner and so outlives the
      // parent's window.
      p->owner = record->topWindow ? record->topWindow : record->window;
      if (p->owner && IsWindow(p->owner) && (flags & WB_MAINWINDOW)) p->owner = nullptr;
    }
  }
  if (position) {
    p->x = position[0];
    p->y = position[1];
    p->width = position[2];
    p->height = position[3];
  } else {
    p->flags |= WB_CENTERONDESKTOP;
  }
  const bool ownThread = (p->flags & WB_SEPARATEDTHREAD) != 0;
  if (ownThread) {
    // A manual-reset event stays set once signalled, so nothing is lost if the thread finishes
    // before the wait below begins.
    p->readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!p->readyEvent) {
      if (window) *window = nullptr;
      if (arguments) StoredVariantFree(arguments);
      p->arguments = nullptr;
      return ZELIBC_NOEVENT;
    }
    // The thread gets its own reference to the record through the envelope, so the record survives
    // even if this function returns first.
    const UINT_PTR thread = _beginthreadex(nullptr, 0, thZELIBCCreate, params.Marshal(1), 0, nullptr);
    HANDLE threadHandle = reinterpret_cast<HANDLE>(thread);
    // Starts as 1, the value for a signalled event, so that the event is also closed when the
    // thread did not start and nobody will ever set it.
    DWORD waited = 1;
    if (threadHandle) {
      HANDLE event = p->readyEvent;
      // Input and COM calls are served during the wait. The new window may be owned by a window of
      // this thread, and its creation can send messages here; a plain wait could then block both
      // threads.
      waited = WaitForSingleObjectExt(&event, INFINITE, nullptr, ZELWAIT_ALLINPUT | ZELWAIT_COM);
    }
    // A wait that the application's stop ended leaves the event to the thread, which still sets it.
    if (waited == 1) {
      CloseHandle(p->readyEvent);
      p->readyEvent = nullptr;
    }
    // The thread handle is kept in the window record below; a thread that did not start made nothing.
    ZELWindowPtr record = ZELGetWindowParam(p->window);
    if (record.IsSet()) {
      record->uiThread = threadHandle;
    } else if (threadHandle) {
      CloseHandle(threadHandle);
    }
  } else {
    thZELIBCCreate(params.Marshal(1));
  }
  ZELWindowPtr record = ZELGetWindowParam(p->window);
  // A window found through the exclusive list was finished by an earlier call, so only a new one
  // is tracked, navigated and taken out of the creating state.
  if (record.IsSet() && !p->exists) {
    if (caller.IsSet() && (caller->flags & WB_TRACKCHILDREN)) AppendToList(caller->children.list, p->window);
    ZELContainerPtr container = record->container;
    // A window on a thread of its own loads and runs its page there: its timers and objects belong
    // to that thread and go with it.
    if (p->created == 1 && container.IsSet() && container->loader && *container->loader) {
      if (ownThread)
        ZELContainerNavigateAsync(container, nullptr);
      else
        ZELContainerNavigate(caller, container, nullptr, nullptr, 0, nullptr, nullptr);
    }
    // Cleared last, after the first navigation was started or posted.
    record->state &= ~ZELWINDOW_CREATING;
  }
  // A container that was never made did not take the arguments.
  if ((!p->window || p->exists) && p->arguments) StoredVariantFree(p->arguments);
  // A separate thread may still hold the parameter record for a moment, so it must not keep a
  // pointer to arguments that are freed or belong to the container.
  p->arguments = nullptr;
  if (window) *window = p->window;
  return p->exists ? ZELIBC_EXISTS : ZELIBC_OK;
}

// Adopts the envelope, finds or makes the window and reports through the shared record: window,
// exists and the ready event. On a separate thread it returns only after the window's message loop
// has ended; on the caller's thread, as soon as the window is placed.
unsigned thZELIBCCreate(void* envelope) {
  LockedPtr<ZELIBCCreateParams> params;
  params.Unmarshal(static_cast<ZELCCMARSHAL*>(envelope));
  if (!params.IsSet()) return 0;
  ZELIBCCreateParams* p = params.get();
  const bool ownThread = (p->flags & WB_SEPARATEDTHREAD) != 0;
  DWORD classCookie = 0;
  if (ownThread) {
    // Drag and drop and in-place activation need OLE on the thread that owns the window. A
    // caller's own thread is expected to have it already, so setup and teardown happen only for a
    // separate thread.
    OleInitialize(nullptr);
    classCookie = ZELRegisterDispatchExClass();
  }
  LockedList* exclusive = (p->flags & WB_EXCLUSIVE) ? ExclusiveList() : nullptr;
  // An exclusive window is looked up and entered under one hold, left once the window is placed.
  AutoCriticalSection exclusiveHold(exclusive ? &g_exclusiveLock : nullptr);
  try {
    const DWORD extended = (p->flags & WB_SYSTEMAPPWINDOW) ? WS_EX_APPWINDOW : 0;
    if (exclusive) {
      const std::string prefix = ExclusivePrefix(*p);
      // The list's lock is taken inside the exclusive lock. Code that holds the list's lock must
      // not enter the exclusive lock, or two threads could block each other.
      LockedListLock(exclusive);
      for (LONG i = 0; i < LockedListGetCount(exclusive); ++i) {
        auto* item = static_cast<LLITEM*>(LockedListGetItem(exclusive, i, TRUE));
        const char* key = item ? reinterpret_cast<const char*>(item->key) : nullptr;
        // The number after the last "[" is the window: from "[main][zel:a][1234]" the conversion
        // reads 1234 and stops at "]". Taking the last bracket lets ids and loaders contain
        // brackets themselves.
        if (key && strncmp(key, prefix.c_str(), prefix.size()) == 0) {
          const char* last = strrchr(key, '[');
          p->window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(strtoull(last + 1, nullptr, 10)));
          p->exists = 1;
          break;
        }
      }
      LockedListUnlock(exclusive);
    }
    if (!p->window) {
      // 200 by 200 is provisional; the real size and place follow below. The parameter record goes
      // along as the creation parameter, so the window procedure can read it while the window is
      // being created.
      HWND created = CreateWindowExA(extended, "ZELCC Window", TextOf(p->title), 0x86000000, 0, 0, 200, 200, p->owner,
                                     nullptr, GetModuleHandleA(nullptr), p);
      if (created) SetWindowTextA(created, TextOf(p->title));
      ZELWindowPtr record = ZELGetWindowParam(created);
      if (record.IsSet()) {
        record->owner = p->owner;
        p->window = created;
        if (p->flags & WB_STARTMAXIMIZED) {
          // A maximized or minimized start is only marked with a property; these two branches
          // neither size nor place the window.
          SetPropA(created, "SHOWWINDOW::MAXIMIZED", reinterpret_cast<HANDLE>(1));
        } else if (p->flags & WB_STARTMINIMIZED) {
          SetPropA(created, "SHOWWINDOW::MINIMIZED", reinterpret_cast<HANDLE>(1));
        } else {
          if (exclusive) {
            char key[2400];
            snprintf(key, sizeof key, "%s%d]", (ExclusivePrefix(*p) + "[").c_str(),
                     static_cast<int>(reinterpret_cast<INT_PTR>(created)));
            LockedListAddText(0, key, exclusive, LL_APPEND, 0, 0);
          }
          const int maxWidth = GetSystemMetrics(SM_CXMAXIMIZED);
          const int maxHeight = GetSystemMetrics(SM_CYMAXIMIZED);
          if (p->flags & WB_CENTERONDESKTOP) {
            // Leaves a margin around the window: for a maximized size of 1936 by 1056 it becomes
            // 1736 by 856 at 100, 100.
            SetWindowPos(created, nullptr, 100, 100, maxWidth - 200, maxHeight - 200, SWP_NOZORDER);
          } else {
            LONG width = p->width, height = p->height;
            LONG x = p->x, y = p->y;
            // A size asked for the container: the window grows by its frame around it.
            if (p->flags & WB_SIZERELATIVETOCONTAINER) ZELAdjustSizeToContainer(created, &x, &y, &width, &height);
            SetWindowPos(created, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
            // -1 for both coordinates asks for centring, which needs the final size and so comes
            // after sizing. A width of 800 within 1936 gives 968 - 400 = 568; an odd 801 is halved
            // upwards and gives 567.
            if (x == -1 && y == -1) {
              x = maxWidth / 2 - (width + 1) / 2;
              y = maxHeight / 2 - (height + 1) / 2;
            }
            SetWindowPos(created, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          }
        }
        // The hold must end before the message loop: a separate thread stays there until its
        // window closes, and other exclusive creations would wait all that time.
        exclusiveHold.Leave();
        if (p->flags & WB_VISIBLE) ShowWindow(created, SW_SHOW);
        // The window is stored and placed by now, so the creator can go on while this thread
        // enters its loop.
        if (p->readyEvent) SetEvent(p->readyEvent);
        if (ownThread) {
          // The list names the windows served by this thread. It is attached to the container's
          // window as well as the frame, because ZELJoinUIThreadObject looks it up on the parent
          // container's window.
          LLRef holder{};
          LLRefCreate(&holder);
          LockedList* threadObject = holder.list;
          AppendToList(threadObject, created);
          SetPropA(created, kUIThreadProperty, threadObject);
          if (record->container.IsSet()) SetPropA(record->container->window, kUIThreadProperty, threadObject);
          // Released before the loop so that the record does not live as long as the window. From
          // here on p must not be used, which is why the later signal first checks that params is
          // still set.
          params.Release();
          ZELRunMessageLoop(created, threadObject);
          // Windows that joined carry a bare pointer to this list, so it may go only after the
          // loop has ended.
          LLDelete(threadObject);
        }
      } else if (created) {
        DestroyWindow(created);
      }
    }
  } catch (...) {
    // An exception must not leave a thread's start function, as that would end the process.
    ZELTrace("!thZELIBCCreate: Unexpected exception...");
  }
  // Needed for the paths that skip the first Leave: a window that already existed, a failed
  // creation and an exception.
  exclusiveHold.Leave();
  // Whatever happened, the creator must not wait for ever.
  if (params.IsSet() && p->readyEvent) SetEvent(p->readyEvent);
  params.Release();
  if (ownThread) {
    // Undone in the reverse order of the setup, while OLE still works on this thread.
    ZELRevokeDispatchExClass(classCookie);
    OleUninitialize();
  }
  return 0;
}

namespace {

// TRUE means that the verb was sent to the browser, not that it succeeded, since DoVerb's result
// is not passed on. The renderer serves as client site, and the rectangle is the one last stored
// in objectRect.
BOOL BrowserObjectVerb(ZELBASECONTAINER* container, LONG verb) {
  if (!container || !container->renderer || !container->renderer->browser) return FALSE;
  IOleObject* ole = nullptr;
  if (FAILED(container->renderer->browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole))) || !ole)
    return FALSE;
  ole->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(container->renderer), 0, container->window,
              &container->objectRect);
  ole->Release();
  return TRUE;
}

}  // namespace

BOOL BrowserObjectShow(ZELBASECONTAINER* container) {
  return BrowserObjectVerb(container, OLEIVERB_SHOW);
}

BOOL BrowserObjectActivate(ZELBASECONTAINER* container) {
  return BrowserObjectVerb(container, OLEIVERB_INPLACEACTIVATE);
}

BOOL BrowserObjectSetRect(ZELBASECONTAINER* container, const RECT* rect) {
  if (!container || !rect) return FALSE;
  // Stored before the browser is looked for, so a rectangle set too early is kept for a later verb
  // although the answer is FALSE.
  container->objectRect = *rect;
  if (!container->renderer || !container->renderer->browser) return FALSE;
  IOleInPlaceObject* inPlace = nullptr;
  if (FAILED(container->renderer->browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace))) ||
      !inPlace)
    return FALSE;
  const HRESULT result = inPlace->SetObjectRects(&container->objectRect, &container->objectRect);
  inPlace->Release();
  return SUCCEEDED(result);
}

// Builds in a fixed order: record, link to the parent, publication, renderer, browser, event sink,
// client site, activation. It returns an empty pointer only when the record or the link to the
// parent fails. Without a browser the container is still returned, and navigating it answers 2.
ZELContainerPtr ZELCreateBaseContainer(BOOL top, ZELContainerPtr caller, ZELContainerPtr parent, HWND hostWindow,
                                       LockedPtr<ZELBASESKIN> skin, const char* id, const char* loader,
                                       StoredValue* arguments, const char* text1, const char* text2, DWORD flags,
                                       DWORD friendFlags) {
  ZELContainerPtr container;
  ZELBASECONTAINER* record = container.InitNew();
  if (!record) return container;
  ZELBaseContainerInit(record, hostWindow, skin, caller, parent, id, loader, arguments, text1, text2, flags,
                       friendFlags);
  record->window = hostWindow;
  record->eventWindow = hostWindow;
  if (!ZELBaseContainerLinkParent(record, caller, parent)) {
    // The arguments stay the caller's to free.
    record->arguments = nullptr;
    return ZELContainerPtr();
  }
  // Published before the renderer and browser exist, so that code called back during their
  // creation can find the container by its window. Such code must accept a null renderer, as
  // BrowserObjectVerb does.
  ZELPublishContainer(hostWindow, container, top);
  HWND around = GetParent(hostWindow);
  ZELWindowPtr windowRecord = ZELGetWindowParam(around);
  // The comparison makes sure that the record is the surrounding window's own, so that the
  // container is not entered in the record of some other window.
  if (around && windowRecord.IsSet() && windowRecord->window == around) windowRecord->container = container;
  record->readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SubclassHostWindow(hostWindow);
  auto* renderer = new CZELRenderer(container, flags);
  record->renderer = renderer;
  // Every container window takes drops.
  RegisterDragDrop(hostWindow, renderer->dropTarget);
  html::RegisterWebBrowser();
  IUnknown* browser = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(&browser))) &&
      browser) {
    browser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&renderer->browser));
    browser->Release();
  }
  if (renderer->browser) {
    ZELCreateGlobalFunctionsObject(renderer);
    renderer->browserCookie = GITRegisterUnknown(renderer->browser);
    // The sink is connected before activation and before the first navigation, so events of the
    // first page reach it.
    AdviseEvents(renderer, container);
  }
  ZELMarkBrowserWindowsNoPaint(hostWindow);
  if (renderer->browser) {
    IOleObject* ole = nullptr;
    if (SUCCEEDED(renderer->browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole))) && ole) {
      ole->SetClientSite(static_cast<IOleClientSite*>(renderer));
      ole->Release();
    }
    // BrowserObjectVerb passes objectRect to DoVerb, so the rectangle is read before the
    // activation, which in turn relies on the client site set above.
    GetClientRect(hostWindow, &record->objectRect);
    BrowserObjectActivate(record);
    BrowserObjectShow(record);
  }
  if (flags & WB_USESPLASH) ZELShowContainerSplash(hostWindow);
  // ZELContainerCloseRenderer does nothing while this is 0, so it is set only when everything is
  // in place.
  record->created = 1;
  return container;
}

// Places the container inside the parent's page window, or in the parent's own window when the
// page has none yet. An empty result means that the arguments were not taken and stay with the
// caller.
ZELContainerPtr ZELIBCCreateDetached(BOOL top, const char* id, const char* loader, StoredValue* arguments,
                                     const char* text1, const char* text2, DWORD flags, DWORD friendFlags,
                                     ZELContainerPtr caller, ZELContainerPtr parent, LockedPtr<ZELBASESKIN> skin) {
  if (!parent.IsSet()) return ZELContainerPtr();
  HWND server = FindChildWindow(parent->window, "Internet Explorer_Server", nullptr);
  HWND placeholder = ZELCreatePlaceholderWindow(kBrowserHostId, server ? server : parent->window);
  if (!placeholder) return ZELContainerPtr();
  ZELContainerPtr container = ZELCreateBaseContainer(top, caller, parent, placeholder, skin, id, loader, arguments,
                                                     text1, text2, flags & ~WB_SEPARATEDTHREAD, friendFlags);
  if (!container.IsSet()) {
    // The container never came to own the placeholder, so it is removed here.
    DestroyWindow(placeholder);
    return container;
  }
  container->detached = 1;
  ZELJoinUIThreadObject(container, caller, parent);
  // Its start page loads as a created window's does once the window is in place; on the thread of
  // its window, which is its parent's.
  if (container->loader && *container->loader) ZELContainerNavigateAsync(container, nullptr);
  return container;
}

int ZELIBCNavigationHook(ZELContainerPtr container) {
  container.Release();
  return 0;
}

// Refuses only when all three hold: the container allows "zel" content, lacks
// WB_ALLOWSRENAVIGATION and is navigating at the moment. An empty pointer passes.
BOOL ZELIBCCheckRenavigation(const ZELContainerPtr& container) {
  if (container.IsSet() && (container->flags & WB_ALLOWSZEL) && !(container->flags & WB_ALLOWSRENAVIGATION) &&
      (container->state & ZELCONTAINER_NAVIGATING)) {
    ZELTrace("ZELIBCCheckRenavigation: Renavigation inside container not allowed.");
    return FALSE;
  }
  return TRUE;
}

// A null url loads the container's own loader address. 0 means that the browser accepted the
// request, not that the page has loaded, because Navigate2 works asynchronously; 2 covers a
// missing browser as well as a refusal.
int ZELContainerNavigate(const ZELContainerPtr&, const ZELContainerPtr& container, const char* url, const char* target,
                         DWORD, const char* headers, const VARIANT* postData) {
  if (!container.IsSet() || !container->renderer || !container->renderer->browser) return 2;
  std::string address = url ? url : (container->loader ? container->loader : "");
  // In a loader window "start.htm" becomes "zel:start.htm", while "ZEL:start.htm" stays as it is
  // because case is ignored. An address passed in by the caller is never changed.
  if (!url && (container->flags & WB_ZELLOADERWINDOW) && _strnicmp(address.c_str(), "zel:", 4) != 0)
    address.insert(0, "zel:");
  VARIANT where, frame, extra, post;
  VariantFromAnsi(&where, address.c_str());
  // Options that were not given stay VT_EMPTY, which the browser reads as absent. Initialising all
  // of them also makes the clearing below valid on every path.
  VariantInit(&frame);
  VariantInit(&extra);
  VariantInit(&post);
  if (target && *target) VariantFromAnsi(&frame, target);
  if (headers && *headers) VariantFromAnsi(&extra, headers);
  if (postData) VariantCopy(&post, postData);
  const HRESULT hr = container->renderer->browser->Navigate2(&where, nullptr, &frame, &post, &extra);
  VariantClear(&where);
  VariantClear(&frame);
  VariantClear(&extra);
  VariantClear(&post);
  return SUCCEEDED(hr) ? 0 : 2;
}

BOOL ZELContainerNavigateAsync(const ZELContainerPtr& container, const char* url) {
  if (!container.IsSet()) return FALSE;
  // The message is handled after this call has returned, so it carries a copy of the address. Once
  // posted, the copy belongs to the receiver; only a failed post frees it here. A null url is sent
  // as 0.
  char* copy = url ? StrDupExt(url) : nullptr;
  if (PostMessageA(container->window, CMSG_ZELVBCNAVIGATEASYNCH, 0, reinterpret_cast<LPARAM>(copy))) return TRUE;
  HeapFreeExt(copy);
  return FALSE;
}

BOOL ZELIBCRunBrowserHelperScript(const ZELContainerPtr& container) {
  if (!container.IsSet() || !container->renderer) return FALSE;
  IHTMLDocument2* document = ZELRendererDocument(container->renderer);
  if (!document) return FALSE;
  std::string path = "zel:system.extension:\\BHOScript.js";
  ZELExpandPath(&path, nullptr);
  const BOOL injected = ZELInjectScriptFile(path.c_str(), document);
  document->Release();
  // The event follows only a successful injection, because the page cannot answer DVBHO_Start
  // before the script is in it.
  if (injected) ZELDeliverAPCText(container->window, "DVBHO_Start", container->loader ? container->loader : "", 1);
  return injected;
}

// Reads the file, converts it to wide text and inserts it through the page's body. A page that has
// no body yet answers FALSE, so the document must have loaded far enough.
BOOL ZELInjectScriptFile(const char* path, IHTMLDocument2* document) {
  BYTE* buffer = nullptr;
  LONG length = 0;
  if (!document || !ReadFileToBuffer(path, &buffer, &length) || !buffer) {
    HeapFreeExt(buffer);
    return FALSE;
  }
  char* text = reinterpret_cast<char*>(buffer);
  DWORD size = static_cast<DWORD>(length);
  // The decoding may replace both the buffer and its size, so from here on text is the pointer to
  // use and to free, not buffer.
  DecodeTextBOM(&text, &size);
  WCHAR* wide = AnsiToWide(text, 0);
  HeapFreeExt(text);
  BOOL inserted = FALSE;
  IHTMLElement* body = nullptr;
  if (wide && SUCCEEDED(document->get_body(&body)) && body) {
    inserted = InjectOnErrorScript(body, wide, u"JScript", FALSE, 1);
    body->Release();
  }
  HeapFreeExt(wide);
  return inserted;
}

void ZELMarkBrowserWindowsNoPaint(HWND window) {
  // These are the browser's nested windows, from the outermost to the one that shows the page. One
  // that does not exist yet is skipped, so the marking has to be repeated once it appears.
  for (const char* name : {"Shell Embedding", "Shell DocObject View", "Internet Explorer_Server"}) {
    if (!IsWindow(window)) return;
    if (HWND child = FindChildWindow(window, name, nullptr))
      SetPropA(child, kNoPaintProperty, reinterpret_cast<HANDLE>(1));
  }
}

// Null removes both hooks; splash requests are then only traced, and a removal just takes the mark
// off the window.
void ZELSetSplashHooks(const ZELSplashHooks* hooks) {
  g_splashShow = hooks ? hooks->show : nullptr;
  g_splashRemove = hooks ? hooks->remove : nullptr;
}

BOOL ZELShowContainerSplash(HWND host) {
  if (auto show = g_splashShow.load()) return show(host);
  ZELTrace("ZELShowContainerSplash: splash screens are not available");
  return FALSE;
}

void ZELRemoveSplash(HWND window) {
  if (auto remove = g_splashRemove.load()) {
    remove(window);
    return;
  }
  // Without the window layer no splash was shown: only the mark goes.
  RemovePropA(window, "ZELSPLASH");
}

BOOL ZELFormatVFSTempRoot(std::string* buffer) {
  // A buffer that is already filled is kept, so the path is built once for each string.
  if (!buffer->empty()) return TRUE;
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  char text[MAX_PATH + 32];
  // Only the drive root of the Windows directory is used: with "C:\Windows" and process id 4660
  // the result is "C:\ZELCVFS\PID.1234", the id being hexadecimal.
  snprintf(text, sizeof text, "%.3sZELCVFS\\PID.%X", windows, static_cast<unsigned>(GetCurrentProcessId()));
  *buffer = text;
  return TRUE;
}

namespace {
// Held here only so that setters and readers need not know each other; nothing in this code calls
// these two hooks, and null means none is set.
std::atomic<ZELSocketMessageHook> g_httpServerMessageHook{nullptr};
std::atomic<ZELSocketMessageHook> g_sipMessageHook{nullptr};
}  // namespace

void ZELSetHTTPServerMessageHook(ZELSocketMessageHook hook) {
  g_httpServerMessageHook = hook;
}
void ZELSetSIPSocketMessageHook(ZELSocketMessageHook hook) {
  g_sipMessageHook = hook;
}

ZELSocketMessageHook ZELGetHTTPServerMessageHook() {
  return g_httpServerMessageHook.load();
}
ZELSocketMessageHook ZELGetSIPSocketMessageHook() {
  return g_sipMessageHook.load();
}

// Read while a container is being created, so it affects containers made afterwards and leaves
// existing windows as they are.
void ZELSetHostWindowProc(WNDPROC procedure) {
  g_hostWindowProc = procedure;
}

WNDPROC ZELGetHostWindowProc() {
  return g_hostWindowProc.load();
}

// Receives what ZELCCCreateUIThreadObject or the retry timer posted. The record's address arrives
// as a number, and the call takes over its ownership.
LRESULT ZELAttachedContainerReceive(HWND window, WPARAM record) {
  if (record) AttachedContainer(window, reinterpret_cast<ZELUIThreadObjectParams*>(record));
  return 0;
}

// Takes the window's whole client area, so it has to be called again after each change of the
// window's size.
void ZELContainerFitBrowser(HWND window) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet()) return;
  RECT client{};
  GetClientRect(window, &client);
  BrowserObjectSetRect(container.get(), &client);
}

void ZELContainerCloseRenderer(const ZELContainerPtr& container) {
  if (!container.IsSet() || !container->created) return;
  // The flag and the renderer pointer are cleared before the browser is closed, because closing
  // can run other code that comes back here or looks at the container. A second call then returns
  // at once, and others see no renderer.
  container->created = 0;
  if (CZELRenderer* renderer = container->renderer) {
    container->renderer = nullptr;
    ZELRendererCloseBrowser(renderer);
    renderer->Release();
    // The page and its script are gone: objects that only hold each other go with them.
    ZELDispatchCollectCycles();
  }
}

void ZELExclusiveWindowClosed(HWND window) {
  LockedList* list = ExclusiveList();
  char suffix[32];
  // The bracket before the number makes the match exact: "][234]" does not match a key that ends
  // in "][1234]".
  snprintf(suffix, sizeof suffix, "][%d]", static_cast<int>(reinterpret_cast<INT_PTR>(window)));
  const size_t n = strlen(suffix);
  LockedListLock(list);
  // Runs backwards, so removing an entry does not shift those still to be checked.
  for (LONG i = LockedListGetCount(list) - 1; i >= 0; --i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
    const char* key = item ? reinterpret_cast<const char*>(item->key) : nullptr;
    const size_t length = key ? strlen(key) : 0;
    if (length >= n && strcmp(key + length - n, suffix) == 0) LockedListRemoveAt(i, list);
  }
  LockedListUnlock(list);
}

// The answer is a snapshot: the lock is dropped before returning, so a window may have closed by
// the time the caller uses it.
std::vector<HWND> ZELExclusiveWindows() {
  std::vector<HWND> windows;
  LockedList* list = ExclusiveList();
  LockedListLock(list);
  for (LONG i = 0; i < LockedListGetCount(list); ++i) {
    const char* key = static_cast<const char*>(LockedListGetItem(list, i, FALSE));
    // Each key ends with "[window]".
    const char* last = key ? strrchr(key, '[') : nullptr;
    if (last) windows.push_back(reinterpret_cast<HWND>(static_cast<UINT_PTR>(strtoull(last + 1, nullptr, 10))));
  }
  LockedListUnlock(list);
  return windows;
}

// Adds the container to its parent's UI thread, if the parent has a list. A parent served by no
// separate thread is the normal case for returning without any change.
void ZELJoinUIThreadObject(const ZELContainerPtr& container, const ZELContainerPtr&, const ZELContainerPtr& parent) {
  if (!container.IsSet() || !parent.IsSet()) return;
  HWND parentWindow = parent->window;
  DWORD process = 0;
  if (!IsWindow(parentWindow)) return;
  GetWindowThreadProcessId(parentWindow, &process);
  // The property's value is an address, which means something only within its own process.
  if (process != GetCurrentProcessId()) return;
  LockedList* list = UIThreadObjectOf(parentWindow);
  if (!list) return;
  SetPropA(container->window, kUIThreadProperty, list);
  AppendToList(list, container->window);
}

// Undoes the join for one window: the property goes first, so later lookups find nothing, then the
// entry. It must run while the list still exists, that is, before the thread's loop has ended.
void ZELLeaveUIThreadObject(HWND window) {
  LockedList* list = UIThreadObjectOf(window);
  if (!list) return;
  RemovePropA(window, kUIThreadProperty);
  LockedListLock(list);
  const LONG at = LockedListFind(list, window, 0, TRUE);
  if (at >= 0) LockedListRemoveAt(at, list);
  LockedListUnlock(list);
}

// Without a probe a behavior counts as ready at once; without a hook the record is freed and
// nothing is handed over.
void ZELSetAttachedContainerHook(ZELAttachedContainerHook hook, ZELBehaviorReadyProbe probe) {
  g_attachedHook = hook;
  g_readyProbe = probe;
}

// Gathers everything into a heap record, because the attachment finishes in a later message, after
// this call's arguments are gone. Strings are copied, null becoming empty, and the behavior gets
// an extra reference; the script arguments are taken over, not copied.
void ZELBehaviorCreateContainer(BOOL top, const char* id, const char* loader, StoredValue* arguments, const char* text1,
                                const char* text2, DWORD flags, DWORD friendFlags, ZELContainerPtr parent,
                                ZELContainerPtr caller, ZELContainerPtr owner, LockedPtr<ZELBASESKIN> skin,
                                IUnknown* behavior) {
  auto* record = HeapNew<ZELUIThreadObjectParams>();
  record->behavior = behavior;
  if (behavior) behavior->AddRef();
  record->thread = GetCurrentThread();
  record->threadId = GetCurrentThreadId();
  record->top = top;
  record->caller = caller;
  record->owner = owner;
  record->skin = skin;
  record->parent = parent;
  // The placeholder goes into the owner's page window, or into the owner's own window when no page
  // window exists. Without an owner it has no parent.
  if (owner.IsSet()) record->hostParent = FindChildWindow(owner->window, "Internet Explorer_Server", nullptr);
  if (!record->hostParent && owner.IsSet()) record->hostParent = owner->window;
  record->id = StrDupExt(id ? id : "");
  record->loader = StrDupExt(loader ? loader : "");
  record->text1 = StrDupExt(text1 ? text1 : "");
  record->text2 = StrDupExt(text2 ? text2 : "");
  record->arguments = arguments;
  // The container is made on the calling thread, so the flag for a separate one is removed.
  record->flags = flags & ~WB_SEPARATEDTHREAD;
  record->friendFlags = friendFlags;
  ZELCCCreateUIThreadObject(record);
}

void ZELCCCreateUIThreadObject(ZELUIThreadObjectParams* record) {
  MSG peek;
  // Looks at the queue without removing anything: the call makes Windows create a message queue
  // for this thread, which posted messages need.
  PeekMessageA(&peek, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  record->placeholder = ZELCreatePlaceholderWindow(kBrowserHostId, record->hostParent);
  if (record->placeholder) {
    // The record's owner is passed as the new container's parent; the record's own parent serves
    // here only to find the UI thread's list.
    record->container = ZELCreateBaseContainer(record->top, record->caller, record->owner, record->placeholder,
                                               record->skin, record->id, record->loader, record->arguments,
                                               record->text1, record->text2, record->flags, record->friendFlags);
  }
  if (record->container.IsSet()) {
    SetPropA(record->container->window, "CZELBEHAVIOR", record->behavior);
    // Marks that the container took the arguments; the code that ends the record frees them only
    // while this is 0.
    record->ready = 1;
  }
  ZELJoinUIThreadObject(record->container, record->caller, record->parent);
  HWND ownerWindow = record->owner.IsSet() ? record->owner->window : nullptr;
  // After a successful post the record belongs to the owner's window and must not be touched here.
  // It is posted even when no container was made, so the receiver has to check ready. Without an
  // owner, or when the post fails, it is freed at once.
  if (!ownerWindow || !PostMessageA(ownerWindow, CMSG_ATTACHEDZELCONTAINER, reinterpret_cast<WPARAM>(record), 0)) {
    if (!record->ready && record->arguments) StoredVariantFree(record->arguments);
    record->arguments = nullptr;
    HeapDelete(record);
  }
}
