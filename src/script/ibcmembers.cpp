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
#include "browser/asyncnavigate.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "html/exdisp.h"
#include "script/arguments_internal.h"
#include "script/globalobjects.h"

namespace {

enum : DISPID {
  kId = 1,
  kCreateAccessToken = 3,
  kSetAccessToken = 4,
  kName = 100,
  kArguments = 103,
  kStartArguments = 104,
  kCloseArguments = 105,
  kStartLocationURL = 107,
  kURL = 108,
  kIsTopLevel = 114,
  kLocationURL = 115,
  kIsDocumentComplete = 125,
  kThreadObject = 133,
  kStateSet = 134,
  kZoom = 201,
  kZimraClass = 209,
  kZELGlobal = 308,
};

struct Member {
  const WCHAR* name;
  DISPID id;
  DWORD kind;
};

constexpr Member kMembers[] = {
    {u"Id", kId, ZELMEMBER_METHOD},
    {u"ZELGlobal", kZELGlobal, ZELMEMBER_PROPERTY},
    {u"CreateAccessToken", kCreateAccessToken, ZELMEMBER_METHOD},
    {u"SetAccessToken", kSetAccessToken, ZELMEMBER_METHOD},
    {u"ThreadObject", kThreadObject, ZELMEMBER_PROPERTY},
    {u"Name", kName, ZELMEMBER_PROPERTY},
    {u"Arguments", kArguments, ZELMEMBER_PROPERTY},
    {u"StartArguments", kStartArguments, ZELMEMBER_PROPERTY},
    {u"CloseArguments", kCloseArguments, ZELMEMBER_PROPERTY},
    {u"StartLocationURL", kStartLocationURL, ZELMEMBER_PROPERTY},
    {u"URL", kURL, ZELMEMBER_PROPERTY},
    {u"IsTopLevel", kIsTopLevel, ZELMEMBER_PROPERTY},
    {u"LocationURL", kLocationURL, ZELMEMBER_PROPERTY},
    {u"IsDocumentComplete", kIsDocumentComplete, ZELMEMBER_PROPERTY},
    {u"StateSet", kStateSet, ZELMEMBER_PROPERTY},
    {u"Zoom", kZoom, ZELMEMBER_PROPERTY},
    {u"ZimraClass", kZimraClass, ZELMEMBER_PROPERTY},
};

std::mutex g_lock;
ZELIBCHooks g_hooks{};

// Script-thread objects by the weak id of their container (no reference: the thread object
// removes its entry when it goes).
std::map<DWORD, IDispatch*>& ThreadObjects() {
  static auto* objects = new std::map<DWORD, IDispatch*>;
  return *objects;
}

// Access tokens: script holds the token's table id, never an address. A token lives while the
// container that made it lives.
constexpr DWORD kTokenKind = 0x544B4E31;  // table kind of tokens
constexpr size_t kMaxTokenKey = 263;

struct AccessToken {
  bool relateToThread = false;
  LONG value = 0;
  DWORD creatorWeakId = 0;
  std::string key;
};

std::map<DWORD, std::unique_ptr<AccessToken>>& Tokens() {
  static auto* tokens = new std::map<DWORD, std::unique_ptr<AccessToken>>;
  return *tokens;
}
// The tokens enabled on each container (by the container's weak id).
std::map<DWORD, std::set<DWORD>>& Enabled() {
  static auto* enabled = new std::map<DWORD, std::set<DWORD>>;
  return *enabled;
}

bool Alive(DWORD weakId) {
  ZELContainerPtr c;
  c.AssignTemp(LockedPtrFromWeakId<ZELBASECONTAINER>(weakId));
  return c.IsSet();
}

// Drops the tokens of containers that went and the lists of containers that went (under g_lock).
void PruneTokens() {
  for (auto it = Tokens().begin(); it != Tokens().end();) {
    if (Alive(it->second->creatorWeakId)) {
      ++it;
      continue;
    }
    IdTableRemove(it->first, kTokenKind);
    for (auto& list : Enabled()) list.second.erase(it->first);
    it = Tokens().erase(it);
  }
  for (auto it = Enabled().begin(); it != Enabled().end();) it = Alive(it->first) ? std::next(it) : Enabled().erase(it);
}

bool HasWord(const std::string& text, const char* word) {
  std::string current;
  auto matches = [&] {
    if (current.size() != strlen(word)) return false;
    for (size_t i = 0; i < current.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(current[i])) != word[i]) return false;
    return true;
  };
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

void LogMissingOnce(std::atomic<bool>* logged, const char* what) {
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

HRESULT SetWide(VARIANT* result, BSTR text) {
  if (result) VariantFromWide(result, text ? text : u"");
  SysFreeString(text);
  return S_OK;
}

// Reads or replaces one of the container's stored values (arguments, return value).
HRESULT StoredProperty(StoredValue** slot, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (flags & DISPATCH_PROPERTYGET) {
    if (result && *slot) VariantFromValueRecord(result, *slot);
    return S_OK;
  }
  if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
  const VARIANT* value = params && params->cArgs ? &params->rgvarg[0] : nullptr;
  if (!value) return DISP_E_BADPARAMCOUNT;
  StoredValue* stored = VariantCreateMarshalable(value);
  StoredValue* old = *slot;
  *slot = stored;
  if (old && old != stored) StoredVariantFree(old);
  return SetBool(result, true);
}

IWebBrowser2* Browser(const ZELContainerPtr& container) {
  return ZELIBCGetWebBrowser(container->renderer);
}

HRESULT CreateToken(const ZELContainerPtr& container, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  const std::string key = Text(params, 2);
  if (key.size() > kMaxTokenKey) return SetBool(result, false);
  auto token = std::make_unique<AccessToken>();
  token->relateToThread = HasWord(Text(params, 0), "relatetothread");
  const VARIANT* value = ZELArgument(params, 1);
  token->value = value ? VariantToInt(*value) : 0;
  token->creatorWeakId = LockedPtrGetWeakId(container);
  token->key = key;
  std::lock_guard<std::mutex> hold(g_lock);
  PruneTokens();
  const DWORD id = IdTableAdd(token.get(), kTokenKind);
  if (!id) return SetBool(result, false);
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
  auto* token = static_cast<AccessToken*>(IdTableGet(id, kTokenKind));
  bool done = false;
  if (token) {
    std::set<DWORD>& list = Enabled()[LockedPtrGetWeakId(container)];
    // A container has no access key of its own yet: only tokens made with the empty key match it.
    if (enable) {
      done = token->key.empty() && list.insert(id).second;
    } else {
      done = list.erase(id) > 0;
    }
  }
  return ZELSetVariantInt(result, done ? 0 : 2), S_OK;
}

HRESULT Member(CZELDispatchEx* object, const ZELContainerPtr& container, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result) {
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
  const bool method = (flags & DISPATCH_METHOD) != 0;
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
      return readOnly([&] {
        VARIANT_BOOL top = VARIANT_FALSE;
        if (IWebBrowser2* browser = Browser(container)) {
          browser->get_TopLevelContainer(&top);
          browser->Release();
        }
        return SetBool(result, top != VARIANT_FALSE);
      });
    case kLocationURL: {
      if (get) {
        BSTR url = nullptr;
        if (IWebBrowser2* browser = Browser(container)) {
          browser->get_LocationURL(&url);
          browser->Release();
        }
        return SetWide(result, url);
      }
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      bool navigated = false;
      if (ZELIBCCheckRenavigation(container)) {
        char* url = VariantToAnsiAlloc(params->rgvarg[0], 0);
        // The container's own thread navigates, whichever page asked.
        navigated = url && ZELContainerNavigateAsync(container, url);
        HeapFreeExt(url);
      }
      return SetBool(result, navigated);
    }
    case kIsDocumentComplete:
      return readOnly([&] { return SetBool(result, (container->state & ZELCONTAINER_COMPLETED) != 0); });
    case kThreadObject:
      return readOnly([&] {
        if (!(container->flags & WB_ALWAYSHIDDEN)) return S_OK;
        std::lock_guard<std::mutex> hold(g_lock);
        auto at = ThreadObjects().find(LockedPtrGetWeakId(container));
        ZELSetVariantDispatch(result, at == ThreadObjects().end() ? nullptr : at->second);
        return S_OK;
      });
    case kStateSet: {
      if (get) return SetText(result, "");
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
      static std::atomic<bool> logged{false};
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
          zimra->Release();
        }
        return S_OK;
      });
    case kZELGlobal:
      return readOnly([&] {
        IDispatch* global = ZELGlobalCreateFor(object->owner ? object->owner : container->window);
        ZELSetVariantDispatch(result, global);
        if (global) global->Release();
        return S_OK;
      });
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

void ZELSetIBCHooks(const ZELIBCHooks& hooks) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_hooks = hooks;
}

void ZELIBCSetThreadObject(const ZELContainerPtr& container, IDispatch* object) {
  if (!container.IsSet()) return;
  std::lock_guard<std::mutex> hold(g_lock);
  ThreadObjects()[LockedPtrGetWeakId(container)] = object;
}

void ZELIBCClearThreadObject(IDispatch* object) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto it = ThreadObjects().begin(); it != ThreadObjects().end();)
    it = it->second == object ? ThreadObjects().erase(it) : std::next(it);
}

HRESULT ZELIBCInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) {
    if (object->callState == ZELCALL_CREATE)
      for (const auto& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, m.kind);
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  const ZELContainerPtr container = ZELIBCObjectContainer(object);
  if (!container.IsSet()) return DISP_E_EXCEPTION;
  return Member(object, container, id, flags, params, result);
}
