/*
 * Gives pages objects whose member list is shared, so a value one page writes can be read by
 * another. The registered class object acts as a prototype: a DISPATCH_CONSTRUCT call on it makes
 * an instance over a list kept either once per process or once per top-level container, and calls
 * on that instance return to the same Invoke routine. Both list stores are function-local statics
 * behind their own mutex. The scope class instead builds an object around a parent that the page
 * passes in.
 */
#include "script/globalobjects.h"

#include <platform/windowing.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/startup.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/scriptclasses.h"
#include "package/loader.h"

namespace {

enum : DISPID { kLock = 1, kTryLock = 2, kRelease = 3, kZELCCPath = 4, kLoaderPath = 5 };

// The host window of the top-level container above the window: the first window of the parent
// chain that carries "ZELTOPCONTAINER".
HWND TopContainerWindow(HWND window) {
  // The window itself is tested first, so a top-level container's own window answers for itself. A
  // null or destroyed window ends the walk with null.
  for (HWND at = window; at && IsWindow(at); at = GetParent(at)) {
    if (GetPropA(at, "ZELTOPCONTAINER")) return at;
  }
  return nullptr;
}

// The values shared inside each top-level container, by the container's weak id; entries of
// containers that went are dropped as new ones come.
ZELMemberListRef TopMembers(const ZELContainerPtr& top) {
  // A known container returns at once; the sweep over dead entries runs only when a new one is
  // added. Callers get a shared pointer, so an instance still holding a list keeps it alive after
  // its entry is erased.
  static std::mutex lock;
  static std::map<DWORD, ZELMemberListRef> sets;
  const DWORD weakId = LockedPtrGetWeakId(top);
  std::lock_guard<std::mutex> hold(lock);
  auto at = sets.find(weakId);
  if (at != sets.end()) return at->second;
  for (auto it = sets.begin(); it != sets.end();) {
    ZELContainerPtr live;
    live.AssignTemp(LockedPtrFromWeakId<ZELBASECONTAINER>(it->first));
    it = live.IsSet() ? std::next(it) : sets.erase(it);
  }
  return sets[weakId] = std::make_shared<ZELMemberList>();
}

ZELMemberListRef ProcessMembers() {
  static std::mutex lock;
  static ZELMemberListRef members;
  std::lock_guard<std::mutex> hold(lock);
  // Made on first use; the static reference keeps the values after the last instance has gone.
  if (!members) members = std::make_shared<ZELMemberList>();
  return members;
}

bool LifeCycle(const CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, const DISPPARAMS* params,
               const EXCEPINFO* excep, const IServiceProvider* caller) {
  // Create and destroy calls arrive with every one of these arguments zero or null, and the state
  // bit confirms them. Testing both keeps a script call with id 0 that carries flags or parameters
  // from being swallowed here.
  return id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller &&
         (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY));
}

// The instance that `new` makes on a prototype: the prototype's class and owner, the shared values.
CZELDispatchEx* NewInstance(CZELDispatchEx* prototype, ZELMemberListRef members, bool paths) {
  // The instance takes over the prototype's lookup and Invoke, so calls on it come back to the
  // routine that made it. It is returned with one reference, which the caller must release or hand
  // on.
  CZELDispatchEx* instance = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                    prototype->invoke, ZELDISPATCH_INSTANCE, std::move(members));
  ZELDispatchAddMember(u"Lock", instance, kLock, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"TryLock", instance, kTryLock, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Release", instance, kRelease, ZELMEMBER_METHOD);
  if (paths) {
    ZELDispatchAddMember(u"ZELCCPath", instance, kZELCCPath, ZELMEMBER_PROPERTY);
    ZELDispatchAddMember(u"LoaderPath", instance, kLoaderPath, ZELMEMBER_PROPERTY);
  }
  ZELSetObjectError(instance, 0, 0, 0, 1);
  return instance;
}

// The members common to both global classes. Lock, TryLock and Release succeed at once: the
// values' own list lock keeps each access whole, and nothing blocks a page.
HRESULT GlobalMember(DISPID id, WORD flags, VARIANT* result, bool paths) {
  switch (id) {
    case kLock:
    case kTryLock:
    case kRelease:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      return ZELSetVariantInt(result, 0), S_OK;
    case kZELCCPath:
    case kLoaderPath:
      // The two paths belong to the process-wide class only. NewInstance leaves their names out
      // under the same switch, and this check covers a call by bare id.
      if (!paths) return DISP_E_MEMBERNOTFOUND;
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
      if (result)
        VariantFromAnsi(result,
                        id == kZELCCPath ? ZELApp().executableFolder.c_str() : ZELGetLoaderChoice().loaderPath.c_str());
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

HRESULT ZELCCGlobalInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excep, IServiceProvider* caller) {
  if (LifeCycle(object, id, lcid, flags, params, excep, caller)) return S_OK;
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) {
    CZELDispatchEx* instance = NewInstance(object, ProcessMembers(), true);
    ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(instance));
    // Drops the reference from NewInstance, and only after the result has been set; doing it first
    // could destroy the instance.
    instance->Release();
    return S_OK;
  }
  return GlobalMember(id, flags, result, true);
}

HRESULT ZELGlobalInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  if (LifeCycle(object, id, lcid, flags, params, excep, caller)) return S_OK;
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) {
    // Pages of one top-level window share one set of values; outside a container there is none.
    ZELContainerPtr top = ZELGetBaseContainerPtr(TopContainerWindow(object->owner));
    // The result stays empty, as VariantInit left it, and the call still succeeds.
    if (!top.IsSet()) return S_OK;
    CZELDispatchEx* instance = NewInstance(object, TopMembers(top), false);
    ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(instance));
    instance->Release();
    return S_OK;
  }
  return GlobalMember(id, flags, result, false);
}

HRESULT ZELCCObjectScopeInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  if (LifeCycle(object, id, lcid, flags, params, excep, caller)) return S_OK;
  if (result) VariantInit(result);
  if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;  // the class object has no parent
  const UINT count = ZELArgumentCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  const VARIANT* parentArg = ZELArgument(params, 0);
  IDispatchEx* parent = nullptr;
  // Anything other than a plain VT_DISPATCH that offers IDispatchEx leaves parent null, and the
  // page then gets null instead of a scope or an error.
  if (parentArg && parentArg->vt == VT_DISPATCH && parentArg->pdispVal)
    parentArg->pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&parent));
  if (!parent) {
    if (result) result->vt = VT_NULL;
    return S_OK;
  }
  CZELDispatchEx* scope = ZELCreateObjectScope(parent, ZELGetBaseContainer(object->owner));
  parent->Release();
  scope->owner = object->owner;
  ZELSetObjectSuccess(scope);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(scope));
  scope->Release();
  return S_OK;
}

IDispatch* ZELGlobalCreateFor(HWND window) {
  ZELContainerPtr top = ZELGetBaseContainerPtr(TopContainerWindow(window));
  if (!top.IsSet()) return nullptr;
  // NewInstance reads class name, owner and routines from a prototype, so a temporary one is made
  // and released once the instance exists. The list is the one ZELGlobalInvoke uses for the same
  // top-level container, so both ways of getting the object show the same values.
  CZELDispatchEx* prototype =
      CZELDispatchEx::Create(u"ZELGlobal", window, ZELDispatchForwardGetDispID, ZELGlobalInvoke, 0);
  CZELDispatchEx* instance = NewInstance(prototype, TopMembers(top), false);
  prototype->Release();
  return static_cast<IDispatchEx*>(instance);
}

void ZELRegisterGlobalObjectClasses() {
  ZELAddScriptClass(u"ZELCCObjectScope", ZELCCObjectScopeGetDispID, ZELCCObjectScopeInvoke);
  ZELAddScriptClass(u"ZELCCGlobal", ZELDispatchForwardGetDispID, ZELCCGlobalInvoke);
  ZELAddScriptClass(u"ZELGlobal", ZELDispatchForwardGetDispID, ZELGlobalInvoke);
}
