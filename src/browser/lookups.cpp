#include "browser/lookups.h"

#include <platform/threads.h>
#include <platform/windowing.h>

#include "base/comptr.h"
#include "browser/dispatchex.h"
#include "browser/renderer.h"
#include "html/exdisp.h"
#include "html/mshtml.h"

int ZELClassifyDispatchVariant(const VARIANT* value) {
  try {
    if (!value || value->vt != VT_DISPATCH || !value->pdispVal) return 0;
    IHTMLElement* element = nullptr;
    if (SUCCEEDED(value->pdispVal->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&element))) &&
        element) {
      element->Release();
      return 1;
    }
    if (CZELDispatchEx* object = QueryDispatchExObject(value->pdispVal)) {
      object->Release();
      return 2;
    }
  } catch (...) {
  }
  return 0;
}

// ---- Browser and document ----

namespace {

template <class I>
I* Query(IUnknown* object, REFIID iid) {
  I* result = nullptr;
  if (object && FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&result)))) result = nullptr;
  return result;
}

}  // namespace

IWebBrowser2* ZELIBCGetWebBrowser(CZELRenderer* renderer) {
  if (!renderer) return nullptr;
  HWND window = renderer->container.IsSet() ? renderer->container->window : nullptr;
  if (window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    return Query<IWebBrowser2>(renderer->browser, IID_IWebBrowser2);
  }
  return renderer->browserCookie ? static_cast<IWebBrowser2*>(QueryWebBrowser(renderer->browserCookie)) : nullptr;
}

IWebBrowser2* GetWebBrowserForThread(CZELRenderer* renderer) {
  IWebBrowser2* browser = ZELIBCGetWebBrowser(renderer);
  if (browser) browser->put_RegisterAsDropTarget(VARIANT_FALSE);
  return browser;
}

IHTMLDocument2* GetBrowserDocument(IWebBrowser2* browser) {
  if (!browser) return nullptr;
  IDispatch* document = nullptr;
  if (FAILED(browser->get_Document(&document)) || !document) return nullptr;
  IHTMLDocument2* page = Query<IHTMLDocument2>(document, IID_IHTMLDocument2);
  document->Release();
  return page;
}

IHTMLWindow2* GetBrowserParentWindow(IWebBrowser2* browser) {
  IHTMLDocument2* document = GetBrowserDocument(browser);
  if (!document) return nullptr;
  IHTMLWindow2* window = nullptr;
  if (FAILED(document->get_parentWindow(&window))) window = nullptr;
  document->Release();
  return window;
}

IDispatchEx* GetBrowserScriptDispatchEx(IWebBrowser2* browser) {
  IHTMLDocument2* document = GetBrowserDocument(browser);
  if (!document) return nullptr;
  IDispatch* script = nullptr;
  IDispatchEx* result = nullptr;
  if (SUCCEEDED(document->get_Script(&script)) && script) {
    result = Query<IDispatchEx>(script, IID_IDispatchEx);
    script->Release();
  }
  document->Release();
  return result;
}

IDispatchEx* GetBrowserWindowDispatchEx(IWebBrowser2* browser) {
  IHTMLWindow2* window = GetBrowserParentWindow(browser);
  IDispatchEx* result = Query<IDispatchEx>(window, IID_IDispatchEx);
  if (window) window->Release();
  return result;
}

BOOL ZELDispatchPutProperty(IDispatchEx* object, const WCHAR* name, VARIANT* value) {
  if (!object || !name || !value) return FALSE;
  BSTR text = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetDispID(text, fdexNameCaseSensitive | fdexNameEnsure, &id);
  SysFreeString(text);
  if (FAILED(hr)) return FALSE;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  hr = object->InvokeEx(id, 1033, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  return SUCCEEDED(hr);
}

BOOL ZELDispatchExGetProperty(IDispatchEx* object, const WCHAR* name, VARIANT* out) {
  if (!object || !name || !out) return FALSE;
  BSTR text = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  if (FAILED(hr)) return FALSE;
  VariantInit(out);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  hr = object->InvokeEx(id, 1033, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
  return SUCCEEDED(hr);
}
