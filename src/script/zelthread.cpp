/*
 * Script calls on a thread object become operations on a hidden container window that lives on its
 * own UI thread. ZELThreadInvoke allocates the object's record when it is created; ConstructThread
 * makes the window and fills the record. Later calls go through MemberCall, or on to the
 * container's script object when the id is not one of the thread's own. The exit argument travels
 * through the container's returnValue, which both sides reach. The end of the thread is found by
 * polling: either the window is gone or the watcher started by Terminate has set the shared
 * givenUp flag.
 */
#include "script/zelthread.h"

#include <platform/clock.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/heap.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/threadpark.h"
#include "base/variants.h"
#include "browser/asyncnavigate.h"
#include "browser/basecontainer.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/returndata.h"
#include "script/ibcmembers.h"

namespace {

// ZELThreadInvoke treats kThreadStart to kResume as one closed range, so a new id must stay inside
// that range or move its end.
enum : DISPID {
  kThreadStart = 1,
  kId = 2,
  kExitArgument = 3,
  kWait = 4,
  kExit = 5,
  kTerminate = 6,
  kSuspend = 7,
  kResume = 8
};

// What the object and a Terminate watcher share: set once the thread is given up.
struct ThreadState {
  // Atomic because the watcher thread writes it while a waiting thread polls it.
  std::atomic<bool> givenUp{false};
};

// Held in the object's userData, from the create call to the destroy call of ZELThreadInvoke.
struct ThreadRecord {
  std::string url;
  LONG number = 0;
  // An owned reference, released when the record is destroyed.
  CZELDispatchEx* containerObject = nullptr;  // the "ZELIBC" object of the thread's container
  ZELWindowPtr window;
  ZELContainerPtr container;  // kept so the exit argument can be read after the window went
  HWND hwnd = nullptr;
  // Shared rather than embedded, since the detached watcher of Terminate can outlive this record.
  std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
};

ThreadRecord* ThreadRecordOf(CZELDispatchEx* object) {
  return static_cast<ThreadRecord*>(object->userData);
}

// A null window handle counts as ended too, so waiting on it returns at once.
bool Ended(const ThreadRecord* r) {
  return !IsWindow(r->hwnd) || r->state->givenUp.load();
}

// A result object: Success when `ok`, ErrorCode 0 or 2.
HRESULT Result(CZELDispatchEx* object, bool ok, VARIANT* result, CZELDispatchEx** made = nullptr) {
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, ok ? 1 : 0, 1, static_cast<DWORD>(-1), 4);
  // The caller that asks for `made` gets a reference of its own and must release it.
  if (made) {
    *made = answer;
    answer->AddRef();
  }
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  answer->Release();
  return S_OK;
}

void StoreExitArgument(ThreadRecord* r, const VARIANT* value) {
  if (!r->container.IsSet()) return;
  SetStoredVariant(value ? VariantCreateMarshalable(value) : nullptr, &r->container->returnValue);
}

void AddMembers(CZELDispatchEx* object) {
  // Registered as a method: the page engine reads a property member before it calls it.
  ZELDispatchAddMember(u"Start", object, kThreadStart, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Id", object, kId, ZELMEMBER_PROPERTY);
  ZELDispatchAddMember(u"ExitArgument", object, kExitArgument, ZELMEMBER_PROPERTY);
  ZELDispatchAddMember(u"Wait", object, kWait, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Exit", object, kExit, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Terminate", object, kTerminate, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Suspend", object, kSuspend, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Resume", object, kResume, ZELMEMBER_METHOD);
}

HRESULT ConstructThread(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  // Takes (url, number) or (url, arguments, number). The number is the last argument in both
  // forms: index 1 of two, index 2 of three.
  const UINT count = ZELArgumentCount(params);
  if (count != 2 && count != 3) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  // The record is used unchecked, so the create call must have run inside Create.
  ThreadRecord* r = ThreadRecordOf(object);
  r->url = ZELVariantToURL(ZELArgument(params, 0));
  const VARIANT* number = ZELArgument(params, count - 1);
  r->number = number ? VariantToInt(*number) : 0;
  StoredValue* arguments = count == 3 ? VariantCreateMarshalable(ZELArgument(params, 1)) : nullptr;
  HWND window = nullptr;
  ZELIBCCreate("", "", "", nullptr, arguments, nullptr, WB_ALWAYSHIDDEN | WB_ALLOWSZEL | WB_OWNTHREAD, 0, &window,
               ZELContainerPtr(), ZELContainerPtr());
  r->hwnd = window;
  r->window = ZELGetWindowParam(window);
  if (r->window.IsSet()) {
    r->container = r->window->container;
    // The window property holds the bare pointer without a reference, which is why the destroy
    // step has to remove it.
    SetPropA(window, "ZELTHREADOBJECT", static_cast<IDispatchEx*>(object));
    r->containerObject = ZELIBCCreateScriptObject(r->container);
    ZELIBCSetThreadObject(r->container, static_cast<IDispatchEx*>(object));
    AddMembers(object);
  } else if (arguments) {
    // Without a window nothing took the arguments over, so they are freed here.
    StoredVariantFree(arguments);
  }
  // A failed creation still gives script an object, with Success 0, rather than a script error.
  ZELSetObjectError(object, r->window.IsSet() ? 1 : 0, 1, static_cast<DWORD>(-1), 4);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

// Waits while handling this thread's messages until the thread ended or the time is up (-1: none).
bool WaitEnded(ThreadRecord* r, DWORD timeout) {
  const TimeLimit limit(timeout);
  // The end is tested before the time limit, so a timeout of 0 still answers true for a thread
  // that has already ended.
  while (!Ended(r)) {
    if (limit.Passed()) return false;
    if (!PumpPendingMessages(nullptr)) return Ended(r);
    // Nothing signals the window's end or givenUp to this thread, so it sleeps in slices of 10 ms;
    // arriving input wakes it earlier.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

HRESULT Wait(CZELDispatchEx* object, ThreadRecord* r, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  // A script value of -1 becomes 0xFFFFFFFF, the same as passing no timeout.
  const DWORD timeout = count ? static_cast<DWORD>(VariantToInt(*ZELArgument(params, 0))) : 0xFFFFFFFF;
  const bool ended = WaitEnded(r, timeout);
  CZELDispatchEx* answer = nullptr;
  Result(object, ended, result, &answer);
  VARIANT exit;
  VariantInit(&exit);
  // Read whether or not the wait succeeded; with no stored value, ExitArguments is added as an
  // empty variant.
  if (r->container.IsSet() && r->container->returnValue) VariantFromValueRecord(&exit, r->container->returnValue);
  ZELReturnDataAddVariant(answer, u"ExitArguments", &exit);
  VariantClear(&exit);
  answer->Release();
  return S_OK;
}

// Asks the thread's window to close (on its own thread); true when the request was posted.
bool RequestClose(ThreadRecord* r) {
  // The IsWindow test matters for a null handle: PostMessage would then post to the calling
  // thread's own queue and report success.
  return IsWindow(r->hwnd) && PostMessageA(r->hwnd, CMSG_CLOSEWINDOW, 0, 0);
}

HRESULT Terminate(CZELDispatchEx* object, ThreadRecord* r, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  // Stored before the close request, so that a waiter finds it as soon as the window is gone.
  StoreExitArgument(r, ZELArgument(params, 0));
  // A parked thread must run again to take the close request.
  const DWORD threadId = GetWindowThreadProcessId(r->hwnd, nullptr);
  // Resuming answers the count before the call. A thread parked three times answers 3, 2, 1, and
  // the loop stops at 1 because the thread then runs.
  while (threadId && ZELThreadParkResume(threadId) > 1) {
  }
  RequestClose(r);
  // The watcher takes copies of the handle and the shared state, not the record, so the object may
  // go away meanwhile. Terminate itself returns without waiting.
  std::thread([window = r->hwnd, state = r->state] {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
    const DWORD start = GetTickCount();
    while (IsWindow(window) && GetTickCount() - start < kZELThreadTerminateWaitMs) Sleep(20);
    if (IsWindow(window)) state->givenUp = true;
  }).detach();
  return Result(object, true, result);
}

HRESULT Park(CZELDispatchEx* object, ThreadRecord* r, bool suspend, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  // Once the window is gone, thread id 0 is passed on.
  const DWORD threadId = IsWindow(r->hwnd) ? GetWindowThreadProcessId(r->hwnd, nullptr) : 0;
  const DWORD previous = suspend ? ZELThreadParkSuspend(threadId) : ZELThreadParkResume(threadId);
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, previous, 0xFFFFFFFF, static_cast<DWORD>(-1), 2);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  answer->Release();
  return S_OK;
}

HRESULT MemberCall(CZELDispatchEx* object, ThreadRecord* r, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result) {
  const bool method = (flags & DISPATCH_METHOD) != 0;
  switch (id) {
    case kThreadStart:
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (!r->url.empty()) ZELContainerNavigateAsync(r->container, r->url.c_str());
      return Result(object, r->window.IsSet(), result);
    case kId:
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
      if (result) VariantFromUInt(result, GetCurrentThreadId());
      return S_OK;
    case kExitArgument:
      if (flags & DISPATCH_PROPERTYGET) {
        // With nothing stored, the result stays the empty variant that ZELThreadInvoke
        // initialised.
        if (result && r->container.IsSet() && r->container->returnValue)
          VariantFromValueRecord(result, r->container->returnValue);
        return S_OK;
      }
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
      if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      StoreExitArgument(r, &params->rgvarg[0]);
      return S_OK;
    case kWait:
      return method ? Wait(object, r, params, result) : DISP_E_MEMBERNOTFOUND;
    case kExit:
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (ZELArgumentCount(params) > 1) return DISP_E_BADPARAMCOUNT;
      StoreExitArgument(r, ZELArgument(params, 0));
      // Success says that the close request was posted, not that the thread has ended.
      return Result(object, RequestClose(r), result);
    case kTerminate:
      return method ? Terminate(object, r, params, result) : DISP_E_MEMBERNOTFOUND;
    case kSuspend:
    case kResume:
      return method ? Park(object, r, id == kSuspend, params, result) : DISP_E_MEMBERNOTFOUND;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

HRESULT ZELThreadGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  // The thread's own names come first, so they hide container members of the same name.
  const HRESULT hr = ZELDispatchGetDispID(object, name, id);
  if (hr == S_OK || !object->userData) return hr;
  // Then the names of the thread's container object.
  CZELDispatchEx* container = ThreadRecordOf(object)->containerObject;
  if (!container) return hr;
  BSTR text = SysAllocString(name);
  // An id found here is in the container object's numbering, and ZELThreadInvoke passes it on
  // unchanged.
  const HRESULT found = container->GetDispID(text, grfdex, id);
  SysFreeString(text);
  return found;
}

HRESULT ZELThreadInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  // A call with no id, flags, parameters or caller is a lifetime notice, and callState tells which
  // one.
  if (id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller) {
    if (object->callState == ZELCALL_CREATE) {
      object->userData = HeapNew<ThreadRecord>();
    } else if (object->callState & ZELCALL_DESTROY) {
      if (ThreadRecord* r = ThreadRecordOf(object)) {
        // The object is detached from the container and the window before its record is freed, so
        // neither keeps a pointer to it.
        ZELIBCClearThreadObject(static_cast<IDispatchEx*>(object));
        if (IsWindow(r->hwnd)) RemovePropA(r->hwnd, "ZELTHREADOBJECT");
        if (r->containerObject) r->containerObject->Release();
        HeapDelete(r);
      }
      object->userData = nullptr;
    }
    return S_OK;
  }
  // Initialised, not cleared: the incoming content is treated as garbage.
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return ConstructThread(object, params, result);
  ThreadRecord* r = ThreadRecordOf(object);
  // An object whose window could not be made has no callable members.
  if (!r || !r->window.IsSet()) return DISP_E_MEMBERNOTFOUND;
  const HRESULT hr = MemberCall(object, r, id, flags, params, result);
  // Ids of the thread's own members never reach the container object, whose ids overlap them.
  if (hr != DISP_E_MEMBERNOTFOUND || !r->containerObject || (id >= kThreadStart && id <= kResume)) return hr;
  // The container object's members answer through the thread object too.
  return r->containerObject->InvokeEx(id, lcid, flags, params, result, excep, caller);
}
