// The web browser object: its COM faces (IWebBrowser2, embedding in place, view, connection
// point, services), its windows, the events it fires and its class factory.
#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/process.h>
#include <platform/text.h>
#include <platform/windowing.h>

#include <cstring>
#include <mutex>

#include "html/browser_internal.h"
#include "html/document.h"
#include "html/events.h"
#include "html/layout.h"
#include "html/parser.h"

namespace html {

namespace {

const char kEmbeddingClass[] = "Shell Embedding";
const char kViewClass[] = "Shell DocObject View";
const char kServerClass[] = "Internet Explorer_Server";


HRESULT SetBstr(BSTR* out, const Text& text) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

HRESULT SetVariantBool(VARIANT_BOOL* out, bool value) {
  if (!out) return E_POINTER;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

template <class T>
HRESULT SetValue(T* out, T value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) {
    // Each window of the browser fills its parent: the child follows.
    if (HWND child = GetWindow(window, GW_CHILD)) {
      RECT r;
      GetClientRect(window, &r);
      MoveWindow(child, 0, 0, r.right - r.left, r.bottom - r.top, TRUE);
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterWindowClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {kEmbeddingClass, kViewClass}) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = PlainWindowProc;
      wc.lpszClassName = name;
      wc.style = CS_GLOBALCLASS;
      RegisterClassA(&wc);
    }
  });
}

}  // namespace

Ref<WebBrowser> WebBrowser::Create() { return Ref<WebBrowser>::Adopt(new WebBrowser()); }

WebBrowser::WebBrowser() { behaviors_ = std::make_unique<BehaviorHost>(this); }

// IUnknown

HRESULT WebBrowser::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser || riid == IID_IWebBrowserApp ||
      riid == IID_IWebBrowser2)
    *object = static_cast<IWebBrowser2*>(this);
  else if (riid == IID_IOleObject)
    *object = static_cast<IOleObject*>(this);
  else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject)
    *object = static_cast<IOleInPlaceObject*>(this);
  else if (riid == IID_IOleInPlaceActiveObject)
    *object = static_cast<IOleInPlaceActiveObject*>(this);
  else if (riid == IID_IViewObject)
    *object = static_cast<IViewObject*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *object = static_cast<IConnectionPointContainer*>(this);
  else if (riid == IID_IServiceProvider)
    *object = static_cast<IServiceProvider*>(this);
  else if (riid == IID_IOleCommandTarget)
    *object = static_cast<IOleCommandTarget*>(this);
  else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
    *object = static_cast<IProvideClassInfo2*>(this);
  else if (riid == IID_IZelWebBrowser)
    *object = this;
  if (!*object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG WebBrowser::AddRef() { return ++refs_; }

ULONG WebBrowser::Release() {
  const ULONG left = --refs_;
  if (!left) delete this;
  return left;
}

// IDispatch: the browser's members by name, for hosts that script it.

namespace {
struct NamedMember {
  const char16_t* name;
  DISPID id;
};
constexpr NamedMember kMembers[] = {
    {u"GoBack", 100},          {u"GoForward", 101},       {u"GoHome", 102},        {u"Navigate", 104},
    {u"Refresh", -550},        {u"Refresh2", 105},        {u"Stop", 106},          {u"Application", 200},
    {u"Document", 203},        {u"TopLevelContainer", 204}, {u"LocationName", 210}, {u"LocationURL", 211},
    {u"Busy", 212},            {u"HWND", -515},           {u"Visible", 402},       {u"StatusText", 404},
    {u"Navigate2", 500},       {u"ExecWB", 502},          {u"ReadyState", -525},   {u"Silent", 551},
    {u"RegisterAsBrowser", 552}, {u"RegisterAsDropTarget", 553},
};
}  // namespace

HRESULT WebBrowser::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}
HRESULT WebBrowser::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT WebBrowser::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const NamedMember& m : kMembers)
      if (_wcsicmp(names[i], m.name) == 0) ids[i] = m.id;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT WebBrowser::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*) {
  // Arguments in script order (the call gives them last first).
  const UINT n = params ? params->cArgs : 0;
  auto arg = [&](UINT i) -> VARIANT* {
    return i < n ? &params->rgvarg[n - 1 - i] : nullptr;
  };
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  auto opt = [&](UINT i) { return arg(i) ? arg(i) : &missing; };
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  auto setBool = [&](bool value) {
    if (result) {
      result->vt = VT_BOOL;
      result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
  };
  auto argBool = [&]() { return arg(0) && ArgBool(*arg(0)); };
  switch (id) {
    case 100: return GoBack();
    case 101: return GoForward();
    case 102: return GoHome();
    case 104:
    case 500: {
      if (!arg(0)) return DISP_E_BADPARAMCOUNT;
      VARIANT url;
      VariantInit(&url);
      SetText(&url, ArgText(*arg(0)));
      const HRESULT hr = Navigate2(&url, opt(1), opt(2), opt(3), opt(4));
      VariantClear(&url);
      return hr;
    }
    case -550: return Refresh();
    case 105: return Refresh2(opt(0));
    case 106: return Stop();
    case 200:
    case 203: {
      IDispatch* d = nullptr;
      const HRESULT hr = id == 200 ? get_Application(&d) : get_Document(&d);
      if (FAILED(hr)) return hr;
      if (result) {
        result->vt = VT_DISPATCH;
        result->pdispVal = d;
      } else if (d) {
        d->Release();
      }
      return S_OK;
    }
    case 204: return setBool(!top_);
    case 210:
    case 211: {
      BSTR text = nullptr;
      const HRESULT hr = id == 210 ? get_LocationName(&text) : get_LocationURL(&text);
      if (FAILED(hr)) return hr;
      if (result) {
        result->vt = VT_BSTR;
        result->bstrVal = text;
      } else {
        SysFreeString(text);
      }
      return S_OK;
    }
    case 212: return setBool(busy_);
    case -515: {
      SHANDLE_PTR h = 0;
      get_HWND(&h);
      return SetLong(result, static_cast<LONG>(h));
    }
    case 402:
      if (put) return put_Visible(argBool() ? VARIANT_TRUE : VARIANT_FALSE);
      return setBool(visible_);
    case 404:
      if (put) {
        statusText_ = arg(0) ? ArgText(*arg(0)) : Text();
        return S_OK;
      }
      return SetText(result, statusText_);
    case 502: {
      if (!arg(0)) return DISP_E_BADPARAMCOUNT;
      return ExecWB(static_cast<OLECMDID>(ArgLong(*arg(0))),
                    static_cast<OLECMDEXECOPT>(arg(1) ? ArgLong(*arg(1)) : 0), arg(2), result);
    }
    case -525: return SetLong(result, readyState_);
    case 551:
      if (put) return put_Silent(argBool() ? VARIANT_TRUE : VARIANT_FALSE);
      return setBool(silent_);
    case 552:
      if (put) return put_RegisterAsBrowser(argBool() ? VARIANT_TRUE : VARIANT_FALSE);
      return setBool(registerAsBrowser_);
    case 553:
      if (put) return put_RegisterAsDropTarget(argBool() ? VARIANT_TRUE : VARIANT_FALSE);
      return setBool(registerAsDropTarget_);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// IWebBrowser

HRESULT WebBrowser::GoBack() {
  auto entry = travelLog().Relative(-1);
  return entry ? TravelTo(entry) : E_FAIL;
}

HRESULT WebBrowser::GoForward() {
  auto entry = travelLog().Relative(1);
  return entry ? TravelTo(entry) : E_FAIL;
}

HRESULT WebBrowser::TravelTo(const std::shared_ptr<TravelEntry>& entry) {
  if (!entry) return E_INVALIDARG;
  Request request;
  request.url = entry->url;
  request.travel = entry;
  return top()->StartNavigation(std::move(request));
}

HRESULT WebBrowser::GoHome() {
  Request request;
  request.url = u"about:blank";
  return StartNavigation(std::move(request));
}

HRESULT WebBrowser::GoSearch() { return E_NOTIMPL; }

HRESULT WebBrowser::Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData,
                             VARIANT* headers) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = url;
  return Navigate2(&v, flags, targetFrameName, postData, headers);
}

namespace {
// An optional argument, read through a VT_BYREF wrapper.
const VARIANT* Value(const VARIANT* v) {
  if (!v) return nullptr;
  if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND))
    return nullptr;
  return v;
}
}  // namespace

HRESULT WebBrowser::Navigate2(VARIANT* url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData,
                              VARIANT* headers) {
  const VARIANT* u = Value(url);
  if (!u) return E_INVALIDARG;
  Request request;
  request.url = ArgText(*u);
  if (request.url.empty()) return E_INVALIDARG;
  if (const VARIANT* f = Value(flags)) request.flags = static_cast<DWORD>(ArgLong(*f));
  if (const VARIANT* t = Value(targetFrameName)) request.target = ArgText(*t);
  if (const VARIANT* h = Value(headers)) request.headers = ArgText(*h);
  if (const VARIANT* p = Value(postData)) {
    // The body: a byte array (as the platform passes it), else text.
    if ((p->vt & VT_ARRAY) && p->parray) {
      SAFEARRAY* array = (p->vt & VT_BYREF) ? *p->pparray : p->parray;
      void* data = nullptr;
      if (array && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        const ULONG size = array->rgsabound[0].cElements * array->cbElements;
        request.postData.assign(static_cast<const char*>(data), size);
        SafeArrayUnaccessData(array);
      }
    } else if (p->vt == VT_BSTR) {
      request.postData = ToUtf8(BstrText(p->bstrVal));
    }
  }
  return StartNavigation(std::move(request));
}

HRESULT WebBrowser::Refresh() { return Refresh2(nullptr); }

HRESULT WebBrowser::Refresh2(VARIANT*) {
  if (url_.empty()) return E_FAIL;
  Request request;
  request.url = url_;
  request.refresh = true;
  return StartNavigation(std::move(request));
}

HRESULT WebBrowser::get_Application(IDispatch** value) {
  if (!value) return E_POINTER;
  *value = dispatch();
  AddRef();
  return S_OK;
}

HRESULT WebBrowser::get_Parent(IDispatch** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (top_) return get_Application(value);
  if (site_) site_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(value));
  return S_OK;
}

HRESULT WebBrowser::get_Container(IDispatch** value) {
  if (value) *value = nullptr;
  return S_OK;
}

HRESULT WebBrowser::get_Document(IDispatch** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!window_ || !window_->document()) return S_FALSE;
  *value = static_cast<IHTMLDocument2*>(window_->document());
  (*value)->AddRef();
  return S_OK;
}

HRESULT WebBrowser::get_TopLevelContainer(VARIANT_BOOL* value) { return SetVariantBool(value, !top_); }
HRESULT WebBrowser::get_Type(BSTR* value) { return SetBstr(value, u"HTML Document"); }

HRESULT WebBrowser::Place(LONG left, LONG top, LONG width, LONG height) {
  position_ = RECT{left, top, left + width, top + height};
  PlaceWindows();
  return S_OK;
}
LONG WebBrowser::width() const { return position_.right - position_.left; }
LONG WebBrowser::height() const { return position_.bottom - position_.top; }
HRESULT WebBrowser::get_Left(LONG* value) { return SetValue(value, position_.left); }
HRESULT WebBrowser::put_Left(LONG value) { return Place(value, position_.top, width(), height()); }
HRESULT WebBrowser::get_Top(LONG* value) { return SetValue(value, position_.top); }
HRESULT WebBrowser::put_Top(LONG value) { return Place(position_.left, value, width(), height()); }
HRESULT WebBrowser::get_Width(LONG* value) { return SetValue(value, width()); }
HRESULT WebBrowser::put_Width(LONG value) { return Place(position_.left, position_.top, value, height()); }
HRESULT WebBrowser::get_Height(LONG* value) { return SetValue(value, height()); }
HRESULT WebBrowser::put_Height(LONG value) { return Place(position_.left, position_.top, width(), value); }

HRESULT WebBrowser::get_LocationName(BSTR* value) {
  Text title;
  if (window_ && window_->document()) {
    VARIANT t;
    VariantInit(&t);
    if (SUCCEEDED(window_->document()->VtCall(MemberDispid(std::string_view("title")), DISPATCH_PROPERTYGET, nullptr,
                                              0, &t)))
      title = ArgText(t);
    VariantClear(&t);
  }
  return SetBstr(value, title.empty() ? url_ : title);
}

HRESULT WebBrowser::get_LocationURL(BSTR* value) { return SetBstr(value, url_); }
HRESULT WebBrowser::get_Busy(VARIANT_BOOL* value) { return SetVariantBool(value, busy_); }

// IWebBrowserApp

HRESULT WebBrowser::Quit() { return E_NOTIMPL; }

HRESULT WebBrowser::ClientToWindow(int* width, int* height) {
  if (!width || !height) return E_POINTER;
  return S_OK;
}

HRESULT WebBrowser::PutProperty(BSTR property, VARIANT value) {
  if (!property) return E_INVALIDARG;
  VARIANT& slot = properties_[BstrText(property)];
  VariantClear(&slot);
  return VariantCopy(&slot, &value);
}

HRESULT WebBrowser::GetProperty(BSTR property, VARIANT* value) {
  if (!property || !value) return E_INVALIDARG;
  VariantInit(value);
  auto found = properties_.find(BstrText(property));
  return found == properties_.end() ? S_OK : VariantCopy(value, &found->second);
}

HRESULT WebBrowser::get_Name(BSTR* value) { return SetBstr(value, u"Web Browser"); }

HRESULT WebBrowser::get_HWND(SHANDLE_PTR* value) {
  if (!value) return E_POINTER;
  *value = reinterpret_cast<SHANDLE_PTR>(top()->embedding_);
  return top()->embedding_ ? S_OK : E_FAIL;
}

HRESULT WebBrowser::get_FullName(BSTR* value) {
  if (value) *value = nullptr;
  return E_NOTIMPL;
}
HRESULT WebBrowser::get_Path(BSTR* value) {
  if (value) *value = nullptr;
  return E_NOTIMPL;
}

HRESULT WebBrowser::get_Visible(VARIANT_BOOL* value) { return SetVariantBool(value, visible_); }
HRESULT WebBrowser::put_Visible(VARIANT_BOOL value) {
  visible_ = value != VARIANT_FALSE;
  if (embedding_) ShowWindow(embedding_, visible_ ? SW_SHOW : SW_HIDE);
  FireBool(DISPID_ONVISIBLE, visible_);
  return S_OK;
}
HRESULT WebBrowser::get_StatusBar(VARIANT_BOOL* value) { return SetVariantBool(value, statusBar_); }
HRESULT WebBrowser::put_StatusBar(VARIANT_BOOL value) {
  statusBar_ = value != VARIANT_FALSE;
  FireBool(DISPID_ONSTATUSBAR, statusBar_);
  return S_OK;
}
HRESULT WebBrowser::get_StatusText(BSTR* value) { return SetBstr(value, statusText_); }
HRESULT WebBrowser::put_StatusText(BSTR value) {
  statusText_ = BstrText(value);
  FireText(DISPID_STATUSTEXTCHANGE, statusText_);
  return S_OK;
}
HRESULT WebBrowser::get_ToolBar(int* value) { return SetValue(value, toolBar_); }
HRESULT WebBrowser::put_ToolBar(int value) {
  toolBar_ = value;
  FireBool(DISPID_ONTOOLBAR, value != 0);
  return S_OK;
}
HRESULT WebBrowser::get_MenuBar(VARIANT_BOOL* value) { return SetVariantBool(value, menuBar_); }
HRESULT WebBrowser::put_MenuBar(VARIANT_BOOL value) {
  menuBar_ = value != VARIANT_FALSE;
  FireBool(DISPID_ONMENUBAR, menuBar_);
  return S_OK;
}
HRESULT WebBrowser::get_FullScreen(VARIANT_BOOL* value) { return SetVariantBool(value, fullScreen_); }
HRESULT WebBrowser::put_FullScreen(VARIANT_BOOL value) {
  fullScreen_ = value != VARIANT_FALSE;
  FireBool(DISPID_ONFULLSCREEN, fullScreen_);
  return S_OK;
}

// IWebBrowser2

HRESULT WebBrowser::QueryStatusWB(OLECMDID command, OLECMDF* status) {
  if (!status) return E_POINTER;
  switch (command) {
    case OLECMDID_REFRESH:
    case OLECMDID_STOP:
    case OLECMDID_OPTICAL_ZOOM:
    case OLECMDID_OPTICAL_GETZOOMRANGE:
      *status = static_cast<OLECMDF>(OLECMDF_SUPPORTED | OLECMDF_ENABLED);
      return S_OK;
    default:
      *status = static_cast<OLECMDF>(0);
      return S_OK;
  }
}

HRESULT WebBrowser::ExecWB(OLECMDID command, OLECMDEXECOPT, VARIANT* in, VARIANT* out) {
  switch (command) {
    case OLECMDID_OPTICAL_ZOOM:
      if (in && in->vt != VT_EMPTY) {
        const LONG zoom = ArgLong(*in, -1);
        if (zoom < 10 || zoom > 1000) return E_INVALIDARG;
        top()->zoom_ = zoom;
        if (top()->pageView_) top()->pageView_->SetZoom(zoom);
      }
      if (out) {
        VariantClear(out);
        out->vt = VT_I4;
        out->lVal = top()->zoom_;
      }
      return S_OK;
    case OLECMDID_OPTICAL_GETZOOMRANGE:
      if (out) {
        VariantClear(out);
        out->vt = VT_I4;
        out->lVal = MAKELONG(10, 1000);
      }
      return S_OK;
    case OLECMDID_REFRESH:
      return Refresh();
    case OLECMDID_STOP:
      return Stop();
    case OLECMDID_PRINT:
    case OLECMDID_PRINTPREVIEW:
    case OLECMDID_PAGESETUP:
    case OLECMDID_PRINT2:
    case OLECMDID_PRINTPREVIEW2:
      BrowserLog("ExecWB: printing, print preview and page set-up are not supported (command " +
          std::to_string(static_cast<int>(command)) + ")");
      return OLECMDERR_E_NOTSUPPORTED;
    default:
      return OLECMDERR_E_NOTSUPPORTED;
  }
}

HRESULT WebBrowser::ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) { return E_NOTIMPL; }

HRESULT WebBrowser::get_ReadyState(READYSTATE* value) { return SetValue(value, readyState_); }

HRESULT WebBrowser::get_Offline(VARIANT_BOOL* value) { return SetVariantBool(value, offline_); }
HRESULT WebBrowser::put_Offline(VARIANT_BOOL value) {
  offline_ = value != VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowser::get_Silent(VARIANT_BOOL* value) { return SetVariantBool(value, silent_); }
HRESULT WebBrowser::put_Silent(VARIANT_BOOL value) {
  silent_ = value != VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowser::get_RegisterAsBrowser(VARIANT_BOOL* value) { return SetVariantBool(value, registerAsBrowser_); }
HRESULT WebBrowser::put_RegisterAsBrowser(VARIANT_BOOL value) {
  registerAsBrowser_ = value != VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowser::get_RegisterAsDropTarget(VARIANT_BOOL* value) {
  return SetVariantBool(value, registerAsDropTarget_);
}
HRESULT WebBrowser::put_RegisterAsDropTarget(VARIANT_BOOL value) {
  registerAsDropTarget_ = value != VARIANT_FALSE;
  return S_OK;
}
HRESULT WebBrowser::get_TheaterMode(VARIANT_BOOL* value) { return SetVariantBool(value, theater_); }
HRESULT WebBrowser::put_TheaterMode(VARIANT_BOOL value) {
  theater_ = value != VARIANT_FALSE;
  FireBool(DISPID_ONTHEATERMODE, theater_);
  return S_OK;
}
HRESULT WebBrowser::get_AddressBar(VARIANT_BOOL* value) { return SetVariantBool(value, addressBar_); }
HRESULT WebBrowser::put_AddressBar(VARIANT_BOOL value) {
  addressBar_ = value != VARIANT_FALSE;
  FireBool(DISPID_ONADDRESSBAR, addressBar_);
  return S_OK;
}
HRESULT WebBrowser::get_Resizable(VARIANT_BOOL* value) { return SetVariantBool(value, resizable_); }
HRESULT WebBrowser::put_Resizable(VARIANT_BOOL value) {
  resizable_ = value != VARIANT_FALSE;
  FireBool(DISPID_WINDOWSETRESIZABLE, resizable_);
  return S_OK;
}

// IOleObject

HRESULT WebBrowser::SetClientSite(IOleClientSite* site) {
  site_ = site;
  uiHandler_ = Ref<IDocHostUIHandler>();
  inPlaceSite_ = Ref<IOleInPlaceSite>();
  if (site) {
    site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(uiHandler_.Out()));
    site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(inPlaceSite_.Out()));
    // The registry roots the host wants its settings read from.
    Ref<IDocHostUIHandler2> handler2;
    site->QueryInterface(IID_IDocHostUIHandler2, reinterpret_cast<void**>(handler2.Out()));
    LPOLESTR key = nullptr;
    if (handler2 && SUCCEEDED(handler2->GetOverrideKeyPath(&key, 0)) && key) optionKeyPath_ = key;
    else if (uiHandler_ && SUCCEEDED(uiHandler_->GetOptionKeyPath(&key, 0)) && key) optionKeyPath_ = key;
    CoTaskMemFree(key);
  }
  if (window_) window_->SetSite(site);
  return S_OK;
}

HRESULT WebBrowser::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = site_.get();
  if (*site) (*site)->AddRef();
  return S_OK;
}

HRESULT WebBrowser::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT WebBrowser::Close(DWORD) {
  if (closed_) return S_OK;
  Ref<WebBrowser> hold(this);
  closed_ = true;
  InPlaceDeactivate();
  Teardown();
  return S_OK;
}

HRESULT WebBrowser::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT WebBrowser::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
HRESULT WebBrowser::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT WebBrowser::GetClipboardData(DWORD, IDataObject** data) {
  if (data) *data = nullptr;
  return E_NOTIMPL;
}

HRESULT WebBrowser::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT position) {
  if (closed_) return E_UNEXPECTED;
  if (site && site != site_.get()) SetClientSite(site);
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE: {
      if (!inPlace_) {
        if (inPlaceSite_ && inPlaceSite_->CanInPlaceActivate() != S_OK) return E_FAIL;
        RECT rect = position ? *position : RECT{0, 0, 0, 0};
        HWND host = parent;
        if (inPlaceSite_) {
          inPlaceSite_->OnInPlaceActivate();
          HWND siteWindow = nullptr;
          if (!host && SUCCEEDED(inPlaceSite_->GetWindow(&siteWindow))) host = siteWindow;
          Ref<IOleInPlaceFrame> frame;
          Ref<IOleInPlaceUIWindow> document;
          RECT pos{}, clip{};
          OLEINPLACEFRAMEINFO info{sizeof(OLEINPLACEFRAMEINFO), FALSE, nullptr, nullptr, 0};
          if (SUCCEEDED(inPlaceSite_->GetWindowContext(frame.Out(), document.Out(), &pos, &clip, &info)) && !position)
            rect = pos;
        }
        if (!host) return E_INVALIDARG;
        CreateWindows(host, rect);
        inPlace_ = true;
        // The host may put a drop target of its own in place of the page's.
        if (uiHandler_) uiHandler_->GetDropTarget(nullptr, dropTarget_.Out());
      } else if (position) {
        SetObjectRects(position, position);
      }
      if (verb == OLEIVERB_UIACTIVATE && !uiActive_) {
        uiActive_ = true;
        if (inPlaceSite_) inPlaceSite_->OnUIActivate();
        if (uiHandler_) uiHandler_->ShowUI(DOCHOSTUITYPE_BROWSE, this, this, nullptr, nullptr);
        if (server_) SetFocus(server_);
      }
      if (embedding_ && visible_) ShowWindow(embedding_, SW_SHOW);
      if (site_) site_->ShowObject();
      return S_OK;
    }
    case OLEIVERB_HIDE:
      if (embedding_) ShowWindow(embedding_, SW_HIDE);
      return S_OK;
    default:
      return OLEOBJ_E_INVALIDVERB;
  }
}

HRESULT WebBrowser::EnumVerbs(IEnumOLEVERB** verbs) {
  if (verbs) *verbs = nullptr;
  return OLEOBJ_E_NOVERBS;
}
HRESULT WebBrowser::Update() { return S_OK; }
HRESULT WebBrowser::IsUpToDate() { return S_OK; }
HRESULT WebBrowser::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WebBrowser;
  return S_OK;
}
HRESULT WebBrowser::GetUserType(DWORD, LPOLESTR* type) {
  if (type) *type = nullptr;
  return E_NOTIMPL;
}
HRESULT WebBrowser::SetExtent(DWORD, SIZEL* size) {
  if (!size) return E_INVALIDARG;
  extent_ = *size;
  return S_OK;
}
HRESULT WebBrowser::GetExtent(DWORD, SIZEL* size) {
  if (!size) return E_INVALIDARG;
  *size = extent_;
  return S_OK;
}
HRESULT WebBrowser::Advise(IAdviseSink*, DWORD* connection) {
  if (connection) *connection = 0;
  return E_NOTIMPL;
}
HRESULT WebBrowser::Unadvise(DWORD) { return E_NOTIMPL; }
HRESULT WebBrowser::EnumAdvise(IEnumSTATDATA** advises) {
  if (advises) *advises = nullptr;
  return E_NOTIMPL;
}
HRESULT WebBrowser::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT | OLEMISC_RECOMPOSEONRESIZE;
  return S_OK;
}
HRESULT WebBrowser::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject

HRESULT WebBrowser::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = embedding_;
  return embedding_ ? S_OK : E_FAIL;
}

HRESULT WebBrowser::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT WebBrowser::InPlaceDeactivate() {
  if (!inPlace_) return S_OK;
  UIDeactivate();
  inPlace_ = false;
  DestroyWindows();
  dropTarget_ = Ref<IDropTarget>();
  if (inPlaceSite_) inPlaceSite_->OnInPlaceDeactivate();
  return S_OK;
}

HRESULT WebBrowser::UIDeactivate() {
  if (!uiActive_) return S_OK;
  uiActive_ = false;
  if (uiHandler_) uiHandler_->HideUI();
  if (inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT WebBrowser::SetObjectRects(LPCRECT position, LPCRECT) {
  if (!position) return E_INVALIDARG;
  position_ = *position;
  PlaceWindows();
  return S_OK;
}

HRESULT WebBrowser::ReactivateAndUndo() { return E_NOTIMPL; }

HRESULT WebBrowser::TranslateAccelerator(LPMSG message) {
  if (!message) return E_INVALIDARG;
  // The host sees keystrokes first; what it does not take goes on as usual.
  if (uiHandler_ && uiHandler_->TranslateAccelerator(message, nullptr, 0) == S_OK) return S_OK;
  return S_FALSE;
}

HRESULT WebBrowser::OnFrameWindowActivate(BOOL activate) {
  return uiHandler_ ? uiHandler_->OnFrameWindowActivate(activate) : S_OK;
}
HRESULT WebBrowser::OnDocWindowActivate(BOOL activate) {
  return uiHandler_ ? uiHandler_->OnDocWindowActivate(activate) : S_OK;
}
HRESULT WebBrowser::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT WebBrowser::EnableModeless(BOOL) { return S_OK; }

// IViewObject: the page's pixels, as the server window shows them, drawn at the bounds' top left.

HRESULT WebBrowser::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw, LPCRECTL bounds, LPCRECTL,
                         BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!draw || !bounds) return E_INVALIDARG;
  Document* document = window_ && !window_->closed() ? window_->document() : nullptr;
  if (!document) return S_OK;
  const int saved = SaveDC(draw);
  IntersectClipRect(draw, bounds->left, bounds->top, bounds->right, bounds->bottom);
  OffsetViewportOrgEx(draw, bounds->left, bounds->top, nullptr);
  document->layout().Paint(draw, RECT{0, 0, bounds->right - bounds->left, bounds->bottom - bounds->top});
  RestoreDC(draw, saved);
  return S_OK;
}
HRESULT WebBrowser::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
  if (colors) *colors = nullptr;
  return S_FALSE;
}
HRESULT WebBrowser::Freeze(DWORD, LONG, void*, DWORD* freeze) {
  if (freeze) *freeze = 0;
  return E_NOTIMPL;
}
HRESULT WebBrowser::Unfreeze(DWORD) { return E_NOTIMPL; }
HRESULT WebBrowser::SetAdvise(DWORD, DWORD, IAdviseSink*) { return E_NOTIMPL; }
HRESULT WebBrowser::GetAdvise(DWORD*, DWORD*, IAdviseSink** sink) {
  if (sink) *sink = nullptr;
  return E_NOTIMPL;
}

// IConnectionPointContainer

HRESULT WebBrowser::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points) *points = nullptr;
  return E_NOTIMPL;
}

HRESULT WebBrowser::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (riid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
  // Frames fire through the top browser; their own point is the top one's.
  WebBrowser* owner = top();
  if (!owner->events_) owner->events_ = new ConnectionPoint(owner, DIID_DWebBrowserEvents2);
  *point = owner->events_;
  (*point)->AddRef();
  return S_OK;
}

// IServiceProvider

HRESULT WebBrowser::QueryService(REFGUID service, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (service == SID_STravelLogCursor || service == IID_ITravelLogStg) {
    Ref<IUnknown> log = Ref<IUnknown>::Adopt(CreateTravelLogService(top()));
    return log->QueryInterface(riid, object);
  }
  Ref<IServiceProvider> provider;
  if (site() && SUCCEEDED(site()->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(provider.Out()))) &&
      provider)
    return provider->QueryService(service, riid, object);
  return E_NOINTERFACE;
}

// IOleCommandTarget

HRESULT WebBrowser::QueryStatus(const GUID* group, ULONG count, OLECMD commands[], OLECMDTEXT*) {
  if (group) return OLECMDERR_E_UNKNOWNGROUP;
  for (ULONG i = 0; i < count; ++i) {
    OLECMDF status;
    QueryStatusWB(static_cast<OLECMDID>(commands[i].cmdID), &status);
    commands[i].cmdf = status;
  }
  return S_OK;
}

HRESULT WebBrowser::Exec(const GUID* group, DWORD command, DWORD options, VARIANT* in, VARIANT* out) {
  if (group) return OLECMDERR_E_UNKNOWNGROUP;
  if (command == OLECMDID_ONUNLOAD) {
    // May the page go? Its onbeforeunload has the say; without a user to ask, it may.
    bool proceed = true;
    if (window_ && !window_->closed()) FireWindowEvent(window_.get(), u"beforeunload", nullptr);
    if (out) {
      VariantClear(out);
      out->vt = VT_BOOL;
      out->boolVal = proceed ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
  }
  return ExecWB(static_cast<OLECMDID>(command), static_cast<OLECMDEXECOPT>(options), in, out);
}

// IProvideClassInfo2

HRESULT WebBrowser::GetClassInfo(ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT WebBrowser::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = DIID_DWebBrowserEvents2;
  return S_OK;
}

// Windows.

void WebBrowser::CreateWindows(HWND parent, const RECT& position) {
  RegisterWindowClasses();
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ServerWindowProc;
    wc.lpszClassName = kServerClass;
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    RegisterClassA(&wc);
  });
  parent_ = parent;
  position_ = position;
  const int width = position.right - position.left, height = position.bottom - position.top;
  embedding_ = CreateWindowExA(0, kEmbeddingClass, "", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, position.left,
                               position.top, width, height, parent, nullptr, nullptr, nullptr);
  view_ = CreateWindowExA(0, kViewClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height, embedding_,
                          nullptr, nullptr, nullptr);
  server_ = CreateWindowExA(0, kServerClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_TABSTOP, 0, 0, width,
                            height, view_, nullptr, nullptr, nullptr);
  if (server_) SetWindowLongPtrA(server_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (server_ && !top_) {
    pageView_ = std::make_unique<PageView>(server_);
    pageView_->contextMenu = [this](POINT at, Element* element) { ContextMenu(at, element); };
    pageView_->translateAccelerator = [this](const MSG& message) {
      if (!uiHandler_) return false;
      static const GUID kNoGroup{};
      MSG copy = message;
      return uiHandler_->TranslateAccelerator(&copy, &kNoGroup, 0) == S_OK;
    };
    pageView_->SetZoom(zoom_);
    pageView_->SetWindow(window_.get());
  }
}

void WebBrowser::DestroyWindows() {
  pageView_.reset();
  if (server_ && IsWindow(server_)) SetWindowLongPtrA(server_, GWLP_USERDATA, 0);
  if (embedding_ && IsWindow(embedding_)) DestroyWindow(embedding_);
  embedding_ = view_ = server_ = nullptr;
}

void WebBrowser::PlaceWindows() {
  if (!embedding_) return;
  MoveWindow(embedding_, position_.left, position_.top, position_.right - position_.left,
             position_.bottom - position_.top, TRUE);
  RECT r;
  GetClientRect(embedding_, &r);
  MoveWindow(view_, 0, 0, r.right, r.bottom, TRUE);
  MoveWindow(server_, 0, 0, r.right, r.bottom, TRUE);
}

LRESULT CALLBACK WebBrowser::ServerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The page takes every key itself (Tab moves between its elements, Enter and the arrows belong to
  // its inputs), so a dialog manager on the way passes them on.
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
  auto* browser = reinterpret_cast<WebBrowser*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (browser && browser->pageView_) {
    Ref<WebBrowser> hold(browser);
    if (browser->window_ && browser->pageView_->window() != browser->window_.get())
      browser->pageView_->SetWindow(browser->window_.get());
    browser->pageView_->scrollBars = !(browser->hostFlags_ & DOCHOSTUIFLAG_SCROLL_NO);
    LRESULT result = 0;
    if (browser->pageView_->Handle(message, wParam, lParam, &result)) return result;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void WebBrowser::ContextMenu(POINT point, Element* element) {
  if (!element || !uiHandler_) return;
  POINT screen = point;
  if (server_) ClientToScreen(server_, &screen);
  uiHandler_->ShowContextMenu(CONTEXT_MENU_DEFAULT, &screen, static_cast<IOleCommandTarget*>(this),
                              static_cast<IHTMLElement*>(element));
}

// Events.

namespace {

struct EventArgs {
  std::vector<VARIANT> values;  // script order; reversed for the call
  void Dispatch(IDispatch* d) {
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    values.push_back(v);
  }
  void Ref(VARIANT* target) {
    VARIANT v;
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = target;
    values.push_back(v);
  }
  void BoolRef(VARIANT_BOOL* target) {
    VARIANT v;
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = target;
    values.push_back(v);
  }
  void Plain(const VARIANT& v) { values.push_back(v); }
  DISPPARAMS Params() {
    reversed.assign(values.rbegin(), values.rend());
    return DISPPARAMS{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  }
  std::vector<VARIANT> reversed;
};

VARIANT TextVariant(const Text& text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

}  // namespace

bool WebBrowser::FireBeforeNavigate2(const Request& request) {
  ConnectionPoint* point = top()->events_;
  if (!point) return true;
  Ref<IConnectionPoint> hold(point);
  ScopedVariant url, flags, frame, post, headers;
  url.v = TextVariant(request.url);
  flags.v.vt = VT_I4;
  flags.v.lVal = static_cast<LONG>(request.flags);
  frame.v = TextVariant(request.target);
  if (!request.postData.empty()) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(request.postData.size()));
    void* data = nullptr;
    if (array && SUCCEEDED(SafeArrayAccessData(array, &data))) {
      std::memcpy(data, request.postData.data(), request.postData.size());
      SafeArrayUnaccessData(array);
    }
    post.v.vt = VT_ARRAY | VT_UI1;
    post.v.parray = array;
  }
  headers.v = TextVariant(request.headers);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  EventArgs args;
  args.Dispatch(dispatch());
  args.Ref(&url.v);
  args.Ref(&flags.v);
  args.Ref(&frame.v);
  args.Ref(&post.v);
  args.Ref(&headers.v);
  args.BoolRef(&cancel);
  DISPPARAMS params = args.Params();
  point->Invoke(DISPID_BEFORENAVIGATE2, &params);
  return cancel == VARIANT_FALSE;
}

namespace {
void FireUrlEvent(ConnectionPoint* point, DISPID id, IDispatch* browser, const Text& url) {
  if (!point) return;
  Ref<IConnectionPoint> hold(point);
  ScopedVariant u;
  u.v = TextVariant(url);
  EventArgs args;
  args.Dispatch(browser);
  args.Ref(&u.v);
  DISPPARAMS params = args.Params();
  point->Invoke(id, &params);
}
}  // namespace

void WebBrowser::FireNavigateComplete2(const Text& url) {
  FireUrlEvent(top()->events_, DISPID_NAVIGATECOMPLETE2, dispatch(), url);
}

void WebBrowser::FireDocumentComplete(const Text& url) {
  FireUrlEvent(top()->events_, DISPID_DOCUMENTCOMPLETE, dispatch(), url);
}

bool WebBrowser::FireNavigateError(const Text& url, LONG status) {
  ConnectionPoint* point = top()->events_;
  if (!point) return false;
  Ref<IConnectionPoint> hold(point);
  ScopedVariant u, frame, code;
  u.v = TextVariant(url);
  frame.v = TextVariant(frameElement_ && frameElement_->GetAttribute(u"name") ? *frameElement_->GetAttribute(u"name")
                                                                             : Text());
  code.v.vt = VT_I4;
  code.v.lVal = status;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  EventArgs args;
  args.Dispatch(dispatch());
  args.Ref(&u.v);
  args.Ref(&frame.v);
  args.Ref(&code.v);
  args.BoolRef(&cancel);
  DISPPARAMS params = args.Params();
  point->Invoke(DISPID_NAVIGATEERROR, &params);
  return cancel != VARIANT_FALSE;
}

namespace {
// Fires `id` at the sinks of `point` with plain arguments (script order).
void FireValues(ConnectionPoint* point, DISPID id, std::vector<VARIANT> values) {
  if (!point) return;
  Ref<IConnectionPoint> hold(point);
  EventArgs args;
  for (const VARIANT& v : values) args.Plain(v);
  DISPPARAMS params = args.Params();
  point->Invoke(id, &params);
}
VARIANT Long(LONG value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT Bool(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
}  // namespace

void WebBrowser::FireSimple(DISPID id) { FireValues(top()->events_, id, {}); }

void WebBrowser::FireText(DISPID id, const Text& text) {
  ScopedVariant t;
  t.v = TextVariant(text);
  FireValues(top()->events_, id, {t.v});
}

void WebBrowser::FireProgress(LONG progress, LONG maximum) {
  FireValues(top()->events_, DISPID_PROGRESSCHANGE, {Long(progress), Long(maximum)});
}

void WebBrowser::FireCommandState(LONG command, bool enabled) {
  FireValues(top()->events_, DISPID_COMMANDSTATECHANGE, {Long(command), Bool(enabled)});
}

void WebBrowser::FireBool(DISPID id, bool value) { FireValues(top()->events_, id, {Bool(value)}); }

void WebBrowser::FireLong(DISPID id, LONG value) {
  VARIANT v = Long(value);
  if (id == DISPID_SETSECURELOCKICON) v.vt = VT_UI4;
  FireValues(top()->events_, id, {v});
}

bool WebBrowser::FireNewWindow(const Text& url, DWORD flags, Ref<IWebBrowser2>* browser) {
  ConnectionPoint* point = top()->events_;
  if (!point) return false;
  Ref<IConnectionPoint> hold(point);
  IDispatch* opened = nullptr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  const Text context = url_;
  std::vector<Ref<IDispatch>> withoutThree;
  {
    // NewWindow3 carries the URL; sinks that do not know it hear NewWindow2.
    EventArgs args;
    VARIANT pp;
    pp.vt = VT_BYREF | VT_DISPATCH;
    pp.ppdispVal = &opened;
    args.Plain(pp);
    args.BoolRef(&cancel);
    VARIANT f;
    f.vt = VT_UI4;
    f.ulVal = flags;
    args.Plain(f);
    ScopedVariant contextText, urlText;
    contextText.v = TextVariant(context);
    urlText.v = TextVariant(url);
    args.Plain(contextText.v);
    args.Plain(urlText.v);
    DISPPARAMS params = args.Params();
    point->Invoke(DISPID_NEWWINDOW3, &params, [&](IDispatch* sink, HRESULT answer) {
      if (answer == DISP_E_MEMBERNOTFOUND) withoutThree.emplace_back(sink);
    });
  }
  for (auto& sink : withoutThree) {
    if (cancel != VARIANT_FALSE || opened) break;
    EventArgs args;
    VARIANT pp;
    pp.vt = VT_BYREF | VT_DISPATCH;
    pp.ppdispVal = &opened;
    args.Plain(pp);
    args.BoolRef(&cancel);
    DISPPARAMS params = args.Params();
    VARIANT result;
    VariantInit(&result);
    UINT argErr = 0;
    sink->Invoke(DISPID_NEWWINDOW2, IID_NULL, 0x0409, DISPATCH_METHOD, &params, &result, nullptr, &argErr);
    VariantClear(&result);
  }
  Ref<IDispatch> answer = Ref<IDispatch>::Adopt(opened);
  if (cancel != VARIANT_FALSE) return false;
  if (answer) answer->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(browser->Out()));
  return true;
}

bool WebBrowser::FireWindowClosing(bool childWindow) { return FireFlagAndCancel(DISPID_WINDOWCLOSING, childWindow); }

bool WebBrowser::FireFileDownload(bool activeDocument) { return FireFlagAndCancel(DISPID_FILEDOWNLOAD, activeDocument); }

bool WebBrowser::FireFlagAndCancel(DISPID id, bool flag) {
  ConnectionPoint* point = top()->events_;
  if (!point) return true;
  Ref<IConnectionPoint> hold(point);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  EventArgs args;
  VARIANT value;
  value.vt = VT_BOOL;
  value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  args.Plain(value);
  args.BoolRef(&cancel);
  DISPPARAMS params = args.Params();
  point->Invoke(id, &params);
  return cancel == VARIANT_FALSE;
}

// The class object.

namespace {

class WebBrowserFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One object for the life of the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Ref<WebBrowser> browser = WebBrowser::Create();
    return browser->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

HRESULT RegisterWebBrowser() {
  static std::mutex lock;
  static bool registered = false;
  std::lock_guard<std::mutex> hold(lock);
  if (registered) return S_FALSE;
  static WebBrowserFactory factory;
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(CLSID_WebBrowser, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(hr)) registered = true;
  return hr;
}

}  // namespace html
