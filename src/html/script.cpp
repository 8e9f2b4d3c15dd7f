// The script engine of a window: heap, global object, running code and handlers, errors.
#include "html/script.h"

#include <platform/process.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "html/document.h"
#include "html/events.h"
#include "html/parser.h"
#include "html/script_internal.h"
#include "html/window.h"

namespace html {
namespace {

constexpr const char* kMemberId = DUK_HIDDEN_SYMBOL("zelMember");
constexpr const char* kExternalKept = DUK_HIDDEN_SYMBOL("zelExternal");
constexpr const char* kExternalKeptObject = DUK_HIDDEN_SYMBOL("zelExternalObject");

// Allocations carry their size in front, so the heap's total is known and held to its limit, and
// the identity of the native object whose script proxy they hold, if any (see WatchProxyFree).
struct alignas(16) Header {
  size_t size;
  IUnknown* proxyOf;
};

void* Alloc(void* udata, duk_size_t size) {
  auto* state = static_cast<ScriptState*>(udata);
  if (size == 0) return nullptr;
  if (state->used + size > state->limit) return nullptr;  // the interpreter reports out of memory
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (!h) return nullptr;
  h->size = size;
  h->proxyOf = nullptr;
  state->used += size;
  return h + 1;
}

// A proxy leaves the identity map the moment its memory goes.
void ForgetProxy(ScriptState* state, Header* h, void* ptr) {
  auto it = state->proxies.find(h->proxyOf);
  if (it != state->proxies.end() && it->second.proxy == ptr) state->proxies.erase(it);
  h->proxyOf = nullptr;
}

void Free(void* udata, void* ptr) {
  if (!ptr) return;
  auto* state = static_cast<ScriptState*>(udata);
  Header* h = static_cast<Header*>(ptr) - 1;
  if (h->proxyOf) ForgetProxy(state, h, ptr);
  state->used -= h->size;
  std::free(h);
}

void* Realloc(void* udata, void* ptr, duk_size_t size) {
  auto* state = static_cast<ScriptState*>(udata);
  if (!ptr) return Alloc(udata, size);
  if (size == 0) {
    Free(udata, ptr);
    return nullptr;
  }
  Header* h = static_cast<Header*>(ptr) - 1;
  size_t old = h->size;
  if (size > old && state->used + (size - old) > state->limit) return nullptr;
  // The interpreter never resizes an object itself; if it did, the map would lose the entry, not keep a stale one.
  if (h->proxyOf) ForgetProxy(state, h, ptr);
  auto* grown = static_cast<Header*>(std::realloc(h, sizeof(Header) + size));
  if (!grown) return nullptr;
  state->used = state->used - old + size;
  grown->size = size;
  return grown + 1;
}

struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Fatal(void*, const char* message) {
  OutputDebugStringA((std::string("html: script engine fault: ") + (message ? message : "") + "\n").c_str());
  throw FatalError(message ? message : "script engine fault");
}

// The caller's service provider handed to native objects: services come from the host's site.
class CallerServices final : public IServiceProvider {
 public:
  explicit CallerServices(ScriptState* state) : state_(state) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IServiceProvider) return E_NOINTERFACE;
    *object = static_cast<IServiceProvider*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    Window* w = state_ ? state_->window : nullptr;
    if (!w || !w->site()) return E_NOINTERFACE;
    Ref<IServiceProvider> site;
    w->site()->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(site.Out()));
    return site ? site->QueryService(service, riid, object) : E_NOINTERFACE;
  }
  void Detach() { state_ = nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
  ScriptState* state_;
};

// Global accessors of the window's members.
DISPID CurrentMember(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kMemberId);
  auto id = static_cast<DISPID>(duk_get_int(ctx, -1));
  duk_pop_2(ctx);
  return id;
}

ScriptState* StateOfHeap(duk_context* ctx) {
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("zelState"));
  auto* state = static_cast<ScriptState*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return state;
}

duk_ret_t WindowGetter(duk_context* ctx) {
  ScriptState* state = StateOfHeap(ctx);
  if (!state->window) return 0;
  ScopedVariant result;
  EXCEPINFO excep{};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = state->window->dispatch()->InvokeEx(CurrentMember(ctx), 0x0409, DISPATCH_PROPERTYGET, &none,
                                                   &result.v, &excep, state->caller.get());
  BridgeFinish(state, hr, &result.v, &excep);
  return 1;
}

// window.external: the host's object, the same for the page's life. The last value read stays in
// the heap's stash, so its proxy lives on and every read hands the page that one proxy (as the
// identity map does while script holds it) instead of building a proxy that the read's end frees.
duk_ret_t ExternalGetter(duk_context* ctx) {
  ScriptState* state = StateOfHeap(ctx);
  if (!state->window) return 0;
  // While the window holds the object kept, the kept value is the answer.
  IDispatch* current = state->window->external();
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, kExternalKeptObject);
  const bool same = current && duk_get_pointer(ctx, -1) == current;
  duk_pop(ctx);
  if (same) {
    duk_get_prop_string(ctx, -1, kExternalKept);
    duk_remove(ctx, -2);
    return 1;
  }
  duk_pop(ctx);
  if (WindowGetter(ctx) == 0) return 0;
  duk_push_heap_stash(ctx);
  duk_dup(ctx, -2);
  duk_put_prop_string(ctx, -2, kExternalKept);
  duk_push_pointer(ctx, current);
  duk_put_prop_string(ctx, -2, kExternalKeptObject);
  duk_pop(ctx);
  return 1;
}

duk_ret_t WindowSetter(duk_context* ctx) {
  ScriptState* state = StateOfHeap(ctx);
  if (!state->window) return 0;
  ScopedVariant value;
  BridgeToVariant(state, 0, &value.v);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value.v, &put, 1, 1};
  EXCEPINFO excep{};
  HRESULT hr = state->window->dispatch()->InvokeEx(CurrentMember(ctx), 0x0409, DISPATCH_PROPERTYPUT, &params,
                                                   nullptr, &excep, state->caller.get());
  if (FAILED(hr)) BridgeThrow(state, hr, &excep);
  return 0;
}

// Elements with an id are properties of the window under that name, below its own members and
// the page's declared globals: an accessor on the global object for each id while no property
// of that name is there. Duktape hands an accessor the property's name as an extra argument.
constexpr char kNamedGetter[] = DUK_HIDDEN_SYMBOL("zelNamedGetter");
constexpr char kNamedSetter[] = DUK_HIDDEN_SYMBOL("zelNamedSetter");

// The element with the id now; once none has it the name goes, so it is unknown again.
duk_ret_t NamedElementGetter(duk_context* ctx) {
  ScriptState* state = StateOfHeap(ctx);
  if (!state->window || !duk_is_string(ctx, 0)) return 0;
  Document* document = state->window->document();
  Element* element = document ? document->GetElementById(BridgeGetText(ctx, 0)) : nullptr;
  if (!element) {
    duk_push_global_object(ctx);
    duk_dup(ctx, 0);
    duk_del_prop(ctx, -2);
    return 0;
  }
  VARIANT value;
  value.vt = VT_DISPATCH;
  value.pdispVal = element->dispatch();
  BridgePushVariant(state, value);
  return 1;
}

// An assignment to the name makes it a variable of the page (value, then name).
duk_ret_t NamedElementSetter(duk_context* ctx) {
  if (!duk_is_string(ctx, 1)) return 0;
  duk_push_global_object(ctx);
  duk_dup(ctx, 1);
  duk_dup(ctx, 0);
  duk_def_prop(
      ctx, -3,
      DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  return 0;
}

// A page asking for a collection gets everything it dropped freed: kept targets whose objects
// ended their work meanwhile are looked at again in the passes that follow.
duk_ret_t CollectGarbage(duk_context* ctx) {
  ScriptState* state = StateOfHeap(ctx);
  state->Collect();
  for (int pass = 0; pass < 3 && !state->pinned.empty(); ++pass) state->Collect();
  state->heldAfterCollection = state->proxies.size();
  state->collectionDue = false;
  return 0;
}

}  // namespace

std::shared_ptr<ScriptState> ScriptStateShared(ScriptState* state) { return state->self.lock(); }

void ScriptState::CollectIfDue() {
  if (!collectionDue || depth != 0 || !ctx) return;
  collectionDue = false;
  // Finalizers release native objects, whose code may enter script again: such an entry is nested
  // and collects nothing itself.
  ++depth;
  try {
    Collect();
  } catch (const std::exception&) {
    // A fault in the collection ends nothing: the garbage waits for the interpreter's own.
  }
  --depth;
  heldAfterCollection = proxies.size();
}

void ScriptState::Collect() {
  if (!ctx) return;
  ReviewPinned();
  collecting = true;
  duk_gc(ctx, 0);
  collecting = false;
  ++collections;
  SettlePinned();
}

// A heap pointer is the start of the object's own allocation, which the heap frees last of it.
void WatchProxyFree(void* proxy, IUnknown* identity) { (static_cast<Header*>(proxy) - 1)->proxyOf = identity; }

std::unique_ptr<ScriptEngine> ScriptEngine::Create(Window* window, const ScriptSettings& settings) {
  auto state = std::make_shared<ScriptState>();
  state->self = state;
  state->window = window;
  state->thread = GetCurrentThreadId();
  state->limit = settings.memoryLimit;
  state->nativeBudget = settings.nativeObjectsPerCollection;
  state->ctx = duk_create_heap(Alloc, Realloc, Free, state.get(), Fatal);
  if (!state->ctx) return nullptr;
  state->caller = Ref<IServiceProvider>::Adopt(new CallerServices(state.get()));
  std::unique_ptr<ScriptEngine> engine(new ScriptEngine(state));
  duk_context* ctx = state->ctx;
  bool ok = BridgeProtected(state.get(), [&] {
    BridgeInit(state.get());
    // The window's members are the global object's properties.
    duk_push_global_object(ctx);
    for (const auto& [name, info] : window->MembersForScript().entries()) {
      if (name == u"window" || name == u"self") continue;
      BridgePushText(ctx, name);
      if (info.method) {
        BridgePushMethod(state.get(), window->dispatch(), info.id);
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
      } else {
        duk_push_c_function(ctx, name == u"external" ? ExternalGetter : WindowGetter, 0);
        duk_push_int(ctx, info.id);
        duk_put_prop_string(ctx, -2, kMemberId);
        duk_push_c_function(ctx, WindowSetter, 1);
        duk_push_int(ctx, info.id);
        duk_put_prop_string(ctx, -2, kMemberId);
        duk_def_prop(ctx, -4,
                     DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                         DUK_DEFPROP_SET_ENUMERABLE);
      }
    }
    duk_push_global_object(ctx);
    duk_put_prop_string(ctx, -2, "window");
    duk_push_global_object(ctx);
    duk_put_prop_string(ctx, -2, "self");
    duk_push_c_function(ctx, CollectGarbage, 0);
    duk_put_prop_string(ctx, -2, "CollectGarbage");
    duk_pop(ctx);
    duk_push_heap_stash(ctx);
    duk_push_c_function(ctx, NamedElementGetter, 1);
    duk_put_prop_string(ctx, -2, kNamedGetter);
    duk_push_c_function(ctx, NamedElementSetter, 2);
    duk_put_prop_string(ctx, -2, kNamedSetter);
    duk_pop(ctx);
  });
  if (!ok) {
    duk_pop(ctx);
    engine->Close();
    return nullptr;
  }
  return engine;
}

ScriptEngine::~ScriptEngine() { Close(); }

void ScriptEngine::NoteNamedElement(TextView id) {
  ScriptState* state = state_.get();
  if (!state || !state->open() || !state->window || id.empty() || GetCurrentThreadId() != state->thread) return;
  duk_context* ctx = state->ctx;
  if (!BridgeProtected(state, [&] {
        duk_push_global_object(ctx);
        BridgePushText(ctx, id);
        duk_dup_top(ctx);
        duk_get_prop_desc(ctx, -3, 0);
        // A property of that name (a member of the window, a variable of the page, the accessor
        // of an element before) stays.
        if (!duk_is_undefined(ctx, -1)) return;
        duk_pop(ctx);
        duk_push_heap_stash(ctx);
        duk_get_prop_string(ctx, -1, kNamedGetter);
        duk_get_prop_string(ctx, -2, kNamedSetter);
        duk_remove(ctx, -3);
        duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE);
      }))
    duk_pop(ctx);
}

void ScriptEngine::Close() {
  if (!state_ || !state_->ctx) return;
  global_ = Ref<IDispatchEx>();
  duk_context* ctx = state_->ctx;
  // Marked closed first: finalizers release native objects, whose code may call back in.
  state_->window = nullptr;
  state_->ctx = nullptr;
  try {
    duk_destroy_heap(ctx);  // finalizers release every native object script held
  } catch (const std::exception&) {
    // A fault while tearing down leaks the heap rather than ending the process.
  }
  state_->proxies.clear();
  state_->pinned.clear();
  state_->heldAt.clear();
  state_->heldOn.clear();
  if (state_->caller) static_cast<CallerServices*>(state_->caller.get())->Detach();
  state_->caller = Ref<IServiceProvider>();
}

namespace {
thread_local Window* t_runningWindow = nullptr;
}  // namespace

RunningScriptScope::RunningScriptScope(Window* window) : previous_(t_runningWindow) { t_runningWindow = window; }
RunningScriptScope::~RunningScriptScope() { t_runningWindow = previous_; }
Window* RunningScriptWindow() { return t_runningWindow; }

bool ScriptRunsIn(IUnknown* document) {
  Window* running = t_runningWindow;
  if (!document || !running || !running->document()) return false;
  Ref<IUnknown> asked;
  Ref<IUnknown> own;
  document->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(asked.Out()));
  running->document()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(own.Out()));
  return asked && asked.get() == own.get();
}

namespace {

// Runs `body` as one entry into script: protected, with the error (if any) reported.
HRESULT Enter(ScriptState* state, const std::function<void()>& body, bool report) {
  if (!state->open() || !state->window) return E_UNEXPECTED;
  if (GetCurrentThreadId() != state->thread) return RPC_E_WRONG_THREAD;
  if (state->window->scriptsStopped()) return E_ABORT;
  Ref<Window> keep(state->window);
  CollectionPoint collection(state);
  RunningScriptScope running(state->window);
  ++state->depth;
  bool ok;
  try {
    ok = BridgeProtected(state, [&] {
      state->DrainPending();
      body();
    });
  } catch (const std::exception&) {
    --state->depth;
    return E_UNEXPECTED;
  }
  --state->depth;
  if (ok) return S_OK;
  ScriptError e = BridgeError(state, -1);
  duk_pop(state->ctx);
  if (report && state->window) state->window->ReportScriptError(e.message, e.line, e.character, e.code, e.url);
  return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT ScriptEngine::Run(TextView code, TextView url, LONG firstLine, VARIANT* result) {
  if (result) VariantInit(result);
  ScriptState* state = state_.get();
  Text source;
  if (firstLine > 1 && firstLine < 1000000) source.assign(static_cast<size_t>(firstLine - 1), u'\n');
  source += code;
  return Enter(
      state,
      [&] {
        duk_context* ctx = state->ctx;
        BridgePushText(ctx, source);
        BridgePushText(ctx, url);
        duk_compile(ctx, DUK_COMPILE_EVAL);
        duk_call(ctx, 0);
        if (result) BridgeToVariant(state, -1, result);
        duk_pop(ctx);
      },
      true);
}

HRESULT ScriptEngine::CallHandler(IDispatch* function, IDispatch* thisObject, const VARIANT* args, UINT count,
                                  VARIANT* result) {
  if (result) VariantInit(result);
  ScriptState* state = state_.get();
  if (!function) return E_INVALIDARG;
  if (!IsScriptObject(function)) {
    // A native function object: called through IDispatch, this as DISPID_THIS.
    std::vector<VARIANT> rg(count + 1);
    for (UINT i = 0; i < count; ++i) rg[count - 1 - i + (thisObject ? 1 : 0)] = args[i];
    DISPID thisId = DISPID_THIS;
    DISPPARAMS params{rg.data(), nullptr, count, 0};
    if (thisObject) {
      rg[0].vt = VT_DISPATCH;
      rg[0].pdispVal = thisObject;
      params.rgdispidNamedArgs = &thisId;
      params.cNamedArgs = 1;
      params.cArgs = count + 1;
    }
    Ref<IDispatchEx> ex;
    function->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
    EXCEPINFO excep{};
    HRESULT hr = ex ? ex->InvokeEx(DISPID_VALUE, 0x0409, DISPATCH_METHOD, &params, result, &excep, nullptr)
                    : function->Invoke(DISPID_VALUE, IID_NULL, 0x0409, DISPATCH_METHOD, &params, result, &excep, nullptr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
  }
  return Enter(
      state,
      [&] {
        duk_context* ctx = state->ctx;
        VARIANT f;
        f.vt = VT_DISPATCH;
        f.pdispVal = function;
        BridgePushVariant(state, f);
        if (thisObject) {
          VARIANT t;
          t.vt = VT_DISPATCH;
          t.pdispVal = thisObject;
          BridgePushVariant(state, t);
        } else {
          duk_push_global_object(ctx);
        }
        for (UINT i = 0; i < count; ++i) BridgePushVariant(state, args[i]);
        duk_call_method(ctx, static_cast<duk_idx_t>(count));
        if (result) BridgeToVariant(state, -1, result);
        duk_pop(ctx);
      },
      true);
}

HRESULT ScriptEngine::CompileHandler(TextView code, TextView eventName, Ref<IDispatch>* function) {
  ScriptState* state = state_.get();
  Text source = u"function on" + Text(eventName) + u"(event) {\n" + Text(code) + u"\n}";
  return Enter(
      state,
      [&] {
        duk_context* ctx = state->ctx;
        BridgePushText(ctx, source);
        duk_push_string(ctx, "handler");
        duk_compile(ctx, DUK_COMPILE_FUNCTION);
        Ref<IDispatchEx> wrapped = BridgeWrap(state, -1);
        *function = Ref<IDispatch>(wrapped.get());
        duk_pop(ctx);
      },
      true);
}

IDispatchEx* ScriptEngine::Global() {
  ScriptState* state = state_.get();
  if (!state->open()) return nullptr;
  // Every call into a page function by name asks for it: a new object each time would cost a
  // wrapper, a held slot and the member names looked up anew.
  const bool pageThread = GetCurrentThreadId() == state->thread;
  if (pageThread && global_) {
    global_->AddRef();
    return global_.get();
  }
  Ref<IDispatchEx> global;
  bool ok = BridgeProtected(state, [&] {
    duk_push_global_object(state->ctx);
    global = BridgeWrap(state, -1);
    duk_pop(state->ctx);
  });
  if (!ok) {
    duk_pop(state->ctx);
    return nullptr;
  }
  if (pageThread) global_ = global;
  return global.Detach();  // the caller owns the reference
}

size_t ScriptEngine::HeldNativeObjects() const { return state_ && state_->open() ? state_->proxies.size() : 0; }

bool ScriptEngine::IsScriptObject(IDispatch* object) const {
  void* key = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IZelScriptObject, &key)) || !key) return false;
  return static_cast<std::pair<ScriptState*, uint32_t>*>(key)->first == state_.get();
}

namespace {
bool IsScriptLanguage(const Element* script) {
  const Text* type = script->GetAttribute(u"type");
  const Text* language = script->GetAttribute(u"language");
  if (type && !type->empty()) {
    Text t = LowerAscii(*type);
    return t == u"text/javascript" || t == u"text/jscript" || t == u"application/javascript" ||
           t == u"application/x-javascript" || t == u"text/ecmascript" || t == u"application/ecmascript";
  }
  if (language && !language->empty()) {
    Text l = LowerAscii(*language);
    return l == u"javascript" || l == u"jscript" || l == u"ecmascript" || l.rfind(u"javascript", 0) == 0;
  }
  return true;
}
}  // namespace

void RunScriptElement(Window* window, Element* script) {
  if (script->scriptStarted || !window || window->closed()) return;
  Document* document = window->document();
  if (!document || !IsScriptLanguage(script)) return;
  if (script->parserInserted && document->loading() && script->GetAttribute(u"defer")) {
    script->scriptStarted = true;
    window->Defer(script);
    return;
  }
  script->scriptStarted = true;
  Ref<Element> hold(script);
  Text code;
  Text url = document->url();
  if (const Text* src = script->GetAttribute(u"src"); src && !src->empty()) {
    url = document->ResolveUrl(*src);
    std::string bytes;
    if (!document->loader() || FAILED(document->loader()(url, &bytes))) {
      OutputDebugStringA(("html: script not loaded: " + ToUtf8(url) + "\n").c_str());
      FireEvent(script, u"error", nullptr, false);
      return;
    }
    code = FromUtf8(bytes);
  } else {
    code = script->TextContent();
  }
  // A script for an event of a target (for="window" event="onerror()") is that event's handler.
  const Text* target = script->GetAttribute(u"for");
  const Text* event = script->GetAttribute(u"event");
  if (target && event && !target->empty() && !event->empty()) {
    Text name = *event;
    size_t paren = name.find(u'(');
    if (paren != Text::npos) name.resize(paren);
    Ref<IDispatch> function;
    if (FAILED(window->script()->CompileHandler(code, EventName(name), &function)) || !function) return;
    VARIANT value;
    value.vt = VT_DISPATCH;
    value.pdispVal = function.get();
    EventListeners* listeners = nullptr;
    if (EqualNoCase(*target, u"window")) {
      listeners = &window->listeners();
    } else if (EqualNoCase(*target, u"document")) {
      listeners = &document->listeners();
    } else if (Element* e = document->GetElementById(*target)) {
      listeners = &e->listeners();
    }
    if (listeners) {
      EventHandlers* h = listeners->Find(EventName(name), true);
      VariantClear(&h->property);
      VariantCopy(&h->property, &value);
    }
    return;
  }
  window->script()->Run(code, url, 1, nullptr);
}

}  // namespace html
