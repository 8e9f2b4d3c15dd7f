/*
 * Answers the calls page script makes on the object that stands for its container. The create call
 * registers the member names; a later call finds the container behind the object, lets the
 * interface and event routines take their own ids, and hands the rest to one switch that reads or
 * changes the container, its browser or its document. Values the container record does not hold
 * are kept in maps keyed by the container's weak id and guarded by one mutex. Many failures are
 * reported as false in the result with S_OK, while wrong flags or argument counts come back as
 * error codes.
 */
#include "script/ibcmembers.h"

#include <platform/windowing.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/idtable.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/asyncnavigate.h"
#include "browser/download.h"
#include "browser/eventtarget.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/objectevents.h"
#include "browser/renderer.h"
#include "browser/scopes.h"
#include "html/exdisp.h"
#include "paint/colorsext.h"
#include "paint/skinimages.h"
#include "script/arguments_internal.h"
#include "script/globalobjects.h"

namespace {

// ZELIBCInvoke takes the ids from kZELPublishedInterfaceBase upward and the event ids before
// Member sees them. A new id must stay clear of both, or its case in the switch is not reached.
enum : DISPID {
  kId = 1,
  kMSHTMLActivateUI = 2,
  kCreateAccessToken = 3,
  kSetAccessToken = 4,
  kDownloadFileAsync = 5,
  kRegisterObject = 6,
  kName = 100,
  kIsBrowser = 101,
  kIsDropTarget = 102,
  kArguments = 103,
  kStartArguments = 104,
  kCloseArguments = 105,
  kLoaderCSS = 106,
  kStartLocationURL = 107,
  kURL = 108,
  kNameProp = 109,
  kProtocol = 110,
  kSecurity = 111,
  kDomain = 112,
  kMIMEType = 113,
  kIsTopLevel = 114,
  kLocationURL = 115,
  kLocationName = 116,
  kIsBusy = 117,
  kIsModal = 118,
  kAcceptMouseInput = 119,
  kIsChild = 120,
  kIsDocumentComplete = 125,
  kThreadObject = 133,
  kStateSet = 134,
  kSetDefaultStateSet = 135,
  kSetMaximizedStateSet = 136,
  kZoom = 201,
  kTakeScreenshot = 202,
  kFreezeUI = 203,
  kUnfreezeUI = 204,
  kPrint = 205,
  kShowPrintPreview = 206,
  kShowPageSetup = 207,
  kSetFocus = 208,
  kZimraClass = 209,
  kOnMouseMoveEvent = 300,
  kMaxMemoryUsage = 306,
  kPopupBlocker = 307,
  kZELGlobal = 308,
};

// One row of the table that the create call walks. The function Member further down has the same
// name and hides this type from there on, so later code would have to write "struct Member" to
// mean the row.
struct Member {
  const WCHAR* name;
  DISPID id;
  DWORD kind;
};

// In registration order; the audio members and QueryLDAPContacts are their libraries'.
constexpr Member kMembers[] = {
    {u"Id", kId, ZELMEMBER_METHOD},
    {u"ZELGlobal", kZELGlobal, ZELMEMBER_PROPERTY},
    {u"RegisterObject", kRegisterObject, ZELMEMBER_PROPERTY},
    {u"CreateAccessToken", kCreateAccessToken, ZELMEMBER_METHOD},
    {u"SetAccessToken", kSetAccessToken, ZELMEMBER_METHOD},
    {u"DownloadFileAsync", kDownloadFileAsync, ZELMEMBER_METHOD},
    {u"ThreadObject", kThreadObject, ZELMEMBER_PROPERTY},
    {u"Name", kName, ZELMEMBER_PROPERTY},
    {u"IsBrowser", kIsBrowser, ZELMEMBER_PROPERTY},
    {u"IsDropTarget", kIsDropTarget, ZELMEMBER_PROPERTY},
    {u"Arguments", kArguments, ZELMEMBER_PROPERTY},
    {u"StartArguments", kStartArguments, ZELMEMBER_PROPERTY},
    {u"CloseArguments", kCloseArguments, ZELMEMBER_PROPERTY},
    {u"LoaderCSS", kLoaderCSS, ZELMEMBER_PROPERTY},
    {u"StartLocationURL", kStartLocationURL, ZELMEMBER_PROPERTY},
    {u"URL", kURL, ZELMEMBER_PROPERTY},
    {u"NameProp", kNameProp, ZELMEMBER_PROPERTY},
    {u"Protocol", kProtocol, ZELMEMBER_PROPERTY},
    {u"Security", kSecurity, ZELMEMBER_PROPERTY},
    {u"Domain", kDomain, ZELMEMBER_PROPERTY},
    {u"MIMEType", kMIMEType, ZELMEMBER_PROPERTY},
    {u"IsTopLevel", kIsTopLevel, ZELMEMBER_PROPERTY},
    {u"LocationURL", kLocationURL, ZELMEMBER_PROPERTY},
    {u"LocationName", kLocationName, ZELMEMBER_PROPERTY},
    {u"IsBusy", kIsBusy, ZELMEMBER_PROPERTY},
    {u"IsModal", kIsModal, ZELMEMBER_PROPERTY},
    {u"AcceptMouseInput", kAcceptMouseInput, ZELMEMBER_PROPERTY},
    {u"IsChild", kIsChild, ZELMEMBER_PROPERTY},
    {u"IsDocumentComplete", kIsDocumentComplete, ZELMEMBER_PROPERTY},
    {u"StateSet", kStateSet, ZELMEMBER_PROPERTY},
    {u"SetDefaultStateSet", kSetDefaultStateSet, ZELMEMBER_PROPERTY},
    {u"SetMaximizedStateSet", kSetMaximizedStateSet, ZELMEMBER_PROPERTY},
    {u"Zoom", kZoom, ZELMEMBER_PROPERTY},
    {u"ZimraClass", kZimraClass, ZELMEMBER_PROPERTY},
    {u"TakeScreenshot", kTakeScreenshot, ZELMEMBER_METHOD},
    {u"FreezeUI", kFreezeUI, ZELMEMBER_METHOD},
    {u"UnfreezeUI", kUnfreezeUI, ZELMEMBER_METHOD},
    {u"Print", kPrint, ZELMEMBER_METHOD},
    {u"ShowPrintPreview", kShowPrintPreview, ZELMEMBER_METHOD},
    {u"ShowPageSetup", kShowPageSetup, ZELMEMBER_METHOD},
    {u"SetFocus", kSetFocus, ZELMEMBER_METHOD},
    {u"MSHTMLActivateUI", kMSHTMLActivateUI, ZELMEMBER_METHOD},
    {u"OnMouseMoveEvent", kOnMouseMoveEvent, ZELMEMBER_PROPERTY},
    {u"MaxMemoryUsage", kMaxMemoryUsage, ZELMEMBER_PROPERTY},
    {u"PopupBlocker", kPopupBlocker, ZELMEMBER_PROPERTY},
};

// Counted in UTF-16 units and inclusive: a name of 255 units is accepted, one of 256 is refused.
constexpr size_t kMaxObjectName = 255;
constexpr int kMaxDownloadArguments = 1024;

// Guards the maps of thread objects, tokens, enabled lists and kept values. It is not recursive,
// so helpers that run under it, such as PruneTokens and Alive, must not take it again.
std::mutex g_lock;
ZELIBCHooks g_hooks{};

// Script-thread objects by the weak id of their container (no reference: the thread object
// removes its entry when it goes).
std::map<DWORD, IDispatch*>& ThreadObjects() {
  // Allocated once and not deleted, like the other maps here, so no destructor runs at exit and a
  // late ZELIBCClearThreadObject still finds a valid map.
  static auto* objects = new std::map<DWORD, IDispatch*>;
  return *objects;
}

// Access tokens: script holds the token's table id, never an address. A token lives while the
// container that made it lives.
constexpr DWORD kTokenKind = 0x544B4E31;  // table kind of tokens
constexpr size_t kMaxTokenKey = 263;

// The creator's weak id decides how long the token lives: PruneTokens drops the token once that id
// no longer leads to a container.
struct AccessToken {
  bool relateToThread = false;
  LONG value = 0;
  DWORD creatorWeakId = 0;
  std::string key;
};

// Owns the tokens. The id table holds only the raw pointer, so a token must leave that table
// before its entry here is erased.
std::map<DWORD, std::unique_ptr<AccessToken>>& Tokens() {
  static auto* tokens = new std::map<DWORD, std::unique_ptr<AccessToken>>;
  return *tokens;
}
// The tokens enabled on each container (by the container's weak id).
std::map<DWORD, std::set<DWORD>>& Enabled() {
  static auto* enabled = new std::map<DWORD, std::set<DWORD>>;
  return *enabled;
}

// Values of a container that only its script object keeps, by the container's weak id.
struct ContainerValues {
  LONG mouseMove = 0;
  LONG maxMemoryUsage = 0;
  LONG popupBlocker = 0;
  std::string defaultStateSet;
  std::string maximizedStateSet;
};
// Indexing with a weak id creates the entry on first use, so a value that was not set reads as 0
// or as empty text. Entries of containers that went are removed by PruneTokens.
std::map<DWORD, ContainerValues>& Values() {
  static auto* values = new std::map<DWORD, ContainerValues>;
  return *values;
}

// A weak id holds no reference, so the only way to learn whether the container still exists is to
// look it up; an unset pointer means that it went.
bool Alive(DWORD weakId) {
  ZELContainerPtr c;
  c.AssignTemp(LockedPtrFromWeakId<ZELBASECONTAINER>(weakId));
  return c.IsSet();
}

// Drops the tokens of containers that went and the lists of containers that went (under g_lock).
void PruneTokens() {
  // Runs at the start of each token call, before a token is added or looked up, so ids whose
  // creator went are not found afterwards.
  for (auto it = Tokens().begin(); it != Tokens().end();) {
    if (Alive(it->second->creatorWeakId)) {
      ++it;
      continue;
    }
    // Has to come before the erase below, which frees the token; otherwise the id table would keep
    // a pointer to freed memory.
    IdTableRemove(it->first, kTokenKind);
    // A token can be enabled on containers other than its creator, so its id is taken out of every
    // list.
    for (auto& list : Enabled()) list.second.erase(it->first);
    it = Tokens().erase(it);
  }
  // These two maps are keyed by the container that enabled a token or set a value, which need not
  // have made any token, so they are swept on their own.
  for (auto it = Enabled().begin(); it != Enabled().end();) it = Alive(it->first) ? std::next(it) : Enabled().erase(it);
  for (auto it = Values().begin(); it != Values().end();) it = Alive(it->first) ? std::next(it) : Values().erase(it);
}

// Tells whether the text holds the word as a whole entry between spaces, tabs, commas or
// semicolons. Only the text is lowered for the comparison, so the word must be passed in lower
// case.
bool HasWord(const std::string& text, const char* word) {
  std::string current;
  auto matches = [&] {
    if (current.size() != strlen(word)) return false;
    for (size_t i = 0; i < current.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(current[i])) != word[i]) return false;
    return true;
  };
  // The added comma closes the last word. With "a; RelateToThread", the semicolon ends "a", the
  // space ends an empty word, and the added comma ends "RelateToThread", whose 14 letters then
  // match.
  for (char c : text + ",") {
    if (c == ' ' || c == ',' || c == ';' || c == '\t') {
      if (matches()) return true;
      current.clear();
    } else {
      current += c;
    }
  }
  return false;
}

std::string Text(DISPPARAMS* params, UINT index) {
  return ZELArgumentText(params, index);
}

// The page's own text of an argument, whole (no code page on the way); other values as text.
std::u16string WideText(DISPPARAMS* params, UINT index) {
  UINT length = 0;
  // The length is passed on, so a NUL inside the text survives. RegisterObject and
  // DownloadFileAsync rely on this to find and refuse such text instead of using a shortened one.
  if (const WCHAR* text = ZELArgumentString(params, index, &length)) return std::u16string(text, length);
  std::u16string out;
  VARIANT converted;
  VariantInit(&converted);
  VARIANT* value = ZELArgument(params, index);
  // Lets the automation library make the text, so the number 42 becomes "42". A missing argument
  // or a failed conversion gives empty text, which the callers treat as a refusal.
  if (value && SUCCEEDED(VariantChangeType(&converted, value, 0, VT_BSTR)) && converted.bstrVal)
    out.assign(converted.bstrVal, SysStringLen(converted.bstrVal));
  VariantClear(&converted);
  return out;
}

void LogMissingOnce(std::atomic<bool>* logged, const char* what) {
  // exchange returns the earlier value, so just one caller logs even when several threads arrive
  // together.
  if (!logged->exchange(true)) ZELTrace("ZELIBC: %s is not available in this program", what);
}

HRESULT SetBool(VARIANT* result, bool value) {
  if (result) VariantFromBool(result, value ? TRUE : FALSE);
  return S_OK;
}

HRESULT SetText(VARIANT* result, const char* text) {
  if (result) VariantFromAnsi(result, text ? text : "");
  return S_OK;
}

// Takes over the BSTR and frees it after setting the result, so callers must not use or free it
// again. A null BSTR gives empty text, and SysFreeString accepts null.
HRESULT SetWide(VARIANT* result, BSTR text) {
  if (result) VariantFromWide(result, text ? text : u"");
  SysFreeString(text);
  return S_OK;
}

// Reads or replaces one of the container's stored values (arguments, return value).
HRESULT StoredProperty(StoredValue** slot, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (flags & DISPATCH_PROPERTYGET) {
    // With nothing stored, the result stays as the caller initialised it, which is empty.
    if (result && *slot) VariantFromValueRecord(result, *slot);
    return S_OK;
  }
  if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
  // Automation stores arguments last to first, so rgvarg[0] of a property put is the new value.
  const VARIANT* value = params && params->cArgs ? &params->rgvarg[0] : nullptr;
  if (!value) return DISP_E_BADPARAMCOUNT;
  // The new record is made and put into the slot before the old one is freed, so the slot does not
  // point at a freed record in between.
  StoredValue* stored = VariantCreateMarshalable(value);
  StoredValue* old = *slot;
  *slot = stored;
  if (old && old != stored) StoredVariantFree(old);
  return SetBool(result, true);
}

// May return null. A browser that is returned carries a reference, which BrowserFlag and
// BrowserText release after use.
IWebBrowser2* Browser(const ZELContainerPtr& container) {
  return ZELIBCGetWebBrowser(container->renderer);
}

HRESULT CreateToken(const ZELContainerPtr& container, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  const std::string key = Text(params, 2);
  // A key of 263 bytes still passes. A longer one is answered with false and S_OK, unlike a wrong
  // argument count, which is an error code.
  if (key.size() > kMaxTokenKey) return SetBool(result, false);
  auto token = std::make_unique<AccessToken>();
  token->relateToThread = HasWord(Text(params, 0), "relatetothread");
  const VARIANT* value = ZELArgument(params, 1);
  token->value = value ? VariantToInt(*value) : 0;
  token->creatorWeakId = LockedPtrGetWeakId(container);
  token->key = key;
  // The arguments have been read and converted by now, so the lock covers only the work on the
  // tables.
  std::lock_guard<std::mutex> hold(g_lock);
  PruneTokens();
  const DWORD id = IdTableAdd(token.get(), kTokenKind);
  // Id 0 means the table did not take the token; the unique_ptr still owns it and frees it on
  // return.
  if (!id) return SetBool(result, false);
  // Moving the unique_ptr does not move the token itself, so the address stored in the id table
  // stays valid.
  Tokens()[id] = std::move(token);
  if (result) VariantFromUInt(result, id);
  return S_OK;
}

HRESULT SetToken(const ZELContainerPtr& container, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  const DWORD id = static_cast<DWORD>(VariantToInt(*ZELArgument(params, 0)));
  const bool enable = VariantToBool(*ZELArgument(params, 1));
  std::lock_guard<std::mutex> hold(g_lock);
  PruneTokens();
  // The kind is checked together with the id, so a number from the page that belongs to another
  // kind of entry is not taken for a token.
  auto* token = static_cast<AccessToken*>(IdTableGet(id, kTokenKind));
  bool done = false;
  if (token) {
    std::set<DWORD>& list = Enabled()[LockedPtrGetWeakId(container)];
    // A container has no access key of its own yet: only tokens made with the empty key match it.
    if (enable) {
      // insert reports false for an id already in the list, so enabling the same token a second
      // time counts as not done.
      done = token->key.empty() && list.insert(id).second;
    } else {
      done = list.erase(id) > 0;
    }
  }
  // The page gets 0 for a change that was made and 2 otherwise. Enabling a matching token twice
  // gives 0 and then 2; disabling it twice afterwards gives 0 and then 2 as well. An unknown id
  // gives 2.
  return ZELSetVariantInt(result, done ? 0 : 2), S_OK;
}

// A text property of the container's document (empty without one).
HRESULT DocumentText(const ZELContainerPtr& container, HRESULT (IHTMLDocument2::*read)(BSTR*), VARIANT* result) {
  // The return code of the read is not looked at: text stays null when the read leaves it alone,
  // and SetWide turns that into empty text. The getter is passed as a member pointer, so one
  // routine serves all the document's text properties.
  BSTR text = nullptr;
  if (IHTMLDocument2* document = ZELRendererDocument(container->renderer)) {
    (document->*read)(&text);
    document->Release();
  }
  return SetWide(result, text);
}

// A switch of the container's browser (false without one).
HRESULT BrowserFlag(const ZELContainerPtr& container, HRESULT (IWebBrowser2::*read)(VARIANT_BOOL*), VARIANT* result) {
  // Starts as false, so a missing browser or a getter that writes nothing answers false. The
  // comparison with VARIANT_FALSE matters because VARIANT_TRUE is -1, not 1.
  VARIANT_BOOL flag = VARIANT_FALSE;
  if (IWebBrowser2* browser = Browser(container)) {
    (browser->*read)(&flag);
    browser->Release();
  }
  return SetBool(result, flag != VARIANT_FALSE);
}

// A text of the container's browser (empty without one).
HRESULT BrowserText(const ZELContainerPtr& container, HRESULT (IWebBrowser2::*read)(BSTR*), VARIANT* result) {
  BSTR text = nullptr;
  if (IWebBrowser2* browser = Browser(container)) {
    (browser->*read)(&text);
    browser->Release();
  }
  return SetWide(result, text);
}

// Reads or sets a number or a text the script object keeps for the container.
HRESULT KeptNumber(const ZELContainerPtr& container, LONG ContainerValues::*field, bool boolean, WORD flags,
                   DISPPARAMS* params, VARIANT* result) {
  // Held to the end because value is a reference into the map, and PruneTokens on another thread
  // could erase the entry.
  std::lock_guard<std::mutex> hold(g_lock);
  LONG& value = Values()[LockedPtrGetWeakId(container)].*field;
  if (flags & DISPATCH_PROPERTYGET) {
    if (boolean) return SetBool(result, value != 0);
    if (result) VariantFromInt(result, value);
    return S_OK;
  }
  if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
  if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
  // A switch keeps only the truth of what was written, while a number is kept as it is: writing 5
  // to OnMouseMoveEvent reads back as true, writing 5 to MaxMemoryUsage reads back as 5.
  value = boolean ? VariantToBool(params->rgvarg[0]) : VariantToInt(params->rgvarg[0]);
  return S_OK;
}
HRESULT KeptText(const ZELContainerPtr& container, std::string ContainerValues::*field, WORD flags, DISPPARAMS* params,
                 VARIANT* result) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::string& value = Values()[LockedPtrGetWeakId(container)].*field;
  // The result is filled while the lock is held, since the pointer from c_str is good only as long
  // as no other thread replaces the text.
  if (flags & DISPATCH_PROPERTYGET) return SetText(result, value.c_str());
  if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
  char* text = VariantToAnsiAlloc(params->rgvarg[0], 0);
  // Text that cannot be converted clears the stored value. The std::string has its own copy, so
  // the converted buffer is freed right after.
  value = text ? text : "";
  HeapFreeExt(text);
  return S_OK;
}

// The object takes the name as its class and goes into the window scope of the container's page.
// The name is the page's own text, character for character (no code page on the way); a name with
// a NUL could not be looked up under what the page wrote, so it is refused.
HRESULT RegisterObject(const ZELContainerPtr& container, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  const std::u16string wide = WideText(params, 0);
  CZELDispatchEx* object = ZELVariantToDispatchEx(ZELArgument(params, 1));
  if (wide.empty() || wide.size() > kMaxObjectName || wide.find(u'\0') != std::u16string::npos || !object)
    return SetBool(result, false);
  // Comes before the object enters the page's scope, so it already bears its new class name when
  // script can reach it. The name stays even if the scope cannot be found and the call answers
  // false.
  object->SetClassName(wide.c_str());
  bool done = false;
  if (IHTMLDocument2* document = ZELRendererDocument(container->renderer)) {
    IHTMLWindow2* window = nullptr;
    IDispatchEx* scope = nullptr;
    // The page's global scope is the IDispatchEx of the document's parent window. Each step may
    // fail, which leaves done false and skips the rest.
    if (SUCCEEDED(document->get_parentWindow(&window)) && window &&
        SUCCEEDED(window->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&scope))) && scope) {
      done = ZELScopeSetObject(scope, wide.c_str(), static_cast<IDispatchEx*>(object)) != FALSE;
      scope->Release();
    }
    // Outside the inner block because get_parentWindow may have succeeded while the query for
    // IDispatchEx failed; the window's reference still has to go back.
    if (window) window->Release();
    document->Release();
  }
  return SetBool(result, done);
}

// The container window's picture, scaled to the height (the width keeping its proportion) on a
// bitmap of the given size, saved in the format of the path's extension.
HRESULT TakeScreenshot(const ZELContainerPtr& container, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  char* path = ZELVariantToFilePath(ZELArgument(params, 0));
  // Copied into a string so that the allocated path can be freed at once and the early returns
  // below have nothing to clean up.
  const std::string target = path ? path : "";
  HeapFreeExt(path);
  const LONG width = VariantToInt(*ZELArgument(params, 1)), height = VariantToInt(*ZELArgument(params, 2));
  HBITMAP capture = CaptureWindowBitmap(container->window);
  if (!capture) return SetBool(result, false);
  bool saved = false;
  {
    // GDI+ needs the source bitmap for as long as this object lives. The enclosing block ends that
    // life before DeleteObject is called on the capture.
    Gdiplus::Bitmap image(capture, nullptr);
    const UINT captureWidth = image.GetWidth(), captureHeight = image.GetHeight();
    // A zero or negative size or an empty path saves nothing and answers false. The test of
    // captureHeight also keeps the division below from dividing by zero.
    if (width > 0 && height > 0 && captureHeight > 0 && !target.empty()) {
      Gdiplus::Bitmap scaled(width, height, image.GetPixelFormat());
      Gdiplus::Graphics graphics(&scaled);
      graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      graphics.SetInterpolationMode(Gdiplus::InterpolationModeBilinear);
      // Only the height sets the scale. A capture of 1920 by 1080 with height 270 is drawn 270 *
      // 1920 / 1080 = 480 wide, so a requested width of 400 cuts off 80 pixels on the right and
      // one of 600 leaves 120 undrawn. The product is formed in 64 bits so that large sizes do not
      // overflow.
      const INT drawnWidth = static_cast<INT>(static_cast<long long>(height) * captureWidth / captureHeight);
      graphics.DrawImage(&image, 0, 0, drawnWidth, static_cast<INT>(height));
      saved = SaveImageByExtension(target.c_str(), &scaled) != FALSE;
    }
  }
  DeleteObject(capture);
  return SetBool(result, saved);
}

constexpr char kFrozenProperty[] = "PAINTING::FROZEN";

// The window keeps painting what it showed while its page is hidden.
bool FreezeUI(const ZELContainerPtr& container) {
  HWND window = container->window;
  // A second freeze keeps the first picture. Capturing again would take the window with its page
  // already hidden.
  if (!GetPropA(window, kFrozenProperty)) {
    // The property now owns the bitmap, and UnfreezeUI is what deletes it. If the capture fails,
    // no property is set, but the page is still hidden below.
    if (HBITMAP picture = CaptureWindowBitmap(window)) SetPropA(window, kFrozenProperty, picture);
  }
  if (HWND embedding = FindChildWindow(window, "Shell Embedding", nullptr))
    SetWindowPos(embedding, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

bool UnfreezeUI(const ZELContainerPtr& container) {
  HWND window = container->window;
  // RemovePropA hands the bitmap back and clears the property in one step, so it is deleted once
  // and a second unfreeze finds nothing. The picture goes before the page is shown again.
  if (auto picture = static_cast<HBITMAP>(RemovePropA(window, kFrozenProperty))) DeleteObject(picture);
  if (HWND embedding = FindChildWindow(window, "Shell Embedding", nullptr))
    SetWindowPos(embedding, nullptr, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

HRESULT Member(CZELDispatchEx* object, const ZELContainerPtr& container, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result) {
  // The two flags are tested separately because automation callers may set both in one call, as
  // when a value is read with call syntax.
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
  const bool method = (flags & DISPATCH_METHOD) != 0;
  // Runs the answer only for a read; a write or a plain method call gets DISP_E_TYPEMISMATCH and
  // the answer's code has no effect.
  auto readOnly = [&](auto answer) -> HRESULT { return get ? answer() : DISP_E_TYPEMISMATCH; };
  switch (id) {
    case kId:
      if (!get && !method) return DISP_E_TYPEMISMATCH;
      if (result) VariantFromUInt(result, static_cast<ULONG>(container->id));
      return S_OK;
    case kCreateAccessToken:
      return method ? CreateToken(container, params, result) : DISP_E_TYPEMISMATCH;
    case kSetAccessToken:
      return method ? SetToken(container, params, result) : DISP_E_TYPEMISMATCH;
    case kName:
      return readOnly([&] { return SetText(result, container->name); });
    // Both names lead to the same slot, so writing one changes what the other reads.
    case kArguments:
    case kStartArguments:
      return StoredProperty(&container->arguments, flags, params, result);
    case kCloseArguments:
      return StoredProperty(&container->returnValue, flags, params, result);
    case kStartLocationURL:
      return readOnly([&] { return SetText(result, container->loader); });
    case kURL:
      return readOnly([&] {
        BSTR url = nullptr;
        if (IHTMLDocument2* document = ZELRendererDocument(container->renderer)) {
          document->get_URL(&url);
          document->Release();
        }
        return SetWide(result, url);
      });
    case kIsTopLevel:
      return readOnly([&] { return BrowserFlag(container, &IWebBrowser2::get_TopLevelContainer, result); });
    case kLocationURL: {
      if (get) return BrowserText(container, &IWebBrowser2::get_LocationURL, result);
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      bool navigated = false;
      // If the check refuses, or the address comes out empty, nothing navigates and the page gets
      // false. True means that the request was passed on, not that the new page has loaded.
      if (ZELIBCCheckRenavigation(container)) {
        const std::string url = ZELVariantToURL(&params->rgvarg[0]);
        // The container's own thread navigates, whichever page asked.
        navigated = !url.empty() && ZELContainerNavigateAsync(container, url.c_str());
      }
      return SetBool(result, navigated);
    }
    case kIsDocumentComplete:
      return readOnly([&] { return SetBool(result, (container->state & ZELCONTAINER_COMPLETED) != 0); });
    case kThreadObject:
      return readOnly([&] {
        // Without the WB_ALWAYSHIDDEN flag the result stays empty; with it, a container that has
        // no registered thread object gives a null object.
        if (!(container->flags & WB_ALWAYSHIDDEN)) return S_OK;
        // The map holds no reference to the object, so the lock is kept until the result has been
        // set. ZELIBCClearThreadObject has to wait meanwhile and cannot remove the entry halfway
        // through.
        std::lock_guard<std::mutex> hold(g_lock);
        auto at = ThreadObjects().find(LockedPtrGetWeakId(container));
        ZELSetVariantDispatch(result, at == ThreadObjects().end() ? nullptr : at->second);
        return S_OK;
      });
    case kStateSet: {
      if (get) return SetText(result, "");
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
      static std::atomic<bool> logged{false};
      // Without the hook the write still succeeds as a call but answers false, and the trace is
      // written once per run.
      if (!g_hooks.skinSetState) return LogMissingOnce(&logged, "StateSet"), SetBool(result, false);
      char* text = params && params->cArgs ? VariantToAnsiAlloc(params->rgvarg[0], 0) : nullptr;
      const BOOL done = g_hooks.skinSetState(container, text ? text : "");
      HeapFreeExt(text);
      return SetBool(result, done);
    }
    case kZoom:
      if (get) {
        if (result) VariantFromInt(result, container->zoom);
        return S_OK;
      }
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      // The message below carries no value, so the new zoom and the cleared mark must be stored
      // before it is posted.
      container->zoom = VariantToInt(params->rgvarg[0]);
      container->zoomApplied = 0;
      PostMessageA(container->window, CMSG_ZELIBCZOOM, 0, 0);
      return SetBool(result, true);
    case kZimraClass:
      return readOnly([&] {
        static std::atomic<bool> logged{false};
        if (!g_hooks.zimraCreate) return LogMissingOnce(&logged, "ZimraClass"), S_OK;
        IDispatch* zimra = g_hooks.zimraCreate(container);
        if (zimra) {
          ZELSetVariantDispatch(result, zimra);
          // Gives back the reference from the hook once the result has been set. The log flag
          // above belongs to this member alone, so StateSet and ZimraClass are each reported once.
          zimra->Release();
        }
        return S_OK;
      });
    case kZELGlobal:
      return readOnly([&] {
        // The window decides whose values are shown: the object's owner if it has one, otherwise
        // the container's own window. Outside a top-level container global is null and the page
        // gets a null object.
        IDispatch* global = ZELGlobalCreateFor(object->owner ? object->owner : container->window);
        ZELSetVariantDispatch(result, global);
        if (global) global->Release();
        return S_OK;
      });
    case kMSHTMLActivateUI:
      if (!method) return DISP_E_TYPEMISMATCH;
      // SendMessage returns only after the window has handled the message. Without a server window
      // nothing is sent and the call still succeeds.
      if (HWND server = FindIEServerWindow(container->window)) SendMessageA(server, CMSG_SETACTIVEIESERVER, 0, 1);
      return S_OK;
    case kDownloadFileAsync: {
      if (!method) return DISP_E_TYPEMISMATCH;
      // The address is taken from index count - 1: with one argument that is index 0, with three
      // it is index 2. The lower bound keeps that index from going below zero.
      const int count = static_cast<int>(ZELArgumentCount(params));
      if (count < 1 || count > kMaxDownloadArguments) return DISP_E_BADPARAMCOUNT;
      // The address as the page wrote it (letters beyond ASCII were widened byte by byte).
      const std::u16string url = WideText(params, static_cast<UINT>(count - 1));
      // The tests run from left to right, so the download is not started for an empty address or
      // one with a NUL inside.
      return SetBool(result, !url.empty() && url.find(u'\0') == std::u16string::npos &&
                                 ZELStartDownload(TRUE, container, url.c_str()));
    }
    case kRegisterObject:
      return method ? RegisterObject(container, params, result) : DISP_E_MEMBERNOTFOUND;
    case kIsBrowser:
      return readOnly([&] { return BrowserFlag(container, &IWebBrowser2::get_RegisterAsBrowser, result); });
    case kIsDropTarget:
      return readOnly([&] { return BrowserFlag(container, &IWebBrowser2::get_RegisterAsDropTarget, result); });
    case kLoaderCSS:
      return readOnly([&] { return SetText(result, container->styleSheet); });
    case kNameProp:
      return readOnly([&] { return DocumentText(container, &IHTMLDocument2::get_nameProp, result); });
    case kProtocol:
      return readOnly([&] { return DocumentText(container, &IHTMLDocument2::get_protocol, result); });
    case kSecurity:
      return readOnly([&] { return DocumentText(container, &IHTMLDocument2::get_security, result); });
    case kDomain:
      return readOnly([&] { return DocumentText(container, &IHTMLDocument2::get_domain, result); });
    case kMIMEType:
      return readOnly([&] { return DocumentText(container, &IHTMLDocument2::get_mimeType, result); });
    case kLocationName:
      return readOnly([&] { return BrowserText(container, &IWebBrowser2::get_LocationName, result); });
    case kIsBusy:
      return readOnly([&] { return BrowserFlag(container, &IWebBrowser2::get_Busy, result); });
    case kIsModal:
      // True while a modal window holds the container's window (its record's blocking depth).
      return readOnly([&] {
        const ZELWindowPtr record = ZELGetWindowParam(container->window);
        return SetBool(result, record.IsSet() && record->blockingDepth > 0);
      });
    case kAcceptMouseInput:
      return readOnly([&] { return SetBool(result, IsWindowEnabled(container->window) != FALSE); });
    case kIsChild:
      return readOnly([&] {
        HWND parent = GetParent(container->window);
        // Looks at the parent's style, not the container's own: a container directly inside a
        // top-level window answers false, one whose parent is itself a child window answers true.
        return SetBool(result, parent && (GetWindowLongA(parent, GWL_STYLE) & WS_CHILD) != 0);
      });
    case kSetDefaultStateSet:
      return KeptText(container, &ContainerValues::defaultStateSet, flags, params, result);
    case kSetMaximizedStateSet:
      return KeptText(container, &ContainerValues::maximizedStateSet, flags, params, result);
    case kTakeScreenshot:
      return method ? TakeScreenshot(container, params, result) : DISP_E_MEMBERNOTFOUND;
    case kFreezeUI:
      return method ? SetBool(result, FreezeUI(container)) : DISP_E_TYPEMISMATCH;
    case kUnfreezeUI:
      return method ? SetBool(result, UnfreezeUI(container)) : DISP_E_TYPEMISMATCH;
    case kPrint:
    case kShowPrintPreview:
    case kShowPageSetup:
      // The page engine has no printing: the member says so and answers false.
      if (!method) return DISP_E_TYPEMISMATCH;
      ZELTrace("ZELIBC: printing is not supported (container %08X)", static_cast<unsigned>(container->id));
      return SetBool(result, false);
    case kSetFocus: {
      if (!method) return DISP_E_TYPEMISMATCH;
      HWND window = container->window, parent = GetParent(window);
      HWND server = FindIEServerWindow(window);
      // Focus is moved only when the page's server window exists and both the container and its
      // parent, if any, are visible; otherwise the page gets false and the focus stays where it
      // is.
      if (!server || !IsWindowVisible(window) || (parent && !IsWindowVisible(parent))) return SetBool(result, false);
      // The root window is activated first and the focus set afterwards, because activating a
      // window can itself move the focus. The results of both calls are not checked, so true means
      // that they were made.
      SetActiveWindow(GetAncestor(server, GA_ROOT));
      SetFocus(server);
      return SetBool(result, true);
    }
    case kOnMouseMoveEvent:
      return KeptNumber(container, &ContainerValues::mouseMove, true, flags, params, result);
    case kMaxMemoryUsage:
      return KeptNumber(container, &ContainerValues::maxMemoryUsage, false, flags, params, result);
    case kPopupBlocker:
      return KeptNumber(container, &ContainerValues::popupBlocker, false, flags, params, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

void ZELSetIBCHooks(const ZELIBCHooks& hooks) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Replaces the whole set, so a caller must fill in each hook it wants to keep. A null hook makes
  // its member answer as not available.
  g_hooks = hooks;
}

void ZELIBCSetThreadObject(const ZELContainerPtr& container, IDispatch* object) {
  if (!container.IsSet()) return;
  std::lock_guard<std::mutex> hold(g_lock);
  // Stored without a reference, and a second call for the same container replaces the first. The
  // object must therefore call ZELIBCClearThreadObject before it is destroyed.
  ThreadObjects()[LockedPtrGetWeakId(container)] = object;
}

void ZELIBCClearThreadObject(IDispatch* object) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Searches by object and not by container, so the entry is found even when the container has
  // already gone, and an object registered for several containers leaves none behind.
  for (auto it = ThreadObjects().begin(); it != ThreadObjects().end();)
    it = it->second == object ? ThreadObjects().erase(it) : std::next(it);
}

HRESULT ZELIBCInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO*, IServiceProvider* caller) {
  // Handled before the container is looked up, so creating and destroying the object work without
  // one. Names are added on the create call only; the destroy call has nothing to undo here.
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) {
    if (object->callState == ZELCALL_CREATE) {
      ZELEventTargetAddRegisterInterface(object);
      ZELEventTargetAddMethods(object);
      for (const auto& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, m.kind);
    }
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  // Looked up on each call, because script can keep the object longer than its container lives;
  // such a call ends in DISP_E_EXCEPTION before any member runs.
  const ZELContainerPtr container = ZELIBCObjectContainer(object);
  if (!container.IsSet()) return DISP_E_EXCEPTION;
  // Published interfaces and event listeners first, then the container's own members.
  if (id == DISPID_ZEL_REGISTERINTERFACE || id >= kZELPublishedInterfaceBase)
    return ZELRegisterInterfaceInvoke(object, id, flags, params, result, caller, container);
  if (id == DISPID_ZEL_DEFINE || id == DISPID_ZEL_BASED ||
      (id >= DISPID_ZEL_REGISTEREVENT && id <= DISPID_ZEL_FIREEVENT))
    return ZELEventTargetInvoke(params, caller, object, id, flags, result);
  // Reached only by ids that neither the interface nor the event routines claimed. The result is
  // already initialised, so members that have nothing to say can leave it empty.
  return Member(object, container, id, flags, params, result);
}
