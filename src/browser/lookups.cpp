/*
 * Finds the browser, document, window and element objects behind containers and window handles,
 * and answers questions about elements, keys, skin layers and the travel log. Page lookups follow
 * one chain: a window leads to its container, the container to its renderer, the renderer to an
 * IWebBrowser2, and that to the document from which the rest is queried. Interfaces handed back
 * carry a reference the caller must release, while those needed only on the way are released
 * inside. The calling thread matters twice: it decides how the browser is reached, and a
 * travel-log request from another thread is sent to the container's window and run there.
 */
#include "browser/lookups.h"

#include <platform/controls.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/messages.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/behavior.h"
#include "browser/dispatchex.h"
#include "browser/hostutil.h"
#include "browser/renderer.h"
#include "html/exdisp.h"
#include "html/mshtml.h"
#include "paint/skin.h"

// Answers 1 for an HTML element, 2 for one of the program's own CZELDispatchEx objects and 0 for
// everything else, including a null dispatch pointer. The element test comes first, so an object
// passing both counts as 1. Both tests gain a reference that is dropped at once, and a C++
// exception thrown by the object ends as 0.
int ZELClassifyDispatchVariant(const VARIANT* value) {
  try {
    if (!value || value->vt != VT_DISPATCH || !value->pdispVal) return 0;
    IHTMLElement* element = nullptr;
    if (SUCCEEDED(value->pdispVal->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&element))) && element) {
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

// QueryInterface in one expression: null for a null object or a refused interface, otherwise a new
// reference the caller releases. Because null input is accepted, callers can chain it onto lookups
// that may have failed.
template <class I>
I* Query(IUnknown* object, REFIID iid) {
  I* result = nullptr;
  if (object && FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&result)))) result = nullptr;
  return result;
}

}  // namespace

// The renderer's own browser pointer is used only on the thread that owns the container's window,
// because a COM pointer of one apartment must not be called from another. Any other thread, and a
// renderer whose container has no window, goes through browserCookie; a zero cookie gives null.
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
  // Drop-target registration is switched off on the browser itself, so the effect outlasts the
  // returned reference and holds for every other user of that browser.
  if (browser) browser->put_RegisterAsDropTarget(VARIANT_FALSE);
  return browser;
}

// get_Document hands out a plain IDispatch, which need not be an HTML page. When it has no
// IHTMLDocument2 the query yields null, so callers treat such content like a missing document.
IHTMLDocument2* GetBrowserDocument(IWebBrowser2* browser) {
  if (!browser) return nullptr;
  IDispatch* document = nullptr;
  if (FAILED(browser->get_Document(&document)) || !document) return nullptr;
  IHTMLDocument2* page = Query<IHTMLDocument2>(document, IID_IHTMLDocument2);
  document->Release();
  return page;
}

// Takes over the caller's reference: the document is released here on success and on failure, so
// it must not be used or released again after the call. GetBrowserParentWindow depends on this
// when it passes a fresh document straight in.
IHTMLWindow2* ZELDocumentParentWindow(IHTMLDocument2* document) {
  if (!document) return nullptr;
  IHTMLWindow2* window = nullptr;
  if (FAILED(document->get_parentWindow(&window))) window = nullptr;
  document->Release();
  return window;
}

IHTMLElement* ZELGetLastScriptElement(IWebBrowser2* browser) {
  IHTMLDocument2* document = GetBrowserDocument(browser);
  if (!document) return nullptr;
  IHTMLElementCollection* scripts = nullptr;
  IHTMLElement* last = nullptr;
  LONG count = 0;
  if (SUCCEEDED(document->get_scripts(&scripts)) && scripts && SUCCEEDED(scripts->get_length(&count)) && count > 0) {
    VARIANT index, none;
    index.vt = VT_I4;
    // The collection counts from zero, so with three scripts the last one is item 2. The count > 0
    // test above keeps an empty page from asking for item -1.
    index.lVal = count - 1;
    VariantInit(&none);
    IDispatch* item = nullptr;
    if (SUCCEEDED(scripts->item(index, none, &item)) && item) {
      last = Query<IHTMLElement>(item, IID_IHTMLElement);
      item->Release();
    }
  }
  if (scripts) scripts->Release();
  document->Release();
  return last;
}

// Looks the name up in the document's "all" collection. A name shared by several elements makes
// item return a collection instead of an element; the query for IHTMLElement then fails and the
// answer is FALSE.
BOOL WebBrowserScrollIntoView(IWebBrowser2* browser, const char* name) {
  if (!name || !*name) return FALSE;
  IHTMLDocument2* document = GetBrowserDocument(browser);
  if (!document) return FALSE;
  IHTMLElementCollection* all = nullptr;
  IHTMLElement* element = nullptr;
  if (SUCCEEDED(document->get_all(&all)) && all) {
    VARIANT key, none;
    key.vt = VT_BSTR;
    key.bstrVal = AnsiToBSTR(name);
    VariantInit(&none);
    IDispatch* item = nullptr;
    if (SUCCEEDED(all->item(key, none, &item)) && item) {
      element = Query<IHTMLElement>(item, IID_IHTMLElement);
      item->Release();
    }
    // Frees the BSTR made for the key; item only borrows it, so this has to happen whether or not
    // an element was found.
    VariantClear(&key);
    all->Release();
  }
  document->Release();
  if (!element) return FALSE;
  VARIANT top;
  top.vt = VT_BOOL;
  // VARIANT_TRUE asks for the element's top edge to be aligned with the top of the window.
  top.boolVal = VARIANT_TRUE;
  const HRESULT hr = element->scrollIntoView(top);
  element->Release();
  return SUCCEEDED(hr);
}

IHTMLWindow2* GetBrowserParentWindow(IWebBrowser2* browser) {
  return ZELDocumentParentWindow(GetBrowserDocument(browser));
}

// Starts from the document's Script object, whereas GetBrowserWindowDispatchEx below starts from
// the parent window; both end in an IDispatchEx through which script members can be read and
// written.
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
  // fdexNameEnsure creates the member when the object lacks it, so a put can add a new property.
  // The lookup is case sensitive, which means "Name" and "name" become two members.
  HRESULT hr = object->GetDispID(text, fdexNameCaseSensitive | fdexNameEnsure, &id);
  SysFreeString(text);
  if (FAILED(hr)) return FALSE;
  // A property put must pass its value as the argument named DISPID_PROPERTYPUT, hence one
  // argument and one named argument in the DISPPARAMS. The value stays the caller's to clear.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  hr = object->InvokeEx(id, 1033, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  return SUCCEEDED(hr);
}

// Reads without creating: a name the object does not know gives FALSE. In that case out is left as
// it was, since it is initialized only after the lookup; callers that clear it regardless must
// initialize it beforehand. A value already in out is overwritten without being freed.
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

// Either output may be null when the caller wants only one interface. Both are cleared first, so
// they hold null on every early return, for instance when no event is being handled. The document
// stays the caller's.
void GetDocumentEventObject(IHTMLDocument2* document, IHTMLEventObj** event, IHTMLEventObj2** event2) {
  if (event) *event = nullptr;
  if (event2) *event2 = nullptr;
  if (!document) return;
  IHTMLWindow2* window = nullptr;
  if (FAILED(document->get_parentWindow(&window)) || !window) return;
  IHTMLEventObj* current = nullptr;
  if (SUCCEEDED(window->get_event(&current)) && current) {
    // The second interface is queried while the first reference is still held. After that, the
    // reference in current either passes to the caller through event or is released.
    if (event2) *event2 = Query<IHTMLEventObj2>(current, IID_IHTMLEventObj2);
    if (event) {
      *event = current;
    } else {
      current->Release();
    }
  }
  window->Release();
}

namespace {

IHTMLDocument2* ElementDocument(IHTMLElement* element) {
  if (!element) return nullptr;
  IDispatch* document = nullptr;
  if (FAILED(element->get_document(&document)) || !document) return nullptr;
  IHTMLDocument2* page = Query<IHTMLDocument2>(document, IID_IHTMLDocument2);
  document->Release();
  return page;
}

}  // namespace

void GetElementEventObject(IHTMLElement* element, IHTMLEventObj** event, IHTMLEventObj2** event2) {
  if (event) *event = nullptr;
  if (event2) *event2 = nullptr;
  IHTMLDocument2* document = ElementDocument(element);
  GetDocumentEventObject(document, event, event2);
  if (document) document->Release();
}

IHTMLDocument2* ZELGetContainerDocument(const ZELContainerPtr& container) {
  if (!container.IsSet()) return nullptr;
  IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
  IHTMLDocument2* document = GetBrowserDocument(browser);
  if (browser) browser->Release();
  return document;
}

// Goes from an outer window to its "Shell Embedding" child, from there to the base container
// window and then to the container's document. A missing link at any step gives null.
IHTMLDocument2* ZELGetWindowDocument(HWND window) {
  HWND embedding = window ? FindChildWindow(window, "Shell Embedding", nullptr) : nullptr;
  HWND host = embedding ? GetBaseContainerWindow(embedding) : nullptr;
  return host ? ZELGetContainerDocument(ZELGetBaseContainerPtr(host)) : nullptr;
}

// The cursor position is converted to the client coordinates of the given window before the hit
// test. A hidden browser gives null, so an element that cannot be seen is never reported.
IHTMLElement* ZELElementUnderCursor(HWND window) {
  HWND embedding = window ? FindChildWindow(window, "Shell Embedding", nullptr) : nullptr;
  if (!embedding || !IsWindowVisible(embedding)) return nullptr;
  POINT point{};
  GetCursorPos(&point);
  ScreenToClient(window, &point);
  IHTMLDocument2* document = ZELGetWindowDocument(window);
  IHTMLElement* element = ZELElementFromPointDeep(document, point.x, point.y);
  if (document) document->Release();
  return element;
}

namespace {

bool IsFrameTag(IHTMLElement* element) {
  HeapBlockPtr<char> tag(ZELGetElementTagName(element));
  return tag && (_stricmp(tag.get(), "FRAME") == 0 || _stricmp(tag.get(), "IFRAME") == 0);
}

// The document shown in a frame element, through the browser the element answers for.
IHTMLDocument2* FrameDocument(IHTMLElement* frame) {
  IHTMLFrameBase* base = Query<IHTMLFrameBase>(frame, IID_IHTMLFrameBase);
  if (!base) return nullptr;
  IWebBrowser2* browser = Query<IWebBrowser2>(base, IID_IWebBrowser2);
  base->Release();
  if (!browser) return nullptr;
  IHTMLDocument2* inner = GetBrowserDocument(browser);
  browser->Release();
  return inner;
}

}  // namespace

// Descends through nested frames by calling itself with the point made relative to the frame's
// client area. For a frame at left 100, top 50 and the point (120, 60), the inner document is
// asked for (20, 10). If the inner document cannot be reached or has nothing there, the frame
// element is the answer. One reference is returned; the frame's own is released only when a deeper
// element replaces it.
IHTMLElement* ZELElementFromPointDeep(IHTMLDocument2* document, LONG x, LONG y) {
  if (!document) return nullptr;
  IHTMLElement* element = nullptr;
  if (FAILED(document->elementFromPoint(x, y, &element)) || !element) return nullptr;
  if (!IsFrameTag(element)) return element;
  LONG width = 0, height = 0, left = 0, top = 0;
  ZELGetElementRect(element, &width, &height, nullptr, nullptr, &left, &top);
  const LONG innerX = x - left, innerY = y - top;
  // On the frame's border the frame element itself is the answer.
  if (innerX <= 0 || innerY <= 0 || innerX >= width || innerY >= height) return element;
  IHTMLDocument2* inner = FrameDocument(element);
  if (!inner) return element;
  IHTMLElement* deeper = ZELElementFromPointDeep(inner, innerX, innerY);
  inner->Release();
  if (!deeper) return element;
  element->Release();
  return deeper;
}

// Returns a heap copy of the address for the caller to free, or null when any step fails. The
// element text getters differ: they answer a failure with an empty string.
char* ZELGetDocumentURL(IHTMLDocument2* document) {
  if (!document) return nullptr;
  IHTMLLocation* location = nullptr;
  if (FAILED(document->get_location(&location)) || !location) return nullptr;
  BSTR href = nullptr;
  char* text = nullptr;
  if (SUCCEEDED(location->get_href(&href)) && href) text = WideToAnsi(href, 0);
  SysFreeString(href);
  location->Release();
  return text;
}

char* ZELGetElementDocumentURL(IHTMLElement* element) {
  IHTMLDocument2* document = ElementDocument(element);
  char* text = ZELGetDocumentURL(document);
  if (document) document->Release();
  return text;
}

// ---- Windows ----

namespace {

bool OwnWindow(HWND window) {
  DWORD process = 0;
  return window && IsWindow(window) && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId();
}

// Properties are read only from windows of this process, so a foreign, null or destroyed window
// counts as having none.
bool HasProperty(HWND window, const char* name) {
  return OwnWindow(window) && GetPropA(window, name) != nullptr;
}

}  // namespace

// Climbs to the root window first, so any descendant may be passed in. The host is then looked up
// as a direct child of that root by its control id.
HWND ZELGetBrowserHostWindow(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  HWND top = GetAncestor(window, GA_ROOT);
  return top ? GetDlgItem(top, static_cast<int>(kBrowserHostId)) : nullptr;
}

HWND FindIEServerWindow(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  return FindChildWindow(window, "Internet Explorer_Server", nullptr);
}

BOOL ZELIESERVERActivating(HWND window) {
  return HasProperty(FindIEServerWindow(window), "IESERVERACTIVATING");
}

// TRUE once per server window: the first call made while it is activating leaves the
// "IESERVERACTIVATED" mark, and later calls give FALSE for as long as that mark stays. As the
// question changes the state, use ZELIESERVERActivating to look without consuming it.
BOOL ZELIESERVERFirstActivation(HWND window) {
  HWND server = FindIEServerWindow(window);
  if (!HasProperty(server, "IESERVERACTIVATING") || HasProperty(server, "IESERVERACTIVATED")) return FALSE;
  SetPropA(server, "IESERVERACTIVATED", reinterpret_cast<HANDLE>(1));
  return TRUE;
}

// Input counts as disabled when the mark sits on the window itself or on its base container
// window, so marking the container covers the windows inside it. Without a mark the answer is
// TRUE, also for null and for windows of other processes.
BOOL ZELIsUserInputEnabled(HWND window) {
  if (HasProperty(window, "ZELDISABLEUSERINPUT")) return FALSE;
  HWND container = OwnWindow(window) ? GetBaseContainerWindow(window) : nullptr;
  return HasProperty(container, "ZELDISABLEUSERINPUT") ? FALSE : TRUE;
}

// Windows of the listed control classes qualify only when they have a window record whose skin has
// layers; all other classes qualify outright. Class names are compared without regard to case, as
// Windows itself does.
BOOL ZELWindowUsesSkinPaint(HWND window) {
  static const char* const kControlClasses[] = {"Internet Explorer_Server",
                                                "BUTTON",
                                                "EDIT",
                                                "MSCTLS_PROGRESS32",
                                                "COMBOBOX",
                                                "LISTVIEW",
                                                "SYSLISTVIEW32",
                                                "SYSTREEVIEW32",
                                                "SYSTABCONTROL32",
                                                "TREEVIEW",
                                                "LISTBOX"};
  char name[256] = {};
  if (!window || !GetClassNameA(window, name, sizeof name)) return FALSE;
  for (const char* control : kControlClasses) {
    if (_stricmp(name, control) == 0) {
      ZELWindowPtr record = ZELGetWindowParam(window);
      return record.IsSet() && SKINHasLayers(record->skin);
    }
  }
  return TRUE;
}

// ---- Keyboard ----

BOOL ZELAcceleratorReachesBrowser(UINT key, BOOL control, BOOL ownMode) {
  // Decides which keys are withheld from the browser. Ctrl+L is withheld in both modes, while F5
  // and Ctrl with N, P, numeric plus or numeric minus are withheld only in ownMode. Ctrl+N
  // therefore reaches the browser when ownMode is off.
  if (key == VK_F5 && ownMode) return FALSE;
  if (control && key == 'L') return FALSE;
  if (control && ownMode && (key == 'N' || key == 'P' || key == VK_ADD || key == VK_SUBTRACT)) return FALSE;
  return TRUE;
}

// Returns 0 (S_OK) when the browser consumed the key. The 1 given for a missing renderer, browser
// or message and for a withheld key equals S_FALSE, "not handled", so
// ZELPreTranslateBrowserMessage carries on with its other handling.
LONG ZELRendererTranslateAccelerator(CZELRenderer* renderer, MSG* message) {
  if (!renderer || !renderer->browser || !message) return 1;
  const BOOL ownMode = renderer->container.IsSet() && (renderer->container->flags & WB_ALLOWSZEL);
  // The high bit means the key is down. GetKeyState follows the messages this thread has taken
  // from its queue, so it matches the moment of the keystroke being translated and not the
  // keyboard's state right now.
  const BOOL control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  if (!ZELAcceleratorReachesBrowser(static_cast<UINT>(message->wParam), control, ownMode)) return 1;
  IOleInPlaceActiveObject* active = Query<IOleInPlaceActiveObject>(renderer->browser, IID_IOleInPlaceActiveObject);
  if (!active) return 1;
  const HRESULT hr = active->TranslateAccelerator(message);
  active->Release();
  return hr;
}

// Repaints just the rectangle the layer covers for the window's current client size, without
// erasing the background first. Nothing is invalidated when the skin reports no rectangle for the
// layer.
void ZELInvalidateSkinLayer(ZELBASEWINDOW* record, int layer, ZELBASESKIN* skin) {
  if (!record || !skin || layer < 0 || !record->window || !IsWindow(record->window)) return;
  RECT client{};
  GetClientRect(record->window, &client);
  RECT rect{};
  if (SKINGetLayerRect(layer, skin, client.left, &rect, client.top, client.right, client.bottom))
    InvalidateRect(record->window, &rect, FALSE);
}

void ZELResetLayerStates(ZELBASESKIN* skin) {
  if (!skin) return;
  for (SkinLayer& layer : skin->layers) layer.hitMark = 0;
  skin->hoverLayer = -1;
  // The pressed layer is kept while the primary button is still down, so a reset in the middle of
  // a click does not lose the layer the press began on.
  if (!IsPrimaryButtonDown()) skin->pressedLayer = -1;
}

// For a message loop: FALSE means the message was consumed here, TRUE that the loop should
// translate and dispatch it. Keys aimed at a browser window are offered to that browser first, and
// only what it declines goes on to dialog navigation in firstWindow.
BOOL ZELPreTranslateBrowserMessage(HWND firstWindow, MSG* message) {
  if (!message) return TRUE;
  if (message->message >= WM_KEYFIRST && message->message <= 0x109 && message->hwnd) {
    char name[64] = {};
    if (GetClassNameA(message->hwnd, name, sizeof name) && strcmp(name, "Internet Explorer_Server") == 0) {
      ZELContainerPtr container = ZELGetBaseContainerPtr(GetBaseContainerWindow(message->hwnd));
      if (container.IsSet() && ZELRendererTranslateAccelerator(container->renderer, message) == 0) return FALSE;
    }
  }
  if (firstWindow && IsDialogMessageA(firstWindow, message)) return FALSE;
  return TRUE;
}

// Builds a mask of the keys held down at this moment; left Ctrl with the left mouse button gives
// 0x4 | 0x1000 = 0x1004. For Num Lock, Caps Lock and Scroll Lock the bit tells that the key is
// being pressed, not that the lock is on.
DWORD ZELGetKeyStateMask() {
  static const struct {
    DWORD bit;
    int key;
  } kKeys[] = {{0x1, VK_LSHIFT},     {0x2, VK_RSHIFT},     {0x4, VK_LCONTROL},  {0x8, VK_RCONTROL},
               {0x10, VK_LMENU},     {0x20, VK_RMENU},     {0x40, VK_LWIN},     {0x80, VK_RWIN},
               {0x100, VK_NUMLOCK},  {0x200, VK_CAPITAL},  {0x400, VK_SCROLL},  {0x1000, VK_LBUTTON},
               {0x2000, VK_RBUTTON}, {0x4000, VK_MBUTTON}, {0x8000, VK_CANCEL}, {0x10000, VK_APPS}};
  DWORD mask = 0;
  for (const auto& k : kKeys) {
    if (GetAsyncKeyState(k.key) & 0x8000) mask |= k.bit;
  }
  return mask;
}

// ---- Elements ----

namespace {

// Falls back to an allocated empty string, so callers free the result in the same way whether or
// not there was text.
char* HeapText(BSTR text) {
  char* copy = text ? WideToAnsi(text, 0) : nullptr;
  return copy ? copy : StrDupExt("");
}

template <class Getter>
char* ElementText(IHTMLElement* element, Getter get) {
  BSTR text = nullptr;
  // A failed getter may leave anything in the pointer, so it is reset to null, which HeapText and
  // SysFreeString both accept.
  if (!element || FAILED(get(element, &text))) text = nullptr;
  char* copy = HeapText(text);
  SysFreeString(text);
  return copy;
}

IHTMLCurrentStyle* CurrentStyle(IHTMLElement* element) {
  IHTMLElement2* second = Query<IHTMLElement2>(element, IID_IHTMLElement2);
  if (!second) return nullptr;
  IHTMLCurrentStyle* style = nullptr;
  if (FAILED(second->get_currentStyle(&style))) style = nullptr;
  second->Release();
  return style;
}

// The conversion is told 128 whatever buffer the caller passed, so callers need to provide at
// least 128 characters. The buffer is emptied first and stays an empty string when the style or
// the value cannot be read.
template <class Getter>
void CurrentStyleText(char* buffer, IHTMLElement* element, Getter get) {
  if (!buffer) return;
  buffer[0] = 0;
  IHTMLCurrentStyle* style = CurrentStyle(element);
  if (!style) return;
  BSTR text = nullptr;
  if (SUCCEEDED(get(style, &text)) && text) WideToAnsiBuffer(128, text, buffer);
  SysFreeString(text);
  style->Release();
}

}  // namespace

char* ZELGetElementId(IHTMLElement* element) {
  return ElementText(element, [](IHTMLElement* e, BSTR* t) { return e->get_id(t); });
}

char* ZELGetElementTagName(IHTMLElement* element) {
  return ElementText(element, [](IHTMLElement* e, BSTR* t) { return e->get_tagName(t); });
}

char* ZELGetElementClassName(IHTMLElement* element) {
  return ElementText(element, [](IHTMLElement* e, BSTR* t) { return e->get_className(t); });
}

// Adds up offsets and borders along the chain of offset parents. An element at offset 10 with a
// border of 1, inside a parent at offset 100 with a border of 2, gets x = 113. Scroll positions
// are summed separately and not subtracted. Each output may be null, and a null element gives
// zeros.
BOOL ZELGetElementDocumentPosition(IHTMLElement* element, LONG* scrollX, LONG* scrollY, LONG* x, LONG* y) {
  for (LONG* out : {scrollX, scrollY, x, y}) {
    if (out) *out = 0;
  }
  IHTMLElement* current = element;
  // The extra reference lets the loop release every element it visits in the same way, without
  // using up the caller's.
  if (current) current->AddRef();
  while (current) {
    if (IHTMLElement2* second = Query<IHTMLElement2>(current, IID_IHTMLElement2)) {
      LONG a = 0, b = 0;
      if (scrollX && SUCCEEDED(second->get_scrollLeft(&a))) *scrollX += a;
      if (scrollY && SUCCEEDED(second->get_scrollTop(&a))) *scrollY += a;
      // The results of the getters below are not checked; starting from zero makes a failed one
      // add nothing instead of a left-over value.
      a = b = 0;
      if (x) {
        current->get_offsetLeft(&a);
        second->get_clientLeft(&b);
        *x += a + b;
      }
      a = b = 0;
      if (y) {
        current->get_offsetTop(&a);
        second->get_clientTop(&b);
        *y += a + b;
      }
      second->Release();
    }
    IHTMLElement* parent = nullptr;
    if (FAILED(current->get_offsetParent(&parent))) parent = nullptr;
    current->Release();
    current = parent;
  }
  return TRUE;
}

// Width and height are those of the client area, without borders. The position comes from
// ZELGetElementDocumentPosition.
BOOL ZELGetElementRect(IHTMLElement* element, LONG* width, LONG* height, LONG* scrollX, LONG* scrollY, LONG* x,
                       LONG* y) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (IHTMLElement2* second = Query<IHTMLElement2>(element, IID_IHTMLElement2)) {
    if (width) second->get_clientWidth(width);
    if (height) second->get_clientHeight(height);
    second->Release();
  }
  ZELGetElementDocumentPosition(element, scrollX, scrollY, x, y);
  // The position is corrected for scrolling only when the caller also asks for the scroll value: x
  // = 500 with scrollX = 120 becomes 380, while a null scrollX leaves 500.
  if (x && scrollX) *x -= *scrollX;
  if (y && scrollY) *y -= *scrollY;
  return TRUE;
}

void ZELGetElementCurrentDisplay(char* buffer, IHTMLElement* element) {
  CurrentStyleText(buffer, element, [](IHTMLCurrentStyle* s, BSTR* t) { return s->get_display(t); });
}

void ZELGetElementCurrentVisibility(char* buffer, IHTMLElement* element) {
  CurrentStyleText(buffer, element, [](IHTMLCurrentStyle* s, BSTR* t) { return s->get_visibility(t); });
}

// A null source reads the element's inline style, "current" the style in effect after the style
// sheets; any other source leaves hr at E_FAIL and gives null. Empty values are also turned into
// null, so a non-null result has at least one character. The caller frees it with HeapFreeExt.
char* ZELGetElementStyleValue(const char* source, IHTMLElement* element, const WCHAR* property) {
  if (!element || !property) return nullptr;
  VARIANT value;
  VariantInit(&value);
  BSTR name = SysAllocString(property);
  HRESULT hr = E_FAIL;
  if (!source) {
    IHTMLStyle* style = nullptr;
    if (SUCCEEDED(element->get_style(&style)) && style) {
      hr = style->getAttribute(name, 0, &value);
      style->Release();
    }
  } else if (_stricmp(source, "current") == 0) {
    if (IHTMLCurrentStyle* style = CurrentStyle(element)) {
      hr = style->getAttribute(name, 0, &value);
      style->Release();
    }
  }
  SysFreeString(name);
  char* text = nullptr;
  if (SUCCEEDED(hr) && value.vt != VT_EMPTY && value.vt != VT_NULL) text = VariantToAnsiAlloc(value, 0);
  VariantClear(&value);
  if (text && !*text) {
    HeapFreeExt(text);
    text = nullptr;
  }
  return text;
}

// Reads the leading decimal digits of the current style value: "12px" gives 12, "auto" gives 0.
// The last error tells a parsed value from the fallback: ERROR_INVALID_FUNCTION goes with a value
// that was found, ERROR_SUCCESS with the fallback.
DWORD ZELGetElementStyleText(IHTMLElement* element, DWORD fallback, const WCHAR* property) {
  HeapBlockPtr<char> text(ZELGetElementStyleValue("current", element, property));
  if (!text) {
    SetLastError(ERROR_SUCCESS);
    return fallback;
  }
  SetLastError(ERROR_INVALID_FUNCTION);
  return static_cast<DWORD>(strtoul(text.get(), nullptr, 10));
}

// With part "button", the name "style.-zel-button-color" first loses "style.", then the 12
// characters of "-zel-button-", leaving "color". The result points into the caller's string and is
// not a copy, so it lives only as long as that string.
const WCHAR* ZELStripZelStylePrefix(const WCHAR* name, const WCHAR* part) {
  if (!name) return nullptr;
  static constexpr WCHAR kStyle[] = u"style.";
  if (std::u16string_view(name).substr(0, 6) == kStyle) name += 6;
  std::u16string prefix = u"-zel-";
  if (part && *part) {
    prefix += part;
    prefix += u"-";
  }
  if (prefix.size() > 128) prefix.resize(128);
  if (std::u16string_view(name).find(prefix) != std::u16string_view::npos) return name + prefix.size();
  // A name without the prefix is taken as shorter by its "-zel-" (the callers pass names that
  // carry it).
  return std::u16string_view(name).size() >= 5 ? name + 5 : name + std::u16string_view(name).size();
}

// ---- Bits and texts ----

BOOL IsBitSet(int bit, DWORD value) {
  // A bit number outside 0 to 31 gives FALSE; shifting a 32-bit value that far would be undefined.
  return bit >= 0 && bit < 32 && (value >> bit) & 1u;
}

void ZELSetBit(int bit, DWORD* word, BOOL on) {
  if (!word || bit < 0 || bit >= 32) return;
  // Only the value 1 sets the bit and every other value clears it, so pass TRUE itself and not a
  // masked flag such as 4.
  if (on == 1) {
    *word |= 1u << bit;
  } else {
    *word &= ~(1u << bit);
  }
}

// Resetting the pointer makes a second call on the same variable harmless.
void BStrFree(BSTR* text) {
  if (!text) return;
  SysFreeString(*text);
  *text = nullptr;
}

// ---- Travel log ----

namespace {

// A travel-log request sent to the container's window; the sender and the window each hold one
// reference, so a sender that stops waiting leaves the record to the window.
struct HistoryRequest {
  std::atomic<LONG> references{2};
  int command = 0;
  ZELContainerPtr container;
  int offset = 0;
  // The texts are copies because the caller's strings may be gone by the time the window gets to a
  // request that timed out.
  std::string address;
  std::string title;
  // Borrowed from the caller, unlike the copied texts, and therefore withdrawn when the sender
  // stops waiting.
  LockedList* list = nullptr;
  DWORD flags = 0;
  LONG result = 0;
};

void HistoryRelease(HistoryRequest* request) {
  if (request && --request->references == 0) delete request;
}

// How long a request from another thread waits for the container's thread.
constexpr UINT kHistoryWaitMs = 10000;

ITravelLogStg* GetTravelLog(const ZELContainerPtr& container) {
  IWebBrowser2* browser = container.IsSet() ? ZELIBCGetWebBrowser(container->renderer) : nullptr;
  if (!browser) return nullptr;
  ITravelLogStg* log = nullptr;
  if (IServiceProvider* provider = Query<IServiceProvider>(browser, IID_IServiceProvider)) {
    // The travel log is a service of the browser, not one of its own interfaces; the same id names
    // both the service and the interface wanted.
    if (FAILED(provider->QueryService(IID_ITravelLogStg, IID_ITravelLogStg, reinterpret_cast<void**>(&log))))
      log = nullptr;
    provider->Release();
  }
  browser->Release();
  return log;
}

std::u16string Wide(const char* text) {
  HeapBlockPtr<WCHAR> wide(AnsiToWide(text ? text : "", 0));
  return wide ? std::u16string(wide.get()) : std::u16string();
}

// Appends one line per entry, the title and the address each in quotes with a comma between. The
// answer is 1 when the list holds anything afterwards, so entries that were there before the call
// count too.
LONG HistoryList(ITravelLogStg* log, LockedList* list, DWORD flags) {
  IEnumTravelLogEntry* entries = nullptr;
  if (FAILED(log->EnumEntries(flags, &entries)) || !entries) return 0;
  ITravelLogEntry* entry = nullptr;
  ULONG fetched = 0;
  while (entries->Next(1, &entry, &fetched) == S_OK && fetched == 1 && entry) {
    LPOLESTR title = nullptr;
    LPOLESTR url = nullptr;
    entry->GetTitle(&title);
    entry->GetURL(&url);
    const std::u16string text =
        u"\"" + std::u16string(title ? title : u"") + u"\", \"" + std::u16string(url ? url : u"") + u"\"";
    if (list) LockedListAddWideText(LLF_TEXTKEY, text.c_str(), list, LL_APPEND, 0, 0);
    // GetTitle and GetURL hand over task-allocated strings, which must go back through
    // CoTaskMemFree; both may still be null here.
    CoTaskMemFree(title);
    CoTaskMemFree(url);
    entry->Release();
    entry = nullptr;
  }
  entries->Release();
  return list && LockedListGetCount(list) > 0 ? 1 : 0;
}

// Carries out one command on the thread that may use the browser. List, add and remove answer 1 or
// 0; count answers the number of entries, or -1 when counting fails. Without a travel log every
// command answers 0, so a count of 0 does not prove that the log is empty.
LONG RunHistory(int command, const ZELContainerPtr& container, int offset, const char* address, const char* title,
                LockedList* list, DWORD flags) {
  ITravelLogStg* log = GetTravelLog(container);
  if (!log) return 0;
  LONG result = 0;
  switch (command) {
    case ZELWBHISTORY_LIST:
      result = HistoryList(log, list, flags);
      break;
    case ZELWBHISTORY_ADD:
    case ZELWBHISTORY_REMOVE: {
      ITravelLogEntry* relative = nullptr;
      // The offset counts from the current entry: 0 is the current one, -1 the one before it. Add
      // needs such an entry as its anchor, so it answers 0 when there is none at that offset.
      if (FAILED(log->GetRelativeEntry(offset, &relative)) || !relative) break;
      if (command == ZELWBHISTORY_ADD) {
        ITravelLogEntry* created = nullptr;
        const std::u16string url = Wide(address);
        const std::u16string name = Wide(title);
        // For add, flags selects the side: 0 inserts the new entry before the anchor, any other
        // value after it. For list and count the same parameter goes to the log as its entry
        // filter.
        result = SUCCEEDED(log->CreateEntry(url.c_str(), name.c_str(), relative, flags == 0, &created)) ? 1 : 0;
        if (created) created->Release();
      } else {
        result = SUCCEEDED(log->RemoveEntry(relative)) ? 1 : 0;
      }
      relative->Release();
      break;
    }
    case ZELWBHISTORY_COUNT: {
      DWORD count = 0;
      result = SUCCEEDED(log->GetCount(flags, &count)) ? static_cast<LONG>(count) : -1;
      break;
    }
    default:
      break;
  }
  log->Release();
  return result;
}

}  // namespace

// Runs directly when the caller is on the window's thread, otherwise sends a HistoryRequest there
// and waits. A result of 0 can therefore also mean that the window is gone or did not answer in
// time.
LONG ZELWBHistory(int command, const ZELContainerPtr& container, int offset, const char* address, const char* title,
                  LockedList* list, DWORD flags) {
  if (!container.IsSet()) return 0;
  HWND window = container->window;
  if (!window || !IsWindow(window)) return 0;
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
    return RunHistory(command, container, offset, address, title, list, flags);
  auto* request = new HistoryRequest;
  request->command = command;
  request->container = container;
  request->offset = offset;
  request->address = address ? address : "";
  request->title = title ? title : "";
  request->list = list;
  request->flags = flags;
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutA(window, CMSG_ZELWBHISTORY, 0, reinterpret_cast<LPARAM>(request),
                                           SMTO_ABORTIFHUNG, kHistoryWaitMs, &answer);
  LONG result = 0;
  // The record starts with two references. After an answer, ZELWBHistoryReceive has dropped one
  // and the release at the end drops the other. When sending failed outright, both are dropped
  // here. After a timeout only the sender's goes, and the window's keeps the record alive until
  // the message is handled.
  if (sent) {
    result = request->result;
  } else if (GetLastError() != ERROR_TIMEOUT) {
    HistoryRelease(request);  // never reached the window
  } else {
    // The window may still take it; it must not fill a list the caller no longer holds.
    request->list = nullptr;
  }
  HistoryRelease(request);
  return result;
}

// Receiving end of ZELWBHistory, run on the window's thread. It drops the window's reference, so
// it must run just once per request and lParam is not to be used afterwards. The answer travels
// back in the record, stored before the release, and not in the return value.
LRESULT ZELWBHistoryReceive(LPARAM lParam) {
  auto* request = reinterpret_cast<HistoryRequest*>(lParam);
  if (!request) return 0;
  request->result = RunHistory(request->command, request->container, request->offset, request->address.c_str(),
                               request->title.c_str(), request->list, request->flags);
  HistoryRelease(request);
  return 0;
}

// ---- Tree views ----

BOOL ZELFireAfterLabelEdit(const char* newText, const char* oldText, HWND window, HTREEITEM item) {
  // Raises "onafterlabeledit" on the window's behavior, and the handler's answer decides whether
  // the new label is accepted. A window without a behavior gives FALSE.
  CZELBehavior* behavior = ZELGetWindowBehavior(window);
  if (!behavior) return FALSE;
  JSARRAY data;
  JSArrayInit(&data);
  // Script receives the item, the old text and the new text in this order, the reverse of the two
  // text parameters. Null texts are pushed as empty strings so that the positions do not shift.
  JSArrayPushUInt(&data, static_cast<ULONG>(reinterpret_cast<UINT_PTR>(item)));
  JSArrayPushString(&data, oldText ? oldText : "");
  JSArrayPushString(&data, newText ? newText : "");
  VARIANT answer;
  VariantInit(&answer);
  ZELInvokeScriptEventArray(behavior, u"onafterlabeledit", 0, u"ZELEventData", &data, &answer);
  JSArrayDestroy(&data);
  // The answer is converted before VariantClear frees it, and the behavior is released last
  // because the event runs on it.
  const BOOL accepted = VariantToBool(answer);
  VariantClear(&answer);
  static_cast<IElementBehavior*>(behavior)->Release();
  return accepted;
}
