/*
 * Hosts a web browser object inside a container and turns its callbacks into page events whose
 * answers can decide what the browser does next. The browser obtains the site's roles through
 * QueryInterface and calls back through them; several callbacks read the container's flags to
 * choose between own mode (WB_ALLOWSZEL) and plain mode. The script object made by
 * ZELCreateGlobalFunctionsObject is what GetExternal and QueryService give out, and its calls go
 * through the process-wide function class or the added tables. ZELRendererCloseBrowser has to run
 * before the last Release, because the destructor lets go of the drag-and-drop objects only.
 */
#include "browser/renderer.h"

#include "browser/globaltables.h"

#include <platform/msgbox.h>
#include <platform/text.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/args.h"
#include "base/comptr.h"
#include "base/encodings.h"
#include "base/hosthooks.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/hostutil.h"
#include "browser/lookups.h"
#include "browser/siteservices.h"

namespace {

// Guards the browser message, the application key name and the list of global function tables. It
// is not recursive, so code that holds it must not call the public setters and getters below.
std::mutex g_lock;
std::string g_browserMessage;
std::string g_applicationKey = "ZELCC";
// While these are null, GlobalGetDispId and GlobalInvoke fall back to the plain forwarding lookup
// and the added tables.
ZELGetDispIDProc g_globalGetDispId = nullptr;
ZELInvokeProc g_globalInvoke = nullptr;

// Copies the converted text into a string so that the heap buffer can be freed here; null text
// gives an empty string.
std::string Ansi(const WCHAR* text) {
  if (!text) return std::string();
  char* converted = WideToAnsi(text, 0);
  std::string out = converted ? converted : "";
  HeapFreeExt(converted);
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one is found at every
// position and the loop would not end.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// The class routine is looked up on each call, not when the object is created, so objects made
// before ZELSetGlobalFunctionsClass use the class from then on.
HRESULT GlobalGetDispId(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  if (g_globalGetDispId) return g_globalGetDispId(object, name, grfdex, id);
  return ZELDispatchForwardGetDispID(object, name, grfdex, id);
}

// The list is created on first use. Callers must hold g_lock while they use the reference; code
// that only wants to read takes the copy from ZELGetGlobalFunctionTables.
std::vector<ZELInvokeProc>& GlobalTables() {
  static std::vector<ZELInvokeProc> tables;
  return tables;
}

HRESULT GlobalInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excep, IServiceProvider* caller) {
  // The class routine asks the added tables itself, at the end of its own chain.
  if (g_globalInvoke) return g_globalInvoke(object, id, lcid, flags, params, result, excep, caller);
  // Works on a copy, so g_lock is not held while a table runs and a table may itself call
  // functions that take the lock.
  std::vector<ZELInvokeProc> tables = ZELGetGlobalFunctionTables();
  // A create or destroy call has to reach every table, so no result ends the loop early and the
  // outcome is S_OK. An ordinary call stops at the first table that returns something other than
  // DISP_E_MEMBERNOTFOUND, even if that is an error.
  const bool lifecycle = (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) != 0;
  for (ZELInvokeProc table : tables) {
    const HRESULT hr = table(object, id, lcid, flags, params, result, excep, caller);
    if (!lifecycle && hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  return (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) ? S_OK : DISP_E_MEMBERNOTFOUND;
}

// Reads a property of an object through IDispatch (names of locale 2048).
bool ReadProperty(IDispatch* object, const WCHAR* name, VARIANT* out) {
  DISPID id = DISPID_UNKNOWN;
  auto* names = const_cast<LPOLESTR>(name);
  if (FAILED(object->GetIDsOfNames(IID_NULL, &names, 1, 2048, &id))) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return SUCCEEDED(object->Invoke(id, IID_NULL, 2048, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr));
}

// Gives 0 when the property is missing, cannot be read or does not convert to a 32-bit integer, so
// the caller cannot tell these cases from a real 0. The conversion is done in place, and the final
// clear frees whatever the variant then holds.
LONG ReadInt(IDispatch* object, const WCHAR* name) {
  VARIANT value;
  VariantInit(&value);
  LONG out = 0;
  if (ReadProperty(object, name, &value) && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4))) out = value.lVal;
  VariantClear(&value);
  return out;
}

// Works as ReadInt does, with an empty string for a property that is missing or does not convert.
std::string ReadText(IDispatch* object, const WCHAR* name) {
  VARIANT value;
  VariantInit(&value);
  std::string out;
  if (ReadProperty(object, name, &value) && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR)))
    out = Ansi(value.bstrVal);
  VariantClear(&value);
  return out;
}

}  // namespace

// The two flag words are fixed here from the WB flags passed in, while the callbacks read
// container->flags at the time of the call. An unset container is accepted; the drop target then
// gets a null window.
CZELRenderer::CZELRenderer(const ZELContainerPtr& owner, DWORD flags) : container(owner) {
  const bool own = (flags & WB_ALLOWSZEL) != 0;
  hostFlags = own ? kZELHostFlagsOwn : kZELHostFlagsPlain;
  if (!(flags & WB_ALLOWSSCROLLBAR)) hostFlags |= kDocHostFlagScrollNo;
  downloadFlags = own ? kZELDownloadFlagsOwn : kZELDownloadFlagsPlain;
  dropTarget = new CDropTarget(container.IsSet() ? container->window : nullptr);
  dropSource = new CDropSource;
}

// Drops the references taken by the constructor. The browser, script object and event sink are not
// touched here; ZELRendererCloseBrowser releases them.
CZELRenderer::~CZELRenderer() {
  dropTarget->Release();
  dropSource->Release();
}

// The site's own interfaces are cast one by one because each base has its own vtable pointer.
// IUnknown has to give the same pointer on every request, as COM compares objects by it, so it
// shares the IOleClientSite cast.
HRESULT CZELRenderer::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // These requests are passed to the browser or the script object, so the pointer returned belongs
  // to another object and carries that object's reference, not one of the renderer's.
  if (riid == IID_IWebBrowser2) return browser ? browser->QueryInterface(riid, object) : E_NOINTERFACE;
  if (riid == IID_IDispatch || riid == IID_IDispatchEx)
    return scriptObject ? scriptObject->QueryInterface(riid, object) : E_NOINTERFACE;
  if (riid == IID_IUnknown || riid == IID_IOleClientSite || riid == IID_IOleWindow)
    *object = static_cast<IOleClientSite*>(this);
  else if (riid == IID_IOleInPlaceSite)
    *object = static_cast<IOleInPlaceSite*>(this);
  else if (riid == IID_IOleCommandTarget)
    *object = static_cast<IOleCommandTarget*>(this);
  else if (riid == IID_IOleInPlaceFrame || riid == IID_IOleInPlaceUIWindow)
    *object = static_cast<IOleInPlaceFrame*>(this);
  else if (riid == IID_IOleControlSite)
    *object = static_cast<IOleControlSite*>(this);
  else if (riid == IID_IDocHostShowUI)
    *object = static_cast<IDocHostShowUI*>(this);
  else if (riid == IID_IDocHostUIHandler || riid == IID_IDocHostUIHandler2)
    *object = static_cast<IDocHostUIHandler2*>(this);
  else if (riid == IID_IServiceProvider)
    *object = static_cast<IServiceProvider*>(this);
  else
    return E_NOINTERFACE;
  // Reached only for the renderer's own interfaces; the forwarded requests have returned already.
  AddRef();
  return S_OK;
}

ULONG CZELRenderer::AddRef() {
  return static_cast<ULONG>(++refs_);
}

// The new count is kept in a local because the member is gone after the delete.
ULONG CZELRenderer::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// S_FALSE means that there is no container window or that its handle no longer names a window; in
// the second case the handle is written all the same.
HRESULT CZELRenderer::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = container.IsSet() ? container->window : nullptr;
  return (*window && IsWindow(*window)) ? S_OK : S_FALSE;
}

// Offers the renderer itself as the frame and the container's whole client area as both position
// and clip, so the page fills the window. Each output may be null and is then skipped. Without a
// window the rectangles are empty.
HRESULT CZELRenderer::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                       LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  HWND host = container.IsSet() ? container->window : nullptr;
  if (frame) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
  }
  // A null document window tells the browser that the frame window and the document window are the
  // same.
  if (document) *document = nullptr;
  RECT client{};
  if (host) GetClientRect(host, &client);
  if (position) *position = client;
  if (clip) *clip = client;
  if (info) {
    info->cb = 20;
    info->fMDIApp = FALSE;
    info->hwndFrame = host;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT CZELRenderer::GetExtendedControl(IDispatch** control) {
  if (!control) return E_INVALIDARG;
  // The renderer itself, as the object the browser talks to; its IDispatch is the script object's.
  *control = nullptr;
  return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(control)) == S_OK ? S_OK : E_NOINTERFACE;
}

HRESULT CZELRenderer::GetDropTarget(IDropTarget*, IDropTarget** target) {
  if (!target) return E_POINTER;
  // The container's target serves the page too.
  dropTarget->AddRef();
  *target = dropTarget;
  return S_OK;
}

// A plain-mode page gets S_OK with a null object, so its window.external is empty. The same
// happens once ZELRendererCloseBrowser has dropped the script object.
HRESULT CZELRenderer::GetExternal(IDispatch** external) {
  if (!external) return E_POINTER;
  *external = nullptr;
  // Only own-mode pages reach the host; through the renderer they reach the container's object.
  if (container.IsSet() && (container->flags & WB_ALLOWSZEL) && scriptObject)
    scriptObject->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(external));
  return S_OK;
}

// Passes the host flags, the tag namespaces and the style sheet to the browser. The strings are
// allocated as task memory because the browser frees them.
HRESULT CZELRenderer::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  info->cbSize = 20;
  info->dwFlags = hostFlags;
  info->dwDoubleClick = 0;
  std::string namespaces;
  // This rule comes first and is sent in both modes; the container's own style sheet is appended
  // to it.
  std::string css = "FORM{ behavior: url( #default#ZELForm ); }\r\n";
  if (container.IsSet()) {
    if (container->flags & WB_ALLOWSZEL) {
      // The fixed part ends in a semicolon so that the container's list can follow directly: a
      // list of "ABC" gives "ZELCC;ZEL;ABC". Plain mode leaves the text empty, which is sent as
      // null below.
      namespaces = "ZELCC;ZEL;";
      if (container->namespaces && *container->namespaces) namespaces += container->namespaces;
    }
    // At most the first 129 characters of the container's style sheet are used; the rest is cut
    // off without notice.
    if (container->styleSheet && *container->styleSheet) css += std::string(container->styleSheet).substr(0, 129);
  }
  info->pchHostNS = namespaces.empty() ? nullptr : ZELAnsiToTaskMemWide(namespaces.c_str());
  info->pchHostCss = ZELAnsiToTaskMemWide(css.c_str());
  return S_OK;
}

// Gives each mode its own settings branch: with the default key name the path ends in
// ZELCC\MSHTML\ZEL for own mode and in ZELCC\MSHTML\WebBrowser for plain mode. GetOptionKeyPath
// returns the same path. The key name is read on each request, so it must be set before a browser
// asks.
HRESULT CZELRenderer::GetOverrideKeyPath(LPOLESTR* key, DWORD) {
  if (!key) return S_OK;
  const bool own = container.IsSet() && (container->flags & WB_ALLOWSZEL);
  const std::string path =
      "SOFTWARE\\Dravik\\" + ZELGetApplicationKeyName() + (own ? "\\MSHTML\\ZEL" : "\\MSHTML\\WebBrowser");
  *key = ZELAnsiToTaskMemWide(path.c_str());
  return S_OK;
}

// Sends ZELOnContextMenu with the menu id, the point and the clicked element, and translates the
// answer: S_OK keeps the browser's own menu away, E_NOTIMPL lets it appear.
HRESULT CZELRenderer::ShowContextMenu(DWORD id, POINT* point, IUnknown*, IDispatch* element) {
  IDispatchEx* object = nullptr;
  if (!element || FAILED(element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&object))) || !object) {
    // An element that has only plain IDispatch still raises the event, with null in place of the
    // element. The pointer is queried just to test for this and released at once. An element with
    // neither interface raises no event.
    IDispatch* plain = nullptr;
    if (!element || FAILED(element->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&plain))) || !plain)
      return E_NOTIMPL;
    plain->Release();
  }
  const ZELContainerRef page = ZELPageContainerOf(container);
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushUInt(&arguments, id);
  JSArrayPushInt(&arguments, point ? point->x : 0);
  JSArrayPushInt(&arguments, point ? point->y : 0);
  CZELDispatchEx* scope = object ? ZELCreateObjectScope(object, page) : nullptr;
  if (scope) {
    JSArrayPushDispatch(&arguments, static_cast<IDispatchEx*>(scope));
    scope->Release();
  } else {
    JSArrayPushNull(&arguments);
  }
  if (object) object->Release();
  const HWND target = container.IsSet() ? container->eventWindow : nullptr;
  const DWORD answer =
      ZELDeliverAPCEx(target, "ZELOnContextMenu", &arguments, nullptr, 0x240, nullptr, 0, nullptr, page);
  JSArrayDestroy(&arguments);
  // The defaults of the two modes are opposite: in own mode the browser's menu appears only if the
  // answer is ZELACTION_CONTINUE, in plain mode it appears unless the answer is ZELACTION_CANCEL.
  if (container.IsSet() && (container->flags & WB_ALLOWSZEL)) return answer == ZELACTION_CONTINUE ? E_NOTIMPL : S_OK;
  return answer == ZELACTION_CANCEL ? S_OK : E_NOTIMPL;
}

// Replaces the browser's message box with the program's box and returns the pressed button in
// result. S_OK tells the browser that the message has been dealt with, so it shows none of its
// own.
HRESULT CZELRenderer::ShowMessage(HWND, LPOLESTR text, LPOLESTR, DWORD type, LPOLESTR, DWORD, LRESULT* result) {
  std::string message = Ansi(text);
  // The pair goes first so that it becomes one break. In the other order "a\r\nb" would turn into
  // "a\r[br]b" and keep a stray carriage return.
  ReplaceAll(&message, "\r\n", "[br]");
  ReplaceAll(&message, "\n", "[br]");
  HWND host = container.IsSet() ? container->window : nullptr;
  HWND server = FindChildWindow(host, "Internet Explorer_Server", nullptr);
  // A visible browser window is made the owner itself; otherwise the box is left to go to the
  // top-level window.
  const DWORD visible = (server && IsWindowVisible(server)) ? 0x40 : 0;
  // The comparison uses the text after its breaks became "[br]", so the message stored with
  // ZELSetBrowserMessage matches best in that form.
  if (ZELBrowserMessageSimilarity(message) >= 0.75) {
    if (result) *result = IDNO;
    return S_OK;
  }
  // Keeps only the button set; icon, default button and modality bits of the browser's request are
  // dropped.
  UINT style = type & 0xF;
  // An odd button set gets its second button as the default. A request of 0x31 becomes 0x1 and
  // then 0x101: OK and Cancel with Cancel as the default. A request of 0x24 becomes 0x4, Yes and
  // No with the first as the default.
  if (type & 1) style |= 0x100;
  const int answer = ZELShowMessageBox(server ? server : host, message.c_str(), "%applicationname%", style, visible);
  if (result) *result = answer;
  return S_OK;
}

// Handles just the document host command group. Several command numbers lead to the same page
// event; script errors and find return directly, and the answer of the find event is not used.
HRESULT CZELRenderer::Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) {
  if (!group || *group != CGID_DocHostCommandHandler) return OLECMDERR_E_UNKNOWNGROUP;
  const HWND target = container.IsSet() ? container->eventWindow : nullptr;
  const char* event = nullptr;
  switch (command) {
    case 6:
    case 44:
    case 49:
      event = "ZELOnPrint";
      break;
    case 7:
    case 50:
      event = "ZELOnPrintPreview";
      break;
    case 8:
    case 43:
      event = "ZELOnPageSetup";
      break;
    case 40:
      ScriptError(in, out);
      return S_OK;
    case 42:
      ZELDeliverAPC(target, "ZELOnShowFind", nullptr, ZELPageContainerOf(container), nullptr, nullptr, 0x201, nullptr,
                    0, nullptr);
      return S_OK;
    default:
      return OLECMDERR_E_NOTSUPPORTED;
  }
  const DWORD answer = ZELDeliverAPC(target, event, nullptr, ZELPageContainerOf(container), nullptr, nullptr, 0x200,
                                     nullptr, 0, nullptr);
  return answer == ZELACTION_CANCEL ? OLECMDERR_E_NOTSUPPORTED : S_OK;
}

// Reads the error details from the page's event object, sends them to the page as ZELOnScriptError
// and sets the browser's continue flag in out: true lets scripts go on, false stops them.
void CZELRenderer::ScriptError(VARIANT* in, VARIANT* out) {
  const HWND host = container.IsSet() ? container->window : nullptr;
  ZELTrace("*** ScriptError: IBC: %08X, hwnd: %08X", container.IsSet() ? static_cast<unsigned>(container->id) : 0u,
           static_cast<unsigned>(reinterpret_cast<UINT_PTR>(host)));
  ZELWindowPtr record = ZELGetWindowParam(host);
  // A window in this state stops the page's scripts, and it does so before any details are read,
  // so no event is sent and only the trace line above records the error.
  if (record.IsSet() && (record->state & ZELWINDOW_SCRIPTERRORSTOP)) {
    if (out) {
      VariantClear(out);
      out->vt = VT_BOOL;
      out->boolVal = VARIANT_FALSE;
    }
    return;
  }
  // These defaults are sent if any step below fails: the event still goes out, with zeros and
  // empty texts.
  LONG line = 0, character = 0, code = 0;
  std::string message, url;
  IHTMLDocument2* document = nullptr;
  // The document may arrive as either variant type, so both are asked for the HTML document
  // interface.
  if (in && in->vt == VT_UNKNOWN && in->punkVal)
    in->punkVal->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&document));
  else if (in && in->vt == VT_DISPATCH && in->pdispVal)
    in->pdispVal->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&document));
  if (document) {
    IHTMLWindow2* window = nullptr;
    if (SUCCEEDED(document->get_parentWindow(&window)) && window) {
      IHTMLEventObj* event = nullptr;
      if (SUCCEEDED(window->get_event(&event)) && event) {
        line = ReadInt(event, u"errorLine");
        character = ReadInt(event, u"errorCharacter");
        code = ReadInt(event, u"errorCode");
        message = ReadText(event, u"errorMessage");
        url = ReadText(event, u"errorUrl");
        event->Release();
      }
      window->Release();
    }
    document->Release();
  }
  const bool own = container.IsSet() && (container->flags & WB_ALLOWSZEL);
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushInt(&arguments, line);
  JSArrayPushInt(&arguments, character);
  JSArrayPushString(&arguments, message.c_str());
  JSArrayPushInt(&arguments, code);
  JSArrayPushString(&arguments, url.c_str());
  JSArrayPushBool(&arguments, own ? TRUE : FALSE);
  // The answer does not change the value returned to the browser; it is used below only to notice
  // that nobody received the event.
  const DWORD answer = ZELDeliverAPCEx(container.IsSet() ? container->eventWindow : nullptr, "ZELOnScriptError",
                                       &arguments, nullptr, 0x200, nullptr, 0, nullptr, ZELPageContainerOf(container));
  JSArrayDestroy(&arguments);
  if (own) {
    // Own mode passes the message and the URL through LogHiddenText for the log; the page event
    // above has already received them unchanged.
    char* hiddenMessage = LogHiddenText(message.c_str(), nullptr);
    char* hiddenUrl = LogHiddenText(url.c_str(), nullptr);
    // The literal is split after \xF3 because a hex escape takes in every hex digit that follows,
    // and the "d" of "digo" is one.
    ZELTrace(
        "*** ScriptError: Linha: %d\r\nCaracter: %d\r\nErro: %s\r\nC\xF3"
        "digo: %08x\r\nURL: %s\r\n",
        static_cast<int>(line), static_cast<int>(character), hiddenMessage ? hiddenMessage : message.c_str(),
        static_cast<unsigned>(code), hiddenUrl ? hiddenUrl : url.c_str());
    HeapFreeExt(hiddenMessage);
    HeapFreeExt(hiddenUrl);
    if (answer == ZELAPC_NOTARGET) ZELReportError(nullptr, 0x80000017, nullptr, FALSE);
  }
  // Clearing first releases whatever the caller's variant held before its type is overwritten.
  if (out) {
    VariantClear(out);
    out->vt = VT_BOOL;
    out->boolVal = VARIANT_TRUE;
  }
}

// Gives out the script object under its private service id and makes host services on demand. A
// new service object is created for each request; none is kept here.
HRESULT CZELRenderer::QueryService(REFGUID service, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (service == SID_ZELContainerDispatch && riid == IID_IDispatchEx)
    return scriptObject ? scriptObject->QueryInterface(IID_IDispatchEx, object) : E_NOINTERFACE;
  // The remaining services must be requested under their own interface id, so one test of riid is
  // enough to choose among them.
  if (service != riid) return E_NOINTERFACE;
  IUnknown* made = nullptr;
  if (riid == IID_IInternetSecurityManager) {
    made = ZELNewInternetSecurityManager();
  } else if (riid == IID_IAuthenticate) {
    const HWND target = container.IsSet() ? container->eventWindow : nullptr;
    // Probes whether anything handles the authentication event before offering the service. If
    // nothing does, refusing it leaves the browser to its own login prompt.
    if (ZELDeliverAPC(target, "ZELOnHTTPAuthenticate", nullptr, nullptr, nullptr, nullptr, ZELAPC_PROBE, nullptr, 0,
                      nullptr) == ZELAPC_NOTARGET)
      return E_NOINTERFACE;
    made = ZELNewHostService(ZELSERVICE_AUTHENTICATE, container);
  } else if (riid == IID_IDownloadManager) {
    made = ZELNewHostService(ZELSERVICE_DOWNLOAD, container);
  } else if (riid == IID_INewWindowManager) {
    made = ZELNewHostService(ZELSERVICE_NEWWINDOW, container);
  } else if (riid == IID_IElementBehaviorFactory) {
    made = ZELNewHostService(ZELSERVICE_BEHAVIORS, container);
  } else if (riid == IID_IProtectFocus) {
    made = ZELNewHostService(ZELSERVICE_FOCUS, container);
  } else {
    return E_NOINTERFACE;
  }
  if (!made) return E_OUTOFMEMORY;
  // The query adds the caller's reference, after which the creating reference is dropped. The
  // result of the query is returned, so a failure reaches the caller.
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

namespace {
// Atomic, so the window layer can install its box while another thread is about to show one.
std::atomic<ZELMessageBoxProc> g_messageBox{nullptr};
}  // namespace

void ZELSetMessageBoxProc(ZELMessageBoxProc procedure) {
  g_messageBox = procedure;
}

// An installed procedure gets text, caption and flags as they are, with "[br]" and macros still in
// them. The steps after it prepare the same input for the platform's box.
int ZELShowMessageBox(HWND owner, const char* text, const char* caption, UINT style, DWORD flags) {
  if (const ZELMessageBoxProc box = g_messageBox.load())
    return static_cast<int>(box(owner, text, nullptr, caption, style, flags, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Without flag 0x40 the owner is moved up to its root window, so that the box disables the whole
  // top-level window and not just a child. A null owner stays null.
  if (!(flags & 0x40) && owner) {
    HWND top = GetAncestor(owner, GA_ROOT);
    if (top) owner = top;
  }
  std::string shown = text ? text : "";
  ReplaceAll(&shown, "[br]", "\r\n");
  const std::string title = ExpandMacrosText(caption ? caption : "");
  return MessageBoxA(owner, shown.c_str(), caption ? title.c_str() : nullptr, style);
}

void ZELSetBrowserMessage(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_browserMessage = text;
}

// Divides the length of the longest common subsequence by the stored message's length, so extra
// text around the message costs nothing. With the message "abcd", the text "abxd" shares "abd" and
// scores 3 / 4 = 0.75, just enough for ShowMessage to answer No. If either text is empty the score
// is 0, which also avoids a division by zero.
double ZELBrowserMessageSimilarity(const std::string& text) {
  std::string message;
  {
    // The message is copied so that the lock is not held during the comparison, whose cost is the
    // product of both lengths.
    std::lock_guard<std::mutex> hold(g_lock);
    message = g_browserMessage;
  }
  if (text.empty() || message.empty()) return 0;
  // Longest common subsequence, one row at a time.
  std::vector<size_t> row(message.size() + 1, 0);
  for (char c : text) {
    // Before an update, row[j] is the result for the text without c and the first j characters of
    // the message; diagonal is that older result for j - 1. It must be saved in above before
    // row[j] is overwritten. With the message "ab" and the text "b" the row ends as 0, 0, 1.
    size_t diagonal = 0;
    for (size_t j = 1; j <= message.size(); ++j) {
      const size_t above = row[j];
      row[j] = (c == message[j - 1]) ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return static_cast<double>(row[message.size()]) / static_cast<double>(message.size());
}

// Returns null without a browser, without a loaded document, or if the document is not an HTML
// one. The caller releases the result.
IHTMLDocument2* ZELRendererDocument(CZELRenderer* renderer) {
  if (!renderer || !renderer->browser) return nullptr;
  IDispatch* document = nullptr;
  if (FAILED(renderer->browser->get_Document(&document)) || !document) return nullptr;
  IHTMLDocument2* out = nullptr;
  document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&out));
  document->Release();
  return out;
}

IHTMLWindow2* ZELGetBrowserPageWindow(const ZELBASECONTAINER* container) {
  return container ? ZELDocumentParentWindow(ZELRendererDocument(container->renderer)) : nullptr;
}

// The query adds the reference that the caller must release; null means there is no renderer or no
// script object.
IDispatch* ZELRendererScriptObject(CZELRenderer* renderer) {
  IDispatch* out = nullptr;
  if (renderer && renderer->scriptObject)
    renderer->scriptObject->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out));
  return out;
}

DWORD ZELRendererDownloadFlags(CZELRenderer* renderer) {
  return renderer ? renderer->downloadFlags : 0;
}

void ZELRendererRelease(CZELRenderer* renderer) {
  if (renderer) renderer->Release();
}

// A null renderer gives an unset pointer, so callers check IsSet before using it.
ZELContainerPtr ZELRendererGetContainer(CZELRenderer* renderer) {
  ZELContainerPtr out;
  if (renderer) out = renderer->container;
  return out;
}

// Takes the browser down in a fixed order. The caller must hold its own reference to the renderer,
// because the browser gives up its references on the way and the renderer's fields are still
// written afterwards. A second call finds no browser and returns at once.
BOOL ZELRendererCloseBrowser(CZELRenderer* renderer) {
  if (!renderer || !renderer->browser) return TRUE;
  IWebBrowser2* browser = renderer->browser;
  browser->Stop();
  // Cleared before the browser is deactivated, so GetExternal and QueryService no longer give out
  // the script object if the page calls back during the steps below.
  if (renderer->scriptObject) {
    renderer->scriptObject->Release();
    renderer->scriptObject = nullptr;
  }
  // The sink is unadvised while the renderer still holds its reference, and released only then.
  if (renderer->eventSink) {
    EventSinkUnadvise(renderer->eventSink);
    renderer->eventSink->Release();
    renderer->eventSink = nullptr;
  }
  if (renderer->browserCookie) {
    GITRevokeInterface(renderer->browserCookie);
    renderer->browserCookie = 0;
  }
  // In-place deactivation comes before Close, with the user interface first, while the client site
  // is still set to receive the resulting callbacks.
  IOleInPlaceObject* inPlace = nullptr;
  if (SUCCEEDED(browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace))) && inPlace) {
    inPlace->UIDeactivate();
    inPlace->InPlaceDeactivate();
    inPlace->Release();
  }
  IOleObject* ole = nullptr;
  if (SUCCEEDED(browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole))) && ole) {
    ole->Close(OLECLOSE_NOSAVE);
    // Makes the browser release the renderer as its site; without it the two would keep each other
    // alive.
    ole->SetClientSite(nullptr);
    ole->Release();
  }
  // The field is cleared before the release, so a call that comes back in during the browser's
  // destruction sees no browser.
  renderer->browser = nullptr;
  browser->Release();
  return TRUE;
}

// Passing null for either routine brings back the fallback for that half. The change applies at
// once to objects that already exist.
void ZELSetGlobalFunctionsClass(ZELGetDispIDProc getDispId, ZELInvokeProc invoke) {
  g_globalGetDispId = getDispId;
  g_globalInvoke = invoke;
}

// The duplicate test and the insertion happen under one lock, so two threads adding the same table
// cannot both insert it. The order of insertion is the order in which GlobalInvoke asks the
// tables.
void ZELAddGlobalFunctionTable(ZELInvokeProc table) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto& tables = GlobalTables();
  if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
}

std::vector<ZELInvokeProc> ZELGetGlobalFunctionTables() {
  std::lock_guard<std::mutex> hold(g_lock);
  return GlobalTables();
}

// The renderer takes over the reference from Create and gives it up in ZELRendererCloseBrowser.
// The pointer is stored directly, so scriptObject is expected to be null before the call.
BOOL ZELCreateGlobalFunctionsObject(CZELRenderer* renderer) {
  if (!renderer || !renderer->container.IsSet()) return FALSE;
  CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELCC", renderer->container->window, GlobalGetDispId, GlobalInvoke,
                                                  ZELDISPATCH_NAMES, nullptr);
  if (!object) return FALSE;
  renderer->scriptObject = static_cast<IDispatchEx*>(object);
  return TRUE;
}

// Null is stored as an empty name, since a std::string cannot be assigned from a null pointer.
void ZELSetApplicationKeyName(const char* name) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_applicationKey = name ? name : "";
}

// Returns a copy made under the lock, so a later change of the name does not affect the caller's
// string.
std::string ZELGetApplicationKeyName() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_applicationKey;
}
