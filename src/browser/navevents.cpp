/*
 * Turns the events of a container's browser into changes of the container's fields and into named
 * events delivered to windows. Invoke keeps the event's arguments in the sink and picks a handler
 * by id; for containers marked as browser windows the same event then also goes through
 * BrowserWindowEvent. Handlers check the argument count before reading, and answer the browser by
 * writing through its by-reference arguments. A top-level navigation resets the container in
 * BeforeNavigate, is marked in NavigateComplete and becomes ready in DocumentComplete. The first
 * own-mode completion also posts the start-up notification, a single slot that is shared by all
 * sinks and guarded by a lock.
 */
#include "browser/navevents.h"

#include <platform/windowing.h>

#include <cstring>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/hostutil.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/renderer.h"
#include "html/exdisp.h"

namespace {

// The start-up notification that the first own-mode ready events post once.
struct StartupNotification {
  // A null window means that nothing is pending; the other fields are then ignored.
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
CRITICAL_SECTION* StartupLock() {
  // The language runs this initialiser once even when several threads arrive together, so the
  // section is ready before anyone can enter it.
  static CRITICAL_SECTION* lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  return lock;
}
// Read and written only under StartupLock.
StartupNotification g_startup;

void ZELPostStartupNotification() {
  EnterCriticalSection(StartupLock());
  // Copying and clearing in one locked step lets only one caller obtain the notification, even if
  // two containers become ready at the same time. The post itself happens after the lock is
  // released.
  const StartupNotification pending = g_startup;
  g_startup = {};
  LeaveCriticalSection(StartupLock());
  if (pending.window) PostMessageA(pending.window, pending.message, pending.wParam, pending.lParam);
}

// Window property that NavigateError sets in own mode and BeforeNavigate removes when the next
// page starts.
constexpr char kNavigationErrorProperty[] = "ZELCNAVIGATIONERROR";
// Bit of the container's state recording that the ready events have gone out. DocumentComplete
// sets it, and the plain assignment of the state in BeforeNavigate drops it.
constexpr DWORD kFirstCompletion = 0x40;
// NewWindow3's flags that say how the page asked for the window.
constexpr DWORD kNewWindowSuggestWindow = 0x10000;
constexpr DWORD kNewWindowSuggestTab = 0x20000;
constexpr DWORD kNewWindowForceWindow = 0x40000;
constexpr DWORD kNewWindowForceTab = 0x80000;
constexpr DWORD kNewWindowUserInitiated = 0x2;
constexpr DWORD kNewWindowUserRequested = 0x10;

// An event argument by value, whether the browser passed it directly or by reference.
const VARIANT* Deref(const VARIANT& v) {
  // Only a reference to a whole VARIANT is unwrapped here. References to a plain type, such as
  // VT_BYREF | VT_BSTR, come back unchanged, so callers that expect them test for them as well.
  if ((v.vt & VT_BYREF) && (v.vt & ~VT_BYREF) == VT_VARIANT) return v.pvarVal;
  return &v;
}

// Accepts a string passed directly, by reference or inside a referenced VARIANT; any other type
// and a null string give an empty text. The heap copy is freed here, so the result stands on its
// own.
std::string Text(const VARIANT& v) {
  const VARIANT* value = Deref(v);
  BSTR text = value->vt == VT_BSTR ? value->bstrVal : value->vt == (VT_BYREF | VT_BSTR) ? *value->pbstrVal : nullptr;
  if (!text) return {};
  char* ansi = WideToAnsi(text, 0);
  std::string out = ansi ? ansi : "";
  HeapFreeExt(ansi);
  return out;
}

// A value that cannot be converted counts as 0, so callers cannot tell it from a real zero.
// VARIANT_TRUE converts to -1, which is why Bool tests for non-zero instead of comparing with 1.
LONG Long(const VARIANT& v) {
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(Deref(v)), 0, VT_I4))) return 0;
  return copy.lVal;
}

BOOL Bool(const VARIANT& v) { return Long(v) != 0; }

// Post data as text (the browser hands it as bytes).
std::string Bytes(const VARIANT& v) {
  const VARIANT* value = Deref(v);
  if (value->vt != (VT_ARRAY | VT_UI1) || !value->parray) return {};
  void* data = nullptr;
  std::string out;
  // These starting bounds describe an empty array, so a failed bounds query ends in an empty text.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(value->parray, 1, &low);
  SafeArrayGetUBound(value->parray, 1, &high);
  if (high >= low && SUCCEEDED(SafeArrayAccessData(value->parray, &data))) {
    // Both bounds are inclusive: 0 and 4 make 5 bytes.
    out.assign(static_cast<const char*>(data), static_cast<size_t>(high - low + 1));
    SafeArrayUnaccessData(value->parray);
  }
  return out;
}

// Writes only when the argument really is a reference to a boolean and otherwise does nothing. The
// browser expects VARIANT_TRUE, which is -1, so a C++ bool must not be stored directly.
void SetCancel(const VARIANT& v, bool cancel) {
  if (v.vt == (VT_BYREF | VT_BOOL) && v.pboolVal) *v.pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
}

// Event sink of one container. The handlers take no event arguments of their own but read params_,
// so they may only be called from Invoke, which sets it first.
class CIBCEventSink final : public CBaseEventSink {
 public:
  explicit CIBCEventSink(const ZELContainerPtr& container) : CBaseEventSink(container.get()), container_(container) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override;

 private:
  // Arguments arrive last first: Arg(0) is the event's first argument.
  const VARIANT& Arg(UINT i) const { return params_->rgvarg[params_->cArgs - 1 - i]; }
  // Must hold for i + 1 before Arg(i) is used, because the index is unsigned and would wrap. With
  // 7 arguments Arg(0) reads rgvarg[6] and Arg(6) reads rgvarg[0].
  bool Has(UINT n) const { return params_->cArgs >= n; }
  bool IsTop(const VARIANT& value) const;
  DWORD Deliver(HWND target, const char* event, JSARRAY* arguments, DWORD flags, VARIANT* result = nullptr);
  void BeforeNavigate();
  void NewWindow(bool three);
  void NavigateComplete();
  void DocumentComplete();
  void WindowClosing();
  void NavigateError();
  void BrowserWindowEvent(DISPID id);
  void MoveTopWindow(const POINT* position, const SIZE* size);
  SIZE FrameExtra() const;

  ZELContainerPtr container_;
  DISPPARAMS* params_ = nullptr;
};

// Tells whether the event's frame is the container's own browser and not a frame inside the page.
// False when the argument holds no object or the container has no browser.
bool CIBCEventSink::IsTop(const VARIANT& value) const {
  const VARIANT* v = Deref(value);
  IDispatch* frame = v->vt == VT_DISPATCH                                 ? v->pdispVal
                     : v->vt == (VT_BYREF | VT_DISPATCH) && v->ppdispVal ? *v->ppdispVal
                                                                          : nullptr;
  CZELRenderer* renderer = container_->renderer;
  if (!frame || !renderer || !renderer->browser) return false;
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  // COM promises one fixed pointer per object only for IUnknown; other interface pointers of the
  // same object may differ, so both sides are asked for it before they are compared.
  frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  renderer->browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  const bool same = a && a == b;
  if (a) a->Release();
  if (b) b->Release();
  return same;
}

// Sends an event on behalf of this container. The argument array stays with the caller, which
// destroys it after the call; without a target window the answer is ZELAPC_NOTARGET.
DWORD CIBCEventSink::Deliver(HWND target, const char* event, JSARRAY* arguments, DWORD flags, VARIANT* result) {
  if (!target) return ZELAPC_NOTARGET;
  return ZELDeliverAPCEx(target, event, arguments, result, flags, nullptr, 0, nullptr, ZELPageContainerOf(container_));
}

void CIBCEventSink::BeforeNavigate() {
  if (!Has(7)) return;
  const std::string headers = Text(Arg(5));
  // A navigation whose headers carry this marker passes without an event, without the renavigation
  // check and without any reset of the container.
  if (headers.find(kNavigationNoEvent) != std::string::npos) return;
  const bool top = IsTop(Arg(0));
  const std::string url = Text(Arg(1));
  // A container that may not leave its page refuses the navigation before anything changes.
  if (top && !ZELIBCCheckRenavigation(container_)) {
    SetCancel(Arg(6), true);
    return;
  }
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushString(&arguments, url.c_str());
  JSArrayPushString(&arguments, Text(Arg(3)).c_str());
  JSArrayPushString(&arguments, headers.c_str());
  JSArrayPushString(&arguments, Bytes(Arg(4)).c_str());
  JSArrayPushBool(&arguments, FALSE);
  JSArrayPushBool(&arguments, top);
  Deliver(container_->eventWindow, "ZELOnBeforeNavigation", &arguments, 0x201);
  JSArrayDestroy(&arguments);
  // An address containing '#' keeps the state, window properties and behavior list as they are.
  // For other top-level addresses the state is assigned, not combined, so that the marks of the
  // previous page disappear, including the one that holds back a second round of ready events.
  if (top && url.find('#') == std::string::npos) {
    container_->state = ZELCONTAINER_NAVIGATING;
    if (HWND window = container_->window) {
      RemovePropA(window, kNavigationErrorProperty);
      RemovePropA(window, "CZELBASEBEHAVIOR::ZELInitialize");
      RemovePropA(window, "CZELBASEBEHAVIOR::ZELRefreshDocument");
    }
    if (LockedList* behaviors = container_->behaviors.list) {
      LockedListClear(behaviors, FALSE);
    }
    container_->navigationFinished = 0;
  }
  ZELSetContainerZoomFromDPI(container_);
}

void CIBCEventSink::NewWindow(bool three) {
  if (!Has(2)) return;
  // Refused from the start, so that each early return below leaves the browser without a new
  // window. Only the last line, reached once a browser has been handed over, withdraws the
  // refusal.
  SetCancel(Arg(1), true);
  // The older event carries no flags and asks for a tab; the newer one starts as a window until
  // its flags say otherwise.
  BOOL tab = three ? FALSE : TRUE;
  BOOL userAction = FALSE;
  BOOL userRequested = FALSE;
  if (three && Has(3)) {
    const DWORD how = static_cast<DWORD>(Long(Arg(2)));
    // The order gives the flags their rank, since a later match overwrites an earlier one. A
    // suggested tab together with a forced window (0x20000 | 0x40000) sets TRUE first and then
    // FALSE, so it ends as a window.
    if (how & kNewWindowSuggestWindow) tab = FALSE;
    if (how & kNewWindowSuggestTab) tab = TRUE;
    if (how & kNewWindowForceWindow) tab = FALSE;
    if (how & kNewWindowForceTab) tab = TRUE;
    // The requested flag implies the action: 0x10 sets both values, while 0x2 sets only
    // userAction.
    userAction = (how & (kNewWindowUserInitiated | kNewWindowUserRequested)) != 0;
    userRequested = (how & kNewWindowUserRequested) != 0;
  }
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushNull(&arguments);
  JSArrayPushNull(&arguments);
  JSArrayPushBool(&arguments, tab);
  JSArrayPushBool(&arguments, userAction);
  JSArrayPushBool(&arguments, userRequested);
  VARIANT answer;
  VariantInit(&answer);
  Deliver(container_->eventWindow, "ZELOnWBNewWindow", &arguments, 0, &answer);
  JSArrayDestroy(&arguments);
  // Only a container's script object opens the window: that container becomes a browser window
  // (re-navigable, not in own mode) whose browser takes the new page.
  ZELContainerPtr opened;
  ZELBaseContainerFromVariant(&opened, answer);
  VariantClear(&answer);
  if (!opened.IsSet() || !opened->renderer || !opened->renderer->browser) return;
  const VARIANT& target = Arg(0);
  if (target.vt != (VT_BYREF | VT_DISPATCH) || !target.ppdispVal) return;
  IDispatch* application = nullptr;
  // This call returns a reference of its own. It moves into the event argument below and therefore
  // must not be released here.
  if (FAILED(opened->renderer->browser->get_Application(&application)) || !application) return;
  opened->flags = (opened->flags | WB_ALLOWSRENAVIGATION) & ~WB_ALLOWSZEL;
  if (opened->window) SetPropA(opened->window, "WEBB_INTERNALOPENER", reinterpret_cast<HANDLE>(1));
  opened->browserWindow = 1;
  // The argument is in and out, so the reference already in it is released before it is
  // overwritten; otherwise that object would leak.
  if (*target.ppdispVal) (*target.ppdispVal)->Release();
  *target.ppdispVal = application;
  SetCancel(Arg(1), false);
}

void CIBCEventSink::NavigateComplete() {
  if (!Has(2)) return;
  container_->state |= ZELCONTAINER_NAVIGATED;
  const bool top = IsTop(Arg(0));
  CZELRenderer* renderer = container_->renderer;
  // Gives the page's window the container's name, for top-level documents in own mode only. Each
  // step depends on the interface obtained before it, and a failure just skips the naming; the
  // event below goes out regardless.
  if ((container_->flags & WB_ALLOWSZEL) && top && container_->name && renderer && renderer->browser) {
    IDispatch* document = nullptr;
    if (SUCCEEDED(renderer->browser->get_Document(&document)) && document) {
      IHTMLDocument2* page = nullptr;
      if (SUCCEEDED(document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&page))) && page) {
        IHTMLWindow2* window = nullptr;
        if (SUCCEEDED(page->get_parentWindow(&window)) && window) {
          BSTR name = nullptr;
          window->get_name(&name);
          // A name the window already has is kept. A null BSTR is a valid empty string, so both
          // forms count as unnamed.
          if (!name || !*name) {
            VARIANT given;
            VariantFromAnsi(&given, container_->name);
            if (given.vt == VT_BSTR) window->put_name(given.bstrVal);
            VariantClear(&given);
          }
          SysFreeString(name);
          window->Release();
        }
        page->Release();
      }
      document->Release();
    }
  }
  ZELMarkBrowserWindowsNoPaint(container_->window);
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushString(&arguments, Text(Arg(1)).c_str());
  JSArrayPushBool(&arguments, FALSE);
  JSArrayPushBool(&arguments, top);
  Deliver(container_->eventWindow, "ZELOnNavigationComplete", &arguments, 0x201);
  JSArrayDestroy(&arguments);
}

void CIBCEventSink::DocumentComplete() {
  if (!Has(2)) return;
  const bool top = IsTop(Arg(0));
  const std::string url = Text(Arg(1));
  // Only the top document makes the page ready: a frame that completes first must not let
  // deliveries into a page that is still loading.
  if (top) {
    container_->state |= ZELCONTAINER_COMPLETED | ZELCONTAINER_READY;
    container_->navigationFinished = 1;
    // The page before this one has ended with its script: objects that only hold each other go.
    ZELDispatchCollectCycles();
  }
  ZELIBCNavigationHook(container_);
  CZELRenderer* renderer = container_->renderer;
  // Done once per container, at the first completion that finds a browser, whether it belongs to
  // the top document or to a frame. The flag is set before the call, so a failing command is not
  // repeated.
  if (!container_->zoomApplied && renderer && renderer->browser) {
    container_->zoomApplied = 1;
    VARIANT zoom;
    VariantInit(&zoom);
    zoom.vt = VT_I4;
    zoom.lVal = container_->zoom;
    renderer->browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &zoom, nullptr);
  }
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushString(&arguments, url.c_str());
  JSArrayPushBool(&arguments, top);
  // Sends the shared arguments to a related container and skips an opener or parent that does not
  // exist.
  const auto to = [&](const ZELContainerPtr& other, const char* event, DWORD flags) {
    if (other.IsSet()) Deliver(other->eventWindow, event, &arguments, flags);
  };
  if (container_->flags & WB_ALLOWSZEL) {
    // The ready events go out once per top-level navigation.
    if (top && !(container_->state & kFirstCompletion)) {
      // Set before the deliveries, so that another completion arriving while they run does not
      // send the events again. The opener hears first, then the parent, then the container itself,
      // and last the start-up notification is posted.
      container_->state |= kFirstCompletion;
      to(container_->opener, "ZELOnOpenedContainerReady", 0x1);
      to(container_->parent, "ZELOnChildContainerReady", 0x1);
      Deliver(container_->eventWindow, "ZELOnContainerReady", &arguments, 0);
      ZELPostStartupNotification();
    }
  } else {
    // Outside own mode completed frames are reported too; the second argument tells receivers
    // whether it was the top document.
    to(container_->opener, "ZELOnOpenedDocumentComplete", 0);
    to(container_->parent, "ZELOnChildDocumentComplete", 0);
    Deliver(container_->eventWindow, "ZELOnDocumentComplete", &arguments, 0);
    ZELIBCRunBrowserHelperScript(container_);
  }
  JSArrayDestroy(&arguments);
}

void CIBCEventSink::WindowClosing() {
  if (!Has(2)) return;
  container_->childWindow = Bool(Arg(0));
  // The browser is always told not to close itself. Closing is left to the message posted below,
  // which is withheld when the page answers the event with cancel.
  SetCancel(Arg(1), true);
  // A suppressed container refuses the close without asking the page.
  if (container_->suppress) return;
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushBool(&arguments, container_->childWindow);
  const DWORD answer = Deliver(container_->eventWindow, "ZELOnWBClose", &arguments, ZELAPC_ACTION);
  JSArrayDestroy(&arguments);
  // Posted to the top-level window instead of sent, so that the window is not torn down inside the
  // browser's own call.
  if (answer != ZELACTION_CANCEL && container_->window)
    PostMessageA(GetAncestor(container_->window, GA_ROOT), CMSG_CLOSEWINDOW, 0, 0);
}

void CIBCEventSink::NavigateError() {
  if (!Has(5)) return;
  // Cancelling this event keeps the browser from showing its own error page. The default is to let
  // it appear; own mode always cancels, and otherwise the page's answer decides.
  SetCancel(Arg(4), false);
  const std::string url = Text(Arg(1));
  const LONG status = Long(Arg(3));
  if (container_->flags & WB_ALLOWSZEL) {
    ZELTrace("NAVIGATEERROR: Navigation Error - URL: \"%s\", StatusCode: %d", url.c_str(), static_cast<int>(status));
    // Own mode delivers no event for the failure; what remains of it is this mark on the window
    // and the trace line.
    if (container_->window) SetPropA(container_->window, kNavigationErrorProperty, reinterpret_cast<HANDLE>(1));
    SetCancel(Arg(4), true);
  } else {
    JSARRAY arguments;
    JSArrayInit(&arguments);
    JSArrayPushString(&arguments, url.c_str());
    JSArrayPushString(&arguments, Text(Arg(2)).c_str());
    JSArrayPushInt(&arguments, status);
    JSArrayPushBool(&arguments, IsTop(Arg(0)));
    if (Deliver(container_->eventWindow, "ZELOnNavigationError", &arguments, ZELAPC_ACTION) == ZELACTION_CANCEL)
      SetCancel(Arg(4), true);
    JSArrayDestroy(&arguments);
  }
  // A failure also ends the navigation, in both modes, but the completed and ready bits of the
  // state are not set here.
  container_->navigationFinished = 1;
}

// How much larger the top-level window is than its client area. An outer size of 816 x 639 around
// a client area of 800 x 600 gives 16 x 39. Without a window, or when measuring fails, it is zero.
SIZE CIBCEventSink::FrameExtra() const {
  SIZE extra{0, 0};
  HWND top = container_->window ? GetAncestor(container_->window, GA_ROOT) : nullptr;
  RECT outer{}, inner{};
  if (top && GetWindowRect(top, &outer) && GetClientRect(top, &inner)) {
    extra.cx = (outer.right - outer.left) - (inner.right - inner.left);
    extra.cy = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  }
  return extra;
}

// Either pointer may be null, and that half of the placement then stays as it is: the zeros passed
// for it are ignored because of the matching SWP_NOMOVE or SWP_NOSIZE. Nothing moves while the
// container is suppressed, although callers have already stored the requested values.
void CIBCEventSink::MoveTopWindow(const POINT* position, const SIZE* size) {
  HWND top = container_->window ? GetAncestor(container_->window, GA_ROOT) : nullptr;
  if (!top || container_->suppress) return;
  UINT how = SWP_NOZORDER | SWP_NOACTIVATE;
  if (!position) how |= SWP_NOMOVE;
  if (!size) how |= SWP_NOSIZE;
  SetWindowPos(top, nullptr, position ? position->x : 0, position ? position->y : 0, size ? size->cx : 0,
               size ? size->cy : 0, how);
}

// The window-chrome events that only containers opened as browser windows handle. Events go to
// the container's event window, posted.
void CIBCEventSink::BrowserWindowEvent(DISPID id) {
  ZELBASECONTAINER* c = container_.get();
  HWND target = c->eventWindow;
  const bool quiet = c->suppress != 0;
  // Common path of the on/off events. The container's field is updated before the event goes out,
  // so a receiver that looks at the container finds the new value.
  const auto flag = [&](BOOL* field, const char* event) {
    if (!Has(1)) return;
    *field = Bool(Arg(0));
    ZELDeliverAPCBool(target, event, *field, ZELAPC_COALESCE);
  };
  // Read up front because the position and size events each bring one coordinate, and the other
  // has to come from the window as it stands.
  RECT rect{};
  HWND top = c->window ? GetAncestor(c->window, GA_ROOT) : nullptr;
  if (top) GetWindowRect(top, &rect);
  switch (id) {
    case DISPID_STATUSTEXTCHANGE:
      // Only remembered; no event is delivered for status texts.
      if (Has(1)) c->statusText = Text(Arg(0));
      break;
    case DISPID_DOWNLOADCOMPLETE:
      if (!quiet) ZELDeliverAPCCallback(target, "ZELOnWBTaskComplete", ZELAPC_COALESCE);
      break;
    case DISPID_COMMANDSTATECHANGE: {
      if (quiet || !Has(2)) break;
      const LONG command = Long(Arg(0));
      // Commands other than back and forward leave the name null and are not reported.
      const char* event = command == CSC_NAVIGATEBACK      ? "ZELOnWBNavigationBack"
                          : command == CSC_NAVIGATEFORWARD ? "ZELOnWBNavigationForward"
                                                           : nullptr;
      if (event) ZELDeliverAPCBool(target, event, Bool(Arg(1)), ZELAPC_COALESCE);
      break;
    }
    case DISPID_DOWNLOADBEGIN:
      if (!quiet) ZELDeliverAPCCallback(target, "ZELOnWBTaskBegin", ZELAPC_COALESCE);
      break;
    case DISPID_PROGRESSCHANGE: {
      if (quiet || !Has(2)) break;
      const LONG progress = Long(Arg(0));
      // The browser reports -1 when loading is complete, so this takes the same event as the end
      // of a download.
      if (progress == -1) {
        ZELDeliverAPCCallback(target, "ZELOnWBTaskComplete", ZELAPC_COALESCE);
        break;
      }
      JSARRAY arguments;
      JSArrayInit(&arguments);
      // The maximum goes first, the reverse of the browser's order: progress 300 of 1000 is
      // delivered as [1000, 300].
      JSArrayPushInt(&arguments, Long(Arg(1)));
      JSArrayPushInt(&arguments, progress);
      Deliver(target, "ZELOnWBTaskProgress", &arguments, ZELAPC_COALESCE);
      JSArrayDestroy(&arguments);
      break;
    }
    case DISPID_TITLECHANGE:
      if (!Has(1)) break;
      // Stored even while the container is suppressed; only the event is held back.
      c->title = Text(Arg(0));
      if (!quiet) ZELDeliverAPCText(target, "ZELOnWBTitleChange", c->title.c_str(), ZELAPC_COALESCE);
      break;
    case DISPID_ONVISIBLE: flag(&c->visible, "ZELOnWBVisible"); break;
    case DISPID_ONTOOLBAR: flag(&c->toolBar, "ZELOnWBToolBar"); break;
    case DISPID_ONMENUBAR: flag(&c->menuBar, "ZELOnWBMenuBar"); break;
    case DISPID_ONSTATUSBAR: flag(&c->statusBar, "ZELOnWBStatusBar"); break;
    case DISPID_ONFULLSCREEN: flag(&c->fullScreen, "ZELOnWBFullScreenMode"); break;
    case DISPID_ONTHEATERMODE: flag(&c->theaterMode, "ZELOnWBTheaterMode"); break;
    case DISPID_ONADDRESSBAR: flag(&c->addressBar, "ZELOnWBAddressBar"); break;
    case DISPID_WINDOWSETRESIZABLE: flag(&c->resizable, "ZELOnWBResizable"); break;
    case DISPID_WINDOWSETLEFT:
    case DISPID_WINDOWSETTOP: {
      if (!Has(1)) break;
      const LONG value = Long(Arg(0));
      POINT position{rect.left, rect.top};
      if (id == DISPID_WINDOWSETLEFT) {
        // The stored request and the position to apply change together, while the other coordinate
        // keeps the window's current value.
        c->requestedLeft = position.x = value;
      } else {
        c->requestedTop = position.y = value;
      }
      MoveTopWindow(&position, nullptr);
      break;
    }
    case DISPID_WINDOWSETWIDTH:
    case DISPID_WINDOWSETHEIGHT: {
      if (!Has(1)) break;
      const SIZE extra = FrameExtra();
      SIZE size{rect.right - rect.left, rect.bottom - rect.top};
      if (id == DISPID_WINDOWSETWIDTH) {
        // The event's width is taken as client width, so the frame is added: 500 with a frame of
        // 16 gives an outer width of 516. The stored request is the outer value.
        c->requestedWidth = size.cx = Long(Arg(0)) + extra.cx;
      } else {
        c->requestedHeight = size.cy = Long(Arg(0)) + extra.cy;
      }
      MoveTopWindow(nullptr, &size);
      break;
    }
    case DISPID_CLIENTTOHOSTWINDOW: {
      if (!Has(2)) break;
      const SIZE extra = FrameExtra();
      // Brings both client dimensions at once. They are converted to outer size in the same way
      // but kept in fields separate from the single width and height requests.
      c->requestedClientWidth = Long(Arg(0)) + extra.cx;
      c->requestedClientHeight = Long(Arg(1)) + extra.cy;
      const SIZE size{c->requestedClientWidth, c->requestedClientHeight};
      MoveTopWindow(nullptr, &size);
      break;
    }
    case DISPID_SETSECURELOCKICON:
      if (!Has(1)) break;
      c->secureLockIcon = static_cast<DWORD>(Long(Arg(0)));
      if (!quiet) ZELDeliverAPCSecure(target, c->secureLockIcon, ZELAPC_COALESCE);
      break;
    case DISPID_FILEDOWNLOAD:
      if (Has(2)) SetCancel(Arg(1), false);  // browser windows may download
      break;
    case DISPID_PRIVACYIMPACTEDSTATECHANGE: flag(&c->privacyImpacted, "ZELOnWBPrivacy"); break;
    default: break;
  }
}

// Entry point for the browser's events. It answers S_OK for unknown ids and for calls without
// arguments or a container, so refusals reach the browser only through the cancel arguments.
HRESULT CIBCEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (!params || !container_.IsSet()) return S_OK;
  params_ = params;
  switch (id) {
    case DISPID_BEFORENAVIGATE2: BeforeNavigate(); break;
    case DISPID_NEWWINDOW2: NewWindow(false); break;
    case DISPID_NEWWINDOW3: NewWindow(true); break;
    case DISPID_NAVIGATECOMPLETE2: NavigateComplete(); break;
    case DISPID_DOCUMENTCOMPLETE: DocumentComplete(); break;
    case DISPID_WINDOWCLOSING: WindowClosing(); break;
    case DISPID_FILEDOWNLOAD:
      // Downloads are refused by default; the step after the switch lifts this for browser
      // windows.
      if (Has(2)) SetCancel(Arg(1), true);
      break;
    case DISPID_NAVIGATEERROR: NavigateError(); break;
    default: break;
  }
  // Has to follow the switch: for a file download the refusal is written first and
  // BrowserWindowEvent then overwrites it with permission. In the reverse order browser windows
  // could not download.
  if (container_->browserWindow) BrowserWindowEvent(id);
  params_ = nullptr;
  return S_OK;
}

}  // namespace

CBaseEventSink* ZELCreateIBCEventSink(const ZELContainerPtr& container) { return new CIBCEventSink(container); }

// There is one slot, so a second call before the first ready event replaces the earlier
// notification, and a null window withdraws it.
void ZELSetStartupNotification(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EnterCriticalSection(StartupLock());
  g_startup = {window, message, wParam, lParam};
  LeaveCriticalSection(StartupLock());
}
