/*
 * Wraps browser containers as script objects and fires events at the listeners registered on such
 * objects. A wrapper holds only its container's weak id, so each use looks the container up again
 * and must cope with an empty pointer. Member calls go through the registered tables in order and
 * then to one fallback procedure. Firing an event copies the matching listeners, delivers to them
 * one after another and collects their answers into an array.
 */
#include "browser/ibcobject.h"

#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/variants.h"
#include "browser/behavior.h"
#include "browser/delivery.h"
#include "browser/lookups.h"

namespace {

constexpr WCHAR kIBCClass[] = u"ZELIBC";
constexpr WCHAR kObjectScopeClass[] = u"ZELCCObjectScope";

// The fallback asked after the tables; it is null until set and is read without g_tablesLock.
std::atomic<ZELInvokeProc> g_ibcInvoke{nullptr};
std::mutex g_tablesLock;
std::vector<ZELInvokeProc> g_tables;

// The user data of a "ZELIBC" object: the container's weak id.
struct IBCData {
  DWORD weakId;
};

// In an ordinary call the first table that returns anything but DISP_E_MEMBERNOTFOUND ends the
// search, even when that is an error. Create and destroy calls instead reach every table and the
// fallback, and their results are replaced by S_OK.
HRESULT IBCInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                  EXCEPINFO* excep, IServiceProvider* caller) {
  std::vector<ZELInvokeProc> tables;
  {
    // The tables are called on a copy, outside the lock, so one of them may register another table
    // without deadlocking on this non-recursive mutex. The addition takes effect from the next
    // call.
    std::lock_guard<std::mutex> hold(g_tablesLock);
    tables = g_tables;
  }
  const bool lifecycle = (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) != 0;
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  for (ZELInvokeProc table : tables) {
    hr = table(object, id, lcid, flags, params, result, excep, caller);
    if (!lifecycle && hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  const ZELInvokeProc invoke = g_ibcInvoke.load();
  if (invoke) hr = invoke(object, id, lcid, flags, params, result, excep, caller);
  // The record is freed only after the tables and the fallback have seen the destroy call, so they
  // can still read the weak id. The null pointer left behind makes later lookups yield id 0.
  if (object->callState & ZELCALL_DESTROY) {
    HeapDelete(static_cast<IBCData*>(object->userData));
    object->userData = nullptr;
    hr = S_OK;
  } else if (object->callState & ZELCALL_CREATE) {
    hr = S_OK;
  }
  return hr;
}

ZELContainerPtr ContainerOfWeakId(DWORD weakId) {
  ZELContainerPtr container;
  if (weakId) container.AssignTemp(LockedPtrFromWeakId<ZELBASECONTAINER>(weakId));
  return container;
}

// One listener that matched an event: its value and the window of the page that registered it.
struct Match {
  VARIANT listener;
  HWND window;
};

// The text of a listener entry's key up to its first ':' equals the name.
bool KeyNames(const LLITEM* item, const std::u16string& name) {
  const auto* key = reinterpret_cast<const WCHAR*>(item->key);
  if (!key) return false;
  // For the key "load:7" the count stops at 4, so it matches "load" but neither "loads" nor
  // "Load". A key without a colon is compared whole.
  size_t n = 0;
  while (key[n] && key[n] != u':') ++n;
  return n == name.size() && name.compare(0, n, key, n) == 0;
}

}  // namespace

void ZELSetIBCInvoke(ZELInvokeProc invoke) { g_ibcInvoke.store(invoke); }

void ZELAddIBCInvokeTable(ZELInvokeProc table) {
  std::lock_guard<std::mutex> hold(g_tablesLock);
  // Registering a table twice has no effect; the order of first registration decides which table
  // answers first.
  if (std::find(g_tables.begin(), g_tables.end(), table) == g_tables.end()) g_tables.push_back(table);
}

// Returns null for an empty container. Otherwise the caller owns the creation's reference, and the
// weak id record lives until the destroy call in IBCInvoke.
CZELDispatchEx* ZELIBCCreateScriptObject(ZELContainerPtr container) {
  if (!container.IsSet()) return nullptr;
  CZELDispatchEx* object = CZELDispatchEx::Create(kIBCClass, container->window, ZELDispatchForwardGetDispID, IBCInvoke,
                                                  ZELDISPATCH_NAMES, container->scriptMembers);
  object->userData = HeapNew<IBCData>(IBCData{LockedPtrGetWeakId(container)});
  return object;
}

BOOL ZELArrayAppendIBCObject(const ZELContainerPtr& container, JSARRAY* array) {
  CZELDispatchEx* object = ZELIBCCreateScriptObject(container);
  const BOOL appended = JSArrayPushDispatch(array, object);
  if (object) object->Release();
  return appended;
}

// The old content of the output is overwritten without being cleared, so it must hold nothing that
// needs freeing. An empty container gives VT_NULL and still TRUE.
BOOL ZELVariantFromIBCObject(const ZELContainerPtr& container, VARIANT* out) {
  if (!out) return FALSE;
  CZELDispatchEx* object = ZELIBCCreateScriptObject(container);
  VariantInit(out);
  if (object) {
    out->vt = VT_DISPATCH;
    out->pdispVal = object;  // the VARIANT takes the creation's reference
  } else {
    out->vt = VT_NULL;
  }
  return TRUE;
}

DWORD ZELIBCObjectWeakId(const CZELDispatchEx* object) {
  // Only a "ZELIBC" object's user data is a weak id; another class's record is not read as one.
  if (!ZELDispatchIsClass(object, kIBCClass) || !object->userData) return 0;
  return static_cast<const IBCData*>(object->userData)->weakId;
}

void ZELBaseContainerFromVariant(ZELContainerPtr* out, VARIANT value) {
  if (!out) return;
  // Emptied first, so a value that is no container object leaves an empty pointer and not the
  // previous container.
  out->Release();
  const DWORD weakId = ZELIBCObjectWeakId(ZELVariantToDispatchEx(&value));
  if (weakId) *out = ContainerOfWeakId(weakId);
}

ZELContainerPtr ZELIBCObjectContainer(const CZELDispatchEx* object) {
  return ContainerOfWeakId(ZELIBCObjectWeakId(object));
}

void ZELContainerSetArguments(StoredValue* arguments, ZELBASECONTAINER* container) {
  if (!container) return;
  StoredValue* old = container->arguments;
  container->arguments = arguments;
  // Passing the pointer already stored must not free it, since the container goes on using it.
  if (old && old != arguments) StoredVariantFree(old);
}

void ZELContainerResetNavigation(ZELBASECONTAINER* container) {
  if (!container) return;
  // Whoever waits on the event from now on blocks until it is set again.
  if (container->readyEvent) ResetEvent(container->readyEvent);
  HeapFreeExt(container->loader);
  container->loader = nullptr;
  if (HWND window = container->window; window && IsWindow(window)) {
    RemovePropA(window, "CZELBASEBEHAVIOR::ZELInitialize");
    RemovePropA(window, "CZELBASEBEHAVIOR::ZELRefreshDocument");
  }
  if (container->behaviors.list) LockedListClear(container->behaviors.list, FALSE);
}

// Argument 0 is the event name and the rest travel as one array: ("move", 3, 4) delivers [3, 4] to
// the listeners of "move". An empty listener list gives ZELAPC_NOTARGET, while a list without a
// match gives ZELERROR_GENERALFAILURE. Otherwise the result is the code of the last delivery made,
// so an earlier listener's code is overwritten.
DWORD ZELFireObjectEvent(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (!object || count == 0) return ZELERROR_GENERALFAILURE;
  HeapBlockPtr<char> name(VariantToAnsiAlloc(*ZELArgument(params, 0), 0));
  if (!name) return ZELERROR_GENERALFAILURE;
  DWORD flags = ZELAPC_ARRAY;
  if (ZELParseSyncPrefix(name.get()) == 2) flags |= ZELAPC_COALESCE;

  // Only the presence of a page initializer matters here, so its reference is dropped at once.
  if (IUnknown* initializer = ZELGetPageInitializer(object->owner)) {
    initializer->Release();
  } else {
    return ZELERROR_GENERALFAILURE;
  }
  ZELMemberList* members = object->MembersIfAny();
  LockedList* listeners = members ? members->Listeners()->list : nullptr;
  if (!listeners || LockedListGetCount(listeners) == 0) return ZELAPC_NOTARGET;

  // The listeners are copied out under the list's lock; no delivery runs while it is held.
  HeapBlockPtr<WCHAR> wide(AnsiToWide(name.get(), 0));
  const std::u16string eventName = wide ? std::u16string(wide.get()) : std::u16string();
  std::vector<Match> matches;
  LockedListLock(listeners);
  for (LLITEM* item = listeners->head; item; item = item->next) {
    if (!KeyNames(item, eventName)) continue;
    Match match{};
    VariantInit(&match.listener);
    if (item->value1) VariantFromValueRecord(&match.listener, reinterpret_cast<StoredValue*>(item->value1));
    match.window = reinterpret_cast<HWND>(item->value2);
    // The bitwise copy moves ownership of the listener's value into the vector; it is cleared
    // after all deliveries.
    matches.push_back(match);
  }
  LockedListUnlock(listeners);
  if (matches.empty()) return ZELERROR_GENERALFAILURE;

  JSARRAY arguments;
  JSArrayInit(&arguments);
  for (UINT i = 1; i < count; ++i) JSArrayPushVariant(&arguments, ZELArgument(params, i));
  const ZELContainerRef source = ZELGetBaseContainer(object->owner);

  // One slot per match, in list order. A listener that is skipped leaves its slot empty, so answer
  // i still belongs to match i.
  std::vector<VARIANT> answers(matches.size());
  DWORD code = ZELERROR_GENERALFAILURE;
  for (size_t i = 0; i < matches.size(); ++i) {
    VARIANT& answer = answers[i];
    VariantInit(&answer);
    VARIANT& listener = matches[i].listener;
    if (listener.vt != VT_DISPATCH || !listener.pdispVal) continue;
    VARIANT argument;
    VariantInit(&argument);
    // Built anew in each round, because the round's end clears it.
    JSArrayToSafeArray(&arguments, &argument);
    switch (ZELClassifyDispatchVariant(&listener)) {
      case 2: {
        CZELDispatchEx* target = ZELVariantToDispatchEx(&listener);
        if (ZELDispatchIsClass(target, kIBCClass)) {
          // Another container: its own window takes the event by name.
          ZELContainerPtr container = ContainerOfWeakId(ZELIBCObjectWeakId(target));
          HWND window = container.IsSet() ? container->window : nullptr;
          // If the container is gone, the window and the page container are both passed as null
          // and the delivery's code is kept as the result.
          code = ZELDeliverAPC(window, name.get(), nullptr, container.IsSet() ? ZELPageContainerOf(container) : nullptr,
                               &argument, &answer, flags, nullptr, 0, nullptr);
          break;
        }
        if (!ZELDispatchIsClass(target, kObjectScopeClass)) break;
        // A scope stands for its parent object: that object is the listener.
        IDispatchEx* parent = ZELObjectScopeParent(target);
        // The parent is fetched before this, because clearing the listener may release the scope
        // it came from. The listener variant then takes over the parent's reference, which the
        // final clearing gives back.
        VariantClear(&listener);
        if (!parent) break;
        listener.vt = VT_DISPATCH;
        listener.pdispVal = parent;
        [[fallthrough]];
      }
      case 0: {
        // The global interface table's cookie stands for the object as a plain number, which can
        // be written into the delivery's name text. With no cookie the listener is skipped.
        const DWORD cookie = GITRegisterUnknown(listener.pdispVal);
        if (!cookie) break;
        char interfaceName[512];
        DISPID member = DISPID_UNKNOWN;
        LPOLESTR names[1] = {const_cast<LPOLESTR>(eventName.c_str())};
        IDispatchEx* ex = nullptr;
        bool hasMember = false;
        // Finds out whether the listener has a member named exactly like the event. Objects
        // without IDispatchEx are asked through plain IDispatch.
        if (SUCCEEDED(listener.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex))) && ex) {
          BSTR text = SysAllocString(eventName.c_str());
          hasMember = ex->GetDispID(text, fdexNameCaseSensitive, &member) == S_OK;
          SysFreeString(text);
          ex->Release();
        } else {
          hasMember = listener.pdispVal->GetIDsOfNames(IID_NULL, names, 1, 0x0409, &member) == S_OK;
        }
        if (hasMember) {
          // With cookie 256 and the event "load" the text is "256:load"; without such a member it
          // is just "256", which addresses the object itself.
          std::snprintf(interfaceName, sizeof interfaceName, "%u:%s", cookie, name.get());
        } else {
          std::snprintf(interfaceName, sizeof interfaceName, "%u", cookie);
        }
        // Goes to the window of the page that registered the listener, with the firing object's
        // container as the source.
        code = ZELDeliverAPC(matches[i].window, interfaceName, nullptr, source, &argument, &answer, flags, nullptr, 0,
                             nullptr);
        break;
      }
      default: break;  // HTML elements are no listeners
    }
    VariantClear(&argument);
  }
  JSArrayDestroy(&arguments);
  for (Match& match : matches) VariantClear(&match.listener);

  SAFEARRAYBOUND bound{static_cast<ULONG>(answers.size()), 0};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  for (size_t i = 0; i < answers.size(); ++i) {
    if (array) {
      LONG index = static_cast<LONG>(i);
      // SafeArrayPutElement stores a copy, so the local answer is cleared right after.
      SafeArrayPutElement(array, &index, &answers[i]);
    }
    VariantClear(&answers[i]);
  }
  // The caller's variant takes ownership of the array; without a result variant the array is
  // destroyed here. If the array could not be created, the result stays untouched.
  if (array && result) {
    VariantClear(result);
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array;
  } else if (array) {
    SafeArrayDestroy(array);
  }
  return code;
}
