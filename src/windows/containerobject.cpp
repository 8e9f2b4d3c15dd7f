/*
 * Answers page script's calls on a nested container's "ZELContainer" object and ties that object
 * to the element hosting the container. Start-up installs a hook; for an attached container the
 * hook reads the element's attribute and passes on to the attach routine, which makes the object,
 * raises the ready event, places the window and starts navigation. Later calls enter through the
 * invoke routine, which looks up the behavior and container from the object's owner window on each
 * call. Attachment and the TopMost member share one piece of state, a property on the host window.
 */
#include "windows/containerobject.h"

#include <platform/text.h>
#include <platform/windowing.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/log.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/asyncnavigate.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "browser/scriptcall.h"
#include "html/exdisp.h"
#include "package/emitter.h"

namespace {

// In registration order.
constexpr ZELCallName kMembers[] = {
    {u"Loader", DISPID_ZELCONTAINER_LOADER, ZELMEMBER_PROPERTY},
    {u"LoaderAsCode", DISPID_ZELCONTAINER_LOADERASCODE, ZELMEMBER_PROPERTY},
    {u"ZELId", DISPID_ZELCONTAINER_ZELID, ZELMEMBER_PROPERTY},
    {u"TopMost", DISPID_ZELCONTAINER_TOPMOST, ZELMEMBER_PROPERTY},
    {u"ResetNavigationState", DISPID_ZELCONTAINER_RESETNAVIGATIONSTATE, ZELMEMBER_METHOD},
    {u"LoaderCSS", DISPID_ZELCONTAINER_LOADERCSS, ZELMEMBER_PROPERTY},
    {u"RegisterEvent", DISPID_ZELCONTAINER_REGISTEREVENT, ZELMEMBER_METHOD},
    {u"Quit", DISPID_ZELCONTAINER_QUIT, ZELMEMBER_METHOD},
};

// The mark is the property's presence: GetPropA answers null without it, so the stored 1 only has
// to be non-null.
constexpr char kTopMost[] = "TOPMOST";

// Releases a COM pointer when it goes out of scope.
template <typename T>
struct Held {
  // Owns one reference. Fill it once and don't copy the struct: a second store would lose the
  // first pointer unreleased, and two copies would both release it.
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

// The value of a property put: the first argument, which callers pass named or plain; null without.
const VARIANT* PutValue(const DISPPARAMS* params) {
  if (!params || params->cArgs < 1 || !params->rgvarg) return nullptr;
  // DISPPARAMS holds arguments last to first, and the new value of a put is the last, so it sits
  // at index 0. The returned pointer lies in the caller's arguments and is good only during the
  // call.
  const VARIANT* value = &params->rgvarg[0];
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  return value;
}

void AnswerText(VARIANT* result, const char* text) {
  if (result) VariantFromAnsi(result, text ? text : "");
}

// Whether an attribute value reads as set: "true" or "yes" in any case, or a non-zero number.
bool AttributeSet(const VARIANT& value) {
  if (value.vt == VT_BOOL) return value.boolVal != VARIANT_FALSE;
  HeapBlockPtr<char> text(VariantToAnsiAlloc(value, 0));
  if (!text || !*text) return false;
  if (_stricmp(text.get(), "true") == 0 || _stricmp(text.get(), "yes") == 0) return true;
  // Leading digits are enough: "12px" reads as 12 and is set, while "0" and "on" both read as 0
  // and are not.
  return std::strtol(text.get(), nullptr, 10) != 0;
}

// The put of Loader or LoaderAsCode: a new start page for the nested container, posted to it.
HRESULT PutLoader(const ZELContainerPtr& container, DISPPARAMS* params, bool asCode) {
  const VARIANT* value = PutValue(params);
  if (!value) return DISP_E_BADPARAMCOUNT;
  HeapBlockPtr<char> text(VariantToAnsiAlloc(*value, 0));
  if (!text || !*text) return E_INVALIDARG;
  if (!container.IsSet()) return DISP_E_MEMBERNOTFOUND;
  // The member that was put decides the code bit, whatever the container's flags say. Only this
  // local copy changes, and it only steers how the page is built.
  DWORD flags = container->flags & ~WB_USEADDRESSASCODE;
  if (asCode) flags |= WB_USEADDRESSASCODE;
  // An address is taken as every member takes one; code is page text.
  const std::string loader = asCode ? std::string(text.get()) : ZELVariantToURL(value);
  if (loader.empty()) return E_INVALIDARG;
  // Asked before the reset below, so that a refused put returns with the navigation not reset and
  // no new page stored.
  if (!ZELIBCCheckRenavigation(container)) return E_ACCESSDENIED;
  ZELContainerResetNavigation(container.get());
  char* page = ZELBuildLoaderPage(loader.c_str(), flags & ZELLOADER_PAGE_TEXT, container->flags);
  if (!page || !*page) {
    // An empty page can still be an allocated block, and it has not been handed to the container
    // yet.
    HeapFreeExt(page);
    return DISP_E_MEMBERNOTFOUND;
  }
  container->loader = page;
  // The page has to be in the container by now, as this call is given the container and no page.
  ZELContainerNavigateAsync(container, nullptr);
  return S_OK;
}

// Mark and z-order change together. HWND_TOP raises the window once among its siblings and is no
// lasting topmost style; clearing the mark sends it to the bottom, not back to its earlier place.
HRESULT PutTopMost(const ZELContainerPtr& container, DISPPARAMS* params) {
  const VARIANT* value = PutValue(params);
  if (!value) return DISP_E_BADPARAMCOUNT;
  if (!container.IsSet()) return DISP_E_MEMBERNOTFOUND;
  HWND window = container->window;
  if (VariantToBool(*value)) {
    SetPropA(window, kTopMost, reinterpret_cast<HANDLE>(1));
    SetWindowPosExt(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  } else {
    RemovePropA(window, kTopMost);
    SetWindowPosExt(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  return S_OK;
}

HRESULT RegisterEvent(CZELBehavior* behavior, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) < 1) return DISP_E_BADPARAMCOUNT;
  BSTR name = nullptr;
  // A shallow copy that borrows the caller's data, so it is not cleared. Only the converted text
  // owns a string.
  VARIANT value = *ZELArgument(params, 0);
  VARIANT text;
  VariantInit(&text);
  if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR))) name = text.bstrVal;
  Held<IElementBehaviorSiteOM> site;
  bool registered = false;
  if (name && behavior->elementSite &&
      SUCCEEDED(behavior->elementSite->QueryInterface(IID_IElementBehaviorSiteOM, reinterpret_cast<void**>(&site.p))) &&
      site.p) {
    registered = SUCCEEDED(site.p->RegisterEvent(name, 0, nullptr));
  }
  // The name points into this variant, so it is cleared only after the registration. A failed
  // registration is reported as FALSE in the result, with S_OK as the return code.
  VariantClear(&text);
  if (result) VariantFromBool(result, registered ? TRUE : FALSE);
  return S_OK;
}

HRESULT Quit(const ZELContainerPtr& container, VARIANT* result) {
  // Without a registered browser the call succeeds and leaves the result empty, neither TRUE nor
  // FALSE.
  if (!container.IsSet() || !container->registeredAsBrowser) return S_OK;
  BOOL mayGo = TRUE;
  Held<IWebBrowser2> browser;
  browser.p = ZELIBCGetWebBrowser(container->renderer);
  Held<IOleCommandTarget> target;
  if (browser.p && SUCCEEDED(browser.p->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target.p))) &&
      target.p) {
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = target.p->Exec(nullptr, OLECMDID_ONUNLOAD, 0, nullptr, &out);
    // Only S_OK counts as an answer. Other codes, successful ones included, leave mayGo TRUE, as
    // does a browser without a command target.
    if (hr == S_OK) {
      mayGo = VariantToBool(out) ? TRUE : FALSE;
    } else {
      ZELTrace("ZELContainer.Quit: the browser cannot say whether its page may go (0x%08X)", static_cast<unsigned>(hr));
    }
    VariantClear(&out);
  }
  if (result) VariantFromBool(result, mayGo);
  return S_OK;
}

void AttachedContainer(ZELUIThreadObjectParams* record) {
  if (!record->behavior || !record->container.IsSet()) return;
  CZELBehavior* behavior = nullptr;
  // The returned pointer is used directly as the class, so the behavior must answer this IID with
  // its own CZELBehavior address. The reference gained is released at the end.
  if (FAILED(record->behavior->QueryInterface(IID_IZELBehavior, reinterpret_cast<void**>(&behavior))) || !behavior)
    return;
  BOOL topMost = FALSE;
  IHTMLElement* element = nullptr;
  if (behavior->elementSite && SUCCEEDED(behavior->elementSite->GetElement(&element)) && element) {
    VARIANT value;
    VariantInit(&value);
    BSTR name = AnsiToBSTR("TopMost");
    if (SUCCEEDED(element->getAttribute(name, 0, &value))) topMost = AttributeSet(value) ? TRUE : FALSE;
    SysFreeString(name);
    VariantClear(&value);
    element->Release();
  }
  if (!behavior->window) behavior->window = record->container->window;
  ZELContainerBehaviorAttach(behavior, record->container->window, record->container, topMost);
  behavior->Release();
}

}  // namespace

BOOL ZELContainerBehaviorAttach(CZELBehavior* behavior, HWND window, const ZELContainerPtr& nested, BOOL topMost) {
  if (!behavior || !behavior->elementSite) return TRUE;
  IHTMLElement* element = nullptr;
  if (FAILED(behavior->elementSite->GetElement(&element)) || !element) return TRUE;

  CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELContainer", window, ZELDispatchForwardGetDispID,
                                                  ZELContainerObjectInvoke, ZELDISPATCH_NAMES);
  if (object) {
    // Attaching again replaces the earlier object; if creation fails, the earlier one stays. No
    // reference is added for the new one.
    if (behavior->inner) behavior->inner->Release();
    behavior->inner = static_cast<IDispatchEx*>(object);
  }
  if (topMost && window) SetPropA(window, kTopMost, reinterpret_cast<HANDLE>(1));

  VARIANT answer;
  VariantInit(&answer);
  // Raised after the object and mark are in place, so a handler can already use both. The loader
  // is read only after the handler has run.
  ZELInvokeScriptEvent(behavior, u"ZELOnInterfaceReady", 0, nullptr, nullptr, &answer);
  VariantClear(&answer);

  // Over the element, in the page's client coordinates.
  LONG width = 0, height = 0, scrollX = 0, scrollY = 0, x = 0, y = 0;
  if (window && ZELGetElementRect(element, &width, &height, &scrollX, &scrollY, &x, &y)) {
    // HWND_TOP is itself null, so SWP_NOZORDER alone keeps an unmarked window at its place in the
    // z-order.
    SetWindowPos(window, topMost ? HWND_TOP : nullptr, x, y, width, height,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | (topMost ? 0 : SWP_NOZORDER));
  }
  if (nested.IsSet() && nested->loader && *nested->loader)
    ZELContainerNavigate(ZELContainerPtr(), nested, nullptr, nullptr, nested->flags, nullptr, nullptr);
  element->Release();
  return TRUE;
}

HRESULT ZELContainerObjectInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (result) VariantInit(result);
  if (!object) return DISP_E_MEMBERNOTFOUND;
  if (ZELCallNamesRegistration(kMembers, object, id, flags, params)) return S_OK;
  // The reference is given back after the switch, so a case must break and not return.
  CZELBehavior* behavior = ZELGetWindowBehavior(object->owner);
  if (!behavior) return DISP_E_MEMBERNOTFOUND;
  const ZELContainerPtr container = ZELGetBaseContainerPtr(object->owner);
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
  // The flags may be combined, as when script engines send method and get together; members test
  // put before get.
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  const bool method = (flags & DISPATCH_METHOD) != 0;
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  switch (id) {
    case DISPID_ZELCONTAINER_LOADER:
    case DISPID_ZELCONTAINER_LOADERASCODE:
      if (put) {
        hr = PutLoader(container, params, id == DISPID_ZELCONTAINER_LOADERASCODE);
      } else if (get) {
        // Both members read the same field, which after a put holds the built page and not the
        // text script assigned.
        AnswerText(result, container.IsSet() ? container->loader : nullptr);
        hr = S_OK;
      }
      break;
    case DISPID_ZELCONTAINER_ZELID:
      if (put) {
        hr = E_INVALIDARG;
      } else if (get) {
        if (result && !(container.IsSet() && ZELVariantFromIBCObject(container, result))) {
          // Initialized again in case the failed attempt wrote to it; script then gets null.
          VariantInit(result);
          result->vt = VT_NULL;
        }
        hr = S_OK;
      }
      break;
    case DISPID_ZELCONTAINER_TOPMOST:
      if (put) {
        hr = PutTopMost(container, params);
      } else if (get) {
        // Reports the mark, not the actual z-order: a sibling raised above the window later leaves
        // this TRUE.
        if (result) VariantFromBool(result, container.IsSet() && GetPropA(container->window, kTopMost) ? TRUE : FALSE);
        hr = S_OK;
      }
      break;
    case DISPID_ZELCONTAINER_RESETNAVIGATIONSTATE:
      if (method) {
        // Clears just the navigating bit and stops nothing itself; without a container it still
        // succeeds.
        if (container.IsSet()) container->state &= ~ZELCONTAINER_NAVIGATING;
        hr = S_OK;
      }
      break;
    case DISPID_ZELCONTAINER_LOADERCSS:
      if (get) {
        AnswerText(result, container.IsSet() ? container->text1.data : nullptr);
        hr = S_OK;
      }
      break;
    case DISPID_ZELCONTAINER_REGISTEREVENT:
      if (method) hr = RegisterEvent(behavior, params, result);
      break;
    case DISPID_ZELCONTAINER_QUIT:
      if (method) hr = Quit(container, result);
      break;
    default:
      break;
  }
  behavior->Release();
  return hr;
}

void ZELInstallContainerAttach() {
  ZELSetAttachedContainerHook(AttachedContainer, nullptr);
}
