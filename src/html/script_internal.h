// Shared state of one script heap, for the engine (script.cpp) and the bridge (bridge.cpp).
#pragma once

#include <duktape.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "html/dispatch.h"
#include "html/script.h"

namespace html {

class Window;

struct ScriptState {
  duk_context* ctx = nullptr;
  Window* window = nullptr;  // valid while the engine is open
  DWORD thread = 0;
  size_t limit = 0;
  size_t used = 0;
  // Script objects held by native code live in the heap under a key: on the target of the proxy
  // of the native object that script handed them to (so the collection sees the native object's
  // hold on them as the target's, and a cycle through the native object is freed like any other),
  // else in the heap stash. `heldAt` says where (the target's heap pointer, or null for the
  // stash). Keys whose holders were released on another thread wait in `pendingFree` until the
  // owner thread enters the heap again.
  std::mutex pendingLock;
  std::vector<uint32_t> pendingFree;
  uint32_t nextKey = 1;
  std::unordered_map<uint32_t, void*> heldAt;
  std::unordered_map<void*, std::vector<uint32_t>> heldOn;  // target -> the keys held on it
  // While script hands values to a native object: the object, and its proxy's target when the
  // call came through the proxy (else it is looked up in `proxies` if a value is wrapped).
  IDispatch* handingTo = nullptr;
  void* handingTarget = nullptr;
  // Native objects script holds (IUnknown identity -> their proxy and its target), so one object is
  // one script value. Nothing in the heap refers back to a proxy for this, so reference counting
  // frees it (and its target releases the object) as soon as script drops it; the entry goes as its
  // memory does.
  struct ProxyEntry {
    void* proxy;
    void* target;
  };
  std::unordered_map<IUnknown*, ProxyEntry> proxies;
  // Targets that became garbage while their native object was still held elsewhere (a request in
  // flight, another object's item) and whose proxy may come back through the values they hold:
  // kept (in the stash under their pin number) with their object and values, and looked at again
  // at the collections after the next one (`since`: `collections` when kept).
  struct Pin {
    uint32_t number;
    size_t since;
    bool fresh;  // kept in a collection of Collect(), which looks at it again as it ends
  };
  std::unordered_map<void*, Pin> pinned;
  uint32_t nextPin = 1;
  size_t collections = 0;   // full collections run by CollectIfDue and CollectGarbage
  bool collecting = false;  // in the collection of Collect()
  Ref<IServiceProvider> caller;
  int depth = 0;  // script entries on the stack
  // Full collections for what script holds of native objects (see ScriptSettings): the entries in
  // `proxies` after the last one, and whether a new proxy has taken them past the budget since.
  size_t nativeBudget = 0;
  size_t heldAfterCollection = 0;
  bool collectionDue = false;
  std::weak_ptr<ScriptState> self;

  bool open() const { return ctx != nullptr; }
  // Frees held values released off-thread (owner thread only).
  void DrainPending();
  // Before a full collection: lets go of the kept targets whose object nothing else holds now,
  // so that the collection frees them with their values if script no longer reaches them.
  void ReviewPinned();
  // After a collection of Collect(): the targets it kept whose objects were held only by the
  // methods that went with them let go of their objects now.
  void SettlePinned();
  // A full collection (with the review before it).
  void Collect();
  // A new proxy is in `proxies`: marks a collection due once they exceed the budget.
  void NoteProxyMade() {
    if (nativeBudget && proxies.size() > heldAfterCollection + std::max(nativeBudget, heldAfterCollection))
      collectionDue = true;
  }
  // At the end of an entry into script: the collection due, if it is and no other entry is on the
  // stack (so no native frame holds a pointer into the heap that the collection could pull from
  // under it). Finalizers that call into script meanwhile find an entry on the stack.
  void CollectIfDue();
};

// Runs the collection due, if any, as the entry into script that made it goes (after its error,
// if any, has been taken off the stack and reported).
class CollectionPoint {
 public:
  explicit CollectionPoint(ScriptState* state) : state_(state) {}
  ~CollectionPoint() { state_->CollectIfDue(); }
  CollectionPoint(const CollectionPoint&) = delete;
  CollectionPoint& operator=(const CollectionPoint&) = delete;

 private:
  ScriptState* state_;
};

// Marks `window` as the one whose script runs on this thread while the scope lives.
class RunningScriptScope {
 public:
  explicit RunningScriptScope(Window* window);
  ~RunningScriptScope();
  RunningScriptScope(const RunningScriptScope&) = delete;
  RunningScriptScope& operator=(const RunningScriptScope&) = delete;

 private:
  Window* previous_;
};

// A private interface by which a script object wrapper (JsObject) is recognised; it answers a
// pointer to its (state, stash key) pair, without a reference.
inline constexpr IID IID_IZelScriptObject = {
    0x5A454C31, 0x4A53, 0x4F42, {0x4A, 0x45, 0x43, 0x54, 0x00, 0x01, 0x02, 0x03}};

// Marks the heap object `proxy` (a heap pointer of the state's heap) as the proxy of native object
// `identity`: when the heap frees it, its entry in `proxies` goes at the same time, never later.
void WatchProxyFree(void* proxy, IUnknown* identity);

// The engine's owning pointer of `state` (wrappers keep the state alive).
std::shared_ptr<ScriptState> ScriptStateShared(ScriptState* state);

// Bridge, script to native (values at `index` of the value stack): numbers that are integers in
// range become VT_I4, others VT_R8; strings BSTR (UTF-16, surrogates kept); booleans VT_BOOL; null
// VT_NULL; undefined VT_EMPTY; Date VT_DATE; native objects their IDispatch; every other object or
// function an IDispatchEx of the engine (JsObject).
HRESULT BridgeToVariant(ScriptState* state, duk_idx_t index, VARIANT* out);
// Bridge, native to script: pushes one value. SAFEARRAYs become arrays (multi-dimensional ones
// flattened); native objects become proxies whose property reads, writes, calls and `new` go to
// GetDispID/InvokeEx, the window becomes the global object, script objects come back as
// themselves. May throw a script error (inside protected calls only).
void BridgePushVariant(ScriptState* state, const VARIANT& value);
// The end of a call into native code: a failure is thrown as a script error, a result is pushed.
void BridgeFinish(ScriptState* state, HRESULT hr, VARIANT* result, EXCEPINFO* excep);
// A native failure as a script Error (number = HRESULT, message/description from EXCEPINFO),
// thrown at once.
[[noreturn]] void BridgeThrow(ScriptState* state, HRESULT hr, EXCEPINFO* excep);
// The script value at `index` as an IDispatchEx of the engine.
Ref<IDispatchEx> BridgeWrap(ScriptState* state, duk_idx_t index);
// Pushes a function that calls member `id` of `object` (a method read as a property).
void BridgePushMethod(ScriptState* state, IDispatch* object, DISPID id);
// Sets up the bridge's shared objects in a new heap (proxy handler, constructors).
void BridgeInit(ScriptState* state);
// The error at `index` as message/line/code.
ScriptError BridgeError(ScriptState* state, duk_idx_t index);
// Runs `body` protected; a script error ends it and is left at the stack top (answers false).
bool BridgeProtected(ScriptState* state, const std::function<void()>& body);
// Text <-> script strings (CESU-8: each UTF-16 unit on its own, so surrogates survive).
void BridgePushText(duk_context* ctx, TextView text);
Text BridgeGetText(duk_context* ctx, duk_idx_t index);

}  // namespace html
