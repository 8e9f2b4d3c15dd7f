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
#include "browser/renderer.h"
#include "html/exdisp.h"

namespace {

constexpr char kNavigationErrorProperty[] = "ZELCNAVIGATIONERROR";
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
  if ((v.vt & VT_BYREF) && (v.vt & ~VT_BYREF) == VT_VARIANT) return v.pvarVal;
  return &v;
}

std::string Text(const VARIANT& v) {
  const VARIANT* value = Deref(v);
  BSTR text = value->vt == VT_BSTR ? value->bstrVal : value->vt == (VT_BYREF | VT_BSTR) ? *value->pbstrVal : nullptr;
  if (!text) return {};
  char* ansi = WideToAnsi(text, 0);
  std::string out = ansi ? ansi : "";
  HeapFreeExt(ansi);
  return out;
}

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
  LONG low = 0, high = -1;
  SafeArrayGetLBound(value->parray, 1, &low);
  SafeArrayGetUBound(value->parray, 1, &high);
  if (high >= low && SUCCEEDED(SafeArrayAccessData(value->parray, &data))) {
    out.assign(static_cast<const char*>(data), static_cast<size_t>(high - low + 1));
    SafeArrayUnaccessData(value->parray);
  }
  return out;
}

void SetCancel(const VARIANT& v, bool cancel) {
  if (v.vt == (VT_BYREF | VT_BOOL) && v.pboolVal) *v.pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
}

class CIBCEventSink final : public CBaseEventSink {
 public:
  explicit CIBCEventSink(const ZELContainerPtr& container) : CBaseEventSink(container.get()), container_(container) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override;

 private:
  // Arguments arrive last first: Arg(0) is the event's first argument.
  const VARIANT& Arg(UINT i) const { return params_->rgvarg[params_->cArgs - 1 - i]; }
  bool Has(UINT n) const { return params_->cArgs >= n; }
  bool IsTop(const VARIANT& value) const;
  DWORD Deliver(HWND target, const char* event, JSARRAY* arguments, DWORD flags, VARIANT* result = nullptr);
  void BeforeNavigate();
  void NewWindow(bool three);
  void NavigateComplete();
  void DocumentComplete();
  void WindowClosing();
  void NavigateError();

  ZELContainerPtr container_;
  DISPPARAMS* params_ = nullptr;
};

bool CIBCEventSink::IsTop(const VARIANT& value) const {
  const VARIANT* v = Deref(value);
  IDispatch* frame = v->vt == VT_DISPATCH                                 ? v->pdispVal
                     : v->vt == (VT_BYREF | VT_DISPATCH) && v->ppdispVal ? *v->ppdispVal
                                                                          : nullptr;
  CZELRenderer* renderer = container_->renderer;
  if (!frame || !renderer || !renderer->browser) return false;
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  renderer->browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  const bool same = a && a == b;
  if (a) a->Release();
  if (b) b->Release();
  return same;
}

DWORD CIBCEventSink::Deliver(HWND target, const char* event, JSARRAY* arguments, DWORD flags, VARIANT* result) {
  if (!target) return ZELAPC_NOTARGET;
  return ZELDeliverAPCEx(target, event, arguments, result, flags, nullptr, 0, nullptr, ZELPageContainerOf(container_));
}

void CIBCEventSink::BeforeNavigate() {
  if (!Has(7)) return;
  const std::string headers = Text(Arg(5));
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
  SetCancel(Arg(1), true);
  BOOL tab = three ? FALSE : TRUE;
  BOOL userAction = FALSE;
  BOOL userRequested = FALSE;
  if (three && Has(3)) {
    const DWORD how = static_cast<DWORD>(Long(Arg(2)));
    if (how & kNewWindowSuggestWindow) tab = FALSE;
    if (how & kNewWindowSuggestTab) tab = TRUE;
    if (how & kNewWindowForceWindow) tab = FALSE;
    if (how & kNewWindowForceTab) tab = TRUE;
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
  // Only a container's script object opens the window; until containers have one, every answer
  // leaves the request cancelled.
  VariantClear(&answer);
}

void CIBCEventSink::NavigateComplete() {
  if (!Has(2)) return;
  container_->state |= ZELCONTAINER_NAVIGATED;
  const bool top = IsTop(Arg(0));
  CZELRenderer* renderer = container_->renderer;
  if ((container_->flags & WB_ALLOWSZEL) && top && container_->name && renderer && renderer->browser) {
    IDispatch* document = nullptr;
    if (SUCCEEDED(renderer->browser->get_Document(&document)) && document) {
      IHTMLDocument2* page = nullptr;
      if (SUCCEEDED(document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&page))) && page) {
        IHTMLWindow2* window = nullptr;
        if (SUCCEEDED(page->get_parentWindow(&window)) && window) {
          BSTR name = nullptr;
          window->get_name(&name);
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
  }
  ZELIBCNavigationHook(container_);
  CZELRenderer* renderer = container_->renderer;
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
  const auto to = [&](const ZELContainerPtr& other, const char* event, DWORD flags) {
    if (other.IsSet()) Deliver(other->eventWindow, event, &arguments, flags);
  };
  if (container_->flags & WB_ALLOWSZEL) {
    // The ready events go out once per top-level navigation.
    if (top && !(container_->state & kFirstCompletion)) {
      container_->state |= kFirstCompletion;
      to(container_->opener, "ZELOnOpenedContainerReady", 0x1);
      to(container_->parent, "ZELOnChildContainerReady", 0x1);
      Deliver(container_->eventWindow, "ZELOnContainerReady", &arguments, 0);
    }
  } else {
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
  SetCancel(Arg(1), true);
  if (container_->suppress) return;
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushBool(&arguments, container_->childWindow);
  const DWORD answer = Deliver(container_->eventWindow, "ZELOnWBClose", &arguments, ZELAPC_ACTION);
  JSArrayDestroy(&arguments);
  if (answer != ZELACTION_CANCEL && container_->window)
    PostMessageA(GetAncestor(container_->window, GA_ROOT), CMSG_CLOSEWINDOW, 0, 0);
}

void CIBCEventSink::NavigateError() {
  if (!Has(5)) return;
  SetCancel(Arg(4), false);
  const std::string url = Text(Arg(1));
  const LONG status = Long(Arg(3));
  if (container_->flags & WB_ALLOWSZEL) {
    ZELTrace("NAVIGATEERROR: Navigation Error - URL: \"%s\", StatusCode: %d", url.c_str(), static_cast<int>(status));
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
  container_->navigationFinished = 1;
}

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
      if (Has(2)) SetCancel(Arg(1), true);
      break;
    case DISPID_NAVIGATEERROR: NavigateError(); break;
    default: break;
  }
  params_ = nullptr;
  return S_OK;
}

}  // namespace

CBaseEventSink* ZELCreateIBCEventSink(const ZELContainerPtr& container) { return new CIBCEventSink(container); }
