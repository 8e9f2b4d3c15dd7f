// The bridge between page script and native objects, both ways.
//
// Native objects appear in script as proxies (a callable target holding the IDispatch, shared
// traps); script objects appear to native code as JsObject, an IDispatchEx that keeps its script
// value in the heap stash. Conversions follow the platform's script engine: see
// script_internal.h.
#include <platform/oleauto.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "html/document.h"
#include "html/parser.h"
#include "html/script_internal.h"
#include "html/window.h"

namespace html {
namespace {

constexpr const char* kState = DUK_HIDDEN_SYMBOL("zelState");
constexpr const char* kPtr = DUK_HIDDEN_SYMBOL("zelPtr");
constexpr const char* kId = DUK_HIDDEN_SYMBOL("zelId");
constexpr const char* kMethods = DUK_HIDDEN_SYMBOL("zelMethods");
constexpr const char* kHandler = DUK_HIDDEN_SYMBOL("zelHandler");
constexpr const char* kHeld = DUK_HIDDEN_SYMBOL("zelHeld");
constexpr const char* kDate = DUK_HIDDEN_SYMBOL("zelDate");
constexpr const char* kOwned = DUK_HIDDEN_SYMBOL("zelOwned");
constexpr const char* kPinned = DUK_HIDDEN_SYMBOL("zelPinned");

// Days between 1899-12-30 (DATE 0) and 1970-01-01.
constexpr double kUnixEpochAsDate = 25569.0;
constexpr double kMillisecondsPerDay = 86400000.0;


ScriptState* StateOf(duk_context* ctx) {
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, kState);
  auto* state = static_cast<ScriptState*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return state;
}

// The standard texts of dispatch failures, as script shows them.
Text FailureText(HRESULT hr) {
  switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME:
      return u"Object doesn't support this property or method";
    case DISP_E_TYPEMISMATCH:
      return u"Type mismatch";
    case DISP_E_BADPARAMCOUNT:
      return u"Wrong number of arguments or invalid property assignment";
    case E_INVALIDARG:
      return u"Invalid argument.";
    case E_OUTOFMEMORY:
      return u"Out of memory";
    case E_NOTIMPL:
      return u"Not implemented";
    case RPC_E_WRONG_THREAD:
      return u"The object belongs to another thread";
    case E_ACCESSDENIED:
      return u"Permission denied";
    default: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "Unspecified error (0x%08X)", static_cast<unsigned>(hr));
      return FromUtf8(buffer);
    }
  }
}

IDispatch* NativeOf(duk_context* ctx, duk_idx_t index) {
  duk_get_prop_string(ctx, index, kPtr);
  auto* d = static_cast<IDispatch*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return d;
}

}  // namespace

// Script text.
void BridgePushText(duk_context* ctx, TextView text) {
  // The engine's strings hold each UTF-16 unit on its own (a surrogate as three bytes). Names and
  // short texts, most of what crosses, are converted on the stack.
  size_t length = text.size();
  for (char16_t c : text) length += c < 0x80 ? 0 : c < 0x800 ? 1 : 2;
  char local[256] = {};
  std::unique_ptr<char[]> large;
  char* bytes = local;
  if (length > sizeof local) {
    large.reset(new char[length]);
    bytes = large.get();
  }
  char* out = bytes;
  for (char16_t c : text) {
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  duk_push_lstring(ctx, bytes, length);
}

namespace {

// The engine's text (UTF-8, a surrogate unit as three bytes) as UTF-16 units into `out`, which has
// room for as many units as the text has bytes (no sequence gives more): the units written. With
// `out` null only counted.
size_t DecodeEngineText(const unsigned char* p, size_t length, char16_t* out) {
  size_t units = 0;
  auto put = [&](char16_t unit) {
    if (out) out[units] = unit;
    ++units;
  };
  for (size_t i = 0; i < length;) {
    unsigned char b = p[i];
    if (b < 0x80) {
      put(b);
      ++i;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < length) {
      put(static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)));
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < length) {
      put(static_cast<char16_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)));
      i += 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < length) {
      char32_t c = ((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + ((c >> 10) & 0x3FF)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      i += 4;
    } else {
      put(u'\xFFFD');
      ++i;
    }
  }
  return units;
}

// A text for native code: converted straight into its string (a long text is not made twice).
BSTR BridgeGetBSTR(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(duk_get_lstring(ctx, index, &length));
  if (!s) length = 0;
  // Text that is all ASCII (most of what pages hand over) is widened as it is, eight bytes looked
  // at a time; other text is counted first.
  size_t ascii = 0;
  for (uint64_t eight; ascii + 8 <= length; ascii += 8) {
    std::memcpy(&eight, s + ascii, 8);
    if (eight & 0x8080808080808080ull) break;
  }
  while (ascii < length && s[ascii] < 0x80) ++ascii;
  const size_t units = ascii == length ? length : DecodeEngineText(s, length, nullptr);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!out || units == 0) return out;
  if (ascii == length) {
    for (size_t i = 0; i < length; ++i) out[i] = s[i];
  } else {
    DecodeEngineText(s, length, out);
  }
  return out;
}

}  // namespace

Text BridgeGetText(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* s = duk_get_lstring(ctx, index, &length);
  Text out;
  if (!s || length == 0) return out;
  // The text is written into its final buffer and cut to what was written.
  out.resize(length);
  out.resize(DecodeEngineText(reinterpret_cast<const unsigned char*>(s), length, out.data()));
  return out;
}

bool BridgeProtected(ScriptState* state, const std::function<void()>& body) {
  struct Call {
    const std::function<void()>* body;
  } call{&body};
  duk_int_t rc = duk_safe_call(
      state->ctx,
      [](duk_context*, void* udata) -> duk_ret_t {
        (*static_cast<Call*>(udata)->body)();
        return 0;
      },
      &call, 0, 1);
  if (rc == DUK_EXEC_SUCCESS) {
    duk_pop(state->ctx);
    return true;
  }
  return false;
}

ScriptError BridgeError(ScriptState* state, duk_idx_t index) {
  duk_context* ctx = state->ctx;
  ScriptError e;
  index = duk_normalize_index(ctx, index);
  if (duk_is_error(ctx, index) || duk_is_object(ctx, index)) {
    if (duk_get_prop_string(ctx, index, "message") && duk_is_string(ctx, -1)) e.message = BridgeGetText(ctx, -1);
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, index, "lineNumber") && duk_is_number(ctx, -1))
      e.line = static_cast<LONG>(duk_get_number(ctx, -1));
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, index, "fileName") && duk_is_string(ctx, -1)) e.url = BridgeGetText(ctx, -1);
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, index, "number") && duk_is_number(ctx, -1))
      e.code = static_cast<HRESULT>(static_cast<LONG>(duk_get_number(ctx, -1)));
    duk_pop(ctx);
    if (e.message.empty()) {
      duk_dup(ctx, index);
      e.message = FromUtf8(duk_safe_to_string(ctx, -1));
      duk_pop(ctx);
    }
  } else {
    duk_dup(ctx, index);
    e.message = FromUtf8(duk_safe_to_string(ctx, -1));
    duk_pop(ctx);
  }
  if (e.code == S_OK) e.code = ZELCC_HR(0x800A139E);  // a thrown value that is not an error
  return e;
}

void BridgeFinish(ScriptState* state, HRESULT hr, VARIANT* result, EXCEPINFO* excep) {
  if (FAILED(hr)) {
    VariantClear(result);
    BridgeThrow(state, hr, excep);
  }
  BridgePushVariant(state, *result);
}

// Native failures as script errors.
void BridgeThrow(ScriptState* state, HRESULT hr, EXCEPINFO* excep) {
  duk_context* ctx = state->ctx;
  Text message;
  if (hr == DISP_E_EXCEPTION && excep) {
    if (excep->pfnDeferredFillIn) excep->pfnDeferredFillIn(excep);
    message = BstrText(excep->bstrDescription);
    if (excep->scode) hr = excep->scode;
  }
  if (excep) {
    SysFreeString(excep->bstrSource);
    SysFreeString(excep->bstrDescription);
    SysFreeString(excep->bstrHelpFile);
    *excep = EXCEPINFO{};
  }
  if (message.empty()) message = FailureText(hr);
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", ToUtf8(message).c_str());
  duk_push_number(ctx, static_cast<double>(static_cast<LONG>(hr)));
  duk_put_prop_string(ctx, -2, "number");
  BridgePushText(ctx, message);
  duk_put_prop_string(ctx, -2, "description");
  duk_throw(ctx);
  __builtin_unreachable();
}

namespace {

// Script values wrapped while script hands arguments to a native object are held on that object's
// proxy target (see ScriptState::heldAt).
class HandingScope {
 public:
  HandingScope(ScriptState* state, IDispatch* to, void* target)
      : state_(state), to_(state->handingTo), target_(state->handingTarget) {
    state->handingTo = to;
    state->handingTarget = target;
  }
  ~HandingScope() {
    state_->handingTo = to_;
    state_->handingTarget = target_;
  }
  HandingScope(const HandingScope&) = delete;
  HandingScope& operator=(const HandingScope&) = delete;

 private:
  ScriptState* state_;
  IDispatch* to_;
  void* target_;
};

// Calls InvokeEx (or Invoke on a plain IDispatch) with arguments taken from the value stack.
// `proxyTarget`: the heap pointer of the target of the proxy script called through, if known;
// script values among the arguments are held on it (or on the proxy of `thisObject`).
HRESULT CallNative(ScriptState* state, IDispatch* target, DISPID id, WORD flags, duk_idx_t firstArg, duk_idx_t argCount,
                   IDispatch* thisObject, VARIANT* result, EXCEPINFO* excep, void* proxyTarget = nullptr) {
  std::vector<ScopedVariant> holders(static_cast<size_t>(argCount) + 2);
  std::vector<VARIANT> args(holders.size());
  // rgvarg holds named arguments first, then positional ones last to first.
  std::vector<DISPID> named;
  size_t n = 0;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    named.push_back(DISPID_PROPERTYPUT);
  } else if (thisObject) {
    named.push_back(DISPID_THIS);
    holders[n].v.vt = VT_DISPATCH;
    holders[n].v.pdispVal = thisObject;
    thisObject->AddRef();
    ++n;
  }
  {
    // A method object called with `this` (obj.method(...) where the member is an object of its
    // own) hands the values to `this`.
    HandingScope handing(state, thisObject ? thisObject : target, thisObject ? nullptr : proxyTarget);
    for (duk_idx_t i = argCount; i > 0; --i) {
      HRESULT hr = BridgeToVariant(state, firstArg + i - 1, &holders[n++].v);
      if (FAILED(hr)) return hr;
    }
  }
  for (size_t i = 0; i < n; ++i) args[i] = holders[i].v;
  DISPPARAMS params{args.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(n),
                    static_cast<UINT>(named.size())};
  Ref<IDispatchEx> ex;
  target->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
  if (ex) return ex->InvokeEx(id, 0x0409, flags, &params, result, excep, state->caller.get());
  // A plain IDispatch takes no DISPID_THIS.
  if (!named.empty() && named[0] == DISPID_THIS) {
    params.rgvarg = args.data() + 1;
    params.rgdispidNamedArgs = nullptr;
    params.cArgs -= 1;
    params.cNamedArgs = 0;
  }
  UINT argErr = 0;
  return target->Invoke(id, IID_NULL, 0x0409, flags, &params, result, excep, &argErr);
}

// The value is a script value of one of the proxies' targets: its native object.
duk_ret_t ProxyTargetCall(duk_context* ctx) {
  return duk_error(ctx, DUK_ERR_TYPE_ERROR, "not callable");
}

// A proxy's target or a method function: releases its native object. A target is finalized only
// once its proxy is gone (or the heap is being destroyed), so the identity map has let go already.
duk_ret_t NativeFinalizer(duk_context* ctx) {
  duk_get_prop_string(ctx, 0, kPtr);
  auto* d = static_cast<IDispatch*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  if (!d) return 0;
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, 0, kPtr);
  d->Release();
  return 0;
}

// Whether anything but one reference of ours holds the object (the count an AddRef answers).
bool HeldElsewhere(IDispatch* d) {
  const ULONG count = d->AddRef();
  d->Release();
  return count > 2;
}

// Whether anything holds the object of the kept target at `target` but the target and the methods
// read from its proxy since (they live as long as the target does).
bool KeptTargetHeldElsewhere(duk_context* ctx, duk_idx_t target, IDispatch* d) {
  target = duk_normalize_index(ctx, target);
  ULONG methods = 0;
  if (duk_get_prop_string(ctx, target, kMethods)) {
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
      if (NativeOf(ctx, -1) == d) ++methods;
      duk_pop_2(ctx);
    }
    duk_pop(ctx);
  }
  duk_pop(ctx);
  const ULONG count = d->AddRef();
  d->Release();
  return count > 2 + methods;
}

// The values held on the target at `target` whose wrappers still live go to the stash, where
// they stay as long as their holders keep them (the target is going).
void MoveHeldToStash(ScriptState* state, duk_idx_t target) {
  duk_context* ctx = state->ctx;
  target = duk_normalize_index(ctx, target);
  auto on = state->heldOn.find(duk_get_heapptr(ctx, target));
  if (on == state->heldOn.end()) return;
  const std::vector<uint32_t> keys = std::move(on->second);
  state->heldOn.erase(on);
  if (keys.empty()) return;
  duk_get_prop_string(ctx, target, kOwned);
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, kHeld);
  duk_remove(ctx, -2);  // [owned, held]
  for (uint32_t key : keys) {
    auto found = state->heldAt.find(key);
    if (found == state->heldAt.end()) continue;
    found->second = nullptr;
    duk_get_prop_index(ctx, -2, key);
    duk_put_prop_index(ctx, -2, key);
  }
  duk_pop_2(ctx);
  duk_del_prop_string(ctx, target, kOwned);
}

bool HoldsValues(ScriptState* state, duk_context* ctx, duk_idx_t target) {
  auto on = state->heldOn.find(duk_get_heapptr(ctx, target));
  return on != state->heldOn.end() && !on->second.empty();
}

// A target lets go of its object: the identity map forgets it (a proxy that the target's values
// keep would stand for an object it no longer holds), the object is released, and the values
// that wrappers still hold (the object lives on elsewhere) move to the stash.
void ReleaseTarget(duk_context* ctx, ScriptState* state, duk_idx_t target, IDispatch* d) {
  target = duk_normalize_index(ctx, target);
  void* at = duk_get_heapptr(ctx, target);
  if (state->open()) {
    Ref<IUnknown> identity;
    d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Out()));
    auto entry = identity ? state->proxies.find(identity.get()) : state->proxies.end();
    if (entry != state->proxies.end() && entry->second.target == at) state->proxies.erase(entry);
  }
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, target, kPtr);
  d->Release();
  if (!state->open()) return;
  state->DrainPending();
  MoveHeldToStash(state, target);
}

void Unpin(ScriptState* state, void* target) {
  auto pin = state->pinned.find(target);
  if (pin == state->pinned.end()) return;
  const uint32_t number = pin->second.number;
  state->pinned.erase(pin);
  duk_context* ctx = state->ctx;
  duk_push_heap_stash(ctx);
  if (duk_get_prop_string(ctx, -1, kPinned)) duk_del_prop_index(ctx, -1, number);
  duk_pop_2(ctx);
}

// A proxy's target that holds script values and became garbage. Its object is released, unless the target holds script
// values for it, its proxy may come back through them (it is still in memory: they reach it), and
// the object is held elsewhere too, so it may still call them (a request in flight): then the
// target is kept, and with it the values and the proxy, until a review finds the object held by the
// target alone.
duk_ret_t TargetFinalizer(duk_context* ctx) {
  IDispatch* d = NativeOf(ctx, 0);
  if (!d) return 0;
  ScriptState* state = StateOf(ctx);
  if (!state) {
    NativeFinalizer(ctx);
    return 0;
  }
  void* at = duk_get_heapptr(ctx, 0);
  if (state->open() && HoldsValues(state, ctx, 0) && HeldElsewhere(d)) {
    Ref<IUnknown> identity;
    d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Out()));
    auto entry = identity ? state->proxies.find(identity.get()) : state->proxies.end();
    if (entry != state->proxies.end() && entry->second.target == at) {
      // The methods read from the proxy go in this collection: a later read makes new ones.
      duk_del_prop_string(ctx, 0, kMethods);
      const uint32_t number = state->nextPin++;
      duk_push_heap_stash(ctx);
      if (!duk_get_prop_string(ctx, -1, kPinned)) {
        duk_pop(ctx);
        duk_push_bare_object(ctx);
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, kPinned);
      }
      duk_dup(ctx, 0);
      duk_put_prop_index(ctx, -2, number);
      duk_pop_2(ctx);
      state->pinned[at] = {number, state->collections, state->collecting};
      return 0;
    }
  }
  ReleaseTarget(ctx, state, 0, d);
  return 0;
}

IDispatch* TargetNative(duk_context* ctx, duk_idx_t target) {
  IDispatch* d = NativeOf(ctx, target);
  if (!d) duk_error(ctx, DUK_ERR_TYPE_ERROR, "the object was released");
  return d;
}

// Member id of property `key` (stack index), or DISPID_UNKNOWN.
DISPID NativeDispid(ScriptState* state, IDispatch* d, duk_idx_t key, bool ensure, HRESULT* hrOut) {
  duk_context* ctx = state->ctx;
  Text name = BridgeGetText(ctx, key);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr;
  Ref<IDispatchEx> ex;
  d->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
  BSTR bstr = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  if (ex) {
    hr = ex->GetDispID(bstr, fdexNameCaseSensitive | (ensure ? fdexNameEnsure : 0), &id);
  } else {
    LPOLESTR names[1] = {bstr};
    hr = d->GetIDsOfNames(IID_NULL, names, 1, 0x0409, &id);
  }
  SysFreeString(bstr);
  if (hrOut) *hrOut = hr;
  return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

bool LooksLikeMethod(HRESULT hr) {
  return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL ||
         hr == DISP_E_TYPEMISMATCH || hr == E_NOTIMPL;
}

// Whether the trap's key (argument 1) is a property name; numeric keys (items[0]) come as numbers
// and are read as their names.
bool KeyIsName(duk_context* ctx) {
  if (duk_is_number(ctx, 1)) duk_to_string(ctx, 1);
  return duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1);
}

// The method object of member `id` of the proxy's target (argument 0): made at the first read and
// kept with the target, so a page reading the member again gets the same function, as from any
// other object, while the member is still asked each time whether it is a method.
void PushTargetMethod(ScriptState* state, IDispatch* d, DISPID id) {
  duk_context* ctx = state->ctx;
  if (!duk_get_prop_string(ctx, 0, kMethods)) {
    duk_pop(ctx);
    duk_push_bare_object(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, 0, kMethods);
  }
  duk_push_int(ctx, id);
  if (duk_get_prop(ctx, -2)) {
    duk_remove(ctx, -2);
    return;
  }
  duk_pop(ctx);
  BridgePushMethod(state, d, id);
  duk_push_int(ctx, id);
  duk_dup(ctx, -2);
  duk_put_prop(ctx, -4);
  duk_remove(ctx, -2);
}

// Whether the member answers both a call and a read, the read answering what a call without
// arguments would: page script gets its method, since the engine reads a member before it calls it
// and a read would run it without the call's arguments.
bool CallsAndReads(IDispatch* d, DISPID id) {
  Ref<IDispatchEx> ex;
  d->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
  constexpr DWORD kBoth = fdexPropCanCall | fdexPropCanGet;
  DWORD properties = 0;
  return ex && ex->GetMemberProperties(id, kBoth, &properties) == S_OK && properties == kBoth;
}

// get(target, key, receiver)
duk_ret_t TrapGet(duk_context* ctx) {
  ScriptState* state = StateOf(ctx);
  if (!KeyIsName(ctx)) return 0;
  IDispatch* d = TargetNative(ctx, 0);
  Ref<IDispatch> hold(d);
  HRESULT hr;
  DISPID id = NativeDispid(state, d, 1, false, &hr);
  const char* key = duk_get_string(ctx, 1);
  if (id == DISPID_UNKNOWN) {
    if (std::strcmp(key, "toString") == 0 || std::strcmp(key, "valueOf") == 0) {
      BridgePushMethod(state, d, DISPID_VALUE);
      return 1;
    }
    if (hr == RPC_E_WRONG_THREAD) BridgeThrow(state, hr, nullptr);
    return 0;  // undefined, as for any unknown property
  }
  if (CallsAndReads(d, id)) {
    PushTargetMethod(state, d, id);
    return 1;
  }
  ScopedVariant result;
  EXCEPINFO excep{};
  hr = CallNative(state, d, id, DISPATCH_PROPERTYGET, 0, 0, nullptr, &result.v, &excep);
  if (LooksLikeMethod(hr)) {
    PushTargetMethod(state, d, id);
    return 1;
  }
  BridgeFinish(state, hr, &result.v, &excep);
  return 1;
}

// set(target, key, value, receiver)
duk_ret_t TrapSet(duk_context* ctx) {
  ScriptState* state = StateOf(ctx);
  if (!KeyIsName(ctx)) {
    duk_push_true(ctx);
    return 1;
  }
  IDispatch* d = TargetNative(ctx, 0);
  Ref<IDispatch> hold(d);
  HRESULT hr;
  DISPID id = NativeDispid(state, d, 1, true, &hr);
  if (id == DISPID_UNKNOWN) BridgeThrow(state, hr == DISP_E_UNKNOWNNAME ? DISP_E_MEMBERNOTFOUND : hr, nullptr);
  EXCEPINFO excep{};
  void* target = duk_get_heapptr(ctx, 0);
  hr = CallNative(state, d, id, DISPATCH_PROPERTYPUT, 2, 1, nullptr, nullptr, &excep, target);
  if (hr == DISP_E_MEMBERNOTFOUND && duk_is_object(ctx, 2))
    hr = CallNative(state, d, id, DISPATCH_PROPERTYPUTREF, 2, 1, nullptr, nullptr, &excep, target);
  if (FAILED(hr)) BridgeThrow(state, hr, &excep);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t TrapHas(duk_context* ctx) {
  ScriptState* state = StateOf(ctx);
  if (!KeyIsName(ctx)) {
    duk_push_false(ctx);
    return 1;
  }
  IDispatch* d = TargetNative(ctx, 0);
  Ref<IDispatch> hold(d);
  duk_push_boolean(ctx, NativeDispid(state, d, 1, false, nullptr) != DISPID_UNKNOWN);
  return 1;
}

duk_ret_t TrapDelete(duk_context* ctx) {
  if (!KeyIsName(ctx)) {
    duk_push_true(ctx);
    return 1;
  }
  IDispatch* d = TargetNative(ctx, 0);
  Ref<IDispatchEx> ex;
  d->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
  HRESULT hr = S_OK;
  if (ex) {
    Text name = BridgeGetText(ctx, 1);
    BSTR bstr = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    hr = ex->DeleteMemberByName(bstr, fdexNameCaseSensitive);
    SysFreeString(bstr);
  }
  duk_push_boolean(ctx, hr == S_OK);
  return 1;
}

// ownKeys(target): the names GetNextDispID lists (for..in).
duk_ret_t TrapOwnKeys(duk_context* ctx) {
  IDispatch* d = TargetNative(ctx, 0);
  Ref<IDispatchEx> ex;
  d->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
  duk_push_array(ctx);
  if (!ex) return 1;
  DISPID id = DISPID_STARTENUM;
  duk_uarridx_t n = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    DISPID next = DISPID_UNKNOWN;
    if (ex->GetNextDispID(fdexEnumAll, id, &next) != S_OK) break;
    BSTR name = nullptr;
    if (SUCCEEDED(ex->GetMemberName(next, &name)) && name) {
      BridgePushText(ctx, BstrText(name));
      duk_put_prop_index(ctx, -2, n++);
      // The interpreter keeps listed keys that the target has as enumerable properties.
      BridgePushText(ctx, BstrText(name));
      duk_push_true(ctx);
      duk_def_prop(ctx, 0,
                   DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                       DUK_DEFPROP_FORCE);
    }
    SysFreeString(name);
    id = next;
  }
  return 1;
}

// getOwnPropertyDescriptor(target, key): every listed name is an enumerable data property.
duk_ret_t TrapDescriptor(duk_context* ctx) {
  ScriptState* state = StateOf(ctx);
  if (!KeyIsName(ctx)) return 0;
  IDispatch* d = TargetNative(ctx, 0);
  Ref<IDispatch> hold(d);
  if (NativeDispid(state, d, 1, false, nullptr) == DISPID_UNKNOWN) return 0;
  duk_push_object(ctx);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "enumerable");
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "configurable");
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "writable");
  duk_push_undefined(ctx);
  duk_put_prop_string(ctx, -2, "value");
  return 1;
}

// apply(target, this, args) and construct(target, args).
duk_ret_t CallWithArray(duk_context* ctx, IDispatch* d, DISPID id, WORD flags, duk_idx_t array, IDispatch* thisObject) {
  ScriptState* state = StateOf(ctx);
  Ref<IDispatch> hold(d);
  duk_idx_t base = duk_get_top(ctx);
  duk_size_t n = duk_get_length(ctx, array);
  for (duk_size_t i = 0; i < n; ++i) duk_get_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
  ScopedVariant result;
  EXCEPINFO excep{};
  HRESULT hr = CallNative(state, d, id, flags, base, static_cast<duk_idx_t>(n), thisObject, &result.v, &excep,
                          duk_get_heapptr(ctx, 0));
  BridgeFinish(state, hr, &result.v, &excep);
  return 1;
}

duk_ret_t TrapApply(duk_context* ctx) {
  ScriptState* state = StateOf(ctx);
  IDispatch* d = TargetNative(ctx, 0);
  Ref<IDispatch> self;
  if (duk_is_object(ctx, 1)) {
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(BridgeToVariant(state, 1, &v)) && v.vt == VT_DISPATCH) self = v.pdispVal;
    VariantClear(&v);
  }
  return CallWithArray(ctx, d, DISPID_VALUE, DISPATCH_METHOD, 2, self.get());
}

duk_ret_t TrapConstruct(duk_context* ctx) {
  IDispatch* d = TargetNative(ctx, 0);
  return CallWithArray(ctx, d, DISPID_VALUE, DISPATCH_CONSTRUCT, 1, nullptr);
}

// A member method read as a property: calls the member on its object (or `new`s it).
duk_ret_t MethodCall(duk_context* ctx) {
  ScriptState* state = StateOf(ctx);
  duk_idx_t argc = duk_get_top(ctx);
  duk_push_current_function(ctx);
  IDispatch* d = NativeOf(ctx, -1);
  duk_get_prop_string(ctx, -1, kId);
  auto id = static_cast<DISPID>(duk_get_int(ctx, -1));
  duk_pop_2(ctx);
  if (!d) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "the object was released");
  Ref<IDispatch> hold(d);
  ScopedVariant result;
  EXCEPINFO excep{};
  WORD flags = duk_is_constructor_call(ctx) ? DISPATCH_CONSTRUCT : DISPATCH_METHOD;
  if (id == DISPID_VALUE && flags == DISPATCH_METHOD) flags = DISPATCH_PROPERTYGET;  // toString/valueOf
  HRESULT hr = CallNative(state, d, id, flags, 0, argc, nullptr, &result.v, &excep);
  BridgeFinish(state, hr, &result.v, &excep);
  return 1;
}

// The script value held under `key` (undefined once it is gone).
void PushHeld(ScriptState* state, uint32_t key) {
  duk_context* ctx = state->ctx;
  auto found = state->heldAt.find(key);
  if (found == state->heldAt.end()) {
    duk_push_undefined(ctx);
    return;
  }
  if (found->second) {
    duk_push_heapptr(ctx, found->second);
    duk_get_prop_string(ctx, -1, kOwned);
  } else {
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kHeld);
  }
  duk_get_prop_index(ctx, -1, key);
  duk_remove(ctx, -2);
  duk_remove(ctx, -2);
}

// Native to script: a proxy per native object (one per identity while script holds it).
void PushNative(ScriptState* state, IDispatch* d) {
  duk_context* ctx = state->ctx;
  if (!d) {
    duk_push_null(ctx);
    return;
  }
  // The window is the global object; script objects come back as themselves.
  if (state->window && SameIdentity(d, state->window->dispatch())) {
    duk_push_global_object(ctx);
    return;
  }
  void* held = nullptr;
  if (SUCCEEDED(d->QueryInterface(IID_IZelScriptObject, &held)) && held) {
    auto* key = static_cast<uint32_t*>(held);
    // The object answered a pointer to its state and key pair (never AddRef'd).
    auto* pair = reinterpret_cast<std::pair<ScriptState*, uint32_t>*>(key);
    if (pair->first == state) {
      PushHeld(state, pair->second);
      return;
    }
  }
  Ref<IUnknown> identity;
  d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Out()));
  auto found = identity ? state->proxies.find(identity.get()) : state->proxies.end();
  if (found != state->proxies.end()) {
    duk_push_heapptr(ctx, found->second.proxy);  // live: the entry goes when the proxy's memory does
    return;
  }
  void* plain = nullptr;
  if (SUCCEEDED(d->QueryInterface(IID_IZelPlainObject, &plain)) && plain) {
    static_cast<IUnknown*>(plain)->Release();
    duk_push_object(ctx);
  } else {
    duk_push_c_function(ctx, ProxyTargetCall, DUK_VARARGS);
  }
  duk_idx_t target = duk_get_top_index(ctx);
  d->AddRef();
  duk_push_pointer(ctx, d);
  duk_put_prop_string(ctx, target, kPtr);
  duk_push_c_function(ctx, NativeFinalizer, 1);
  duk_set_finalizer(ctx, target);
  void* targetAt = duk_get_heapptr(ctx, target);
  duk_dup(ctx, target);
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, kHandler);
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
  duk_remove(ctx, target);
  // The interpreter runs no finalizer of a proxy, so the map learns of its end from the heap's
  // allocator; the target refers only to the native object (no cycle through the proxy).
  if (identity) {
    void* proxy = duk_get_heapptr(ctx, -1);
    state->proxies[identity.get()] = {proxy, targetAt};
    WatchProxyFree(proxy, identity.get());
    state->NoteProxyMade();
  }
}

// Script to native: the JsObject wrapper.
class JsObject final : public IDispatchEx, public IZelScriptSort {
 public:
  JsObject(ScriptState* state, std::shared_ptr<ScriptState> owner, uint32_t key, void* value)
      : state_(std::move(owner)), key_{state, key}, thread_(GetCurrentThreadId()), value_(value) {
    (void)state;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IZelScriptObject) {
      *object = &key_;  // not a reference: recognition only
      return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx) {
      *object = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IZelScriptSort) {
      *object = static_cast<IZelScriptSort*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || !count) return E_INVALIDARG;
    HRESULT hr = Lookup(names[0] ? Text(names[0]) : Text(), false, &ids[0]);
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT*) override {
    return InvokeEx(id, lcid, flags, params, result, excep, nullptr);
  }
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (!id) return E_POINTER;
    return Lookup(BstrText(name), (grfdex & fdexNameEnsure) != 0, id);
  }
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, IServiceProvider* caller) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD) override {
    if (!Usable()) return E_UNEXPECTED;
    Text n = BstrText(name);
    bool ok = BridgeProtected(state_.get(), [&] {
      PushSelf();
      BridgePushText(state_->ctx, n);
      duk_del_prop(state_->ctx, -2);
      duk_pop(state_->ctx);
    });
    if (!ok) duk_pop(state_->ctx);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID id) override {
    if (id < 1 || static_cast<size_t>(id) > names_.size()) return S_FALSE;
    Text n = names_[id - 1];
    BSTR b = SysAllocStringLen(n.data(), static_cast<UINT>(n.size()));
    HRESULT hr = DeleteMemberByName(b, 0);
    SysFreeString(b);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID id, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_UNKNOWNNAME;
    *name = SysAllocStringLen(names_[id - 1].data(), static_cast<UINT>(names_[id - 1].size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID id, DISPID* next) override;
  HRESULT STDMETHODCALLTYPE SortBy(DISPID function, const VARIANT* values, UINT count, UINT* order,
                                   BOOL (*keepGoing)(void*), void* context) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~JsObject() {
    std::lock_guard<std::mutex> hold(state_->pendingLock);
    state_->pendingFree.push_back(key_.second);
  }
  bool Usable() const { return state_->open() && GetCurrentThreadId() == thread_; }
  void PushSelf() {
    duk_context* ctx = state_->ctx;
    // The held list keeps the value reachable, and so at its address, as long as this object lives.
    if (value_) {
      duk_push_heapptr(ctx, value_);
      return;
    }
    PushHeld(state_.get(), key_.second);
  }
  DISPID IdOf(const Text& name) {
    // A few names are searched in order; an object asked for many (the page's script object, for
    // every name a page or the host looks up in its life) gets an index.
    constexpr size_t kSearchedNames = 16;
    if (ids_.empty()) {
      for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<DISPID>(i + 1);
      if (names_.size() < kSearchedNames) {
        names_.push_back(name);
        return static_cast<DISPID>(names_.size());
      }
      for (size_t i = 0; i < names_.size(); ++i) ids_.emplace(names_[i], static_cast<DISPID>(i + 1));
    }
    const auto [found, added] = ids_.try_emplace(name, static_cast<DISPID>(names_.size() + 1));
    if (added) names_.push_back(name);
    return found->second;
  }
  HRESULT Lookup(const Text& name, bool ensure, DISPID* id);

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<ScriptState> state_;
  std::pair<ScriptState*, uint32_t> key_;
  DWORD thread_;
  void* value_;              // the script value's address in its heap (null: not a heap value)
  std::vector<Text> names_;  // DISPID n names names_[n - 1]
  std::unordered_map<Text, DISPID> ids_;  // names_ the other way round, once it is long
};

HRESULT JsObject::Lookup(const Text& name, bool ensure, DISPID* id) {
  *id = DISPID_UNKNOWN;
  if (!state_->open()) return E_UNEXPECTED;
  if (GetCurrentThreadId() != thread_) return RPC_E_WRONG_THREAD;
  bool has = false;
  bool ok = BridgeProtected(state_.get(), [&] {
    PushSelf();
    BridgePushText(state_->ctx, name);
    duk_dup_top(state_->ctx);  // the name again, for the put
    has = duk_has_prop(state_->ctx, -3);
    if (!has && ensure) {
      duk_push_undefined(state_->ctx);
      duk_put_prop(state_->ctx, -3);
      has = true;
    } else {
      duk_pop(state_->ctx);
    }
    duk_pop(state_->ctx);
  });
  if (!ok) {
    duk_pop(state_->ctx);
    return DISP_E_UNKNOWNNAME;
  }
  if (!has) return DISP_E_UNKNOWNNAME;
  *id = IdOf(name);
  return S_OK;
}

HRESULT JsObject::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  if (!next) return E_POINTER;
  *next = DISPID_UNKNOWN;
  if (!Usable()) return E_UNEXPECTED;
  std::vector<Text> keys;
  bool ok = BridgeProtected(state_.get(), [&] {
    duk_context* ctx = state_->ctx;
    PushSelf();
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 0)) {
      keys.push_back(BridgeGetText(ctx, -1));
      duk_pop(ctx);
    }
    duk_pop_2(ctx);
  });
  if (!ok) {
    duk_pop(state_->ctx);
    return S_FALSE;
  }
  // Enumeration follows the object's own key order; ids stay those handed out before.
  size_t start = 0;
  if (id != DISPID_STARTENUM && id >= 1 && static_cast<size_t>(id) <= names_.size()) {
    const Text& previous = names_[id - 1];
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == previous) start = i + 1;
  }
  if (start >= keys.size()) return S_FALSE;
  *next = IdOf(keys[start]);
  return S_OK;
}

HRESULT JsObject::SortBy(DISPID id, const VARIANT* values, UINT count, UINT* order, BOOL (*keepGoing)(void*),
                         void* context) {
  if (!order || (count && !values)) return E_POINTER;
  if (!state_->open()) return E_UNEXPECTED;
  if (GetCurrentThreadId() != thread_) return RPC_E_WRONG_THREAD;
  if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
  ScriptState* state = state_.get();
  std::shared_ptr<ScriptState> keep = state_;
  Ref<JsObject> self(this);
  const Text name = names_[id - 1];
  std::vector<UINT> sorted(count);
  for (UINT i = 0; i < count; ++i) sorted[i] = i;
  HRESULT hr = S_OK;
  CollectionPoint collection(state);
  RunningScriptScope running(state->window);
  ++state->depth;
  bool ok = BridgeProtected(state, [&] {
    duk_context* ctx = state->ctx;
    state->DrainPending();
    // [object, function, values]: the values become script values once, not once per comparison.
    PushSelf();
    const duk_idx_t object = duk_get_top_index(ctx);
    BridgePushText(ctx, name);
    duk_get_prop(ctx, object);
    if (!duk_is_callable(ctx, -1)) {
      hr = DISP_E_MEMBERNOTFOUND;
      duk_pop_2(ctx);
      return;
    }
    duk_push_array(ctx);
    for (UINT i = 0; i < count; ++i) {
      BridgePushVariant(state, values[i]);
      duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    bool going = true;
    std::stable_sort(sorted.begin(), sorted.end(), [&](UINT a, UINT b) {
      if (!going || !state->open()) return false;
      if (keepGoing && !keepGoing(context)) {
        going = false;
        return false;
      }
      // Each call is protected on its own: a throw is that comparison's answer, not the sort's end.
      duk_dup(ctx, object + 1);
      duk_dup(ctx, object);
      duk_get_prop_index(ctx, object + 2, static_cast<duk_uarridx_t>(a));
      duk_get_prop_index(ctx, object + 2, static_cast<duk_uarridx_t>(b));
      const bool before =
          duk_pcall_method(ctx, 2) == DUK_EXEC_SUCCESS && duk_is_number(ctx, -1) && duk_get_number(ctx, -1) < 0;
      duk_pop(ctx);
      return before;
    });
    if (state->open()) duk_pop_3(ctx);
  });
  --state->depth;
  if (!ok) {
    if (state->open()) duk_pop(state->ctx);
    return E_FAIL;
  }
  if (SUCCEEDED(hr)) std::copy(sorted.begin(), sorted.end(), order);
  return hr;
}

HRESULT JsObject::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                           IServiceProvider*) {
  if (result) VariantInit(result);
  if (!state_->open()) return E_UNEXPECTED;
  if (GetCurrentThreadId() != thread_) return RPC_E_WRONG_THREAD;
  ScriptState* state = state_.get();
  std::shared_ptr<ScriptState> keep = state_;
  Ref<JsObject> self(this);
  Args args(params);
  if (id != DISPID_VALUE && id != DISPID_JSARRAY_SAFEARRAY && (id < 1 || static_cast<size_t>(id) > names_.size()))
    return DISP_E_MEMBERNOTFOUND;
  Text name = id >= 1 ? names_[id - 1] : Text();
  HRESULT hr = S_OK;
  CollectionPoint collection(state);
  RunningScriptScope running(state->window);
  ++state->depth;
  bool ok = BridgeProtected(state, [&] {
    duk_context* ctx = state->ctx;
    state->DrainPending();
    if (id == DISPID_JSARRAY_SAFEARRAY) {
      // The object's items 0..length-1 as a SAFEARRAY of VARIANT.
      PushSelf();
      duk_size_t n = duk_get_length(ctx, -1);
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n));
      if (!array) {
        hr = E_OUTOFMEMORY;
        duk_pop(ctx);
        return;
      }
      // Each item is converted in its cell (a long text is not copied again on the way).
      VARIANT* cells = nullptr;
      SafeArrayAccessData(array, reinterpret_cast<void**>(&cells));
      for (duk_size_t i = 0; i < n && cells; ++i) {
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
        BridgeToVariant(state, -1, &cells[i]);
        duk_pop(ctx);
      }
      if (cells) SafeArrayUnaccessData(array);
      duk_pop(ctx);
      if (result) {
        result->vt = VT_ARRAY | VT_VARIANT;
        result->parray = array;
      } else {
        SafeArrayDestroy(array);
      }
      return;
    }
    if (id == DISPID_VALUE) {
      PushSelf();
      if (flags & (DISPATCH_METHOD | DISPATCH_CONSTRUCT)) {
        if (!duk_is_callable(ctx, -1)) {
          hr = DISP_E_TYPEMISMATCH;
          duk_pop(ctx);
          return;
        }
        bool construct = (flags & DISPATCH_CONSTRUCT) != 0;
        if (!construct) {
          if (IDispatch* t = args.thisObject()) {
            VARIANT tv;
            tv.vt = VT_DISPATCH;
            tv.pdispVal = t;
            BridgePushVariant(state, tv);
          } else {
            duk_push_undefined(ctx);
          }
        }
        for (UINT i = 0; i < args.count(); ++i) BridgePushVariant(state, args[i]);
        if (construct) duk_new(ctx, static_cast<duk_idx_t>(args.count()));
        else duk_call_method(ctx, static_cast<duk_idx_t>(args.count()));
      } else {
        duk_to_string(ctx, -1);
      }
    } else {
      PushSelf();
      if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        BridgePushText(ctx, name);
        BridgePushVariant(state, args[args.count() ? args.count() - 1 : 0]);
        duk_put_prop(ctx, -3);
        duk_pop(ctx);
        return;
      }
      BridgePushText(ctx, name);
      duk_get_prop(ctx, -2);
      if ((flags & DISPATCH_METHOD) && duk_is_callable(ctx, -1)) {
        duk_dup(ctx, -2);  // this = the object
        for (UINT i = 0; i < args.count(); ++i) BridgePushVariant(state, args[i]);
        duk_call_method(ctx, static_cast<duk_idx_t>(args.count()));
      } else if (!(flags & DISPATCH_PROPERTYGET)) {
        hr = DISP_E_MEMBERNOTFOUND;
        duk_pop_2(ctx);
        return;
      }
      duk_remove(ctx, -2);
    }
    if (result) BridgeToVariant(state, -1, result);
    duk_pop(ctx);
  });
  --state->depth;
  if (!ok) {
    // The script threw: DISP_E_EXCEPTION with the error's text.
    ScriptError e = BridgeError(state, -1);
    duk_pop(state->ctx);
    if (result) VariantClear(result);
    if (excep) {
      *excep = EXCEPINFO{};
      excep->bstrSource = SysAllocString(u"script runtime error");
      excep->bstrDescription = SysAllocStringLen(e.message.data(), static_cast<UINT>(e.message.size()));
      excep->scode = e.code;
    }
    return DISP_E_EXCEPTION;
  }
  return hr;
}

}  // namespace

void ScriptState::DrainPending() {
  std::vector<uint32_t> keys;
  {
    std::lock_guard<std::mutex> hold(pendingLock);
    keys.swap(pendingFree);
  }
  if (keys.empty() || !ctx) return;
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, kHeld);
  for (uint32_t k : keys) {
    auto found = heldAt.find(k);
    if (found == heldAt.end()) continue;
    if (found->second) {
      duk_push_heapptr(ctx, found->second);
      if (duk_get_prop_string(ctx, -1, kOwned)) duk_del_prop_index(ctx, -1, k);
      duk_pop_2(ctx);
      auto on = heldOn.find(found->second);
      if (on != heldOn.end()) {
        auto& keys = on->second;
        keys.erase(std::remove(keys.begin(), keys.end(), k), keys.end());
      }
    } else {
      duk_del_prop_index(ctx, -1, k);
    }
    heldAt.erase(found);
  }
  duk_pop_2(ctx);
}

void ScriptState::SettlePinned() {
  if (pinned.empty() || !ctx) return;
  // The methods read from a proxy hold its object too, and the collection that made their
  // target garbage finalized them after or before it: only now is it known whether they were all
  // that held it besides the target. No script ran since, so none reached the proxy again.
  std::vector<void*> fresh;
  for (auto& [target, pin] : pinned) {
    if (!pin.fresh) continue;
    pin.fresh = false;
    fresh.push_back(target);
  }
  for (void* target : fresh) {
    duk_push_heapptr(ctx, target);
    if (IDispatch* d = NativeOf(ctx, -1); !d || !KeptTargetHeldElsewhere(ctx, -1, d)) {
      if (d) ReleaseTarget(ctx, this, -1, d);
      Unpin(this, target);
    }
    duk_pop(ctx);
  }
}

void ScriptState::ReviewPinned() {
  if (pinned.empty() || !ctx) return;
  // Only targets kept before the last collection: that one saw them reachable, so the interpreter
  // runs their finalizer again when they become garbage.
  std::vector<void*> due;
  for (const auto& [target, pin] : pinned)
    if (collections >= pin.since + 2) due.push_back(target);
  for (void* target : due) {
    duk_push_heapptr(ctx, target);
    IDispatch* d = NativeOf(ctx, -1);
    Ref<IUnknown> identity;
    if (d) d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Out()));
    auto entry = identity ? proxies.find(identity.get()) : proxies.end();
    const bool proxyLives = entry != proxies.end() && entry->second.target == target;
    identity = Ref<IUnknown>();
    if (d && !proxyLives) {
      // Its proxy is gone (a new one may stand for the object now): no script can reach the target,
      // and its values stay as long as the object keeps them.
      ReleaseTarget(ctx, this, -1, d);
      Unpin(this, target);
    } else if (!d || !KeptTargetHeldElsewhere(ctx, -1, d)) {
      Unpin(this, target);  // the collection finalizes it again if script no longer reaches it
    }
    duk_pop(ctx);
  }
}

void BridgePushMethod(ScriptState* state, IDispatch* object, DISPID id) {
  duk_context* ctx = state->ctx;
  duk_push_c_function(ctx, MethodCall, DUK_VARARGS);
  object->AddRef();
  duk_push_pointer(ctx, object);
  duk_put_prop_string(ctx, -2, kPtr);
  duk_push_int(ctx, id);
  duk_put_prop_string(ctx, -2, kId);
  duk_push_c_function(ctx, NativeFinalizer, 1);
  duk_set_finalizer(ctx, -2);
}

Ref<IDispatchEx> BridgeWrap(ScriptState* state, duk_idx_t index) {
  duk_context* ctx = state->ctx;
  index = duk_normalize_index(ctx, index);
  uint32_t key = state->nextKey++;
  // Handed to a native object: held on its proxy's target, if script holds one.
  void* owner = state->handingTarget;
  if (!owner && state->handingTo) {
    Ref<IUnknown> identity;
    state->handingTo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Out()));
    auto entry = identity ? state->proxies.find(identity.get()) : state->proxies.end();
    if (entry != state->proxies.end()) owner = entry->second.target;
  }
  if (owner) {
    duk_push_heapptr(ctx, owner);
    if (!duk_get_prop_string(ctx, -1, kOwned)) {
      duk_pop(ctx);
      duk_push_bare_object(ctx);
      duk_dup_top(ctx);
      duk_put_prop_string(ctx, -3, kOwned);
      // Only a target that holds values needs more than a release at its end.
      duk_push_c_function(ctx, TargetFinalizer, 1);
      duk_set_finalizer(ctx, -3);
    }
  } else {
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kHeld);
  }
  duk_dup(ctx, index);
  duk_put_prop_index(ctx, -2, key);
  duk_pop_2(ctx);
  state->heldAt[key] = owner;
  if (owner) state->heldOn[owner].push_back(key);
  return Ref<IDispatchEx>::Adopt(new JsObject(state, ScriptStateShared(state), key, duk_get_heapptr(ctx, index)));
}

HRESULT BridgeToVariant(ScriptState* state, duk_idx_t index, VARIANT* out) {
  duk_context* ctx = state->ctx;
  VariantInit(out);
  index = duk_normalize_index(ctx, index);
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
      return S_OK;
    case DUK_TYPE_NULL:
      out->vt = VT_NULL;
      return S_OK;
    case DUK_TYPE_BOOLEAN:
      out->vt = VT_BOOL;
      out->boolVal = duk_get_boolean(ctx, index) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, index);
      if (std::isfinite(d) && d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
          !(d == 0 && std::signbit(d))) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(d);
      } else {
        out->vt = VT_R8;
        out->dblVal = d;
      }
      return S_OK;
    }
    case DUK_TYPE_STRING:
      out->vt = VT_BSTR;
      out->bstrVal = BridgeGetBSTR(ctx, index);
      return out->bstrVal ? S_OK : E_OUTOFMEMORY;
    case DUK_TYPE_OBJECT: {
      // A proxy of a native object: the object itself.
      if (duk_is_function(ctx, index) || duk_is_object(ctx, index)) {
        duk_get_prop_string(ctx, index, kPtr);
        void* p = duk_get_pointer(ctx, -1);
        duk_pop(ctx);
        bool isMethod = false;
        if (p) {
          duk_get_prop_string(ctx, index, kId);
          isMethod = duk_is_number(ctx, -1);
          duk_pop(ctx);
        }
        if (p && !isMethod) {
          out->vt = VT_DISPATCH;
          out->pdispVal = static_cast<IDispatch*>(p);
          out->pdispVal->AddRef();
          return S_OK;
        }
      }
      // Dates (a function, such as a page's callback, is none).
      bool isDate = false;
      if (!duk_is_function(ctx, index)) {
        duk_push_heap_stash(ctx);
        duk_get_prop_string(ctx, -1, kDate);
        isDate = duk_instanceof(ctx, index, -1);
        duk_pop_2(ctx);
      }
      if (isDate) {
        duk_get_prop_string(ctx, index, "getTime");
        duk_dup(ctx, index);
        duk_call_method(ctx, 0);
        double ms = duk_get_number(ctx, -1);
        duk_pop(ctx);
        out->vt = VT_DATE;
        out->date = ms / kMillisecondsPerDay + kUnixEpochAsDate;
        return S_OK;
      }
      Ref<IDispatchEx> wrapper = BridgeWrap(state, index);
      out->vt = VT_DISPATCH;
      out->pdispVal = wrapper.Detach();
      return S_OK;
    }
    case DUK_TYPE_POINTER:
    case DUK_TYPE_BUFFER:
    case DUK_TYPE_LIGHTFUNC:
    default: {
      Ref<IDispatchEx> wrapper = BridgeWrap(state, index);
      out->vt = VT_DISPATCH;
      out->pdispVal = wrapper.Detach();
      return S_OK;
    }
  }
}

namespace {
void PushArray(ScriptState* state, SAFEARRAY* array, VARTYPE elementType) {
  duk_context* ctx = state->ctx;
  duk_push_array(ctx);
  if (!array) return;
  UINT dims = SafeArrayGetDim(array);
  if (dims == 0) return;
  // Every element in storage order (the left-most dimension varies fastest), as one list.
  size_t total = 1;
  std::vector<LONG> lower(dims), upper(dims);
  for (UINT d = 0; d < dims; ++d) {
    SafeArrayGetLBound(array, d + 1, &lower[d]);
    SafeArrayGetUBound(array, d + 1, &upper[d]);
    if (upper[d] < lower[d]) return;
    total *= static_cast<size_t>(upper[d] - lower[d] + 1);
  }
  std::vector<LONG> indices(dims);  // indices[0] is the right-most dimension
  for (UINT d = 0; d < dims; ++d) indices[d] = lower[dims - 1 - d];
  for (size_t n = 0; n < total; ++n) {
    ScopedVariant item;
    VARIANT& v = item.v;
    if (elementType == VT_VARIANT) {
      SafeArrayGetElement(array, indices.data(), &v);
    } else {
      // Typed elements come out as their own VARIANT type.
      union {
        BYTE bytes[16];
        BSTR bstr;
        IUnknown* unknown;
      } raw{};
      if (SUCCEEDED(SafeArrayGetElement(array, indices.data(), &raw))) {
        v.vt = elementType;
        if (elementType == VT_BSTR) v.bstrVal = raw.bstr;
        else if (elementType == VT_DISPATCH || elementType == VT_UNKNOWN) v.punkVal = raw.unknown;
        else std::memcpy(&v.lVal, raw.bytes, SafeArrayGetElemsize(array) <= 8 ? SafeArrayGetElemsize(array) : 8);
      }
    }
    BridgePushVariant(state, v);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(n));
    // Next index: the left-most dimension (last in `indices`) moves fastest.
    for (UINT d = dims; d > 0; --d) {
      UINT dim = dims - d;  // 0 = left-most
      LONG& i = indices[dims - 1 - dim];
      if (i < upper[dim]) {
        ++i;
        break;
      }
      i = lower[dim];
    }
  }
}
}  // namespace

void BridgePushVariant(ScriptState* state, const VARIANT& value) {
  duk_context* ctx = state->ctx;
  VARTYPE vt = value.vt;
  if (vt & VT_BYREF) {
    ScopedVariant plain;
    if (SUCCEEDED(VariantCopyInd(&plain.v, &value))) {
      BridgePushVariant(state, plain.v);
    } else {
      duk_push_undefined(ctx);
    }
    return;
  }
  if (vt & VT_ARRAY) {
    PushArray(state, value.parray, static_cast<VARTYPE>(vt & ~VT_ARRAY));
    return;
  }
  switch (vt) {
    case VT_EMPTY:
      duk_push_undefined(ctx);
      return;
    case VT_NULL:
      duk_push_null(ctx);
      return;
    case VT_BOOL:
      duk_push_boolean(ctx, value.boolVal != VARIANT_FALSE);
      return;
    case VT_I1: duk_push_int(ctx, value.cVal); return;
    case VT_UI1: duk_push_uint(ctx, value.bVal); return;
    case VT_I2: duk_push_int(ctx, value.iVal); return;
    case VT_UI2: duk_push_uint(ctx, value.uiVal); return;
    case VT_I4: duk_push_int(ctx, value.lVal); return;
    case VT_INT: duk_push_int(ctx, value.intVal); return;
    case VT_UI4: duk_push_uint(ctx, value.ulVal); return;
    case VT_UINT: duk_push_uint(ctx, value.uintVal); return;
    case VT_I8: duk_push_number(ctx, static_cast<double>(value.llVal)); return;
    case VT_UI8: duk_push_number(ctx, static_cast<double>(value.ullVal)); return;
    case VT_R4: duk_push_number(ctx, value.fltVal); return;
    case VT_R8: duk_push_number(ctx, value.dblVal); return;
    case VT_ERROR: duk_push_int(ctx, value.scode); return;
    case VT_DATE: {
      double ms = (value.date - kUnixEpochAsDate) * kMillisecondsPerDay;
      duk_push_heap_stash(ctx);
      duk_get_prop_string(ctx, -1, kDate);
      duk_remove(ctx, -2);
      duk_push_number(ctx, std::round(ms));
      duk_new(ctx, 1);
      return;
    }
    case VT_BSTR:
      BridgePushText(ctx, TextView(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)));
      return;
    case VT_DISPATCH:
      PushNative(state, value.pdispVal);
      return;
    case VT_UNKNOWN: {
      Ref<IDispatch> d;
      if (value.punkVal) value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.Out()));
      if (d) PushNative(state, d.get());
      else if (value.punkVal) duk_push_object(ctx);  // an object script can hold but not use
      else duk_push_null(ctx);
      return;
    }
    default: {
      VARIANT number;
      VariantInit(&number);
      if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_R8))) {
        duk_push_number(ctx, number.dblVal);
      } else {
        duk_push_undefined(ctx);
      }
      return;
    }
  }
}

void BridgeInit(ScriptState* state) {
  duk_context* ctx = state->ctx;
  duk_push_heap_stash(ctx);
  duk_push_pointer(ctx, state);
  duk_put_prop_string(ctx, -2, kState);
  duk_push_object(ctx);
  duk_put_prop_string(ctx, -2, kHeld);
  duk_get_global_string(ctx, "Date");
  duk_put_prop_string(ctx, -2, kDate);
  // The traps shared by every proxy of a native object.
  duk_push_object(ctx);
  const duk_function_list_entry traps[] = {
      {"get", TrapGet, 3},
      {"set", TrapSet, 4},
      {"has", TrapHas, 2},
      {"deleteProperty", TrapDelete, 2},
      {"ownKeys", TrapOwnKeys, 1},
      {"getOwnPropertyDescriptor", TrapDescriptor, 2},
      {"apply", TrapApply, 3},
      {"construct", TrapConstruct, 3},
      {nullptr, nullptr, 0},
  };
  duk_put_function_list(ctx, -1, traps);
  duk_put_prop_string(ctx, -2, kHandler);
  duk_pop(ctx);
}

}  // namespace html

namespace html {
bool SameObject(IDispatch* a, IDispatch* b) {
  if (!a || !b) return false;
  if (SameIdentity(a, b)) return true;
  void* ka = nullptr;
  void* kb = nullptr;
  if (FAILED(a->QueryInterface(IID_IZelScriptObject, &ka)) || FAILED(b->QueryInterface(IID_IZelScriptObject, &kb)) ||
      !ka || !kb)
    return false;
  auto* pa = static_cast<std::pair<ScriptState*, uint32_t>*>(ka);
  auto* pb = static_cast<std::pair<ScriptState*, uint32_t>*>(kb);
  if (pa->first != pb->first || !pa->first->open()) return false;
  if (pa->second == pb->second) return true;
  duk_context* ctx = pa->first->ctx;
  PushHeld(pa->first, pa->second);
  PushHeld(pa->first, pb->second);
  bool same = duk_strict_equals(ctx, -1, -2);
  duk_pop_2(ctx);
  return same;
}
}  // namespace html
